// New windows of a page in the browser panel go to the desktop's browser only when the teacher's
// own click led to them: a page that asks for windows at load and on a timer opens none, and a
// link for a new window clicked with the real pointer (XTest) opens one. A PDF's links to web
// pages go the same way from the PDF viewer, which stays on its document. The desktop's browser
// is a recording stand-in.
#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <optional>
#include <vector>

#include "app/ContentView.h"
#include "app/InitGlobal.h"
#include "app/integration/PageInput.h"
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
#include "webpanels/BrowserDialogs.h"
#include "webpanels/BrowserView.h"
#include "webpanels/BrowserWebView.h"
#include "webpanels/PdfViewerAddress.h"
#include "webpanels/browser/BrowserFixtures.h"
#include "webpanels/browser/HostilePdf.h"

using namespace qv::app;
using qv::test::clickOnScreen;
using qv::test::evaluate;
using qv::test::waitUntil;

namespace {

// Answers nothing and opens nothing: remembers what would have gone to the desktop's browser.
struct RecordingDesktop : qv::webpanels::BrowserDialogs {
    std::vector<QUrl> opened;
    int dialogs = 0;  // alerts asked for
    void alert(QWidget*, const QString&, qv::webpanels::StopDialogsOffer&) override { ++dialogs; }
    bool confirm(QWidget*, const QString&, qv::webpanels::StopDialogsOffer&) override { return false; }
    QString prompt(QWidget*, const QString&, qv::webpanels::StopDialogsOffer&) override { return {}; }
    std::optional<QString> chooseFile(QWidget*) override { return std::nullopt; }
    void openExternally(const QUrl& url) override { opened.push_back(url); }
    // Links of other schemes: what was asked, and the teacher's answers in turn (none: "Cancel").
    qv::test::OpenQuestions openQuestions;
    std::vector<QUrl>& askedToOpen = openQuestions.asked;
    std::vector<bool>& openAnswers = openQuestions.answers;
    bool confirmOpenExternally(QWidget*, const QUrl& url) override { return openQuestions.ask(url); }
};

// For one test: settings and save folders of its own, and the recording stand-in in place of the
// desktop's browser.
struct RecordedDesktop {
    qv::test::TemporaryFolders folders;
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    bool ready = folders.makeAndSet();
    RecordedDesktop() { qv::webpanels::BrowserWebView::setDialogs(desktop); }
    ~RecordedDesktop() {
        qv::webpanels::BrowserWebView::setDialogs(nullptr);
        setFolderLocations(nullptr);
    }
};

// The centre of the page's element `selector` on the screen.
QPoint centreOnScreen(QWebEngineView* view, const QString& selector) {
    const QVariantList box = evaluate(view->page(), "(() => { const r = document.querySelector('" + selector +
                                                        "').getBoundingClientRect(); return [r.left + r.width / 2,"
                                                        " r.top + r.height / 2]; })()")
                                 .toList();
    EXPECT_EQ(box.size(), 2) << selector.toStdString();
    return box.size() == 2 ? view->mapToGlobal(QPoint(qRound(box[0].toDouble()), qRound(box[1].toDouble()))) : QPoint();
}

// One page served from a folder of its own on a free port and loaded in the browser panel of a
// content window on the screen. The window goes before the server.
struct PageInPanel {
    QTemporaryDir site;
    qv::server::HttpServer pages;
    QWidget window;
    CameraArea* area = nullptr;
    qv::webpanels::BrowserView* browser = nullptr;
    QWebEngineView* view = nullptr;

    // Writes `html` as `name`, serves it and loads it in the panel; false where a step failed.
    bool open(const QString& name, const QByteArray& html) {
        QFile page(site.filePath(name));
        if (!page.open(QIODevice::WriteOnly) || page.write(html) != html.size()) return false;
        page.close();
        pages.router.addRoute(std::nullopt, "/:path",
                              qv::server::fileShareHandler(site.path().toStdString(), {"index.html"}));
        if (!qv::test::startServer(pages, 0)) return false;
        ContentView* content = qv::test::showContentWindow(window);
        if (!QTest::qWaitForWindowExposed(&window)) return false;
        area = content->rootView()->cameraArea();
        browser = qv::test::openBrowserPanel(area);
        if (!browser || !qv::test::loadInPanel(browser, QString("localhost:%1/%2").arg(pages.localPort()).arg(name), name))
            return false;
        view = browser->browserWebView()->wkWebView();
        return true;
    }
};

}  // namespace

