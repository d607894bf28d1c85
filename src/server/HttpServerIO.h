#pragma once
// The connection engine: owns the listening socket and the state word. A few IO threads wait on
// epoll for all connections at once: they accept, read requests without blocking until a head and
// its body are complete, and write responses (files by sendfile) as fast as the peer takes them.
// Only a complete request goes to the bounded pool of workers, which finds its handler and runs
// it. A connection has one request with the workers at a time, and the workers take the waiting
// requests round the clients (a client is its peer's address), so that one client's many
// connections do not go before everyone else; a request whose client leaves while it waits (its
// connection reset or hung up) is dropped with its connection at once. The end of a client's input
// is not its leaving: a client may shut its sending side after its last request and read the
// answers, which it gets, in order, before the connection closes. A route with a QuickHandler is first tried on the IO thread itself, which answers there
// only what needs no disk (a file whose names and bytes the kernel holds in its caches). An idle
// or slow peer therefore holds a descriptor, never a worker. A request head (or the wait for the
// next request) has one deadline for the whole of it; a body or a response has none for its
// whole: one whose peer keeps moving is read or sent to its end, however slowly, and only one
// whose peer makes no progress (sends nothing, takes nothing) for transferTimeout ends (a body
// then with 408; a head begun and not finished in time hears 408 too). Past the
// connection cap the connection whose peer has made no progress for longest, on any IO thread,
// gives its place up: one waiting for request bytes, one whose answer its reader does not take, or
// one lingering after its answer; a body that keeps minimumRate only where no other can. One idle,
// lingering or with an answer untaken is closed; one whose request is begun (a head, a body) is
// told 503 with Retry-After and lingers outside the cap until its client has read it. Past the budget of memory that unfinished requests may hold
// together (one budget for the whole server, which also counts the answers that wait on their
// readers (from when a worker has collected them) and what sessions after a 101 hold for their
// clients, see SessionMemory.h, and a complete request from when it waits for a worker until its
// worker is done, with what its handler builds, see RequestMemory.h), the one of those that can be
// closed (not a request with the workers) that has waited longest, on any IO thread, is closed (an
// answer a worker still sends, once the worker is done with it), and no more request bytes are
// read until the budget has room again (a complete request it has no room for is answered 503);
// where sessions hold more than half of the budget, the session holding the most ends first.
// A client that keeps sending is never cut off for the budget: a body not all there with its head
// is read only once its whole length fits beside what is held and what the bodies let in before
// it may still bring, and waits unread until then (the kernel's flow control holds its client;
// those that wait go in by what their clients have sent, the most first),
// or is answered 503 with Retry-After before it is read when no room comes within transferTimeout;
// the room a body let in may still take is held for it, counted in the budget like what is held.
// A body let in keeps its room for as long as it keeps moving, unless another body waits for room
// and it has fallen behind minimumRate: it then gives its room up and is answered 503 with
// Retry-After (the rest of it read and dropped). What the budget ends is a head, an answer its
// reader does not take, or a session.
//
// An answer that ends its connection ends it gently: our side is shut once the whole answer is
// out. Unless the client's stack has already acknowledged all of it and sent nothing more, what
// the client still sends (a next request, the rest of a refused body) is then read and dropped
// until the client closes, for no longer than lingeringTimeout without anything arriving and
// lingeringTime in all. Closing with bytes unread would make the kernel reset the connection and
// drop what it still holds of the answer.
//
// A client that asks to be told before it sends its body ("Expect: 100-continue") hears
// "100 Continue" as soon as its head is read, or at once the status that refuses it whatever its
// body (403 for another host, 413 for a body past the limit). An answer whose body holds a file or
// is made in pieces always says its length; one that cannot be finished (its file shrank, its
// pieces fell short) ends with a reset, never with the close that would pass it off as whole.
// Out of descriptors with no connection to close, a descriptor kept in reserve is given up for a
// moment to tell the next client 503.
//
// Only requests addressed to this machine's own loopback names are served: the Host must be
// localhost or 127.0.0.1 (with or without this server's port) and an Origin, when present, must
// be this server's own origin or one of trustedOrigins; anything else ("null" among it) gets 403.
//
// A response that switches protocols hands its socket, blocking again, to a thread of its own,
// which runs the session and closes the socket when the session returns. The thread is made
// before the 101 head goes out: without one (past the cap of sessions, or when the system gives
// no thread) the request is answered 503 and that connection closed. Sessions count toward the
// connection cap; their own cap is lower, so that ordinary requests are always answered. At that
// cap the session whose peer has sent nothing for longest gives way to the new one: its
// connection is shut and its thread ends.
//
// Threads: start() and stop() may be called from any thread but a route handler's (stop waits for
// the workers, so a handler that stops its own server would wait for itself); route handlers run
// on the workers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/HttpRequest.h"
#include "server/HttpResponse.h"
#include "server/HttpRouter.h"
#include "server/SessionMemory.h"
#include "server/Socket.h"

