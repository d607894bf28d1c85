// The live camera under the whiteboard page in the real main-window composition: a stroke drawn
// with the mouse lands in the snapshot beside the camera picture, with annotation off a drag
// through the page pans the zoomed camera, and a page that posts hostile gestures and then floods
// the program with pinches and pans leaves it showing the camera.
#include <gtest/gtest.h>

#include <QDir>
#include <QImageReader>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cmath>
#include <set>

#include "app/ContentView.h"
#include "state/AppState.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "capture/CameraController.h"
#include "capture/CameraPreviewView.h"
#include "app/integration/PageInput.h"
#include "support/QtWait.h"
#include "support/TestPictures.h"
#include "webpanels/WebView.h"

using namespace qv::app;
using qv::test::drag;
using qv::test::evaluate;
using qv::test::waitUntil;
namespace nt = qv::app::notification;

namespace {

bool penRedNear(const QImage& image, QPoint p) {
    for (int dy = -5; dy <= 5; ++dy)
        for (int dx = -5; dx <= 5; ++dx) {
            const QColor c = image.pixelColor(p + QPoint(dx, dy));
            if (c.red() > 200 && c.green() < 90 && c.blue() < 90) return true;
        }
    return false;
}

// How many of the test pattern's bar colours a row shows: a camera picture shows several.
int barColoursInRow(const QImage& image, int y) {
    std::set<QString> seen;
    for (int x = 0; x < image.width(); x += 8) {
        const QColor c = image.pixelColor(x, y);
        const bool hi[3] = {c.red() > 170, c.green() > 170, c.blue() > 170};
        const bool lo[3] = {c.red() < 60, c.green() < 60, c.blue() < 60};
        if (hi[0] && hi[1] && lo[2]) seen.insert("yellow");
        if (lo[0] && hi[1] && hi[2]) seen.insert("cyan");
        if (lo[0] && hi[1] && lo[2]) seen.insert("green");
        if (hi[0] && lo[1] && hi[2]) seen.insert("magenta");
        if (lo[0] && lo[1] && hi[2]) seen.insert("blue");
    }
    return int(seen.size());
}

// The main window's content in a 1280 x 800 window, open once the camera runs and the whiteboard
// page has loaded with its functions.
struct MainWindowContent {
    QObject observer;
    bool started = false, pageLoaded = false;
    QWidget window;

    MainWindowContent() {
        auto& center = NotificationCenter::defaultCenter();
        center.addObserver(&observer, nt::CameraStarted, [this](const Notification&) { started = true; });
        center.addObserver(&observer, nt::showLoadingMarrowPanel,
                           [this](const Notification& n) { pageLoaded = !n.userInfo.value("show").toBool(); });
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ContentView);
        window.resize(1280, 800);
        window.show();
    }
    // The page, once all is up; none (with a failure) otherwise.
    QWebEnginePage* open() {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        const bool running = waitUntil(
            [&] { return started && sharedCameraController && sharedCameraController->isSessionRunning(); }, 30000);
        EXPECT_TRUE(running) << "the camera never started";
        if (!running) return nullptr;
        const bool loaded = waitUntil([&] { return pageLoaded && whiteboardWebView; }, 60000);
        EXPECT_TRUE(loaded) << "the whiteboard never loaded";
        if (!loaded) return nullptr;
        QWebEnginePage* page = whiteboardWebView->wkWebView()->page();
        const bool ready =
            waitUntil([&] { return evaluate(page, "typeof allowAnnotation").toString() == "function"; }, 20000);
        EXPECT_TRUE(ready) << "the page's functions never came";
        return ready ? page : nullptr;
    }
};

}  // namespace

