#include "webpanels/BrowserPage.h"

#include <malloc.h>
#include <signal.h>

#include <QFile>
#include <QWebEngineNewWindowRequest>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>

#include "state/QtPrint.h"
#include "util/Print.h"
#include "webpanels/BrowserPageInternal.h"
#include "webpanels/BrowserWebView.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

namespace qv::webpanels {

using browser::isExternalScheme;
using browser::isWebScheme;
using browser::viewOf;

namespace {

// The resident memory of process `pid` in bytes; -1 when it cannot be read (the process has gone).
qint64 residentBytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

}  // namespace

// A window kept for the page: never shown and going nowhere; its dialogs are answered at once and
// counted with the page's, its console lines are the page's, its own windows the page's requests.
class BrowserPage::KeptWindow : public QWebEnginePage {
public:
    KeptWindow(BrowserPage* page) : QWebEnginePage(page->profile()), page_(page) {
        connect(this, &QWebEnginePage::newWindowRequested, page,
                [page](QWebEngineNewWindowRequest& request) { page->requestNewWindow(request); });
    }

protected:
    void javaScriptAlert(const QUrl&, const QString&) override { page_->countWhileWatched(); }
    bool javaScriptConfirm(const QUrl&, const QString&) override {
        page_->countWhileWatched();
        return false;
    }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString* result) override {
        page_->countWhileWatched();
        if (result) result->clear();
        return true;
    }
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }
    bool acceptNavigationRequest(const QUrl&, NavigationType, bool) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override {
        page_->takeConsoleLine(level, message, line, source);
    }

private:
    BrowserPage* page_;
};

void BrowserPage::keepWindow(QWebEngineNewWindowRequest& request) {
    // The oldest kept goes first.
    if (int(keptWindows_.size()) >= keptWindowsBound) letKeptWindowsGo(1);
    keptWindows_.push_back(std::make_unique<KeptWindow>(this));
    request.openIn(keptWindows_.back().get());
}

void BrowserPage::letKeptWindowsGo(size_t count) {
    // They go once the engine has returned from whatever it was telling of them (one of them may
    // be asking for a window of its own just now), and with the page at the latest.
    count = std::min(count, keptWindows_.size());
    if (count == 0) return;
    std::move(keptWindows_.begin(), keptWindows_.begin() + qsizetype(count), std::back_inserter(goingWindows_));
    keptWindows_.erase(keptWindows_.begin(), keptWindows_.begin() + qsizetype(count));
    QTimer::singleShot(0, this, [this] { goingWindows_.clear(); });
}

void BrowserPage::watchAfterWindow() {
    const qint64 renderer = renderProcessPid();
    if (renderer <= 0) return;
    if (rendererCheck_->isActive() && renderer == watchedRenderer_) return;  // not answered yet
    watchedRenderer_ = renderer;
    watchedFromBytes_ = residentBytes(renderer);
    watchedLoads_ = loadsStarted_;
    auto answered = watchAnswered_ = std::make_shared<bool>(false);
    runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld, [answered](const QVariant&) { *answered = true; });
    rendererCheck_->start(rendererCheckMs);
}

void BrowserPage::checkWatchedRenderer() {
    // The page answered: nothing of it runs on in a window. Nor is a page judged once it went on
    // to another document, which may not answer from the one asked.
    if (!watchAnswered_ || *watchAnswered_ || loadsStarted_ != watchedLoads_ || renderProcessPid() != watchedRenderer_) {
        rendererCheck_->stop();
        return;
    }
    // Its renderer is the page's own; what the program holds for it (its kept windows, dialogs and
    // console) is bounded where it is taken.
    const qint64 mib = 1024 * 1024;
    const qint64 renderer = residentBytes(watchedRenderer_);
    if (renderer >= 0 && watchedFromBytes_ >= 0 && renderer - watchedFromBytes_ > rendererGrowthMiB * mib)
        endWatchedRenderer(Runaway::swelled);
}

bool BrowserPage::countWhileWatched() {
    if (!floodSecond_.isValid() || floodSecond_.elapsed() >= 1000) {
        floodSecond_.start();
        floodCount_ = 0;
    }
    if (++floodCount_ <= floodPerSecond) return false;
    endWatchedRenderer(Runaway::flooded);
    return true;
}