TEST(BrowserNewWindows, OnlyTheTeachersClickOpensTheDesktopBrowser) {
    RecordedDesktop recorded;
    ASSERT_TRUE(recorded.ready);
    const std::shared_ptr<RecordingDesktop>& desktop = recorded.desktop;

    // A page that asks for windows as it loads, on a timer, and from a click it fakes itself; and
    // a link for a new window that the teacher clicks.
    PageInPanel panel;
    ASSERT_TRUE(panel.open("popups.html", R"(<html><body style='margin:0;background:white'>
<a id=link href='http://localhost:1/clicked' target=_blank
   style='display:block;margin:80px;width:300px;height:120px;background:rgb(0,110,230);color:white'>Open</a>
<script>
  window.tries = 0;
  for (let i = 0; i < 5; ++i) { window.open('http://localhost:1/at-load-' + i); ++tries; }
  const timer = setInterval(() => {
    window.open('http://localhost:1/on-a-timer'); ++tries;
    if (tries >= 10) {
      clearInterval(timer);
      const fake = document.createElement('a');
      fake.href = 'http://localhost:1/fake-click';
      fake.target = '_blank';
      document.body.appendChild(fake);
      fake.click(); ++tries;
    }
  }, 50);
</script></body></html>)"));
    CameraArea* area = panel.area;
    QWebEngineView* view = panel.view;

    // Every window the page asked for on its own has been asked for, and none opened.
    ASSERT_TRUE(waitUntil([&] { return evaluate(view->page(), "window.tries").toInt() >= 11; }, 20000));
    qv::test::spin(500);
    EXPECT_TRUE(desktop->opened.empty()) << desktop->opened.front().toString().toStdString();

    // The teacher's click on the link: one window, for that link.
    ASSERT_TRUE(waitUntil([&] { return area->browserPanel()->width() > 700; }, 10000));
    const QVariantList box = evaluate(view->page(),
                                      "(() => { const r = document.getElementById('link')"
                                      ".getBoundingClientRect(); return [r.left + r.width / 2,"
                                      " r.top + r.height / 2]; })()")
                                 .toList();
    ASSERT_EQ(box.size(), 2);
    clickOnScreen(view->mapToGlobal(QPoint(qRound(box[0].toDouble()), qRound(box[1].toDouble()))));
    ASSERT_TRUE(waitUntil([&] { return !desktop->opened.empty(); }, 20000))
        << "the teacher's click opened nothing";
    qv::test::spin(500);
    ASSERT_EQ(desktop->opened.size(), 1u);
    EXPECT_EQ(desktop->opened.front(), QUrl("http://localhost:1/clicked"));
    EXPECT_TRUE(view->url().path().endsWith("popups.html")) << "the panel stays on its page";
}

// A PDF's link to a web page, clicked by the teacher in the PDF viewer, opens that page once in
// the desktop's browser, and the viewer stays on its document. A script's click on such a link
// opens nothing, and the teacher's click on a link to another page of the document moves the
// viewer there.
TEST(BrowserNewWindows, APdfsWebLinkOpensTheDesktopBrowserOnTheTeachersClickAndTheViewerStays) {
    RecordedDesktop recorded;
    ASSERT_TRUE(recorded.ready);
    const std::shared_ptr<RecordingDesktop>& desktop = recorded.desktop;
    QTemporaryDir files;
    const QString pdf = files.filePath("Links.pdf");
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(qv::test::linkedPdf({"http://localhost:1/scripted", "http://localhost:1/clicked"}));
    file.close();
    // The program's own server, on a free port: the viewer reads the file through it.
    std::shared_ptr<qv::server::HttpServer> server = makeProgramServer(0);
    ASSERT_TRUE(qv::test::startServer(*server, 0));
    qv::webpanels::setPdfServerPort(server->localPort());
    const auto stopServer = qScopeGuard([&] {
        server->stop();
        qv::webpanels::setPdfServerPort(9080);
    });

    QWidget window;
    ContentView* content = qv::test::showContentWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CameraArea* area = content->rootView()->cameraArea();
    post(notification::OpenBrowser, {{"pdfMode", true}, {"pdfPath", pdf}});
    qv::webpanels::BrowserView* browser = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        browser = area->browserPanel() ? qobject_cast<qv::webpanels::BrowserView*>(area->browserPanel()->browser())
                                       : nullptr;
        return browser && browser->pdfMode() && area->browserPanel()->width() > 700;
    }, 10000)) << "the PDF viewer did not open";
    QWebEngineView* view = browser->browserWebView()->wkWebView();
    const QString viewerState = "window.PDFViewerApplication && PDFViewerApplication.pdfDocument ?"
                                " PDFViewerApplication.url + ' page ' + PDFViewerApplication.page : ''";
    const QString onFirstPage = qv::webpanels::pdfServerAddress(pdf) + " page 1";
    // The document's links are laid over its first page once it is drawn.
    ASSERT_TRUE(waitUntil([&] {
        return evaluate(view->page(), "document.querySelectorAll('.annotationLayer a').length").toInt() == 3;
    }, 60000)) << "the document's links were not shown";
    EXPECT_EQ(evaluate(view->page(), viewerState).toString(), onFirstPage);
    auto onScreen = [&](const QString& selector) { return centreOnScreen(view, selector); };

    // The teacher's click: one page in the desktop's browser, the one clicked; the viewer stays.
    clickOnScreen(onScreen("a[href=\"http://localhost:1/clicked\"]"));
    ASSERT_TRUE(waitUntil([&] { return !desktop->opened.empty(); }, 20000))
        << "the teacher's click opened nothing; the viewer shows " << view->url().toString().toStdString();
    qv::test::spin(500);
    ASSERT_EQ(desktop->opened.size(), 1u) << desktop->opened.back().toString().toStdString();
    EXPECT_EQ(desktop->opened.front(), QUrl("http://localhost:1/clicked"));
    EXPECT_EQ(view->url().adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment),
              qv::webpanels::pdfViewerAddress({}).adjusted(QUrl::RemoveQuery))
        << view->url().toString().toStdString();
    EXPECT_EQ(evaluate(view->page(), viewerState).toString(), onFirstPage);

    // A script's click on the other web link opens nothing; the teacher's click on the link within
    // the document takes the viewer to the second page.
    evaluate(view->page(), "document.querySelector('a[href=\"http://localhost:1/scripted\"]').click(); true");
    clickOnScreen(onScreen(".annotationLayer a:not([href^=\"http\"])"));
    EXPECT_TRUE(waitUntil([&] {
        return evaluate(view->page(), viewerState).toString() == qv::webpanels::pdfServerAddress(pdf) + " page 2";
    }, 20000)) << evaluate(view->page(), viewerState).toString().toStdString();
    qv::test::spin(500);
    EXPECT_EQ(desktop->opened.size(), 1u) << desktop->opened.back().toString().toStdString();
}

