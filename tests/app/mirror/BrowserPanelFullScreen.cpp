// The browser panel and its bookmark list follow the main window as full screen is left and
// entered with the desktop's key (F11 through the X server, under a real window manager) and as
// the window manager resizes the window: the panel, its toolbar and its close button, and the list
// lie inside the window after each change, and the page stays.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include "app/ContentView.h"
#include "app/DesktopKeys.h"
#include "app/rootview/RootView.h"
#include "app/rootview/RootViewParts.h"
#include "server/FileServing.h"
#include "server/HttpServer.h"
#include "state/AppState.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "support/ContentWindow.h"
#include "support/LocalServer.h"
#include "support/QtWait.h"
#include "webpanels/BrowserImages.h"
#include "webpanels/BrowserView.h"
#include "webpanels/BrowserWebView.h"

using namespace qv::app;
using qv::test::waitUntil;
namespace nt = qv::app::notification;

namespace {

void xdotool(const QStringList& arguments) { QProcess::execute(QStringLiteral("xdotool"), arguments); }

// Where a widget lies on the screen.
QRect onScreen(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

std::string text(const QRect& r) {
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

}  // namespace

TEST(BrowserPanelOnTheDesktop, ThePanelAndItsBookmarkListFollowTheWindowInAndOutOfFullScreen) {
    // No camera: its picture, drawn at the screen's full size on every frame, is no part of this
    // and would leave the busy machine's main thread little time for the page.
    qunsetenv("QUORVANE_SYNTHETIC_DEVICES");
    qv::test::TemporaryFolders temp;
    ASSERT_TRUE(temp.makeAndSet({temp.folders->bookmarkFolderURL}));
    QTemporaryDir site;
    {
        QFile page(QDir(site.path()).filePath("lesson.html"));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("<html><head><title>Fractions</title></head><body>Fractions</body></html>");
    }
    qv::server::HttpServer pages;
    pages.router.addRoute(std::nullopt, "/:path", qv::server::fileShareHandler(site.path().toStdString(), {"index.html"}));
    ASSERT_TRUE(qv::test::startServer(pages, 0));
    const QString lesson = QString("http://localhost:%1/lesson.html").arg(pages.localPort());

    QWidget window;
    ContentView* content = qv::test::showContentWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    DesktopKeys keys(&window);
    const auto fullScreen = [&] {
        return window.isFullScreen() && window.frameGeometry().size() == window.screen()->geometry().size();
    };
    window.setWindowState(Qt::WindowFullScreen);
    ASSERT_TRUE(waitUntil(fullScreen, 20000)) << "the window manager gave no full screen";

    // The browser, laid out in the full-screen window, on a page, with its bookmark list open.
    post(QString::fromLatin1(nt::OpenBrowser), {{"pdfMode", false}});
    CameraArea* area = content->rootView()->cameraArea();
    ASSERT_TRUE(waitUntil([&] { return area->browserPanel() != nullptr; }, 10000));
    BrowserPanelFrame* frame = area->browserPanel();
    auto* panel = qobject_cast<qv::webpanels::BrowserView*>(frame->browser());
    ASSERT_NE(panel, nullptr);
    QWidget* root = content->rootView();
    const int fullWidth = root->width();
    const int laidOutWidth = qRound(fullWidth / 1.5);
    ASSERT_TRUE(waitUntil([&] { return frame->width() == laidOutWidth; }, 10000)) << frame->width();
    ASSERT_TRUE(waitUntil([&] { return browserWebView == panel->browserWebView(); }, 10000));
    bool loaded = false;
    QObject::connect(panel->browserWebView(), &qv::webpanels::BrowserWebView::navigationFinished,
                     [&](const QUrl& url) { loaded = loaded || url.toString() == lesson; });
    panel->browserWebView()->loadURL(lesson);
    ASSERT_TRUE(waitUntil([&] { return loaded; }, 60000))
        << "the page did not load; it shows " << panel->browserWebView()->wkWebView()->url().toString().toStdString();
    panel->setShowBookmark(true);
    ASSERT_TRUE(waitUntil([&] { return panel->bookmarkPopover() && panel->bookmarkPopover()->isVisible(); }, 10000));
    QWidget* list = panel->bookmarkPopover();

    // The panel with its toolbar and its close button, and the list, inside the window.
    const auto inside = [&] {
        const QRect shown = onScreen(&window);
        const QWidget* close = panel->button(QStringLiteral("close"));
        return shown.contains(onScreen(frame)) && shown.contains(onScreen(close)) && list->isVisible() &&
               shown.contains(list->frameGeometry()) &&
               // the list hangs from the bookmark button
               std::abs(list->frameGeometry().center().x() - onScreen(panel->button("toolbar_bookmark")).center().x()) <= 2;
    };
    const auto describe = [&] {
        return "window " + text(onScreen(&window)) + ", panel " + text(onScreen(frame)) + ", close " +
               text(onScreen(panel->button(QStringLiteral("close")))) + ", list " + text(list->frameGeometry()) +
               (list->isVisible() ? "" : " (hidden)");
    };
    ASSERT_TRUE(waitUntil(inside, 10000)) << describe();

    const struct {
        const char* what;
        QStringList xdotool;
        std::function<bool()> done;
    } changes[] = {
        {"F11 leaves full screen", {"key", "F11"},
         [&] { return !window.isFullScreen() && window.size() == QSize(1280, 800); }},
        {"F11 enters it again", {"key", "F11"}, fullScreen},
        {"F11 leaves it again", {"key", "F11"}, [&] { return !window.isFullScreen() && window.size() == QSize(1280, 800); }},
        {"the window manager makes the window smaller",
         {"windowsize", QString::number(window.winId()), "1000", "700"},
         [&] { return window.size() == QSize(1000, 700); }},
    };
    int shot = 0;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        const QSize before = window.size();
        // As the teacher types it: through the X server to the window with the keyboard.
        xdotool(c.xdotool);
        ASSERT_TRUE(waitUntil(c.done, 20000)) << "the window is " << text(onScreen(&window));
        EXPECT_TRUE(waitUntil(inside, 10000)) << describe();
        qv::test::spin(300);  // for the picture only: the page drawn at its new size
        qv::test::saveWindowPicture(window, QString("browser-panel-window-%1.png").arg(++shot));
        // The panel keeps its share of the window; the page stays.
        EXPECT_NEAR(frame->width(), double(laidOutWidth) * root->width() / fullWidth, 2.0)
            << "from " << before.width() << " to " << window.width();
        EXPECT_EQ(area->browserPanel(), frame);
        EXPECT_EQ(panel->browserWebView()->wkWebView()->url().toString(), lesson);
        EXPECT_EQ(panel->addressField()->text(), lesson);
    }
    panel->setShowBookmark(false);
}
