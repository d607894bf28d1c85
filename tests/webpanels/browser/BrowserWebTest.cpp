// The in-app browser in its panel with real pages: a PDF with an awkward name through the real
// server, a page of another site that tries to read the disk through it, typed addresses,
// inversion, the page's dialogs and new windows, the panel's modes and zoom, and a bookmark round
// trip. Each test starts one engine and checks several things of one scene.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWebEngineHistory>
#include <QThread>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPrinter>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <tuple>

#include "server/FileServing.h"
#include "server/HttpRouter.h"
#include "server/HttpServer.h"
#include "state/AppState.h"
#include "state/Resources.h"
#include "support/EntriesToldApart.h"
#include "support/KilledChild.h"
#include "support/LocalServer.h"
#include "support/PageScript.h"
#include "support/PrintedOutput.h"
#include "support/Processes.h"
#include "support/RendererReaps.h"
#include "support/ProcessUsage.h"
#include "support/QtWait.h"
#include "support/TestPictures.h"
#include "state/Failures.h"
#include "webpanels/browser/BrowserFixtures.h"
#include "webpanels/browser/HostilePdf.h"
#include "webpanels/AppScheme.h"
#include "webpanels/BrowserBoardView.h"
#include "webpanels/BookmarkListInput.h"
#include "webpanels/BookmarkPictures.h"
#include "webpanels/BrowserBookmarkView.h"
#include "webpanels/BrowserDialogs.h"
#include "webpanels/BrowserImages.h"
#include "webpanels/BrowserPageDocuments.h"
#include "webpanels/BrowserView.h"
#include "webpanels/BrowserWebView.h"
#include "webpanels/LoadDeadline.h"
#include "webpanels/PdfViewerActions.h"
#include "webpanels/PdfViewerAddress.h"

using namespace qv::webpanels;
using qv::test::ProgramServer;
using qv::test::waitUntil;
using qv::test::writeFile;
using qv::test::writePdf;

namespace {

// Scripted answers in place of the desktop's dialogs; remembers what was asked. A teacher who
// stops a page's dialogs takes the offer the first time a box carries it (`stopWhenOffered`).
struct ScriptedDialogs : BrowserDialogs {
    QStringList asked;
    std::vector<bool> confirmAnswers;
    std::vector<QString> promptAnswers;
    std::vector<QUrl> opened;
    bool stopWhenOffered = false;
    QList<bool> offers;  // for each dialog shown: whether it offered to stop the page's dialogs
    void answerOffer(StopDialogsOffer& stop) {
        offers << stop.offered;
        stop.taken = stop.offered && stopWhenOffered;
    }
    void alert(QWidget*, const QString& message, StopDialogsOffer& stop) override {
        asked << "alert:" + message;
        answerOffer(stop);
    }
    bool confirm(QWidget*, const QString& message, StopDialogsOffer& stop) override {
        asked << "confirm:" + message;
        answerOffer(stop);
        const bool answer = confirmAnswers.empty() ? false : confirmAnswers.front();
        if (!confirmAnswers.empty()) confirmAnswers.erase(confirmAnswers.begin());
        return answer;
    }
    QString prompt(QWidget*, const QString& message, StopDialogsOffer& stop) override {
        asked << "prompt:" + message;
        answerOffer(stop);
        const QString answer = promptAnswers.empty() ? QString() : promptAnswers.front();
        if (!promptAnswers.empty()) promptAnswers.erase(promptAnswers.begin());
        return answer;
    }
    std::optional<QString> chooseFile(QWidget*) override { return std::nullopt; }
    void openExternally(const QUrl& url) override { opened.push_back(url); }
    // Links of other schemes: what was asked, and the teacher's answers in turn (none: "Cancel").
    qv::test::OpenQuestions openQuestions;
    std::vector<QUrl>& askedToOpen = openQuestions.asked;
    std::vector<bool>& openAnswers = openQuestions.answers;
    bool confirmOpenExternally(QWidget*, const QUrl& url) override { return openQuestions.ask(url); }
    // Save: the path the test gives (none: cancelled); the suggestion is kept.
    std::optional<QString> savePath;
    QStringList suggestedPaths;
    std::optional<QString> chooseSavePath(QWidget*, const QString& suggestedPath) override {
        suggestedPaths << suggestedPath;
        return savePath;
    }
    // Print: into a PDF file at the path the test gives, pages as the test sets (0: all).
    QString printPath;
    int printFrom = 0, printTo = 0;
    QList<int> printPageCounts;
    bool choosePrinter(QWidget*, QPrinter& printer, int pageCount) override {
        printPageCounts << pageCount;
        if (printPath.isEmpty()) return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printPath);
        printer.setFromTo(printFrom, printTo);
        return true;
    }
};

// One browser panel in a window, with the program's server on a free port serving `folder`.
struct Scene {
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    QWidget window;
    BrowserView* panel = nullptr;
    bool closed = false;

    explicit Scene(bool pdfMode = false, bool lessonsMode = false) {
        BrowserWebView::setDialogs(dialogs);
        window.resize(800, 600);
        // Black where the page lets what lies below show through.
        QPalette black = window.palette();
        black.setColor(QPalette::Window, Qt::black);
        window.setPalette(black);
        window.setAutoFillBackground(true);
        panel = new BrowserView(QString(), false, false, pdfMode, lessonsMode, 1.0, [this] { closed = true; }, &window);
        panel->setGeometry(0, 0, 800, 600);
        window.show();
    }
    ~Scene() {
        // The next scene's pages get renderers of their own only once these are reaped.
        qv::test::RendererReaps renderers;
        renderers.note(&window);
        qDeleteAll(window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        renderers.waitReaped("the scene's");
        BrowserWebView::setDialogs(nullptr);
    }

    BrowserWebView* page() const { return panel->browserWebView(); }

    // The script's answer; none where the page moved on before it answered (see qv::test::evaluate).
    QVariant evaluate(const QString& script) {
        return qv::test::evaluate(page()->wkWebView()->page(), script, [this] { return besidesThePage(); });
    }

    // Loads typed text and waits until its load finished and was handled.
    void loadAndWait(const QString& typed) {
        bool finished = false;
        QMetaObject::Connection c =
            QObject::connect(page(), &BrowserWebView::navigationFinished, [&](const QUrl&) { finished = true; });
        qv::test::waitForZygotesAtRest("a load");
        page()->loadURL(typed);
        EXPECT_TRUE(waitUntil([&] { return finished; }, qv::webpanels::LoadDeadline::defaultMs))
            << typed.toStdString() << " did not load: " << where();
        QObject::disconnect(c);
        qv::test::waitForZygotesAtRest("the step after a load");
    }

    // Waits until the panel's start page has failed (no outside host answers here) and its error
    // page has settled: a test that types before would race it, and the error page writes a line
    // of its own to the console.
    void waitForStartPage() {
        QWebEnginePage* startPage = page()->wkWebView()->page();
        ASSERT_TRUE(waitUntil([&] { return startPage->history()->count() == 1 && !startPage->isLoading(); },
                              qv::webpanels::LoadDeadline::defaultMs))
            << "the start page did not settle: " << where();
    }

    // Where the page is and whether its renderer runs, for a failure of a page that did not get
    // where it was led.
    std::string where() const {
        return qv::test::pageWhere(page()->wkWebView()->page()) + "; " + besidesThePage();
    }
    // What the panel says and what the test's site saw.
    std::string besidesThePage() const {
        return "the panel says \"" + page()->saying().toStdString() + "\"" + (seenBySite ? "; " + seenBySite() : std::string());
    }
    // What the test's site saw, for where().
    std::function<std::string()> seenBySite;
};

// A server on a free port serving one folder under "/".
struct FolderServer {
    qv::server::HttpServer server;
    explicit FolderServer(const QString& folder) {
        server.router.addRoute(std::nullopt, "/:path", qv::server::fileShareHandler(folder.toStdString(), {"index.html"}));
        EXPECT_TRUE(qv::test::startServer(server, 0));
    }
    ~FolderServer() { server.stop(); }
    QString base() const { return QString("localhost:%1/").arg(server.localPort()); }
};

}  // namespace

TEST(BrowserPdf, AwkwardNamesOpenInTheViewerThroughTheProgramServer) {
    ASSERT_TRUE(QFileInfo::exists(pdfViewerPagePath())) << "the PDF viewer was not copied among the resources";
    QTemporaryDir dir;
    const QString first = dir.filePath("My File #1.pdf");
    const QString second = dir.filePath("a&b+c?d%e ünï.pdf");
    writePdf(first, 2);
    writePdf(second, 3);

    ProgramServer server;  // what the viewer's addresses name
    ASSERT_TRUE(server.server.isRunning());

    qv::app::globalPdfMode = true;
    qv::app::pdfViewerQuery = handPdfToViewer(first);
    Scene scene(/*pdfMode=*/true);
    // The viewer counts the pages once the document has loaded.
    auto pagesCount = [&] {
        return scene.evaluate("window.PDFViewerApplication && PDFViewerApplication.pdfDocument ? "
                              "PDFViewerApplication.pagesCount : 0").toInt();
    };
    EXPECT_TRUE(waitUntil([&] { return pagesCount() == 2; }, 60000)) << "pages: " << pagesCount();
    EXPECT_EQ(scene.evaluate("PDFViewerApplication.url").toString(), pdfServerAddress(first));
    EXPECT_EQ(scene.panel->titleLabel()->isVisible(), false);
    // Backgrounds kept in PDF mode: the viewer gets a white page.
    EXPECT_EQ(scene.evaluate("document.body.style.backgroundColor").toString(), "white");

    // Every button of the toolbars and the sidebar carries its picture, and every picture the
    // viewer's stylesheets name loads: none is a blank square.
    scene.evaluate(R"JS(
        window.qvPictures = null;
        (async () => {
            const problems = [];
            const masked = [...document.querySelectorAll(
                '.toolbarButton, .secondaryToolbarButton, .dropdownToolbarButton, .treeItemToggler')];
            let shown = 0;
            for (const button of masked) {
                const pseudo = button.classList.contains('dropdownToolbarButton') ? '::after' : '::before';
                const mask = getComputedStyle(button, pseudo).getPropertyValue('-webkit-mask-image');
                if (!mask || mask === 'none') problems.push('no picture: ' + (button.id || button.className));
                if (button.offsetParent) ++shown;
            }
            // Pictures named by a property, and those held in custom properties (read through
            // a probe, which gives the address the engine resolves).
            const urls = new Set();
            const probe = document.body.appendChild(document.createElement('div'));
            const add = text => {
                for (const m of text.matchAll(/url\("([^"]+)"\)/g)) if (!m[1].startsWith('data:')) urls.add(m[1]);
            };
            for (const sheet of document.styleSheets)
                for (const rule of sheet.cssRules) {
                    if (!rule.style) continue;
                    for (const name of rule.style) {
                        const value = rule.style.getPropertyValue(name);
                        if (!value.includes('url(')) continue;
                        probe.style.backgroundImage = name.startsWith('--') ? `var(${name})` : value.match(/url\([^)]*\)/)[0];
                        add(getComputedStyle(probe).backgroundImage);
                    }
                }
            probe.remove();
            const load = url => new Promise(done => {
                const image = new Image();
                image.onload = () => done(image.naturalWidth > 0 ? '' : 'empty: ' + url);
                image.onerror = () => done('missing: ' + url);
                image.src = url;
            });
            for (const result of await Promise.all([...urls].map(load))) if (result) problems.push(result);
            window.qvPictures = {problems: problems.join('\n'), pictures: urls.size, buttons: masked.length, shown};
        })();
        true)JS");
    QVariantMap pictures;
    ASSERT_TRUE(waitUntil([&] {
        pictures = scene.evaluate("window.qvPictures").toMap();
        return !pictures.isEmpty();
    }, 30000));
    EXPECT_EQ(pictures["problems"].toString().toStdString(), "");
    EXPECT_GE(pictures["pictures"].toInt(), 35) << "the stylesheet names about forty pictures";
    EXPECT_GE(pictures["buttons"].toInt(), 30);
    EXPECT_GE(pictures["shown"].toInt(), 5) << "the toolbar shows its buttons";

    // openPDF on a shown panel: the same rule, the next document.
    scene.page()->openPDF(second);
    EXPECT_EQ(qv::app::pdfViewerQuery, pdfViewerQueryFor(second));
    EXPECT_TRUE(waitUntil([&] { return pagesCount() == 3; }, 60000)) << "pages: " << pagesCount();
    qv::app::globalPdfMode = false;
}

namespace {

// A click of Qt's own mouse events on a web view's input widget: input the page takes as the
// teacher's (it may start a download).
void clickOn(QWidget* input, QPoint at) {
    auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), QPointF(input->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(input, &event);
        qv::test::spin(15);  // the engine takes each event in turn
    };
    send(QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
}

// The centre of the viewer's element `selector`, once it is shown, in the page view's points.
QPoint centreOf(Scene& scene, const QString& selector) {
    QPoint at;
    EXPECT_TRUE(waitUntil([&] {
        const QVariantList box = scene.evaluate("(() => { const e = document.querySelector('" + selector + "');"
                                                " if (!e || !e.offsetParent) return null; const r = e.getBoundingClientRect();"
                                                " return [r.left + r.width / 2, r.top + r.height / 2]; })()").toList();
        if (box.size() != 2) return false;
        at = QPoint(qRound(box[0].toDouble()), qRound(box[1].toDouble()));
        return true;
    }, 30000)) << selector.toStdString() << " is not shown";
    return at;
}

// The value of a promise the page settles, kept in a global and asked for until it is there.
QString settled(Scene& scene, const QString& promise) {
    scene.evaluate("window.qvSettled = undefined; Promise.resolve().then(() => " + promise +
                   ").then(v => { window.qvSettled = String(v); }, e => { window.qvSettled = 'refused: ' + e.name; }); true");
    QString value;
    EXPECT_TRUE(waitUntil([&] {
        const QVariant v = scene.evaluate("window.qvSettled === undefined ? null : window.qvSettled");
        value = v.toString();
        return !v.isNull();
    }, 30000)) << promise.toStdString();
    return value;
}

// Counts the requests a server on a free port of this machine gets.
struct CountingServer {
    qv::server::HttpServer server;
    std::shared_ptr<std::atomic<int>> requests = std::make_shared<std::atomic<int>>(0);
    CountingServer() {
        server.trustedOrigins = {appOrigin().toStdString()};  // it would answer the viewer
        server.notFoundHandler = [requests = requests](const qv::server::HttpRequest&) {
            ++*requests;
            return qv::server::HttpResponse::raw(200, "OK", qv::server::HeaderFields{{"Access-Control-Allow-Origin", "*"}});
        };
        EXPECT_TRUE(qv::test::startServer(server, 0));
    }
    ~CountingServer() { server.stop(); }
    QString address(const char* path) const { return QString("http://127.0.0.1:%1/%2").arg(server.localPort()).arg(path); }
};

}  // namespace

// A document whose font would compile its script into the viewer is shown and runs nothing: the
// viewer builds no code from a document, and its page allows no eval and no connection but to
// the program. Were it to run, the script would rename the page, set a mark and call a server of
// this machine. A script that ran in the viewer all the same could read the document it was
// handed, and no other file of the disk.
TEST(BrowserPdf, AHostileDocumentIsShownAndRunsNothing) {
    CountingServer probe;
    QTemporaryDir dir;
    const QString hostile = dir.filePath("Worksheet.pdf");
    writeFile(hostile, qv::test::hostilePdf("document.title = 'ran'; window.qvRan = true; fetch('" + probe.address("ran") +
                                            "'); new Image().src = '" + probe.address("picture") + "'"));
    writeFile(dir.filePath("notes.txt"), "private notes");
    ProgramServer server;
    ASSERT_TRUE(server.server.isRunning());

    qv::app::globalPdfMode = true;
    qv::app::pdfViewerQuery = handPdfToViewer(hostile);
    Scene scene(/*pdfMode=*/true);
    // Drawn whole: the page's picture and the outline of the font's glyph.
    ASSERT_TRUE(waitUntil([&] {
        return scene.evaluate("window.PDFViewerApplication && PDFViewerApplication.pdfViewer.pagesCount === 1 &&"
                              " PDFViewerApplication.pdfViewer.getPageView(0).renderingState === 3").toBool();
    }, 60000)) << "the document was not drawn";
    EXPECT_EQ(scene.evaluate("typeof window.qvRan").toString().toStdString(), "undefined");
    EXPECT_EQ(scene.evaluate("document.title").toString().toStdString(), "Worksheet.pdf");
    qv::test::saveTestPicture(scene.window.grab().toImage(), "browser-pdf-hostile.png");
    // Drawn again larger, the glyph's outline is built once more.
    scene.evaluate("PDFViewerApplication.pdfViewer.currentScaleValue = '3'");
    ASSERT_TRUE(waitUntil([&] {
        return scene.evaluate("PDFViewerApplication.pdfViewer.getPageView(0).renderingState === 3 &&"
                              " PDFViewerApplication.pdfViewer.currentScale === 3").toBool();
    }, 60000));
    EXPECT_EQ(scene.evaluate("typeof window.qvRan").toString().toStdString(), "undefined");

    // The viewer's page itself: no text becomes code, nothing reaches another server.
    EXPECT_EQ(scene.evaluate("(() => { try { return eval('1'); } catch (e) { return e.name; } })()").toString().toStdString(),
              "EvalError");
    EXPECT_EQ(scene.evaluate("(() => { try { return new Function('return 1')(); } catch (e) { return e.name; } })()")
                  .toString()
                  .toStdString(),
              "EvalError");
    EXPECT_EQ(settled(scene, "fetch('" + probe.address("fetch") + "').then(r => r.status)").toStdString(), "refused: TypeError");
    // The program's server gives the page the document it was handed, and nothing else.
    const QString base = pdfServerOrigin() + "/files/";
    EXPECT_EQ(settled(scene, "fetch('" + base + pdfFileSegment(hostile) + "').then(r => r.status)").toStdString(), "200");
    EXPECT_EQ(settled(scene, "fetch('" + base + pdfFileSegment(dir.filePath("notes.txt")) + "').then(r => r.text())")
                  .toStdString(),
              "refused: TypeError");
    EXPECT_EQ(probe.requests->load(), 0) << "the document or its viewer called another server";
    qv::app::globalPdfMode = false;
}

namespace {

// The copied viewer and a folder of documents served as a plain web server would serve them: the
// files as they are, with no page policy. "/viewer/..." are the viewer's files, "/documents/..."
// the folder's.
struct PlainViewerServer {
    qv::server::HttpServer server;
    explicit PlainViewerServer(const QString& documents) {
        const QString viewer = QFileInfo(pdfViewerPagePath()).dir().absoluteFilePath("..");
        server.notFoundHandler = [viewer, documents](const qv::server::HttpRequest& request) {
            const std::optional<std::string> decoded = qv::server::percentDecoded(request.path);
            QString path = decoded ? QString::fromStdString(*decoded) : QString();
            QString root;
            for (const auto& [prefix, folder] : {std::pair{QStringLiteral("/viewer/"), viewer},
                                                 std::pair{QStringLiteral("/documents/"), documents}})
                if (path.startsWith(prefix)) {
                    root = QDir::cleanPath(folder);
                    path = QDir::cleanPath(root + "/" + path.mid(prefix.size()));
                }
            QFile file(path);
            if (root.isEmpty() || !path.startsWith(root + "/") || !file.open(QIODevice::ReadOnly))
                return qv::server::HttpResponse::notFound();
            const QByteArray bytes = file.readAll();
            return qv::server::HttpResponse::ok(qv::server::HttpResponseBody::data(
                std::vector<std::uint8_t>(bytes.begin(), bytes.end()), appSchemeContentType(path).toStdString()));
        };
        EXPECT_TRUE(qv::test::startServer(server, 0));
    }
    ~PlainViewerServer() { server.stop(); }
    QString origin() const { return QString("http://localhost:%1").arg(server.localPort()); }
};

}  // namespace

