#pragma once
// What the connection engine's own files share, and nothing else includes: a connection, the loop
// of an IO thread, the pieces of an answer still to send, and the memory received bytes live in.
// The engine's member functions are defined in files named by their role:
//   HttpServerIO.cpp           a run's start and stop, and the IO threads' event loop
//   HttpServerConnections.cpp  the table of connections: the cap, the waiting order, the memory budget
//   HttpServerRequests.cpp     reading a request and writing its answer on a connection
//   HttpServerDeadlines.cpp    the deadline of each phase, and what ends a late connection
//   HttpServerWorkers.cpp      the pool that runs route handlers, and which requests are served at all
//   HttpServerQuickRoutes.cpp  answers the IO thread gives itself, without a worker
//   HttpServerHandover.cpp     the session threads that take a socket over after a 101
#include <linux/sockios.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <set>
#include <string_view>
#include <unordered_map>

#include "server/HttpParser.h"
#include "server/HttpServerIO.h"
#include "server/ReturnedMemory.h"
#include "server/SessionMemory.h"

namespace qv::server {

namespace detail {

using Clock = std::chrono::steady_clock;

// A write to a peer that went away must fail with EPIPE, not end the process: the engine's
// threads keep SIGPIPE blocked (sendfile has no flag to suppress it).
inline void blockSigPipeInThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

inline void joinOrDetach(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

using InputBytes = std::basic_string<char, std::char_traits<char>, ReturnedMemory<char>>;

// A piece of a response still to send: bytes, a stretch of an open file, or a body made in pieces
// (the next one made once the one before is out).
class Segment {
public:
    explicit Segment(std::string bytes) : bytes_(std::move(bytes)) {}
    Segment(int file, off_t end) : file_(file), end_(end) {}
    explicit Segment(std::unique_ptr<BodyPieces> pieces) : piecesLeft_(pieces->length()), pieces_(std::move(pieces)) {}
    Segment(Segment&& other) noexcept
        : bytes_(std::move(other.bytes_)), sent_(other.sent_), file_(std::exchange(other.file_, -1)),
          offset_(other.offset_), end_(other.end_), piecesLeft_(other.piecesLeft_), pieces_(std::move(other.pieces_)) {}
    Segment& operator=(Segment&&) = delete;
    ~Segment() {
        if (file_ >= 0) ::close(file_);
    }
    bool isFile() const { return file_ >= 0; }
    bool isMade() const { return pieces_ != nullptr; }
    std::string& bytes() { return bytes_; }
    std::size_t remaining() const {
        return isFile() ? static_cast<std::size_t>(end_ - offset_) : bytes_.size() - sent_ + piecesLeft_;
    }
    // The memory it holds: its bytes, or a made body's current piece and what makes the rest.
    std::size_t footprint() const { return bytes_.capacity() + (pieces_ ? pieces_->footprint() : 0); }

    // turnOver: `allowance` bytes went out, and more could (the IO thread then serves its other
    // connections before it goes on with this one).
    enum class Step { done, blocked, failed, turnOver };
    Step send(int socket, bool moreFollows, std::size_t allowance = std::numeric_limits<std::size_t>::max()) {
        const std::size_t startedAt = remaining();
        while (remaining() > 0) {
            if (startedAt - remaining() >= allowance) return Step::turnOver;
            ssize_t n;
            if (isFile()) {
                std::size_t chunk = std::min<std::size_t>(remaining(), 1 << 30);
                n = ::sendfile(socket, file_, &offset_, chunk);
                // The file became shorter than announced: the connection must end rather than stall.
                if (n == 0) return Step::failed;
            } else {
                if (sent_ == bytes_.size() && !makeNextPiece()) return Step::failed;
                const bool more = moreFollows || piecesLeft_ > 0;
                n = ::send(socket, bytes_.data() + sent_, bytes_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
                if (n > 0) sent_ += static_cast<std::size_t>(n);
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK ? Step::blocked : Step::failed;
            }
        }
        pieces_.reset();  // what made the body goes once its last piece is out
        return Step::done;
    }

private:
    // The next piece of a made body in place of the one sent; false when the pieces do not add up
    // to the length announced (the answer can then only be cut off).
    bool makeNextPiece() {
        bytes_.clear();
        bytes_.reserve(BodyPieces::pieceSize + BodyPieces::pieceSize / 4);  // a piece and its last row
        sent_ = 0;
        try {
            pieces_->next(bytes_, BodyPieces::pieceSize);
        } catch (const std::exception&) {
            return false;
        }
        if (bytes_.empty() || bytes_.size() > piecesLeft_) return false;
        piecesLeft_ -= bytes_.size();
        return true;
    }

    std::string bytes_;
    std::size_t sent_ = 0;
    int file_ = -1;
    off_t offset_ = 0;
    off_t end_ = 0;
    std::size_t piecesLeft_ = 0;  // of a made body, not yet in bytes_
    std::unique_ptr<BodyPieces> pieces_;
};

// The bytes a socket's kernel buffer holds that it has not sent yet (the peer's window is shut on
// them while the peer reads nothing).
inline std::int64_t unsentBytes(int socket) {
    int unsent = 0;
    return ::ioctl(socket, SIOCOUTQNSD, &unsent) == 0 ? unsent : 0;
}

// Whether a connection whose side we shut after its last answer may close at once and lose
// nothing: the client's stack has acknowledged the whole answer and our end (the kernel holds none
// of it), and the client sent nothing that is still unread, which closing would answer with a
// reset. Otherwise the connection lingers until the client closes.
inline bool mayCloseAtOnce(int socket) {
    int held = 0;
    if (::ioctl(socket, SIOCOUTQ, &held) != 0 || held != 0) return false;
    // Nothing there, the client's end, or a broken connection.
    char byte;
    return ::recv(socket, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

// Tells a client that is not taken in 503 with Retry-After, and closes its connection. What the
// client sent is dropped first: closing on unread bytes would reset the connection and could
// destroy the answer before the client reads it.
inline void tellUnavailableAndClose(int client) {
    static constexpr std::string_view refusal =
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] ssize_t n = ::send(client, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(client, SHUT_WR);
    char buffer[4096];
    while (::recv(client, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC) > 0) {
    }
    ::close(client);
}

// An answer holding less than this waits on its reader uncounted: a head, a small page, what the
// connection cap already bounds is not counted one by one.
inline constexpr std::size_t countedAnswer = 16 * 1024;

// The numeric host of an accepted peer, as the request's address.
std::optional<std::string> peerText(const sockaddr_storage& peer, socklen_t length);

}  // namespace detail

using detail::blockSigPipeInThisThread;
using detail::Clock;
using detail::countedAnswer;
using detail::InputBytes;
using detail::joinOrDetach;
using detail::mayCloseAtOnce;
using detail::peerText;
using detail::tellUnavailableAndClose;
using detail::unsentBytes;
using detail::Segment;

struct HttpServerIO::Connection {
    enum class Phase { head, body, handling, writing, lingering };

    explicit Connection(int descriptor) : socket(descriptor) {}

    Socket socket;
    sockaddr_storage peer{};  // as accepted
    socklen_t peerLength = 0;
    Phase phase = Phase::head;
    bool closed = false;

    InputBytes input;  // received and not yet taken by a request (in the body phase: the body so far)
    std::size_t heldBytes = 0;  // counted in pendingBytes_ for an unfinished request
    Clock::time_point heldSince;  // its waitingSince when heldBytes was last counted (written under holdersMutex_)
    HttpHeadScanner scanner;
    std::size_t headLength = 0;
    std::size_t bodyLength = 0;
    HttpRequest request;

    std::deque<Segment> output;
    bool staysOpen = false;
    bool failed = false;
    bool corked = false;  // the kernel holds partial segments until the response is complete
    bool writeShut = false;  // our side is shut (a worker sent all of an answer that ends the connection)
    bool refused = false;    // answered before its request was read whole: the client may still be sending it
    // Told 503 to make room at the connection cap while its request was in progress: it lingers
    // outside the cap (in its loop's shedList), so that its client reads the answer.
    bool shed = false;
    std::list<Connection*>::iterator shedPosition;
    Session* session = nullptr;  // the thread reserved for the session that follows a 101 answer

    std::optional<Clock::time_point> deadline;
    // The latest end of lingering after an answer that ends the connection.
    Clock::time_point lingerEnd;
    bool waiting = false;  // in the loop's list of connections that wait on their peer
    std::list<Connection*>::iterator waitingPosition;
    Clock::time_point waitingSince;  // when the peer last made progress (the order of waitingList)
    Clock::time_point answeredAt = Clock::time_point::max();  // when a worker sent the whole answer
    // Progress of an answer the peer is slow to take: bytes handed to the kernel since writing
    // began, and how many of them the kernel had sent on at the last look.
    std::int64_t sent = 0;
    std::optional<std::int64_t> sentOnAtLastLook;
    // Whether the kernel sent more of the answer on since the last look, so the peer took some:
    // its buffer may hold much and tell of room only once much of it is free. The first look
    // only starts the count.
    bool peerTookMore() {
        const std::int64_t sentOn = sent - unsentBytes(socket.socketFileDescriptor());
        const bool more = sentOnAtLastLook && sentOn > *sentOnAtLastLook;
        if (!sentOnAtLastLook || more) sentOnAtLastLook = sentOn;
        return more;
    }
    Loop* loop = nullptr;  // set once, before any other thread can learn of the connection

    // The memory budget's view, under HttpServerIO::holdersMutex_ (written only by the owning IO
    // thread, read by the others): in holders_ while it holds bytes, unless another thread asked
    // its thread to close it (evicting; its bytes then count in sheddingBytes_).
    bool holding = false;
    bool evicting = false;
    std::list<Connection*>::iterator holderPosition;
    // A body whose reading was let in (its whole length fitted the budget beside what was held and
    // what the bodies let in before it may still bring): `promised` is what it may still bring,
    // held for it in HttpServerIO::promisedBytes_, and while it is received (`sending`) the budget
    // never ends it. Without room it waits before its body is read, in
    // HttpServerIO::awaitingRoom_ (`awaitingRoom`), until there is room, or is answered 503 (all
    // under holdersMutex_; `admitted` is its IO thread's).
    bool admitted = false;
    Clock::time_point admittedAt;
    Clock::time_point bodySince;  // when its head was read whole and its body began
    std::size_t waitingSent = 0;  // while it waits for room: what its client has sent of the body
    std::atomic<bool> revoked{false};  // let in, and chosen to give its room up: it is answered 503
    bool sending = false;
    bool awaitingRoom = false;
    std::size_t promised = 0;
    std::list<Connection*>::iterator awaitingPosition;
    bool expectsContinue = false;  // its client waits for "100 Continue" before it sends its body

    // A complete request from when it waits for a worker until its worker is done with it: what it
    // holds then (its body, its head as parsed, what came after it) counts in pendingBytes_ as
    // workBytes, written by whoever has the connection (its IO thread until a worker takes it).
    // `queued` (under jobsMutex_) while it waits in jobs_; `client` is its peer's address, by which
    // the workers take requests round the clients.
    std::size_t workBytes = 0;
    bool queued = false;
    std::string client;
    ClientShare* share = nullptr;  // its client's, while its request waits or is handled (under jobsMutex_)
};

// Bytes the client has sent that the kernel holds, not yet read.
inline std::size_t unreadBytes(int socket) {
    int unread = 0;
    return ::ioctl(socket, FIONREAD, &unread) == 0 && unread > 0 ? static_cast<std::size_t>(unread) : 0;
}

// A session's thread exists from before its 101 head goes out; it waits for the socket (or to be
// cancelled when the connection ends first). The flags are guarded by sessionsMutex_.
struct HttpServerIO::Session final : SessionMemory {
    HttpServerIO* server = nullptr;
    SessionHandler handler;
    std::unique_ptr<Socket> socket;  // from the hand-over on
    std::thread thread;
    std::condition_variable changed;
    bool handedOver = false;
    bool cancelled = false;
    bool done = false;
    bool gaveWay = false;  // ended for a newer session, which took over its place in liveSessions_
    // When its 101 answer began to go out. Until the IO thread hands the socket over (which may
    // come well after the client has its answer, when the threads that send and hand over wait
    // for a processor) the peer's silence counts from here.
    Clock::time_point answeringSince = Clock::time_point::max();

    // The memory budget's view, under HttpServerIO::holdersMutex_: what the session holds for its
    // client and how, its socket's descriptor (set at the hand-over, closed only once the session
    // holds nothing), and whether it was chosen to end (its bytes then count as shed until freed).
    std::size_t heldBytes = 0;
    Use use = Use::receiving;
    int descriptor = -1;
    bool shedding = false;
    std::atomic<bool> chosen{false};

    bool hold(std::size_t bytes, Use how) override { return server->holdForSession(*this, bytes, how); }
    bool overBudget() const override { return chosen.load(); }
};

// Whether a connection receives a body that keeps moving: what its client has sent of it (read,
// or held by the kernel) keeps up with `rate` bytes a second, a second of slack allowed, and from
// its start with a quarter of it (a head that announces a body and sends a byte is no upload). At
// the connection cap such a body makes room only once no other connection can.
inline bool HttpServerIO::isMovingBody(const Connection& c, Clock::time_point now, std::size_t rate) {
    if (c.phase != Connection::Phase::body || c.closed || c.revoked.load(std::memory_order_relaxed)) return false;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - c.bodySince).count();
    const long long owedMilliseconds = std::max<long long>(elapsed - 1000, elapsed / 4);
    if (owedMilliseconds <= 0) return true;
    const std::size_t owed = static_cast<std::size_t>(owedMilliseconds) * rate / 1000;
    return c.input.size() >= owed || c.input.size() + unreadBytes(c.socket.socketFileDescriptor()) >= owed;
}

struct HttpServerIO::Loop {
    Loop() {
        epoll = ::epoll_create1(EPOLL_CLOEXEC);
        wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (epoll < 0 || wake < 0) throw SocketError(SocketError::Case::socketCreationFailed, std::strerror(errno), errno);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &wakeTag;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event);
    }
    ~Loop() {
        connections.clear();
        if (epoll >= 0) ::close(epoll);
        if (wake >= 0) ::close(wake);
    }
    void notify() {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
    }
    void watch(Connection& c, std::uint32_t events, int operation = EPOLL_CTL_MOD) {
        epoll_event event{};
        event.events = events | EPOLLONESHOT;
        event.data.ptr = &c;
        ::epoll_ctl(epoll, operation, c.socket.socketFileDescriptor(), &event);
    }
    void setDeadline(Connection& c, std::optional<Clock::time_point> when) {
        if (c.deadline) timers.erase({*c.deadline, &c});
        c.deadline = when;
        if (when) timers.insert({*when, &c});
    }
    // Moves a connection into the list of those waiting for request bytes, ordered by when each
    // started to wait: `since` is now, or earlier for an answer a worker sent before this thread
    // learnt of it (the thread may have seen newer connections meanwhile).
    void markWaiting(Connection& c, Clock::time_point since = Clock::now()) {
        if (c.waiting) waitingList.erase(c.waitingPosition);
        auto place = waitingList.end();
        while (place != waitingList.begin() && (*std::prev(place))->waitingSince > since) --place;
        c.waitingSince = since;
        c.waitingPosition = waitingList.insert(place, &c);
        c.waiting = true;
        publishOldestWaiting();
    }
    void unmarkWaiting(Connection& c) {
        if (c.waiting) waitingList.erase(c.waitingPosition);
        c.waiting = false;
        publishOldestWaiting();
    }
    // What the other loops judge by: since when the first connection here that may make room
    // before a moving body has waited, and whether any waits at all.
    void publishOldestWaiting() {
        Clock::rep since = nobodyWaiting;
        const Clock::time_point now = Clock::now();
        passedMoving = false;
        for (Connection* c : waitingList) {
            if (isMovingBody(*c, now, rate)) {
                passedMoving = true;
                continue;
            }
            since = c->waitingSince.time_since_epoch().count();
            break;
        }
        if (oldestWaiting.load(std::memory_order_relaxed) != since) oldestWaiting.store(since, std::memory_order_relaxed);
        anyWaiting.store(!waitingList.empty(), std::memory_order_relaxed);
    }
    static constexpr Clock::rep nobodyWaiting = std::numeric_limits<Clock::rep>::max();

    int epoll = -1;
    int wake = -1;
    char wakeTag = 0;
    char listenTag = 0;
    std::optional<Clock::time_point> acceptPausedUntil;
    // Since when the first of waitingList that is no moving body has waited (nobodyWaiting:
    // none), and whether waitingList holds any connection, for the other loops.
    std::atomic<Clock::rep> oldestWaiting{nobodyWaiting};
    std::atomic<bool> anyWaiting{false};
    std::size_t rate = 0;  // the server's minimumRate, by which a body is judged moving
    bool passedMoving = false;  // oldestWaiting passed a moving body over: looked at again soon
    // The rate of its slowest body (bytes a second; infinity: none), for the other loops where
    // only moving bodies are left, and when it was last looked at.
    std::atomic<double> slowestRate{std::numeric_limits<double>::infinity()};
    Clock::time_point ratesLookedAt;
    std::atomic<bool> evictOne{false};  // asked to make room at the connection cap
    std::atomic<bool> closeOne{false};  // asked to give a descriptor up
    // Connections told 503 at the cap that linger outside it, the first told first.
    std::list<Connection*> shedList;
    Clock::time_point awaitingLookedAt;  // when what its bodies that wait for room had sent was last looked at
    // Connections of this thread that another thread chose to close for the memory budget, under
    // HttpServerIO::holdersMutex_; evictionsAsked tells the thread to look.
    std::vector<Connection*> evictions;
    std::atomic<bool> evictionsAsked{false};
    std::thread thread;

    std::unordered_map<Connection*, std::unique_ptr<Connection>> connections;
    std::vector<std::unique_ptr<Connection>> closedThisRound;  // freed once no event can name them
    std::set<std::pair<Clock::time_point, Connection*>> timers;
    std::list<Connection*> waitingList;  // longest waiting first
    // Connections with request bytes to read, not read while what the budget counts is past it.
    std::vector<Connection*> paused;
    std::size_t awaitingRoom = 0;  // of its connections, those whose bodies wait for room

    std::mutex inboxMutex;
    std::vector<Connection*> served;  // back from the workers
    std::condition_variable returned;  // a worker gave one back while awaitingReturn was set
    bool awaitingReturn = false;
};

}  // namespace qv::server
