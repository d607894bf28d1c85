/*
 * Tests of the camera window's main flow, each built on the CameraWindow fixture. The flows
 * covered are discovery and start order, the letterboxed colour-bar picture, snapshots into a save
 * folder (names, sizes, a missing folder, failed writes), running without a microphone,
 * reconfiguring to other resolutions or cameras, and quick camera choices being merged. Each test
 * opens the view and drives the controller. It then waits on the notification log or on controller
 * state instead of sleeping a fixed time. The pixel checks share `near` and `expectColourBars`.
 */
#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>

#include <unistd.h>

#include <functional>

#include "CameraFixture.h"
#include "state/Failures.h"
#include "capture/gst/DeviceProviders.h"

using namespace qv::capture;
using qv::capture::test::CameraWindow;
using qv::capture::test::sizeOf;
namespace note = qv::app::notification;

namespace {

// True when each channel lies within `tolerance` of the target. With the default 24, a pixel of
// (250, 240, 10) is near yellow (255, 255, 0), since its differences 5, 15 and 10 are all at most
// 24.
bool near(QRgb pixel, int r, int g, int b, int tolerance = 24) {
    return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance &&
           std::abs(qBlue(pixel) - b) <= tolerance;
}

// The seven colour bars of the test pattern, left to right.
struct Bar {
    // One bar's expected colour, compared through `near`, so slightly shifted shades still pass.
    int r, g, b;
};
constexpr Bar bars[7] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                         {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};

// Checks the bars across the picture's upper part, from edge to edge of `width`.
void expectColourBars(const QImage& image, int y, int width) {
    for (int i = 0; i < 7; ++i) {
        // Samples the middle of bar i, taking the seven bars as equal widths. With width 1280,
        // integer division gives x = 91 for bar 0 and x = 1188 for bar 6.
        const int x = width * (2 * i + 1) / 14;
        const QRgb p = image.pixel(x, y);
        EXPECT_TRUE(near(p, bars[i].r, bars[i].g, bars[i].b))
            << "bar " << i << " at " << x << "," << y << ": " << qRed(p) << " " << qGreen(p) << " " << qBlue(p);
    }
    // Columns 2 and width - 3 check that the picture reaches both side edges: white at the left,
    // blue at the right, with no black side bars.
    EXPECT_TRUE(near(image.pixel(2, y), 255, 255, 255));
    EXPECT_TRUE(near(image.pixel(width - 3, y), 0, 0, 255));
}

}  // namespace

TEST_F(CameraWindow, ListReadyThenStartedAndThePatternFillsTheView) {
    std::vector<VemoCamera> hidStarts;
    CameraController::setHIDLinkStarter([&](const VemoCamera& camera) { hidStarts.push_back(camera); });
    open();
    EXPECT_EQ(qv::app::sharedCameraController.data(), controller());
    EXPECT_EQ(qv::app::sharedCameraViewController.data(), view->viewController());
    // indexOf gives the first occurrence, or -1 when absent. The ASSERT_GE guards that case before
    // the order is compared.
    const int ready = log.indexOf(note::Camera_List_Ready);
    ASSERT_GE(ready, 0);
    EXPECT_LT(ready, log.indexOf(note::CameraStarted));

    // Discovery: the own camera first, the plain webcam after it, the virtual camera skipped.
    const auto cameras = controller()->vemoCameras();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].name, "Quorvane Pimlet V5");
    EXPECT_EQ(cameras[1].name, "Plain USB Webcam");
    EXPECT_TRUE(cameras[0].isHIDControlSupported);
    const auto started = log.all(note::CameraStarted).front().userInfo.value("vemoCamera").value<VemoCamera>();
    EXPECT_EQ(started.name, "Quorvane Pimlet V5");
    EXPECT_EQ(controller()->curVemoCamera()->id, cameras[0].id);
    EXPECT_TRUE(controller()->hasSound());
    // The fixture's SetUp applies 1080P@30fps, hence 1920 x 1080 frames.
    EXPECT_EQ(sizeOf(controller()->latestFrame()), QSize(1920, 1080));

    // The 16:9 picture fills the 1280 x 800 window's width, letterboxed above and below.
    const QImage shot = view->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(1280, 800));
    expectColourBars(shot, 200, 1280);
    // A 16:9 picture 1280 wide is 720 high, leaving 40 black rows above and below. Rows 15 and 785
    // fall inside those bands, checked with a tolerance of only 4.
    EXPECT_TRUE(near(shot.pixel(640, 15), 0, 0, 0, 4));
    EXPECT_TRUE(near(shot.pixel(640, 785), 0, 0, 0, 4));

    // The link start happens some time after the camera starts, so the test waits for it instead
    // of checking at once.
    ASSERT_TRUE(qv::test::waitUntil([&] { return !hidStarts.empty(); }, 10000));
    EXPECT_EQ(hidStarts.front().productID, 0x29);
    CameraController::setHIDLinkStarter(nullptr);
}

