#pragma once
// Lines for an output that may stop taking them (a paused terminal, a pipe that nobody reads):
// whoever adds a line never waits for the output. Lines wait in a bounded queue that one thread of
// its own writes out; a line that does not fit is dropped and counted, and once the output moves
// again the count is written after the lines that waited ("Dropped N lines while the output was
// blocked").
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace qv::serverdemo {

class QueuedLines {
public:
    // Writes to `descriptor` (not closed here), keeping at most `boundBytes` of lines waiting.
    explicit QueuedLines(int descriptor, std::size_t boundBytes = 64 * 1024);
    // Ends the writing thread; where it is held in a write that never ends, it is left behind
    // (the process may end without it).
    ~QueuedLines();
    QueuedLines(const QueuedLines&) = delete;
    QueuedLines& operator=(const QueuedLines&) = delete;

    // Queues one line (a line feed is added), or drops it where it does not fit. Never blocks on
    // the output.
    void add(std::string line);
    // Waits until every line added so far was written out or dropped, at most `within`; whether
    // they were.
    bool drain(std::chrono::milliseconds within);
    // Lines dropped so far.
    std::size_t dropped() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The demonstration's request lines, on standard output; made with its writing thread on first
// use and never taken down, so that nothing waits for a blocked output when the process ends.
QueuedLines& demoRequestLines();

}  // namespace qv::serverdemo
