#include "webpanels/BrowserWebView.h"

#include <signal.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QMetaEnum>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNavigationRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "state/AppState.h"
#include "state/QtPrint.h"
#include "util/BuildInfo.h"
#include "util/RegularFile.h"
#include "webpanels/AppScheme.h"
#include "webpanels/BrowserDialogs.h"
#include "webpanels/BrowserPageInternal.h"
#include "webpanels/BrowserPageDocuments.h"
#include "webpanels/BrowserScripts.h"
#include "webpanels/BrowserView.h"
#include "webpanels/LoadDeadline.h"
#include "webpanels/PdfViewerActions.h"
#include "webpanels/PdfViewerAddress.h"
#include "webpanels/SeeThroughView.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace qv::webpanels {

using browser::isWebScheme;

namespace {

std::shared_ptr<BrowserDialogs>& dialogsSlot() {
    static std::shared_ptr<BrowserDialogs> dialogs = desktopBrowserDialogs();
    return dialogs;
}

// A part of the panel laid over the page, in colours of its own: the panel lets what lies below
// show through, as dark as it may be.
QWidget* overPage(QWidget* panel, const QString& name, const QColor& background) {
    auto* part = new QWidget(panel);
    part->setObjectName(name);
    QPalette colours = part->palette();
    colours.setColor(QPalette::Window, background);
    colours.setColor(QPalette::WindowText, QColor(30, 30, 30));
    part->setPalette(colours);
    part->setAutoFillBackground(true);
    return part;
}

QWebEngineScript makeScript(const QString& name, const QString& source, QWebEngineScript::InjectionPoint when) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(when);
    script.setWorldId(QWebEngineScript::MainWorld);  // native calls reach updateInvert there
    script.setRunsOnSubFrames(true);
    return script;
}

// A size as the teacher reads it: bytes, KB below a tenth of a MB, MB from there.
QString sizeText(qint64 bytes) {
    constexpr qint64 mb = qint64(1) << 20;
    if (bytes < 1024) return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < mb / 10) return QStringLiteral("%1 KB").arg(QString::number(double(bytes) / 1024, 'f', bytes < 10 * 1024 ? 1 : 0));
    if (bytes % mb == 0) return QStringLiteral("%1 MB").arg(bytes / mb);
    return QStringLiteral("%1 MB").arg(QString::number(double(bytes) / mb, 'f', 1));
}

}  // namespace

// The method of the page's latest loads as the engine sends them: a form's POST makes a document
// that its address alone does not make again.
class BrowserWebView::MainFrameRequests : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame) return;
        const std::lock_guard lock(mutex_);
        latest_.push_back({info.requestUrl(), info.requestMethod() == "POST"});
        if (latest_.size() > 8) latest_.erase(latest_.begin());
    }
    bool posted(const QUrl& url) const {
        const std::lock_guard lock(mutex_);
        for (auto it = latest_.rbegin(); it != latest_.rend(); ++it)
            if (it->first == url) return it->second;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<QUrl, bool>> latest_;
};

// --- BrowserWebView ---

void BrowserWebView::setDialogs(std::shared_ptr<BrowserDialogs> dialogs) {
    dialogsSlot() = dialogs ? std::move(dialogs) : desktopBrowserDialogs();
}

BrowserDialogs& BrowserWebView::dialogs() { return *dialogsSlot(); }