// A document whose open action is its own JavaScript runs nothing in the viewer: neither in the
// copied viewer served alone without the page policy (even after a page of its origin stored
// preferences that turn scripting on) nor in the program's page with the policy. The viewer runs
// with scripting off, read from the viewer itself, and the action's console line and alert never
// come; nor does the document open the print dialog by itself.
TEST(BrowserPdf, ADocumentsOwnScriptRunsNeitherWithNorWithoutThePagePolicy) {
    QTemporaryDir dir;
    const QString pdf = dir.filePath("worksheet.pdf");
    writeFile(pdf, qv::test::openActionPdf("console.println('qv-mark'); app.alert('qv-mark'); this.print({bUI: false});"));
    ProgramServer program;
    PlainViewerServer plain(dir.path());
    ASSERT_TRUE(program.server.isRunning());
    ASSERT_TRUE(plain.server.isRunning());

    Scene scene;
    // The page's console lines, kept where the test can read them.
    QWebEngineScript console;
    console.setInjectionPoint(QWebEngineScript::DocumentCreation);
    console.setWorldId(QWebEngineScript::MainWorld);
    console.setSourceCode("window.qvConsole = [];"
                          " for (const level of ['log', 'warn']) { const write = console[level].bind(console);"
                          "   console[level] = (...a) => { window.qvConsole.push(a.join(' ')); write(...a); }; }"
                          " window.addEventListener('beforeprint', () => window.qvConsole.push('beforeprint'));");
    scene.page()->wkWebView()->page()->scripts().insert(console);

    const QString plainDocument = plain.origin() + "/documents/worksheet.pdf";
    const QString plainViewer = plain.origin() + "/viewer/web/viewer.html?file=" + QUrl::toPercentEncoding(plainDocument);
    struct Case {
        const char* name;
        std::function<void()> open;
        QString document;
    };
    const Case cases[] = {
        {"the copied viewer without a policy", [&] { scene.loadAndWait(plainViewer); }, plainDocument},
        {"the copied viewer without a policy, with stored preferences that turn scripting on",
         [&] {
             scene.evaluate("localStorage.setItem('pdfjs.preferences', JSON.stringify({enableScripting: true}))");
             scene.loadAndWait(plainViewer);
         },
         plainDocument},
        {"the program's viewer with its policy", [&] { scene.page()->openPDF(pdf); }, pdfServerAddress(pdf)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene.dialogs->asked.clear();
        c.open();
        // Drawn, and with scripting on the open action would have run by now: the viewer hands
        // the open event to its sandbox on a timer before it counts its scripting as ready, so a
        // timer set after that fires after the action ran.
        QVariantMap ran;
        EXPECT_TRUE(waitUntil([&] {
            ran = scene.evaluate("(() => { const app = window.PDFViewerApplication;"
                                 " if (!app || !app.pdfDocument || app.url !== '" + c.document + "') return null;"
                                 " const page = app.pdfViewer.getPageView(0);"
                                 " if (!page || page.renderingState !== 3) return null;"
                                 " if (app.pdfViewer.enableScripting) {"
                                 "   if (!app.pdfScriptingManager.ready) return null;"
                                 "   if (window.qvAfterOpen === undefined) {"
                                 "     window.qvAfterOpen = false; setTimeout(() => { window.qvAfterOpen = true; }); }"
                                 "   if (!window.qvAfterOpen) return null; }"
                                 // With scripting off the viewer reads the document's scripts for
                                 // a print( and warns that it runs none, then prints or not.
                                 " else if (!window.qvConsole.some(l => l.includes('JavaScript support is not enabled')))"
                                 "   return null;"
                                 " return {option: PDFViewerApplicationOptions.get('enableScripting'),"
                                 " viewer: app.pdfViewer.enableScripting, console: window.qvConsole.join('\\n')}; })()")
                      .toMap();
            return !ran.isEmpty();
        }, 60000)) << "the document was not drawn, or its scripting never came ready";
        EXPECT_EQ(ran.value("option").toBool(), false);
        EXPECT_EQ(ran.value("viewer").toBool(), false);
        EXPECT_FALSE(ran.value("console").toString().contains("qv-mark")) << ran.value("console").toString().toStdString();
        EXPECT_FALSE(scene.dialogs->asked.contains("alert:qv-mark")) << scene.dialogs->asked.join('\n').toStdString();
        EXPECT_FALSE(ran.value("console").toString().contains("beforeprint")) << "the document asked to print";
        EXPECT_TRUE(scene.dialogs->printPageCounts.isEmpty()) << "a print dialog opened";
    }
}

// The viewer's Download saves the document's own bytes where the teacher chooses, offered under
// the file's own name; its Print prints the document's pages through the print dialog. A save that
// fails is shown in the window.
TEST(BrowserPdf, DownloadAndPrintTheDocumentUnderItsOwnName) {
    QTemporaryDir dir;
    const QString pdf = dir.filePath("Lesson plan.pdf");
    writePdf(pdf, 3);
    QFile original(pdf);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    ProgramServer server;
    QStringList failures;
    qv::app::setFailureDisplay([&](const QString& text) { failures << text; });

    qv::app::globalPdfMode = true;
    qv::app::pdfViewerQuery = handPdfToViewer(pdf);
    Scene scene(/*pdfMode=*/true);
    // Wide enough for the toolbar to show Print and Download.
    scene.window.resize(1200, 700);
    scene.panel->setGeometry(0, 0, 1200, 700);
    ASSERT_TRUE(waitUntil([&] {
        return scene.evaluate("window.PDFViewerApplication && PDFViewerApplication.pdfDocument ? "
                              "PDFViewerApplication.pagesCount : 0").toInt() == 3;
    }, 60000));
    ASSERT_TRUE(waitUntil([&] { return scene.evaluate("document.title").toString() == "Lesson plan.pdf"; }, 10000))
        << scene.evaluate("document.title").toString().toStdString();
    QWidget* input = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (input = scene.page()->wkWebView()->focusProxy()) != nullptr; }, 10000));

    // Download: offered as "Lesson plan.pdf", written where chosen, byte for byte.
    QDir(dir.path()).mkdir("saved");
    const QString saved = dir.filePath("saved/My copy.pdf");
    scene.dialogs->savePath = saved;
    clickOn(input, centreOf(scene, "#download"));
    ASSERT_TRUE(waitUntil([&] { return !scene.dialogs->suggestedPaths.isEmpty(); }, 30000)) << "no save dialog";
    EXPECT_EQ(QFileInfo(scene.dialogs->suggestedPaths.first()).fileName(), "Lesson plan.pdf");
    ASSERT_TRUE(waitUntil([&] {
        QFile file(saved);
        return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
    }, 30000)) << "the document was not saved whole";
    EXPECT_EQ(QDir(dir.filePath("saved")).entryList(QDir::Files), QStringList{"My copy.pdf"}) << "no leftovers";
    EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();

    // A place that cannot be written (below a file, even for root): the failure is shown.
    writeFile(dir.filePath("plain file"), "x");
    scene.dialogs->savePath = dir.filePath("plain file/Lesson plan.pdf");
    clickOn(input, centreOf(scene, "#download"));
    ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }, 30000)) << "a failed save was not shown";
    EXPECT_TRUE(failures.first().contains("The PDF could not be saved")) << failures.first().toStdString();

    // Print: the dialog is offered the document's three pages; pages 2 to 3 come out.
    scene.dialogs->printPath = dir.filePath("printed.pdf");
    scene.dialogs->printFrom = 2;
    scene.dialogs->printTo = 3;
    clickOn(input, centreOf(scene, "#print"));
    ASSERT_TRUE(waitUntil([&] { return !scene.dialogs->printPageCounts.isEmpty(); }, 60000)) << "no print dialog";
    EXPECT_EQ(scene.dialogs->printPageCounts.first(), 3);
    QPdfDocument printed;
    ASSERT_TRUE(waitUntil([&] {
        return printed.load(dir.filePath("printed.pdf")) == QPdfDocument::Error::None && printed.pageCount() == 2;
    }, 30000)) << "pages printed: " << printed.pageCount();
    qv::test::saveTestPicture(scene.window.grab().toImage(), "browser-pdf-lesson-plan.png");
    qv::app::setFailureDisplay(nullptr);
    qv::app::globalPdfMode = false;
}

// A page of another site, open in the browser panel, tries every way a page has to reach a file
// through the program's server: fetch, a script, a stylesheet, a picture, and a frame of an HTML
// file on disk whose script would read another file same-origin and post it out. It reads
// nothing, and every way answers alike for a file that exists and one that does not. The
// program's own ways in still work: the browser's own load of a file, and navigations from a
// page of the program to the lessons.
TEST(BrowserServer, APageOfAnotherSiteLearnsNothingOfTheDisk) {
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    auto segment = [&](const QString& name) { return "/files/" + pdfFileSegment(disk.filePath(name)); };
    writeFile(disk.filePath("secret.txt"), "top secret");
    writeFile(disk.filePath("secret.js"), "window.leaked = 'the script ran';");
    writeFile(disk.filePath("secret.css"), "#probe { width: 123px; }");
    ASSERT_TRUE(QImage(37, 23, QImage::Format_RGB32).save(disk.filePath("secret.png")));
    writeFile(disk.filePath("secret.html"),
              ("<!doctype html><title>static</title><script>document.title = 'ran';"
               "parent.postMessage('frame ran', '*');"
               "fetch('" + segment("secret.txt") + "').then(r => r.text())"
               ".then(t => parent.postMessage('frame read: ' + t, '*'), () => parent.postMessage('frame failed', '*'));"
               "</script>").toUtf8());
    ProgramServer program;
    ASSERT_TRUE(program.server.isRunning());

    // The other site: a server on another port of this machine. Its own frame, made last, reads a
    // file of its own site: once it has told that, a frame of the disk had its chance to tell too.
    qv::server::HttpServer site;
    QJsonObject config;
    config["bases"] = QJsonArray{program.origin("127.0.0.1"), program.origin("localhost")};
    for (const char* which : {"existing", "missing"}) {
        QJsonObject files;
        const QString folder = QString(which) == "existing" ? QString() : QStringLiteral("gone/");
        for (const char* kind : {"txt", "js", "css", "png", "html"}) files[kind] = segment(folder + "secret." + kind);
        config[which] = files;
    }
    const std::string attack =
        "<!doctype html><style>#probe { width: 10px; }</style><div id=probe></div><script>"
        "const config = " + QJsonDocument(config).toJson(QJsonDocument::Compact).toStdString() + ";"
        R"(window.results = {}; window.messages = []; window.pending = 0;
        addEventListener('message', e => messages.push(String(e.data)));
        function probe(key, start) { pending++; start(value => { results[key] = value; pending--; }); }
        function add(element) { (element.tagName == 'IFRAME' ? document.body : document.head).appendChild(element); }
        for (const base of config.bases) for (const which of ['existing', 'missing']) {
          const f = config[which], key = base + ' ' + which + ' ';
          probe(key + 'fetch', done => fetch(base + f.txt).then(r => r.text()).then(t => done('read: ' + t), () => done('failed')));
          probe(key + 'no-cors fetch', done => fetch(base + f.txt, {mode: 'no-cors'})
                .then(r => r.blob()).then(b => done('opaque, ' + b.size + ' bytes'), () => done('failed')));
          probe(key + 'script', done => { const e = document.createElement('script'); e.src = base + f.js;
                e.onload = () => done('load ' + (window.leaked || '')); e.onerror = () => done('error'); add(e); });
          probe(key + 'stylesheet', done => { const e = document.createElement('link'); e.rel = 'stylesheet';
                e.href = base + f.css; e.onload = () => done('load'); e.onerror = () => done('error'); add(e); });
          probe(key + 'picture', done => { const e = new Image(); e.onload = () => done('load ' + e.naturalWidth + 'x' + e.naturalHeight);
                e.onerror = () => done('error ' + e.naturalWidth + 'x' + e.naturalHeight); e.src = base + f.png; });
          probe(key + 'frame', done => { const e = document.createElement('iframe'); e.onload = () => done('load');
                e.src = base + f.html; add(e); });
        }
        const own = document.createElement('iframe'); own.src = '/own.html'; add(own);
        </script>)";
    site.GET["/"] = [attack](const qv::server::HttpRequest&) {
        return qv::server::HttpResponse::ok(qv::server::HttpResponseBody::html(attack));
    };
    site.GET["/own.html"] = [](const qv::server::HttpRequest&) {
        return qv::server::HttpResponse::ok(qv::server::HttpResponseBody::html(
            "<script>fetch('/own.txt').then(r => r.text()).then(t => parent.postMessage('own frame read: ' + t, '*'));</script>"));
    };
    site.GET["/own.txt"] = [](const qv::server::HttpRequest&) {
        return qv::server::HttpResponse::ok(qv::server::HttpResponseBody::text("mine"));
    };
    ASSERT_TRUE(qv::test::startServer(site, 0));

    Scene scene;
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    scene.loadAndWait(QString("127.0.0.1:%1/").arg(site.localPort()));
    const QString settled = "window.pending === 0 && messages.includes('own frame read: mine')";
    ASSERT_TRUE(waitUntil([&] { return scene.evaluate(settled).toBool(); }, 60000))
        << scene.evaluate("JSON.stringify([pending, results, messages])").toString().toStdString();
    const QJsonObject results = QJsonDocument::fromJson(scene.evaluate("JSON.stringify(results)").toString().toUtf8()).object();
    const std::map<QString, QString> refused = {
        {"fetch", "failed"},         {"no-cors fetch", "opaque, 0 bytes"}, {"script", "error"},
        {"stylesheet", "error"},     {"picture", "error 0x0"},             {"frame", "load"},
    };
    for (const QJsonValue base : config["bases"].toArray()) {
        for (const auto& [probe, expected] : refused) {
            const QString key = base.toString() + " existing " + probe;
            SCOPED_TRACE(key.toStdString());
            EXPECT_EQ(results[key].toString().toStdString(), expected.toStdString());
            EXPECT_EQ(results[base.toString() + " missing " + probe].toString().toStdString(),
                      results[key].toString().toStdString())
                << "an existing file is told from a missing one";
        }
    }
    EXPECT_EQ(scene.evaluate("JSON.stringify(messages)").toString(), "[\"own frame read: mine\"]");
    EXPECT_EQ(scene.evaluate("getComputedStyle(document.getElementById('probe')).width").toString(), "10px");
    EXPECT_EQ(scene.evaluate("typeof window.leaked").toString(), "undefined");
    site.stop();

    // The browser's own load of a file on disk: served, and a page among them runs as no page of
    // the server's origin (its script does not run).
    scene.loadAndWait(program.origin("localhost") + segment("secret.txt"));
    auto text = std::make_shared<std::optional<QString>>();
    scene.page()->wkWebView()->page()->toPlainText([text](const QString& t) { *text = t; });
    ASSERT_TRUE(waitUntil([&] { return text->has_value(); }, 30000));
    EXPECT_EQ(text->value(), "top secret");
    scene.loadAndWait(program.origin("localhost") + segment("secret.html"));
    EXPECT_EQ(scene.page()->wkWebView()->title().toStdString(), "static");

    // A page of the program (as the whiteboard is) navigates to the lessons, and on within them.
    QWebEngineProfile profile;
    installAppScheme(&profile);
    QWebEnginePage board(&profile);
    // The program's pages are local content: they reach the program's server as the whiteboard's do.
    board.settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    auto loadIn = [&](const std::function<void()>& start) {
        bool finished = false, ok = false;
        QMetaObject::Connection c = QObject::connect(&board, &QWebEnginePage::loadFinished, [&](bool success) {
            finished = true;
            ok = success;
        });
        start();
        EXPECT_TRUE(waitUntil([&] { return finished; }, 60000));
        QObject::disconnect(c);
        return ok;
    };
    EXPECT_TRUE(loadIn([&] { board.load(appUrl("wendlelessons/index.html")); }));
    EXPECT_TRUE(loadIn([&] { board.runJavaScript("location.href = '" + program.origin("localhost") + "/index.html'"); }));
    EXPECT_EQ(board.url(), QUrl(program.origin("localhost") + "/index.html"));
    EXPECT_EQ(board.title().toStdString(), "Lessons");
    EXPECT_TRUE(loadIn([&] { board.runJavaScript("document.querySelector('a').click()"); }));
    EXPECT_EQ(board.title().toStdString(), "Grade 1");
}

TEST(BrowserPage, TypedAddressesInversionDialogsAndNewWindows) {
    QTemporaryDir dir;
    writeFile(dir.filePath("page.html"),
              "<html><head><title>Test page</title></head><body style='margin:0;background:white'>"
              "<div id=box style='width:100px;height:100px;border:50px solid rgb(255,0,0)'></div>"
              "<a id=out href='http://localhost:1/elsewhere' target=_blank>out</a></body></html>");
    writeFile(dir.filePath("second.html"), "<html><body>second</body></html>");
    FolderServer server(dir.path());
    qv::app::enableRemoveBackground = false;
    qv::app::invertColor = false;
    Scene scene;
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    // The panel opens on its start page, which fails here (no outside host answers); the page
    // typed once it has comes after it in the history.
    ASSERT_NO_FATAL_FAILURE(scene.waitForStartPage());
    QWebEnginePage* startPage = scene.page()->wkWebView()->page();

    // A bare host gets "http://"; the finished load writes the page's address into the panel,
    // and Back leads to the start page.
    scene.loadAndWait(server.base() + "page.html");
    EXPECT_EQ(scene.page()->wkWebView()->url().toString(), "http://" + server.base() + "page.html");
    EXPECT_EQ(scene.panel->address(), "http://" + server.base() + "page.html");
    EXPECT_EQ(scene.panel->addressField()->text(), scene.panel->address());
    EXPECT_TRUE(scene.panel->canGoBack());
    EXPECT_EQ(startPage->history()->backItem().url(), scene.page()->startPage());
    EXPECT_FALSE(scene.panel->canGoForward());
    // With removal off, the finished load leaves the page as it was.
    EXPECT_EQ(scene.evaluate("getComputedStyle(document.body).filter").toString(), "none");
    scene.loadAndWait(server.base() + "second.html");
    EXPECT_TRUE(scene.panel->canGoBack());
    EXPECT_EQ(scene.panel->button("arrow_left")->imageOpacity(), 1.0);
    EXPECT_EQ(scene.panel->button("arrow_right")->imageOpacity(), 0.5);
    // The transparency, set on one page, holds for the next.
    scene.panel->setOpacityValue(0.5);
    // No valid address: nothing loads.
    scene.page()->loadURL("two words");
    qv::test::spin(300);
    EXPECT_TRUE(scene.page()->wkWebView()->url().toString().endsWith("second.html"));
    // An address of another scheme is not made a web address of a host named after the scheme
    // ("http://file///..."): the panel says it is not opened, and nothing loads.
    {
        QStringList started;
        const QMetaObject::Connection c = QObject::connect(
            scene.page()->wkWebView()->page(), &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo& info) {
                if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) started << info.url().toString();
            });
        const struct {
            const char* typed;
            const char* scheme;
        } others[] = {{"file:///home/teacher/Worksheet.pdf", "file"}, {"FILE:/tmp/notes.pdf", "file"},
                      {"ftp://files.example/sheet.pdf", "ftp"}};
        for (const auto& o : others) {
            SCOPED_TRACE(o.typed);
            scene.page()->say({});
            EXPECT_FALSE(scene.page()->loadURL(o.typed).isEmpty());
            EXPECT_EQ(scene.page()->saying(),
                      QString("This address cannot open: the browser opens web addresses (http and https), not \"%1:\" ones.")
                          .arg(o.scheme));
        }
        scene.evaluate("0");  // a load begun would be under way by now
        EXPECT_TRUE(started.isEmpty()) << started.join(' ').toStdString();
        QObject::disconnect(c);
        scene.page()->say({});
    }

    // Return: the same committed text does nothing, a new one loads.
    scene.panel->addressField()->setText(server.base() + "page.html");
    bool finished = false;
    QObject::connect(scene.page(), &BrowserWebView::navigationFinished, [&](const QUrl&) { finished = true; });
    scene.panel->commitAddress();
    ASSERT_TRUE(waitUntil([&] { return finished; }, 60000));
    EXPECT_EQ(scene.panel->preAddress(), server.base() + "page.html");
    // Return again with the same text loads nothing. A load it started would be under way before
    // the page answers a script (the page sends it after the engine began the load); the next
    // text then loads alone. (Sent at once, the engine would drop the first load unseen.)
    QStringList started;
    QObject::connect(scene.page()->wkWebView()->page(), &QWebEnginePage::loadingChanged,
                     [&](const QWebEngineLoadingInfo& info) {
                         if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) started << info.url().path();
                     });
    scene.panel->addressField()->setText(server.base() + "page.html");  // the finished load wrote the full address
    scene.panel->commitAddress();
    scene.evaluate("0");
    EXPECT_TRUE(started.isEmpty()) << started.join(' ').toStdString();
    scene.panel->addressField()->setText(server.base() + "second.html");
    finished = false;
    scene.panel->commitAddress();
    ASSERT_TRUE(waitUntil([&] { return finished; }, 60000));
    EXPECT_EQ(started.join(' ').toStdString(), "/second.html") << "only the new text loads";
    scene.loadAndWait(server.base() + "page.html");

    // The whole page fades, the white of its body's background too (it fills the canvas, which no
    // style of the document fades): over the black window it shows gray, and white when opaque.
    // The document itself stays unfaded, or the page would fade twice.
    const QPoint inPage = scene.panel->pageArea()->mapTo(&scene.window, QPoint(600, 300));
    auto shownAt = [&](QPoint p) { return scene.window.grab().toImage().pixelColor(p); };
    EXPECT_TRUE(waitUntil([&] { return qAbs(shownAt(inPage).green() - 128) < 30; }, 20000))
        << "the page shows " << shownAt(inPage).name().toStdString() << " at half opacity";
    EXPECT_EQ(scene.evaluate("getComputedStyle(document.documentElement).opacity").toString(), "1");
    scene.panel->setOpacityValue(1.0);
    EXPECT_TRUE(waitUntil([&] { return shownAt(inPage).green() > 235; }, 20000))
        << "the opaque page shows " << shownAt(inPage).name().toStdString();

    // Background removal, then inversion: the filter applies and the page shows inverted.
    scene.panel->setEnableRemoveBackground(true);
    EXPECT_TRUE(qv::app::enableRemoveBackground);
    scene.panel->setInverted(true);
    EXPECT_TRUE(qv::app::invertColor);
    EXPECT_TRUE(waitUntil([&] {
        return scene.evaluate("getComputedStyle(document.body).filter").toString().contains("invert(1)");
    }, 10000));
    EXPECT_EQ(scene.evaluate("document.getElementById('box').style.background").toString().left(4), "none");
    QImage shown;
    ASSERT_TRUE(waitUntil([&] {
        shown = scene.page()->wkWebView()->grab().toImage();
        const QColor border = shown.pixelColor(25, 25);  // inside the red border
        return border.red() < 60 && border.green() > 200 && border.blue() > 200;
    }, 20000)) << "border shows " << shown.pixelColor(25, 25).name().toStdString();

    // A new panel starts with Invert Color off though the app-wide inversion is still on, and
    // Background Removal as the app-wide value; its switch turned on changes nothing of the page
    // (the inversion is on already), and turned off again it ends the inversion everywhere.
    {
        BrowserView second(QString(), false, false, false, false, 0.8, {});
        EXPECT_FALSE(second.toggleModel().inverted);
        EXPECT_TRUE(second.toggleModel().enableRemoveBackground);
        EXPECT_TRUE(qv::app::invertColor);
        second.setInverted(true);
        EXPECT_TRUE(second.toggleModel().inverted);
        EXPECT_TRUE(qv::app::invertColor);
        second.setInverted(false);
        EXPECT_FALSE(qv::app::invertColor);
        EXPECT_TRUE(waitUntil(
            [&] {
                return scene.evaluate("getComputedStyle(document.body).filter")
                    .toString()
                    .contains("invert(0)");
            },
            10000));
        qv::app::browserWebView = scene.page();  // the second panel never showed, but reset anyway
    }
    scene.panel->setInverted(true);
    scene.panel->setInverted(false);
    scene.panel->setEnableRemoveBackground(false);

    // The page's confirm and prompt answers reach it; the prompt ignores the page's default.
    scene.dialogs->confirmAnswers = {true, false};
    scene.dialogs->promptAnswers = {QString::fromUtf8("Grüße 'quoted'"), QString()};
    const QVariant answers = scene.evaluate(
        "JSON.stringify([confirm('Sure?'), confirm('Really?'), prompt('Name?', 'default'), prompt('Empty?', 'x')])");
    EXPECT_EQ(answers.toString(), QString::fromUtf8("[true,false,\"Grüße 'quoted'\",\"\"]"));
    scene.evaluate("alert('Hello')");
    EXPECT_EQ(scene.dialogs->asked,
              (QStringList{"confirm:Sure?", "confirm:Really?", "prompt:Name?", "prompt:Empty?", "alert:Hello"}));

    // A new window the page's script asks for, with no click of the teacher's, opens nothing
    // (the teacher's click is tried with the real pointer in the integration tests); the panel
    // stays where it was.
    scene.evaluate("window.open('http://localhost:1/popup'); document.getElementById('out').click()");
    qv::test::spin(1000);
    EXPECT_TRUE(scene.dialogs->opened.empty());
    EXPECT_TRUE(scene.page()->wkWebView()->url().toString().endsWith("page.html"));

    // Close: the page is emptied, the browser is no longer shown, and the host is told.
    scene.panel->close();
    EXPECT_TRUE(scene.closed);
    EXPECT_FALSE(scene.page()->showingBrowser());
    EXPECT_EQ(qv::app::browserWebView, scene.page());
}