namespace qv::server {

enum class HttpServerIOState : std::int32_t { starting = 0, running = 1, stopping = 2, stopped = 3 };

// Told when a connection switches protocols.
class HttpServerIODelegate {
public:
    virtual ~HttpServerIODelegate() = default;
    virtual void connectionUpgraded(Socket& socket) = 0;
};

// Bounds that keep idle or slow clients from taking the server.
struct HttpServerLimits {
    std::size_t workerCount = 32;    // threads that run route handlers
    std::size_t ioThreadCount = 0;   // threads that wait on connections; 0: one per core, 1..8
    // Connections and sessions together: well below the usual 1,024 descriptors of a process, so
    // that clients never take those the rest of the program needs for its files and devices.
    std::size_t maxOpenConnections = 256;
    std::size_t maxSessions = 64;    // sessions after a 101 (each holds a thread); at most half the cap above
    std::size_t maxBodyLength = 1024 * 1024;             // a request body; a longer one is answered 413
    // Held for unfinished requests (until their workers are done with them, with what their
    // handlers build), by answers waiting on their readers, and by sessions for their clients, all
    // connections together. A body counts as its bytes arrive, not as announced.
    std::size_t pendingRequestBytes = 64 * 1024 * 1024;
    std::chrono::milliseconds headerTimeout{60000};      // a whole request head, or the wait for the next one
    // A body or a response: at most this much time between two reads of its bytes or two writes
    // that its reader takes (nginx's client_body_timeout and send_timeout); a body whose client
    // falls silent this long is answered 408. Also how long a body waits for room in the budget.
    std::chrono::milliseconds transferTimeout{10000};
    // Bytes a second a body let in must keep to, from a second after it was let in, to keep its
    // room while another body waits for room (see HttpServerIO), and a body keeps to, a second of
    // slack allowed, to be passed over at the connection cap while another connection can make
    // room: below what a classroom's slowest phone keeps (40 KiB/s). A body refused before it was
    // read is also lingered on for at least its length at this rate, so that its client hears why.
    std::size_t minimumRate = 32 * 1024;
    // After an answer that ends the connection: how long what the client still sends is read and
    // dropped, in all, and without anything arriving.
    std::chrono::milliseconds lingeringTime{30000};
    std::chrono::milliseconds lingeringTimeout{5000};
};

class HttpServerIO {
public:
    HttpServerIO();
    virtual ~HttpServerIO();
    HttpServerIO(const HttpServerIO&) = delete;
    HttpServerIO& operator=(const HttpServerIO&) = delete;

    std::weak_ptr<HttpServerIODelegate> delegate;
    // Address to bind; loopback unless changed before start.
    std::optional<std::string> listenAddressIPv4 = std::string("127.0.0.1");
    std::optional<std::string> listenAddressIPv6 = std::string("::1");
    // Origins besides the server's own whose pages may call it ("scheme://host"); set before start.
    std::vector<std::string> trustedOrigins;

    HttpServerIOState state() const;
    void setState(HttpServerIOState state);
    bool isRunning() const { return state() == HttpServerIOState::running; }

    // Returns once listening; throws the SocketError of the listening socket (state stays
    // starting). Does nothing when already running.
    void start(std::uint16_t port = 8080, bool ipv4Only = false);
    // Ends every connection and session, closes the listening socket and waits for the threads.
    void stop();

    int port() const;
    bool isIPv4() const;
    // The listening socket's port (throws getSockNameFailed when not listening).
    std::uint16_t localPort() const;

    // Before start.
    void setLimits(const HttpServerLimits& limits) { limits_ = limits; }
    const HttpServerLimits& limits() const { return limits_; }
    // What the memory budget counts now: what unfinished requests, answers and sessions hold, and
    // the room held for the bodies let in.
    std::size_t budgetInUse() const { return committedBytes(); }

