#include "webpanels/BrowserPage.h"

#include <signal.h>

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

using browser::viewOf;

void BrowserPage::allowDialogs() {
    hold_.reset();
    replacedCheck_->stop();
    stuckCheck_->stop();
    loadAgain_ = nullptr;
    dialogsStopped_ = false;
    sinceDialog_.invalidate();
}

void BrowserPage::teacherLoads(std::function<void()> load) {
    toldRefusals_ = 0;
    floodSecond_.invalidate();  // the page that comes counts its own windows and dialogs
    letKeptWindowsGo();
    renewConsoleAllowance();
    if (!dialogsStopped_) {
        allowDialogs();
        return;
    }
    // The document shown now is marked (in a world of our own, which the page's scripts neither
    // see nor change), then the page is asked which document it shows until one without the mark
    // answers. A page busy in its loop answers nothing meanwhile, and its dialogs are answered.
    static int loads = 0;
    hold_ = std::make_shared<int>(++loads);
    runJavaScript(QStringLiteral("window.quorvaneDialogsHeldFor = %1; 0").arg(*hold_),
                  QWebEngineScript::ApplicationWorld);
    replacedCheck_->start();
    // A page that loops in its renderer without a pause keeps a new page of its own site out (it
    // would come into the same renderer): when it has answered nothing and still asks for
    // dialogs a while later, its renderer is ended and the teacher's load made again.
    loadAgain_ = std::move(load);
    answeredWhileHeld_ = 0;
    heldPageAnswered_ = false;
    stuckCheck_->start(stuckPageMs);
}

void BrowserPage::endStuckPage() {
    if (!hold_ || heldPageAnswered_ || answeredWhileHeld_ == 0 || !loadAgain_) return;
    const qint64 renderer = renderProcessPid();
    if (renderer <= 0) return;
    util::printLine(QStringLiteral("A page looping in its dialogs kept the next page out; its renderer was ended:"), url());
    endedStuck_ = true;
    ::kill(pid_t(renderer), SIGKILL);
}

bool BrowserPage::takeEndedStuck() {
    if (!std::exchange(endedStuck_, false)) return false;
    // One ending of the renderer: had it been ended as a runaway too, that is told with this.
    endedRunaway_ = Runaway::none;
    return true;
}

void BrowserPage::checkReplaced() {
    if (!hold_) {
        replacedCheck_->stop();
        return;
    }
    runJavaScript(QStringLiteral("window.quorvaneDialogsHeldFor ?? 0"), QWebEngineScript::ApplicationWorld,
                  [this, hold = std::weak_ptr<int>(hold_)](const QVariant& shownFor) {
                      const std::shared_ptr<int> held = hold.lock();
                      if (!held || held != hold_) return;
                      if (shownFor.toInt() == *held) {
                          heldPageAnswered_ = true;  // not stuck: it only has not gone yet
                          return;
                      }
                      pageReplaced();
                  });
}

bool BrowserPage::beginDialog(StopDialogsOffer& offer) {
    // Dialogs in a loop after a window request may come from a window the page runs on in.
    const bool flooded = rendererCheck_->isActive() && countWhileWatched();
    // A page that is not on screen shows no box.
    const QWidget* view = viewOf(this);
    if (flooded || dialogsStopped_ || quitting() || !view || !view->isVisible()) {
        if (hold_) ++answeredWhileHeld_;
        return false;
    }
    offer.offered = sinceDialog_.isValid() && sinceDialog_.elapsed() < successiveDialogMs;
    return true;
}

void BrowserPage::endDialog(const StopDialogsOffer& offer) {
    sinceDialog_.start();
    if (!offer.taken || dialogsStopped_ || quitting()) return;
    dialogsStopped_ = true;
    util::printLine(QStringLiteral("The page's further dialogs are answered at once:"), url());
}

void BrowserPage::javaScriptAlert(const QUrl&, const QString& msg) {
    StopDialogsOffer offer;
    if (!beginDialog(offer)) return;
    BrowserWebView::dialogs().alert(viewOf(this), msg, offer);
    endDialog(offer);
}

bool BrowserPage::javaScriptConfirm(const QUrl&, const QString& msg) {
    StopDialogsOffer offer;
    if (!beginDialog(offer)) return false;
    const bool answer = BrowserWebView::dialogs().confirm(viewOf(this), msg, offer);
    endDialog(offer);
    return answer;
}

bool BrowserPage::javaScriptPrompt(const QUrl&, const QString& msg, const QString&, QString* result) {
    // The field starts empty: the page's default text is not offered.
    StopDialogsOffer offer;
    QString answer;
    if (beginDialog(offer)) {
        answer = BrowserWebView::dialogs().prompt(viewOf(this), msg, offer);
        endDialog(offer);
    }
    if (result) *result = answer;
    return true;
}

}  // namespace qv::webpanels
