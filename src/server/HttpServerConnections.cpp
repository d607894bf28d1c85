// The table of connections of each IO thread: taking one in under the cap of all threads, closing
// one, the order in which they wait on their peers (the one that has made no progress for longest
// makes room first, here or on another thread), and the one budget of memory that unfinished
// requests of all threads hold together.
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>

#include "server/HttpServerIOInternal.h"

namespace qv::server {

std::optional<std::string> detail::peerText(const sockaddr_storage& peer, socklen_t length) {
    char host[NI_MAXHOST] = {};
    if (length == 0 || ::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), length, host, sizeof host, nullptr, 0,
                                     NI_NUMERICHOST) != 0)
        return std::nullopt;
    return std::string(host);
}

namespace {
// The bytes of a peer's address without its port: the connections of one client share them.
std::string peerAddressBytes(const sockaddr_storage& peer, socklen_t length) {
    if (peer.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto& address = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
        return std::string(reinterpret_cast<const char*>(&address), sizeof address);
    }
    if (peer.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto& address = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
        std::string bytes(reinterpret_cast<const char*>(&address), sizeof address);
        // A client of IPv4 on a socket of both is the same client as on one of IPv4.
        if (IN6_IS_ADDR_V4MAPPED(&address)) bytes.erase(0, 12);
        return bytes;
    }
    return {};
}
}  // namespace

void HttpServerIO::addConnection(Loop& loop, int descriptor, const void* peer, unsigned peerLength) {
    // The cap counts the connections of all IO threads (one thread may hold most of them) and the
    // sessions.
    // Its place is taken before the count is looked at: threads that take clients in at once each
    // see the others' (a new one beyond the cap always makes room).
    const std::size_t others = openConnections_.fetch_add(1) - shedConnections_.load() + liveSessions_.load();
    if (others >= limits_.maxOpenConnections && !makeRoom(loop)) {
        openConnections_.fetch_sub(1);
        refuseAtCap(descriptor);  // every connection is busy with a handler
        return;
    }
    auto owned = std::make_unique<Connection>(descriptor);
    Connection& connection = *owned;
    connection.loop = &loop;
    connection.peerLength = std::min<socklen_t>(peerLength, sizeof connection.peer);
    std::memcpy(&connection.peer, peer, connection.peerLength);
    connection.client = peerAddressBytes(connection.peer, connection.peerLength);
    loop.connections.emplace(&connection, std::move(owned));
    loop.setDeadline(connection, Clock::now() + limits_.headerTimeout);
    loop.markWaiting(connection);
    loop.watch(connection, EPOLLIN, EPOLL_CTL_ADD);
}

void HttpServerIO::closeConnection(Loop& loop, Connection& connection) {
    if (connection.closed) return;
    connection.closed = true;
    if (connection.session) cancelSession(*std::exchange(connection.session, nullptr));
    if (connection.shed) {
        if (connection.phase == Connection::Phase::lingering) loop.shedList.erase(connection.shedPosition);
        shedConnections_.fetch_sub(1, std::memory_order_relaxed);
    }
    loop.setDeadline(connection, std::nullopt);
    loop.unmarkWaiting(connection);
    std::erase(loop.paused, &connection);
    forgetAwaiting(connection);
    if (connection.heldBytes || connection.promised) setHeld(loop, connection, 0);
    // A request dropped before a worker took it.
    if (connection.workBytes) pendingBytes_.fetch_sub(std::exchange(connection.workBytes, 0), std::memory_order_relaxed);
    if (!connection.output.empty()) {
        // An answer cut short is abandoned with what the kernel still holds of it, rather than
        // left to a reader that does not take it; the reset tells the client it is not whole.
        connection.socket.dropUnsentOnClose();
    }
    connection.socket.close();  // also leaves the epoll set
    auto found = loop.connections.find(&connection);
    if (found != loop.connections.end()) {
        loop.closedThisRound.push_back(std::move(found->second));
        loop.connections.erase(found);
        openConnections_.fetch_sub(1, std::memory_order_relaxed);
    }
}

