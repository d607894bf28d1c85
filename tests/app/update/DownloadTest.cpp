// The installer download and the feed against a local host: where the file goes (never over a file
// the program did not write), which addresses are fetched at all, a host that stops sending, and
// how much of a feed is read.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

#include "UpdateHost.h"
#include "app/Download.h"
#include "app/UpdateCheck.h"
#include "state/AppState.h"
#include "state/UpdateStatus.h"
#include "support/QtWait.h"

namespace qv::app {
namespace {

using test::Answer;
using test::UpdateHost;

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// The entries of a folder, hidden ones too.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// One download's outcome.
struct Outcome {
    std::optional<QString> stored;
    std::optional<QString> failed;
    bool done() const { return stored || failed; }
};

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(save.isValid());
        ASSERT_TRUE(host.listening());
        setFolderLocations(std::make_shared<const FolderLocations>(FolderLocations::forSaveFolder(save.path())));
        folder = save.path() + "/Quorvane";
    }
    void TearDown() override { setFolderLocations(nullptr); }

    // Downloads `address` and waits for its outcome.
    Outcome download(const QString& address, std::chrono::milliseconds stallLimit = kDownloadStallLimit) {
        Outcome outcome;
        downloadFile(
            address, [&](const QString& path) { outcome.stored = path; },
            [&](const QString& reason) { outcome.failed = reason; }, stallLimit);
        EXPECT_TRUE(qv::test::waitUntil([&] { return outcome.done(); }, 20000)) << address.toStdString();
        return outcome;
    }

    // What the host answers for a path; "/dl/..." is an installer.
    std::function<Answer(const QByteArray&)> route = [](const QByteArray& path) {
        if (path.startsWith("/dl/")) return Answer{200, "NEW"};
        return Answer{404, "not here"};
    };
    UpdateHost host{true, [this](const QByteArray& path) { return route(path); }};
    QTemporaryDir save;
    QString folder;
};

