/*
 * Stands between the page and a real window system and lets only windows the presenter picked be
 * pictured or moved. pick asks the real system to follow the window and records it in picked_, or
 * in ended_ as well when it is already gone. pickOf reads both sets under mutex_ and, for a window
 * still thought live, asks the real system whether it has been destroyed. Every picture and move
 * call checks isPicked or pickOf before it forwards. Without a real system, every call answers
 * nothing or Ignored.
 */
#include "webpanels/PickedTunnelWindows.h"

namespace qv::webpanels {

PickedTunnelWindows::PickedTunnelWindows(std::shared_ptr<TunnelWindowSystem> windows) : windows_(std::move(windows)) {}

void PickedTunnelWindows::pick(std::uint32_t windowId, qint64 pid) {
    // A window gone before it was picked is picked as ended: the page learns it is gone.
    const bool live = windows_ && windows_->watchWindow(windowId, pid);
    std::lock_guard lock(mutex_);
    picked_.insert(windowId);
    // Picking a live window again clears an earlier end, so the same number can be live once more
    // after a new pick.
    if (live)
        ended_.erase(windowId);
    else
        ended_.insert(windowId);
}

PickedTunnelWindows::Pick PickedTunnelWindows::pickOf(std::uint32_t windowId) {
    {
        std::lock_guard lock(mutex_);
        if (!picked_.count(windowId)) return Pick::None;
        if (ended_.count(windowId)) return Pick::Ended;
    }
    // The real system is asked outside the lock. Once recorded in ended_, the answer is Ended on
    // every later call without asking again.
    if (!windows_ || !windows_->windowDestroyed(windowId)) return Pick::Live;
    std::lock_guard lock(mutex_);
    ended_.insert(windowId);
    return Pick::Ended;
}

// Only Live counts: an unpicked window and a destroyed pick both give false.
bool PickedTunnelWindows::isPicked(std::uint32_t windowId) { return pickOf(windowId) == Pick::Live; }

QString PickedTunnelWindows::unavailableReason() const {
    return windows_ ? windows_->unavailableReason() : QString();
}

std::vector<TunnelWindowEntry> PickedTunnelWindows::listWindows() {
    return windows_ ? windows_->listWindows() : std::vector<TunnelWindowEntry>{};
}

std::optional<QImage> PickedTunnelWindows::windowPicture(std::uint32_t windowId) {
    if (!windows_ || !isPicked(windowId)) return std::nullopt;
    return windows_->windowPicture(windowId);
}

std::optional<QImage> PickedTunnelWindows::windowPictureWithin(std::uint32_t windowId, const QSize& most) {
    if (!windows_ || !isPicked(windowId)) return std::nullopt;
    return windows_->windowPictureWithin(windowId, most);
}

void PickedTunnelWindows::positionTunnel(std::uint32_t windowId) {
    if (windows_ && isPicked(windowId)) windows_->positionTunnel(windowId);
}

TunnelPlacement PickedTunnelWindows::controlTunnel(std::uint32_t windowId, const QRect& rectOnScreen) {
    // A destroyed pick answers WindowGone and an unpicked number answers Ignored, so the page can
    // tell the two cases apart.
    switch (pickOf(windowId)) {
    case Pick::None:
        return TunnelPlacement::Ignored;
    case Pick::Ended:
        return TunnelPlacement::WindowGone;
    case Pick::Live:
        break;
    }
    return windows_ ? windows_->controlTunnel(windowId, rectOnScreen) : TunnelPlacement::Ignored;
}

}  // namespace qv::webpanels
