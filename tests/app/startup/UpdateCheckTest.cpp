/*
 * Tests cover comparing version strings, reading an update feed, a live update check against a
 * loopback host, and turning a download address into an installer file name. The feed table calls
 * handleUpdateFeed starting from both earlier values of the shared updateAvailable and
 * updateDownloadLocation, so a wrong reset or a wrong set shows up. The fixture starts a local
 * server with one feed route and points the folder locations at a temporary save folder before any
 * check runs. checkForUpdate reports back through a callback, so the test waits on a flag the
 * callback sets.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "../../server/ServerTestSupport.h"
#include "app/Download.h"
#include "app/UpdateCheck.h"
#include "state/AppState.h"
#include "server/HttpServer.h"
#include "support/QtWait.h"

namespace qv::app {
namespace {

// Versions compare part by part as numbers, not as text: "1.9" against "1.10" compares 9 with 10,
// so the offer is newer. A missing trailing part counts as zero, so "2.0" against "2.0.0" is not
// newer.
TEST(UpdateCheckTest, VersionsCompareByNumericParts) {
    struct Case {
        const char* installed;
        const char* offered;
        bool newer;
    } cases[] = {
        {"1.9", "1.10", true}, {"1.10", "1.9", false}, {"1.0", "1.0", false}, {"2.0", "2.0.1", true},
        {"2.0", "2.0.0", false}, {"1.2.3", "1.2.4", true}, {"10.0", "9.9", false}, {"1.0.0", "1.1", true},
    };
    for (const Case& c : cases) EXPECT_EQ(isNewerVersion(c.installed, c.offered), c.newer) << c.installed << " " << c.offered;
}

// handleUpdateFeed returns true only when the root element carries both attributes. The location
// changes only when the offer is newer, and the element's name is never checked.
TEST(UpdateCheckTest, FeedTable) {
    const QByteArray offer10 = R"(<feed version="1.10" downloadLocation="http://h/q-1.10.deb"/>)";
    struct Case {
        const char* name;
        std::optional<QByteArray> body;
        const char* installed;
        std::optional<bool> after;  // none: the value stays as it was
        QString location;
    } cases[] = {
        {"no body", std::nullopt, "1.0", std::nullopt, "old"},
        {"not XML", QByteArray("this is not xml"), "1.0", std::nullopt, "old"},
        {"broken XML", QByteArray(R"(<feed version="2" downloadLocation="x"><a></feed>)"), "1.0", std::nullopt, "old"},
        {"missing version", QByteArray(R"(<feed downloadLocation="x"/>)"), "1.0", std::nullopt, "old"},
        {"missing location", QByteArray(R"(<feed version="9"/>)"), "1.0", std::nullopt, "old"},
        {"equal", QByteArray(R"(<any version="1.0" downloadLocation="x"/>)"), "1.0", false, "old"},
        {"newer", offer10, "1.9", true, "http://h/q-1.10.deb"},
        {"older", QByteArray(R"(<feed version="1.9" downloadLocation="y"/>)"), "1.10", false, "old"},
    };
    // From either value before, so that a wrong reset (or a wrong set) shows.
    for (const Case& c : cases) {
        for (bool before : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (before ? ", available before" : ", not available before"));
            updateAvailable = before;
            updateDownloadLocation = "old";
            EXPECT_EQ(handleUpdateFeed(c.body, c.installed), c.after.has_value()) << "whether the feed was read";
            EXPECT_EQ(updateAvailable, c.after.value_or(before));
            EXPECT_EQ(updateDownloadLocation, c.location);
        }
    }
}

// A local feed host on loopback.
class LocalHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The element here is named update rather than feed, which the table shows is accepted.
        host.server->GET["/feed/newer"] = [](const server::HttpRequest&) {
            return server::HttpResponse::ok(server::HttpResponseBody::text(
                R"(<?xml version="1.0"?><update version="99.0" downloadLocation="http://localhost/x/Quorvane-99.deb"/>)"));
        };
        host.start();
        base = "http://127.0.0.1:" + QString::number(host.port);
        ASSERT_TRUE(save.isValid());
        setFolderLocations(std::make_shared<const FolderLocations>(FolderLocations::forSaveFolder(save.path())));
    }
    server::test::RunningServer host;
    QString base;
    QTemporaryDir save;
};

TEST_F(LocalHostTest, CheckForUpdateAgainstLocalFeed) {
    updateAvailable = false;
    bool answered = false;
    // The callback fires once the reply has been handled, and waitUntil polls until the flag is
    // set.
    checkForUpdate(QUrl(base + "/feed/newer"), [&] { answered = true; });
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
    EXPECT_TRUE(updateAvailable);
    EXPECT_EQ(updateDownloadLocation, "http://localhost/x/Quorvane-99.deb");

    answered = false;
    // No route is registered for this path, so the host answers 404. With no attributes in the
    // body, the true left by the first check stays.
    checkForUpdate(QUrl(base + "/feed/missing"), [&] { answered = true; });  // 404, no attributes
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
    EXPECT_TRUE(updateAvailable) << "a reply without the attributes changes nothing";
}

// Only the last path segment is taken, and the query is dropped. An empty segment, "." or ".."
// gives an empty name.
TEST(DownloadTest, InstallerNamesThatCannotBeFilesAreRefused) {
    EXPECT_EQ(installerFileName("https://h/a/setup.deb"), "setup.deb");
    EXPECT_EQ(installerFileName("https://h/a/setup.deb?x=1"), "setup.deb");
    EXPECT_EQ(installerFileName("https://h/a/"), "");
    EXPECT_EQ(installerFileName("https://h/a/."), "");
    EXPECT_EQ(installerFileName("https://h/a/.."), "");
    EXPECT_EQ(installerFileName("https://h"), "");
    // Escaped slashes and dots name no folder: only the last name is taken.
    EXPECT_EQ(installerFileName("https://h/a/..%2F..%2Fsetup.deb"), "setup.deb");
    // An escaped ".." is refused just like the plain one.
    EXPECT_EQ(installerFileName("https://h/a/%2E%2E"), "");
}

}  // namespace
}  // namespace qv::app