// An answer that a worker is sending may already be complete, and its client may have gone on to
// open the very connection that needs room: such connections of this thread are first waited for
// (a worker gives its connection back right after the send), so that each is placed by when its
// answer went out.
void HttpServerIO::settleAnswers(Loop& loop) {
    const auto until = Clock::now() + std::chrono::seconds(1);
    for (std::size_t i = 0; i < answeringCount_; ++i) {
        Connection* sending = answering_[i].connection.load();
        if (!sending || !loop.connections.count(sending)) continue;
        std::unique_lock lock(loop.inboxMutex);
        loop.awaitingReturn = true;
        loop.returned.wait_until(lock, until, [&] { return answering_[i].connection.load(std::memory_order_relaxed) != sending; });
        loop.awaitingReturn = false;
    }
    takeServed(loop);
}

// The connection of this thread whose peer has made no progress for longest, if there is one:
// without movingToo, none that receives a body that keeps moving (see isMovingBody). A reader's
// progress is learnt late (the kernel tells of room in its buffer only once much of it is free):
// whether a reader met on the way took some meanwhile is looked at first, and one that did goes to
// the back. Connections told 503 at the cap linger outside it and are passed over.
HttpServerIO::Connection* HttpServerIO::longestStalled(Loop& loop, bool movingToo) {
    const Clock::time_point now = Clock::now();
    std::size_t looks = 2 * loop.waitingList.size() + 1;
    for (auto at = loop.waitingList.begin(); at != loop.waitingList.end() && looks-- > 0;) {
        Connection& c = **at;
        ++at;  // before c may go to the back
        if (c.shed) continue;
        if (c.phase == Connection::Phase::writing && c.sentOnAtLastLook && c.peerTookMore()) {
            loop.markWaiting(c);
            continue;
        }
        if (!movingToo && isMovingBody(c, now, limits_.minimumRate)) continue;
        return &c;
    }
    return nullptr;
}

// Gives a descriptor up, out of descriptors: a connection of this thread told 503 at the cap
// (first told first), else the one whose peer has made no progress for longest, is closed.
bool HttpServerIO::closeLongestWaiting(Loop& loop) {
    settleAnswers(loop);
    if (!loop.shedList.empty()) {
        closeConnection(loop, *loop.shedList.front());
        return true;
    }
    Connection* stalled = longestStalled(loop, false);
    if (!stalled) stalled = longestStalled(loop, true);
    if (!stalled) return false;
    closeConnection(loop, *stalled);
    return true;
}

// Makes room at the cap for another thread: the connection of this thread whose peer has made no
// progress for longest, a moving body only where nothing else is left, gives its place up.
bool HttpServerIO::shedLongestStalled(Loop& loop) {
    settleAnswers(loop);
    Connection* stalled = longestStalled(loop, false);
    if (!stalled) stalled = slowestMoving(loop);
    if (!stalled) stalled = longestStalled(loop, true);
    if (!stalled) return false;
    shedForRoom(loop, *stalled);
    return true;
}

// The body of this thread that moves slowest, by what its client has sent a second (read, or held
// by the kernel) since its head; its rate in `rate`.
HttpServerIO::Connection* HttpServerIO::slowestMoving(Loop& loop, double* rate) {
    const Clock::time_point now = Clock::now();
    Connection* slowest = nullptr;
    double lowest = 0;
    for (Connection* c : loop.waitingList) {
        if (c->shed || c->phase != Connection::Phase::body) continue;
        const double seconds = std::max(0.1, std::chrono::duration<double>(now - c->bodySince).count());
        const double sent = static_cast<double>(c->input.size() + unreadBytes(c->socket.socketFileDescriptor())) / seconds;
        if (!slowest || sent < lowest) {
            slowest = c;
            lowest = sent;
        }
    }
    if (rate) *rate = slowest ? lowest : std::numeric_limits<double>::infinity();
    return slowest;
}