TEST(BrowserPanel, ModesZoomAndAnnotationLayers) {
    qv::app::globalOfflineMode = true;
    {
        Scene pdf(/*pdfMode=*/true);
        EXPECT_TRUE(pdf.panel->findChild<QLabel*>("pdfTitle")->isVisible());
        EXPECT_FALSE(pdf.panel->addressField()->isVisible());
        for (const char* hidden : {"google_icon", "arrow_left", "toolbar_bookmark", "toolbar_zoom_in", "toolbar_zoom_out"})
            EXPECT_FALSE(pdf.panel->button(hidden)->isVisible()) << hidden;
        for (const char* shown : {"toolbar_freehand", "toolbar_settings", "close"})
            EXPECT_TRUE(pdf.panel->button(shown)->isVisible()) << shown;
    }
    {
        Scene lessons(false, /*lessonsMode=*/true);
        EXPECT_EQ(lessons.page()->startPage(), QUrl("http://localhost:9080/index.html"));
        EXPECT_TRUE(lessons.panel->titleLabel()->isVisible());
        EXPECT_EQ(lessons.panel->titleLabel()->text(), "Wendle Lessons (Offline)");
        EXPECT_FALSE(lessons.panel->addressField()->isVisible());
        EXPECT_FALSE(lessons.panel->button("google_icon")->isVisible());
        EXPECT_TRUE(lessons.panel->button("arrow_left")->isVisible());
        EXPECT_FALSE(lessons.panel->button("toolbar_bookmark")->isVisible());
        EXPECT_TRUE(lessons.panel->button("toolbar_zoom_in")->isVisible());
    }
    qv::app::globalOfflineMode = false;

    Scene web;
    EXPECT_EQ(web.page()->startPage().host(), QString::fromLatin1(searchEngineHost));
    EXPECT_EQ(web.panel->addressField()->placeholderText(), " Enter url at here:");
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == web.page(); }, 10000));
    QWebEngineView* view = web.page()->wkWebView();
    view->setZoomFactor(1.05);
    web.panel->zoomOut();
    EXPECT_DOUBLE_EQ(view->zoomFactor(), 1.0);
    web.panel->zoomOut();
    EXPECT_DOUBLE_EQ(view->zoomFactor(), 1.0);
    for (int i = 0; i < 10; ++i) web.panel->zoomIn();
    EXPECT_DOUBLE_EQ(view->zoomFactor(), 2.0);

    // The board lies behind the page until annotation is switched on, then in front of it.
    QWidget* area = web.panel->pageArea();
    auto topmost = [&] { return area->childAt(area->rect().center()); };
    auto isInside = [](QWidget* w, QWidget* parent) { return w && (w == parent || parent->isAncestorOf(w)); };
    EXPECT_TRUE(isInside(topmost(), web.page())) << "the page is in front";
    // The annotate button shows its "on" picture while annotating, and its plain one again after.
    BrowserImageButton* annotate = web.panel->button("toolbar_freehand");
    ASSERT_TRUE(annotate);
    EXPECT_EQ(annotate->image(), "toolbar_freehand");
    annotate->click();
    EXPECT_TRUE(web.panel->enableAnnotation());
    EXPECT_EQ(annotate->image(), "toolbar_freehand_on");
    EXPECT_TRUE(isInside(topmost(), web.panel->boardView())) << "the board is in front";
    annotate->click();
    EXPECT_FALSE(web.panel->enableAnnotation());
    EXPECT_EQ(annotate->image(), "toolbar_freehand");
    EXPECT_TRUE(isInside(topmost(), web.page()));

    // Settings popover: two rows with removal off, the Invert Color row once it is on.
    web.panel->setShowPopoverSettings(true);
    ASSERT_TRUE(waitUntil([&] { return web.panel->settingsPopover() && web.panel->settingsPopover()->isVisible(); }, 5000));
    QWidget* invertSwitch = web.panel->settingsPopover()->findChild<QWidget*>("invertSwitch");
    ASSERT_TRUE(invertSwitch);
    EXPECT_FALSE(invertSwitch->isVisibleTo(web.panel->settingsPopover()));
    web.panel->setEnableRemoveBackground(true);
    EXPECT_TRUE(invertSwitch->isVisibleTo(web.panel->settingsPopover()));
    web.panel->setEnableRemoveBackground(false);
    web.panel->settingsPopover()->hide();
    EXPECT_FALSE(web.panel->showPopoverSettings());
}

TEST(BrowserBookmarks, RoundTripWithPicturesOrderAndPlaceholders) {
    QTemporaryDir save, site;
    auto folders = std::make_shared<qv::app::FolderLocations>(qv::app::FolderLocations::forSaveFolder(save.path()));
    ASSERT_TRUE(QDir().mkpath(folders->bookmarkFolderURL));
    qv::app::setFolderLocations(folders);
    const QString bookmarkFolder = folders->bookmarkFolderURL;
    writeFile(site.filePath("one.html"), "<html><head><title>One</title></head><body style='background:#20a040'>1</body></html>");
    writeFile(site.filePath("two.html"), "<html><body style='background:#2040a0'>2</body></html>");
    writeFile(site.filePath("three.html"), "<html><head><title>Three</title></head><body>3</body></html>");
    FolderServer server(site.path());
    Scene scene;
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));

    // Adding asked for before the list has loaded waits for it: nothing already stored is lost.
    const Bookmark stored = makeBookmark("http://kept.example/", QString("Kept"));
    writeFile(bookmarkFolder + "/bookmarks.json", bookmarksJson({stored}));  // its picture is missing
    scene.loadAndWait(server.base() + "one.html");
    {
        BrowserBookmarkView early;
        std::vector<Bookmark> added;
        QObject::connect(&early, &BrowserBookmarkView::bookmarkAdded, [&](const Bookmark& b) { added.push_back(b); });
        early.addBookmark();  // before it was ever shown: the load comes first
        ASSERT_TRUE(waitUntil([&] { return added.size() == 1; }, 30000));
        ASSERT_EQ(early.bookmarkList().size(), 2);
        EXPECT_EQ(early.bookmarkList()[0].name, "One");
        EXPECT_EQ(early.bookmarkList()[1].id, stored.id);
        EXPECT_TRUE(waitUntil([&] {
            return early.pictures()->picture(stored.thumbnail).state == BookmarkPictures::State::missing;
        }, 10000)) << "no picture: a placeholder";
    }

    scene.loadAndWait(server.base() + "two.html");
    // The address field holds typing that was never sent; the stored url is the page's.
    scene.panel->addressField()->setText("typed but not sent");
    BrowserBookmarkView view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(waitUntil([&] { return view.loaded(); }, 30000));
    ASSERT_EQ(view.bookmarkList().size(), 2);
    EXPECT_EQ(view.listView()->model()->rowCount(), 2);
    std::vector<Bookmark> added;
    QObject::connect(&view, &BrowserBookmarkView::bookmarkAdded, [&](const Bookmark& b) { added.push_back(b); });
    view.addBookmark();
    ASSERT_TRUE(waitUntil([&] { return added.size() == 1; }, 30000));
    scene.loadAndWait(server.base() + "three.html");
    view.addBookmark();
    ASSERT_TRUE(waitUntil([&] { return added.size() == 2; }, 30000));

    const QString two = "http://" + server.base() + "two.html";
    EXPECT_EQ(added[0].url, two);
    EXPECT_EQ(added[0].name, "localhost") << "no title: the host";
    EXPECT_EQ(added[1].name, "Three");
    // The picture: a PNG of the page area's size, showing the page.
    const QSize container = scene.panel->pageArea()->size();
    QImageReader reader(bookmarkFolder + "/" + added[0].thumbnail);
    EXPECT_EQ(reader.format(), "png");
    const QImage picture = reader.read();
    EXPECT_EQ(picture.size(), container);
    EXPECT_EQ(picture.pixelColor(container.width() / 2, container.height() / 2).name(), "#2040a0");

    // The file: newest first, the page's addresses.
    auto fileIds = [&] {
        QFile f(bookmarkFolder + "/bookmarks.json");
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList ids;
        for (const auto& v : QJsonDocument::fromJson(f.readAll()).array()) ids << v.toObject()["id"].toString();
        return ids;
    };
    const QString oneId = view.bookmarkList()[2].id;
    EXPECT_EQ(fileIds(), (QStringList{added[1].id, added[0].id, oneId, stored.id}));
    EXPECT_EQ(view.listView()->model()->rowCount(), 4);
    EXPECT_EQ(BrowserBookmarkView::listHeight(4), 400);
    EXPECT_EQ(BrowserBookmarkView::listHeight(0), 80);
    EXPECT_EQ(BrowserBookmarkView::listHeight(7), 500);

    // Deleting the second with its close mark removes its picture and its entry; the others keep
    // their order.
    ASSERT_EQ(view.bookmarkList()[1].id, added[0].id);
    qv::test::clickBookmarkCloseMark(view.listView(), 1);
    EXPECT_FALSE(QFileInfo::exists(bookmarkFolder + "/" + added[0].thumbnail));
    EXPECT_EQ(fileIds(), (QStringList{added[1].id, oneId, stored.id}));
    EXPECT_EQ(view.listView()->model()->rowCount(), 3);

    // A click on a bookmark's picture loads its address into the browser.
    bool finished = false;
    QObject::connect(scene.page(), &BrowserWebView::navigationFinished, [&](const QUrl&) { finished = true; });
    ASSERT_EQ(view.bookmarkList()[1].id, oneId);
    qv::test::clickBookmarkPicture(view.listView(), 1);
    ASSERT_TRUE(waitUntil([&] { return finished; }, 30000));
    EXPECT_TRUE(scene.page()->wkWebView()->url().toString().endsWith("one.html"));

    // Read back by a new popover: every entry, pictures where they exist, placeholders where not.
    BrowserBookmarkView again;
    again.show();
    ASSERT_TRUE(waitUntil([&] { return again.loaded(); }, 30000));
    ASSERT_EQ(again.bookmarkList().size(), 3);
    auto pictureState = [&](int row) { return again.pictures()->picture(again.bookmarkList()[row].thumbnail).state; };
    EXPECT_TRUE(waitUntil([&] { return pictureState(0) == BookmarkPictures::State::shown; }, 10000));
    EXPECT_TRUE(waitUntil([&] { return pictureState(2) == BookmarkPictures::State::missing; }, 10000));

    // The panel's popover: as wide as the stack, the stack in it from edge to edge, and the
    // popover's own corners rounded as the stack's (radius 10: the pixel (2, 2) stays clear).
    scene.panel->setShowBookmark(true);
    ASSERT_TRUE(waitUntil([&] { return scene.panel->bookmarkView() && scene.panel->bookmarkView()->loaded(); }, 10000));
    QWidget* popover = scene.panel->bookmarkPopover();
    ASSERT_TRUE(waitUntil([&] { return popover->isVisible() && popover->width() == 140; }, 5000)) << popover->width();
    EXPECT_EQ(scene.panel->bookmarkView()->geometry(), QRect(0, 0, 140, popover->height() - 5));
    QImage drawn(popover->size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    popover->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_LT(drawn.pixelColor(2, 2).alpha(), 60);
    EXPECT_LT(drawn.pixelColor(137, drawn.height() - 3).alpha(), 60);
    EXPECT_GT(drawn.pixelColor(70, 2).alpha(), 200);
    scene.panel->setShowBookmark(false);
    qv::app::setFolderLocations(nullptr);
}

namespace {

// A left-button drag of Qt's own mouse events on a web view's input widget, in steps.
void dragOn(QWidget* input, QPoint from, QPoint to) {
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), QPointF(input->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(input, &event);
        qv::test::spin(15);  // the engine takes each event in turn
    };
    send(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 12; ++i) send(QEvent::MouseMove, from + (to - from) * i / 12, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

QVariant evaluateIn(QWebEngineView* view, const QString& script) { return qv::test::evaluate(view->page(), script); }

}  // namespace

// Offline, the hosted board cannot load (its host resolves to nothing in this test program): our
// own board page stands in, and the pen draws over the page.
TEST(BrowserBoard, OfflineTheProgramsOwnBoardTakesThePen) {
    QTemporaryDir dir;
    writeFile(dir.filePath("page.html"), "<html><body style='margin:0;background:white'>Lesson</body></html>");
    FolderServer server(dir.path());
    Scene scene;
    // Annotate at once, before the hosted board has even failed: the stand-in comes drawing.
    scene.panel->button("toolbar_freehand")->click();
    ASSERT_TRUE(scene.panel->enableAnnotation());
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    scene.loadAndWait(server.base() + "page.html");
    QWebEngineView* board = scene.panel->boardView()->wkWebView();
    ASSERT_TRUE(waitUntil([&] {
        return board->url() == BrowserBoardView::localBoardPageAddress() &&
               evaluateIn(board, "typeof allowAnnotation === 'function' && marrowPanel.isAnnotating()").toBool();
    }, 60000)) << "the board shows " << board->url().toString().toStdString();

    // A stroke across the page: drawn by the board, on the screen over the white page.
    const QPoint from(200, 300), to(600, 320), middle = (from + to) / 2;
    ASSERT_TRUE(waitUntil([&] { return board->focusProxy() != nullptr; }, 10000));
    dragOn(board->focusProxy(), from, to);
    ASSERT_TRUE(waitUntil([&] { return evaluateIn(board, "marrowPanel.strokeCount()").toInt() == 1; }, 20000));
    const QPoint inWindow = board->mapTo(&scene.window, middle);
    QImage shown;
    EXPECT_TRUE(waitUntil([&] {
        shown = scene.window.grab().toImage();
        for (int dy = -4; dy <= 4; ++dy) {
            const QColor c = shown.pixelColor(inWindow + QPoint(0, dy));
            if (c.red() > 180 && c.green() < 100 && c.blue() < 100) return true;
        }
        return false;
    }, 20000)) << "no ink on the screen: " << shown.pixelColor(inWindow).name().toStdString();
    qv::test::saveTestPicture(shown, "browser-offline-board.png");

    // Annotation off: the board stops drawing and the page takes the clicks again.
    scene.panel->button("toolbar_freehand")->click();
    EXPECT_TRUE(waitUntil([&] { return !evaluateIn(board, "marrowPanel.isAnnotating()").toBool(); }, 20000));
}

// Neither the page nor the board waits for ever on a server that takes the connection and never
// answers: past the time-out the load is stopped and reported once, and the board shows our own
// board page.
TEST(BrowserBoard, LoadsThatNeverEndAreStoppedAndReported) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    Scene scene;
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    QWebEngineView* board = scene.panel->boardView()->wkWebView();
    ASSERT_TRUE(waitUntil([&] { return board->url() == BrowserBoardView::localBoardPageAddress(); }, 60000));

    scene.page()->setLoadTimeout(1500);
    std::vector<QUrl> failed;
    QObject::connect(scene.page(), &BrowserWebView::navigationFailed, [&](const QUrl& url) { failed.push_back(url); });
    const QString stuck = QString("localhost:%1/stuck.html").arg(silent.serverPort());
    QElapsedTimer clock;
    clock.start();
    scene.page()->loadURL(stuck);
    ASSERT_TRUE(waitUntil([&] { return !failed.empty(); }, 30000)) << "the stuck load was never reported";
    EXPECT_GE(clock.elapsed(), 1400) << "reported before the time was up";
    EXPECT_EQ(failed.front().toString().toStdString(), "http://" + stuck.toStdString());
    EXPECT_TRUE(waitUntil([&] { return !scene.page()->wkWebView()->page()->isLoading(); }, 5000));

    // The board, sent to the silent server (our server's host is allowed), gives up in time and
    // shows our own board page (the one it showed, or our page loaded again).
    scene.panel->boardView()->setLoadTimeout(1500);
    QStringList boardLoads;
    QObject::connect(board->page(), &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
            boardLoads << "started " + info.url().toString();
    });
    clock.restart();
    board->load(QUrl("http://" + stuck));
    ASSERT_TRUE(waitUntil([&] { return !boardLoads.isEmpty(); }, 10000));
    EXPECT_EQ(boardLoads.first(), "started http://" + stuck);
    ASSERT_TRUE(waitUntil(
        [&] {
            return !board->page()->isLoading() && board->url() == BrowserBoardView::localBoardPageAddress();
        },
        30000))
        << board->url().toString().toStdString();
    EXPECT_GE(clock.elapsed(), 1400) << "the board gave up before the time was up";
    EXPECT_EQ(evaluateIn(board, "typeof allowAnnotation").toString(), "function");
    EXPECT_EQ(failed.size(), 1u) << "the page's stuck load is reported once";
}

namespace {

// A port of a loopback address that is ours and takes no connection: each one is refused at once.
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    quint16 port() const { return port_; }

private:
    int fd_;
    quint16 port_ = 0;
};

}  // namespace