void BrowserPage::endWatchedRenderer(Runaway why) {
    rendererCheck_->stop();
    floodSecond_.invalidate();
    const qint64 renderer = renderProcessPid();
    if (renderer <= 0 || endedRunaway_ != Runaway::none) return;
    util::printLine(why == Runaway::swelled ? QStringLiteral("A page swelled after it asked for a window; its renderer was ended:")
                    : why == Runaway::flooded
                        ? QStringLiteral("A page flooded the program with windows or dialogs; its renderer was ended:")
                        : QStringLiteral("A page went on flooding its console; its renderer was ended:"),
                    url());
    endedRunaway_ = lastRunaway_ = why;
    ::kill(pid_t(renderer), SIGKILL);
    // What piled up in the program for it goes once the engine has let go of it.
    QTimer::singleShot(1000, [] { ::malloc_trim(0); });
}

bool BrowserPage::takeEndedRunaway() { return std::exchange(endedRunaway_, Runaway::none) != Runaway::none; }

QString BrowserPage::endedRunawayText() const {
    if (lastRunaway_ == Runaway::flooded)
        return QStringLiteral("The page stopped: it asked for windows or dialogs faster than anyone could, so the "
                              "program ended it.");
    if (lastRunaway_ == Runaway::consoleFlooded)
        return QStringLiteral("The page stopped: it wrote to its console faster than the program could take its "
                              "lines, so the program ended it.");
    return QStringLiteral("The page stopped: after it asked for a window it kept taking more memory, so the program "
                          "ended it.");
}

QString BrowserPage::windowSentOutText() {
    return QStringLiteral("This page's new window opened in your web browser, not in this panel.");
}

void BrowserPage::requestNewWindow(QWebEngineNewWindowRequest& request) {
    // The engine made the window in the page's renderer before it told of it; the page may have
    // written a script into it that never ends.
    watchAfterWindow();
    if (countWhileWatched()) return;
    // Only what the teacher's click or key led to: a page may not open windows on its own, at
    // load or on a timer (a request left unanswered opens nothing).
    const QUrl url = request.requestedUrl();
    // A window without an address may be one the page holds and runs on in: it is kept for it.
    if (url.isEmpty() || url.scheme().compare(QLatin1String("about"), Qt::CaseInsensitive) == 0) keepWindow(request);
    if (!request.isUserInitiated()) {
        tellRefusal(Refusal::newWindow, QStringLiteral("A page asked for a new window without a click; none was opened:"),
                    url);
        return;
    }
    // No window is made for it, so nothing of the page runs in one (a window the page writes
    // its own script into, say): the address the click asked for goes out of the program as a
    // clicked link does. Without an address (an empty window for the page to fill) nothing opens.
    if (url.isEmpty() || url.scheme().compare(QLatin1String("about"), Qt::CaseInsensitive) == 0) {
        tellRefusal(Refusal::newWindow, QStringLiteral("A new window without an address was not opened:"), url);
        return;
    }
    openClicked(url);
    // The page gets no window to write into or to bring forward, and does nothing more: the
    // teacher is told where it went.
    if (isWebScheme(url.scheme()) && !quitting() && firstForPage(sentOutTold)) emit sayInPanel(windowSentOutText());
}

void BrowserPage::openClicked(const QUrl& url) {
    if (quitting()) return;
    if (isExternalScheme(url.scheme())) {
        // Another program's address: only when the teacher agreed.
        if (BrowserWebView::dialogs().confirmOpenExternally(viewOf(this), url) && !quitting())
            BrowserWebView::dialogs().openExternally(url);
        return;
    }
    if (isWebScheme(url.scheme())) {
        BrowserWebView::dialogs().openExternally(url);  // the desktop's browser
        return;
    }
    // A local file, data, a script, an address of the engine's own: nothing for a new window.
    tellRefusal(Refusal::newWindow, QStringLiteral("A new window of this kind of address was not opened:"), url);
}

}  // namespace qv::webpanels
