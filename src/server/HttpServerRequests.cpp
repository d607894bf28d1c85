// A request on its connection, on the IO thread: bytes read until a head and its body are
// complete (or a parser error is answered), the answer collected into segments, written as fast as
// the peer takes it, and then the connection kept for the next request, or lingered on until the
// client closes it.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>

#include "server/FileServing.h"
#include "server/Diagnostics.h"
#include "server/FileStream.h"
#include "server/HttpServerIOInternal.h"
#include "server/MemorySource.h"
#include "util/Strings.h"

namespace qv::server {

namespace {

// The answer in place of a body that could not be had: 503 when the system lacked descriptors or
// memory for it (the client may ask again), else 500. Either ends the connection.
HttpResponse failedBody(const std::exception& error) {
    const auto* socketError = dynamic_cast<const SocketError*>(&error);
    if (dynamic_cast<const std::bad_alloc*>(&error) || (socketError && isShortOfResources(socketError->errorNumber())))
        return unavailableResponse();
    return HttpResponse::internalServerError();
}

// Takes a response body as segments to send: bytes are kept, a file is kept open (a duplicate of
// its descriptor, so that the handler may close its own) and sent from its start to its length,
// and a body made in pieces is made as the reader takes it.
class CollectingWriter final : public HttpResponseBodyWriter {
public:
    explicit CollectingWriter(std::deque<Segment>& into) : into_(into) {}
    using HttpResponseBodyWriter::write;
    void write(File& file) override {
        std::int64_t length = file.size();
        if (length < 0) throw SocketError(SocketError::Case::writeFailed, "sendfile: Bad file descriptor");
        int copy = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0) throw SocketError(SocketError::Case::writeFailed, std::string("sendfile: ") + std::strerror(errno), errno);
        if (length > 0) into_.emplace_back(copy, static_cast<off_t>(length));
        else ::close(copy);
    }
    void write(std::span<const std::uint8_t> bytes) override {
        if (bytes.empty()) return;
        if (into_.empty() || into_.back().isFile() || into_.back().isMade()) into_.emplace_back(std::string());
        into_.back().bytes().append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void write(std::unique_ptr<BodyPieces> pieces) override {
        if (pieces->length() > 0) into_.emplace_back(std::move(pieces));
    }

private:
    std::deque<Segment>& into_;
};

// Measures a body without keeping it, as CollectingWriter would take it, for a HEAD request: the
// head then says what GET's would, its length and whether the connection stays (a file, or a body
// made in pieces, says its length; bytes alone leave it to the response).
class MeasuringWriter final : public HttpResponseBodyWriter {
public:
    using HttpResponseBodyWriter::write;
    void write(File& file) override {
        const std::int64_t length = file.size();
        if (length < 0) throw SocketError(SocketError::Case::writeFailed, "sendfile: Bad file descriptor");
        measured_ += length;
        saysLength_ = saysLength_ || length > 0;
    }
    void write(std::span<const std::uint8_t> bytes) override { measured_ += static_cast<std::int64_t>(bytes.size()); }
    void write(std::unique_ptr<BodyPieces> pieces) override {
        measured_ += static_cast<std::int64_t>(pieces->length());
        saysLength_ = saysLength_ || pieces->length() > 0;
    }
    // The length GET's head would say; -1 where it would say none.
    std::int64_t length() const { return saysLength_ ? measured_ : -1; }

private:
    std::int64_t measured_ = 0;
    bool saysLength_ = false;
};

// A body of bytes at least this long goes out in a segment of its own, after its head's.
constexpr std::size_t separateHeadFrom = 64 * 1024;

// The status line and header block of a response; staysOpen tells whether the connection may
// carry another request after it.
std::string responseHead(const HttpResponse& response, std::int64_t length, bool keepAlive, bool& staysOpen) {
    std::string head = "HTTP/1.1 " + std::to_string(response.statusCode()) + " " + response.reasonPhrase() + "\r\n";
    HeaderFields fields = response.headerFields();
    if (length >= 0) {
        // The length of the body as collected is the one said, once: in the handler's own field
        // where it set one.
        auto own = std::find_if(fields.begin(), fields.end(),
                                [](const auto& field) { return ::strcasecmp(field.first.c_str(), "content-length") == 0; });
        if (own != fields.end())
            own->second = std::to_string(length);
        else
            head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    staysOpen = keepAlive && length != -1;
    if (staysOpen) {
        head += "Connection: keep-alive\r\n";
    } else if (response.kind() != HttpResponse::Kind::switchProtocols) {
        // Tell the client the connection ends here, so it neither waits for nor reuses it.
        head += "Connection: close\r\n";
    }
    for (const auto& [name, value] : fields) head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

}  // namespace

void HttpServerIO::readFrom(Loop& loop, Connection& connection) {
    char buffer[16 * 1024];
    ssize_t n;
    do {
        n = ::recv(connection.socket.socketFileDescriptor(), buffer, sizeof buffer, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        closeConnection(loop, connection);
        return;
    }
    if (n > 0) {
        const std::size_t needed = connection.input.size() + static_cast<std::size_t>(n);
        if (needed > connection.input.capacity()) {
            // Room for a body is taken as its bytes arrive, in steps, never at once for the length
            // its head announces: a head alone costs what it is.
            std::size_t room = std::max(needed, connection.input.capacity() * 2);
            if (connection.phase == Connection::Phase::body) {
                // Exactly that room: the string's own growth may take up to twice the body's
                // length, all of it counted, which could leave the bodies let in waiting on room
                // that only they hold.
                InputBytes grown;
                grown.reserve(std::min(room, std::max(needed, connection.bodyLength)));
                grown.append(connection.input);
                connection.input.swap(grown);
            } else {
                connection.input.reserve(room);
            }
        }
        connection.input.append(buffer, static_cast<std::size_t>(n));
        loop.markWaiting(connection);
    }
    advance(loop, connection);
    keepBudget(loop);
}

// Moves a whole body from the input into its request. The request's block is taken at once for
// the body's length (a large one is mapped, its pages taken only as they are written) and the
// input's pages go back as they are copied, a step at a time: the body is never held twice.
void HttpServerIO::takeBody(Connection& connection) {
    std::vector<std::uint8_t>& body = connection.request.body;
    body.reserve(connection.bodyLength);
    const char* from = connection.input.data();
    const bool mapped = connection.input.capacity() + 1 >= ReturnedMemory<char>::mappedFrom;
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::size_t step = 1024 * 1024;
    for (std::size_t at = 0; at < connection.bodyLength; at += step) {
        const std::size_t end = std::min(at + step, connection.bodyLength);
        body.insert(body.end(), from + at, from + end);
        if (!mapped) continue;
        // The whole pages among the bytes copied (those that hold what follows the body stay).
        const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(from + at) + page - 1) / page * page;
        const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(from + end) / page * page;
        if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
    connection.input.erase(0, connection.bodyLength);
    shrinkInput(connection);
}

// A large input buffer goes back once what it held is taken; a small one is kept for the next
// request.
void HttpServerIO::shrinkInput(Connection& connection) {
    if (connection.input.capacity() > 4096 && connection.input.size() < connection.input.capacity() / 4)
        connection.input.shrink_to_fit();
}

// While what the budget counts is past it (holders chosen to end may not have gone yet, requests
// with the workers hold what they hold), no more request bytes are read: the connection waits,
// its deadlines running, until the budget has room again. A body that was let in reads on: its
// room is held for it (see admitBody). So does a connection that holds less than countedAnswer
// (what the connection cap bounds): a short request of another client is still read, and served
// beside requests that fill the budget while they wait for workers.
bool HttpServerIO::pauseReading(Loop& loop, Connection& connection) {
    if (connection.admitted || connection.heldBytes < countedAnswer || committedBytes() <= limits_.pendingRequestBytes)
        return false;
    loop.paused.push_back(&connection);
    return true;
}

void HttpServerIO::resumeReading(Loop& loop) {
    if (loop.paused.empty() || committedBytes() > limits_.pendingRequestBytes) return;
    for (Connection* connection : std::exchange(loop.paused, {})) loop.watch(*connection, EPOLLIN);
}

// Past the budget, holders are shed (see shedPendingBytes).
void HttpServerIO::keepBudget(Loop& loop) {
    if (committedBytes() > limits_.pendingRequestBytes) shedPendingBytes(loop);
}

// An answer that ends the connection is out: our side is shut, so that the client reads the
// answer's end. Unless the client has acknowledged all of it (and its request was read whole),
// what the client still sends is dropped until it closes or lingering ends (for a body refused
// before it was read, no sooner than its length takes at the minimum rate). The connection keeps
// its place among those that wait (from when its answer went out), so that at the cap it can make
// room like any other.
void HttpServerIO::startLingering(Loop& loop, Connection& connection) {
    const int descriptor = connection.socket.socketFileDescriptor();
    if (!std::exchange(connection.writeShut, true)) ::shutdown(descriptor, SHUT_WR);
    if (!connection.refused && mayCloseAtOnce(descriptor)) {
        closeConnection(loop, connection);
        return;
    }
    connection.phase = Connection::Phase::lingering;
    connection.request = HttpRequest();
    InputBytes().swap(connection.input);
    holdInput(loop, connection);
    const Clock::time_point now = Clock::now();
    if (connection.shed)
        lingerShed(loop, connection);
    else if (!connection.waiting)
        loop.markWaiting(connection, std::min(connection.answeredAt, now));
    connection.answeredAt = Clock::time_point::max();
    connection.lingerEnd = std::max(now + limits_.lingeringTime, connection.refused ? transferDeadline(connection.bodyLength) : now);
    loop.setDeadline(connection, std::min(connection.lingerEnd, now + limits_.lingeringTimeout));
    loop.watch(connection, EPOLLIN);
}

// Reads and drops what a lingering connection's client sent; its end closes the connection.
void HttpServerIO::drain(Loop& loop, Connection& connection) {
    const int descriptor = connection.socket.socketFileDescriptor();
    char buffer[16 * 1024];
    bool arrived = false;
    for (int i = 0; i < 64; ++i) {
        // MSG_TRUNC: the kernel drops the bytes without copying them.
        ssize_t n = ::recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        if (n > 0) arrived = true;
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        closeConnection(loop, connection);
        return;
    }
    if (arrived) {
        const Clock::time_point quietUntil = Clock::now() + limits_.lingeringTimeout;
        loop.setDeadline(connection, std::min(connection.lingerEnd, quietUntil));
    }
    loop.watch(connection, EPOLLIN);
}

void HttpServerIO::advance(Loop& loop, Connection& connection, bool mayAnswerHere) {
    if (connection.phase == Connection::Phase::head) {
        switch (connection.scanner.scan(connection.input.data(), connection.input.size())) {
            case HttpHeadScanner::Result::needMore:
                holdInput(loop, connection);
                loop.watch(connection, EPOLLIN);
                return;
            case HttpHeadScanner::Result::requestLineTooLong:
                answerParserError(loop, connection, 414, reasonPhraseFor(HttpParserError::Case::requestLineTooLong));
                return;
            case HttpHeadScanner::Result::headerTooLong:
                answerParserError(loop, connection, 431, reasonPhraseFor(HttpParserError::Case::lineTooLong));
                return;
            case HttpHeadScanner::Result::complete: break;
        }
        connection.headLength = connection.scanner.headLength();
        try {
            MemorySource source(std::string(connection.input.data(), connection.headLength));
            BufferedReader reader(source);
            HttpParser parser(limits_.maxBodyLength);
            connection.request = parser.readHead(reader, connection.bodyLength);
        } catch (const HttpParserError& error) {
            answerParserError(loop, connection, statusCodeFor(error.errorCase()), reasonPhraseFor(error.errorCase()));
            return;
        } catch (const std::exception&) {
            answerParserError(loop, connection, 400, "Bad Request");
            return;
        }
        // From here on the input holds the body: the head's bytes are in the request.
        connection.input.erase(0, connection.headLength);
        connection.phase = Connection::Phase::body;
        connection.bodySince = Clock::now();
        if (connection.input.size() < connection.bodyLength) {
            connection.expectsContinue = asksForContinue(connection);
            if (connection.expectsContinue && !isLocalRequest(connection.request)) {
                answerParserError(loop, connection, 403, "Forbidden");
                return;
            }
            holdInput(loop, connection);
            if (admitBody(loop, connection)) {
                startBody(loop, connection);
            } else {
                // Only its client's end is watched while it waits; unless there is room within
                // the wait it is answered 503 (see expireDeadlines).
                loop.setDeadline(connection, Clock::now() + limits_.transferTimeout);
                loop.watch(connection, 0);
            }
            return;
        }
    }
    if (connection.input.size() < connection.bodyLength) {
        holdInput(loop, connection);
        loop.watch(connection, EPOLLIN);
        return;
    }
    takeBody(connection);
    connection.scanner.reset();
    connection.admitted = connection.expectsContinue = false;
    connection.revoked.store(false, std::memory_order_relaxed);
    connection.phase = Connection::Phase::handling;
    holdInput(loop, connection);
    loop.setDeadline(connection, std::nullopt);
    loop.unmarkWaiting(connection);
    if (mayAnswerHere && answerAtOnce(loop, connection)) return;
    queueRequest(loop, connection);
}

// A body let in is read from here to its end for as long as its client keeps sending, its client
// told to go on if it waits for that.
void HttpServerIO::startBody(Loop& loop, Connection& connection) {
    const Clock::time_point now = Clock::now();
    loop.markWaiting(connection, now);
    loop.setDeadline(connection, now + limits_.transferTimeout);
    holdInput(loop, connection);
    if (connection.expectsContinue && !answerContinue(loop, connection)) return;
    loop.watch(connection, EPOLLIN);
}

// A body for which there was no room is refused before it is read: 503 with Retry-After, and
// the connection ends once its client has sent what it still sends (see startLingering), so that
// it hears the answer rather than a reset.
void HttpServerIO::refuseBody(Loop& loop, Connection& connection) {
    forgetAwaiting(connection);
    answerEarly(loop, connection, unavailableResponse(), 0);
}

// Whether the client waits for our word before it sends its body ("Expect: 100-continue" in an
// HTTP/1.1 request; one of HTTP/1.0 cannot ask for it).
bool HttpServerIO::asksForContinue(const Connection& connection) const {
    const std::string* expect = connection.request.header("expect");
    if (!expect || ::strcasecmp(expect->c_str(), "100-continue") != 0) return false;
    std::string_view line(connection.input.data(), connection.headLength);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return !line.ends_with(" HTTP/1.0");
}

// Answers a client that waits before sending its body: its final status at once when the request
// is refused whatever the body (a body too large never gets here: the parser answers it 413),
// else "100 Continue". Returns whether the body is still to be read.
bool HttpServerIO::answerContinue(Loop& loop, Connection& connection) {
    if (!isLocalRequest(connection.request)) {
        answerParserError(loop, connection, 403, "Forbidden");
        return false;
    }
    static constexpr std::string_view goOn = "HTTP/1.1 100 Continue\r\n\r\n";
    // Nothing else is on its way to this client (its earlier answers are out), so the few bytes go
    // at once; should they not, the client could not tell our answer's start.
    const ssize_t n = ::send(connection.socket.socketFileDescriptor(), goOn.data(), goOn.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n != static_cast<ssize_t>(goOn.size())) {
        closeConnection(loop, connection);
        return false;
    }
    return true;
}

// Answers a request before it was read whole (a head the parser refused, or a body the server
// will not take) with a status and no body; the connection then ends.
void HttpServerIO::answerParserError(Loop& loop, Connection& connection, int status, const char* phrase) {
    answerEarly(loop, connection, HttpResponse::raw(status, phrase), -1);
}

void HttpServerIO::answerEarly(Loop& loop, Connection& connection, const HttpResponse& response, std::int64_t length) {
    bool staysOpen = false;
    connection.output.emplace_back(responseHead(response, length, false, staysOpen));
    connection.staysOpen = false;
    connection.refused = true;
    InputBytes().swap(connection.input);
    connection.phase = Connection::Phase::writing;
    holdInput(loop, connection);
    loop.unmarkWaiting(connection);
    startWriting(loop, connection);
}

void HttpServerIO::startWriting(Loop& loop, Connection& connection) {
    connection.phase = Connection::Phase::writing;
    // An answer goes out for as long as its reader takes it, however slowly; only a reader that
    // takes nothing for transferTimeout is cut off (see keepsPace).
    if (!connection.output.empty()) {
        connection.sent = 0;
        connection.sentOnAtLastLook.reset();
        loop.markWaiting(connection);
        loop.setDeadline(connection, connection.waitingSince + limits_.transferTimeout);
    }
    if (connection.session) sessionAnswering(*connection.session, Clock::now());
    writeMore(loop, connection);
}

// A connection's turn makes at most this much of a body made in pieces: a reader that takes all at
// once (a large listing, on loopback) does not hold its IO thread from the other connections'
// events while its rows are made. Bytes and files go out as fast as the peer takes them.
constexpr std::size_t writeTurn = 512 * 1024;

void HttpServerIO::writeMore(Loop& loop, Connection& connection) {
    int descriptor = connection.socket.socketFileDescriptor();
    bool progressed = false;
    std::size_t turn = writeTurn;
    while (!connection.output.empty()) {
        Segment& segment = connection.output.front();
        const std::size_t before = segment.remaining();
        const bool made = segment.isMade();
        const Segment::Step step = made ? segment.send(descriptor, connection.output.size() > 1, turn)
                                        : segment.send(descriptor, connection.output.size() > 1);
        connection.sent += static_cast<std::int64_t>(before - segment.remaining());
        progressed = progressed || segment.remaining() != before;
        if (made) turn -= std::min(turn, before - segment.remaining());
        switch (step) {
            case Segment::Step::done: connection.output.pop_front(); continue;
            case Segment::Step::turnOver:
                // The rest goes on in a later round (progress counted as below).
                if (connection.peerTookMore()) loop.markWaiting(connection);
                loop.watch(connection, EPOLLOUT);
                holdInput(loop, connection);
                return;
            case Segment::Step::blocked:
                // Progress is what the peer took, not what the kernel's buffer took in (it grows
                // also for a peer that takes nothing): counted from the first time it is full.
                if ((!connection.sentOnAtLastLook || progressed) && connection.peerTookMore()) loop.markWaiting(connection);
                loop.watch(connection, EPOLLOUT);
                // What the answer holds while it waits on its reader counts in the budget.
                holdInput(loop, connection);
                keepBudget(loop);
                return;
            case Segment::Step::failed: closeConnection(loop, connection); return;  // the peer left: nothing to say
        }
    }
    responseWritten(loop, connection);
}

void HttpServerIO::responseWritten(Loop& loop, Connection& connection) {
    if (connection.corked && (connection.staysOpen || connection.session)) {
        int off = 0;  // sends what the cork still holds (shutting our side sends it too)
        ::setsockopt(connection.socket.socketFileDescriptor(), IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    }
    connection.corked = false;
    if (connection.session) {
        handOver(loop, connection);
        return;
    }
    if (!isRunning()) {
        closeConnection(loop, connection);
        return;
    }
    if (!connection.staysOpen) {
        startLingering(loop, connection);
        return;
    }
    connection.phase = Connection::Phase::head;
    connection.request = HttpRequest();
    connection.headLength = connection.bodyLength = 0;
    holdInput(loop, connection);
    loop.setDeadline(connection, Clock::now() + limits_.headerTimeout);
    loop.markWaiting(connection, std::min(connection.answeredAt, Clock::now()));
    connection.answeredAt = Clock::time_point::max();
    // A request that came along with the last one is served now, by a worker: answering it here
    // could nest answers without end.
    advance(loop, connection, false);
}

void HttpServerIO::collectResponse(Connection& connection, const HttpRequest& request, HttpResponse& response) {
    if (response.kind() == HttpResponse::Kind::switchProtocols) {
        // The session's thread is there before the head that promises it goes out.
        connection.session = reserveSession(response.session());
        if (!connection.session) response = HttpResponse::raw(503, "Service Unavailable");
    }
    const std::string* keep = request.header("connection");
    const bool keepAlive = keep && util::trimmed(*keep) == "keep-alive";
    auto [length, writer] = response.bodyContent();
    // The body is collected before its head is written (the head's segment is kept first in the
    // output), so that a body that cannot be had (no descriptor for its file) changes the status
    // rather than leaving an answer short.
    connection.output.emplace_back(std::string());
    // A HEAD request gets the head that GET would have had, without the body: its body is only
    // measured.
    if (writer) {
        try {
            if (request.method == "HEAD") {
                MeasuringWriter measure;
                writer(measure);
                if (length < 0) length = measure.length();
            } else {
                CollectingWriter collect(connection.output);
                writer(collect);
            }
        } catch (const std::exception& error) {
            diagnosticLine(std::string("Failed to send response: ") + error.what());
            while (connection.output.size() > 1) connection.output.pop_back();
            connection.output.front().bytes().clear();
            response = failedBody(error);
            length = -1;
        }
    }
    // A file, or a body made in pieces, always goes out with its length: a client can then tell
    // an answer cut short from a whole one.
    const auto body = std::next(connection.output.begin());
    bool holdsFile = false;
    if (std::any_of(body, connection.output.end(), [](const Segment& s) { return s.isFile() || s.isMade(); })) {
        holdsFile = std::any_of(body, connection.output.end(), [](const Segment& s) { return s.isFile(); });
        if (length < 0) {
            length = 0;  // the bytes that share the head's segment included
            for (const Segment& segment : connection.output) length += static_cast<std::int64_t>(segment.remaining());
        }
    }
    // The head goes before the body's first bytes, which share its segment unless they are many
    // (making room for the head before them would hold them twice).
    std::string head = responseHead(response, length, keepAlive, connection.staysOpen);
    if (connection.output.front().bytes().size() >= separateHeadFrom)
        connection.output.emplace_front(std::move(head));
    else
        connection.output.front().bytes().insert(0, head);
    // A file goes out in full segments: the head and the file's first bytes share the first one,
    // and no short segment is pushed between the file's chunks.
    if (holdsFile) {
        int on = 1;
        ::setsockopt(connection.socket.socketFileDescriptor(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
        connection.corked = true;
    }
}

}  // namespace qv::server