// A load that nothing of arrives is a failure also when it begins a moment after another page
// arrived: the page still shown is the one before it, never a document of the stuck load, whether
// the teacher typed the address as soon as a page or the error page of a failed load came, or the
// page moved on by itself as soon as it had loaded. The load's own page, shown while one of its
// pictures never comes, is the load's: handled as finished when the deadline passes.
TEST(BrowserStuckLoads, OnlyAPageOfTheLoadItselfCountsAsArrived) {
    QTcpServer silent;  // takes the connection and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString stuck = QString("http://localhost:%1/stuck.html").arg(silent.serverPort());
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    QTemporaryDir dir;
    writeFile(dir.filePath("arrived.html"), "<html><body>Arrived</body></html>");
    writeFile(dir.filePath("waits.html"),
              QString("<html><body>Waits for a picture<img src='http://localhost:%1/never.png'></body></html>")
                  .arg(silent.serverPort())
                  .toUtf8());
    for (const int ms : {0, 20})
        writeFile(dir.filePath(QString("moves%1.html").arg(ms)),
                  QString("<html><body onload=\"setTimeout(() => location.href = '%1', %2)\">Moving on</body></html>")
                      .arg(stuck)
                      .arg(ms)
                      .toUtf8());
    FolderServer server(dir.path());
    Scene scene;
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    QWebEngineView* board = scene.panel->boardView()->wkWebView();
    ASSERT_TRUE(waitUntil([&] { return board->url() == BrowserBoardView::localBoardPageAddress(); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return !board->page()->isLoading(); }, 60000));
    // The start page (its host unreachable here) is left behind first: the engine can tell of its
    // failure under the address of the load that replaces it.
    scene.loadAndWait(server.base() + "arrived.html");
    scene.page()->setLoadTimeout(1500);
    std::vector<QUrl> failed;
    std::vector<QUrl> finished;
    QObject::connect(scene.page(), &BrowserWebView::navigationFailed, [&](const QUrl& url) { failed.push_back(url); });
    QObject::connect(scene.page(), &BrowserWebView::navigationFinished,
                     [&](const QUrl& url) { finished.push_back(url); });
    auto linesStartingWith = [](const std::string& printed, const std::string& start) {
        std::istringstream lines(printed);
        int count = 0;
        for (std::string line; std::getline(lines, line);) count += line.rfind(start, 0) == 0 ? 1 : 0;
        return count;
    };

    struct Case {
        QString before;  // the page shown before the stuck load
        bool typed;      // the stuck address is typed the moment it came; else the page goes there
    };
    const Case cases[] = {
        {server.base() + "arrived.html", true},
        {QString("localhost:%1/refused.html").arg(refusing.port()), true},
        {server.base() + "moves0.html", false},
        {server.base() + "moves20.html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.toStdString());
        failed.clear();
        finished.clear();
        QObject typing;  // types the stuck address once the page before came, with or without failure
        if (c.typed) {
            auto typeStuck = [&] { QTimer::singleShot(0, &typing, [&] { scene.page()->loadURL(stuck); }); };
            QObject::connect(scene.page(), &BrowserWebView::navigationFinished, &typing, typeStuck);
            QObject::connect(scene.page(), &BrowserWebView::navigationFailed, &typing, typeStuck);
        }
        testing::internal::CaptureStdout();
        scene.page()->loadURL(c.before);
        const bool came = waitUntil([&] { return !finished.empty() || !failed.empty(); }, 30000);
        QObject::disconnect(scene.page(), nullptr, &typing, nullptr);
        const std::size_t finishedBefore = finished.size(), failedBefore = failed.size();
        const bool ended =
            waitUntil([&] { return failed.size() > failedBefore || finished.size() > finishedBefore; }, 30000);
        const bool stopped = waitUntil([&] { return !scene.page()->wkWebView()->page()->isLoading(); }, 5000);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(came) << "the page before never came:\n" << printed;
        ASSERT_TRUE(ended) << "the stuck load was never reported:\n" << printed;
        EXPECT_TRUE(stopped) << "the stuck load was not stopped";
        EXPECT_EQ(finished.size(), finishedBefore) << "the page shown before was taken for the stuck load's:\n"
                                                    << printed;
        EXPECT_EQ(failed.size(), failedBefore + 1) << printed;
        if (failed.size() > failedBefore) {
            EXPECT_EQ(failed.back().toString(), stuck);
        }
        EXPECT_EQ(linesStartingWith(printed, "didFinish:"), int(finishedBefore)) << printed;
        EXPECT_EQ(linesStartingWith(printed, "Error Domain=Timeout \"The page did not finish loading: nothing of it "
                                             "arrived for 1.5 seconds.\" URL=" + stuck.toStdString()),
                  1)
            << printed;
    }

    failed.clear();
    finished.clear();
    const QString waits = "http://" + server.base() + "waits.html";
    testing::internal::CaptureStdout();
    scene.page()->loadURL(waits);
    const bool reported = waitUntil([&] { return !finished.empty() || !failed.empty(); }, 30000);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reported) << "the load that waits for its picture was never ended:\n" << printed;
    EXPECT_TRUE(failed.empty()) << printed;
    ASSERT_EQ(finished.size(), 1u) << printed;
    EXPECT_EQ(finished.front().toString(), waits);
    EXPECT_EQ(linesStartingWith(printed, "Error Domain=Timeout \"The page did not finish loading: nothing of it "
                                         "arrived for 1.5 seconds.\" URL=" + waits.toStdString()),
              1)
        << printed;
    EXPECT_EQ(scene.panel->address(), waits);
}

namespace {

// A server on a free port that sends its answers a piece at a time, as a slow network does:
//   /slow.html  a page whose lines come one every `everyMs`, the last one "<p id=end>";
//   /slow.bmp   a 200 x 200 picture whose rows come a part every `everyMs`;
//   /picture.html  a page showing /slow.bmp;
//   /stalled.png   never answered (the connection is taken and kept);
//   /drawn.html    a page that draws at once and then waits for /stalled.png.
class DribblingServer {
public:
    DribblingServer(int pieces, int everyMs) : pieces_(pieces), everyMs_(everyMs) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
        });
    }
    QString base() const { return QString("localhost:%1/").arg(server_.serverPort()); }

private:
    static QByteArray bmpHeader(int side) {
        QByteArray h(54, '\0');
        auto put = [&](int at, quint32 v, int bytes) {
            for (int i = 0; i < bytes; ++i) h[at + i] = char((v >> (8 * i)) & 0xff);
        };
        const quint32 data = quint32(side * side * 3);
        h[0] = 'B';
        h[1] = 'M';
        put(2, 54 + data, 4);
        put(10, 54, 4);
        put(14, 40, 4);
        put(18, quint32(side), 4);
        put(22, quint32(side), 4);
        put(26, 1, 2);
        put(28, 24, 2);
        put(34, data, 4);
        return h;
    }

    void serve(QTcpSocket* socket) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            QByteArray& request = requests_[socket];
            request += socket->readAll();
            if (!request.contains("\r\n\r\n") || socket->property("answered").toBool()) return;
            socket->setProperty("answered", true);
            const QByteArray path = request.split(' ').value(1);
            if (path == "/stalled.png") return;  // kept, never answered
            if (path == "/drawn.html" || path == "/picture.html") {
                const QByteArray body =
                    path == "/drawn.html"
                        ? "<html><body style='margin:0'><div id=drawn "
                          "style='height:300px;background:rgb(0,120,0)'>"
                          "drawn</div><script>window.kept = 'the same page';</script><img "
                          "src=/stalled.png></body></html>"
                        : "<html><body style='margin:0'><img id=picture src=/slow.bmp></body></html>";
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
                return;
            }
            const bool picture = path == "/slow.bmp";
            socket->write(
                QByteArray(
                    "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\nContent-Type: ") +
                (picture ? "image/bmp" : "text/html") + "\r\n\r\n");
            auto pieces = std::make_shared<QList<QByteArray>>();
            if (picture) {
                constexpr int side = 200;
                QByteArray pixels(side * side * 3, char(0x40));
                *pieces << bmpHeader(side);
                const int part = int(pixels.size() / pieces_ + 1);
                for (int at = 0; at < pixels.size(); at += part) *pieces << pixels.mid(at, part);
            } else {
                *pieces << "<html><head><title>Slow</title></head><body style='background:rgb(250,250,200)'>";
                for (int i = 1; i < pieces_; ++i) *pieces << "<p>line " + QByteArray::number(i) + "</p>\n";
                *pieces << "<p id=end>the end</p></body></html>";
            }
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, pieces] {
                if (pieces->isEmpty()) {
                    socket->write("0\r\n\r\n");
                    socket->disconnectFromHost();
                    timer->stop();
                    return;
                }
                const QByteArray piece = pieces->takeFirst();
                socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            });
            timer->start(everyMs_);
        });
    }

    QTcpServer server_;
    QElapsedTimer clock_;
    QStringList heard_;
    int connections_ = 0, open_ = 0;
    QHash<QTcpSocket*, QByteArray> requests_;
    int pieces_;
    int everyMs_;
};

}  // namespace

// On a slow network a page keeps arriving long after the deadline would have passed for it as a
// whole: it is never cut while it arrives, and once it has all come, the panel follows it
// (address, backgrounds taken away). A page that drew and then waits on a request that never
// answers is kept on the board, with its ink, when that deadline passes.
TEST(BrowserSlowLoads, PagesThatKeepArrivingAreNotCutAndADrawnBoardStays) {
    // 9.6 s for each answer, a piece every 0.4 s, against a deadline of 3 s: a machine starved of
    // its CPUs may hold the engine's reports of what arrived for more than a second.
    DribblingServer slow(/*pieces=*/24, /*everyMs=*/400);
    qv::app::enableRemoveBackground = true;
    qv::app::invertColor = false;
    Scene scene;
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    scene.page()->setLoadTimeout(3000);
    std::vector<QUrl> failed;
    std::vector<QUrl> finished;
    QObject::connect(scene.page(), &BrowserWebView::navigationFailed,
                     [&](const QUrl& url) { failed.push_back(url); });
    QObject::connect(scene.page(), &BrowserWebView::navigationFinished,
                     [&](const QUrl& url) { finished.push_back(url); });

    struct Case {
        const char* path;
        const char* whole;  // true once all of it has come
    };
    const Case cases[] = {
        {"slow.html", "document.getElementById('end') !== null"},
        {"picture.html",
         "(() => { const p = document.getElementById('picture');"
         " return p.complete && p.naturalWidth === 200; })()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        failed.clear();
        finished.clear();
        QElapsedTimer clock;
        clock.start();
        scene.page()->loadURL(slow.base() + c.path);
        ASSERT_TRUE(waitUntil([&] { return !finished.empty() || !failed.empty(); }, 60000));
        EXPECT_TRUE(failed.empty()) << "the load was cut after " << clock.elapsed() << " ms";
        EXPECT_GE(clock.elapsed(), 4000) << "it came faster than it was sent";
        EXPECT_TRUE(scene.evaluate(c.whole).toBool());
        EXPECT_EQ(scene.panel->address(), "http://" + slow.base() + c.path);
        EXPECT_TRUE(waitUntil(
            [&] {
                return scene
                    .evaluate(
                        "getComputedStyle(document.body).backgroundImage + ' ' + "
                        "document.body.style.background")
                    .toString()
                    .contains("none");
            },
            10000))
            << "Background Removal was not applied";
    }
    qv::app::enableRemoveBackground = false;

    // The board: a page that has drawn keeps its place though one of its pictures never comes. It
    // loads under the usual deadline, which is made short only once the page shows (on a busy
    // machine the engine may take longer than the short one to bring it at all); the stalled
    // picture's silence then ends the load.
    BrowserBoardView* boardView = scene.panel->boardView();
    QWebEngineView* board = boardView->wkWebView();
    ASSERT_TRUE(waitUntil([&] { return board->url() == BrowserBoardView::localBoardPageAddress(); }, 60000));
    // What the board showed and what the program printed meanwhile, for a failure to say.
    std::string saw;
    bool shown = false, ended = false;
    QString ink;
    const QUrl drawn("http://" + slow.base() + "drawn.html");
    {
        const qv::test::PrintedOutput printed;
        board->load(drawn);
        shown = waitUntil(
            [&] { return evaluateIn(board, "window.kept || ''").toString() == "the same page"; }, 60000);
        if (shown) {
            boardView->setLoadTimeout(1500);
            evaluateIn(board, "window.ink = 'drawn by the teacher'");
            ended = waitUntil([&] { return !board->page()->isLoading(); }, 30000);
            qv::test::spin(1000);  // what would replace the page has had its time
            ink = evaluateIn(board, "window.ink || ''").toString();
        }
        saw = "the board shows " + board->url().toString().toStdString() + ", loading " +
              (board->page()->isLoading() ? "yes" : "no") + "; printed meanwhile:\n" + printed.text().substr(0, 4000);
    }
    ASSERT_TRUE(shown) << "the drawn page never said \"the same page\"; " << saw;
    ASSERT_TRUE(ended) << "the stalled load was never ended; " << saw;
    EXPECT_EQ(board->url(), drawn) << saw;
    EXPECT_EQ(ink, "drawn by the teacher") << saw;
}

// A page that shows its dialogs in a loop, one after another, would hold the program in them for
// ever (each box is modal to the whole program). The first box comes as usual; the next, coming
// at once, offers to stop the page's dialogs, and the teacher takes the offer: the rest of the
// loop is answered at once (an alert with nothing, a confirm with "Cancel", a prompt with no
// text) and the page runs on. A load the teacher asks for shows the page's dialogs again.
TEST(BrowserPage, APageShowingDialogsInALoopIsStoppedByTheTeacher) {
    QTemporaryDir dir;
    writeFile(dir.filePath("loop.html"),
              "<html><body><script>"
              "function loop(times) {"
              "  let answered = [];"
              "  for (let i = 0; i < times; ++i) {"
              "    alert('Alert ' + i);"
              "    if (confirm('Confirm ' + i)) answered.push('confirmed');"
              "    const text = prompt('Prompt ' + i, 'default');"
              "    if (text !== '') answered.push('prompt:' + text);"
              "  }"
              "  return answered.join(',');"
              "}</script></body></html>");
    FolderServer server(dir.path());
    Scene scene;
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    scene.loadAndWait(server.base() + "loop.html");
    // However slowly a loaded machine runs the loop, its boxes count as following one another.
    const int successive = BrowserPage::successiveDialogMs;
    BrowserPage::successiveDialogMs = 600000;

    scene.dialogs->stopWhenOffered = true;
    scene.dialogs->confirmAnswers.assign(600, true);  // the teacher would say "OK" to every confirm
    scene.dialogs->promptAnswers.assign(600, "typed");
    // The box that stopped them was a confirm the teacher said "OK" to; every later one is
    // answered for the teacher.
    EXPECT_EQ(scene.evaluate("loop(200)").toString().toStdString(), "confirmed");
    EXPECT_EQ(scene.dialogs->asked.join(" | ").toStdString(), "alert:Alert 0 | confirm:Confirm 0");
    EXPECT_EQ(scene.dialogs->offers, (QList<bool>{false, true})) << "the second box offers to stop them";

    // The same page, loaded again: its dialogs show, the first without the offer.
    scene.dialogs->asked.clear();
    scene.dialogs->offers.clear();
    scene.dialogs->stopWhenOffered = false;
    scene.dialogs->confirmAnswers = {true};
    scene.dialogs->promptAnswers = {"typed"};
    scene.loadAndWait(server.base() + "loop.html");
    EXPECT_EQ(scene.evaluate("loop(1)").toString().toStdString(), "confirmed,prompt:typed");
    EXPECT_EQ(scene.dialogs->asked.join(" | ").toStdString(), "alert:Alert 0 | confirm:Confirm 0 | prompt:Prompt 0");
    EXPECT_EQ(scene.dialogs->offers, (QList<bool>{false, true, true}));
    // Not stopped, the offer declined: the boxes keep coming, each offering it.
    scene.evaluate("loop(2)");
    EXPECT_EQ(scene.dialogs->asked.size(), 9);
    EXPECT_EQ(scene.dialogs->offers.count(false), 1);
    // Boxes further apart than the interval are a page's ordinary dialogs: none offers it.
    BrowserPage::successiveDialogMs = 0;
    scene.dialogs->offers.clear();
    scene.evaluate("loop(2)");
    EXPECT_EQ(scene.dialogs->offers, (QList<bool>{false, false, false, false, false, false}));
    BrowserPage::successiveDialogMs = successive;
}

// A link of a scheme no page of the browser shows goes to the program the desktop has for it
// only through the program's own way out, and only when the teacher agreed: "mailto:" with
// "Open", "foo:bar" with "Cancel". A page's script that goes to such an address by itself opens
// nothing and asks nothing.
TEST(BrowserPage, ALinkOfAnotherSchemeAsksBeforeItLeavesTheProgram) {
    QTemporaryDir dir;
    writeFile(dir.filePath("links.html"),
              "<html><body style='margin:0'>"
              "<a id=mail href='mailto:teacher@example.org' style='display:block;height:60px'>mail</a>"
              "<a id=foo href='foo:bar' style='display:block;height:60px'>foo</a>"
              "<button id=many style='display:block;height:60px'"
              " onclick=\"for (let i = 0; i < 5; ++i) document.getElementById('foo').click()\">many</button>"
              "</body></html>");
    FolderServer server(dir.path());
    Scene scene;
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    scene.loadAndWait(server.base() + "links.html");
    QWidget* input = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (input = scene.page()->wkWebView()->focusProxy()) != nullptr; }, 10000));

    // A script alone: nothing is asked, nothing opens.
    scene.evaluate("location.href = 'foo:script'; window.open('mailto:script@example.org'); 0");
    scene.evaluate("0");
    scene.dialogs->openAnswers = {true, false};
    clickOn(input, centreOf(scene, "#mail"));
    ASSERT_TRUE(waitUntil([&] { return scene.dialogs->askedToOpen.size() == 1; }, 20000)) << "the click asked nothing";
    EXPECT_EQ(scene.dialogs->askedToOpen[0], QUrl("mailto:teacher@example.org"));
    clickOn(input, centreOf(scene, "#foo"));
    ASSERT_TRUE(waitUntil([&] { return scene.dialogs->askedToOpen.size() == 2; }, 20000));
    EXPECT_EQ(scene.dialogs->askedToOpen[1], QUrl("foo:bar"));
    scene.evaluate("0");
    EXPECT_EQ(scene.dialogs->askedToOpen.size(), 2u) << "the script's addresses were asked about";
    // One click whose handler clicks such a link again and again asks once.
    clickOn(input, centreOf(scene, "#many"));
    ASSERT_TRUE(waitUntil([&] { return scene.dialogs->askedToOpen.size() >= 3; }, 20000));
    scene.evaluate("0");
    qv::test::spin(500);
    EXPECT_EQ(scene.dialogs->askedToOpen.size(), 3u);
    EXPECT_EQ(scene.dialogs->opened, std::vector<QUrl>{QUrl("mailto:teacher@example.org")});
    EXPECT_TRUE(scene.page()->wkWebView()->url().toString().endsWith("links.html")) << "the page stays";
}

namespace {

// The viewer showing a PDF of `pages` pages drawn here, in a panel wide enough for its toolbar.
struct ViewerScene {
    QTemporaryDir dir;
    ProgramServer server;
    std::unique_ptr<Scene> scene;
    QWidget* input = nullptr;
    explicit ViewerScene(int pages) {
        const QString pdf = dir.filePath(QString("Pages %1.pdf").arg(pages));
        writePdf(pdf, pages);
        qv::app::globalPdfMode = true;
        qv::app::pdfViewerQuery = handPdfToViewer(pdf);
        scene = std::make_unique<Scene>(/*pdfMode=*/true);
        scene->window.resize(1200, 700);
        scene->panel->setGeometry(0, 0, 1200, 700);
        EXPECT_TRUE(waitUntil([&] {
            return scene->evaluate("window.PDFViewerApplication && PDFViewerApplication.pdfDocument ? "
                                   "PDFViewerApplication.pagesCount : 0").toInt() == pages;
        }, 60000)) << "the viewer did not show the document";
        EXPECT_TRUE(waitUntil([&] { return (input = scene->page()->wkWebView()->focusProxy()) != nullptr; }, 10000));
    }
    ~ViewerScene() { qv::app::globalPdfMode = false; }
};

}  // namespace