// What the other threads judge by where only moving bodies are left: the rate of this thread's
// slowest, looked at now and then while it has any.
void HttpServerIO::publishSlowestMoving(Loop& loop) {
    if (!loop.passedMoving && loop.slowestRate.load(std::memory_order_relaxed) == std::numeric_limits<double>::infinity())
        return;
    const Clock::time_point now = Clock::now();
    if (now - loop.ratesLookedAt < std::chrono::milliseconds(50)) return;
    loop.ratesLookedAt = now;
    double rate;
    slowestMoving(loop, &rate);
    loop.slowestRate.store(rate, std::memory_order_relaxed);
}

// A connection gives its place under the cap up. One that owes nothing (idle, or lingering after
// its answer) is closed, as is an answer its reader does not take (cut short, with a reset). One
// whose request is in progress (a head not yet whole, a body) is told 503 with Retry-After and
// lingers outside the cap until its client has read it, so that it hears why rather than a reset.
void HttpServerIO::shedForRoom(Loop& loop, Connection& connection) {
    // A head begun: bytes read, or still in the kernel (a connection just taken in).
    const bool inProgress = (connection.phase == Connection::Phase::head &&
                             (!connection.input.empty() || unreadBytes(connection.socket.socketFileDescriptor()) > 0)) ||
                            connection.phase == Connection::Phase::body;
    if (!inProgress) {
        closeConnection(loop, connection);
        return;
    }
    connection.shed = true;
    shedConnections_.fetch_add(1, std::memory_order_relaxed);
    if (connection.phase == Connection::Phase::body) connection.revoked = true;  // its room goes with it
    refuseBody(loop, connection);
}

// A connection told 503 at the cap lingers outside it, among this thread's others so told. They
// are at most as many as the cap: past it the one told first goes.
void HttpServerIO::lingerShed(Loop& loop, Connection& connection) {
    loop.unmarkWaiting(connection);
    connection.shedPosition = loop.shedList.insert(loop.shedList.end(), &connection);
    while (shedConnections_.load(std::memory_order_relaxed) > limits_.maxOpenConnections && loop.shedList.front() != &connection)
        closeConnection(loop, *loop.shedList.front());
}

// At the cap with no connection that can give its place up (every one is with a handler): the new
// client is told 503 with Retry-After and closed.
void HttpServerIO::refuseAtCap(int descriptor) { tellUnavailableAndClose(descriptor); }

// At the cap: the connection whose peer has made no progress for longest gives its place up, here,
// or the IO thread that holds it is asked to. A body that keeps moving gives its place up only
// where no other connection can. Each place asked for lets one connection in before it is given
// up; no more may wait.
bool HttpServerIO::makeRoom(Loop& loop) {
    settleAnswers(loop);
    Connection* stalled = longestStalled(loop, false);
    Loop* oldest = stalled ? &loop : nullptr;
    Clock::rep since = stalled ? stalled->waitingSince.time_since_epoch().count() : Loop::nobodyWaiting;
    const bool mayAsk = countedConnections() <= limits_.maxOpenConnections + loops_.size();  // the new one counted
    if (mayAsk) {
        for (auto& other : loops_) {
            const Clock::rep otherSince = other->oldestWaiting.load(std::memory_order_relaxed);
            if (other.get() == &loop || otherSince >= since || other->evictOne.load()) continue;
            oldest = other.get();
            since = otherSince;
        }
    }
    if (oldest && oldest != &loop) {
        if (!oldest->evictOne.exchange(true)) {
            oldest->notify();
            return true;
        }
        if (!stalled) return false;  // asked meanwhile by another thread
    }
    if (!stalled && !oldest) {
        // Only moving bodies are left: the slowest of them, here or on another thread.
        double rate;
        stalled = slowestMoving(loop, &rate);
        Loop* slowestLoop = stalled ? &loop : nullptr;
        for (auto& other : loops_) {
            const double otherRate = other->slowestRate.load(std::memory_order_relaxed);
            if (!mayAsk || other.get() == &loop || otherRate >= rate || other->evictOne.load()) continue;
            slowestLoop = other.get();
            rate = otherRate;
        }
        if (slowestLoop && slowestLoop != &loop && !slowestLoop->evictOne.exchange(true)) {
            slowestLoop->notify();
            return true;
        }
    }
    if (!stalled) stalled = longestStalled(loop, true);
    if (!stalled) {
        if (!mayAsk) return false;
        for (auto& other : loops_) {
            if (other.get() == &loop || !other->anyWaiting.load(std::memory_order_relaxed) || other->evictOne.exchange(true))
                continue;
            other->notify();
            return true;
        }
        return false;
    }
    shedForRoom(loop, *stalled);
    return true;
}