TEST(WhiteboardOverCamera, StrokeReachesTheSnapshotAndADragPansTheZoomedCamera) {
    QTemporaryDir config, save;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    auto folders = std::make_shared<FolderLocations>(FolderLocations::forSaveFolder(save.path()));
    ASSERT_TRUE(QDir().mkpath(folders->imagesFolderURL));
    setFolderLocations(folders);

    QUrl captured;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(&observer, nt::ImageCaptured, [&](const Notification& n) {
        captured = n.userInfo.value("url").toUrl();
    });
    MainWindowContent content;
    QWebEnginePage* page = content.open();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return whiteboardWebView->wkWebView()->focusProxy() != nullptr; }, 20000));
    QWidget* input = whiteboardWebView->wkWebView()->focusProxy();

    // Draw across the upper bars with annotation on, then snapshot.
    whiteboardWebView->evaluateScript("allowAnnotation(true)");
    evaluate(page, "1");
    const QPoint from(400, 250), to(700, 260);
    drag(input, from, to);
    qv::test::spin(300);
    sharedCameraController->capturePhoto();
    ASSERT_TRUE(waitUntil([&] { return captured.isValid(); }, 20000));
    QImage snapshot = QImageReader(captured.toLocalFile()).read();
    ASSERT_FALSE(snapshot.isNull());
    qv::test::saveTestPicture(snapshot, "snapshot-with-stroke.png");
    const QSize container = whiteboardWebView->parentWidget()->size();
    EXPECT_EQ(snapshot.size(), container);
    const QPoint inBoard = whiteboardWebView->mapTo(whiteboardWebView->parentWidget(), QPoint(0, 0));
    EXPECT_TRUE(penRedNear(snapshot, inBoard + (from + to) / 2)) << "the stroke is missing from the snapshot";
    EXPECT_GE(barColoursInRow(snapshot, inBoard.y() + 150), 4) << "the camera picture is missing from the snapshot";

    // Annotation off: a drag through the page moves the zoomed picture.
    whiteboardWebView->evaluateScript("allowAnnotation(false)");
    evaluate(page, "1");
    sharedCameraController->setZoom(2.0);
    ASSERT_TRUE(waitUntil([&] { return sharedCameraController->previewLayerFrame().has_value(); }, 5000));
    const QRectF before = *sharedCameraController->previewLayerFrame();
    drag(input, QPoint(600, 400), QPoint(700, 450));
    ASSERT_TRUE(waitUntil([&] { return sharedCameraController->previewLayerFrame() != before; }, 5000))
        << "the drag did not pan the camera";
    EXPECT_EQ(sharedCameraController->previewLayerFrame()->size(), before.size());
}

TEST(WhiteboardOverCamera, HostileGesturesAndAFloodFromThePageLeaveTheCameraShowing) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    int zooms = 0;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(&observer, nt::Zoomed_CAMERA, [&](const Notification&) { ++zooms; });
    MainWindowContent content;
    QWebEnginePage* page = content.open();
    ASSERT_NE(page, nullptr);
    auto* preview = content.window.findChild<qv::capture::CameraPreviewView*>();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(waitUntil([&] { return preview->framesPainted() > 2; }, 20000));

    // The page's hostile pinches and pans, then pinches and pans as fast as it can post them.
    constexpr int flood = 2000;
    const int zoomsBefore = zooms;
    evaluate(page, QStringLiteral(R"js(
      (() => {
        const post = (body) => window.webkit.messageHandlers.swiftMessageHandler.postMessage(body);
        for (const s of [1e308, 3e38, NaN, Infinity, 0, -5, '2', {}]) {
          post({ type: 'gesturestart', scale: s });
          post({ type: 'gesturechange', scale: 2 });
          post({ type: 'gesturechange', scale: s });
        }
        post({ type: 'gesturestart', scale: 1 });
        for (const p of [1e308, NaN, 2 ** 53, -(2 ** 53)]) post({ type: 'pan', x: p, y: p, end: 0 });
        post({ type: 'pan', x: 0, y: 0, end: 1 });
        let sent = 0;
        const burst = () => {
          for (let i = 0; i < 250; ++i, ++sent) {
            post({ type: 'gesturechange', scale: 1 + (sent % 40) / 4 });
            post({ type: 'pan', x: (sent * 37) % 4000 - 2000, y: (sent * 53) % 3000 - 1500, end: sent % 10 == 9 ? 1 : 0 });
          }
          if (sent < %1) {
            setTimeout(burst, 0);
          } else {
            // The last pinch zooms to 1.45, which no pinch of the flood reaches.
            post({ type: 'gesturestart', scale: 0.5 });
            post({ type: 'gesturechange', scale: 2.9 });
          }
        };
        burst();
        return true;
      })()
    )js").arg(flood));
    // Every ordinary pinch of the flood zooms once; the hostile ones are ignored or held to the range.
    ASSERT_TRUE(waitUntil([&] { return zooms - zoomsBefore > flood && std::abs(currentZoomFactor - 1.45) < 1e-3; }, 120000))
        << "the flood did not arrive: " << zooms - zoomsBefore;
    const QRectF frame = *sharedCameraController->previewLayerFrame();
    EXPECT_TRUE(qv::capture::PreviewGeometry::isDrawable(frame)) << frame.x() << " " << frame.y() << " " << frame.width();
    EXPECT_TRUE(frame.intersects(preview->frameRect())) << "the picture left the screen";
    EXPECT_GE(currentZoomFactor, qv::capture::PreviewGeometry::minimumZoom);
    EXPECT_LE(currentZoomFactor, qv::capture::PreviewGeometry::maximumZoom);

    // The program goes on: back at the fitted size the preview paints the whole camera picture.
    sharedCameraController->resizePreview(preview);
    const std::uint64_t painted = preview->framesPainted();
    ASSERT_TRUE(waitUntil([&] { return preview->framesPainted() > painted + 2; }, 20000));
    const QImage shot = preview->grab().toImage();
    qv::test::saveTestPicture(shot, "preview-after-gesture-flood.png");
    EXPECT_GE(barColoursInRow(shot, shot.height() / 3), 4) << "the camera picture is missing";
}
