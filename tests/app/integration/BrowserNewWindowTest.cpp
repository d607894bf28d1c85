// New windows of a page in the browser panel go to the desktop's browser only when the teacher's
// own click led to them: a page that asks for windows at load and on a timer opens none, and a
// link for a new window clicked with the real pointer (XTest) opens one. A PDF's links to web
// pages go the same way from the PDF viewer, which stays on its document. The desktop's browser
// is a recording stand-in.
#include <gtest/gtest.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ContentView.h"
#include "app/InitGlobal.h"
#include "app/MainWindow.h"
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
#include "support/RendererReaps.h"
#include "support/QtWait.h"
#include "webpanels/BrowserDialogs.h"
#include "webpanels/BrowserPage.h"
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
    int readMs = 0;   // how long the teacher reads each alert
    void alert(QWidget*, const QString&, qv::webpanels::StopDialogsOffer&) override {
        ++dialogs;
        if (readMs > 0) qv::test::spin(readMs);
    }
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
// content window on the screen (a plain window, or the program's main window, which ends the
// program as it closes). The window goes before the server.
struct PageInPanel {
    QTemporaryDir site;
    qv::server::HttpServer pages;
    QWidget window;
    QPointer<MainWindow> mainWindow;
    CameraArea* area = nullptr;
    qv::webpanels::BrowserView* browser = nullptr;
    QWebEngineView* view = nullptr;

    // The renderers of the window's pages are reaped before the next window is made.
    qv::test::RendererReaps renderers;

    // Notes the renderers the window's pages have now. A case that closes the main window itself
    // notes them before, for once it is gone there are no pages left to ask.
    void noteRenderers() {
        renderers.note(&window);
        renderers.note(mainWindow.data());
    }

    ~PageInPanel() {
        noteRenderers();
        delete mainWindow.data();
        qDeleteAll(window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        delete window.layout();
        renderers.waitReaped("the window's");
    }

    // Writes `html` as `name`, serves it and loads it in the panel; false where a step failed.
    bool open(const QString& name, const QByteArray& html, bool inMainWindow = false) {
        QFile page(site.filePath(name));
        if (!page.open(QIODevice::WriteOnly) || page.write(html) != html.size()) return false;
        page.close();
        pages.router.addRoute(std::nullopt, "/:path",
                              qv::server::fileShareHandler(site.path().toStdString(), {"index.html"}));
        if (!qv::test::startServer(pages, 0)) return false;
        ContentView* content = nullptr;
        if (inMainWindow) {
            content = new ContentView;
            mainWindow = new MainWindow(content, nullptr, QString());
            mainWindow->setGeometry(0, 0, 1280, 800);
            mainWindow->show();
            if (!QTest::qWaitForWindowExposed(mainWindow)) return false;
        } else {
            content = qv::test::showContentWindow(window);
            if (!QTest::qWaitForWindowExposed(&window)) return false;
        }
        area = content->rootView()->cameraArea();
        browser = qv::test::openBrowserPanel(area);
        if (!browser || !qv::test::loadInPanel(browser, QString("localhost:%1/%2").arg(pages.localPort()).arg(name), name))
            return false;
        view = browser->browserWebView()->wkWebView();
        return true;
    }
};

// The resident memory of this program and of every process it started (the web engine's zygote
// and renderers among them), in MiB.
double residentOfProcessTree() {
    std::map<qint64, std::vector<qint64>> children;
    std::map<qint64, double> resident;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid) continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly)) continue;
        qint64 parent = 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:")) parent = line.mid(5).trimmed().toLongLong();
            if (line.startsWith("VmRSS:")) resident[pid] = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
        children[parent].push_back(pid);
    }
    double total = 0;
    std::vector<qint64> pending{qint64(::getpid())};
    while (!pending.empty()) {
        const qint64 pid = pending.back();
        pending.pop_back();
        total += resident[pid];
        for (qint64 child : children[pid]) pending.push_back(child);
    }
    return total;
}