// Once unfinished requests held much of their budget and hold little again, the memory that the
// allocator kept of it (free, but between pieces still in use) goes back to the system.
void HttpServerIO::returnMemory() {
    if (!returnMemoryLater_.load(std::memory_order_relaxed) ||
        pendingBytes_.load(std::memory_order_relaxed) > limits_.pendingRequestBytes / 16 ||
        !returnMemoryLater_.exchange(false))
        return;
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

// What an answer holds while it waits on its reader: its bytes, and what makes a body made in
// pieces (a file costs nothing); none below countedAnswer.
std::size_t HttpServerIO::answerFootprint(const Connection& connection) {
    std::size_t held = 0;
    for (const Segment& segment : connection.output) held += segment.footprint();
    return held < countedAnswer ? 0 : held;
}

// Counts what a connection holds for its unfinished request: the bytes received for it (a buffer's
// whole capacity) and, once its head is read, the head as parsed; or what its answer holds while
// it waits on the reader (bytes, and what makes a body made in pieces; a file costs nothing).
void HttpServerIO::holdInput(Loop& loop, Connection& connection) {
    std::size_t held = 0;
    if (connection.phase == Connection::Phase::head && !connection.input.empty()) {
        held = connection.input.capacity();
    } else if (connection.phase == Connection::Phase::body) {
        held = connection.input.capacity() + connection.headLength;
    } else if (connection.phase == Connection::Phase::writing) {
        held = answerFootprint(connection);
    }
    // A holder whose peer made progress moves in the holders' order.
    if (held == connection.heldBytes && (held == 0 || connection.heldSince == connection.waitingSince) &&
        promiseOf(connection, held) == connection.promised && isSending(connection) == connection.sending)
        return;
    setHeld(loop, connection, held);
}

namespace {
// An answer that held this much leaves memory for the allocator to give back.
constexpr std::size_t largeAnswer = 1024 * 1024;
}  // namespace

// Whether a connection receives a body that was let in (and keeps its room).
bool HttpServerIO::isSending(const Connection& connection) {
    return !connection.closed && connection.admitted && !connection.revoked && connection.phase == Connection::Phase::body;
}

// Whether a body let in keeps the pace its room asks of it (under holdersMutex_): from a second
// after it was let in, at least the minimum rate (what it holds stands for what it received, which
// it is never less than).
bool HttpServerIO::keepsRoomPace(const Connection& connection, Clock::time_point now) const {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - connection.admittedAt) - std::chrono::seconds(1);
    if (since.count() <= 0) return true;
    return connection.heldBytes >= static_cast<std::size_t>(since.count()) * limits_.minimumRate / 1000;
}

// What a body let in may still bring beside what its connection holds: the rest of its whole
// length and head. Nothing once it is complete or its connection closes.
std::size_t HttpServerIO::promiseOf(const Connection& connection, std::size_t held) {
    if (!isSending(connection)) return 0;
    const std::size_t whole = connection.bodyLength + connection.headLength;
    return whole > held ? whole - held : 0;
}

