// The Settings popover: pickers that leave the current choice alone, resolution flags and what
// is stored on every change, the "Pair" rule, the version line, the update badge, and the
// popover's rows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "state/AppState.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "state/UpdateStatus.h"
#include "controlbar/ControlBarView.h"
#include "controlbar/FakeCamera.h"
#include "controlbar/Popover.h"
#include "controlbar/QVImageButton.h"
#include "support/QtWait.h"

using namespace qv::controlbar;
namespace nt = qv::app::notification;

namespace {

// Runs f and returns everything it printed to standard output, using googletest's internal
// capture.
std::string captured(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Fixture for the Settings popover. Each test starts from 1080P@30fps, no update, a reset update
// status and no save folder, with a fake camera that has three cameras and two microphones.
// Whether the camera controller exists is switched through hasCamera.
struct Settings : ::testing::Test {
    qv::test::FakeCamera camera;
    bool hasCamera = true;
    std::vector<QString> storedResolutions;
    std::vector<bool> storedOffline;
    std::unique_ptr<ControlBarView> view;

    void SetUp() override {
        // These are app-wide values, so they are set here and again in TearDown, so that no test
        // inherits another's changes.
        qv::app::applyResolution(QStringLiteral("1080P@30fps"));
        qv::app::updateAvailable = false;
        qv::app::UpdateStatus::shared().reset();
        qv::app::setFolderLocations(nullptr);
        camera.cameraList = {"Quorvane Pimlet V5", "Plain USB Webcam", "Kestrix Wireless"};
        camera.micList = {"Synthetic Room Mic", "Synthetic Line In"};
        camera.currentCamera = 0;
        camera.currentMic = 0;
        // The accessor is read on each use, so setting hasCamera to false later makes the model
        // see no controller.
        view = std::make_unique<ControlBarView>([this]() -> CameraPort* { return hasCamera ? &camera : nullptr; });
        // Each stored resolution and offline value is appended to a list, so a test can check how
        // many stores happened as well as their values.
        model().setResolutionStore([this](const QString& r) { storedResolutions.push_back(r); });
        model().setOfflineModeStore([this](bool v) { storedOffline.push_back(v); });
    }
    void TearDown() override {
        view.reset();
        qv::app::updateAvailable = false;
        qv::app::UpdateStatus::shared().reset();
        qv::app::applyResolution(QStringLiteral("1080P@30fps"));
        qv::app::setFolderLocations(nullptr);
    }
    ControlBarModel& model() { return view->model(); }

    // Shows the view, raises the Settings flag, and emits changed so the view redraws and opens
    // the popover. It waits until the popover is visible.
    Popover* openSettings() {
        view->show();
        model().showPopoverSettings = true;
        emit model().changed();
        Popover* p = view->popover("Settings");
        EXPECT_TRUE(qv::test::waitUntil([&] { return p->isVisible(); }));
        return p;
    }
    // Finds the child with this name and type that would be visible within the popover. It returns
    // null if there is none, so hidden rows count as absent.
    template <typename T>
    T* shown(const char* name) {
        Popover* popover = view->popover("Settings");
        for (T* w : popover->findChildren<T*>(name))
            if (w->isVisibleTo(popover)) return w;
        return nullptr;
    }
};

TEST_F(Settings, ChoosingTheCurrentCameraOrMicrophoneDoesNothing) {
    // Choosing the camera already in use prints nothing and neither switches nor reconfigures the
    // camera.
    std::string out = captured([&] { model().selectCamera(0); });
    EXPECT_EQ(out.find("Camera changed"), std::string::npos);
    EXPECT_TRUE(camera.camerasUsed.empty());
    EXPECT_EQ(camera.reconfigures, 0);

    out = captured([&] { model().selectCamera(1); });
    // A real change prints "Camera changed " with a trailing space, uses camera 1 and reconfigures
    // once.
    EXPECT_NE(out.find("Camera changed \n"), std::string::npos);
    EXPECT_EQ(camera.camerasUsed, std::vector<int>{1});
    EXPECT_EQ(camera.reconfigures, 1);
    EXPECT_EQ(model().selectedCameraIndex, 1);

    out = captured([&] { model().selectMicrophone(0); });
    EXPECT_EQ(out.find("Mic changed"), std::string::npos);
    out = captured([&] { model().selectMicrophone(1); });
    EXPECT_NE(out.find("Mic changed \n"), std::string::npos);
    EXPECT_EQ(camera.micsUsed, std::vector<int>{1});
    // The microphone change is the second reconfigure.
    EXPECT_EQ(camera.reconfigures, 2);

    // An index outside the list and a missing controller change nothing.
    model().selectCamera(7);
    // Index 7 is past the three cameras. After that, without a controller, neither choice reaches
    // the camera.
    hasCamera = false;
    model().selectCamera(2);
    model().selectMicrophone(0);
    EXPECT_EQ(camera.camerasUsed, std::vector<int>{1});
    EXPECT_EQ(camera.reconfigures, 2);
}

// The auxiliary camera index is passed to the camera and kept in the model, with no reconfigure
// and nothing printed.
TEST_F(Settings, AuxCameraIsOnlyRecorded) {
    const std::string out = captured([&] { model().selectAuxCamera(2); });
    EXPECT_EQ(camera.pipCamera, 2);
    EXPECT_EQ(camera.reconfigures, 0);
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_EQ(model().selectedPipCameraIndex, 2);
}

TEST_F(Settings, ResolutionFlagsAndStoredChoiceOnEveryChange) {
    struct Case {
        const char* choice;
        bool is1080;
        bool is4K;
        bool changes;
    } cases[] = {
        {"4K@30fps", false, true, true},
        {"4K@30fps", false, true, false},  // the current one: nothing at all
        {"720P@30fps", false, false, true},
        {"1080P@30fps", true, false, true},
        {"1080P@30fps", true, false, false},
    };
    int reconfigures = 0;
    std::vector<QString> expectedStored;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        // Each case sets the global resolution and the 1080 and 4K flags. Only a different choice
        // reconfigures and stores, so picking the current one leaves both counts unchanged.
        model().selectResolution(c.choice);
        if (c.changes) {
            ++reconfigures;
            expectedStored.push_back(c.choice);
        }
        EXPECT_EQ(qv::app::globalResolution, c.choice);
        EXPECT_EQ(qv::app::isResolution1080, c.is1080);
        EXPECT_EQ(qv::app::isResolution4K, c.is4K);
        EXPECT_EQ(camera.reconfigures, reconfigures);
        EXPECT_EQ(storedResolutions, expectedStored);
    }
    // Without a controller the choice is still kept and stored.
    hasCamera = false;
    // Without a controller, there is nothing to reconfigure, but the choice is still applied to
    // the globals and stored.
    model().selectResolution("720P@30fps");
    EXPECT_EQ(storedResolutions.back(), "720P@30fps");
    EXPECT_FALSE(qv::app::isResolution1080);
}

TEST_F(Settings, OfflineModeIsStoredAndPrintedOnEveryAssignment) {
    std::string out = captured([&] { model().setOfflineMode(true); });
    EXPECT_NE(out.find("OfflineMode: true\n"), std::string::npos);
    EXPECT_TRUE(qv::app::globalOfflineMode);
    out = captured([&] { model().setOfflineMode(true); });
    // Assigning the value it already has still prints and stores, unlike the camera choices.
    EXPECT_NE(out.find("OfflineMode: true\n"), std::string::npos) << "the same value is assigned again";
    model().setOfflineMode(false);
    // All three assignments were stored, the repeat included.
    EXPECT_EQ(storedOffline, (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(qv::app::globalOfflineMode);
}

// Pair is offered when the current camera's name contains "Kestrix" with this exact
// capitalisation, anywhere in the name. Lower case or all capitals do not count.
TEST_F(Settings, PairIsOfferedOnlyForKestrixInThisCapitalisation) {
    struct Case {
        QString name;
        bool pair;
    } cases[] = {
        {"Kestrix Wireless", true}, {"USB Kestrix", true}, {"MyKestrixCam", true},
        {"kestrix wireless", false}, {"KESTRIX", false},   {"Plain USB Webcam", false},
    };
    for (const Case& c : cases) {
        camera.cameraList = {c.name};
        camera.currentCamera = 0;
        EXPECT_EQ(model().showsPairButton(), c.pair) << c.name.toStdString();
    }
    // An index of -1 means no current camera.
    camera.currentCamera = -1;
    EXPECT_FALSE(model().showsPairButton()) << "no current camera";
    hasCamera = false;
    EXPECT_FALSE(model().showsPairButton()) << "no controller";
}

TEST_F(Settings, VersionTextJoinsVersionAndBuild) {
    // Version and build are joined as version followed by the build in brackets, with no space.
    EXPECT_EQ(versionText("2.1.0", "215"), "2.1.0(215)");
    model().appVersion = "2.1.0";
    model().buildVersion = "215";
    // The feed counts as read, so the status says it is up to date and there is no Update button.
    qv::app::UpdateStatus::shared().setFeedRead();
    openSettings();
    EXPECT_EQ(shown<QLabel>("versionText")->text(), "2.1.0(215)");
    EXPECT_EQ(shown<QLabel>("updateStatus")->text(), QString::fromUtf8("✔︎ Up to date."));
    EXPECT_EQ(shown<QPushButton>("Update"), nullptr);
}

// "Up to date." only once the feed was read: before the first check nothing is said, a check that
// failed says why. The open popover follows each answer as it comes, with no other redraw.
TEST_F(Settings, TheVersionRowSaysWhatTheUpdateCheckFound) {
    // Each case sets the shared status while the popover stays open. The label must follow without
    // another changed signal, and must show the text as plain text.
    auto& status = qv::app::UpdateStatus::shared();
    struct Case {
        const char* name;
        std::function<void()> answer;
        const char* text;  // null: no status text
    } cases[] = {
        {"before any check", [&] { status.reset(); }, nullptr},
        {"while asking", [&] { status.setAsking(); }, "Checking for updates…"},
        {"no host", [&] { status.setFailed("Connection refused"); }, "Could not check for updates: Connection refused"},
        {"feed read", [&] { status.setFeedRead(); }, "✔︎ Up to date."},
        {"a cause that looks like markup", [&] { status.setFailed("<b>bold</b>"); },
         "Could not check for updates: <b>bold</b>"},
    };
    openSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.answer();
        QLabel* label = shown<QLabel>("updateStatus");
        // No text means the status label is hidden. The streamed label text is only built when the
        // check fails, that is when label is not null.
        if (!c.text) {
            EXPECT_EQ(label, nullptr) << label->text().toStdString();
            continue;
        }
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
        // Plain text keeps a failure cause that looks like markup from being rendered.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

TEST_F(Settings, BadgeAndUpdateButtonWhileAnUpdateWaits) {
    view->show();
    EXPECT_EQ(view->updateBadge(), nullptr);
    qv::app::updateAvailable = true;
    // The badge appears only when the bar redraws, not when the global flag changes.
    emit model().changed();  // the next redraw of the bar
    ASSERT_NE(view->updateBadge(), nullptr);
    EXPECT_TRUE(view->updateBadge()->isVisible());
    // The badge lets mouse events through, so a click on the corner it covers still reaches the
    // settings button beneath.
    EXPECT_TRUE(view->updateBadge()->testAttribute(Qt::WA_TransparentForMouseEvents)) << "a click reaches the button";
    // A click on the badge's corner opens the popover all the same.
    QWidget* settingsButton = view->button("toolbar_settings");
    // Clicks 3 pixels inside the button's top-right corner, where the badge sits.
    QTest::mouseClick(settingsButton, Qt::LeftButton, {}, QPoint(settingsButton->width() - 3, 3));
    ASSERT_TRUE(qv::test::waitUntil([&] { return view->popover("Settings")->isVisible(); }));
    EXPECT_EQ(shown<QLabel>("updateStatus")->text(), QString::fromUtf8("✹ New version available."));
    EXPECT_NE(shown<QPushButton>("Update"), nullptr);
    qv::app::updateAvailable = false;
    model().showPopoverSettings = false;
    emit model().changed();
    // With no update and the popover closed, the next redraw removes the badge.
    EXPECT_EQ(view->updateBadge(), nullptr);
}

TEST_F(Settings, PickersShowTheListsAndTheirChoices) {
    openSettings();
    QComboBox* main = shown<QComboBox>("mainCameraPicker");
    QComboBox* aux = shown<QComboBox>("auxCameraPicker");
    QComboBox* mic = shown<QComboBox>("microphonePicker");
    QComboBox* resolution = shown<QComboBox>("resolutionPicker");
    ASSERT_TRUE(main && aux && mic && resolution);
    EXPECT_EQ(main->count(), 3);
    EXPECT_EQ(main->itemText(1), "Plain USB Webcam");
    // The main picker shows the controller's current camera, and the auxiliary picker starts on
    // the second camera.
    EXPECT_EQ(main->currentIndex(), 0) << "the controller's starting camera";
    EXPECT_EQ(aux->currentIndex(), 1) << "the second camera";
    EXPECT_EQ(mic->itemText(1), "Synthetic Line In");
    EXPECT_EQ(resolution->currentText(), "1080P@30fps");
    QStringList entries;
    for (int i = 0; i < resolution->count(); ++i) entries << resolution->itemText(i);
    // The resolution choices run from highest to lowest.
    EXPECT_EQ(entries, (QStringList{"4K@30fps", "1080P@30fps", "720P@30fps"}));

    // A choice in the picker reaches the handler; the popover stays open.
    emit main->activated(1);
    EXPECT_EQ(camera.camerasUsed, std::vector<int>{1});
    emit resolution->textActivated("4K@30fps");
    EXPECT_TRUE(qv::app::isResolution4K);
    qv::test::spin(10);
    EXPECT_TRUE(view->popover("Settings")->isVisible());
    EXPECT_EQ(shown<QComboBox>("mainCameraPicker")->currentIndex(), 1);

    // One camera only: no "Aux Camera:" row.
    model().toggleModel.allowPIP = false;
    emit model().changed();
    qv::test::spin(10);
    EXPECT_EQ(shown<QComboBox>("auxCameraPicker"), nullptr);

    auto* offline = shown<QCheckBox>("offlineMode");
    ASSERT_NE(offline, nullptr);
    // Clicking the checkbox goes through setOfflineMode, so the store receives true.
    offline->click();
    EXPECT_EQ(storedOffline.back(), true);
}

TEST_F(Settings, ChangeAndPairPostAndClose) {
    QObject owner;
    std::vector<QString> posted;
    // Records which of the two notifications the Change and Pair buttons post.
    for (const char* name : {nt::ChangeArchive, nt::OpenKestrixConfig})
        qv::app::NotificationCenter::defaultCenter().addObserver(&owner, name, [&](const qv::app::Notification& n) {
            posted.push_back(n.name);
        });
    openSettings();
    EXPECT_EQ(shown<QPushButton>("Pair"), nullptr) << "the current camera is no Kestrix";
    shown<QPushButton>("Change")->click();
    EXPECT_EQ(posted, std::vector<QString>{nt::ChangeArchive});
    // Each button closes the popover: the flag clears at once and the window hides afterwards.
    EXPECT_FALSE(model().showPopoverSettings);
    ASSERT_TRUE(qv::test::waitUntil([&] { return !view->popover("Settings")->isVisible(); }));

    camera.currentCamera = 2;  // "Kestrix Wireless"
    openSettings();
    ASSERT_NE(shown<QPushButton>("Pair"), nullptr);
    shown<QPushButton>("Pair")->click();
    EXPECT_EQ(posted.back(), nt::OpenKestrixConfig);
    EXPECT_FALSE(model().showPopoverSettings);
}

TEST_F(Settings, StaysClearOfTheBarWhenPairAppearsAndItsRowsReachItsEdges) {
    // Places the bar low enough for the popover to open above it.
    view->move(200, 600);  // room above the bar for the popover
    Popover* popover = openSettings();
    ASSERT_EQ(shown<QPushButton>("Pair"), nullptr);
    const auto barTop = [&] { return view->bar()->mapToGlobal(QPoint(0, 0)).y(); };
    ASSERT_LT(popover->frameGeometry().bottom(), barTop());
    const int heightBefore = popover->height();

    // The Kestrix camera chosen while the popover is open: "Pair" joins its row.
    emit shown<QComboBox>("mainCameraPicker")->activated(2);
    emit model().changed();
    ASSERT_TRUE(qv::test::waitUntil([&] { return shown<QPushButton>("Pair") != nullptr; }));
    qv::test::spin(20);
    EXPECT_GT(popover->height(), heightBefore) << "the row with \"Pair\" is taller";
    EXPECT_LT(popover->frameGeometry().bottom(), barTop())
        << "the popover's bottom " << popover->frameGeometry().bottom() << " covers the bar at " << barTop();
    EXPECT_TRUE(popover->isVisible());
    // scripts/screenshots keeps a picture of the popover with "Pair" over the bar.
    if (const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        const QRect both = popover->frameGeometry() | QRect(view->mapToGlobal(QPoint(0, 0)), view->size());
        QGuiApplication::primaryScreen()
            ->grabWindow(0, both.x(), both.y(), both.width(), both.height())
            .save(QDir(dir).filePath("settings-pair-above-bar.png"));
    }

    // No room around the rows: the labels' column starts at the popover's left edge, and the
    // column fills it from top to bottom.
    for (const char* text : {"Version:", "Main Camera:", "Offline Mode:"}) {
        // The last visible label with this exact text is kept.
        QLabel* label = nullptr;
        for (QLabel* l : popover->findChildren<QLabel*>())
            if (l->text() == text && l->isVisibleTo(popover)) label = l;
        ASSERT_NE(label, nullptr) << text;
        EXPECT_EQ(label->mapTo(popover, QPoint(0, 0)).x(), 0) << text;
    }
    // The union of the visible direct children's geometry must start at the popover's top and end
    // on its last row, 0 to height - 1.
    QRect rows;
    for (QWidget* w : popover->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisibleTo(popover)) rows |= w->geometry();
    EXPECT_EQ(rows.top(), 0);
    EXPECT_EQ(rows.bottom(), popover->height() - 1);
}

TEST_F(Settings, SaveLocationShowsTheEndOfALongPath) {
    QLabel* location = nullptr;
    openSettings();
    location = shown<QLabel>("saveLocation");
    EXPECT_TRUE(location->text().isEmpty()) << "no folder known yet";
    model().showPopoverSettings = false;
    emit model().changed();
    // A path made of 12 repeated long folder names, far wider than the label.
    const QString deep = "/home/teacher/" + QString("very-long-folder-name/").repeated(12) + "class";
    qv::app::setFolderLocations(std::make_shared<const qv::app::FolderLocations>(qv::app::FolderLocations::forSaveFolder(deep)));
    openSettings();
    location = shown<QLabel>("saveLocation");
    // The label shows the end of the path, "class/Quorvane", with the start cut off, and stays at
    // most 250 pixels wide.
    EXPECT_TRUE(location->text().endsWith("class/Quorvane")) << location->text().toStdString();
    EXPECT_FALSE(location->text().startsWith("/home")) << "the beginning is cut off";
    EXPECT_LE(location->width(), 250);
}

}  // namespace