TEST_F(CameraWindow, SnapshotsWriteContainerSizedFilesUnderDistinctNames) {
    open();
    // The folder is set after the camera runs. Without it, a snapshot shows the alert instead, as
    // the next test checks.
    const QString images = useTemporarySaveFolder();
    controller()->capturePhoto();
    controller()->capturePhoto();
    ASSERT_TRUE(qv::test::waitUntil([&] { return log.count(note::ImageCaptured) == 2; }, 10000));
    const auto captured = log.all(note::ImageCaptured);
    const QString first = captured[0].userInfo.value("url").toUrl().toLocalFile();
    const QString second = captured[1].userInfo.value("url").toUrl().toLocalFile();
    EXPECT_NE(first, second);
    // Eight digits, an underscore, six digits, an optional underscore-and-number suffix, then
    // .png. The suffix leaves room for two snapshots whose first parts are equal.
    const QRegularExpression name(QStringLiteral("^\\d{8}_\\d{6}(_\\d+)?\\.png$"));
    for (const QString& path : {first, second}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(QFileInfo(path).path(), images);
        EXPECT_TRUE(name.match(QFileInfo(path).fileName()).hasMatch());
        const QImage file(path);
        // The file takes the window's 1280 x 800 size, not the camera's 1920 x 1080.
        ASSERT_EQ(file.size(), QSize(1280, 800));
        expectColourBars(file, 200, 1280);
        // The alpha of 0 at row 15 shows the letterbox band is written as transparent, not black.
        EXPECT_EQ(qAlpha(file.pixel(640, 15)), 0);  // the letterbox keeps the bitmap's transparency
    }
    EXPECT_EQ(captured[0].userInfo.value("image").value<QImage>().size(), QSize(1280, 800));
}

TEST_F(CameraWindow, SnapshotWithoutSaveFolderShowsTheAlertAndPostsNothing) {
    open();
    controller()->capturePhoto();
    QMessageBox* alert = nullptr;
    // Finds the alert by scanning the visible top-level message boxes, within waitUntil's default
    // timeout.
    ASSERT_TRUE(qv::test::waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) alert = box;
        return alert != nullptr;
    }));
    EXPECT_EQ(alert->text(), "No Permissions granted to save files on your computer, please restart app and choose a "
                             "folder to save files!");
    alert->close();
    // Draining the pool and spinning lets any late ImageCaptured arrive, so the count of 0 means
    // none was posted.
    QThreadPool::globalInstance()->waitForDone();
    qv::test::spin(100);
    EXPECT_EQ(log.count(note::ImageCaptured), 0);
}