// Records a connection's promise and whether the budget must leave it be (under holdersMutex_).
void HttpServerIO::setPromise(Connection& connection, std::size_t held) {
    const std::size_t promise = promiseOf(connection, held);
    promisedBytes_.store(promisedBytes_.load(std::memory_order_relaxed) + promise - connection.promised,
                         std::memory_order_relaxed);
    connection.promised = promise;
    connection.sending = isSending(connection);
}

// Whether a body may be read now (under holdersMutex_): its whole length fits the budget beside
// what is held (less what is being shed) and what the bodies let in before it may still bring. One
// longer than the budget is read only alone.
bool HttpServerIO::roomFor(const Connection& connection) const {
    const std::size_t whole = connection.bodyLength + connection.headLength;
    const std::size_t more = whole > connection.heldBytes ? whole - connection.heldBytes : 0;
    const std::size_t held = pendingBytes_.load(std::memory_order_relaxed);
    const std::size_t promised = promisedBytes_.load(std::memory_order_relaxed);
    return held + promised + more <= limits_.pendingRequestBytes + sheddingBytes_ + sessionSheddingBytes_ ||
           (promised == 0 && held <= connection.heldBytes);
}

// Makes room for a body (under holdersMutex_) as its bytes would have as they came: the holders
// that have waited longer than its client and may end (a head, an answer its reader does not
// take; never a body) are chosen to end until it fits. Returns whether it fits; the chosen
// connections of the loop `own` are added to ownVictims, those of other loops handed to them.
bool HttpServerIO::makeRoomForBody(Connection& connection, Loop* own, std::vector<Connection*>& ownVictims) {
    while (!roomFor(connection)) {
        const auto chosen = std::find_if(holders_.begin(), holders_.end(), [&connection](const Connection* c) {
            return c != &connection && !c->sending && !c->awaitingRoom && c->heldSince < connection.heldSince;
        });
        if (chosen != holders_.end()) {
            endForBudget(**chosen, chosen, own, ownVictims);
            continue;
        }
        // A body let in that falls behind the minimum rate (a head that announced much and sends
        // little) gives its room up, the slowest first: it is answered 503, and what it still
        // sends is dropped.
        const Clock::time_point now = Clock::now();
        auto slow = holders_.end();
        double slowest = 0;
        for (auto at = holders_.begin(); at != holders_.end(); ++at) {
            const Connection* c = *at;
            if (c == &connection || !c->sending || keepsRoomPace(*c, now)) continue;
            const double rate = static_cast<double>(c->heldBytes) / std::max<double>(1, std::chrono::duration<double>(now - c->admittedAt).count());
            if (slow == holders_.end() || rate < slowest) {
                slow = at;
                slowest = rate;
            }
        }
        if (slow == holders_.end()) return false;
        Connection& victim = **slow;
        victim.revoked = true;
        victim.sending = false;
        promisedBytes_.store(promisedBytes_.load(std::memory_order_relaxed) - victim.promised, std::memory_order_relaxed);
        victim.promised = 0;
        endForBudget(victim, slow, own, ownVictims);
    }
    return true;
}

// Chooses a holder to end for the budget (under holdersMutex_): its bytes count as being shed
// until its thread has closed it (or answered it, a body waiting for room).
void HttpServerIO::endForBudget(Connection& victim, std::list<Connection*>::iterator position, Loop* own,
                                std::vector<Connection*>& ownVictims) {
    holders_.erase(position);
    victim.holding = false;
    victim.evicting = true;
    sheddingBytes_ += victim.heldBytes;
    if (victim.loop == own) {
        ownVictims.push_back(&victim);
    } else {
        victim.loop->evictions.push_back(&victim);
        victim.loop->evictionsAsked.store(true);
        victim.loop->notify();
    }
}