    // Chooses the handler of a request; this engine answers notFound to everything.
    virtual std::pair<RouteParams, HttpHandler> dispatch(const HttpRequest& request);
    // The route of a request that the IO thread may try to answer itself: one whose handler is a
    // QuickHandler and that nothing else (middleware) must see first; nothing in this engine.
    virtual std::optional<std::pair<RouteParams, HttpHandler>> quickRoute(const HttpRequest& request);

    // Whether the Host and Origin headers name this server on loopback.
    bool isLocalRequest(const HttpRequest& request) const;

private:
    struct Connection;
    struct Loop;
    struct Session;
    struct HandlerMemory;

    void runLoop(Loop& loop);
    void takeServed(Loop& loop);
    void acceptClients(Loop& loop);
    void watchListening(Loop& loop, bool watch);
    void settleAnswers(Loop& loop);
    static bool isMovingBody(const Connection& connection, std::chrono::steady_clock::time_point now, std::size_t rate);
    Connection* longestStalled(Loop& loop, bool movingToo);
    bool closeLongestWaiting(Loop& loop);
    bool shedLongestStalled(Loop& loop);
    Connection* slowestMoving(Loop& loop, double* rate = nullptr);
    void publishSlowestMoving(Loop& loop);
    void shedForRoom(Loop& loop, Connection& connection);
    void lingerShed(Loop& loop, Connection& connection);
    void refuseAtCap(int descriptor);
    bool makeRoom(Loop& loop);
    void holdInput(Loop& loop, Connection& connection);
    bool admitBody(Loop& loop, Connection& connection);
    void admitWaiting(Loop& loop);
    std::list<Connection*>::iterator nextAwaiting();
    void startBody(Loop& loop, Connection& connection);
    void refuseBody(Loop& loop, Connection& connection);
    void forgetAwaiting(Connection& connection);
    static bool isSending(const Connection& connection);
    static std::size_t promiseOf(const Connection& connection, std::size_t held);
    void setPromise(Connection& connection, std::size_t held);
    bool roomFor(const Connection& connection) const;
    bool keepsRoomPace(const Connection& connection, std::chrono::steady_clock::time_point now) const;
    bool makeRoomForBody(Connection& connection, Loop* own, std::vector<Connection*>& ownVictims);
    void endForBudget(Connection& victim, std::list<Connection*>::iterator position, Loop* own,
                      std::vector<Connection*>& ownVictims);
    void setHeld(Loop& loop, Connection& connection, std::size_t held);
    void shedPendingBytes(Loop& loop);
    void keepBudget(Loop& loop);
    std::vector<Connection*> shedOverBudget(Loop* own, Session* asking);
    void shedSession(Session& session, Session* asking);
    bool holdForSession(Session& session, std::size_t held, SessionMemory::Use use);
    void closeEvicted(Loop& loop);
    void closeOrDefer(Loop& loop, const std::vector<Connection*>& victims);
    void holdAnswer(Connection& connection);
    bool evictedMeanwhile(Connection& connection);
    static std::size_t answerFootprint(const Connection& connection);
    void returnMemory();
    void addConnection(Loop& loop, int descriptor, const void* peer, unsigned peerLength);
    void readFrom(Loop& loop, Connection& connection);
    bool pauseReading(Loop& loop, Connection& connection);
    void resumeReading(Loop& loop);
    static void takeBody(Connection& connection);
    static void shrinkInput(Connection& connection);
    void advance(Loop& loop, Connection& connection, bool mayAnswerHere = true);
    bool answerAtOnce(Loop& loop, Connection& connection);
    void collectResponse(Connection& connection, const HttpRequest& request, HttpResponse& response);
    void startLingering(Loop& loop, Connection& connection);
    void drain(Loop& loop, Connection& connection);
    void answerParserError(Loop& loop, Connection& connection, int status, const char* phrase);
    void answerEarly(Loop& loop, Connection& connection, const HttpResponse& response, std::int64_t length);
    bool asksForContinue(const Connection& connection) const;
    bool answerContinue(Loop& loop, Connection& connection);
    void refuseWithReserve();
    void keepReserve();
    void startWriting(Loop& loop, Connection& connection);
    void writeMore(Loop& loop, Connection& connection);
    void responseWritten(Loop& loop, Connection& connection);
    void handOver(Loop& loop, Connection& connection);
    void closeConnection(Loop& loop, Connection& connection);
    void expireDeadlines(Loop& loop);
    bool keepsPace(Loop& loop, Connection& connection, std::chrono::steady_clock::time_point now);
    int waitTimeout(const Loop& loop) const;
    std::chrono::steady_clock::time_point transferDeadline(std::size_t length) const;
    void workerLoop(std::size_t index);
    Connection* nextJob();
    void queueRequest(Loop& loop, Connection& connection);
    bool dropQueued(Connection& connection);
    bool holdForHandler(std::size_t& held, std::size_t bytes);
    void releaseWorkBytes(Connection& connection);
    void releaseWork(Connection& connection);
    void forgetClientIfIdle(const std::string& client);
    void serve(Connection& connection, std::atomic<Connection*>& answering);
    Session* reserveSession(SessionHandler handler);
    void sessionAnswering(Session& session, std::chrono::steady_clock::time_point since);
    Session* quietestSession();
    void runSession(Session& session);
    void cancelSession(Session& session);
    void wakeEverything();
    void joinThreads();
    void forgetConnections();
    void endSessions();

