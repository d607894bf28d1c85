#include "webpanels/BrowserPage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>

#include "state/QtPrint.h"
#include "util/Print.h"
#include "webpanels/BrowserPageInternal.h"
#include "webpanels/BrowserWebView.h"

#include <utility>

namespace qv::webpanels {

using browser::isExternalScheme;
using browser::viewOf;

namespace {

bool& quittingFlag() {
    static bool quitting = false;
    return quitting;
}

// Quitting begins for the pages when the application is asked to quit (the main window's close
// and Ctrl+Q ask so), before any window closes; and at the latest when its event loop has ended.
class QuitWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) BrowserPage::setQuitting(true);
        return false;
    }
};

void watchForQuit() {
    static bool watching = false;
    QCoreApplication* app = QCoreApplication::instance();
    if (watching || !app) return;
    watching = true;
    app->installEventFilter(new QuitWatch(app));
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { BrowserPage::setQuitting(true); });
}

}  // namespace

BrowserPage::BrowserPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), replacedCheck_(new QTimer(this)), stuckCheck_(new QTimer(this)) {
    watchForQuit();
    connect(this, &QWebEnginePage::newWindowRequested, this, &BrowserPage::requestNewWindow);
    replacedCheck_->setInterval(replacedCheckMs);
    connect(replacedCheck_, &QTimer::timeout, this, &BrowserPage::checkReplaced);
    stuckCheck_->setSingleShot(true);
    connect(stuckCheck_, &QTimer::timeout, this, &BrowserPage::endStuckPage);
    connect(this, &QWebEnginePage::renderProcessTerminated, this, [this] {
        if (!endedStuck_) return;
        // The looping page has gone with its renderer: the teacher's load goes ahead in a new one.
        auto again = std::exchange(loadAgain_, nullptr);
        pageReplaced();
        if (again) QTimer::singleShot(0, this, again);
    });
    // Console lines are counted for each document shown.
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
            ++loadsStarted_;
            return;
        }
        const QUrl document = info.url().adjusted(QUrl::RemoveFragment);
        if (document == consoleOf_) return;
        endConsoleLines();
        consoleOf_ = document;
    });
    // A load that succeeded shows its own document: the one held is gone. (A failed one may have
    // left it in place, or shown an error page instead: the page is asked.)
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (!hold_) return;
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
            pageReplaced();
        else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            checkReplaced();
    });
}

void BrowserPage::pageReplaced() {
    util::printLine(QStringLiteral("The page was replaced; its dialogs show again:"), url());
    allowDialogs();
}

BrowserPage::~BrowserPage() {
    // The page answers the scripts it still owes as it goes: none of the answers may reach it.
    hold_.reset();
    endConsoleLines();
}

void BrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                           const QString& source) {
    // Past the bound a line costs a count, however fast the page writes them.
    if (consoleLines_ >= consoleLinesShown) {
        ++consoleLeftOut_;
        return;
    }
    ++consoleLines_;
    QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
}

void BrowserPage::endConsoleLines() {
    if (consoleLeftOut_ > 0)
        util::printLine(QStringLiteral("%1 more console lines of the page were left out:").arg(consoleLeftOut_),
                        consoleOf_.isEmpty() ? url() : consoleOf_);
    consoleLines_ = 0;
    consoleLeftOut_ = 0;
}

void BrowserPage::setQuitting(bool quitting) {
    if (std::exchange(quittingFlag(), quitting) == quitting || !quitting) return;
    util::printLine(QStringLiteral("Quitting: the pages' dialogs are answered at once."));
    BrowserWebView::dialogs().closeOpenDialogs();
}

bool BrowserPage::quitting() { return quittingFlag(); }

void BrowserPage::tellRefusal(Refusal refusal, const QString& text, const QUrl& url) {
    // A page is told by its address: a load that starts and goes nowhere (as to an address of
    // another scheme) leaves the same page.
    const QUrl page = this->url().adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (page != toldFor_) {
        toldFor_ = page;
        toldRefusals_ = 0;
    }
    const unsigned bit = 1u << unsigned(refusal);
    if (toldRefusals_ & bit) return;
    toldRefusals_ |= bit;
    util::printLine(text, url);
}

bool BrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (!isExternalScheme(url.scheme()))
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    // The engine would hand it to the desktop at once: it goes the program's way, and asks first.
    if (type == NavigationTypeLinkClicked)
        openClicked(url);
    else
        tellRefusal(Refusal::otherScheme, QStringLiteral("A page's address of another scheme was not opened:"), url);
    return false;
}

QStringList BrowserPage::chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) {
    if (quitting()) return {};
    if (auto chosen = BrowserWebView::dialogs().chooseFile(viewOf(this))) return {*chosen};
    return {};
}

}  // namespace qv::webpanels