// A name that is taken, by a teacher's file, a folder or a link, is left as it is: the installer
// takes the first free numbered name, and the completion names the file just written.
TEST_F(DownloadTest, TheInstallerTakesAFreeNameAndNeverReplacesAFile) {
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    writeFile(outside.path() + "/elsewhere.deb", "THE TEACHER'S OTHER FILE");
    struct Case {
        const char* name;
        const char* file;          // the installer's name in the address
        QStringList teachersFiles;  // in Quorvane/ before the download
        QStringList folders;
        QStringList links;          // to the file outside
        const char* stored;
    } cases[] = {
        {"a free name", "Quorvane-2.deb", {}, {}, {}, "Quorvane-2.deb"},
        {"the name taken", "Quorvane-2.deb", {"Quorvane-2.deb"}, {}, {}, "Quorvane-2 (1).deb"},
        {"the name and (1) taken", "Quorvane-2.deb", {"Quorvane-2.deb", "Quorvane-2 (1).deb"}, {}, {}, "Quorvane-2 (2).deb"},
        {"the GIF maker's own name", "export.gif", {"export.gif"}, {}, {}, "export (1).gif"},
        {"a name without extension", "setup", {"setup"}, {}, {}, "setup (1)"},
        {"a folder of that name", "Quorvane-2.deb", {}, {"Quorvane-2.deb"}, {}, "Quorvane-2 (1).deb"},
        {"a link of that name", "Quorvane-2.deb", {}, {}, {"Quorvane-2.deb"}, "Quorvane-2 (1).deb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& name : c.teachersFiles) writeFile(folder + "/" + name, "TEACHER'S " + name.toUtf8());
        for (const QString& name : c.folders) ASSERT_TRUE(QDir(folder).mkdir(name));
        for (const QString& name : c.links) ASSERT_TRUE(QFile::link(outside.path() + "/elsewhere.deb", folder + "/" + name));

        const Outcome outcome = download(host.base() + "/dl/" + c.file);
        ASSERT_TRUE(outcome.stored) << outcome.failed.value_or("").toStdString();
        EXPECT_EQ(*outcome.stored, folder + "/" + c.stored);
        EXPECT_EQ(contents(*outcome.stored), "NEW");
        for (const QString& name : c.teachersFiles) EXPECT_EQ(contents(folder + "/" + name), "TEACHER'S " + name.toUtf8());
        for (const QString& name : c.folders) EXPECT_TRUE(QFileInfo(folder + "/" + name).isDir());
        for (const QString& name : c.links) EXPECT_TRUE(QFileInfo(folder + "/" + name).isSymLink());
        EXPECT_EQ(contents(outside.path() + "/elsewhere.deb"), "THE TEACHER'S OTHER FILE");
        QStringList expected = c.teachersFiles + c.folders + c.links;
        expected << c.stored;
        expected.sort();
        EXPECT_EQ(entries(folder), expected) << "no working file is left";
    }
    // Each download asked with a number of its own after "?".
    const QList<QByteArray>& targets = host.targets();
    ASSERT_EQ(targets.size(), qsizetype(std::size(cases)));
    EXPECT_TRUE(targets[0].contains('?'));
    EXPECT_NE(targets[0], targets[1]);
}

// Only an https address is fetched, and only a success is stored; each failure says why, leaves
// nothing in the folder and changes no file there.
TEST_F(DownloadTest, FailuresSayWhyAndStoreNothing) {
    route = [this](const QByteArray& path) {
        if (path == "/to-plain/Quorvane-2.deb") {
            Answer a{302};
            a.location = (QString(host.base()).replace("https:", "http:") + "/dl/Quorvane-2.deb").toUtf8();
            return a;
        }
        return Answer{404, "not here"};
    };
    const QString plain = QString(host.base()).replace("https:", "http:");
    struct Case {
        const char* name;
        QString address;
        const char* reason;  // a part of it
        int requests;        // the host sees
    } cases[] = {
        {"plain http", plain + "/dl/Quorvane-2.deb", "not https", 0},
        {"plain http in capitals", "HTTP" + plain.mid(4) + "/dl/Quorvane-2.deb", "not https", 0},
        {"another scheme", "ftp://127.0.0.1/dl/Quorvane-2.deb", "not https", 0},
        {"a redirect to plain http", host.base() + "/to-plain/Quorvane-2.deb", "not https: http://", 1},
        {"not found", host.base() + "/missing/Quorvane-2.deb", "answered 404", 1},
    };
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(folder + "/Quorvane-2.deb", "TEACHER'S");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = host.targets().size();
        const Outcome outcome = download(c.address);
        EXPECT_FALSE(outcome.stored);
        ASSERT_TRUE(outcome.failed);
        EXPECT_TRUE(outcome.failed->contains(c.reason)) << outcome.failed->toStdString();
        EXPECT_EQ(host.targets().size() - before, c.requests);
        EXPECT_EQ(entries(folder), QStringList{"Quorvane-2.deb"});
        EXPECT_EQ(contents(folder + "/Quorvane-2.deb"), "TEACHER'S");
    }
}

// A host that sends the head and then nothing: the download fails once nothing arrived for the
// limit, says so, and leaves no file. One that sends slowly but steadily, taking longer than the
// limit in all, is waited for.
TEST_F(DownloadTest, ADownloadThatReceivesNothingForTheLimitFails) {
    route = [](const QByteArray& path) {
        Answer a{200, QByteArray(40 * 256, 'x')};
        if (path == "/stalled/Quorvane-2.deb") a.headOnly = true;
        a.pieceSize = 256;
        a.pauseMs = 100;  // 40 pieces: 4 s in all
        return a;
    };
    const Outcome stalled = download(host.base() + "/stalled/Quorvane-2.deb", std::chrono::milliseconds(300));
    ASSERT_TRUE(stalled.failed);
    EXPECT_TRUE(stalled.failed->contains("Nothing arrived for 0.3 seconds")) << stalled.failed->toStdString();
    EXPECT_TRUE(entries(folder).isEmpty()) << entries(folder).join(", ").toStdString();

    // Meanwhile the folder holds a hidden working file alone: the installer's name is taken only
    // by the whole file.
    Outcome steady;
    downloadFile(
        host.base() + "/steady/Quorvane-2.deb", [&](const QString& path) { steady.stored = path; },
        [&](const QString& reason) { steady.failed = reason; }, std::chrono::milliseconds(3000));
    ASSERT_TRUE(qv::test::waitUntil([&] { return !entries(folder).isEmpty(); }));
    EXPECT_FALSE(steady.done());
    const QStringList during = entries(folder);
    ASSERT_EQ(during.size(), 1);
    EXPECT_TRUE(during[0].startsWith(".Quorvane-2.deb.download-")) << during[0].toStdString();
    ASSERT_TRUE(qv::test::waitUntil([&] { return steady.done(); }, 20000));
    ASSERT_TRUE(steady.stored) << steady.failed.value_or("").toStdString();
    EXPECT_EQ(contents(*steady.stored), QByteArray(40 * 256, 'x'));
    EXPECT_EQ(entries(folder), QStringList{"Quorvane-2.deb"});
}

