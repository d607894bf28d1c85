// The update check and "Update" in the Settings popover against a local feed and installer host:
// the check's answer shows at once, "Up to date." only once a feed was read and a failed check
// with its cause; "Continue" stores
// the installer in Quorvane/ of the save folder (beside a file of its name, never over it), then
// opens it and quits, but only once a program took it: where none did, the program stays and says
// where the installer is and why; "Cancel" fetches nothing; a failed download says so, and Update
// can be pressed again.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QLabel>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <chrono>
#include <optional>

#include "UpdateHost.h"
#include "app/Download.h"
#include "app/UpdateCheck.h"
#include "controlbar/ControlBarView.h"
#include "controlbar/Popover.h"
#include "state/AppState.h"
#include "state/UpdateStatus.h"
#include "util/BuildInfo.h"
#include "support/QtWait.h"
#include "support/ScopedEnv.h"

namespace qv::app {
namespace {

using controlbar::ControlBarView;

class UpdateFromBar : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.listening());
        base = host.base();
        ASSERT_TRUE(save.isValid());
        setFolderLocations(std::make_shared<const FolderLocations>(FolderLocations::forSaveFolder(save.path())));
        updateAvailable = false;
        UpdateStatus::shared().reset();

        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        bar = new ControlBarView([]() -> controlbar::CameraPort* { return nullptr; }, window.get());
        layout->addWidget(bar);
        bar->model().setUpdateInstaller(
            {[this](const QString& address, auto stored, auto failed) {
                 downloadFile(address, stored, failed, stallLimit);
             },
             [this](const QString& path, controlbar::UpdateInstaller::Opened done) {
                 opened.push_back(path);
                 done({});
             },
             [this] { ++quits; }});
        window->resize(900, 200);
        window->show();
    }
    void TearDown() override {
        window.reset();
        updateAvailable = false;
        UpdateStatus::shared().reset();
        setFolderLocations(nullptr);
    }

    // Checks the feed at `address` and waits for the answer.
    void check(const QString& address) {
        bool answered = false;
        checkForUpdate(QUrl(address), [&] { answered = true; });
        ASSERT_TRUE(test::waitUntil([&] { return answered; }, 20000));
    }
    // The feed says a newer version waits; the badge shows as the answer comes.
    void checkFeed() {
        check(base + "/feed.xml");
        ASSERT_TRUE(updateAvailable);
        ASSERT_NE(bar->updateBadge(), nullptr) << "the badge waits for a redraw";
        EXPECT_TRUE(bar->updateBadge()->isVisible());
    }
    void openSettings() {
        bar->model().showPopoverSettings = true;
        emit bar->model().changed();
        ASSERT_TRUE(test::waitUntil([&] { return bar->popover("Settings")->isVisible(); }));
    }
    // The version row's status text in the open popover (empty when there is none).
    QString statusText() const {
        for (auto* label : bar->popover("Settings")->findChildren<QLabel*>("updateStatus"))
            if (label->isVisibleTo(bar->popover("Settings"))) return label->text();
        return {};
    }
    // Opens the popover, presses "Update" and answers the question with `answer`.
    void answerUpdate(const QString& answer) {
        bar->model().showPopoverSettings = true;
        emit bar->model().changed();
        ASSERT_TRUE(test::waitUntil([&] { return bar->popover("Settings")->isVisible(); }));
        QPushButton* update = nullptr;
        for (auto* b : bar->popover("Settings")->findChildren<QPushButton*>("Update"))
            if (b->isVisibleTo(bar->popover("Settings"))) update = b;
        ASSERT_NE(update, nullptr);
        update->click();
        EXPECT_FALSE(bar->model().showPopoverSettings) << "the popover closes first";
        QMessageBox* box = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            box = window->findChild<QMessageBox*>("updateConfirmation");
            return box && box->isVisible();
        }));
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->text(), "Update Software");
        EXPECT_TRUE(box->informativeText().startsWith("Do you want to download and install the new version? "));
        EXPECT_TRUE(box->informativeText().endsWith(" will be closed after downloading."));
        QAbstractButton* button = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == answer) button = b;
        ASSERT_NE(button, nullptr) << answer.toStdString();
        EXPECT_EQ(box->buttons().size(), 2);
        button->click();
    }

    int downloads() const { return host.requestsUnder("/dl/"); }

    // The feed offers "/dl/Quorvane-99.deb"; "/stalled/..." sends its head and nothing more.
    test::UpdateHost host{true, [this](const QByteArray& path) {
        if (path == "/feed.xml")
            return test::Answer{200, "<?xml version=\"1.0\"?><update version=\"99.0\" downloadLocation=\"" +
                                         base.toUtf8() + "/dl/Quorvane-99.deb\"/>"};
        if (path == "/same.xml")
            return test::Answer{200, "<update version=\"" + QByteArray(util::build::shortVersion) +
                                         "\" downloadLocation=\"" + base.toUtf8() + "/dl/Quorvane-same.deb\"/>"};
        test::Answer a{200, "NEW"};
        if (path.startsWith("/stalled/")) a.headOnly = true;
        if (!path.startsWith("/dl/") && !a.headOnly) a = {404, "not here"};
        return a;
    }};
    QString base;
    QTemporaryDir save;
    std::chrono::milliseconds stallLimit = kDownloadStallLimit;
    std::unique_ptr<QWidget> window;
    ControlBarView* bar = nullptr;
    std::vector<QString> opened;
    int quits = 0;
};