BrowserWebView::BrowserWebView(BrowserView* browserView, QWidget* parent)
    : QWidget(parent),
      browserView_(browserView),
      profile_(new QWebEngineProfile(this)),  // off the record: a panel keeps nothing on disk
      requests_(new MainFrameRequests(this)),
      view_(new QWebEngineView(this)),
      page_(new BrowserPage(profile_, view_)),
      loadDeadline_(new LoadDeadline([this] { loadTimedOut(); }, this)),
      documents_(new BrowserPageDocuments(this)) {
    setObjectName(QStringLiteral("browserWebView"));
    installAppScheme(profile_);  // the PDF viewer is one of the program's pages
    profile_->setUrlRequestInterceptor(requests_);
    // Where the page draws no background, the camera picture shows through.
    view_->setAttribute(Qt::WA_TranslucentBackground);
    keepSeeThrough(view_);
    page_->setBackgroundColor(Qt::transparent);
    page_->scripts().insert(
        makeScript(QStringLiteral("updateInvert"), inversionScript(), QWebEngineScript::DocumentReady));
    page_->scripts().insert(makeScript(QStringLiteral("serverOrigin"), pdfServerOriginScript(),
                                       QWebEngineScript::DocumentCreation));
    page_->scripts().insert(makeScript(QStringLiteral("windowOpenGuard"), windowOpenGuardScript(),
                                       QWebEngineScript::DocumentCreation));
    // Pages loaded from our files (the PDF viewer) read local files and ask our server.
    page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    page_->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    // An address of another scheme reaches acceptNavigationRequest only from the teacher's click
    // or key; a page's script alone gets nowhere with one.
    page_->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
    view_->setPage(page_);
    loadDeadline_->watch(view_);
    connect(loadDeadline_, &LoadDeadline::arrivedAfterFailure, this, [this] {
        // The page came whole after all: handled as any finished load.
        didFinishNavigation();
        emit navigationFinished(view_->url());
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    connect(page_, &QWebEnginePage::loadingChanged, this, &BrowserWebView::reportLoading);
    // The PDF viewer's Download and Print; a page's PDFs and downloads.
    connect(profile_, &QWebEngineProfile::downloadRequested, this, &BrowserWebView::pageDownload);
    connect(page_, &QWebEnginePage::printRequested, this, [this] {
        if (!isPdfViewerPage(page_->url())) {
            page_->tellRefusal(BrowserPage::Refusal::print, QStringLiteral("Only the PDF viewer's documents are printed:"),
                               page_->url());
            return;
        }
        printViewerDocument(page_, this);
    });
    // A renderer that ended leaves the page blank: the panel says so, with the engine's reason.
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) { rendererEnded(status, code); });
    connect(page_, &BrowserPage::sayInPanel, this, &BrowserWebView::say);
    // The link a load began with, and where redirects took it: a PDF is known by the link.
    connect(page_, &QWebEnginePage::navigationRequested, this, [this](QWebEngineNavigationRequest& request) {
        if (!request.isMainFrame()) return;
        if (request.navigationType() == QWebEngineNavigationRequest::RedirectNavigation) {
            followed_.reached = request.url();
            return;
        }
        followed_ = {request.url(), request.url(),
                     request.navigationType() == QWebEngineNavigationRequest::FormSubmittedNavigation};
    });
    connect(page_, &QWebEnginePage::loadStarted, this, [this] {
        if (ended_) ended_->hide();
    });
    setPageOpacity(browserView_ ? browserView_->opacityValue() : 1.0);
}

BrowserWebView::~BrowserWebView() {
    // The page answers its pending scripts as it goes: nothing may reach it then.
    closing_ = true;
    loadDeadline_->unwatch();
    // The page must go before the profile it belongs to.
    delete view_;
}

QString BrowserWebView::endedText(QWebEnginePage::RenderProcessTerminationStatus status, int code) {
    switch (status) {
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("The page stopped: its renderer crashed (code %1).").arg(code);
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("The page stopped: its renderer was killed (code %1), as when memory runs out.").arg(code);
    case QWebEnginePage::AbnormalTerminationStatus:
        return QStringLiteral("The page stopped: its renderer ended abnormally (code %1).").arg(code);
    case QWebEnginePage::NormalTerminationStatus:
        break;
    }
    return QStringLiteral("The page stopped: its renderer ended (code %1).").arg(code);
}

