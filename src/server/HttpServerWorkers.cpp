// The bounded pool of workers that run route handlers: each takes a complete request, finds its
// handler, and sends what of the answer the socket takes at once before handing the connection
// back to its IO thread. Only requests addressed to this server on loopback are served.
//
// A connection has one request with the workers at a time (the next one is read once its answer is
// out), and the workers take the waiting requests round the clients: of the clients with the
// fewest requests in workers' hands, the one a worker took from longest ago goes next, with its
// request that has waited longest. One client's many connections thus take turns with every other
// client rather than go before them. What a request holds counts in the memory budget from when it
// waits until its worker is done with it, together with what its handler builds meanwhile (see
// RequestMemory.h); a request whose client goes while it waits (its connection reset or hung up,
// not only its sending side shut) is dropped there, with its connection.
#include <poll.h>

#include "server/Diagnostics.h"
#include "server/FileServing.h"
#include "server/HttpServerIOInternal.h"
#include "server/RequestMemory.h"
#include "util/Strings.h"

namespace qv::server {

bool HttpServerIO::isLocalRequest(const HttpRequest& request) const {
    const std::string port = std::to_string(listeningPort_.load());
    const std::string* host = request.header("host");
    if (!host) return false;
    const std::string h = util::lowerCased(*host);
    if (h != "localhost" && h != "127.0.0.1" && h != "localhost:" + port && h != "127.0.0.1:" + port) return false;
    if (const std::string* origin = request.header("origin")) {
        const std::string o = util::lowerCased(*origin);
        if (o == "http://localhost:" + port || o == "http://127.0.0.1:" + port) return true;
        return std::any_of(trustedOrigins.begin(), trustedOrigins.end(),
                           [&o](const std::string& trusted) { return util::lowerCased(trusted) == o; });
    }
    return true;
}

std::pair<RouteParams, HttpHandler> HttpServerIO::dispatch(const HttpRequest&) {
    return {RouteParams{}, [](const HttpRequest&) { return HttpResponse::notFound(); }};
}

namespace {

// Whether the client of a connection a worker has is gone: it reset the connection, or it closed
// it and our side can send nothing more. The end of its input alone is no leaving (a client may
// shut its sending side and wait for its answers).
bool clientGone(int descriptor) {
    pollfd connection{descriptor, 0, 0};
    return ::poll(&connection, 1, 0) > 0 && (connection.revents & (POLLHUP | POLLERR));
}

// A handler that builds much is looked at this often, in bytes built, for a client gone meanwhile.
constexpr std::size_t lookForClientEvery = 1024 * 1024;

}  // namespace

// What the handler of the request a worker serves builds, counted until the worker is done. A
// handler whose client goes while it builds is stopped as for the budget, and its answer dropped.
struct HttpServerIO::HandlerMemory final : RequestMemory {
    HandlerMemory(HttpServerIO& s, int client) : server(s), descriptor(client) {}
    ~HandlerMemory() override { hold(0); }
    bool hold(std::size_t bytes) override {
        if (!gone && bytes >= lookedAt + lookForClientEvery) {
            lookedAt = bytes;
            if (clientGone(descriptor)) gone = true;
        }
        if (!gone) return server.holdForHandler(held, bytes);
        // Its client went: nothing more is built, and what was held for it goes back at once,
        // however the handler ends (the destructor tells 0 too).
        server.holdForHandler(held, 0);
        return bytes == 0;
    }
    HttpServerIO& server;
    int descriptor;
    std::size_t held = 0;
    std::size_t lookedAt = 0;
    bool gone = false;
};

// A handler's count grows as its answer is built. Past the budget the holders are shed as for
// bytes received (see shedOverBudget); where none is left to shed, the count stays where it was.
bool HttpServerIO::holdForHandler(std::size_t& held, std::size_t bytes) {
    if (bytes <= held) {
        pendingBytes_.fetch_sub(held - bytes, std::memory_order_relaxed);
        held = bytes;
        return true;
    }
    const std::size_t more = bytes - held;
    {
        std::lock_guard lock(holdersMutex_);
        const std::size_t total = pendingBytes_.fetch_add(more, std::memory_order_relaxed) + more;
        if (total > limits_.pendingRequestBytes / 2) returnMemoryLater_.store(true, std::memory_order_relaxed);
        // A worker has no loop: the connections chosen go to their own threads.
        (void)shedOverBudget(nullptr, nullptr);
        if (committedBytes() > limits_.pendingRequestBytes + sheddingBytes_ + sessionSheddingBytes_) {
            pendingBytes_.fetch_sub(more, std::memory_order_relaxed);
            return false;
        }
    }
    held = bytes;
    return true;
}

// A complete request waits for a worker, counted with what it holds; its connection is watched
// meanwhile only for a reset or a hang-up (epoll always reports those): a client that only shut
// its sending side still waits for its answer. Past the budget, once what can be shed is, a
// request that would still not fit is answered 503 at once (its client may ask again): the
// requests that wait hold no more than the budget, but for those without a body that hold less
// than countedAnswer (what the connection cap bounds).
void HttpServerIO::queueRequest(Loop& loop, Connection& connection) {
    connection.workBytes = connection.request.body.capacity() + connection.headLength + connection.input.capacity();
    const std::size_t total = pendingBytes_.fetch_add(connection.workBytes, std::memory_order_relaxed) + connection.workBytes;
    if (total > limits_.pendingRequestBytes / 2) returnMemoryLater_.store(true, std::memory_order_relaxed);
    const bool isShort = connection.bodyLength == 0 && connection.workBytes < countedAnswer;
    if (!isShort && committedBytes() > limits_.pendingRequestBytes) {
        keepBudget(loop);
        bool fits;
        {
            std::lock_guard lock(holdersMutex_);
            fits = committedBytes() <= limits_.pendingRequestBytes + sheddingBytes_ + sessionSheddingBytes_;
        }
        if (!fits) {
            pendingBytes_.fetch_sub(std::exchange(connection.workBytes, 0), std::memory_order_relaxed);
            HttpResponse refusal = unavailableResponse();
            collectResponse(connection, connection.request, refusal);
            connection.request = HttpRequest();
            startWriting(loop, connection);
            return;
        }
    }
    loop.watch(connection, 0);
    {
        std::lock_guard lock(jobsMutex_);
        connection.share = &clients_[connection.client];
        ++connection.share->waiting;
        connection.queued = true;
        jobs_.push_back(&connection);
    }
    jobsChanged_.notify_one();
}

// Takes a request out of the queue before a worker has it (its client went): false when a worker
// has it already.
bool HttpServerIO::dropQueued(Connection& connection) {
    std::lock_guard lock(jobsMutex_);
    if (!connection.queued) return false;
    connection.queued = false;
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &connection));
    --std::exchange(connection.share, nullptr)->waiting;
    forgetClientIfIdle(connection.client);
    return true;
}