    std::atomic<std::int32_t> stateValue_{static_cast<std::int32_t>(HttpServerIOState::stopped)};
    std::atomic<int> listeningPort_{0};
    std::atomic<std::size_t> openConnections_{0};  // of all IO threads
    std::atomic<std::size_t> shedConnections_{0};  // of those, told 503 at the cap and lingering outside it
    // What the connection cap counts: connections but those told 503 at it, and sessions.
    std::size_t countedConnections() const {
        return openConnections_.load(std::memory_order_relaxed) - shedConnections_.load(std::memory_order_relaxed) +
               liveSessions_.load(std::memory_order_relaxed);
    }
    std::atomic<std::size_t> liveSessions_{0};     // reserved or running, of every run
    std::atomic<std::size_t> pendingBytes_{0};     // held for unfinished requests and by sessions
    // The connections that hold bytes of an unfinished request, of all IO threads, longest waiting
    // first, and the bytes of those that their threads were asked to close; the sessions that hold
    // bytes, by how many, what all sessions hold and what those chosen to end still hold.
    std::mutex holdersMutex_;
    std::list<Connection*> holders_;
    std::size_t sheddingBytes_ = 0;
    // What the bodies let in may still bring, and the bodies that wait for room before they are
    // read, in the order they came.
    std::atomic<std::size_t> promisedBytes_{0};  // written under holdersMutex_
    // What the budget counts: what is held, and the room held for the bodies let in.
    std::size_t committedBytes() const {
        return pendingBytes_.load(std::memory_order_relaxed) + promisedBytes_.load(std::memory_order_relaxed);
    }
    std::list<Connection*> awaitingRoom_;
    std::set<std::pair<std::size_t, Session*>> sessionHolders_;
    std::size_t sessionBytes_ = 0;
    std::size_t sessionSheddingBytes_ = 0;
    std::atomic<bool> returnMemoryLater_{false};   // pendingBytes_ was high; give memory back once it is low
    // A descriptor kept in reserve: out of descriptors, with no connection to close, it is given up
    // for a moment to accept a client and tell it 503 rather than leave it waiting.
    std::atomic<int> reserveDescriptor_{-1};
    HttpServerLimits limits_;
    std::mutex lifecycleMutex_;  // start and stop, one at a time

    Socket socket_;  // the listening socket
    std::vector<std::unique_ptr<Loop>> loops_;
    std::vector<std::thread> workers_;
    // Per worker, the connection whose answer it is sending, from just before the first byte until
    // the connection is back in its IO thread's inbox: such an answer may be complete before the
    // IO thread learns of it.
    struct alignas(64) AnsweringSlot {
        std::atomic<Connection*> connection{nullptr};
    };
    std::unique_ptr<AnsweringSlot[]> answering_;
    std::size_t answeringCount_ = 0;

    std::mutex jobsMutex_;
    std::condition_variable jobsChanged_;
    std::deque<Connection*> jobs_;  // complete requests waiting for a worker, each of its own connection
    // What each client with requests waiting or with a worker has of the workers, by its address:
    // how many of its requests wait and how many a worker has, and when a worker last took one of
    // them (in takes counted by jobsTaken_). A client with neither is forgotten.
    struct ClientShare {
        std::size_t waiting = 0;
        std::size_t handled = 0;
        std::uint64_t lastTaken = 0;
    };
    std::unordered_map<std::string, ClientShare> clients_;
    std::uint64_t jobsTaken_ = 0;

    std::mutex sessionsMutex_;
    std::list<std::shared_ptr<Session>> sessions_;
};

}  // namespace qv::server