// A body that is not all there with its head is read only once there is room for all of it (see
// roomFor and makeRoomForBody), and only when no other body waits (those go by what their clients
// sent, see admitWaiting); without room it waits, unread (the kernel's flow control holds its
// client), and false is returned. A connection
// chosen to end meanwhile is not let in: it is answered 503.
bool HttpServerIO::admitBody(Loop& loop, Connection& connection) {
    std::vector<Connection*> own;
    bool admitted = false;
    {
        std::lock_guard lock(holdersMutex_);
        if (awaitingRoom_.empty() && !connection.evicting && makeRoomForBody(connection, &loop, own)) {
            connection.admitted = admitted = true;
            connection.admittedAt = Clock::now();
            setPromise(connection, connection.heldBytes);
        } else {
            connection.awaitingRoom = true;
            connection.waitingSent = connection.input.size() + unreadBytes(connection.socket.socketFileDescriptor());
            connection.awaitingPosition = awaitingRoom_.insert(awaitingRoom_.end(), &connection);
            ++loop.awaitingRoom;
        }
    }
    closeOrDefer(loop, own);
    return admitted;
}

namespace {
// How often a thread looks at what the clients of its bodies that wait for room have sent.
constexpr auto lookAtWaitingEvery = std::chrono::milliseconds(100);
}  // namespace

// The body that waits for room and goes next (under holdersMutex_): the one whose client has sent
// most of it, so that an upload that moves goes before heads that announced much and send little;
// of those that sent alike, the one that came first.
std::list<HttpServerIO::Connection*>::iterator HttpServerIO::nextAwaiting() {
    auto next = awaitingRoom_.begin();
    for (auto at = awaitingRoom_.begin(); at != awaitingRoom_.end(); ++at)
        if ((*at)->waitingSent > (*next)->waitingSent) next = at;
    return next;
}

// Lets in the bodies that wait for room while there is room for them, the next one first (see
// nextAwaiting), as long as it is of this thread.
void HttpServerIO::admitWaiting(Loop& loop) {
    if (loop.awaitingRoom == 0) return;
    std::vector<Connection*> admitted, own;
    {
        std::lock_guard lock(holdersMutex_);
        const Clock::time_point now = Clock::now();
        if (now - loop.awaitingLookedAt >= lookAtWaitingEvery) {
            loop.awaitingLookedAt = now;
            for (Connection* waiting : awaitingRoom_)
                if (waiting->loop == &loop)
                    waiting->waitingSent = waiting->input.size() + unreadBytes(waiting->socket.socketFileDescriptor());
        }
        while (!awaitingRoom_.empty()) {
            const auto next = nextAwaiting();
            Connection& first = **next;
            if (first.loop != &loop || first.evicting || !makeRoomForBody(first, &loop, own)) break;
            awaitingRoom_.erase(next);
            first.awaitingRoom = false;
            --loop.awaitingRoom;
            first.admitted = true;
            first.admittedAt = Clock::now();
            setPromise(first, first.heldBytes);
            admitted.push_back(&first);
        }
    }
    closeOrDefer(loop, own);
    for (Connection* connection : admitted) startBody(loop, *connection);
}

// A connection no longer waits for room (it closes, or is answered). Only its own IO thread
// changes awaitingRoom, so that thread may look at it without the lock.
void HttpServerIO::forgetAwaiting(Connection& connection) {
    if (!connection.awaitingRoom) return;
    std::lock_guard lock(holdersMutex_);
    awaitingRoom_.erase(connection.awaitingPosition);
    connection.awaitingRoom = false;
    --connection.loop->awaitingRoom;
}