// What the teacher's click on a page's new-window links and buttons leads to (clicked with the
// real pointer): a button that opens an empty window and writes a script into it gets no window
// (nothing of the page runs in one, no dialog shows, no page is made for it); a link of another
// program's scheme that asks for a new window asks first, as the same link in the page does, and
// goes to the desktop only when the teacher agreed.
TEST(BrowserNewWindows, AClickedNewWindowRunsNothingAndAnotherSchemeAsksFirst) {
    RecordedDesktop recorded;
    ASSERT_TRUE(recorded.ready);
    const std::shared_ptr<RecordingDesktop>& desktop = recorded.desktop;
    PageInPanel panel;
    ASSERT_TRUE(panel.open("windows.html", R"(<html><body style='margin:0;background:white'>
<button id=popup style='display:block;margin:20px;width:300px;height:80px'
  onclick="window.clicked = true; const w = window.popup = window.open('');
           if (w) w.document.write('<script>opener.popupRuns = 0; setInterval(() => { ++opener.popupRuns;'
                                   + ' alert(1); }, 10);</' + 'script>');">Popup</button>
<a id=mail href='mailto:teacher@example.org' target=_blank style='display:block;margin:20px;width:300px;height:80px'>Mail</a>
<a id=ssh href='ssh://lab.example.org' target=_blank style='display:block;margin:20px;width:300px;height:80px'>Shell</a>
</body></html>)"));
    CameraArea* area = panel.area;
    QWebEngineView* view = panel.view;
    ASSERT_TRUE(waitUntil([&] { return area->browserPanel()->width() > 700; }, 10000));
    auto onScreen = [&](const QString& id) { return centreOnScreen(view, "#" + id); };

    // The empty window: none is kept (the engine drops the one it began for the page as soon as
    // it tells of it), so the timer written into it stops with it and no dialog shows.
    clickOnScreen(onScreen("popup"));
    ASSERT_TRUE(waitUntil([&] { return evaluate(view->page(), "window.clicked === true").toBool(); }, 20000))
        << "the click did not reach the button";
    EXPECT_TRUE(waitUntil([&] { return evaluate(view->page(), "!window.popup || window.popup.closed").toBool(); }, 20000))
        << "the page kept a window to write into";
    const int runs = evaluate(view->page(), "window.popupRuns || 0").toInt();
    EXPECT_LE(runs, 3) << "the window's timer ran on";
    // Long enough for the written timer to have run many times, were its window still there.
    qv::test::spin(500);
    EXPECT_EQ(evaluate(view->page(), "window.popupRuns || 0").toInt(), runs) << "the window's timer runs on";
    EXPECT_EQ(desktop->dialogs, 0);
    EXPECT_TRUE(view->page()->findChildren<QWebEnginePage*>().isEmpty()) << "a page was made for the window";
    EXPECT_TRUE(desktop->opened.empty());
    EXPECT_TRUE(desktop->askedToOpen.empty());

    // Another program's links for a new window: asked first; "Cancel" for mail, "Open" for ssh.
    desktop->openAnswers = {false, true};
    clickOnScreen(onScreen("mail"));
    ASSERT_TRUE(waitUntil([&] { return desktop->askedToOpen.size() == 1 || !desktop->opened.empty(); }, 20000))
        << "the click neither asked nor opened";
    clickOnScreen(onScreen("ssh"));
    ASSERT_TRUE(waitUntil([&] { return desktop->askedToOpen.size() == 2 || desktop->opened.size() >= 2; }, 20000));
    qv::test::spin(300);
    EXPECT_EQ(desktop->askedToOpen, (std::vector<QUrl>{QUrl("mailto:teacher@example.org"), QUrl("ssh://lab.example.org")}));
    EXPECT_EQ(desktop->opened, std::vector<QUrl>{QUrl("ssh://lab.example.org")});
    EXPECT_TRUE(view->url().path().endsWith("windows.html")) << "the panel stays on its page";
}