// With the popover open, each check's answer shows as it comes: a failed check says why (and is
// never "Up to date."), a feed of this version is "Up to date.", and a newer one brings the badge
// and "Update" at once.
TEST_F(UpdateFromBar, TheCheckSaysWhatItFoundAsTheAnswerComes) {
    // A port that was free a moment ago: nothing listens there.
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
    const QString noHost = QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(gone.serverPort());
    gone.close();
    struct Case {
        const char* name;
        QString address;
        const char* said;   // the start of the status text
        const char* cause;  // a part of it
    } cases[] = {
        {"no host on the port", noHost, "Could not check for updates: ", "Connection refused"},
        {"a host that has no feed", base + "/missing.xml", "Could not check for updates: ", "404"},
        {"the feed of this version", base + "/same.xml", "✔︎ Up to date.", ""},
        {"a host that has no feed after a read one", base + "/missing.xml", "Could not check for updates: ", "404"},
    };
    openSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c.address);
        EXPECT_TRUE(statusText().startsWith(QString::fromUtf8(c.said))) << statusText().toStdString();
        EXPECT_TRUE(statusText().contains(c.cause)) << statusText().toStdString();
        EXPECT_FALSE(updateAvailable);
        EXPECT_EQ(bar->updateBadge(), nullptr);
    }
    checkFeed();
    EXPECT_EQ(statusText(), QString::fromUtf8("✹ New version available."));
}

TEST_F(UpdateFromBar, ContinueStoresTheInstallerBesideAFileOfItsNameThenOpensItAndQuits) {
    const QString taken = save.path() + "/Quorvane/Quorvane-99.deb";
    QDir().mkpath(save.path() + "/Quorvane");
    {
        QFile old(taken);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("THE TEACHER'S FILE");
    }
    checkFeed();
    answerUpdate("Continue");
    ASSERT_TRUE(test::waitUntil([&] { return quits > 0; }, 10000));
    EXPECT_EQ(downloads(), 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], save.path() + "/Quorvane/Quorvane-99 (1).deb") << "the file just written is opened";
    EXPECT_EQ(quits, 1);
    QFile file(opened[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("NEW"));
    QFile old(taken);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("THE TEACHER'S FILE"));
}