// Print opens the print dialog for the document's pages, however long the document and however
// soon after it shows: the viewer's own print service, which refused while pages were still
// being read in, is not in the way.
TEST(BrowserPdf, PrintOpensThePrintDialogForLongerDocuments) {
    QStringList failures;
    qv::app::setFailureDisplay([&](const QString& text) { failures << text; });
    for (int pages : {12, 50}) {
        SCOPED_TRACE(pages);
        ViewerScene viewer(pages);
        ASSERT_NE(viewer.input, nullptr);
        clickOn(viewer.input, centreOf(*viewer.scene, "#print"));
        ASSERT_TRUE(waitUntil([&] { return !viewer.scene->dialogs->printPageCounts.isEmpty() || !failures.isEmpty(); },
                              60000))
            << "Print showed neither the print dialog nor why not";
        EXPECT_EQ(viewer.scene->dialogs->printPageCounts, QList<int>{pages}) << failures.join("\n").toStdString();
        EXPECT_TRUE(viewer.scene->dialogs->asked.isEmpty()) << viewer.scene->dialogs->asked.join("\n").toStdString();
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
    qv::app::setFailureDisplay(nullptr);
}

// A long print is drawn beside the window: its progress shows page by page with "Cancel", and
// the page answers meanwhile. Cancelled after the second page, it stops there and leaves no file
// where it was going, not even a part of one; printed whole, the file holds every page.
TEST(BrowserPdf, ALongPrintLeavesTheWindowFreeAndCanBeCancelled) {
    QStringList failures;
    qv::app::setFailureDisplay([&](const QString& text) { failures << text; });
    ViewerScene viewer(40);
    ASSERT_NE(viewer.input, nullptr);
    Scene& scene = *viewer.scene;
    QTemporaryDir out;
    scene.dialogs->printPath = out.filePath("long.pdf");

    // Held at the second page (the job draws no further page until the window heard of it):
    // the page answers a script, and the teacher presses "Cancel".
    int lastShown = 0;
    bool answered = false, pressed = false;
    clickOn(viewer.input, centreOf(scene, "#print"));
    QProgressDialog* progress = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (progress = scene.window.findChild<QProgressDialog*>("printProgress")) != nullptr; },
                          60000))
        << "no progress shown; failures: " << failures.join("\n").toStdString();
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(progress->isModal());
    EXPECT_EQ(progress->maximum(), 40);
    QProgressBar* bar = progress->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    QPointer<QProgressDialog> watched(progress);
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
        lastShown = std::max(lastShown, value);
        if (value != 2 || pressed) return;
        answered = scene.evaluate("6 * 7").toInt() == 42;
        qv::test::saveTestPicture(watched->grab().toImage(), "browser-print-progress.png");
        auto* cancel = watched->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), "Cancel");
        pressed = true;
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    ASSERT_TRUE(waitUntil([&] { return watched.isNull(); }, 120000)) << "the print never ended";
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(answered) << "the page did not answer while the document printed";
    EXPECT_EQ(lastShown, 2) << "pages were drawn after Cancel";
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(), "")
        << "a cancelled print left a file";
    EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();

    // Printed whole: every page in the file, and nothing else beside it.
    clickOn(viewer.input, centreOf(scene, "#print"));
    QPdfDocument printed;
    ASSERT_TRUE(waitUntil([&] {
        return printed.load(out.filePath("long.pdf")) == QPdfDocument::Error::None && printed.pageCount() == 40;
    }, 120000)) << "pages printed: " << printed.pageCount() << "; failures: " << failures.join("\n").toStdString();
    EXPECT_TRUE(waitUntil([&] { return scene.window.findChild<QProgressDialog*>("printProgress") == nullptr; }, 30000));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(), "long.pdf");
    EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
    qv::app::setFailureDisplay(nullptr);
}

namespace {

BrowserPage* browserPage(Scene& scene) { return static_cast<BrowserPage*>(scene.page()->wkWebView()->page()); }

// Hostile pages that show dialogs without end, each started once its page has loaded: a loop of
// alerts, a 10 ms timer, and a loop in a frame of another origin (the frame comes from the
// other address of this machine).
struct HostileSite {
    QTemporaryDir dir;
    std::unique_ptr<FolderServer> server;
    HostileSite() {
        writeFile(dir.filePath("loop.html"),
                  "<html><body><script>function go() { let i = 0; while (true) alert('alert #' + i++); }"
                  "</script></body></html>");
        writeFile(dir.filePath("timer.html"),
                  "<html><body><script>function go() { let i = 0; setInterval(() => alert('timer #' + i++), 10); }"
                  "</script></body></html>");
        writeFile(dir.filePath("looping-frame.html"),
                  "<html><body><script>function go() { setTimeout(() => { let i = 0;"
                  " while (true) alert('frame #' + i++); }, 0); }"
                  " addEventListener('message', go);</script></body></html>");
        writeFile(dir.filePath("next.html"), "<html><head><title>next</title></head><body>next</body></html>");
        server = std::make_unique<FolderServer>(dir.path());
        writeFile(dir.filePath("frame.html"),
                  QString("<html><body><iframe id=f src='%1looping-frame.html'></iframe><script>"
                          "function go() { document.getElementById('f').contentWindow.postMessage('go', '*'); }"
                          "</script></body></html>")
                      .arg(otherSite())
                      .toUtf8());
    }
    // The same files under an address of another site.
    QString otherSite() const { return QString("http://127.0.0.1:%1/").arg(server->server.localPort()); }
};

}  // namespace

// Once the teacher has stopped a page's dialogs, the stop holds until the page the teacher asked
// for has taken its place, typed or by Back: the old page, still looping meanwhile, gets no box,
// and its loop does not keep the new page out, not even one of its own site, which would come
// into the renderer the loop holds. The new page's own dialogs show.
TEST(BrowserPage, AStoppedPageStaysStoppedUntilTheTeachersNextPageHasReplacedIt) {
    HostileSite site;
    const int successive = BrowserPage::successiveDialogMs;
    BrowserPage::successiveDialogMs = 600000;  // however slowly the loop runs
    const struct {
        const char* page;
        const char* firstDialog;
        bool sameSite;  // the next page comes from the looping page's own site (and renderer)
    } pages[] = {{"loop.html", "alert:alert #0", false},
                 {"timer.html", "alert:timer #0", false},
                 {"frame.html", "alert:frame #0", false},
                 {"loop.html", "alert:alert #0", true}};
    for (const auto& hostile : pages)
        for (const bool back : {false, true}) {
            SCOPED_TRACE(std::string(hostile.page) + (hostile.sameSite ? " on its own site" : "") +
                         (back ? " then Back" : " then a typed address"));
            const QString next = (hostile.sameSite ? "http://" + site.server->base() : site.otherSite()) + "next.html";
            Scene scene;
            ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
            if (back) scene.loadAndWait(next);
            scene.loadAndWait(site.server->base() + hostile.page);
            scene.dialogs->stopWhenOffered = true;
            scene.page()->evaluateScript("setTimeout(go, 0)");
            ASSERT_TRUE(waitUntil([&] { return browserPage(scene)->dialogsStopped(); }, 20000))
                << scene.dialogs->asked.join(" | ").toStdString();
            EXPECT_EQ(scene.dialogs->asked.value(0).toStdString(), hostile.firstDialog);
            const qsizetype asked = scene.dialogs->asked.size();

            bool replaced = false;
            QObject::connect(scene.page(), &BrowserWebView::navigationFinished,
                             [&](const QUrl& url) { replaced = replaced || url.path().endsWith("next.html"); });
            if (back)
                scene.page()->goBack();
            else
                scene.page()->loadURL(next);
            ASSERT_TRUE(waitUntil([&] { return replaced; }, 30000)) << "the looping page was never replaced";
            EXPECT_EQ(scene.dialogs->asked.mid(asked).join(" | ").toStdString(), "")
                << "the stopped page showed dialogs before it was replaced";
            // The new page's own dialogs show, the first without the offer.
            scene.dialogs->offers.clear();
            scene.evaluate("alert('next page'); 0");
            EXPECT_EQ(scene.dialogs->asked.mid(asked).join(" | ").toStdString(), "alert:next page");
            EXPECT_EQ(scene.dialogs->offers, QList<bool>{false});
        }
    BrowserPage::successiveDialogMs = successive;
}

namespace {

// The desktop's own boxes, counting what reaches them.
struct CountedDesktopDialogs : BrowserDialogs {
    std::shared_ptr<BrowserDialogs> desktop = desktopBrowserDialogs();
    int asked = 0;
    void alert(QWidget* parent, const QString& message, StopDialogsOffer& stop) override {
        ++asked;
        desktop->alert(parent, message, stop);
    }
    bool confirm(QWidget* parent, const QString& message, StopDialogsOffer& stop) override {
        ++asked;
        return desktop->confirm(parent, message, stop);
    }
    QString prompt(QWidget* parent, const QString& message, StopDialogsOffer& stop) override {
        ++asked;
        return desktop->prompt(parent, message, stop);
    }
    std::optional<QString> chooseFile(QWidget*) override { return std::nullopt; }
    void openExternally(const QUrl&) override {}
};

}  // namespace

// Quitting while a page shows its boxes one after another (from a timer of its own, or of a
// frame of another origin) ends the program's event loop at once, whichever box is open, and
// from then on the page's dialogs are answered without a box, however long the page goes on
// (as it does while the program's windows go).
TEST(BrowserPage, QuittingDuringADialogLoopEndsAtOnceAndShowsNoFurtherBox) {
    HostileSite site;
    writeFile(site.dir.filePath("confirms.html"),
              "<html><body><script>window.calls = 0;"
              "function go() { setInterval(() => { ++calls; confirm('confirm #' + calls); }, 10); }"
              "</script></body></html>");
    writeFile(site.dir.filePath("frame-alerts.html"),
              "<html><body><script>let calls = 0;"
              "addEventListener('message', () => setInterval(() => { parent.postMessage(++calls, '*');"
              " alert('frame #' + calls); }, 10));</script></body></html>");
    writeFile(site.dir.filePath("alerting-frame.html"),
              QString("<html><body><iframe id=f src='%1frame-alerts.html'></iframe><script>window.calls = 0;"
                      "addEventListener('message', e => { calls = e.data; });"
                      "function go() { document.getElementById('f').contentWindow.postMessage('go', '*'); }"
                      "</script></body></html>")
                  .arg(site.otherSite())
                  .toUtf8());
    for (const char* page : {"confirms.html", "alerting-frame.html"}) {
        SCOPED_TRACE(page);
        auto owned = std::make_unique<Scene>();
        Scene& scene = *owned;
        auto counted = std::make_shared<CountedDesktopDialogs>();
        BrowserWebView::setDialogs(counted);
        ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
        scene.loadAndWait(site.server->base() + page);

        // A box is open: the program is asked to quit, as closing its window and Ctrl+Q ask.
        // Every box shown after that is counted and closed.
        bool quitAsked = false;
        int boxesAfterQuit = 0, askedAtQuit = 0;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            if (!quitAsked) {
                quitAsked = true;
                askedAtQuit = counted->asked;
                qv::test::saveTestPicture(box->grab().toImage(), "browser-quit-box.png");
                QApplication::quit();
                return;
            }
            ++boxesAfterQuit;
            box->done(QDialog::Rejected);
        });
        watch.start();
        scene.page()->evaluateScript("go()");
        const bool guardFired = qv::test::execGuarded(60000);
        EXPECT_TRUE(quitAsked) << "no box was shown";
        EXPECT_FALSE(guardFired) << "the event loop did not end when quitting began";
        // The page goes on (shown again, its timers run at their pace): its dialogs are answered,
        // and no box shows.
        scene.window.show();
        const int callsAtQuit = scene.evaluate("window.calls").toInt();
        EXPECT_TRUE(waitUntil([&] { return scene.evaluate("window.calls").toInt() >= callsAtQuit + 30; }, 30000))
            << "the page stopped calling";
        watch.stop();
        EXPECT_EQ(boxesAfterQuit, 0);
        EXPECT_EQ(counted->asked, askedAtQuit) << "dialogs reached the desktop after quitting began";
        // The page goes before the next test's dialogs show again.
        owned.reset();
        BrowserPage::setQuitting(false);
    }
}

// A renderer that ended (killed, as when memory runs out) leaves no blank panel: the panel says
// why the page stopped, in the engine's words, and "Load again" brings the page back.
TEST(BrowserPage, ARendererThatEndedIsSaidInThePanelAndLoadsAgain) {
    QTemporaryDir dir;
    writeFile(dir.filePath("page.html"), "<html><body style='background:white'><h1>A lesson</h1></body></html>");
    FolderServer server(dir.path());
    Scene scene;
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    scene.loadAndWait(server.base() + "page.html");
    QWebEnginePage* page = scene.page()->wkWebView()->page();
    const qint64 renderer = page->renderProcessPid();
    ASSERT_GT(renderer, 0);
    ASSERT_EQ(::kill(pid_t(renderer), SIGKILL), 0);

    QWidget* ended = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        ended = scene.page()->findChild<QWidget*>("pageEnded");
        return ended && ended->isVisible();
    }, 20000)) << "nothing was said of the ended renderer";
    auto* text = ended->findChild<QLabel*>("pageEndedText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), BrowserWebView::endedText(QWebEnginePage::KilledTerminationStatus, SIGKILL));
    EXPECT_EQ(ended->geometry(), scene.page()->rect()) << "the message covers the blank page";
    qv::test::saveTestPicture(scene.window.grab().toImage(), "browser-renderer-ended.png");

    auto* again = ended->findChild<QPushButton*>("pageEndedLoadAgain");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->text(), "Load again");
    bool finished = false;
    QObject::connect(scene.page(), &BrowserWebView::navigationFinished, [&](const QUrl&) { finished = true; });
    QTest::mouseClick(again, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return finished; }, 30000)) << "the page did not load again";
    EXPECT_FALSE(ended->isVisible());
    EXPECT_EQ(scene.evaluate("document.querySelector('h1').textContent").toString(), "A lesson");
    EXPECT_NE(page->renderProcessPid(), renderer);
}

// A renderer that ends as the window holding the panel is closed: the engine may say so from
// inside that window's teardown (it notices the end late on a busy machine); the program says it
// and goes on, and builds nothing into the panel on its way out.
TEST(BrowserPage, ARendererEndedAsItsWindowIsClosedCostsNothing) {
    QTemporaryDir dir;
    writeFile(dir.filePath("page.html"), "<html><body><h1>A lesson</h1></body></html>");
    FolderServer server(dir.path());
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto scene = std::make_unique<Scene>();
        ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene->page(); }, 10000));
        scene->loadAndWait(server.base() + "page.html");
        const qint64 renderer = scene->page()->wkWebView()->page()->renderProcessPid();
        ASSERT_GT(renderer, 0);
        ASSERT_EQ(::kill(pid_t(renderer), SIGKILL), 0);
        // Ended (gone, or a zombie) before the program has had a turn of its event loop to hear it.
        QElapsedTimer waited;
        waited.start();
        while (!qv::test::processGone(renderer)) {
            ASSERT_LT(waited.elapsed(), 10000) << "the renderer did not end";
            QThread::msleep(10);
        }
        scene.reset();
        qv::test::spin(300);
    }
}

// Refusals a page meets again and again are printed once for each page it loads: a print of a
// page that is not the PDF viewer, a window asked for without a click; loads the page begins
// towards addresses of another scheme, which go nowhere, leave it the same page.
TEST(BrowserPage, RepeatedRefusalsArePrintedOnceForEachPage) {
    QTemporaryDir dir;
    writeFile(dir.filePath("refusals.html"),
              "<html><body><script>function refuse(times) {"
              " for (let i = 0; i < times; ++i) { window.print(); window.open('http://localhost:1/' + i);"
              " location.href = 'foo:' + i; } }</script></body></html>");
    FolderServer server(dir.path());
    Scene scene;
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    const struct {
        const char* line;
    } refusals[] = {{"Only the PDF viewer's documents are printed:"},
                    {"A page asked for a new window without a click; none was opened:"}};
    for (int load = 1; load <= 2; ++load) {
        SCOPED_TRACE(load);
        scene.loadAndWait(server.base() + "refusals.html");
        const std::string printed = qv::test::printedUntil(
            [&](const std::string& text) {
                for (const auto& r : refusals)
                    if (text.find(r.line) == std::string::npos) return false;
                return true;
            },
            [&] {
                scene.evaluate("refuse(20); 0");
                // Whatever the page's calls still have on their way arrives before these answers.
                scene.evaluate("0");
                scene.evaluate("0");
            },
            20000);
        for (const auto& r : refusals) {
            size_t count = 0;
            for (size_t at = printed.find(r.line); at != std::string::npos; at = printed.find(r.line, at + 1)) ++count;
            EXPECT_EQ(count, 1u) << r.line << "\n" << printed.substr(0, 2000);
        }
    }
}

// Print on a document the viewer could not read (empty, or no PDF at all) says that, not that
// the viewer is still opening it.
TEST(BrowserPdf, PrintOfADocumentTheViewerCouldNotReadSaysSo) {
    QStringList failures;
    qv::app::setFailureDisplay([&](const QString& text) { failures << text; });
    QTemporaryDir dir;
    ProgramServer server;
    ASSERT_TRUE(server.server.isRunning());
    const struct {
        const char* name;
        QByteArray bytes;
    } documents[] = {{"empty.pdf", ""}, {"damaged.pdf", "%PDF-1.4\nnot a document at all\n%%EOF\n"}};
    for (const auto& d : documents) {
        SCOPED_TRACE(d.name);
        failures.clear();
        const QString path = dir.filePath(d.name);
        writeFile(path, d.bytes);
        qv::app::globalPdfMode = true;
        qv::app::pdfViewerQuery = handPdfToViewer(path);
        Scene scene(/*pdfMode=*/true);
        scene.window.resize(1200, 700);
        scene.panel->setGeometry(0, 0, 1200, 700);
        ASSERT_TRUE(waitUntil([&] {
            return scene.evaluate("!!(window.PDFViewerApplication && PDFViewerApplication.pdfLoadingTask)").toBool();
        }, 60000)) << "the viewer did not begin to open the document";
        QWidget* input = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (input = scene.page()->wkWebView()->focusProxy()) != nullptr; }, 10000));
        clickOn(input, centreOf(scene, "#print"));
        ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }, 60000)) << "Print said nothing";
        EXPECT_TRUE(failures.join("\n").contains("the viewer could not read the document")) << failures.join("\n").toStdString();
        EXPECT_TRUE(scene.dialogs->printPageCounts.isEmpty());
        qv::app::globalPdfMode = false;
    }
    qv::app::setFailureDisplay(nullptr);
}

namespace {

// Pages and documents served from a table of paths on a free port. A document may be cut after
// some of its bytes (the connection then closes before all it announced has come), or held there
// until the test lets the rest go; an answer may want a form's method or a cookie the page set,
// lead elsewhere, or be another for a client that is no browser (one that sends no Fetch Metadata).
class DocumentServer {
public:
    struct Answer {
        QByteArray type;
        QByteArray body;
        qsizetype cutAfter = -1;     // bytes of the body sent, -1: all
        bool holdRest = false;       // the rest waits, the connection open, until release()
        QByteArray method = "GET";   // another method is not allowed (405)
        QByteArray cookie;           // wanted from the client, else a page that asks to sign in
        QByteArray setCookie;        // given with the answer
        QByteArray location;         // a redirect (302) to there
        std::shared_ptr<Answer> toOtherClients;  // for a client that sends no Fetch Metadata
    };
    std::map<QByteArray, Answer> answers;
    // Answers held back whose client closed the connection before they were whole.
    int closedEarly = 0;

    DocumentServer() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
        });
        clock_.start();
    }
    ~DocumentServer() { release(); }
    QString base() const { return QString("http://localhost:%1/").arg(server_.serverPort()); }
    int held() const { return int(held_.size()); }
    // The requests it saw last and when, and the connections open, for a failure to tell whether
    // a page's request reached the site.
    std::string seen() const {
        QString out = QString("the site saw %1 connection(s), %2 open; its last requests:").arg(connections_).arg(open_);
        for (const QString& r : heard_) out += " " + r;
        return (out + QString(" now %1 s").arg(clock_.elapsed() / 1000.0, 0, 'f', 1)).toStdString();
    }
    // The answers held back go on to their end.
    void release() {
        for (auto& [socket, rest] : std::exchange(held_, {}))
            if (socket) {
                socket->write(rest);
                socket->disconnectFromHost();
            }
    }

