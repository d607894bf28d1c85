#include "webpanels/BrowserPage.h"

#include <signal.h>

#include <QWebEngineNewWindowRequest>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>

#include "state/QtPrint.h"
#include "util/Print.h"
#include "webpanels/BrowserPageInternal.h"
#include "webpanels/BrowserWebView.h"

#include <memory>
#include <utility>

namespace qv::webpanels {

using browser::isExternalScheme;
using browser::isWebScheme;
using browser::viewOf;

void BrowserPage::watchAfterWindow() {
    if (watchingAfterWindow_) return;
    const qint64 renderer = renderProcessPid();
    if (renderer <= 0) return;
    watchingAfterWindow_ = true;
    auto answered = std::make_shared<bool>(false);
    runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld, [answered](const QVariant&) { *answered = true; });
    QTimer::singleShot(unansweredAfterWindowMs, this, [this, answered, renderer, loads = loadsStarted_] {
        watchingAfterWindow_ = false;
        // A page that went on to another document may not answer from the one asked: not judged.
        if (*answered || loads != loadsStarted_ || renderProcessPid() != renderer) return;
        util::printLine(QStringLiteral("A page ran on in a window of its own; its renderer was ended:"), url());
        endedRunaway_ = true;
        ::kill(pid_t(renderer), SIGKILL);
    });
}

bool BrowserPage::takeEndedRunaway() { return std::exchange(endedRunaway_, false); }

void BrowserPage::requestNewWindow(QWebEngineNewWindowRequest& request) {
    // The engine made the window in the page's renderer before it told of it; the page may have
    // written a script into it that never ends.
    watchAfterWindow();
    // Only what the teacher's click or key led to: a page may not open windows on its own, at
    // load or on a timer (a request left unanswered opens nothing).
    const QUrl url = request.requestedUrl();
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