// The desktop's own opener, xdg-open, found on the path: none at all, one that finds no program for
// the installer (as for a .deb on most desktops), and one that takes it. Each stand-in notes what
// it was asked to open and opens folders.
TEST_F(UpdateFromBar, ContinueQuitsOnlyOnceAProgramTookTheInstallerElseSaysWhereItIsAndWhy) {
    checkFeed();
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString asked = bin.filePath("asked");
    struct Case {
        const char* name;
        std::optional<int> installerExit;  // the stand-in's exit for the installer; none: no xdg-open
        const char* reason;                // a part of what the window says; null: the program quits
    } cases[] = {
        {"no opener on the path", std::nullopt, "xdg-open could not be started"},
        {"no program for the installer", 3, "xdg-open found no program for it (exit code 3)"},
        {"a program takes it", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(save.path() + "/Quorvane").removeRecursively();
        QFile::remove(asked);
        QFile::remove(bin.filePath("xdg-open"));
        if (c.installerExit) {
            QFile opener(bin.filePath("xdg-open"));
            ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
            opener.write(QStringLiteral(
                             "#!/bin/sh\necho \"$1\" >> '%1'\ncase \"$1\" in *.deb) exit %2;; esac\nexit 0\n")
                             .arg(asked)
                             .arg(*c.installerExit)
                             .toUtf8());
            opener.close();
            ASSERT_TRUE(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        const test::ScopedEnv path("PATH", bin.path().toUtf8());
        // The desktop's own opener, as the program has it.
        bar->model().setUpdateInstaller({[this](const QString& address, auto stored, auto failed) {
                                             downloadFile(address, stored, failed);
                                         },
                                         {},
                                         [this] { ++quits; }});
        updateDownloadLocation = base + "/dl/Quorvane-99.deb";
        const int quitsBefore = quits;
        answerUpdate("Continue");
        const QString installer = save.path() + "/Quorvane/Quorvane-99.deb";
        if (!c.reason) {
            ASSERT_TRUE(test::waitUntil([&] { return quits > quitsBefore; }, 10000));
            EXPECT_EQ(window->findChild<QMessageBox*>("updateNotOpened"), nullptr);
            continue;
        }
        QMessageBox* box = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                box = window->findChild<QMessageBox*>("updateNotOpened");
                return box && box->isVisible();
            },
            10000));
        test::spin(100);
        EXPECT_EQ(quits, quitsBefore) << "the program ended without the installer opened";
        EXPECT_TRUE(QFileInfo(installer).isFile()) << "the installer stays";
        EXPECT_TRUE(box->informativeText().contains(installer)) << box->informativeText().toStdString();
        EXPECT_TRUE(box->informativeText().contains(c.reason)) << box->informativeText().toStdString();
        // Its folder a button away.
        QAbstractButton* show = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Show in Folder") show = b;
        ASSERT_NE(show, nullptr);
        show->click();
        if (c.installerExit) {
            ASSERT_TRUE(test::waitUntil(
                [&] {
                    QFile f(asked);
                    return f.open(QIODevice::ReadOnly) &&
                           f.readAll().contains((save.path() + "/Quorvane\n").toUtf8());
                },
                10000))
                << "the folder was not handed to the opener";
        }
        ASSERT_TRUE(test::waitUntil([&] { return !window->findChild<QMessageBox*>("updateNotOpened"); }));
        EXPECT_EQ(quits, quitsBefore);
    }
}

TEST_F(UpdateFromBar, CancelFetchesNothingAndTheOfferStays) {
    checkFeed();
    answerUpdate("Cancel");
    // A marker download, started after the answer, comes back after a download the answer
    // would have started.
    QString marker;
    downloadFile(base + "/dl/marker.bin", [&](const QString& path) { marker = path; });
    ASSERT_TRUE(test::waitUntil([&] { return !marker.isEmpty(); }));
    test::spin(50);
    EXPECT_EQ(downloads(), 1) << "only the marker";
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(updateAvailable);
    EXPECT_NE(bar->updateBadge(), nullptr) << "the badge stays";
}

// Each failure is said in the window, stores nothing, and leaves Update to be pressed again: the
// last press downloads the installer.
TEST_F(UpdateFromBar, AFailedDownloadSaysWhyAndUpdateCanBePressedAgain) {
    checkFeed();
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        QString location;
        milliseconds stallLimit;
        const char* reason;  // a part of what the window says
    } cases[] = {
        {"not found", base + "/missing/Quorvane-99.deb", kDownloadStallLimit, "404"},
        {"plain http", QString(base).replace("https:", "http:") + "/dl/Quorvane-99.deb", kDownloadStallLimit, "not https"},
        {"nothing after the head", base + "/stalled/Quorvane-99.deb", milliseconds(300),
         "Nothing arrived for 0.3 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        updateDownloadLocation = c.location;
        stallLimit = c.stallLimit;
        answerUpdate("Continue");
        QMessageBox* failure = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            failure = window->findChild<QMessageBox*>("updateFailed");
            return failure && failure->isVisible();
        }, 10000));
        EXPECT_EQ(failure->text(), "The new version could not be downloaded.");
        EXPECT_TRUE(failure->informativeText().contains(c.reason)) << failure->informativeText().toStdString();
        failure->accept();
        ASSERT_TRUE(test::waitUntil([&] { return !window->findChild<QMessageBox*>("updateFailed"); }));
        EXPECT_EQ(quits, 0);
        EXPECT_TRUE(opened.empty());
        EXPECT_TRUE(QDir(save.path() + "/Quorvane").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        EXPECT_TRUE(updateAvailable);
    }
    EXPECT_EQ(downloads(), 0) << "the plain address was not asked";

    stallLimit = kDownloadStallLimit;
    updateDownloadLocation = base + "/dl/Quorvane-99.deb";
    answerUpdate("Continue");
    ASSERT_TRUE(test::waitUntil([&] { return quits > 0; }, 10000));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], save.path() + "/Quorvane/Quorvane-99.deb");
}

}  // namespace
}  // namespace qv::app