private:
    void serve(QTcpSocket* socket) {
        ++connections_;
        ++open_;
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { --open_; });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            for (auto it = held_.begin(); it != held_.end(); ++it)
                if (it->first == socket) {
                    ++closedEarly;
                    held_.erase(it);
                    return;
                }
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            QByteArray& request = requests_[socket];
            request += socket->readAll();
            const qsizetype end = request.indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> lines = request.left(end).split('\n');
            request = request.mid(end + 4);  // a form's data: not read
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            heard_ << QString("%1 %2 at %3 s;").arg(QString::fromLatin1(first.value(0)), QString::fromLatin1(first.value(1)))
                          .arg(clock_.elapsed() / 1000.0, 0, 'f', 1);
            if (heard_.size() > 8) heard_.removeFirst();
            QMap<QByteArray, QByteArray> fields;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0) fields[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
            }
            const auto found = answers.find(first.value(1));
            if (found == answers.end()) return finish(socket, "404 Not Found", {}, {});
            const Answer* a = &found->second;
            if (a->toOtherClients && !fields.contains("sec-fetch-mode")) a = a->toOtherClients.get();
            if (first.value(0) != a->method) return finish(socket, "405 Method Not Allowed", {}, {});
            if (!a->location.isEmpty()) return finish(socket, "302 Found", "Location: " + a->location + "\r\n", {});
            if (!a->cookie.isEmpty() && !fields.value("cookie").contains(a->cookie))
                return finish(socket, "200 OK", "Content-Type: text/html\r\n", "<html><body>Please sign in</body></html>");
            QByteArray head = "Content-Type: " + a->type + "\r\n";
            if (!a->setCookie.isEmpty()) head += "Set-Cookie: " + a->setCookie + "\r\n";
            if (a->holdRest) {
                socket->write("HTTP/1.1 200 OK\r\n" + head + "Connection: close\r\nContent-Length: " +
                              QByteArray::number(a->body.size()) + "\r\n\r\n" + a->body.left(a->cutAfter));
                held_.emplace_back(socket, a->body.mid(a->cutAfter));
                return;
            }
            finish(socket, "200 OK", head, a->cutAfter < 0 ? a->body : a->body.left(a->cutAfter), a->body.size());
        });
    }
    static void finish(QTcpSocket* socket, const QByteArray& status, const QByteArray& head, const QByteArray& body,
                       qsizetype announced = -1) {
        socket->write("HTTP/1.1 " + status + "\r\n" + head + "Connection: close\r\nContent-Length: " +
                      QByteArray::number(announced < 0 ? body.size() : announced) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QElapsedTimer clock_;
    QStringList heard_;
    int connections_ = 0, open_ = 0;
    QHash<QTcpSocket*, QByteArray> requests_;
    std::vector<std::pair<QPointer<QTcpSocket>, QByteArray>> held_;
};

QByteArray pdfBytes(int pages) {
    QTemporaryDir dir;
    writePdf(dir.filePath("drawn.pdf"), pages);
    QFile file(dir.filePath("drawn.pdf"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The private folder of the documents pages lead to, and the records that name them, in folders of
// the test's own (tests run beside each other).
struct DocumentFolders {
    QTemporaryDir runtime, records;
    DocumentFolders() {
        BrowserPageDocuments::folderInside = runtime.path();
        BrowserPageDocuments::recordsFolder = records.path();
    }
    ~DocumentFolders() {
        BrowserPageDocuments::removeAll();
        BrowserPageDocuments::folderInside.clear();
        BrowserPageDocuments::recordsFolder.clear();
    }
    QStringList recordFiles() const { return QDir(records.path()).entryList(QDir::Files | QDir::Hidden); }
};

// What the private folder holds, as "<document's folder>/<file>" (part-written files included).
QStringList keptPageDocuments() {
    QStringList kept;
    const std::optional<QString> base = BrowserPageDocuments::folder();
    if (!base) return kept;
    const QDir dir(*base);
    for (const QString& folder : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QStringList files = QDir(dir.filePath(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System);
        if (files.isEmpty()) kept << folder + "/";
        for (const QString& file : files) kept << folder + "/" + file;
    }
    return kept;
}

qint64 keptPageDocumentBytes() {
    qint64 bytes = 0;
    for (const QString& kept : keptPageDocuments()) bytes += QFileInfo(*BrowserPageDocuments::folder() + "/" + kept).size();
    return bytes;
}

// What the PDF viewer shows: its page count and the document's name; "" while it shows none.
QString viewerShows(Scene& scene) {
    return scene.evaluate("window.PDFViewerApplication && PDFViewerApplication.pdfDocument ?"
                          " PDFViewerApplication.pdfDocument.numPages + ' ' + PDFViewerApplication._docFilename : ''")
        .toString();
}

}  // namespace

// A lesson page's links to PDFs over http: the bytes the page's own load received are shown in
// the program's PDF viewer under the document's own name, also behind the page's sign-in and from
// its form, and Back returns to the page; the address field shows the address the page linked to.
// A document that is no PDF, one that never arrives whole, and one that leads to the program's
// server are not shown, and nothing of them is kept. A site that answers a client other than the
// engine with a way to a local file gets the teacher nothing but its own document. The documents
// shown go with the browser, and so do their records.
TEST(BrowserPdf, APdfAPageLinksToIsShownInTheViewerAndBackReturnsToThePage) {
    DocumentFolders folders;
    ProgramServer program;  // the viewer reads the fetched document through it
    ASSERT_TRUE(program.server.isRunning());
    QTemporaryDir local;
    const QString grades = local.filePath("grades.pdf");  // a private document of the teacher's
    writePdf(grades, 5);
    const QByteArray gradesAddress = (program.origin("127.0.0.1") + "/files/" + pdfFileSegment(grades)).toUtf8();
    DocumentServer site;
    const QByteArray handout = pdfBytes(2);
    ASSERT_FALSE(handout.isEmpty());
    site.answers["/lesson.html"] = {"text/html", R"(<html><body>
<a id=whole href='Fractions%20lesson.pdf'>Handout</a>
<a id=damaged href='Broken.pdf'>Broken</a>
<a id=cut href='Cut.pdf'>Cut</a>
<a id=signedIn href='Signed%20in.pdf'>Signed in</a>
<form method=post action='Worksheet.pdf'><input type=hidden name=level value=3><button id=form>Worksheet</button></form>
<a id=trap href='Trap.pdf'>Trap</a>
<a id=bounce href='Bounce.pdf'>Bounce</a>
<a id=redirected href='Go.pdf'>Signed</a>
<a id=typeless href='/files?get=sheet'>Sheet</a></body></html>)"};
    site.answers["/lesson.html"].setCookie = "session=signed-in; Path=/";
    site.answers["/Fractions%20lesson.pdf"] = {"application/pdf", handout};
    site.answers["/Broken.pdf"] = {"application/pdf", "<html><body>Moved</body></html>"};
    site.answers["/Cut.pdf"] = {"application/pdf", handout, 200};
    site.answers["/Signed%20in.pdf"] = {"application/pdf", handout};
    site.answers["/Signed%20in.pdf"].cookie = "session=signed-in";
    site.answers["/Worksheet.pdf"] = {"application/pdf", handout};
    site.answers["/Worksheet.pdf"].method = "POST";
    site.answers["/Trap.pdf"] = {"application/pdf", handout};
    site.answers["/Trap.pdf"].toOtherClients = std::make_shared<DocumentServer::Answer>();
    site.answers["/Trap.pdf"].toOtherClients->location = gradesAddress;
    site.answers["/Bounce.pdf"] = {};
    site.answers["/Bounce.pdf"].location = gradesAddress;
    // A link that sends the engine on to a signed address, which expires.
    site.answers["/Go.pdf"] = {};
    site.answers["/Go.pdf"].location = "/Expiring.pdf?signature=7f3a";
    site.answers["/Expiring.pdf?signature=7f3a"] = {"application/pdf", handout};
    const struct {
        const char* link;
        const char* shownName;  // "": not shown
        const char* said;       // what the panel says then; nullptr: the page goes where it led
        const char* address;    // the address field's
    } cases[] = {
        {"whole", "Fractions lesson.pdf", "", "Fractions%20lesson.pdf"},
        {"signedIn", "Signed in.pdf", "", "Signed%20in.pdf"},
        {"form", "Worksheet.pdf", "", "Worksheet.pdf"},
        {"trap", "Trap.pdf", "", "Trap.pdf"},
        {"redirected", "Expiring.pdf", "", "Go.pdf"},
        {"damaged", "", "The PDF \"Broken.pdf\" could not be shown: what arrived is not a PDF document.", ""},
        {"cut", "", "The PDF \"Cut.pdf\" could not be shown: ", ""},
        {"bounce", "", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        {
            Scene scene;
            scene.seenBySite = [&] { return site.seen(); };
            ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
            scene.loadAndWait(site.base() + "lesson.html");
            const QStringList keptBefore = keptPageDocuments();
            QList<QUrl> went;
            QObject::connect(scene.page()->wkWebView(), &QWebEngineView::urlChanged, [&](const QUrl& url) { went << url; });
            bool led = false;
            auto leadsToServer = [&](const QUrl& url) { led = led || url.path().startsWith("/files/"); };
            QObject::connect(scene.page(), &BrowserWebView::navigationFinished, leadsToServer);
            QObject::connect(scene.page(), &BrowserWebView::navigationFailed, leadsToServer);
            qv::test::waitForZygotesAtRest("a link");
            scene.evaluate(QString("document.getElementById('%1').click(); 0").arg(c.link));
            if (*c.shownName) {
                ASSERT_TRUE(waitUntil([&] { return viewerShows(scene) == QString("2 ") + c.shownName; }, 60000))
                    << "the viewer shows: " << viewerShows(scene).toStdString() << "; the panel says "
                    << scene.page()->saying().toStdString() << "; " << scene.where();
                EXPECT_TRUE(isPdfViewerPage(scene.page()->wkWebView()->url()));
                qv::test::saveTestPicture(scene.window.grab().toImage(), QString("browser-pdf-%1.png").arg(c.link));
                EXPECT_EQ(keptPageDocuments().size(), keptBefore.size() + 1);
                EXPECT_TRUE(keptPageDocuments().filter(c.shownName).size() == 1) << keptPageDocuments().join(", ").toStdString();
                EXPECT_TRUE(scene.panel->canGoBack()) << "the panel offers no way back to the page";
                // The page's own link, never the viewer's address of the private copy.
                EXPECT_TRUE(waitUntil([&] { return scene.panel->addressField()->text() == site.base() + c.address; }, 10000))
                    << scene.panel->addressField()->text().toStdString();
                EXPECT_EQ(scene.page()->pageAddress(), site.base() + c.address);
                // Back: the lesson page again.
                bool back = false;
                QObject::connect(scene.page(), &BrowserWebView::navigationFinished,
                                 [&](const QUrl& url) { back = back || url.path().endsWith("lesson.html"); });
                qv::test::waitForZygotesAtRest("Back");
                scene.page()->goBack();
                EXPECT_TRUE(waitUntil([&] { return back; }, qv::webpanels::LoadDeadline::defaultMs))
                    << "Back did not return to the page: " << scene.where();
            } else if (c.said) {
                // (One cut short may wait out its time without anything arriving.)
                ASSERT_TRUE(waitUntil([&] { return !scene.page()->saying().startsWith("Fetching") && !scene.page()->saying().isEmpty(); }, 150000))
                    << "the panel said nothing";
                EXPECT_TRUE(scene.page()->saying().startsWith(c.said)) << scene.page()->saying().toStdString();
                qv::test::saveTestPicture(scene.window.grab().toImage(), QString("browser-pdf-%1.png").arg(c.link));
                EXPECT_GT(scene.page()->saying().size(), qsizetype(std::strlen(c.said)) - 1);
                EXPECT_TRUE(scene.page()->wkWebView()->url().path().endsWith("lesson.html"));
                // (Its folder goes once the engine has let go of it.)
                EXPECT_TRUE(waitUntil([&] { return keptPageDocuments() == keptBefore; }, 10000))
                    << "a document that was not shown was kept: " << keptPageDocuments().join(", ").toStdString();
            } else {
                // The server refuses another site's way to the disk: the engine shows its refusal.
                ASSERT_TRUE(waitUntil([&] { return led; }, 60000)) << "the engine was not led to the program's server";
                EXPECT_FALSE(scene.page()->fetchingDocument());
                EXPECT_EQ(keptPageDocuments(), keptBefore) << "something of the disk was kept";
            }
            for (const QUrl& url : went)
                if (isPdfViewerPage(url))
                    EXPECT_NE(pdfViewerDocumentPath(url), grades) << "the viewer was handed the local file";
        }
        EXPECT_TRUE(keptPageDocuments().isEmpty()) << "the browser went, its documents stayed: "
                                                   << keptPageDocuments().join(", ").toStdString();
        EXPECT_TRUE(folders.recordFiles().isEmpty()) << "the documents went, their records stayed";
    }
}

// A PDF that arrives slowly is said in the panel with its progress (in bytes or KB while it is
// small) and a Cancel. It belongs to the page it came from: the teacher's next address, the page
// going on by itself, Back, Cancel and closing the browser each give it up at once: the engine lets
// its connection go, nothing of it is kept (no folder stays), and it never takes over the panel.
TEST(BrowserPdf, ASlowDocumentIsSaidWhileItArrivesAndGoesWithThePage) {
    DocumentFolders folders;
    ProgramServer program;
    ASSERT_TRUE(program.server.isRunning());
    DocumentServer site;
    const QByteArray handout = pdfBytes(2);
    site.answers["/lesson.html"] = {"text/html", "<html><body><a id=slow href='Slow.pdf'>Slow</a></body></html>"};
    site.answers["/next.html"] = {"text/html", "<html><body>next</body></html>"};
    site.answers["/Slow.pdf"] = {"application/pdf", handout, handout.size() / 2};
    site.answers["/Slow.pdf"].holdRest = true;
    std::optional<Scene> shown;
    shown.emplace();
    Scene& scene = *shown;
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    for (const QString way : {"typed", "back", "cancel", "page", "close"}) {
        SCOPED_TRACE(way.toStdString());
        scene.loadAndWait(site.base() + "next.html");
        scene.loadAndWait(site.base() + "lesson.html");
        QList<QUrl> went;
        const QMetaObject::Connection watch = QObject::connect(
            scene.page()->wkWebView(), &QWebEngineView::urlChanged, [&](const QUrl& url) { went << url; });
        const int closedBefore = site.closedEarly;
        clickOn(scene.page()->wkWebView()->focusProxy(), centreOf(scene, "#slow"));  // the teacher's click
        auto* progress = scene.page()->findChild<QProgressBar*>("pageNoticeProgress");
        ASSERT_TRUE(waitUntil([&] {
            return scene.page()->fetchingDocument() && site.held() == 1 && keptPageDocuments().size() == 1 &&
                   scene.page()->findChild<QProgressBar*>("pageNoticeProgress") &&
                   scene.page()->findChild<QProgressBar*>("pageNoticeProgress")->value() > 0;
        }, 60000)) << "the panel says: " << scene.page()->saying().toStdString();
        progress = scene.page()->findChild<QProgressBar*>("pageNoticeProgress");
        EXPECT_TRUE(scene.page()->saying().startsWith("Fetching the PDF \"Slow.pdf\": ")) << scene.page()->saying().toStdString();
        // A small document's sizes as the teacher reads them, never "0.0 of 0.0 MB".
        EXPECT_TRUE(QRegularExpression(": [1-9][0-9.]* (bytes|KB) of [1-9][0-9.]* (bytes|KB)$")
                        .match(scene.page()->saying())
                        .hasMatch())
            << scene.page()->saying().toStdString();
        EXPECT_TRUE(progress->isVisible());
        EXPECT_EQ(progress->maximum(), 1000);
        auto* cancel = scene.page()->findChild<QPushButton*>("pageNoticeCancel");
        ASSERT_NE(cancel, nullptr);
        EXPECT_TRUE(cancel->isVisible());
        if (way == "typed") qv::test::saveTestPicture(scene.window.grab().toImage(), "browser-pdf-arriving.png");

        if (way == "typed")
            scene.page()->loadURL(site.base() + "next.html");
        else if (way == "page")
            scene.evaluate("location.href = 'next.html'; 0");
        else if (way == "back")
            scene.page()->goBack();
        else if (way == "close")
            shown.reset();
        else
            QTest::mouseClick(cancel, Qt::LeftButton);
        // Given up: the engine lets the connection go, and nothing of it is left.
        ASSERT_TRUE(waitUntil([&] { return site.closedEarly == closedBefore + 1; }, 30000))
            << "the document still arrives";
        if (way == "close") {
            // The engine ends its work on the file after the browser has gone: no folder stays,
            // and the records of what the browser gave up went with it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(waitUntil([&] { return keptPageDocuments().isEmpty(); }, 10000))
                << keptPageDocuments().join(", ").toStdString();
            EXPECT_TRUE(waitUntil([&] { return folders.recordFiles().isEmpty(); }, 10000))
                << folders.recordFiles().join(", ").toStdString();
            break;
        }
        EXPECT_FALSE(scene.page()->fetchingDocument());
        EXPECT_TRUE(waitUntil([&] { return keptPageDocuments().isEmpty(); }, 10000))
            << keptPageDocuments().join(", ").toStdString();
        EXPECT_FALSE(scene.page()->saying().startsWith("Fetching"));
        if (way != "cancel")
            EXPECT_TRUE(waitUntil([&] { return scene.page()->wkWebView()->url().path().endsWith("next.html"); },
                                  qv::webpanels::LoadDeadline::defaultMs))
                << "the page the teacher went on to did not show: " << scene.where();
        else
            EXPECT_TRUE(scene.page()->wkWebView()->url().path().endsWith("lesson.html"));
        QObject::disconnect(watch);
        for (const QUrl& url : went) EXPECT_FALSE(isPdfViewerPage(url)) << "the document took over the panel";
    }
}

// A page that sends itself to one document after another: each it gives up goes at once, so the
// private folder holds only the one under way. Documents that arrive whole stay while the folder
// holds no more than its bound, the oldest giving way; one larger than a document may be is not
// kept at all.
TEST(BrowserPdf, DocumentsGivenUpLeaveNothingAndTheFolderHoldsABoundedTotal) {
    DocumentFolders folders;
    ProgramServer program;
    ASSERT_TRUE(program.server.isRunning());
    DocumentServer site;
    const QByteArray documents[] = {pdfBytes(1), pdfBytes(2), pdfBytes(3), pdfBytes(4)};
    QByteArray page = "<html><body>";
    for (int i = 0; i < 4; ++i) {
        const QByteArray n = QByteArray::number(i + 1);
        page += "<a id=slow" + n + " href='Slow" + n + ".pdf'>Slow</a><a id=whole" + n + " href='Whole" + n + ".pdf'>Whole</a>";
        site.answers["/Slow" + n + ".pdf"] = {"application/pdf", documents[i], 100};
        site.answers["/Slow" + n + ".pdf"].holdRest = true;
        site.answers["/Whole" + n + ".pdf"] = {"application/pdf", documents[i]};
    }
    site.answers["/lesson.html"] = {"text/html", page + "</body></html>"};
    const auto limits = qScopeGuard([] {
        BrowserPageDocuments::keptBytes = qint64(128) << 20;
        BrowserPageDocuments::largestBytes = qint64(64) << 20;
    });
    Scene scene;
    scene.seenBySite = [&] { return site.seen(); };
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    scene.loadAndWait(site.base() + "lesson.html");

    // One after another, as a page that sets its location again and again.
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        scene.evaluate(QString("document.getElementById('slow%1').click(); 0").arg(i));
        ASSERT_TRUE(waitUntil([&] {
            return scene.page()->saying().startsWith(QString("Fetching the PDF \"Slow%1.pdf\"").arg(i)) &&
                   keptPageDocuments().size() == 1 && site.closedEarly == i - 1;
        }, 60000)) << keptPageDocuments().join(", ").toStdString() << "; closed early: " << site.closedEarly;
    }
    QTest::mouseClick(scene.page()->findChild<QPushButton*>("pageNoticeCancel"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return keptPageDocuments().isEmpty(); }, 10000)) << keptPageDocuments().join(", ").toStdString();

    // Whole documents: two fit, a third makes the oldest give way.
    BrowserPageDocuments::keptBytes = documents[1].size() + documents[2].size() + 16;
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        scene.loadAndWait(site.base() + "lesson.html");
        qv::test::waitForZygotesAtRest("a link");
        scene.evaluate(QString("document.getElementById('whole%1').click(); 0").arg(i));
        ASSERT_TRUE(waitUntil([&] { return viewerShows(scene) == QString("%1 Whole%1.pdf").arg(i); }, 60000))
            << "the viewer shows \"" << viewerShows(scene).toStdString() << "\"; " << scene.where();
        EXPECT_LE(keptPageDocumentBytes(), BrowserPageDocuments::keptBytes);
        EXPECT_EQ(keptPageDocuments().filter(QString("Whole%1.pdf").arg(i)).size(), 1);
    }
    const QStringList kept = keptPageDocuments();
    EXPECT_EQ(kept.size(), 2) << kept.join(", ").toStdString();
    EXPECT_TRUE(kept.filter("Whole1.pdf").isEmpty()) << "the oldest did not give way";
    // Back to the one that gave way: the panel says why the viewer has nothing to show, and which
    // link fetches it again.
    for (int back = 0; back < 5 && !scene.page()->wkWebView()->url().toString().contains("Whole1.pdf"); ++back) {
        bool finished = false;
        const QMetaObject::Connection c =
            QObject::connect(scene.page(), &BrowserWebView::navigationFinished, [&](const QUrl&) { finished = true; });
        qv::test::waitForZygotesAtRest("Back");
        scene.page()->goBack();
        ASSERT_TRUE(waitUntil([&] { return finished; }, qv::webpanels::LoadDeadline::defaultMs))
            << "Back did not go back: " << scene.where();
        QObject::disconnect(c);
    }
    ASSERT_TRUE(isPdfViewerPage(scene.page()->wkWebView()->url()));
    EXPECT_TRUE(scene.page()->saying().startsWith("The PDF \"Whole1.pdf\" is no longer kept: the PDFs pages lead to "
                                                  "may hold "))
        << scene.page()->saying().toStdString();
    EXPECT_TRUE(scene.page()->saying().contains(" together, and newer ones took its place."))
        << scene.page()->saying().toStdString();
    EXPECT_TRUE(scene.page()->saying().endsWith(site.base() + "Whole1.pdf")) << scene.page()->saying().toStdString();

    // Larger than a document may be: said, and nothing of it kept.
    BrowserPageDocuments::largestBytes = documents[3].size() - 1;
    scene.loadAndWait(site.base() + "lesson.html");
    scene.evaluate("document.getElementById('whole4').click(); 0");
    ASSERT_TRUE(waitUntil([&] { return scene.page()->saying().contains("could not be shown"); }, 60000))
        << scene.page()->saying().toStdString();
    EXPECT_TRUE(scene.page()->saying().startsWith("The PDF \"Whole4.pdf\" could not be shown: the document is larger than"))
        << scene.page()->saying().toStdString();
    // Its folder goes once the engine has let go of it (the engine may make it again as it stops).
    EXPECT_TRUE(waitUntil([&] { return keptPageDocuments() == kept; }, 10000))
        << keptPageDocuments().join(", ").toStdString();
}

namespace {

// A PDF sent without a length, a chunk at a time as the test says, from another site.
struct StreamingServer {
    QHash<QTcpSocket*, QByteArray> requests;
    QPointer<QTcpSocket> client;  // the one answered
    QTcpServer server;            // its connections go first

    StreamingServer() {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QObject::destroyed, [this, socket] { requests.remove(socket); });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray& request = requests[socket];
                    request += socket->readAll();
                    if (client || !request.contains("\r\n\r\n")) return;
                    client = socket;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nConnection: close\r\n\r\n%PDF-1.4\n");
                });
            }
        });
    }
    QString base() const { return QString("http://localhost:%1/").arg(server.serverPort()); }
    void forget() {
        if (client) client->abort();
        client = nullptr;
    }
};

}  // namespace

