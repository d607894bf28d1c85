#include "webpanels/BrowserPage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "state/QtPrint.h"
#include "util/Print.h"
#include "webpanels/BrowserPageInternal.h"
#include "webpanels/BrowserScripts.h"
#include "webpanels/BrowserWebView.h"

#include <malloc.h>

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

// `text` cut to at most `bytes` bytes of UTF-8, at the end of a character; `cut` gets how many
// characters were left out.
QByteArray cutToBytes(const QString& text, qsizetype bytes, qsizetype& cut) {
    QStringView head = QStringView(text).left(bytes);
    if (head.size() < text.size() && !head.isEmpty() && head.back().isHighSurrogate()) head.chop(1);
    QByteArray utf8 = head.toUtf8();
    if (utf8.size() > bytes) {
        qsizetype end = bytes;
        while (end > 0 && (uchar(utf8[end]) & 0xC0) == 0x80) --end;  // back to a character's first byte
        utf8.truncate(end);
    }
    cut = text.size() - QString::fromUtf8(utf8).size();
    return utf8;
}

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
    : QWebEnginePage(profile, parent),
      replacedCheck_(new QTimer(this)),
      stuckCheck_(new QTimer(this)),
      rendererCheck_(new QTimer(this)),
      consoleFlood_(new QTimer(this)),
      consoleFloodLine_(QStringLiteral("quorvane-console-flood-") + scriptSecret()) {
    watchForQuit();
    QWebEngineScript guard;
    guard.setName(QStringLiteral("consoleGuard"));
    guard.setSourceCode(consoleGuardScript(consoleFloodPerSecond, consoleFloodLine_));
    guard.setInjectionPoint(QWebEngineScript::DocumentCreation);
    guard.setWorldId(QWebEngineScript::MainWorld);
    guard.setRunsOnSubFrames(true);
    scripts().insert(guard);
    connect(rendererCheck_, &QTimer::timeout, this, &BrowserPage::checkWatchedRenderer);
    consoleFlood_->setInterval(1000);
    connect(consoleFlood_, &QTimer::timeout, this, [this] {
        if (consoleLeftOutEver_ == std::exchange(consoleLeftOutSeen_, consoleLeftOutEver_)) consoleFloodStopped();
    });
    connect(this, &QWebEnginePage::newWindowRequested, this, &BrowserPage::requestNewWindow);
    replacedCheck_->setInterval(replacedCheckMs);
    connect(replacedCheck_, &QTimer::timeout, this, &BrowserPage::checkReplaced);
    stuckCheck_->setSingleShot(true);
    connect(stuckCheck_, &QTimer::timeout, this, &BrowserPage::endStuckPage);
    connect(this, &QWebEnginePage::renderProcessTerminated, this, [this] {
        // What ran in the kept windows has gone with the renderer.
        letKeptWindowsGo();
        consoleSilence_ = Silence::taking;
        silenceFor_.reset();
        if (!endedStuck_) return;
        // The looping page has gone with its renderer: the teacher's load goes ahead in a new one.
        auto again = std::exchange(loadAgain_, nullptr);
        pageReplaced();
        if (again) QTimer::singleShot(0, this, again);
    });
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) ++loadsStarted_;
    });
    // Console lines are counted for each document shown, from the moment it takes the page's
    // place (its scripts may write all their lines before its load has finished).
    connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        const QUrl document = url.adjusted(QUrl::RemoveFragment);
        if (document == consoleOf_) return;
        endConsoleLines();
        consoleOf_ = document;
        consoleSilence_ = Silence::taking;  // a new document's console speaks
        silenceFor_.reset();
        consoleSecond_.invalidate();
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
    silenceFor_.reset();
    keptWindows_.clear();
    goingWindows_.clear();
    endConsoleLines();
    renewConsoleAllowance();
}

void BrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                           const QString& source) {
    takeConsoleLine(level, message, line, source);
}

void BrowserPage::takeConsoleLine(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) {
    if (message == consoleFloodLine_) {
        // The page's own count marked the flood; what it wrote before has all come.
        ++consoleLeftOut_;
        ++consoleLeftOutEver_;
        if (consoleSilence_ == Silence::taking) silenceConsole();
        return;
    }
    if (consoleFlooded()) return;
    // Past the bounds a line costs a count, however fast and long the page writes them.
    if (consoleLines_ >= consoleLinesShown || consoleBytes_ >= consoleDocumentBytes ||
        consolePageBytes_ >= consolePageBytes) {
        ++consoleLeftOut_;
        ++consoleLeftOutEver_;
        if (!consoleFlood_->isActive()) consoleFlood_->start();
        return;
    }
    ++consoleLines_;
    qsizetype cut = 0;
    const QByteArray head = cutToBytes(message, consoleLineBytes, cut);
    const QString note = cut == 0 ? QString() : QStringLiteral(" [cut: %1 more characters]").arg(cut);
    consoleBytes_ += head.size() + note.size();  // the note is ASCII
    consolePageBytes_ += head.size() + note.size();
    QWebEnginePage::javaScriptConsoleMessage(level, cut == 0 ? message : QString::fromUtf8(head) + note, line, source);
}