void BrowserWebView::rendererEnded(QWebEnginePage::RenderProcessTerminationStatus status, int code) {
    // Ended here for the teacher's load, which goes ahead: nothing to say.
    if (page_->takeEndedStuck()) return;
    if (closing_) return;
    const QString text = page_->takeEndedRunaway()
                             ? page_->endedRunawayText()
                             : endedText(status, code);
    if (status == QWebEnginePage::NormalTerminationStatus) return;
    util::printLine(text, page_->url());
    // The engine may say so from inside the teardown of a window that holds the panel (it notices
    // an ended renderer late on a busy machine): the panel's word is put up from the event loop,
    // where the panel is either whole or gone, and not once a new renderer has taken the page on.
    QTimer::singleShot(0, this, [this, text] {
        if (closing_ || page_->renderProcessPid() > 0) return;
        showEnded(text);
    });
}

void BrowserWebView::showEnded(const QString& text) {
    if (!ended_) {
        ended_ = overPage(this, QStringLiteral("pageEnded"), QColor(245, 245, 245));
        auto* layout = new QVBoxLayout(ended_);
        layout->addStretch();
        auto* label = new QLabel(ended_);
        label->setObjectName(QStringLiteral("pageEndedText"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        QFont larger = label->font();
        larger.setPointSizeF(larger.pointSizeF() * 1.3);
        label->setFont(larger);
        layout->addWidget(label);
        auto* again = new QPushButton(QStringLiteral("Load again"), ended_);
        again->setObjectName(QStringLiteral("pageEndedLoadAgain"));
        layout->addWidget(again, 0, Qt::AlignHCenter);
        layout->addStretch();
        connect(again, &QPushButton::clicked, this, [this] {
            ended_->hide();
            view_->reload();
        });
    }
    ended_->findChild<QLabel*>(QStringLiteral("pageEndedText"))->setText(text);
    ended_->setGeometry(rect());
    ended_->show();
    ended_->raise();
}

void BrowserWebView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (ended_) ended_->setGeometry(rect());
    if (notice_) notice_->setGeometry(noticeFrame());
}

QRect BrowserWebView::noticeFrame() const {
    const int height = notice_->hasHeightForWidth() ? notice_->heightForWidth(width()) : notice_->sizeHint().height();
    return QRect(0, 0, width(), std::max(height, notice_->sizeHint().height()));
}

void BrowserWebView::say(const QString& text) {
    if (text.isEmpty()) {
        if (notice_) notice_->hide();
        return;
    }
    showNotice(text, false);
}

void BrowserWebView::showNotice(const QString& text, bool arriving) {
    if (!notice_) {
        notice_ = overPage(this, QStringLiteral("pageNotice"), QColor(255, 244, 200));
        auto* row = new QHBoxLayout(notice_);
        row->setContentsMargins(12, 8, 8, 8);
        auto* column = new QVBoxLayout;
        auto* label = new QLabel(notice_);
        label->setObjectName(QStringLiteral("pageNoticeText"));
        label->setTextFormat(Qt::PlainText);  // names a page gave, as the characters they are
        label->setWordWrap(true);
        column->addWidget(label);
        auto* progress = new QProgressBar(notice_);
        progress->setObjectName(QStringLiteral("pageNoticeProgress"));
        progress->setTextVisible(false);
        progress->setMaximumHeight(8);
        column->addWidget(progress);
        row->addLayout(column, 1);
        auto* close = new QPushButton(QStringLiteral("Close"), notice_);
        close->setObjectName(QStringLiteral("pageNoticeClose"));
        row->addWidget(close, 0, Qt::AlignTop);
        connect(close, &QPushButton::clicked, notice_, &QWidget::hide);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), notice_);
        cancel->setObjectName(QStringLiteral("pageNoticeCancel"));
        row->addWidget(cancel, 0, Qt::AlignTop);
        connect(cancel, &QPushButton::clicked, this, [this] {
            util::printLine(QStringLiteral("The teacher cancelled the PDF a page led to"));
            abandonDocument();
        });
    }
    notice_->findChild<QLabel*>(QStringLiteral("pageNoticeText"))->setText(text);
    notice_->findChild<QProgressBar*>(QStringLiteral("pageNoticeProgress"))->setVisible(arriving);
    notice_->findChild<QPushButton*>(QStringLiteral("pageNoticeCancel"))->setVisible(arriving);
    notice_->findChild<QPushButton*>(QStringLiteral("pageNoticeClose"))->setVisible(!arriving);
    notice_->setGeometry(noticeFrame());
    notice_->show();
    notice_->raise();
}

