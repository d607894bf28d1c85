#include "server/demo/QueuedLines.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace qv::serverdemo {

// What the adding threads and the writing thread share; the writing thread keeps it alive for as
// long as it runs, which may be past the owner's end.
struct QueuedLines::Shared {
    int descriptor;
    std::size_t boundBytes;
    std::mutex mutex;
    std::condition_variable changed;  // a line queued, or the end asked
    std::condition_variable written;  // lines handled, or the thread ended
    std::deque<std::string> lines;
    std::size_t queuedBytes = 0;
    std::size_t added = 0;      // lines added, dropped ones included
    std::size_t handled = 0;    // lines written out or dropped
    std::size_t droppedUntold = 0;
    std::size_t droppedTotal = 0;
    bool ending = false;
    bool ended = false;

    // Writes all of `text`; false where the output fails (a closed pipe, a bad descriptor).
    bool writeAll(const std::string& text) const {
        std::size_t at = 0;
        while (at < text.size()) {
            const ssize_t n = ::write(descriptor, text.data() + at, text.size() - at);
            if (n > 0) {
                at += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // An output made non-blocking by whoever shares it: waited for here.
                pollfd ready{descriptor, POLLOUT, 0};
                (void)::poll(&ready, 1, -1);
            } else {
                return false;
            }
        }
        return true;
    }

    void run() {
        // A closed pipe is a failed write here, never the end of the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return ending || !lines.empty() || droppedUntold > 0; });
            if (ending && lines.empty()) break;
            std::deque<std::string> batch;
            batch.swap(lines);
            queuedBytes = 0;
            const std::size_t dropped = std::exchange(droppedUntold, 0);
            lock.unlock();
            std::string text;
            for (const std::string& line : batch) {
                text += line;
                text += '\n';
            }
            // Here the output has taken what came before: the lines lost meanwhile are told.
            if (dropped > 0) text += "Dropped " + std::to_string(dropped) + " lines while the output was blocked\n";
            (void)writeAll(text);
            lock.lock();
            handled += batch.size();
            written.notify_all();
        }
        ended = true;
        written.notify_all();
    }
};

QueuedLines::QueuedLines(int descriptor, std::size_t boundBytes) : shared_(std::make_shared<Shared>()) {
    shared_->descriptor = descriptor;
    shared_->boundBytes = boundBytes;
    std::thread([shared = shared_] { shared->run(); }).detach();
}

QueuedLines::~QueuedLines() {
    std::unique_lock lock(shared_->mutex);
    shared_->ending = true;
    shared_->changed.notify_all();
    // What is queued goes out if the output takes it soon; a blocked output keeps nobody here.
    shared_->written.wait_for(lock, std::chrono::milliseconds(500), [this] { return shared_->ended; });
}

void QueuedLines::add(std::string line) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->added;
    const std::size_t bytes = line.size() + 1;
    if (bytes > shared_->boundBytes - shared_->queuedBytes) {
        ++shared_->droppedUntold;
        ++shared_->droppedTotal;
        ++shared_->handled;
        shared_->changed.notify_one();
        return;
    }
    shared_->queuedBytes += bytes;
    shared_->lines.push_back(std::move(line));
    shared_->changed.notify_one();
}

bool QueuedLines::drain(std::chrono::milliseconds within) {
    std::unique_lock lock(shared_->mutex);
    const std::size_t target = shared_->added;
    return shared_->written.wait_for(lock, within, [&] { return shared_->handled >= target || shared_->ended; });
}

std::size_t QueuedLines::dropped() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->droppedTotal;
}

QueuedLines& demoRequestLines() {
    static QueuedLines* lines = new QueuedLines(STDOUT_FILENO);
    return *lines;
}

}  // namespace qv::serverdemo