bool BrowserPage::consoleFlooded() {
    if (!consoleSecond_.isValid() || consoleSecond_.elapsed() >= 1000) {
        consoleSecond_.start();
        consoleInSecond_ = 0;
    }
    const bool tooFast = ++consoleInSecond_ > consoleFloodPerSecond;
    if (!tooFast && consoleSilence_ == Silence::taking) return false;
    ++consoleLeftOut_;
    ++consoleLeftOutEver_;
    if (!consoleFlood_->isActive()) consoleFlood_->start();
    if (!tooFast) return true;
    switch (consoleSilence_) {
    case Silence::taking:
        silenceConsole();
        break;
    case Silence::silencing:
        if (silenceAsked_.elapsed() >= consoleSilenceWaitMs) endWatchedRenderer(Runaway::consoleFlooded);
        break;
    case Silence::silenced:
        endWatchedRenderer(Runaway::consoleFlooded);
        break;
    }
    return true;
}

void BrowserPage::silenceConsole() {
    util::printLine(
        QStringLiteral("A page writes to its console faster than the program can take its lines; no more are taken from it:"),
        url());
    consoleSilence_ = Silence::silencing;
    silenceAsked_.start();
    // The document's console methods (and those of its frames that it may reach) do nothing from
    // now on. What the page wrote before this runs reaches the program before its answer does.
    static int silences = 0;
    auto asked = silenceFor_ = std::make_shared<int>(++silences);
    runJavaScript(QStringLiteral(R"JS((() => {
  const quiet = function () {};
  const silence = (w) => {
    try { for (const name of Object.keys(w.console)) if (typeof w.console[name] === 'function') w.console[name] = quiet; } catch (e) {}
    try { for (let i = 0; i < w.frames.length; ++i) silence(w.frames[i]); } catch (e) {}
  };
  silence(window);
  return 0;
})())JS"),
                  QWebEngineScript::MainWorld, [this, asked = std::weak_ptr<int>(asked)](const QVariant&) {
                      const std::shared_ptr<int> silenced = asked.lock();
                      if (!silenced || silenced != silenceFor_) return;
                      silenceFor_.reset();
                      consoleSilence_ = Silence::silenced;
                      consoleSecond_.invalidate();  // what comes from now on was written after
                  });
}

void BrowserPage::endConsoleLines() {
    if (consoleLeftOut_ > 0) {
        if (consolePageBytes_ < consolePageBytes) {
            const QString text = QStringLiteral("%1 more console lines of the page were left out:").arg(consoleLeftOut_);
            const QUrl document = consoleOf_.isEmpty() ? url() : consoleOf_;
            consolePageBytes_ += text.size() + document.toEncoded().size();
            util::printLine(text, document);
        } else {
            consolePageLeftOut_ += consoleLeftOut_;
        }
    }
    consoleLines_ = 0;
    consoleBytes_ = 0;
    consoleLeftOut_ = 0;
}

void BrowserPage::renewConsoleAllowance() {
    if (consolePageLeftOut_ > 0)
        util::printLine(
            QStringLiteral("%1 more console lines of the page's earlier documents were left out:").arg(consolePageLeftOut_),
            url());
    consolePageLeftOut_ = 0;
    consolePageBytes_ = 0;
}

void BrowserPage::consoleFloodStopped() {
    consoleFlood_->stop();
    // The lines came faster than they were handled, and the heap grew to hold them meanwhile.
    ::malloc_trim(0);
}

void BrowserPage::setQuitting(bool quitting) {
    if (std::exchange(quittingFlag(), quitting) == quitting || !quitting) return;
    util::printLine(QStringLiteral("Quitting: the pages' dialogs are answered at once."));
    BrowserWebView::dialogs().closeOpenDialogs();
}

bool BrowserPage::quitting() { return quittingFlag(); }

bool BrowserPage::firstForPage(unsigned kind) {
    // A page is told by its address: a load that starts and goes nowhere (as to an address of
    // another scheme) leaves the same page.
    const QUrl page = this->url().adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (page != toldFor_) {
        toldFor_ = page;
        toldRefusals_ = 0;
    }
    const unsigned bit = 1u << kind;
    if (toldRefusals_ & bit) return false;
    toldRefusals_ |= bit;
    return true;
}

void BrowserPage::tellRefusal(Refusal refusal, const QString& text, const QUrl& url) {
    if (firstForPage(unsigned(refusal))) util::printLine(text, url);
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
