// The program's pages (the PDF viewer, the whiteboard page) answer the program alone: a page of
// another site in the browser panel neither moves the panel to them nor frames them, while the
// program's own ways to them keep working.
#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <memory>
#include <optional>
#include <string>

#include "server/HttpServer.h"
#include "state/AppState.h"
#include "support/LocalServer.h"
#include "support/PageScript.h"
#include "support/QtWait.h"
#include "webpanels/AppScheme.h"
#include "webpanels/BrowserView.h"
#include "webpanels/BrowserWebView.h"
#include "webpanels/PdfViewerAddress.h"
#include "webpanels/Resources.h"
#include "webpanels/browser/BrowserFixtures.h"

using namespace qv::webpanels;
using qv::test::waitUntil;

namespace {

// Every request for an address of the program's scheme that leaves a profile's pages, with the
// origin that asked for it.
class SchemeRequests : public QWebEngineUrlRequestInterceptor {
public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (info.requestUrl().scheme() != QLatin1String(appSchemeName)) return;
        QMutexLocker lock(&mutex_);
        seen_ << info.requestUrl().toString() + " from " + info.initiator().toString();
    }
    QStringList seen() {
        QMutexLocker lock(&mutex_);
        return seen_;
    }
    void clear() {
        QMutexLocker lock(&mutex_);
        seen_.clear();
    }

private:
    QMutex mutex_;
    QStringList seen_;
};

using qv::test::evaluate;

// The viewer has drawn its one-page document.
bool viewerShowsDocument(QWebEnginePage* page) {
    return page->url().scheme() == QLatin1String(appSchemeName) &&
           evaluate(page,
                    "!!(window.PDFViewerApplication && PDFViewerApplication.pdfViewer &&"
                    " PDFViewerApplication.pdfViewer.pagesCount === 1 &&"
                    " PDFViewerApplication.pdfViewer.getPageView(0).renderingState === 3)")
               .toBool();
}

}  // namespace