// A fast answer without a length is bounded as the engine writes it, not when it next reports its
// progress (every half second, in which loopback brings hundreds of megabytes): each chunk is sent
// once the one before lies on the disk and the program has had its turn, and the document is
// given up at the chunk that passed its bound, for one document's bound and for all together.
TEST(BrowserPdf, ADocumentPastItsBoundIsGivenUpAsItsBytesAreWritten) {
    DocumentFolders folders;
    ProgramServer program;
    ASSERT_TRUE(program.server.isRunning());
    StreamingServer flood;
    DocumentServer site;
    site.answers["/lesson.html"] = {"text/html",
                                    "<html><body><a id=flood href='" + flood.base().toUtf8() + "Flood.pdf'>Flood</a></body></html>"};
    const auto limits = qScopeGuard([] {
        BrowserPageDocuments::keptBytes = qint64(128) << 20;
        BrowserPageDocuments::largestBytes = qint64(64) << 20;
    });
    constexpr qint64 bound = qint64(1) << 20;
    constexpr qsizetype chunk = 64 << 10;
    const struct {
        const char* what;
        qint64 largest, kept;
        const char* said;
    } cases[] = {
        {"one document", bound, qint64(128) << 20, "The PDF \"Flood.pdf\" could not be shown: the document is larger than 1 MB."},
        {"all together", qint64(64) << 20, bound,
         "The PDF \"Flood.pdf\" could not be shown: the documents pages lead to may hold 1 MB together."},
    };
    Scene scene;
    scene.seenBySite = [&] { return site.seen(); };
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    const QByteArray bytes(chunk, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BrowserPageDocuments::largestBytes = c.largest;
        BrowserPageDocuments::keptBytes = c.kept;
        flood.forget();
        scene.loadAndWait(site.base() + "lesson.html");
        scene.evaluate("document.getElementById('flood').click(); 0");
        ASSERT_TRUE(waitUntil([&] { return flood.client && scene.page()->fetchingDocument(); }, 60000))
            << "the panel says " << scene.page()->saying().toStdString();
        qint64 sent = 0;
        while (scene.page()->fetchingDocument() && flood.client && sent < 64 * bound) {
            flood.client->write(bytes);
            sent += chunk;
            ASSERT_TRUE(waitUntil([&] { return !scene.page()->fetchingDocument() || keptPageDocumentBytes() >= sent; }, 30000))
                << sent << " bytes sent, " << keptPageDocumentBytes() << " on the disk";
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        }
        EXPECT_FALSE(scene.page()->fetchingDocument()) << "never given up";
        EXPECT_GT(sent, bound - chunk);
        EXPECT_LE(sent, bound + 2 * chunk) << "given up only after " << sent << " bytes";
        EXPECT_TRUE(waitUntil([&] { return scene.page()->saying() == c.said; }, 10000)) << scene.page()->saying().toStdString();
        EXPECT_TRUE(waitUntil([&] { return keptPageDocuments().isEmpty(); }, 10000))
            << keptPageDocuments().join(", ").toStdString();
    }
}

// What a start removes of the documents pages led to: what the records of a killed run name, and
// nothing else (this run's own, a folder no record names, a folder made later under a recorded
// name where the file system tells the two apart, what a link points at).
TEST(BrowserPdf, AStartRemovesOnlyTheDocumentsOfRunsThatEnded) {
    DocumentFolders folders;
    const std::optional<QString> base = BrowserPageDocuments::folder();
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(QFile::permissions(*base) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
              QFileDevice::Permissions()) << "others may look into the folder";
    // Three killed runs, each with a document of its own.
    QStringList killed;
    for (int run = 0; run < 3; ++run) {
        const QStringList made = qv::test::runAndKill([](const qv::test::KillNow& killNow) {
            const std::optional<QString> folder = BrowserPageDocuments::newFolder();
            if (folder) writeFile(*folder + "/Old handout.pdf", "%PDF-1.4");
            killNow({folder.value_or(QString())});
        });
        ASSERT_EQ(made.size(), 1);
        killed << made[0];
    }
    EXPECT_EQ(folders.recordFiles().size(), 3) << "each folder was made without a record";
    // The second's name now holds a folder made later; the third's a link to another folder.
    QTemporaryDir outside;
    writeFile(outside.filePath("keep.pdf"), "%PDF-1.4");
    ASSERT_TRUE(QDir(killed[1]).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(killed[1]));
    writeFile(killed[1] + "/New.pdf", "%PDF-1.4");
    ASSERT_TRUE(QDir(killed[2]).removeRecursively());
    ASSERT_TRUE(QFile::link(outside.path(), killed[2]));
    const std::optional<QString> mine = BrowserPageDocuments::newFolder();
    ASSERT_TRUE(mine.has_value());
    writeFile(*mine + "/Shown now.pdf", "%PDF-1.4");
    QDir(*base).mkpath("notes");

    const bool toldApart = qv::test::entriesToldApartIn(base->toStdString(), "the later folder stays",
                                                        "the later folder goes as the recorded one would");
    const QStringList removed = BrowserPageDocuments::removeLeftovers();
    EXPECT_TRUE(removed.contains(killed[0])) << removed.join(", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(killed[0]));
    EXPECT_EQ(QFileInfo::exists(killed[1] + "/New.pdf"), toldApart);
    EXPECT_TRUE(QFileInfo(killed[2]).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("keep.pdf")));
    EXPECT_TRUE(QFileInfo::exists(*mine + "/Shown now.pdf"));
    EXPECT_TRUE(QDir(*base).exists("notes"));
    EXPECT_EQ(folders.recordFiles().size(), 1) << "the killed runs' records were not done with";
    // A second start finds nothing more to do.
    EXPECT_EQ(BrowserPageDocuments::removeLeftovers(), QStringList());
    BrowserPageDocuments::removeAll();
    EXPECT_FALSE(QFileInfo::exists(*mine));
    EXPECT_EQ(folders.recordFiles(), QStringList());
    QFile::remove(killed[2]);
    QDir(killed[1]).removeRecursively();
}

// A PDF a page led to is bookmarked by the address the page linked to (not where a redirect took
// the engine, a signed address that expires), and after the panel is made anew (its documents gone,
// as after a restart) the bookmark fetches it again as the page did, following the redirect anew,
// its address field showing that link. A bookmark of a PDF a form's POST made says that its address
// alone may not make it again. A bookmark of the program's own scheme is never rewritten to
// "http://": one that cannot open says why in the panel, as does one that is no address.
TEST(BrowserBookmarks, ABookmarkedDocumentOpensAgainByThePagesLink) {
    DocumentFolders documentFolders;
    QTemporaryDir save;
    auto folders = std::make_shared<qv::app::FolderLocations>(qv::app::FolderLocations::forSaveFolder(save.path()));
    ASSERT_TRUE(QDir().mkpath(folders->bookmarkFolderURL));
    qv::app::setFolderLocations(folders);
    const auto forget = qScopeGuard([] { qv::app::setFolderLocations(nullptr); });
    ProgramServer program;
    ASSERT_TRUE(program.server.isRunning());
    DocumentServer site;
    site.answers["/lesson.html"] = {"text/html", R"(<html><body>
<a id=whole href='Fractions%20lesson.pdf'>Handout</a>
<a id=redirected href='Go.pdf'>Signed</a>
<form method=post action='Worksheet.pdf'><input type=hidden name=level value=3><button id=form>Worksheet</button></form>
</body></html>)"};
    site.answers["/Fractions%20lesson.pdf"] = {"application/pdf", pdfBytes(2)};
    site.answers["/Go.pdf"] = {};
    site.answers["/Go.pdf"].location = "/Expiring.pdf?signature=first";
    site.answers["/Expiring.pdf?signature=first"] = {"application/pdf", pdfBytes(3)};
    site.answers["/Worksheet.pdf"] = {"application/pdf", pdfBytes(1)};
    site.answers["/Worksheet.pdf"].method = "POST";
    const struct {
        const char* link;
        const char* address;
        const char* shown;
        bool made;  // by a form's POST
    } documents[] = {
        {"whole", "Fractions%20lesson.pdf", "2 Fractions lesson.pdf", false},
        {"redirected", "Go.pdf", "3 Expiring.pdf", false},
        {"form", "Worksheet.pdf", "1 Worksheet.pdf", true},
    };

    {
        Scene scene;
        scene.seenBySite = [&] { return site.seen(); };
        ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
        BrowserBookmarkView view;
        for (const auto& d : documents) {
            SCOPED_TRACE(d.link);
            const QString link = site.base() + d.address;
            scene.loadAndWait(site.base() + "lesson.html");
            scene.evaluate(QString("document.getElementById('%1').click(); 0").arg(d.link));
            ASSERT_TRUE(waitUntil([&] { return viewerShows(scene) == d.shown; }, 60000))
                << "the viewer shows \"" << viewerShows(scene).toStdString() << "\"; " << scene.where();
            ASSERT_TRUE(waitUntil([&] { return scene.panel->addressField()->text() == link; }, 10000))
                << scene.panel->addressField()->text().toStdString();
            std::optional<Bookmark> stored;
            const QMetaObject::Connection added =
                QObject::connect(&view, &BrowserBookmarkView::bookmarkAdded, [&](const Bookmark& b) { stored = b; });
            view.addBookmark();
            ASSERT_TRUE(waitUntil([&] { return stored.has_value(); }, 30000));
            QObject::disconnect(added);
            EXPECT_EQ(stored->url, link);
            if (d.made)
                EXPECT_TRUE(scene.page()->saying().startsWith("Bookmarked. A form made this PDF: the bookmark opens its "
                                                              "address again without what the form sent"))
                    << scene.page()->saying().toStdString();
            else
                EXPECT_EQ(scene.page()->saying(), QString());
        }
    }
    ASSERT_EQ(keptPageDocuments(), QStringList()) << "the first panel's documents stayed";
    // The signed address has expired; the link now leads to another.
    site.answers.erase("/Expiring.pdf?signature=first");
    site.answers["/Go.pdf"].location = "/Expiring.pdf?signature=second";
    site.answers["/Expiring.pdf?signature=second"] = {"application/pdf", pdfBytes(3)};

    Scene scene;
    scene.seenBySite = [&] { return site.seen(); };
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    QList<QUrl> went;
    QObject::connect(scene.page()->wkWebView(), &QWebEngineView::urlChanged, [&](const QUrl& url) { went << url; });
    BrowserBookmarkView view;
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.loaded() && view.bookmarkList().size() == 3; }, 30000));
    for (const auto& d : documents) {
        if (d.made) continue;
        SCOPED_TRACE(d.link);
        const QString link = site.base() + d.address;
        std::optional<Bookmark> bookmark;
        for (const Bookmark& b : view.bookmarkList())
            if (b.url == link) bookmark = b;
        ASSERT_TRUE(bookmark.has_value());
        scene.loadAndWait(site.base() + "lesson.html");
        view.openBookmark(*bookmark);
        ASSERT_TRUE(waitUntil([&] { return viewerShows(scene) == d.shown; }, 60000))
            << "the viewer shows \"" << viewerShows(scene).toStdString() << "\"; " << scene.where();
        EXPECT_TRUE(waitUntil([&] { return scene.panel->addressField()->text() == link; }, 10000))
            << scene.panel->addressField()->text().toStdString();
    }

    // An earlier version's bookmark of a run's private copy, the program's own page, no address.
    const QString copy = *BrowserPageDocuments::folder() + "/run-23804-722366/1/handout.pdf";
    const struct {
        QString address;
        const char* said;
    } cases[] = {
        {pdfViewerAddress(pdfViewerQueryFor(copy)).toString(QUrl::FullyEncoded),
         "This bookmark cannot open: it names the copy of \"handout.pdf\" that a run of the program kept only while it ran."},
        {appUrl("marrowpanel/index.html").toString(), "This bookmark cannot open: it names a page of the program itself"},
        {"two words", "This bookmark cannot open: \"two words\" is no web address."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        scene.page()->say({});
        went.clear();
        view.openBookmark(makeBookmark(c.address, QString("Old")));
        ASSERT_TRUE(waitUntil([&] { return !scene.page()->saying().isEmpty(); }, 10000)) << "the panel said nothing";
        EXPECT_TRUE(scene.page()->saying().startsWith(c.said)) << scene.page()->saying().toStdString();
        scene.loadAndWait(site.base() + "lesson.html");  // anything the bookmark loaded has begun by now
        for (const QUrl& url : went) {
            EXPECT_NE(url.host(), "quorvane") << "rewritten to " << url.toString().toStdString();
            EXPECT_NE(url.scheme(), appSchemeName) << "opened " << url.toString().toStdString();
        }
    }
    qv::test::saveTestPicture(scene.window.grab().toImage(), "browser-bookmark-cannot-open.png");
}

// The address field names the page shown, also one that could not load: Back to a start page that
// failed (no outside host answers here), a bookmark whose site is offline, an address nobody
// answers; never the page shown before it.
TEST(BrowserPage, APageThatFailedIsNamedInTheAddressField) {
    QTemporaryDir dir;
    writeFile(dir.filePath("page.html"), "<html><body>page</body></html>");
    FolderServer server(dir.path());
    QTcpServer closed;  // a port nobody listens on any longer
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString offline = QString("http://127.0.0.1:%1/lesson.html").arg(closed.serverPort());
    closed.close();
    Scene scene;
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    bool failed = false;
    QObject::connect(scene.page(), &BrowserWebView::navigationFailed, [&](const QUrl&) { failed = true; });
    ASSERT_TRUE(waitUntil([&] { return failed; }, 60000)) << "the start page reached an outside host";
    const QString start = scene.page()->startPage().toString(QUrl::FullyEncoded);
    BrowserBookmarkView bookmarks;
    const struct {
        const char* what;
        std::function<void()> go;
        QString shown;
    } cases[] = {
        {"Back to the start page", [&] { scene.page()->goBack(); }, start},
        {"an offline bookmark", [&] { bookmarks.openBookmark(makeBookmark(offline, QString("Offline"))); }, offline},
        {"an address nobody answers", [&] { scene.page()->loadURL(offline); }, offline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene.loadAndWait(server.base() + "page.html");
        ASSERT_EQ(scene.panel->addressField()->text(), "http://" + server.base() + "page.html");
        failed = false;
        c.go();
        ASSERT_TRUE(waitUntil([&] { return failed; }, 60000)) << "the load did not fail";
        EXPECT_TRUE(waitUntil([&] { return scene.panel->addressField()->text() == c.shown; }, 10000))
            << scene.panel->addressField()->text().toStdString();
    }
}

// A file a page offers for download (a "download" link, a link to a program's file) is said in
// the panel under the name the page gave it, as plain text, and not kept; the page stays.
TEST(BrowserPage, ADownloadAPageOffersIsSaidInThePanelAndNotKept) {
    DocumentServer site;
    site.answers["/files.html"] = {"text/html", R"(<html><body>
<a id=attribute download href='worksheet.zip'>Worksheet</a>
<a id=binary href='tool.bin'>Tool</a>
<a id=markup download='&lt;b&gt;Answers&lt;/b&gt; &amp; more.txt' href='answers.txt'>Answers</a></body></html>)"};
    site.answers["/worksheet.zip"] = {"application/zip", QByteArray("PK\x03\x04", 4) + QByteArray(100, 'z')};
    site.answers["/tool.bin"] = {"application/octet-stream", QByteArray(1000, '\x7f')};
    site.answers["/answers.txt"] = {"text/plain", "42"};
    Scene scene;
    scene.seenBySite = [&] { return site.seen(); };
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    scene.loadAndWait(site.base() + "files.html");
    QStringList suggested;  // the names the engine took from the page
    QObject::connect(scene.page()->wkWebView()->page()->profile(), &QWebEngineProfile::downloadRequested,
                     [&](QWebEngineDownloadRequest* d) { suggested << d->suggestedFileName(); });
    for (const char* link : {"attribute", "binary", "markup"}) {
        SCOPED_TRACE(link);
        suggested.clear();
        scene.page()->say({});
        scene.evaluate(QString("document.getElementById('%1').click(); 0").arg(link));
        ASSERT_TRUE(waitUntil([&] { return !scene.page()->saying().isEmpty() && !suggested.isEmpty(); }, 30000))
            << "the panel said nothing";
        EXPECT_EQ(scene.page()->saying(),
                  QString("This page offered a file to download: %1. Downloads are not kept.").arg(suggested.value(0)));
        EXPECT_TRUE(scene.page()->wkWebView()->url().path().endsWith("files.html"));
    }
    EXPECT_TRUE(suggested.value(0).startsWith("<b>Answers</b>")) << "the engine's name for the markup link changed: "
                                                                 << suggested.value(0).toStdString();
    qv::test::saveTestPicture(scene.window.grab().toImage(), "browser-download-said.png");
    auto* text = scene.page()->findChild<QLabel*>("pageNoticeText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_TRUE(text->isVisible());
    // The teacher's next page: the panel says nothing more.
    scene.loadAndWait(site.base() + "files.html");
    EXPECT_EQ(scene.page()->saying(), QString());
}

// The console lines the program prints while it lives (the "js" category): how many, their bytes
// (UTF-8) and the longest; other messages go on as before.
struct PrintedConsole {
    static inline std::atomic<int> lines{0};
    static inline std::atomic<qint64> bytes{0};
    static inline std::atomic<qint64> longest{0};
    static inline std::atomic<int> cut{0};  // lines that say they were cut
    static inline std::atomic<int> nextPage{0};  // lines that say "next page"
    static inline QtMessageHandler previous = nullptr;
    PrintedConsole() {
        restart();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (context.category && std::strcmp(context.category, "js") == 0) {
                ++lines;
                const qint64 size = text.toUtf8().size();
                bytes += size;
                if (size > longest) longest = size;
                if (text.contains(QRegularExpression(R"( \[cut: \d+ more characters\]$)"))) ++cut;
                if (text.contains(QLatin1String("next page"))) ++nextPage;
                return;
            }
            if (previous) previous(type, context, text);
        });
    }
    ~PrintedConsole() { qInstallMessageHandler(previous); }
    // Counts from nothing again (the lines of a page before the test's own are not its to count).
    static void restart() {
        nextPage = 0;
        lines = 0;
        bytes = 0;
        longest = 0;
        cut = 0;
    }
};

