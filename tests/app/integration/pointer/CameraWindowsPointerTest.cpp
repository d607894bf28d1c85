// The picture-in-picture and document-camera windows under the real pointer of a display of their
// own: a drag of the picture-in-picture box, its close button, and then the document camera's
// window in the whiteboard, closed by its own close button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/ContentView.h"
#include "app/integration/PageInput.h"
#include "app/rootview/RootView.h"
#include "app/rootview/RootViewModel.h"
#include "app/rootview/RootViewParts.h"
#include "capture/CameraController.h"
#include "state/AppState.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "support/ContentWindow.h"
#include "support/QtWait.h"
#include "support/ScopedEnv.h"
#include "webpanels/WebView.h"

using namespace qv::app;
using qv::test::evaluate;
using qv::test::waitUntil;
namespace nt = qv::app::notification;

namespace {

// Presses the real pointer at `from`, moves it in steps to `to` and lets go there.
void dragOnScreen(QPoint from, QPoint to, int steps = 10) {
    QStringList args{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                     QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = from + (to - from) * i / steps;
        args << QStringLiteral("mousemove") << QString::number(at.x()) << QString::number(at.y()) << QStringLiteral("sleep")
             << QStringLiteral("0.05");
    }
    args << QStringLiteral("mouseup") << QStringLiteral("1");
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(xdotool.waitForFinished(20000));
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
}

// What takes a click at a point of the screen: the widget's class and name.
std::string whatIsAt(QPoint global) {
    QWidget* w = QApplication::widgetAt(global);
    if (!w) return "nothing of the program";
    return std::string(w->metaObject()->className()) + " \"" + w->objectName().toStdString() + "\"";
}

}  // namespace

// A drag of the picture-in-picture box down and right by more than the hidden document-camera
// window's displacement leaves that window out of sight; the document camera's picture window in
// the whiteboard then closes by its own close button, under the real pointer.
TEST(CameraWindowsUnderThePointer, ADraggedPictureInPictureLeavesTheDocumentCamerasCloseButtonFree) {
    qv::test::ScopedEnv devices("QUORVANE_SYNTHETIC_DEVICES", QV_TEST_FIXTURES_DIR "/document-camera-60-30.json");
    qv::test::TemporaryFolders folders;
    ASSERT_TRUE(folders.makeAndSet());
    QWidget window;
    ContentView* content = qv::test::showContentWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitUntil([&] { return whiteboardWebView && whiteboardWebView->isPageReady(); }, 60000))
        << "the whiteboard page did not load";
    ASSERT_TRUE(waitUntil([&] { return sharedCameraController && sharedCameraController->curDocCamera(); }, 30000))
        << "no document camera was chosen";
    RootViewModel& model = content->rootView()->model();
    CameraArea* area = content->rootView()->cameraArea();

    // The picture-in-picture box, dragged down and right by (720, 390), then closed.
    post(QString::fromLatin1(nt::OpenPIPCamera));
    ASSERT_TRUE(waitUntil([&] { return area->pipWindow() && area->pipWindow()->isVisible(); }, 10000));
    FloatingCameraWindow* pip = area->pipWindow();
    const QPoint grab = pip->mapToGlobal(pip->boxRect().center());
    dragOnScreen(grab, grab + QPoint(720, 390));
    ASSERT_TRUE(waitUntil([&] { return model.cameraWindows.pipOffset == model.cameraWindows.pipOffsetNew &&
                                       model.cameraWindows.pipOffset.y() > 300; }, 10000))
        << "the drag moved the box to " << model.cameraWindows.pipOffset.x() << ", " << model.cameraWindows.pipOffset.y();
    QWidget* pipClose = pip->findChild<QWidget*>(QStringLiteral("close"));
    ASSERT_TRUE(pipClose);
    qv::test::clickOnScreen(pipClose->mapToGlobal(pipClose->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return !model.showPipCamera && !area->pipWindow(); }, 10000))
        << "the picture-in-picture window's close button missed: " << whatIsAt(pipClose->mapToGlobal(pipClose->rect().center()));

    // The document camera: its picture window comes in the whiteboard, and its own window stays
    // out of the camera area.
    post(QString::fromLatin1(nt::OpenDocCamera));
    ASSERT_TRUE(waitUntil([&] { return area->docCameraWindow() != nullptr; }, 10000));
    const QRect hidden = area->docCameraWindow()->geometry();
    EXPECT_FALSE(hidden.intersects(area->rect())) << "the document camera's own window shows at " << hidden.x() << ", "
                                                  << hidden.y() << " in the camera area";
    QWebEnginePage* page = whiteboardWebView->wkWebView()->page();
    ASSERT_TRUE(waitUntil([&] { return evaluate(page, "marrowPanel.tunnelTitle(-100)").toString() == "Document Camera"; }, 30000))
        << "the whiteboard shows no document camera window";
    const QVariantList box =
        evaluate(page, "(() => { const r = document.querySelector('.tunnel .close').getBoundingClientRect();"
                       " return [r.left, r.top, r.width, r.height]; })()")
            .toList();
    ASSERT_EQ(box.size(), 4);
    const QPoint inPage(int(box[0].toDouble() + box[2].toDouble() / 2), int(box[1].toDouble() + box[3].toDouble() / 2));
    const QPoint closeAt = whiteboardWebView->wkWebView()->mapToGlobal(inPage);

    // The close button under the real pointer closes the window and the panel with it.
    qv::test::clickOnScreen(closeAt);
    EXPECT_TRUE(waitUntil([&] { return !model.showDocCamera && area->docCameraWindow() == nullptr; }, 10000))
        << "the click at " << closeAt.x() << ", " << closeAt.y() << " did not close the document camera; it reached "
        << whatIsAt(closeAt) << "; the hidden window lay at " << hidden.x() << ", " << hidden.y() << " in the camera area";
    EXPECT_EQ(evaluate(page, "document.querySelectorAll('.tunnel').length").toInt(), 0);
    setFolderLocations(nullptr);
}