// The request a worker serves next (under jobsMutex_), if any: of the clients with the fewest
// requests in workers' hands, the one a worker took a request of longest ago; of its requests, the
// one that has waited longest. One client has no more than all workers but an eighth at once, so
// that another client's request finds one free soon, whatever the first keeps them busy with.
HttpServerIO::Connection* HttpServerIO::nextJob() {
    const std::size_t mostOfOneClient = std::max<std::size_t>(1, answeringCount_ - answeringCount_ / 8);
    auto next = jobs_.end();
    for (auto job = jobs_.begin(); job != jobs_.end(); ++job) {
        const ClientShare& share = *(*job)->share;
        if (share.handled >= mostOfOneClient) continue;
        const ClientShare* best = next == jobs_.end() ? nullptr : (*next)->share;
        if (!best || share.handled < best->handled || (share.handled == best->handled && share.lastTaken < best->lastTaken))
            next = job;
    }
    if (next == jobs_.end()) return nullptr;
    Connection* connection = *next;
    jobs_.erase(next);
    connection->queued = false;
    --connection->share->waiting;
    ++connection->share->handled;
    connection->share->lastTaken = ++jobsTaken_;
    return connection;
}

// What a request held while it waited for and was handled by a worker is no longer counted.
void HttpServerIO::releaseWorkBytes(Connection& connection) {
    if (connection.workBytes) pendingBytes_.fetch_sub(std::exchange(connection.workBytes, 0), std::memory_order_relaxed);
}