QString BrowserWebView::saying() const {
    return notice_ && !notice_->isHidden() ? notice_->findChild<QLabel*>(QStringLiteral("pageNoticeText"))->text()
                                           : QString();
}

bool BrowserWebView::fetchingDocument() const { return documents_->arriving(); }

void BrowserWebView::sayArriving(const QString& name, qint64 received, qint64 total) {
    const QString text = total > 0 ? QStringLiteral("Fetching the PDF \"%1\": %2 of %3")
                                         .arg(name, sizeText(received), sizeText(total))
                                   : QStringLiteral("Fetching the PDF \"%1\": %2 so far").arg(name, sizeText(received));
    showNotice(text, true);
    auto* progress = notice_->findChild<QProgressBar*>(QStringLiteral("pageNoticeProgress"));
    if (total > 0) {
        progress->setRange(0, 1000);
        progress->setValue(int(std::clamp(received * 1000 / total, qint64(0), qint64(1000))));
    } else {
        progress->setRange(0, 0);  // the whole is not known: the bar runs to and fro
    }
}

void BrowserWebView::abandonDocument() {
    if (!documents_->arriving()) return;
    documents_->abandon();
    say({});
}

void BrowserWebView::pageDownload(QWebEngineDownloadRequest* download) {
    // One taken up or refused before, which the engine tells of again as it resumes it.
    if (download->state() != QWebEngineDownloadRequest::DownloadRequested || documents_->taking(download)) return;
    const QUrl url = download->url();
    // The viewer's own Download hands over the document it shows (never an address of the web).
    if (download->page() == page_ && isPdfViewerPage(page_->url()) && !isWebScheme(url.scheme())) {
        saveViewerDownload(download, page_, this);
        return;
    }
    // Nothing of a page is downloaded but a PDF it led to, which the viewer then shows.
    const QString name = download->suggestedFileName();
    const bool pdf = download->mimeType().compare(QLatin1String("application/pdf"), Qt::CaseInsensitive) == 0 ||
                     name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    if (download->page() != page_) {
        download->cancel();
        return;
    }
    if (!pdf || !isWebScheme(url.scheme())) {
        download->cancel();
        util::printLine(QStringLiteral("A download of a page is not kept:"), url);
        say(QStringLiteral("This page offered a file to download: %1. Downloads are not kept.").arg(name));
        return;
    }
    // The bytes the page's own load received, as the engine downloads them: with the page's
    // cookies and its form's data, from wherever the engine was led, and nothing fetched again.
    // It is known by the link the load began with, not where a redirect took it (a signed
    // address that expires): that link fetches it again.
    const auto bare = [](const QUrl& u) { return u.adjusted(QUrl::RemoveFragment); };
    const bool followed = followed_.link.isValid() && isWebScheme(followed_.link.scheme()) &&
                          bare(followed_.reached) == bare(url);
    const QUrl source = followed ? followed_.link : url;
    const bool posted = followed && followed_.form && requests_->posted(followed_.link);
    util::printLine(QStringLiteral("Taking the PDF a page led to:"), source, url);
    const QString shownName = BrowserPageDocuments::documentName(name);
    BrowserPageDocuments::Handlers handlers;
    handlers.progress = [this, shownName](qint64 received, qint64 total) { sayArriving(shownName, received, total); };
    handlers.fetched = [this](const QString& path) { openPageDocument(path); };
    handlers.failed = [this, shownName](const QString& why) {
        util::printLine(QStringLiteral("The PDF could not be shown:"), shownName, why);
        say(QStringLiteral("The PDF \"%1\" could not be shown: %2.").arg(shownName, why));
    };
    documents_->take(download, source, std::move(handlers), posted);
}