// Records what a connection holds, in the server's count and in the holders' order (by when its
// peer last made progress).
void HttpServerIO::setHeld(Loop& loop, Connection& connection, std::size_t held) {
    std::lock_guard lock(holdersMutex_);
    if (held > connection.heldBytes) {
        const std::size_t before = pendingBytes_.fetch_add(held - connection.heldBytes, std::memory_order_relaxed);
        // A large answer's pieces came from the heap (a body received comes from the system).
        if (before + held - connection.heldBytes > limits_.pendingRequestBytes / 2 ||
            (connection.phase == Connection::Phase::writing && held >= largeAnswer))
            returnMemoryLater_.store(true, std::memory_order_relaxed);
    } else {
        pendingBytes_.fetch_sub(connection.heldBytes - held, std::memory_order_relaxed);
    }
    if (connection.evicting) {
        sheddingBytes_ = sheddingBytes_ + held - connection.heldBytes;
        if (held == 0) {
            // Its request is complete (or it closes): nothing of it is left to shed.
            connection.evicting = false;
            std::erase(loop.evictions, &connection);
        }
    } else {
        if (connection.holding) holders_.erase(connection.holderPosition);
        connection.holding = held > 0;
        if (connection.holding) {
            // Placed by the time each holder was counted at (heldSince, written under this lock),
            // never by another thread's live waitingSince.
            auto place = holders_.end();
            while (place != holders_.begin() && (*std::prev(place))->heldSince > connection.waitingSince) --place;
            connection.holderPosition = holders_.insert(place, &connection);
        }
    }
    setPromise(connection, held);
    connection.heldBytes = held;
    connection.heldSince = connection.waitingSince;
}

// Past the budget, the connections of any IO thread that hold bytes of an unfinished request and
// have waited longest are closed until it is kept: this thread's at once, another thread's by that
// thread, which is asked to.
void HttpServerIO::shedPendingBytes(Loop& loop) {
    std::vector<Connection*> own;
    {
        std::lock_guard lock(holdersMutex_);
        own = shedOverBudget(&loop, nullptr);
    }
    closeOrDefer(loop, own);
}

// Chooses what ends until the budget is kept (under holdersMutex_): while sessions hold more than
// half of it (or no request holds any that may end), the session holding the most, else the
// connection of an unfinished request that has waited longest. Each kind is thus sure of half the
// budget, whatever the other holds. A body being received never ends for the budget (its client
// keeps sending; it waits unread while the budget is spent): what ends is a head, a body waiting
// for room (answered 503, not cut off) or an answer its reader does not take. Returns the connections of the loop `own` (none: the caller is a session), which
// its caller closes; those of other loops are handed to their threads.
std::vector<HttpServerIO::Connection*> HttpServerIO::shedOverBudget(Loop* own, Session* asking) {
    std::vector<Connection*> ownVictims;
    const std::size_t budget = limits_.pendingRequestBytes;
    while (committedBytes() > budget + sheddingBytes_ + sessionSheddingBytes_) {
        // A body that waits for room ends (with 503) only for what is held, not for the room held
        // for the bodies let in, which it waits for.
        const bool heldPast = pendingBytes_.load(std::memory_order_relaxed) > budget + sheddingBytes_ + sessionSheddingBytes_;
        const auto chosen = std::find_if(holders_.begin(), holders_.end(),
                                         [heldPast](const Connection* c) { return !c->sending && (heldPast || !c->awaitingRoom); });
        if (!sessionHolders_.empty() && (chosen == holders_.end() || sessionBytes_ - sessionSheddingBytes_ > budget / 2)) {
            shedSession(*std::prev(sessionHolders_.end())->second, asking);
            continue;
        }
        if (chosen == holders_.end()) break;
        endForBudget(**chosen, chosen, own, ownVictims);
    }
    return ownVictims;
}

// Tells a session that it ends for the budget (under holdersMutex_). Its thread is woken unless it
// is the one asking (which learns it from its answer): a session still receiving sees its read end
// as if its client had closed, and can still send its close frame; one whose handler has its
// message has its writes end too, so that a client that reads nothing cannot keep it waiting.
void HttpServerIO::shedSession(Session& session, Session* asking) {
    sessionHolders_.erase({session.heldBytes, &session});
    session.shedding = true;
    session.chosen.store(true);
    sessionSheddingBytes_ += session.heldBytes;
    if (&session != asking)
        ::shutdown(session.descriptor, session.use == SessionMemory::Use::handling ? SHUT_RDWR : SHUT_RD);
}