// Its worker is done with a request: it no longer counts, nor does it for its client's share (whose
// next request may now go to a worker).
void HttpServerIO::releaseWork(Connection& connection) {
    releaseWorkBytes(connection);
    bool othersWait;
    {
        std::lock_guard lock(jobsMutex_);
        ClientShare& share = *std::exchange(connection.share, nullptr);
        --share.handled;
        othersWait = share.waiting > 0;
        forgetClientIfIdle(connection.client);
    }
    if (othersWait) jobsChanged_.notify_one();
}

// Under jobsMutex_.
void HttpServerIO::forgetClientIfIdle(const std::string& client) {
    const auto found = clients_.find(client);
    if (found != clients_.end() && found->second.waiting == 0 && found->second.handled == 0) clients_.erase(found);
}

void HttpServerIO::workerLoop(std::size_t index) {
    blockSigPipeInThisThread();
    std::atomic<Connection*>& answering = answering_[index].connection;
    for (;;) {
        Connection* connection = nullptr;
        {
            std::unique_lock lock(jobsMutex_);
            jobsChanged_.wait(lock, [this, &connection] { return !isRunning() || (connection = nextJob()); });
            if (!isRunning()) return;
        }
        serve(*connection, answering);
        releaseWork(*connection);
        Loop& loop = *connection->loop;
        bool awaited;
        {
            std::lock_guard lock(loop.inboxMutex);
            loop.served.push_back(connection);
            answering.store(nullptr, std::memory_order_relaxed);
            awaited = loop.awaitingReturn;
        }
        if (awaited) loop.returned.notify_all();
        loop.notify();
    }
}

void HttpServerIO::serve(Connection& connection, std::atomic<Connection*>& answering) {
    HttpRequest request = std::move(connection.request);
    request.address = peerText(connection.peer, connection.peerLength);
    std::optional<HttpResponse> response;
    HandlerMemory built(*this, connection.socket.socketFileDescriptor());
    // A request whose client went while it waited is not built (its IO thread drops one that
    // still waits, but may learn of it only once a worker has it).
    if (clientGone(connection.socket.socketFileDescriptor())) {
        connection.failed = true;
        return;
    }
    if (!isLocalRequest(request)) {
        response = HttpResponse::forbidden();
    } else {
        try {
            RequestMemory::Scope counted(&built);
            auto [params, handler] = dispatch(request);
            request.params = std::move(params);
            response = handler(request);
        } catch (const OverBudget&) {
            response = unavailableResponse();
        } catch (const std::exception& error) {
            diagnosticLine(std::string("Route handler failed: ") + error.what());
            response = HttpResponse::internalServerError();
        }
    }
    if (!isRunning() || built.gone) {
        connection.failed = true;
        return;
    }
    collectResponse(connection, request, *response);
    // The request is done with: it goes, and what it held is counted no more, before its client
    // can have the answer and ask again. What the response still held for it (a page it made,
    // also one a HEAD did not take) is given back while the handler's count still holds it; what
    // the handler built is then the answer's, counted as its connection's (counting it as both at
    // once would end another holder for memory counted twice).
    request = HttpRequest();
    releaseWorkBytes(connection);
    response.reset();
    built.hold(0);
    holdAnswer(connection);
    // Most answers fit the socket's buffer at once: sent here, the IO thread only closes or
    // keeps the connection.
    // Read before sending: the client may have its answer, and open its next connection, before
    // this thread runs again.
    const Clock::time_point sendingFrom = Clock::now();
    if (connection.session) sessionAnswering(*connection.session, sendingFrom);
    answering.store(&connection);
    int descriptor = connection.socket.socketFileDescriptor();
    while (!connection.output.empty()) {
        Segment::Step step = connection.output.front().send(descriptor, connection.output.size() > 1);
        if (step == Segment::Step::blocked) return;
        if (step == Segment::Step::failed) {
            connection.failed = true;
            return;
        }
        connection.output.pop_front();
    }
    connection.answeredAt = sendingFrom;
    // All sent and nothing follows: the client learns it now. Once it has taken the whole answer
    // the IO thread only forgets the connection; otherwise it lingers on what the client sends.
    if (!connection.staysOpen && !connection.session) {
        ::shutdown(descriptor, SHUT_WR);
        connection.writeShut = true;
        if (mayCloseAtOnce(descriptor)) connection.socket.close();
    }
}

}  // namespace qv::server