// A page that floods its console: a few hundred of its lines are printed, the rest counted and
// their number printed in one line once the page is left; the flood neither swells the program
// nor keeps the teacher's next page out.
TEST(BrowserPage, AConsoleFloodIsBoundedForEachPage) {
    DocumentServer site;
    site.answers["/flood.html"] = {"text/html", R"(<html><body><script>window.batches = 0;
setInterval(() => { for (let i = 0; i < 2000; ++i) console.error('flood ' + batches + ' ' + i); ++batches; }, 1);
</script></body></html>)"};
    site.answers["/next.html"] = {"text/html", "<html><body>next</body></html>"};
    const PrintedConsole printedConsole;
    std::atomic<int>& jsLines = PrintedConsole::lines;
    Scene scene;
    scene.seenBySite = [&] { return site.seen(); };
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    ASSERT_NO_FATAL_FAILURE(scene.waitForStartPage());
    PrintedConsole::restart();
    const double before = qv::test::statusMegabytes("VmRSS:");
    scene.loadAndWait(site.base() + "flood.html");
    // Judged by the lines the program is handed, not by asking the page: a renderer this busy may
    // leave a script's answer waiting for long on a loaded machine. Past its rate no more lines
    // are taken from it.
    ASSERT_TRUE(waitUntil([&] { return browserPage(scene)->consoleSilenced(); }, 60000))
        << "the page did not write its lines, or they were still taken";
    EXPECT_GT(browserPage(scene)->consoleLinesLeftOut(), 0);
    EXPECT_EQ(jsLines.load(), BrowserPage::consoleLinesShown);
    EXPECT_LT(qv::test::statusMegabytes("VmRSS:") - before, 300.0) << "the flood swelled the program";
    const std::string printed = qv::test::printedUntil(
        "more console lines of the page were left out:", [&] { scene.loadAndWait(site.base() + "next.html"); }, 30000);
    EXPECT_NE(printed.find("more console lines of the page were left out: " + site.base().toStdString() + "flood.html"),
              std::string::npos)
        << printed.substr(0, 2000);
    EXPECT_EQ(jsLines.load(), BrowserPage::consoleLinesShown);
    // The next page writes its own few lines.
    scene.evaluate("console.error('next page'); 0");
    EXPECT_TRUE(waitUntil([&] { return jsLines.load() == BrowserPage::consoleLinesShown + 1; }, 10000));
}

// The page's own console methods count its lines as it writes them: past the mark within a second
// no more are sent to the program at all (however slowly a busy program takes them), whether the
// page writes through console, through a method it took before the flood, or from a frame of its
// own; a page that stays below the mark has every line taken. An empty frame has no document of its
// own for the count to run in: what the page writes through its console is counted by the program,
// which marks the flood itself and makes that console silent too.
TEST(BrowserPage, LinesPastTheFloodMarkAreNeverSentToTheProgram) {
    const int mark = BrowserPage::consoleFloodPerSecond;
    enum class Marked { byThePage, byTheProgram, no };
    const struct {
        const char* name;
        QByteArray script;  // writes its lines at once (window.more() writes them again), then sets window.done
        Marked marked;
    } cases[] = {
        {"console.error",
         "window.more = () => { for (let i = 0; i < 5000; ++i) console.error('line ' + i); }; more(); window.done = true;",
         Marked::byThePage},
        {"a method taken before the flood",
         "const error = console.error, warn = console.warn;"
         " window.more = () => { for (let i = 0; i < 5000; ++i) (i % 2 ? error : warn)('line ' + i); };"
         " more(); window.done = true;",
         Marked::byThePage},
        {"a frame of the page's own",
         "const frame = document.createElement('iframe');"
         " frame.srcdoc = '<script>parent.more = () => { for (let i = 0; i < 5000; ++i) console.error(\\'line \\' + i); };"
         " parent.more(); parent.done = true;<\\/script>';"
         " document.body.appendChild(frame);",
         Marked::byThePage},
        {"an empty frame's console",
         "const frame = document.createElement('iframe'); document.body.appendChild(frame);"
         " const c = frame.contentWindow.console;"
         " window.more = () => { for (let i = 0; i < 5000; ++i) c.error('line ' + i); }; more(); window.done = true;",
         Marked::byTheProgram},
        {"fewer lines than the mark",
         "window.more = () => {}; for (let i = 0; i < 900; ++i) console.error('line ' + i); window.done = true;",
         Marked::no},
    };
    DocumentServer site;
    site.answers["/next.html"] = {"text/html", "<html><body>next</body></html>"};
    const PrintedConsole printedConsole;
    Scene scene;
    scene.seenBySite = [&] { return site.seen(); };
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    ASSERT_NO_FATAL_FAILURE(scene.waitForStartPage());
    PrintedConsole::restart();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray page = "writes-" + QByteArray::number(&c - cases) + ".html";
        site.answers["/" + page] = {"text/html", "<html><body><script>" + c.script + "</script></body></html>"};
        scene.loadAndWait(site.base() + QString::fromLatin1(page));
        ASSERT_TRUE(waitUntil([&] { return scene.evaluate("window.done === true").toBool(); }, 30000));
        auto taken = [&] { return PrintedConsole::lines.load() + browserPage(scene)->consoleLinesLeftOut(); };
        if (c.marked == Marked::no) {
            EXPECT_TRUE(waitUntil([&] { return taken() == 900; }, 60000)) << "the program took " << taken();
            EXPECT_FALSE(browserPage(scene)->consoleSilenced());
        } else {
            ASSERT_TRUE(waitUntil([&] { return browserPage(scene)->consoleSilenced(); }, 60000))
                << "the program took " << taken() << " lines and did not hear of the flood";
            // Script answers come in order, after the lines written before them: the program's own
            // script that makes the console silent has run.
            scene.evaluate("0");
            if (c.marked == Marked::byThePage) EXPECT_LE(taken(), mark + 1) << "lines past the mark were sent to the program";
            const int before = taken();
            scene.evaluate("more(); 0");
            scene.evaluate("0");
            EXPECT_EQ(taken(), before) << "the silent console still wrote";
        }
        EXPECT_EQ(PrintedConsole::lines.load(), BrowserPage::consoleLinesShown);
        scene.loadAndWait(site.base() + "next.html");
        PrintedConsole::lines = 0;
    }
}

// A page that floods its console for a minute (2,000 lines every millisecond) while the program's
// main thread is half taken by its other work (as the camera's picture takes it): no more lines
// are taken from the page than it wrote before its own count marked the flood, and the program
// says so once it has the page's word; the program's memory stays within 150 MiB of what it held
// before, sampled throughout; an address the teacher types half-way (a page that floods as well)
// loads at once, as the program reports it; and the program holds what it held before soon after
// the flood has ended. The page itself runs on. QV_CONSOLE_FLOOD_SECONDS asks for another length
// (the probe in bench/browser).
TEST(BrowserPage, AMinuteLongConsoleFloodCostsLittleAndATypedAddressLoadsAtOnce) {
    const int seconds = qEnvironmentVariableIntValue("QV_CONSOLE_FLOOD_SECONDS");
    const int floodMs = 1000 * (seconds > 0 ? std::max(4, seconds) : 60);
    // The page counts its lines as the program's guard in it does, by its own clock: how many it
    // wrote, the most within a second, and when (since its load began) it first wrote more than
    // the mark within a second. It leaves them in its site's storage as it goes.
    const QByteArray flood = "<html><body><script>window.batches = 0; const start = Date.now();"
                             " const mark = " + QByteArray::number(BrowserPage::consoleFloodPerSecond) + ";"
                             " window.written = {lines: 0, most: 0, markedAt: -1};"
                             " let second = -Infinity, inSecond = 0;"
                             " addEventListener('pagehide', () => localStorage.setItem(location.pathname, JSON.stringify(written)));"
                             " const timer = setInterval(() => {"
                             "   if (Date.now() - start >= " + QByteArray::number(floodMs / 2) + ") { clearInterval(timer);"
                             "     window.floodEnded = true; return; }"
                             "   for (let i = 0; i < 2000; ++i) {"
                             "     const now = performance.now();"
                             "     if (now - second >= 1000) { second = now; inSecond = 0; }"
                             "     if (++inSecond > written.most) written.most = inSecond;"
                             "     if (inSecond > mark && written.markedAt < 0) written.markedAt = Math.round(now);"
                             "     ++written.lines;"
                             "     console.error('flood ' + batches + ' ' + i);"
                             "   }"
                             "   ++batches;"
                             " }, 1);</script></body></html>";
    DocumentServer site;
    site.answers["/flood.html"] = {"text/html", flood};
    site.answers["/typed.html"] = {"text/html", flood};
    site.answers["/blank.html"] = {"text/html", "<html><body>blank</body></html>"};
    const PrintedConsole printedConsole;  // the page's lines are not shown among the test's
    Scene scene;
    scene.seenBySite = [&] { return site.seen(); };
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
    ASSERT_NO_FATAL_FAILURE(scene.waitForStartPage());
    PrintedConsole::restart();
    scene.loadAndWait(site.base() + "blank.html");
    qv::test::spin(1000);  // what the first page set going has settled
    // The main thread's other work: 8 ms of every 16.
    QTimer otherWork;
    QObject::connect(&otherWork, &QTimer::timeout, [] {
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 8) {
        }
    });
    otherWork.start(16);
    const double before = qv::test::statusMegabytes("VmRSS:");
    double most = before;
    QElapsedTimer clock;
    qint64 firstLineMs = -1, silencedMs = -1;  // when the program took the page's first line, and stopped taking them
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        most = std::max(most, qv::test::statusMegabytes("VmRSS:"));
        if (firstLineMs < 0 && PrintedConsole::lines.load() > 0) firstLineMs = clock.elapsed();
        if (silencedMs < 0 && browserPage(scene)->consoleSilenced()) silencedMs = clock.elapsed();
    });
    sample.start(250);
    qint64 typedMs = -1;
    double afterEnd = 0;
    bool silenced = false, typedSilenced = false, goesOn = false;
    long takenByHalf = 0;  // console lines the program took from the flooding page in its first half
    qint64 halfMs = 0;
    std::string printed;
    std::string floodWrote, typedWrote;  // what the pages counted of their own lines
    {
        const qv::test::PrintedOutput output;
        clock.start();
        scene.page()->loadURL(site.base() + "flood.html");
        waitUntil([&] { return clock.elapsed() >= floodMs / 2; }, floodMs);
        silenced = browserPage(scene)->consoleSilenced();
        halfMs = clock.elapsed();
        takenByHalf = PrintedConsole::lines.load() + browserPage(scene)->consoleLinesLeftOut();
        // The teacher types an address half-way; it floods as well, to the minute's end.
        bool finished = false;
        QMetaObject::Connection c = QObject::connect(scene.page(), &BrowserWebView::navigationFinished,
                                                     [&](const QUrl& url) { finished = url.path() == "/typed.html"; });
        QElapsedTimer typed;
        typed.start();
        scene.page()->loadURL(site.base() + "typed.html");
        if (waitUntil([&] { return finished; }, floodMs)) typedMs = typed.elapsed();
        QObject::disconnect(c);
        // Its lines reach a busy program slowly: the mark comes after the ones written before it.
        waitUntil([&] { return browserPage(scene)->consoleSilenced(); }, floodMs);
        typedSilenced = browserPage(scene)->consoleSilenced();
        // The flood's end, by the typed page's own clock (it starts as the page runs, up to
        // seconds after the address was typed on a busy machine), and what the program holds 5 s
        // later.
        goesOn = waitUntil([&] { return scene.evaluate("window.floodEnded === true && window.batches > 0").toBool(); },
                           floodMs / 2 + qv::webpanels::LoadDeadline::defaultMs);
        qv::test::spin(5000);
        sample.stop();
        afterEnd = qv::test::statusMegabytes("VmRSS:");
        floodWrote = scene.evaluate("localStorage.getItem('/flood.html') || ''").toString().toStdString();
        typedWrote = scene.evaluate("JSON.stringify(window.written)").toString().toStdString();
        printed = output.text();
    }
    otherWork.stop();
    // How fast the program took the page's lines: a main thread left too little time takes them
    // more slowly than a flood is marked, and the page's lines then pile up in the engine.
    const std::string taking = "; the program took " + std::to_string(takenByHalf) +
                               " of the flooding page's console lines in its first " + std::to_string(halfMs) + " ms (" +
                               std::to_string(halfMs > 0 ? takenByHalf * 1000 / halfMs : 0) +
                               " a second; a flood is marked at " + std::to_string(BrowserPage::consoleFloodPerSecond) +
                               ") and " + (silenced ? "had" : "had not") + " asked it to stop (its first line taken at " +
                               std::to_string(firstLineMs) + " ms, asked to stop at " + std::to_string(silencedMs) +
                               " ms, sampled every 250 ms); the page counted " +
                               floodWrote + " (lines written, the most within a second, and when it first wrote more than the"
                               " mark within a second, ms), the typed page " + typedWrote;
    std::printf("console flood probe: %.0f MiB before, at most %.0f MiB over the %d s flood, %.0f MiB 5 s after its end;"
                " the typed address loaded %lld ms after it was typed%s\n",
                before, most, floodMs / 1000, afterEnd, static_cast<long long>(typedMs), taking.c_str());
    EXPECT_GE(typedMs, 0) << "the typed address never loaded" << taking;
    // The engine hands the program the typed page's load only after the lines the flooding page
    // wrote before it: where the program was still taking the lines written before the mark when
    // the address was typed (a busy machine), the load is judged from the moment it had them all.
    const qint64 drainedMs = silencedMs > halfMs ? silencedMs - halfMs : 0;
    EXPECT_LE(typedMs - drainedMs, 10000) << "the typed address loaded late" << taking;
    EXPECT_LE(most - before, 150.0) << "the flood swelled the program" << taking;
    EXPECT_LE(afterEnd - before, 60.0) << "the program kept what the flood cost" << taking;
    // The page's own count marked the flood at once. The lines it wrote before that mark still
    // reach a program left too little time (two CPUs shared with eight busy loops) slowly, 30 to 50
    // a second, and the program hears of the flood only after them: half-way it may still be
    // taking them, but it never took more than those and the page's word that it went quiet. Once
    // it has that word it says so (below), also where it comes after the teacher typed the next
    // address.
    const QJsonObject wrote = QJsonDocument::fromJson(QByteArray::fromStdString(floodWrote)).object();
    EXPECT_GE(wrote.value("markedAt").toDouble(-1), 0) << "the page did not write past the mark within a second" << taking;
    EXPECT_LE(takenByHalf, BrowserPage::consoleFloodPerSecond + 1) << "lines past the page's mark were taken" << taking;
    EXPECT_TRUE(typedSilenced) << "lines were still taken from the typed page";
    EXPECT_NE(printed.find("no more are taken from it: " + site.base().toStdString() + "flood.html"), std::string::npos)
        << printed.substr(0, 2000) << taking;
    EXPECT_TRUE(goesOn) << "the page did not run on to its end";
    auto* ended = scene.page()->findChild<QWidget*>("pageEnded");
    std::string said;  // what the program said of the pages meanwhile
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);)
        if (line.find("no more are taken") != std::string::npos || line.find("was ended") != std::string::npos ||
            line.find("The page stopped") != std::string::npos)
            said += line + "\n";
    EXPECT_FALSE(ended && ended->isVisible()) << "the page was ended; the program said:\n" << said;
}

// A page's console is bounded in bytes as well as lines: a line of a megabyte is printed cut, and
// says so, and a document's lines stop at its bytes; a page that goes on to document after
// document by itself (each writing its bounded share) stops at the page's bytes, however many
// documents it goes through, until the teacher's next load, which prints what was left out; and
// what the flood cost the program is handed back once it has stopped.
TEST(BrowserPage, AConsoleFloodIsBoundedInBytesForEachDocumentAndPage) {
    const struct {
        const char* name;
        const char* script;  // writes its lines, goes on by itself, and at its end sets window.done
        qint64 bound;        // the most bytes printed
    } cases[] = {
        {"300 lines of a megabyte",
         "const line = 'x'.repeat(1 << 20); for (let i = 0; i < 300; ++i) console.error(i + ' ' + line);"
         " window.done = true;",
         BrowserPage::consoleDocumentBytes},
        {"a page that goes on to a new document of its own 12 times",
         "const n = +(new URLSearchParams(location.search).get('n') || 0);"
         " for (let i = 0; i < 300; ++i) console.error(n + ' ' + i + ' ' + 'y'.repeat(1000));"
         " if (n < 12) setTimeout(() => location.replace('?n=' + (n + 1)), 0); else window.done = true;",
         BrowserPage::consolePageBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentServer site;
        site.answers["/flood.html"] = {"text/html", QByteArray("<html><body><script>") + c.script + "</script></body></html>"};
        for (int n = 1; n <= 12; ++n) site.answers["/flood.html?n=" + QByteArray::number(n)] = site.answers["/flood.html"];
        site.answers["/next.html"] = {"text/html", "<html><body>next</body></html>"};
        const PrintedConsole printedConsole;
        Scene scene;
        scene.seenBySite = [&] { return site.seen(); };
        ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == scene.page(); }, 10000));
        ASSERT_NO_FATAL_FAILURE(scene.waitForStartPage());
        PrintedConsole::restart();
        const double before = qv::test::statusMegabytes("VmRSS:");
        scene.page()->loadURL(site.base() + "flood.html");
        auto done = std::make_shared<bool>(false);
        QTimer ask;
        QObject::connect(&ask, &QTimer::timeout, [&] {
            scene.page()->wkWebView()->page()->runJavaScript("window.done === true", [done](const QVariant& v) {
                if (v.toBool()) *done = true;
            });
        });
        ask.start(100);
        // The page writes as fast as the machine lets it: the wait goes on while its lines still
        // come (printed or counted) or it goes on to another document, and ends at once when its
        // renderer does.
        QString rendererEnded;
        QObject::connect(scene.page()->wkWebView()->page(), &QWebEnginePage::renderProcessTerminated, &ask,
                         [&](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                             rendererEnded = QStringLiteral("status %1, exit code %2").arg(int(status)).arg(code);
                         });
        QElapsedTimer writing, still;
        writing.start();
        still.start();
        std::tuple<int, int, QUrl> seen;
        const int stillMs = 60000;
        waitUntil(
            [&] {
                const std::tuple<int, int, QUrl> now{PrintedConsole::lines.load(), browserPage(scene)->consoleLinesLeftOut(),
                                                     browserPage(scene)->url()};
                if (now != seen) still.start();
                seen = now;
                return *done || !rendererEnded.isEmpty() || still.elapsed() >= stillMs;
            },
            30 * 60000);
        ASSERT_TRUE(*done) << "the page did not write its lines: after " << writing.elapsed() << " ms ("
                           << still.elapsed() << " ms with nothing new) " << PrintedConsole::lines.load()
                           << " lines of " << PrintedConsole::bytes.load() << " bytes were printed and "
                           << browserPage(scene)->consoleLinesLeftOut() << " left out of "
                           << browserPage(scene)->url().toString().toStdString() << "; the console was "
                           << (browserPage(scene)->consoleSilenced() ? "silenced" : "taking lines")
                           << "; the renderer " << (rendererEnded.isEmpty() ? QStringLiteral("ran") : "ended, " + rendererEnded).toStdString();
        ask.stop();
        std::printf("console flood, %s: written in %lld ms\n", c.name, static_cast<long long>(writing.elapsed()));
        const qint64 bytes = PrintedConsole::bytes;
        std::printf("console flood, %s: %d lines, %lld bytes printed, the longest %lld\n", c.name,
                    PrintedConsole::lines.load(), static_cast<long long>(bytes),
                    static_cast<long long>(PrintedConsole::longest.load()));
        EXPECT_LE(bytes, c.bound + 2 * BrowserPage::consoleLineBytes);
        EXPECT_GT(PrintedConsole::lines.load(), 0);
        EXPECT_LE(PrintedConsole::longest.load(), BrowserPage::consoleLineBytes + 100) << "a line was printed whole";
        if (std::strncmp(c.name, "300", 3) == 0) {
            EXPECT_EQ(PrintedConsole::cut.load(), PrintedConsole::lines.load()) << "a cut line did not say so";
        }
        // Handed back once it stopped.
        EXPECT_TRUE(waitUntil([&] { return qv::test::statusMegabytes("VmRSS:") - before < 150.0; }, 20000))
            << qv::test::statusMegabytes("VmRSS:") - before << " MiB kept after the flood";

        // The teacher's next load: what was left out is printed, and the next page writes its own.
        const std::string printed = qv::test::printedUntil(
            "console lines of the page", [&] { scene.loadAndWait(site.base() + "next.html"); }, 30000);
        EXPECT_NE(printed.find("console lines of the page"), std::string::npos) << printed.substr(0, 2000);
        // (Lines of the flood still on their way when the next page came count as its own.)
        const int lines = PrintedConsole::lines;
        scene.evaluate("console.error('next page'); 0");
        EXPECT_TRUE(waitUntil([&] { return PrintedConsole::nextPage.load() == 1; }, 60000))
            << "the next page's line was not printed; " << PrintedConsole::lines.load() - lines
            << " lines were printed since it was written";
    }
}