// Records what a session holds for its client and keeps the budget. A session chosen to end may
// only hold less. Returns whether the session goes on.
bool HttpServerIO::holdForSession(Session& session, std::size_t held, SessionMemory::Use use) {
    bool goesOn;
    {
        std::lock_guard lock(holdersMutex_);
        if (session.shedding) held = std::min(held, session.heldBytes);
        const std::size_t before = session.heldBytes;
        if (held > before) {
            const std::size_t total = pendingBytes_.fetch_add(held - before, std::memory_order_relaxed) + held - before;
            if (total > limits_.pendingRequestBytes / 2) returnMemoryLater_.store(true, std::memory_order_relaxed);
        } else {
            pendingBytes_.fetch_sub(before - held, std::memory_order_relaxed);
        }
        sessionBytes_ = sessionBytes_ + held - before;
        if (session.shedding) {
            sessionSheddingBytes_ -= before - held;
        } else {
            if (before) sessionHolders_.erase({before, &session});
            if (held) sessionHolders_.insert({held, &session});
        }
        session.heldBytes = held;
        session.use = use;
        // A session's thread has no loop: the connections chosen go to their own threads.
        (void)shedOverBudget(nullptr, &session);
        goesOn = !session.shedding;
    }
    returnMemory();
    return goesOn;
}

// Counts, on its worker, the answer a worker has collected, as its connection's: from here until
// the reader has it the connection is a holder that the budget may choose to end (its IO thread
// ends it once the worker gives it back).
void HttpServerIO::holdAnswer(Connection& connection) {
    const std::size_t held = answerFootprint(connection);
    if (held == 0) return;
    std::lock_guard lock(holdersMutex_);
    const std::size_t total = pendingBytes_.fetch_add(held, std::memory_order_relaxed) + held;
    if (total > limits_.pendingRequestBytes / 2 || held >= largeAnswer)
        returnMemoryLater_.store(true, std::memory_order_relaxed);
    connection.heldBytes = held;
    connection.heldSince = Clock::now();
    connection.holding = true;
    auto place = holders_.end();
    while (place != holders_.begin() && (*std::prev(place))->heldSince > connection.heldSince) --place;
    connection.holderPosition = holders_.insert(place, &connection);
    (void)shedOverBudget(nullptr, nullptr);
}

// Closes the connections of this thread that another thread chose for the memory budget; one a
// worker still has is closed once it is back (see takeServed).
void HttpServerIO::closeEvicted(Loop& loop) {
    if (!loop.evictionsAsked.exchange(false)) return;
    std::vector<Connection*> victims;
    {
        std::lock_guard lock(holdersMutex_);
        victims.swap(loop.evictions);
    }
    closeOrDefer(loop, victims);
}

// Closes connections of this thread chosen for the memory budget, but for those whose answer a
// worker is still sending: they wait among the loop's evictions until the worker gives them back.
// A body waiting for room, or a head begun, is answered 503 instead (a body before it is read).
void HttpServerIO::closeOrDefer(Loop& loop, const std::vector<Connection*>& victims) {
    std::vector<Connection*> withWorkers;
    for (Connection* victim : victims) {
        bool refuse;
        {
            std::lock_guard lock(holdersMutex_);
            refuse = victim->awaitingRoom || victim->revoked;
        }
        // A head begun is told why it ends (its bytes go all the same).
        const bool headBegun = victim->phase == Connection::Phase::head && !victim->input.empty();
        if (victim->phase == Connection::Phase::handling)
            withWorkers.push_back(victim);
        else if (refuse || headBegun)
            refuseBody(loop, *victim);
        else
            closeConnection(loop, *victim);
    }
    if (withWorkers.empty()) return;
    std::lock_guard lock(holdersMutex_);
    loop.evictions.insert(loop.evictions.end(), withWorkers.begin(), withWorkers.end());
}

// Whether the budget chose to end a connection that a worker had.
bool HttpServerIO::evictedMeanwhile(Connection& connection) {
    if (connection.heldBytes == 0) return false;
    std::lock_guard lock(holdersMutex_);
    return connection.evicting;
}

}  // namespace qv::server