void BrowserWebView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateView();
}

void BrowserWebView::updateView() {
    app::browserWebView = this;
    showingBrowser_ = true;
    if (loadedStartPage_) return;
    loadedStartPage_ = true;
    load(startPage());
}

QUrl BrowserWebView::startPage() const {
    if (browserView_ && browserView_->pdfMode()) return pdfViewerAddress(app::pdfViewerQuery);
    if (browserView_ && browserView_->lessonsMode()) {
        if (app::globalOfflineMode) return QUrl(QStringLiteral("http://localhost:9080/index.html"));
        QUrl lessons;
        lessons.setScheme(QStringLiteral("https"));
        lessons.setHost(QString::fromUtf8(util::build::lessonsHost));
        lessons.setPath(QStringLiteral("/teacher"));
        lessons.setQuery(QStringLiteral("os=mac"));
        return lessons;
    }
    return QUrl(QStringLiteral("https://") + QString::fromLatin1(searchEngineHost) + QLatin1Char('/'));
}

void BrowserWebView::load(const QUrl& url) {
    // Protocol cache policy; the load's deadline stands in for the request's 60 s. It starts
    // before the engine is asked, noting the page shown as none of the load. A PDF under way
    // belonged to the page the teacher now leaves.
    documents_->abandon();
    say({});
    page_->teacherLoads([this, url] { load(url); });
    loadDeadline_->start(url);
    view_->load(url);
}

void BrowserWebView::goBack() {
    documents_->abandon();
    say({});
    const QUrl back = view_->history()->backItem().url();
    page_->teacherLoads([this, back] {
        if (back.isValid()) load(back);
    });
    view_->back();
}

void BrowserWebView::goForward() {
    documents_->abandon();
    say({});
    const QUrl forward = view_->history()->forwardItem().url();
    page_->teacherLoads([this, forward] {
        if (forward.isValid()) load(forward);
    });
    view_->forward();
}

void BrowserWebView::setLoadTimeout(int ms) { loadDeadline_->setInterval(ms); }

void BrowserWebView::loadTimedOut() {
    // Nothing arrived for the whole deadline: the rest of the load is stopped.
    const QUrl url = loadDeadline_->url();
    view_->stop();
    if (loadDeadline_->documentArrived()) {
        // The page shows what arrived of it, and is handled as a finished load: backgrounds,
        // inversion, the address and the arrows follow it.
        util::printLine(loadDeadline_->expiredDescription(QStringLiteral("page")));
        didFinishNavigation();
        emit navigationFinished(view_->url());
        return;
    }
    // Nothing of it came: reported as the engine reports a failed load.
    util::printLine(QStringLiteral("didFail"));
    util::printLine(loadDeadline_->expiredDescription(QStringLiteral("page")));
    emit navigationFailed(url);
}