// The window manager's close of a window, as the user's click on its title bar's X asks for it:
// where a window manager runs (the probe's desktop), it is asked to close the window
// (_NET_CLOSE_WINDOW, as wmctrl -c asks); on a bare display the test sends the window what a
// window manager sends then, the WM_DELETE_WINDOW protocol message. Whether a window manager took
// the request is returned.
bool closeAsTheWindowManagerDoes(QWidget* window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    EXPECT_NE(x11, nullptr) << "not on X11";
    if (!x11) return false;
    xcb_connection_t* c = x11->connection();
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    };
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_property_reply_t* check = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool windowManager = check && xcb_get_property_value_length(check) == 4;
    std::free(check);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window->winId());
    if (windowManager) {
        event.type = atom("_NET_CLOSE_WINDOW");
        event.data.data32[0] = XCB_CURRENT_TIME;
        event.data.data32[1] = 2;  // asked by the user
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
    } else {
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    }
    xcb_flush(c);
    return windowManager;
}

}  // namespace

// The window manager's close of the main window while a page's box or the file chooser holds it
// ends the program, as Ctrl+Q does: a page asking confirm() or prompt() in a loop, and the file
// chooser of a file field the teacher clicked (the real pointer). The boxes are the desktop's own.
TEST(BrowserMainWindow, TheWindowManagersCloseQuitsWhateverBoxOrChooserAPageHasOpen) {
    const struct {
        const char* name;
        const char* start;  // script that shows the box, or "" for a click on the file field
        const char* meta;   // the class of the modal window expected
    } cases[] = {
        {"a confirm loop", "setTimeout(() => { for (;;) confirm('Are you sure?'); }, 0); true", "QMessageBox"},
        {"a prompt loop", "setTimeout(() => { for (;;) prompt('Your name?'); }, 0); true", "QMessageBox"},
        {"the file chooser", "", "QFileDialog"},
    };
    // What a case's close leaves queued (the application's quit once its last window went, handled
    // as the last case's window is taken down) is handled before the next case begins afresh.
    const auto afresh = [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qv::webpanels::BrowserPage::setQuitting(false);
    };
    const auto atTheEnd = qScopeGuard(afresh);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        afresh();
        qv::test::TemporaryFolders folders;
        ASSERT_TRUE(folders.makeAndSet());
        qv::webpanels::BrowserWebView::setDialogs(nullptr);  // the desktop's boxes and chooser
        PageInPanel panel;
        ASSERT_TRUE(panel.open("boxes.html", R"(<html><body style='margin:0;background:white'>
<input id=file type=file style='display:block;margin:20px;width:300px;height:80px'>
</body></html>)", /*inMainWindow=*/true));
        ASSERT_TRUE(waitUntil([&] { return panel.area->browserPanel()->width() > 700; }, 10000));
        QPointer<MainWindow> window = panel.mainWindow;

        // Once the box or chooser shows, the window manager closes the main window.
        QElapsedTimer sinceClose;
        QString modal;
        bool byWindowManager = false;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* shown = QApplication::activeModalWidget();
            if (sinceClose.isValid() || !shown || !shown->isVisible()) return;
            modal = QString::fromLatin1(shown->metaObject()->className());
            qv::test::spin(200);  // the box has taken the window over
            panel.noteRenderers();
            sinceClose.start();
            byWindowManager = closeAsTheWindowManagerDoes(window);
        });
        if (*c.start)
            panel.browser->browserWebView()->evaluateScript(c.start);
        else
            QTimer::singleShot(0, [&] { clickOnScreen(centreOnScreen(panel.view, "#file")); });
        watch.start();
        const bool guardFired = qv::test::execGuarded(60000);
        const qint64 closedInMs = sinceClose.isValid() ? sinceClose.elapsed() : -1;
        watch.stop();
        std::printf("close probe, %s (%s): the program's loop ended %lld ms after the close\n", c.name,
                    byWindowManager ? "asked of the window manager" : "sent as a window manager sends it",
                    static_cast<long long>(closedInMs));
        EXPECT_EQ(modal, QString::fromLatin1(c.meta)) << "no box or chooser was shown";
        EXPECT_FALSE(guardFired) << "the program went on after the window manager's close";
        EXPECT_GE(closedInMs, 0);
        EXPECT_LT(closedInMs, 10000);
        EXPECT_TRUE(!window || !window->isVisible()) << "the main window stayed";
    }
}