// A feed of a given length: a newer version's attributes, padded with white space inside the root
// element to `size` bytes.
QByteArray paddedFeed(qsizetype size) {
    const QByteArray open = R"(<update version="99.0" downloadLocation="https://h/q-99.deb">)";
    const QByteArray close = "</update>";
    return open + QByteArray(size - open.size() - close.size(), ' ') + close;
}

// At most the limit of a feed is read: a longer one is dropped as a failed check, changes nothing,
// and is not read to its end. That holds for a host that announces the length and for one that
// does not, and for one that sends more than the limit in one burst and then goes quiet with the
// connection open: the check takes all that arrived, not only what its last signal announced. A
// host that announces a longer feed is not waited for.
TEST(UpdateFeedTest, AFeedLongerThanTheLimitIsDroppedUnread) {
    const qsizetype huge = 64 << 20;
    UpdateHost feeds(false, [huge](const QByteArray& path) {
        Answer a{200, paddedFeed(kUpdateFeedLimit + 1)};
        if (path == "/at-limit") a.body = paddedFeed(kUpdateFeedLimit);
        if (path.startsWith("/huge")) a.body = paddedFeed(huge);
        a.announceLength = !path.contains("unannounced");
        if (path.contains("burst")) {
            a.body = paddedFeed(kUpdateFeedLimit + 64 * 1024);
            a.pieceSize = int(a.body.size());
            a.holdOpen = true;
        }
        a.headOnly = path == "/announced-then-quiet";
        return a;
    });
    ASSERT_TRUE(feeds.listening());
    struct Case {
        const char* path;
        bool offered;
    } cases[] = {{"/at-limit", true},          {"/past-limit", false},       {"/huge", false},
                 {"/past-limit-unannounced", false}, {"/huge-unannounced", false}, {"/burst-unannounced-then-quiet", false},
                 {"/announced-then-quiet", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        updateAvailable = false;
        updateDownloadLocation = "earlier";
        bool answered = false;
        const qint64 sentBefore = feeds.bodyBytesSent();
        QElapsedTimer asked;
        asked.start();
        checkForUpdate(QUrl(feeds.base() + c.path), [&] { answered = true; });
        ASSERT_TRUE(qv::test::waitUntil([&] { return answered; }, 60000));
        // What the host had sent of this feed when the check was answered, and when.
        const auto seen = [&] {
            return QStringLiteral("answered after %1 ms, %2 bytes of the feed sent")
                .arg(asked.elapsed())
                .arg(feeds.bodyBytesSent() - sentBefore)
                .toStdString();
        };
        EXPECT_EQ(updateAvailable, c.offered) << seen();
        EXPECT_EQ(updateDownloadLocation, c.offered ? "https://h/q-99.deb" : "earlier") << seen();
        // A feed dropped is a check that failed, and says so.
        EXPECT_EQ(UpdateStatus::shared().stage(),
                  c.offered ? UpdateStatus::Stage::feedRead : UpdateStatus::Stage::failed)
            << seen();
        if (!c.offered) {
            EXPECT_TRUE(UpdateStatus::shared().failure().contains("larger than"))
                << UpdateStatus::shared().failure().toStdString() << "; " << seen();
        }
    }
    // The connection's buffers hold a few MiB at most: the rest was never sent.
    EXPECT_LT(feeds.bodyBytesSent(), 2 * kUpdateFeedLimit + 24 * (1 << 20)) << "of " << huge << " bytes";
    std::printf("The host sent %lld bytes of bodies, the long feed's among them.\n", (long long)feeds.bodyBytesSent());
    updateAvailable = false;
}

}  // namespace
}  // namespace qv::app
