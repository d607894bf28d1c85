#include "capture/hid/link/PressBacklog.h"

#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "util/Print.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <QVariantMap>

namespace qv::hid {

namespace {

void postPress(int button) { app::post(app::notification::HIDButtonClicked, QVariantMap{{"button", button}}); }

}  // namespace

std::shared_ptr<PressBacklog> PressBacklog::make(std::size_t capacity) {
    return std::shared_ptr<PressBacklog>(new PressBacklog(capacity == 0 ? 1 : capacity));
}

bool PressBacklog::push(int button) {
    if (!QCoreApplication::instance()) {  // no event loop to wait for: the bus delivers at once
        postPress(button);
        return true;
    }
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= capacity_) {
        ++droppedUnreported_;
        ++droppedTotal_;
        return false;
    }
    waiting_.push_back(button);
    if (!scheduled_) scheduleLocked();
    return true;
}

std::uint64_t PressBacklog::droppedPresses() const {
    std::lock_guard lock(mutex_);
    return droppedTotal_;
}

void PressBacklog::scheduleLocked() {
    scheduled_ = true;
    // The backlog outlives its link for as long as a delivery is queued.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self = shared_from_this()] { self->deliverOne(); },
                              Qt::QueuedConnection);
}

void PressBacklog::deliverOne() {
    int button = 0;
    bool drained = false;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            scheduled_ = false;
            return;
        }
        button = waiting_.front();
        waiting_.pop_front();
        drained = waiting_.empty();
        // The next press goes through the event loop again, after whatever else is waiting.
        if (drained)
            scheduled_ = false;
        else
            scheduleLocked();
    }
    postPress(button);
    if (drained) reportDropped();
}

void PressBacklog::reportDropped() {
    std::uint64_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        if (reportedLately_ || droppedUnreported_ == 0) return;
        dropped = droppedUnreported_;
        droppedUnreported_ = 0;
        reportedLately_ = true;
    }
    util::printLine("HID button presses dropped while the program was busy:", dropped);
    // What is dropped in the next second is said at its end (or at the next drain after it).
    QTimer::singleShot(1000, QCoreApplication::instance(), [self = shared_from_this()] {
        {
            std::lock_guard lock(self->mutex_);
            self->reportedLately_ = false;
        }
        self->reportDropped();
    });
}

}  // namespace qv::hid
