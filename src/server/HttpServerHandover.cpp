// The hand-over after a 101: a session's thread is reserved before the answer goes out, takes the
// socket (blocking again) once the answer is written, runs the session and closes the socket. At
// the cap of sessions, the one whose peer has sent nothing for longest gives way to a new one.
#include "server/Diagnostics.h"
#include "server/HttpServerIOInternal.h"

namespace qv::server {

void HttpServerIO::sessionAnswering(Session& session, Clock::time_point since) {
    std::lock_guard lock(sessionsMutex_);
    session.answeringSince = std::min(session.answeringSince, since);
}

void HttpServerIO::handOver(Loop& loop, Connection& connection) {
    ::epoll_ctl(loop.epoll, EPOLL_CTL_DEL, connection.socket.socketFileDescriptor(), nullptr);
    auto socket = std::make_unique<Socket>(std::move(connection.socket));
    socket->setBlocking(true);
    socket->setTimeouts(std::chrono::milliseconds(60000), limits_.transferTimeout);
    // Its peer's silence counts from when the 101 answer went out (a worker may have sent it
    // well before this thread learnt of it).
    socket->markHeard(std::min(connection.answeredAt, Clock::now()));
    if (!connection.input.empty())
        socket->reader().keep(reinterpret_cast<const std::uint8_t*>(connection.input.data()), connection.input.size());
    Session& session = *std::exchange(connection.session, nullptr);
    socket->setSessionMemory(&session);
    closeConnection(loop, connection);  // forgets the connection; its socket now belongs to the session
    {
        std::lock_guard lock(holdersMutex_);
        session.descriptor = socket->socketFileDescriptor();
    }
    std::lock_guard lock(sessionsMutex_);
    session.socket = std::move(socket);
    session.handedOver = true;
    session.changed.notify_one();
}

// The thread of a session that is about to be answered 101. At the cap of sessions the session
// whose peer has been silent for longest gives way, also one whose 101 is going out or whose socket
// the IO thread has yet to hand over; none when no 101 of a session there has begun to go out, or
// when the system gives no thread.
HttpServerIO::Session* HttpServerIO::reserveSession(SessionHandler handler) {
    // Sessions never take more than half the connection cap: the rest is for ordinary requests.
    const std::size_t cap = std::min(limits_.maxSessions, limits_.maxOpenConnections / 2);
    std::lock_guard lock(sessionsMutex_);
    Session* givingWay = nullptr;
    if (liveSessions_.load() >= cap && !(givingWay = quietestSession())) return nullptr;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if ((*it)->done) {
            joinOrDetach((*it)->thread);
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    auto session = std::make_shared<Session>();
    session->server = this;
    session->handler = std::move(handler);
    try {
        session->thread = std::thread([this, session] { runSession(*session); });
    } catch (const std::system_error& error) {
        diagnosticLine(std::string("Session refused: ") + error.what());
        return nullptr;
    }
    if (givingWay) {
        // Its thread ends once its blocked read or write fails; one still waiting for its socket
        // closes it as soon as it comes, without running the session.
        givingWay->gaveWay = true;
        if (givingWay->socket) givingWay->socket->shutdownConnection();
    } else {
        liveSessions_.fetch_add(1);
    }
    sessions_.push_back(session);
    return session.get();
}

// The session whose peer has sent nothing for longest (under sessionsMutex_): among those that
// run, and those whose 101 has begun to go out and whose socket is yet to come (silent since).
HttpServerIO::Session* HttpServerIO::quietestSession() {
    Session* quietest = nullptr;
    Clock::time_point quietSince = Clock::time_point::max();
    for (const auto& session : sessions_) {
        if (session->done || session->gaveWay || session->cancelled) continue;
        const Clock::time_point since = session->handedOver ? session->socket->lastHeard() : session->answeringSince;
        if (since == Clock::time_point::max()) continue;  // its 101 is not out yet
        if (!quietest || since < quietSince) {
            quietest = session.get();
            quietSince = since;
        }
    }
    return quietest;
}

void HttpServerIO::runSession(Session& session) {
    blockSigPipeInThisThread();
    bool runs;
    {
        std::unique_lock lock(sessionsMutex_);
        session.changed.wait(lock, [&session] { return session.handedOver || session.cancelled; });
        runs = session.handedOver && !session.gaveWay;
    }
    if (runs) {
        Socket& own = *session.socket;
        if (auto upgraded = delegate.lock()) upgraded->connectionUpgraded(own);
        try {
            session.handler(own);
        } catch (const std::exception& error) {
            diagnosticLine(std::string("Session ended with an error: ") + error.what());
        }
    }
    // What the session still holds is freed with it, before its descriptor can go to another
    // connection.
    holdForSession(session, 0, SessionMemory::Use::receiving);
    std::lock_guard done(sessionsMutex_);
    if (session.socket) session.socket->close();
    session.handler = nullptr;
    session.done = true;
    if (!session.gaveWay) liveSessions_.fetch_sub(1);
}

// The connection ended before its 101 answer was out: the waiting thread ends unused.
void HttpServerIO::cancelSession(Session& session) {
    std::lock_guard lock(sessionsMutex_);
    session.cancelled = true;
    session.changed.notify_one();
}

void HttpServerIO::endSessions() {
    std::list<std::shared_ptr<Session>> ending;
    {
        std::lock_guard lock(sessionsMutex_);
        for (auto& session : sessions_) {
            if (session->done) continue;
            if (session->handedOver) {
                session->socket->shutdownConnection();
            } else {
                session->cancelled = true;
                session->changed.notify_one();
            }
        }
        ending.swap(sessions_);
    }
    for (auto& session : ending) joinOrDetach(session->thread);
}

}  // namespace qv::server
