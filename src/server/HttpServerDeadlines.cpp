// Deadlines, kept per IO thread in a set ordered by time: the whole request head or the wait for
// the next one (headerTimeout, from addConnection and responseWritten), the silence of a body's or
// an answer's peer (transferTimeout between two reads or two writes, as nginx's
// client_body_timeout and send_timeout, from startBody and startWriting), and lingering after an
// answer that ends the connection (lingeringTimeout since anything arrived, lingeringTime in all,
// from startLingering and drain). A body or an answer has no deadline for its whole: one that
// keeps moving is read or sent to its end, however slowly (what a slow body owes a body that waits
// for its room is the budget's business, see keepsRoomPace). Its deadline moves on when it comes
// and the peer has made progress meanwhile (as a timer that is not moved for every read or
// write). The loop sleeps until the earliest deadline; a body whose client fell silent, or a head
// begun and not finished in time, is answered 408; any other connection past its deadline is closed.
#include <sys/socket.h>

#include "server/HttpServerIOInternal.h"

namespace qv::server {

// How long epoll_wait may sleep: until the earliest deadline or the end of a pause in accepting,
// in milliseconds (-1: nothing is timed).
int HttpServerIO::waitTimeout(const Loop& loop) const {
    int timeout = -1;
    std::optional<Clock::time_point> next;
    if (!loop.timers.empty()) next = loop.timers.begin()->first;
    if (loop.acceptPausedUntil && (!next || *loop.acceptPausedUntil < *next)) next = loop.acceptPausedUntil;
    if (next) {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count() + 1;
        timeout = static_cast<int>(std::clamp<long long>(wait, 0, 60000));
    }
    // Reading paused for the memory budget resumes, and bodies that wait for room are let in, once
    // the budget has room: looked at often.
    if ((!loop.paused.empty() || loop.awaitingRoom > 0) && (timeout < 0 || timeout > 10)) timeout = 10;
    // A body passed over at the cap as moving may stop: what the other threads see of this one's
    // connections is renewed within a fifth of a second.
    if (loop.passedMoving && (timeout < 0 || timeout > 200)) timeout = 200;
    return timeout;
}

Clock::time_point HttpServerIO::transferDeadline(std::size_t length) const {
    auto transferTime = std::chrono::milliseconds(length * 1000 / std::max<std::size_t>(1, limits_.minimumRate));
    return Clock::now() + limits_.transferTimeout + transferTime;
}

void HttpServerIO::expireDeadlines(Loop& loop) {
    const auto now = Clock::now();
    while (!loop.timers.empty() && loop.timers.begin()->first <= now) {
        Connection& late = *loop.timers.begin()->second;
        if (late.awaitingRoom) {
            refuseBody(loop, late);  // no room came for its body: 503, before the body is read
            continue;
        }
        if (keepsPace(loop, late, now)) continue;
        // A body whose client fell silent, or a head begun and not finished in time: the client
        // can still be told why its request ends.
        if (late.phase == Connection::Phase::body || (late.phase == Connection::Phase::head && !late.input.empty())) {
            answerEarly(loop, late, HttpResponse::raw(408, "Request Timeout"), 0);
            continue;
        }
        closeConnection(loop, late);  // an answer cut short goes with what the kernel still holds
    }
}

// Whether a body or an answer whose deadline has come still goes on: its peer made progress within
// transferTimeout (sent bytes of the body, or took bytes of the answer, also only from the
// kernel's buffer). Its deadline then moves on.
bool HttpServerIO::keepsPace(Loop& loop, Connection& connection, Clock::time_point now) {
    if (connection.phase != Connection::Phase::body && connection.phase != Connection::Phase::writing) return false;
    if (connection.phase == Connection::Phase::writing && connection.sentOnAtLastLook && connection.peerTookMore())
        loop.markWaiting(connection, now);
    const Clock::time_point stalledAt = connection.waitingSince + limits_.transferTimeout;
    if (now >= stalledAt) return false;
    loop.setDeadline(connection, stalledAt);
    return true;
}

}  // namespace qv::server
