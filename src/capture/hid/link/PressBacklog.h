#pragma once
// Hardware-button presses on their way from a link's thread to the main thread, where they are
// posted on the notification bus ("HIDButtonClicked") one at a time, each through the event loop
// so that the window answers between them. Only a few presses wait: a device that sends presses
// faster than their handler takes them loses those past the backlog, and the loss is printed in
// one line once the backlog has drained, at most one line a second while a flood goes on.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace qv::hid {

class PressBacklog : public std::enable_shared_from_this<PressBacklog> {
public:
    static constexpr std::size_t defaultCapacity = 8;

    static std::shared_ptr<PressBacklog> make(std::size_t capacity = defaultCapacity);

    // Any thread. Returns false when the press was dropped.
    bool push(int button);
    // Presses dropped since the backlog was made.
    std::uint64_t droppedPresses() const;

private:
    explicit PressBacklog(std::size_t capacity) : capacity_(capacity) {}
    void scheduleLocked();
    void deliverOne();     // main thread
    void reportDropped();  // main thread

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<int> waiting_;
    bool scheduled_ = false;             // a delivery is queued on the main thread
    std::uint64_t droppedUnreported_ = 0;  // since the last printed line
    std::uint64_t droppedTotal_ = 0;
    bool reportedLately_ = false;          // a line was printed less than a second ago
};

}  // namespace qv::hid