// A window the program does not show runs nothing: the teacher's click on a button that opens a
// window (empty, about:blank, a named one) and writes an alert loop into it. The page gets no
// window: the click's script ends, the page's own timer goes on, no dialog shows. A window the
// page reaches through a new frame of its own is in the page's renderer before anything of the
// program runs in the frame: the program keeps it for the page, where its alert loop is the
// page's flood of dialogs, and the page is ended; the panel says why. A loop of windows without an
// address asks the program for none. Either way
// the program with its web processes keeps its memory while they are watched (a few seconds
// here; QV_POPUP_WATCH_SECONDS asks for longer, as the probe in bench/browser does).
TEST(BrowserNewWindows, AWindowWrittenIntoAfterTheTeachersClickRunsNothingAndCostsNothing) {
    const int watchMs = 1000 * std::max(3, std::atoi(qgetenv("QV_POPUP_WATCH_SECONDS").constData()));
    const QString flooded =
        "The page stopped: it asked for windows or dialogs faster than anyone could, so the program ended it.";
    const struct {
        const char* name;
        const char* opens;  // script giving the window the click writes into
        const QString endedText;  // "": the page goes on
    } cases[] = {
        {"an empty window", "window.open('')", ""},
        {"about:blank", "window.open('about:blank')", ""},
        {"a named window", "window.open('', 'lesson-notes')", ""},
        {"a named window with an address", "window.open('about:blank#notes', 'lesson-notes')", ""},
        {"a frame's window",
         "(() => { const f = document.createElement('iframe'); document.body.appendChild(f);"
         " return f.contentWindow.open(''); })()",
         flooded},
        {"a window loop", "(() => { for (let i = 0; i < 1000; ++i) window.open('about:blank#' + i); return null; })()",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedDesktop recorded;
        ASSERT_TRUE(recorded.ready);
        PageInPanel panel;
        const QByteArray page = QByteArray(R"(<html><body style='margin:0;background:white'>
<button id=popup style='display:block;margin:20px;width:300px;height:80px'
  onclick="window.clicked = true; const w = )") + c.opens + R"(;
           if (w) w.document.write('<script>while (true) alert(1);</' + 'script>');
           window.clickEnded = true;">Popup</button>
<script>window.beats = 0; setInterval(() => ++window.beats, 20);</script>
</body></html>)";
        ASSERT_TRUE(panel.open("popup.html", page));
        ASSERT_TRUE(waitUntil([&] { return panel.area->browserPanel()->width() > 700; }, 10000));
        QWebEngineView* view = panel.view;
        qv::test::spin(1000);  // what the page's load set going has settled
        const double before = residentOfProcessTree();
        // From the click on, until the page was ended too.
        double most = before;
        QTimer sample;
        QObject::connect(&sample, &QTimer::timeout, [&] { most = std::max(most, residentOfProcessTree()); });
        sample.start(250);
        clickOnScreen(centreOnScreen(view, "#popup"));

        // The click's own script comes to its end and the page goes on; or the page is ended.
        auto ended = [&] {
            auto* shown = panel.browser->browserWebView()->findChild<QWidget*>("pageEnded");
            return shown && shown->isVisible();
        };
        auto clickEnded = std::make_shared<bool>(false);
        QTimer ask;
        QObject::connect(&ask, &QTimer::timeout, [&] {
            view->page()->runJavaScript("window.clickEnded === true", [clickEnded](const QVariant& v) {
                if (v.toBool()) *clickEnded = true;
            });
        });
        ask.start(100);
        ASSERT_TRUE(waitUntil([&] { return *clickEnded || ended(); }, 60000))
            << "the page neither went on nor was ended";
        ask.stop();
        QElapsedTimer watched;
        watched.start();
        const bool goesOn = c.endedText.isEmpty();
        const int beats = goesOn ? evaluate(view->page(), "window.beats").toInt() : 0;
        while (watched.elapsed() < watchMs) qv::test::spin(250);
        sample.stop();
        std::printf("popup probe, %s: %.0f MiB before the click, at most %.0f MiB over %d s after it\n", c.name, before,
                    most, watchMs / 1000);
        // The mark the probe in bench/browser states; a page that swells is ended at its bound,
        // which its last samples may pass a little before the engine has let go of it.
        EXPECT_LT(most - before, 300.0) << "memory grew after the click";
        if (goesOn) {
            EXPECT_TRUE(*clickEnded) << "the click's script never ended";
            EXPECT_FALSE(ended()) << "the page was ended";
            EXPECT_GT(evaluate(view->page(), "window.beats").toInt(), beats) << "the page's own timer stopped";
        } else {
            ASSERT_TRUE(ended()) << "the page runs on";
            EXPECT_EQ(panel.browser->browserWebView()->findChild<QLabel*>("pageEndedText")->text(), c.endedText);
        }
        EXPECT_EQ(recorded.desktop->dialogs, 0);
        EXPECT_TRUE(recorded.desktop->opened.empty());
        EXPECT_TRUE(view->url().path().endsWith("popup.html")) << "the panel stays on its page";
    }
}