QString BrowserWebView::loadURL(const QString& text) {
    if (app::browserWebView) app::browserWebView->setShowingBrowser(true);
    if (text.startsWith(QString::fromLatin1(appSchemeName) + QLatin1Char(':'), Qt::CaseInsensitive)) {
        const QUrl url(text, QUrl::StrictMode);
        const QString document = pdfViewerDocumentPath(url);
        if (!document.isEmpty() && isPdfViewerPage(url) && wasHandedToPdfViewer(document.toStdString()) &&
            util::isRegularFile(QFile::encodeName(document).toStdString(), false)) {
            load(url);
            return {};
        }
        const QString why =
            document.contains(QLatin1String("/quorvane-page-documents/"))
                ? QStringLiteral("it names the copy of \"%1\" that a run of the program kept only while it ran. "
                                 "Open the page that links to the document, and bookmark the document again.")
                      .arg(QFileInfo(document).fileName())
            : !document.isEmpty()
                ? QStringLiteral("the document it names, \"%1\", was not opened in this run of the program.").arg(document)
                : QStringLiteral("it names a page of the program itself, which the browser does not open.");
        say(QStringLiteral("This address cannot open: ") + why);
        return why;
    }
    // An address of another scheme (a file on the disk above all) would otherwise become a web
    // address of a host named after the scheme ("http://file///...").
    static const QRegularExpression otherScheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(//|/)"));
    if (const QRegularExpressionMatch m = otherScheme.match(text);
        m.hasMatch() && !isWebScheme(m.captured(1).toLower())) {
        const QString why = QStringLiteral("the browser opens web addresses (http and https), not \"%1:\" ones.")
                                .arg(m.captured(1).toLower());
        util::printLine(QStringLiteral("A typed address of another scheme was not opened:"), text);
        say(QStringLiteral("This address cannot open: ") + why);
        return why;
    }
    if (const auto url = typedAddress(text)) {
        load(*url);
        return {};
    }
    return QStringLiteral("\"%1\" is no web address.").arg(text);
}

std::optional<QUrl> BrowserWebView::typedAddress(const QString& text) {
    const bool hasScheme = text.startsWith(QLatin1String("https://")) || text.startsWith(QLatin1String("http://"));
    const QString address = hasScheme ? text : QStringLiteral("http://") + text;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

bool BrowserWebView::pageMadeByPost() const { return documents_->madeByPost(pdfViewerDocumentPath(view_->url())); }

void BrowserWebView::sayWhenDocumentGone() {
    const QUrl url = view_->url();
    if (!isPdfViewerPage(url)) return;
    const QString path = pdfViewerDocumentPath(url);
    const std::optional<QUrl> source = documents_->sourceOf(path);
    if (!source || util::isRegularFile(QFile::encodeName(path).toStdString(), false)) return;
    say(QStringLiteral("The PDF \"%1\" is no longer kept: the PDFs pages lead to may hold %2 together, and newer "
                       "ones took its place. Its link fetches it again: %3")
            .arg(QFileInfo(path).fileName(), sizeText(BrowserPageDocuments::keptBytes), source->toString(QUrl::FullyEncoded)));
}

void BrowserWebView::showFailedAddress(const QUrl& url) {
    // Only where the failed page is the page now (one that became a download never was).
    if (!browserView_ || url.isEmpty() || view_->url() != url) return;
    browserView_->setNavigationState(view_->history()->canGoBack(), view_->history()->canGoForward());
    browserView_->setAddress(pageAddress());
}

QString BrowserWebView::pageAddress() const {
    const QUrl url = view_->url();
    if (const std::optional<QUrl> source = documents_->sourceOf(pdfViewerDocumentPath(url)))
        return source->toString(QUrl::FullyEncoded);
    return url.toString(QUrl::FullyEncoded);
}

void BrowserWebView::openPDF(const QString& path) {
    if (browserView_) browserView_->setPdfMode(true);
    app::pdfViewerQuery = handPdfToViewer(path);
    load(pdfViewerAddress(app::pdfViewerQuery));
}

void BrowserWebView::openPageDocument(const QString& path) { load(pdfViewerAddress(handPdfToViewer(path))); }

void BrowserWebView::evaluateScript(const QString& script) { page_->runJavaScript(script); }

void BrowserWebView::evaluateBackgroundScript(const QString& script) {
    page_->runJavaScript(script, [self = QPointer<BrowserWebView>(this)](const QVariant&) {
        if (self && !self->closing_) redrawWholePage(self->view_);
    });
}

void BrowserWebView::setPageOpacity(double opacity) {
    // The view is faded as drawn, not the document: a background colour of the page's body fills
    // the whole canvas, which no style of the document's elements fades. The page reaches the
    // window as a raster picture (software scene graph), so a widget effect sees all of it.
    // Each value gets a new effect: a kept one, given a new opacity, left the page on screen at
    // the old one until something else repainted it. Opaque, the page is drawn straight.
    opacity_ = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0;
    if (opacity_ >= 1.0) {
        setGraphicsEffect(nullptr);
    } else {
        auto* fade = new QGraphicsOpacityEffect;
        fade->setOpacity(opacity_);
        setGraphicsEffect(fade);
    }
}

void BrowserWebView::takeSnapshot(std::function<void(const QImage& picture)> completion) {
    // A script round trip lets the page finish its drawing; a few frames later it is on screen.
    constexpr int compositingFramesMs = 50;
    constexpr int unansweredMs = 1000;
    auto pending = std::make_shared<std::function<void()>>(
        [self = QPointer<BrowserWebView>(this), completion = std::move(completion)] {
            if (!self || !self->view_->isVisible() || self->view_->size().isEmpty()) {
                completion(QImage());
                return;
            }
            QImage picture = self->view_->grab().toImage();
            if (!picture.isNull() && picture.size() != self->view_->size())
                picture = picture.scaled(self->view_->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            picture.setDevicePixelRatio(1.0);
            completion(picture.isNull() ? QImage() : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        });
    auto grabOnce = [pending] {
        if (!*pending) return;
        auto grab = std::move(*pending);
        *pending = nullptr;
        grab();
    };
    page_->runJavaScript(QStringLiteral("0"),
                         [grabOnce](const QVariant&) { QTimer::singleShot(compositingFramesMs, grabOnce); });
    QTimer::singleShot(unansweredMs, this, grabOnce);
}

void BrowserWebView::reportLoading(const QWebEngineLoadingInfo& info) {
    // The page goes on (a link, a script, a form): a PDF it led to before is no longer wanted.
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) abandonDocument();
    if (!loadDeadline_->follow(info)) return;  // a timed-out load, reported already
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
        sayWhenDocumentGone();
        didFinishNavigation();
        emit navigationFinished(info.url());
        return;
    }
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
    const bool provisional = info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain;
    util::printLine(provisional ? QStringLiteral("didFail") : QStringLiteral("didFail.........."));
    util::printLine(QStringLiteral("Error Domain=%1 Code=%2 \"%3\" URL=%4")
                        .arg(QString::fromLatin1(
                            QMetaEnum::fromType<QWebEngineLoadingInfo::ErrorDomain>().valueToKey(info.errorDomain())))
                        .arg(info.errorCode())
                        .arg(info.errorString(), info.url().toString()));
    showFailedAddress(info.url());
    emit navigationFailed(info.url());
}

void BrowserWebView::didFinishNavigation() {
    const bool invert = app::invertColor;
    const bool removeBackground = app::enableRemoveBackground;
    util::printLine(QStringLiteral("didFinish: %1, %2")
                        .arg(invert ? QStringLiteral("1.0") : QStringLiteral("0.0"),
                             removeBackground ? QStringLiteral("true") : QStringLiteral("false")));
    BrowserWebView* published = app::browserWebView ? app::browserWebView.data() : this;
    if (!removeBackground && app::globalPdfMode) published->evaluateScript(QString::fromLatin1(whitePageScript));
    published->evaluateBackgroundScript(updateInvertCall(invert, removeBackground));
    if (BrowserView* panel = published->browserView()) {
        panel->setNavigationState(view_->history()->canGoBack(), view_->history()->canGoForward());
        if (!view_->url().isEmpty()) panel->setAddress(pageAddress());
    }
}

}  // namespace qv::webpanels