// A site open in the panel tries, without a click, to move the panel to the viewer (which shows a
// document it was handed) at load and to the whiteboard page on a timer, and to frame both,
// directly, from a sandboxed frame that may move the panel and from a data: frame; a site the
// teacher opens redirects to the viewer. The panel stays on the site, its frames hold nothing of
// ours, and no request for the program's pages leaves the engine. A document on disk, which the
// engine lets reach local addresses, is refused by the program itself, with a line naming what it
// asked for and its origin. The program's own ways still work in the same run: the viewer shows
// the document, the panel's Back arrow returns to it, the whiteboard page loads.
TEST(AppSchemeWeb, OtherOriginsNeitherOpenNorFrameTheProgramsPages) {
    QTemporaryDir dir;
    const QString pdf = dir.filePath("Class list.pdf");
    qv::test::writePdf(pdf, 1);
    qv::test::ProgramServer program;
    ASSERT_TRUE(program.server.isRunning());
    const QString viewer = pdfViewerAddress(handPdfToViewer(pdf)).toString(QUrl::FullyEncoded);
    const QString board = whiteboardPageUrl().toString(QUrl::FullyEncoded);

    qv::server::HttpServer site;
    const QString dataFrame =
        "data:text/html," +
        QString::fromLatin1(QUrl::toPercentEncoding("<script>location.href = '" + board + "'</script>"));
    const std::string attack = QString(R"(<!doctype html><title>Site</title>
        <iframe id=viewer src="%1"></iframe><iframe id=board src="%2"></iframe>
        <iframe sandbox="allow-scripts allow-top-navigation" srcdoc="<script>top.location.href = '%2'</script>"></iframe>
        <iframe src="%3"></iframe>
        <script>
        window.tries = [];
        const move = (when, to) => { try { location.href = to; tries.push(when); } catch (e) { tries.push(when + ': ' + e.name); } };
        move('at load', '%1');
        setTimeout(() => {
          move('on a timer', '%2');
          // Made last: once it has spoken, every try before it had its turn.
          addEventListener('message', e => { if (e.data === 'own') window.settled = true; });
          const own = document.createElement('iframe');
          own.src = '/own.html';
          document.body.appendChild(own);
        }, 100);
        </script>)")
                                   .arg(viewer, board, dataFrame)
                                   .toStdString();
    site.GET["/"] = [attack](const qv::server::HttpRequest&) {
        return qv::server::HttpResponse::ok(qv::server::HttpResponseBody::html(attack));
    };
    site.GET["/own.html"] = [](const qv::server::HttpRequest&) {
        return qv::server::HttpResponse::ok(
            qv::server::HttpResponseBody::html("<script>parent.postMessage('own', '*')</script>"));
    };
    site.GET["/away"] = [viewer](const qv::server::HttpRequest&) {
        return qv::server::HttpResponse::movedTemporarily(viewer.toStdString());
    };
    ASSERT_TRUE(qv::test::startServer(site, 0));
    const QString siteAddress = QString("http://127.0.0.1:%1/").arg(site.localPort());

    // The panel shows the document: the program's own load of the viewer.
    qv::app::globalPdfMode = true;
    qv::app::pdfViewerQuery = handPdfToViewer(pdf);
    QWidget window;
    window.resize(800, 600);
    auto* panel = new BrowserView(QString(), false, false, /*pdfMode=*/true, false, 1.0, {}, &window);
    panel->setGeometry(0, 0, 800, 600);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return qv::app::browserWebView == panel->browserWebView(); }, 10000));
    QWebEnginePage* page = panel->browserWebView()->wkWebView()->page();
    SchemeRequests requests;
    page->profile()->setUrlRequestInterceptor(&requests);
    ASSERT_TRUE(waitUntil([&] { return viewerShowsDocument(page); }, 60000))
        << "the viewer did not show the document";

    // What the panel's loads came to, in order.
    QStringList loads;
    QObject::connect(panel->browserWebView(), &BrowserWebView::navigationFinished,
                     [&](const QUrl& url) { loads << "finished " + url.toString(); });
    QObject::connect(panel->browserWebView(), &BrowserWebView::navigationFailed,
                     [&](const QUrl& url) { loads << "failed " + url.toString(); });

    // The site, opened by the teacher, tries its ways in.
    requests.clear();
    loads.clear();
    panel->browserWebView()->loadURL(siteAddress);
    ASSERT_TRUE(waitUntil([&] { return !loads.isEmpty(); }, 60000));
    ASSERT_TRUE(waitUntil(
        [&] {
            return loads.size() > 1 || page->url().toString() != siteAddress ||
                   evaluate(page, "window.settled === true").toBool();
        },
        60000));
    EXPECT_EQ(loads.join('\n').toStdString(), ("finished " + siteAddress).toStdString());
    EXPECT_EQ(page->url().toString().toStdString(), siteAddress.toStdString()) << "the site moved the panel";
    EXPECT_EQ(panel->address().toStdString(), siteAddress.toStdString());
    if (page->url().toString() == siteAddress) {
        EXPECT_EQ(evaluate(page, "tries.join()").toString().toStdString(), "at load,on a timer");
        // The frames of the viewer and the whiteboard page hold the site's own empty document.
        const QString framed = "JSON.stringify(['viewer', 'board'].map(id => {"
                               "  const d = document.getElementById(id).contentDocument;"
                               "  return d ? d.URL + ' [' + (d.body ? d.body.innerHTML : '') + ']'"
                               "           : 'a document of another origin'; }))";
        EXPECT_EQ(evaluate(page, framed).toString().toStdString(),
                  R"(["about:blank []","about:blank []"])");
    }
    EXPECT_EQ(requests.seen().join('\n').toStdString(), "")
        << "the site's page asked for the program's pages";

    // The panel's Back arrow: the teacher's way back to the document works.
    panel->goBack();
    EXPECT_TRUE(waitUntil([&] { return viewerShowsDocument(page); }, 60000))
        << "Back did not return to the viewer";

    // A site the teacher opens that sends the panel on to the viewer: the panel does not go.
    requests.clear();
    loads.clear();
    panel->browserWebView()->loadURL(siteAddress + "away");
    EXPECT_TRUE(waitUntil([&] { return !loads.isEmpty(); }, 60000));
    EXPECT_EQ(loads.join('\n').toStdString(), ("failed " + siteAddress + "away").toStdString());
    EXPECT_NE(page->url().scheme().toStdString(), appSchemeName) << page->url().toString().toStdString();
    EXPECT_EQ(requests.seen().join('\n').toStdString(), "") << "a redirect reached the program's pages";
    page->profile()->setUrlRequestInterceptor(nullptr);
    site.stop();
    qv::app::globalPdfMode = false;

    // A page of the program's, as the whiteboard is: its own load works.
    QWebEngineProfile profile;
    installAppScheme(&profile);
    QWebEnginePage own(&profile);
    auto loadIn = [&](const QUrl& url) {
        std::optional<QWebEngineLoadingInfo::LoadStatus> status;
        QMetaObject::Connection c =
            QObject::connect(&own, &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo& info) {
                if (info.url() == url && info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                    status = info.status();
            });
        own.load(url);
        EXPECT_TRUE(waitUntil([&] { return status.has_value(); }, 60000)) << url.toString().toStdString();
        QObject::disconnect(c);
        return status;
    };
    EXPECT_EQ(loadIn(whiteboardPageUrl()), QWebEngineLoadingInfo::LoadSucceededStatus);
    EXPECT_EQ(evaluate(&own, "typeof window.marrowPanel").toString().toStdString(), "object");

    // A document on disk may reach local addresses as far as the engine goes; the program refuses
    // it a frame of the whiteboard page and the move to the viewer, and says so.
    const QString document = dir.filePath("lesson.html");
    qv::test::writeFile(
        document,
        QString(R"(<!doctype html><iframe id=board src="%2" onload="location.href = '%1'"></iframe>)")
            .arg(viewer, board)
            .toUtf8());
    std::optional<QWebEngineLoadingInfo::LoadStatus> moved;
    QObject::connect(&own, &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo& info) {
        if (info.url() == QUrl(viewer) && info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            moved = info.status();
    });
    testing::internal::CaptureStdout();
    own.load(QUrl::fromLocalFile(document));
    const bool tried = waitUntil([&] { return moved.has_value(); }, 60000);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(tried) << "the document never tried the move";
    EXPECT_EQ(moved, QWebEngineLoadingInfo::LoadFailedStatus);
    for (const QString& refused : {board, viewer})
        EXPECT_NE(printed.find(("The program's pages answer only the program: refused " + refused +
                                " asked for by file://")
                                   .toStdString()),
                  std::string::npos)
            << printed;
}

// The origins the program's pages answer: none (the program's own loads) and the scheme's own;
// every other origin, one that only looks alike included, is refused.
TEST(AppSchemeInitiator, OnlyNoneAndTheSchemesOwnOriginAreTheProgram) {
    const struct {
        const char* initiator;
        bool program;
    } cases[] = {
        {"", true},
        {"quorvane://app", true},
        {"quorvane://app/", true},
        {"QUORVANE://APP", true},
        {"null", false},  // a sandboxed frame, a data: document
        {"file://", false},
        {"http://127.0.0.1:8080", false},
        {"https://app", false},
        {"quorvane://app:80", false},
        {"quorvane://user@app", false},
        {"quorvane://app.example", false},
        {"quorvane://other", false},
        {"quorvane:app", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isProgramInitiator(QUrl(QString::fromLatin1(c.initiator))), c.program) << c.initiator;
}