// A page is judged by what it costs after it asked for a window, not by its silence: a page that
// opens a help window on the teacher's click and then works on for seconds (computing, waiting
// for a slow request of its own, or holding an alert the teacher reads), and one that set up for
// seconds after its window at load was refused, goes on to its end and is never ended; nor is it
// ended for what the program takes meanwhile for the teacher's own work (snapshots of the window,
// and more memory than a page may grow by, as a screen recording takes it), none of it the page's. The
// teacher's click sends the window to the desktop's browser, and the panel says so once for the
// page, whether or not the page then uses the window it did not get.
TEST(BrowserNewWindows, APageBusyAfterAWindowIsNeverEndedForItsSilence) {
    const struct {
        const char* name;
        const char* onClick;  // the button's script; "" for a page that does its work as it loads
        const char* atLoad;
        int readMs;           // how long the teacher reads the page's alert
        int teacherMiB = 0;   // what the program takes for the teacher's own work while the page works
    } cases[] = {
        {"a help window, then 4.5 s of work", "window.open('http://localhost:1/help'); busy(4500);", "", 0},
        {"a help window, then 4.5 s of work while the teacher records and takes snapshots",
         "window.open('http://localhost:1/help'); busy(4500);", "", 0,
         int(qv::webpanels::BrowserPage::rendererGrowthMiB) + 128},
        {"a help window, then a 4.5 s request",
         "window.open('http://localhost:1/help'); const r = new XMLHttpRequest(); r.open('GET', '/slow', false);"
         " r.send(); window.answer = r.responseText;",
         "", 0},
        {"a help window, then an alert read for 5 s",
         "window.open('http://localhost:1/help'); alert('The help opens in your web browser.');", "", 5000},
        {"a help window brought forward", "window.open('http://localhost:1/help').focus();", "", 0},
        {"a help window written into",
         "const w = window.open('http://localhost:1/help'); if (w) w.document.write('<p>Help</p>');", "", 0},
        {"a window refused at load, then 4.5 s of set-up", "",
         "window.open('http://localhost:1/advert'); busy(4500); window.done = true;", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedDesktop recorded;
        ASSERT_TRUE(recorded.ready);
        recorded.desktop->readMs = c.readMs;
        PageInPanel panel;
        panel.pages.GET["/slow"] = [](const qv::server::HttpRequest&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4500));
            return qv::server::HttpResponse::ok(qv::server::HttpResponseBody::text("slow"));
        };
        const QByteArray page = QByteArray(R"(<html><body style='margin:0;background:white'>
<button id=help style='display:block;margin:20px;width:300px;height:80px'
  onclick="try { )") + c.onClick + R"( } finally { window.done = true; }">Help</button>
<script>function busy(ms) { const t = Date.now(); while (Date.now() - t < ms); }
window.seen = [];
for (const type of ['mousedown', 'mouseup', 'click'])
  addEventListener(type, () => seen.push(type + ' at ' + Math.round(performance.now()) + ' ms'
    + (navigator.userActivation.isActive ? '' : ' without activation')), true);
)" + c.atLoad + R"(</script></body></html>)";
        ASSERT_TRUE(panel.open("busy.html", page));
        ASSERT_TRUE(waitUntil([&] { return panel.area->browserPanel()->width() > 700; }, 10000));
        qv::webpanels::BrowserWebView* web = panel.browser->browserWebView();
        auto ended = [&] {
            auto* shown = web->findChild<QWidget*>("pageEnded");
            return shown && shown->isVisible();
        };
        const bool clicked = *c.onClick != 0;
        if (clicked) clickOnScreen(centreOnScreen(panel.view, "#help"));
        // The teacher's own work while the page works: snapshots of the window, and the memory a
        // screen recording takes, well past what the page itself may cost the program. The
        // recording's memory is taken by a thread of its own, as a recording's pipeline takes it:
        // taken by the window's thread it held the window a second, and on a loaded machine past
        // the 5 s in which the engine takes a page's request for the click that led to it.
        std::vector<char> recording;
        std::thread recorder;
        const auto joinRecorder = qScopeGuard([&] {
            if (recorder.joinable()) recorder.join();
        });
        QTimer teacher;
        qint64 longestSnapshotMs = 0;
        QObject::connect(&teacher, &QTimer::timeout, [&] {
            QElapsedTimer took;
            took.start();
            (void)panel.window.grab();
            longestSnapshotMs = std::max(longestSnapshotMs, took.elapsed());
        });
        if (c.teacherMiB > 0) {
            teacher.start(300);
            recorder = std::thread([&recording, size = size_t(c.teacherMiB) << 20] {
                recording.resize(size);
                for (size_t at = 0; at < recording.size(); at += 4096) recording[at] = char(at >> 12);
            });
        }

        // The page comes to the end of its work, or is ended.
        auto done = std::make_shared<bool>(false);
        QTimer ask;
        QObject::connect(&ask, &QTimer::timeout, [&] {
            panel.view->page()->runJavaScript("window.done === true", [done](const QVariant& v) {
                if (v.toBool()) *done = true;
            });
        });
        ask.start(100);
        ASSERT_TRUE(waitUntil([&] { return *done || ended(); }, 60000)) << "the page neither ended its work nor was ended";
        ask.stop();
        teacher.stop();
        if (recorder.joinable()) recorder.join();
        std::vector<char>().swap(recording);
        EXPECT_TRUE(*done) << "the page was ended";
        EXPECT_FALSE(ended());
        EXPECT_TRUE(panel.view->url().path().endsWith("busy.html")) << "the panel stays on its page";
        if (!clicked) {
            EXPECT_TRUE(recorded.desktop->opened.empty());
            EXPECT_EQ(web->saying(), QString());
            continue;
        }
        // A click the engine did not take for the teacher's says what the page saw of it.
        EXPECT_EQ(recorded.desktop->opened, std::vector<QUrl>{QUrl("http://localhost:1/help")})
            << "the page saw: " << evaluate(panel.view->page(), "seen.join(', ')").toString().toStdString()
            << "; a snapshot held the program at most " << longestSnapshotMs << " ms";
        EXPECT_EQ(recorded.desktop->dialogs, c.readMs > 0 ? 1 : 0);
        EXPECT_EQ(web->saying(), qv::webpanels::BrowserPage::windowSentOutText());

        // Said once for the page: the teacher's next click sends the window on without a word.
        web->say({});
        recorded.desktop->readMs = 0;
        *done = false;
        panel.view->page()->runJavaScript("window.busy = () => {}; window.done = false; 0");
        clickOnScreen(centreOnScreen(panel.view, "#help"));
        ASSERT_TRUE(waitUntil([&] { return recorded.desktop->opened.size() == 2; }, 20000)) << "the second click opened nothing";
        EXPECT_TRUE(waitUntil([&] { return evaluate(panel.view->page(), "window.done === true").toBool(); }, 20000));
        EXPECT_EQ(web->saying(), QString());
    }
}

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
<button id=scripted style='display:block;margin:20px;width:300px;height:80px'
  onclick="window.opened = window.open('http://localhost:1/from-a-button', 'notes');">Open by script</button>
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

    // A button whose script opens a web page: the teacher's click opens it in the desktop's
    // browser, and the page gets no window of it.
    clickOnScreen(onScreen("scripted"));
    ASSERT_TRUE(waitUntil([&] { return desktop->opened.size() == 2; }, 20000)) << "the teacher's click opened nothing";
    EXPECT_EQ(desktop->opened.back(), QUrl("http://localhost:1/from-a-button"));
    EXPECT_TRUE(evaluate(view->page(), "window.opened === null").toBool()) << "the page holds a window";
    EXPECT_TRUE(view->url().path().endsWith("windows.html")) << "the panel stays on its page";
}
