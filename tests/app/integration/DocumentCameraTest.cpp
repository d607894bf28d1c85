// The document camera in the main window: opened while the whiteboard page is still loading, its
// window comes once the page is ready, and a camera that lists its fastest rate first shows its
// picture there. Judged by the page and by the pixels the X screen shows.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <set>

#include "app/ContentView.h"
#include "app/integration/PageInput.h"
#include "app/rootview/RootView.h"
#include "app/rootview/RootViewModel.h"
#include "app/rootview/RootViewParts.h"
#include "capture/CameraController.h"
#include "capture/DocCamController.h"
#include "state/AppState.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "support/ContentWindow.h"
#include "support/HeldWhiteboardPage.h"
#include "support/QtWait.h"
#include "support/ScopedEnv.h"
#include "support/WindowPicture.h"
#include "webpanels/WebView.h"

using namespace qv::app;
using qv::test::evaluate;
using qv::test::waitUntil;
namespace nt = qv::app::notification;

namespace {

// How many of the test pattern's bar colours an area shows: a camera picture shows several.
int barColoursIn(const QImage& image, const QRect& area) {
    std::set<int> seen;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); y += 4)
        for (int x = r.left(); x <= r.right(); x += 4) {
            const QColor c = image.pixelColor(x, y);
            const int bits = (c.red() > 170 ? 4 : c.red() < 60 ? 0 : -100) + (c.green() > 170 ? 2 : c.green() < 60 ? 0 : -100) +
                             (c.blue() > 170 ? 1 : c.blue() < 60 ? 0 : -100);
            if (bits > 0 && bits < 7) seen.insert(bits);  // yellow, cyan, green, magenta, red, blue
        }
    return int(seen.size());
}

}  // namespace

TEST(DocumentCamera, OpenedBeforeThePageIsReadyItsWindowComesOnceAndShowsACameraListingItsFastestRateFirst) {
    // The main camera and, beside it, a maker's document camera whose 1280-wide format lists 60
    // and then 30 frames per second and refuses every other rate.
    qv::test::ScopedEnv devices("QUORVANE_SYNTHETIC_DEVICES", QV_TEST_FIXTURES_DIR "/document-camera-60-30.json");
    qv::test::HeldWhiteboardPage held;
    qv::test::TemporaryFolders folders;
    ASSERT_TRUE(folders.makeAndSet());
    QObject observer;
    bool started = false;
    NotificationCenter::defaultCenter().addObserver(&observer, nt::CameraStarted, [&](const Notification&) { started = true; });
    QWidget window;
    ContentView* content = qv::test::showContentWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitUntil([&] { return started && sharedCameraController && sharedCameraController->isSessionRunning(); }, 30000));
    ASSERT_TRUE(waitUntil([&] {
        const auto chosen = sharedCameraController->curDocCamera();
        return chosen && chosen->name == "Quorvane Pimlet Document Camera 60 30";
    }, 20000));
    ASSERT_TRUE(held.waitUntilAsked()) << "the whiteboard page never asked for the held script";
    ASSERT_TRUE(whiteboardWebView);
    EXPECT_FALSE(whiteboardWebView->isPageReady());

    // The teacher opens the document camera while the page still loads.
    RootViewModel& model = content->rootView()->model();
    CameraArea* area = content->rootView()->cameraArea();
    post(QString::fromLatin1(nt::OpenDocCamera));
    ASSERT_TRUE(waitUntil([&] { return area->docCameraWindow() != nullptr; }, 10000));
    EXPECT_TRUE(model.showDocCamera);

    held.release();
    QWebEnginePage* page = whiteboardWebView->wkWebView()->page();
    ASSERT_TRUE(waitUntil([&] { return whiteboardWebView->isPageReady(); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return evaluate(page, "marrowPanel.tunnelPictureWidth(-100)").toInt() == 1280; }, 30000))
        << "words shown instead: " << qv::capture::DocCamController::wordsShown().toStdString();
    EXPECT_EQ(evaluate(page, "marrowPanel.tunnelTitle(-100)").toString(), "Document Camera");
    EXPECT_EQ(evaluate(page, "document.querySelectorAll('.tunnel').length").toInt(), 1);
    EXPECT_TRUE(model.showDocCamera);
    EXPECT_EQ(qv::capture::DocCamController::wordsShown(), "");

    // On screen: the camera's bars inside the window's picture.
    const QVariantList box =
        evaluate(page, "(() => { const r = document.querySelector('.tunnel img').getBoundingClientRect();"
                       " return [r.left, r.top, r.width, r.height]; })()")
            .toList();
    ASSERT_EQ(box.size(), 4);
    const QRect inPage(int(box[0].toDouble()), int(box[1].toDouble()), int(box[2].toDouble()), int(box[3].toDouble()));
    const QRect onScreen(whiteboardWebView->wkWebView()->mapTo(&window, inPage.topLeft()), inPage.size());
    QImage screen;
    EXPECT_TRUE(waitUntil([&] {
        screen = QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        return barColoursIn(screen, onScreen.adjusted(4, 4, -4, -4)) >= 4;
    }, 20000)) << barColoursIn(screen, onScreen) << " bar colours in the document camera's window";
    qv::test::saveWindowPicture(window, "document-camera-60-30.png");

    // Its close button closes the panel too: the flag follows the window.
    evaluate(page, "document.querySelector('.tunnel .close').click()");
    EXPECT_TRUE(waitUntil([&] { return !model.showDocCamera && area->docCameraWindow() == nullptr; }, 10000));
    NotificationCenter::defaultCenter().removeObservers(&observer);
    setFolderLocations(nullptr);
}