TEST_F(CameraWindow, FailedWritePrintsTheErrorShowsItAndPostsNothing) {
    open();
    std::vector<QString> shown;
    qv::app::setFailureDisplay([&](const QString& text) { shown.push_back(text); });
    // A folder root may still write in: the read-only case then uses one the kernel refuses.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<QString(const QString& images)> spoil;  // returns the folder written to
    } cases[] = {
        {"folder replaced by a file", [](const QString& images) {
             // Puts an empty file at the images folder's path, so the snapshot has no directory to
             // write into.
             QDir(images).removeRecursively();
             QFile blocker(images);
             blocker.open(QIODevice::WriteOnly);
             return images;
         }},
        {"folder read-only", [root](const QString& images) {
             if (root) return QStringLiteral("/sys/kernel");
             QFile::setPermissions(images, QFile::ReadOwner | QFile::ExeOwner);
             return images;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        const QString images = c.spoil(useTemporarySaveFolder());
        // When the case chose another folder, a copy of the current locations points its images
        // folder there.
        if (images != qv::app::folderLocations()->imagesFolderURL) {
            auto folders = std::make_shared<qv::app::FolderLocations>(*qv::app::folderLocations());
            folders->imagesFolderURL = images;
            qv::app::setFolderLocations(folders);
        }
        const int capturedBefore = log.count(note::ImageCaptured);
        testing::internal::CaptureStdout();
        controller()->capturePhoto();
        QThreadPool::globalInstance()->waitForDone();
        ASSERT_TRUE(qv::test::waitUntil([&] { return !shown.empty(); }, 5000)) << "nothing shown";
        qv::test::spin(100);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("Failed writing snapshot: " + images.toStdString()), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Took a snapshot at:"), std::string::npos);
        EXPECT_EQ(log.count(note::ImageCaptured), capturedBefore);
        // What failed and where, in the window.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].startsWith("Failed writing snapshot:")) << shown[0].toStdString();
        EXPECT_TRUE(shown[0].contains(images)) << shown[0].toStdString();
        // Restores write permission and removes a file left at the path, so the next case can make
        // the images folder there again.
        QFile::setPermissions(images, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::remove(images);
    }
    // The display lambda refers to the local `shown`, so it is reset before the test returns.
    qv::app::setFailureDisplay({});
}

// The images folder removed while the program runs: the next snapshot makes it again.
TEST_F(CameraWindow, ASnapshotAfterItsFolderWasRemovedMakesTheFolderAgain) {
    open();
    const QString images = useTemporarySaveFolder();
    ASSERT_TRUE(QDir(images).removeRecursively());
    const int capturedBefore = log.count(note::ImageCaptured);
    controller()->capturePhoto();
    ASSERT_TRUE(qv::test::waitUntil([&] { return log.count(note::ImageCaptured) == capturedBefore + 1; }, 10000));
    // The folder was made again and holds exactly the one new picture.
    EXPECT_EQ(QDir(images).entryList({"*.png"}, QDir::Files).size(), 1);
}

TEST_F(CameraWindow, PictureWithoutMicrophoneRunsWithoutSound) {
    testing::internal::CaptureStdout();
    open(std::make_unique<qv::gst::SyntheticDeviceProvider>(QStringLiteral(QV_TEST_SOURCE_DIR "/no-microphone.json")));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("No microphone found: the camera runs without sound."), std::string::npos);
    EXPECT_FALSE(controller()->hasSound());
    EXPECT_TRUE(controller()->vemoMics().empty());
    // A plain camera keeps its current format (the YUY2 one here).
    EXPECT_EQ(sizeOf(controller()->latestFrame()), QSize(1280, 720));
}

TEST_F(CameraWindow, ReconfigurationAppliesResolutionAndRecoversFromAFailedOne) {
    open();
    qv::app::applyResolution(QStringLiteral("4K@30fps"));
    controller()->reconfigure();
    ASSERT_TRUE(qv::test::waitUntil([&] { return log.count(note::CameraStarted) == 2; }, 20000));
    EXPECT_EQ(log.count(note::Camera_List_Ready), 2);
    ASSERT_TRUE(qv::test::waitUntil([&] { return controller()->latestFrame() != nullptr; }));
    EXPECT_EQ(sizeOf(controller()->latestFrame()), QSize(3840, 2160));

    // A camera that cannot be opened: no notification, the session stays stopped ...
    const VemoCamera good = *controller()->curVemoCamera();
    VemoCamera broken = good;
    // An empty CaptureDevice in place of the real one, which the checks below expect the session
    // to fail to open.
    broken.camera = std::make_shared<CaptureDevice>();
    controller()->setCurVemoCamera(broken);
    controller()->reconfigure();
    ASSERT_TRUE(qv::test::waitUntil([&] { return !controller()->isSessionRunning(); }, 10000));
    // The extra wait leaves time for a late CameraStarted, which would break the count of 2.
    qv::test::spin(300);
    EXPECT_EQ(log.count(note::CameraStarted), 2);
    // After the failure, the broken choice stays the current camera.
    EXPECT_EQ(controller()->curVemoCamera()->camera, broken.camera);

    // ... and the next choice runs again.
    qv::app::applyResolution(QStringLiteral("720P@30fps"));
    // Going back to the good camera shows the failure left nothing that blocks the next start.
    controller()->setCurVemoCamera(good);
    controller()->reconfigure();
    ASSERT_TRUE(qv::test::waitUntil([&] { return log.count(note::CameraStarted) == 3; }, 20000));
    ASSERT_TRUE(qv::test::waitUntil([&] { return controller()->latestFrame() != nullptr; }));
    EXPECT_EQ(sizeOf(controller()->latestFrame()), QSize(1280, 720));
}

TEST_F(CameraWindow, MotionJpegWebcamIsDecoded) {
    open();
    const auto cameras = controller()->vemoCameras();
    ASSERT_EQ(cameras.size(), 2u);
    controller()->setCurVemoCamera(cameras[1]);  // the plain webcam keeps its current motion-JPEG format
    controller()->reconfigure();
    ASSERT_TRUE(qv::test::waitUntil([&] { return log.count(note::CameraStarted) == 2; }, 20000));
    EXPECT_EQ(log.all(note::CameraStarted)[1].userInfo.value("vemoCamera").value<VemoCamera>().name, "Plain USB Webcam");
    ASSERT_TRUE(qv::test::waitUntil([&] { return controller()->latestFrame() != nullptr; }));
    EXPECT_EQ(sizeOf(controller()->latestFrame()), QSize(1280, 720));
    // The plain webcam is not taken for the own camera.
    EXPECT_FALSE(cameras[1].isQuorvane);
}

TEST_F(CameraWindow, QuickChoicesApplyOnlyTheLatestWaitingOne) {
    open();
    const auto cameras = controller()->vemoCameras();
    ASSERT_EQ(cameras.size(), 2u);
    const int before = log.count(note::CameraStarted);
    // Five choices in a row, the plain webcam last: the first may already be running when the
    // rest arrive, but of those waiting only the last is applied.
    for (int i = 0; i < 5; ++i) {
        // (i + 1) % 2 gives the indices 1, 0, 1, 0, 1, so the fifth choice (i = 4) is the plain
        // webcam.
        const VemoCamera& camera = cameras[std::size_t((i + 1) % 2)];
        controller()->reconfigure({camera, controller()->curVemoMic(), true, false});
    }
    EXPECT_EQ(controller()->curVemoCamera()->name, "Plain USB Webcam") << "the choice is current at once";
    ASSERT_TRUE(qv::test::waitUntil([&] {
        const auto started = log.all(note::CameraStarted);
        return int(started.size()) > before &&
               started.back().userInfo.value("vemoCamera").value<VemoCamera>().name == "Plain USB Webcam";
    }, 30000));
    // Gives any further restarts time to show up before they are counted.
    qv::test::spin(1500);
    // At most two starts: the one that may already be running, plus the last of the waiting
    // choices.
    EXPECT_LE(log.count(note::CameraStarted) - before, 2) << "not one restart per choice";
    EXPECT_EQ(log.all(note::CameraStarted).back().userInfo.value("vemoCamera").value<VemoCamera>().name, "Plain USB Webcam");
}
