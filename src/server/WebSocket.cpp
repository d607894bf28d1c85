#include "server/WebSocket.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include "server/Diagnostics.h"
#include "server/HttpRequest.h"
#include "server/SessionMemory.h"
#include "server/Sha1.h"
#include "server/Socket.h"
#include "server/Utf8.h"

namespace qv::server {

namespace {

using OpCode = WebSocketSession::OpCode;
using WsError = WebSocketSession::WsError;
using Use = SessionMemory::Use;

constexpr std::string_view handshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// A message in one frame of at most this many bytes is read into a vector of its own and handed
// over as it is, uncounted; longer ones and fragmented ones are joined in a MessageBuffer.
constexpr std::size_t smallMessage = 64 * 1024;
// Payloads are read in pieces of this size, so that memory grows (and is counted) as bytes arrive.
constexpr std::size_t piece = 64 * 1024;
// A frame up to this size goes out in one write; a longer one as its head, then its payload as the
// caller holds it (no copy).
constexpr std::size_t copiedFrame = 16 * 1024;
// A frame cannot be sent again, and a session's client may stop reading for a while (a busy page,
// a tab in the background): a frame's write ends only once this many send timeouts of its socket
// passed in a row without the client taking any of it. The first timeout of a client that reads
// nothing passes once the kernel's buffers are full, so with the server's transfer timeout of
// 10 s such a client is given up on after 30 s or a little more.
constexpr int frameStalls = 2;

WsError protocolError(std::string text) { return WsError(WsError::Case::protocolError, std::move(text)); }

WsError tooBig(std::size_t size) {
    return WsError(WsError::Case::messageTooBig, std::to_string(size) + " bytes is more than " +
                                                     std::to_string(WebSocketSession::maxMessageSize) + ".");
}

WsError overBudget(std::size_t held) {
    return WsError(WsError::Case::messageTooBig,
                   std::to_string(held) + " bytes held for this client when the server's budget was spent.");
}

struct Callbacks {
    WebSocketTextCallback text;
    WebSocketBytesCallback binary;
    WebSocketBytesCallback pong;
    WebSocketSessionCallback connected;
    WebSocketSessionCallback disconnected;
};

// The head of a client frame; its payload follows on the stream.
struct FrameHead {
    OpCode opcode = OpCode::close;
    bool fin = false;
    std::size_t length = 0;
    std::uint8_t mask[4] = {};
};

FrameHead readFrameHead(BufferedReader& reader, std::size_t maxPayload) {
    FrameHead head;
    const std::uint8_t first = reader.readByte();
    head.fin = (first & 0x80) != 0;
    if (first & 0x70) throw protocolError("Reserved frame bit has not been negociated.");
    const std::uint8_t code = first & 0x0F;
    switch (code) {
    case 0x0: head.opcode = OpCode::continue_; break;
    case 0x1: head.opcode = OpCode::text; break;
    case 0x2: head.opcode = OpCode::binary; break;
    case 0x8: head.opcode = OpCode::close; break;
    case 0x9: head.opcode = OpCode::ping; break;
    case 0xA: head.opcode = OpCode::pong; break;
    default: throw WsError(WsError::Case::unknownOpCode, std::to_string(code));
    }
    const bool control = head.opcode == OpCode::close || head.opcode == OpCode::ping || head.opcode == OpCode::pong;
    if (control && !head.fin) throw protocolError("Control frames must not be fragmented.");
    const std::uint8_t second = reader.readByte();
    if (!(second & 0x80))
        throw WsError(WsError::Case::unMaskedFrame, "A client must mask all frames that it sends to the server.");
    std::uint64_t length = second & 0x7F;
    const int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extra) {
        length = 0;
        for (int i = 0; i < extra; ++i) length = (length << 8) | reader.readByte();
        // A 64-bit length has its most significant bit clear: one with it set is no length at all.
        if (length >> 63) throw protocolError("Payload length with its most significant bit set.");
    }
    if (control && length > 125) throw protocolError("Payload gretter than 125 octets.");
    if (length > maxPayload) throw tooBig(length > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(length));
    head.length = static_cast<std::size_t>(length);
    for (std::uint8_t& m : head.mask) m = reader.readByte();
    return head;
}

// A client's close frame carries nothing, or a status code a peer may send and a UTF-8 reason:
// not 1005, 1006 or 1015 (which only name what an endpoint saw), none below 1000 or unassigned
// below 3000, nor a payload of one byte.
void checkClosePayload(const std::vector<std::uint8_t>& payload) {
    if (payload.empty()) return;
    if (payload.size() == 1) throw protocolError("Close frame of one byte.");
    const unsigned code = (payload[0] << 8) | payload[1];
    const bool assigned = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
    if (!assigned && (code < 3000 || code > 4999)) throw protocolError("Close status " + std::to_string(code) + " is not one to send.");
    if (!isValidUtf8(std::span<const std::uint8_t>(payload).subspan(2))) throw protocolError("Close reason is not UTF-8.");
}

// Unmasks bytes that stand `offset` bytes into their frame's payload.
void unmask(std::uint8_t* bytes, std::size_t count, const FrameHead& head, std::size_t offset) {
    for (std::size_t i = 0; i < count; ++i) bytes[i] ^= head.mask[(offset + i) % 4];
}

// A frame's payload in a vector of its own, which grows only as bytes arrive.
std::vector<std::uint8_t> readPayload(BufferedReader& reader, const FrameHead& head) {
    std::vector<std::uint8_t> payload;
    while (payload.size() < head.length) {
        const std::size_t at = payload.size();
        const std::size_t n = std::min(piece, head.length - at);
        payload.resize(at + n);
        reader.read(payload.data() + at, n);
    }
    unmask(payload.data(), payload.size(), head, 0);
    return payload;
}

std::vector<std::uint8_t> encodeFrameHead(std::size_t length, OpCode opcode, bool fin) {
    std::vector<std::uint8_t> out;
    out.push_back(static_cast<std::uint8_t>((fin ? 0x80 : 0) | static_cast<std::uint8_t>(opcode)));
    if (length < 126) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length < 65536) {
        out.push_back(126);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        out.push_back(127);
        const std::uint64_t wide = length;
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(wide >> shift));
    }
    return out;
}

// A message being joined, in memory mapped for it alone: address space for the largest message is
// set aside, pages are taken only as its bytes arrive, and all go back to the system at once when
// it is handed over or dropped. What it holds is what arrived, in whole pages: growing leaves no
// copies behind (doubling a heap buffer would leave each smaller one with the allocator, which
// keeps them for later and doubles what a session really holds).
class MessageBuffer {
public:
    MessageBuffer() = default;
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;
    ~MessageBuffer() { clear(); }

    // Room for count more bytes right after those held; the total stays within maxMessageSize.
    std::uint8_t* append(std::size_t count) {
        if (count > reserved - size_) throw tooBig(size_ + count);
        if (!data_) {
            void* memory = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (memory == MAP_FAILED) throw std::bad_alloc();
            data_ = static_cast<std::uint8_t*>(memory);
        }
        std::uint8_t* at = data_ + size_;
        size_ += count;
        return at;
    }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    // The memory it holds: its bytes in whole pages.
    std::size_t footprint() const {
        static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return (size_ + page - 1) / page * page;
    }
    void clear() {
        if (data_) ::munmap(data_, reserved);
        data_ = nullptr;
        size_ = 0;
    }

private:
    static constexpr std::size_t reserved = WebSocketSession::maxMessageSize;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// One session's reading side: reads client frames, joins fragmented messages, answers pings and
// hands messages to the callbacks, counting in the server's budget what it holds for the client.
class MessageJoiner {
public:
    MessageJoiner(WebSocketSession& session, const Callbacks& callbacks, Socket& socket)
        : session_(session), callbacks_(callbacks), reader_(socket.reader()), memory_(socket.sessionMemory()) {}
    ~MessageJoiner() { drop(); }

    // Reads and handles one client frame.
    void next() {
        const FrameHead head = readFrameHead(reader_, WebSocketSession::maxMessageSize);
        switch (head.opcode) {
        case OpCode::continue_:
            if (open_ == OpCode::close) throw protocolError("Continuation frame without a message to continue.");
            receive(head);
            if (head.fin) deliverJoined();
            return;
        case OpCode::text:
        case OpCode::binary:
            if (head.opcode == OpCode::text ? !callbacks_.text : !callbacks_.binary) {
                (void)readPayload(reader_, head);  // dropped
                return;
            }
            if (open_ != OpCode::close)
                throw protocolError("Continuing fragmented frame cannot have an operation code.");
            if (head.fin && head.length <= smallMessage) {
                deliver(head.opcode, readPayload(reader_, head));
                return;
            }
            open_ = head.opcode;
            receive(head);
            if (head.fin) deliverJoined();
            return;
        case OpCode::close:
            checkClosePayload(readPayload(reader_, head));
            throw WebSocketSession::Control::Close{};
        case OpCode::ping:
            session_.writeFrame(readPayload(reader_, head), OpCode::pong, true);
            return;
        case OpCode::pong: {
            const std::vector<std::uint8_t> payload = readPayload(reader_, head);
            if (callbacks_.pong) callbacks_.pong(session_, payload);
            return;
        }
        }
    }

    // Frees the message being joined; returns what the session held until now.
    std::size_t drop() {
        message_.clear();
        const std::size_t held = held_;
        if (held_ && memory_) (void)memory_->hold(0, Use::receiving);
        held_ = 0;
        return held;
    }

private:
    // Counts what the session holds; past the budget, when this session is the one to end, it
    // ends with status 1009.
    void count(std::size_t bytes, Use use) {
        if (!memory_) return;
        if (!memory_->hold(bytes, use)) throw overBudget(std::max(bytes, held_));
        held_ = bytes;
    }

    // Reads a frame's payload onto the message being joined, each piece counted before it arrives.
    void receive(const FrameHead& head) {
        if (head.length > WebSocketSession::maxMessageSize - message_.size()) throw tooBig(message_.size() + head.length);
        for (std::size_t done = 0; done < head.length;) {
            const std::size_t n = std::min(piece, head.length - done);
            std::uint8_t* into = message_.append(n);
            count(message_.footprint(), Use::receiving);
            reader_.read(into, n);
            unmask(into, n, head, done);
            done += n;
        }
    }

    // Hands the joined message over: copied into what its callback takes, its own pages freed
    // first, and counted until the callback returns.
    void deliverJoined() {
        const OpCode opcode = std::exchange(open_, OpCode::close);
        const std::span<const std::uint8_t> bytes = message_.bytes();
        if (opcode == OpCode::text) {
            if (!isValidUtf8(bytes)) throw WsError(WsError::Case::invalidUTF8, "");
            const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            message_.clear();
            count(text.size(), Use::handling);
            callbacks_.text(session_, text);
        } else {
            const std::vector<std::uint8_t> message(bytes.begin(), bytes.end());
            message_.clear();
            count(message.size(), Use::handling);
            callbacks_.binary(session_, message);
        }
        count(0, Use::receiving);
    }

    // Hands over a message that came in one small frame.
    void deliver(OpCode opcode, const std::vector<std::uint8_t>& message) {
        if (opcode == OpCode::binary) {
            callbacks_.binary(session_, message);
            return;
        }
        if (!isValidUtf8(message)) throw WsError(WsError::Case::invalidUTF8, "");
        callbacks_.text(session_, std::string(message.begin(), message.end()));
    }

    WebSocketSession& session_;
    const Callbacks& callbacks_;
    BufferedReader& reader_;
    SessionMemory* memory_;
    OpCode open_ = OpCode::close;
    MessageBuffer message_;
    std::size_t held_ = 0;  // as last counted
};

// The client is most likely still sending the message we refused. Closing now, with its bytes
// unread, would reset the connection and could destroy our close frame before the client reads
// it; so the sending side is shut and what arrives is read and dropped until the client closes
// or a short while has passed.
void lingerAfterClose(Socket& socket) {
    ::shutdown(socket.socketFileDescriptor(), SHUT_WR);
    socket.setReadTimeout(std::chrono::milliseconds(500));
    socket.setReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    try {
        for (;;) (void)socket.readByte();
    } catch (const std::exception&) {
    }
    socket.setReadDeadline(std::nullopt);
}

// The status a session ends with when its client broke the protocol: 1009 for a message too big,
// 1007 for a text that is not UTF-8, 1002 for anything else.
std::uint16_t closeStatusFor(WsError::Case errorCase) {
    switch (errorCase) {
    case WsError::Case::messageTooBig: return WebSocketSession::statusMessageTooBig;
    case WsError::Case::invalidUTF8: return WebSocketSession::statusInvalidData;
    default: return WebSocketSession::statusProtocolError;
    }
}

// A refused message or frame: said why, answered with its status, and the client's rest dropped.
void refuseMessage(Socket& socket, WebSocketSession& session, const WsError& error) {
    diagnosticLine(std::string(error.prefix()) + error.what());
    session.writeClose(closeStatusFor(error.errorCase()));
    if (!session.broken()) lingerAfterClose(socket);
}

void runSession(Socket& socket, const Callbacks& callbacks) {
    // A session may stay quiet for as long as the client likes (the server's stop still ends it);
    // its writes keep the send timeout the server gave the socket.
    socket.setReadTimeout(std::chrono::milliseconds(0));
    WebSocketSession session(socket);
    if (callbacks.connected) callbacks.connected(session);
    MessageJoiner joiner(session, callbacks, socket);
    try {
        // Once a frame of ours was cut short, nothing more is read or answered.
        while (!session.broken()) joiner.next();
    } catch (const WebSocketSession::Control::Close&) {
    } catch (const WsError& error) {
        joiner.drop();
        refuseMessage(socket, session, error);
    } catch (const std::exception& error) {
        const std::size_t held = joiner.drop();
        // The server ends the reads of a session it chose for its budget.
        if (SessionMemory* memory = socket.sessionMemory(); memory && memory->overBudget())
            refuseMessage(socket, session, overBudget(held));
        else
            diagnosticLine(std::string("Unkown error ") + error.what());
    }
    joiner.drop();
    session.writeClose();
    if (callbacks.disconnected) callbacks.disconnected(session);
    session.end();
}

std::string headerOrUnknown(const HttpRequest& request, const std::string& name) {
    const std::string* value = request.header(name);
    return value ? *value : "unknown";
}

}  // namespace

const char* WebSocketSession::WsError::prefix() const {
    switch (case_) {
    case Case::unknownOpCode: return "Unknown Op Code: ";
    case Case::unMaskedFrame: return "Unmasked frame: ";
    case Case::protocolError: return "Protocol error: ";
    case Case::invalidUTF8: return "Invalid UTF8 character: ";
    case Case::messageTooBig: return "Message too big: ";
    }
    return "";
}

WebSocketSession::WebSocketSession(Socket& socket) : socket_(&socket), descriptor_(socket.socketFileDescriptor()) {}

WebSocketSession::~WebSocketSession() { writeClose(); }

void WebSocketSession::end() {
    std::lock_guard lock(writeMutex_);
    socket_ = nullptr;
}

void WebSocketSession::writeFrame(std::span<const std::uint8_t> payload, OpCode opcode, bool fin) {
    std::vector<std::uint8_t> head = encodeFrameHead(payload.size(), opcode, fin);
    const bool inOne = payload.size() <= copiedFrame;
    if (inOne) head.insert(head.end(), payload.begin(), payload.end());
    std::lock_guard lock(writeMutex_);
    if (!socket_ || broken_) return;
    try {
        socket_->writeBuffer(head.data(), head.size(), !inOne, frameStalls);
        if (!inOne) socket_->writeBuffer(payload.data(), payload.size(), false, frameStalls);
    } catch (const std::exception& error) {
        diagnosticLine(error.what());
        breakOff();
    }
}

// A frame that went out in part, or not at all, leaves the client unable to tell where a next one
// would start: nothing more is written, and the connection ends at once, dropping what the kernel
// still holds of the frame (so that a client that reads nothing cannot keep it). The session's
// reads end too. Under writeMutex_.
void WebSocketSession::breakOff() {
    broken_ = true;
    socket_->dropUnsentOnClose();
    socket_->shutdownConnection();
}

void WebSocketSession::writeTextFrame(std::string_view text) {
    writeFrame(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
               OpCode::text, true);
}

void WebSocketSession::writeBinaryFrame(std::span<const std::uint8_t> bytes) { writeFrame(bytes, OpCode::binary, true); }

void WebSocketSession::writeClose() { sendCloseOnce({}); }

void WebSocketSession::writeClose(std::uint16_t status) {
    const std::uint8_t payload[2] = {static_cast<std::uint8_t>(status >> 8), static_cast<std::uint8_t>(status & 0xFF)};
    sendCloseOnce(payload);
}

void WebSocketSession::sendCloseOnce(std::span<const std::uint8_t> payload) {
    {
        std::lock_guard lock(writeMutex_);
        if (closeSent_ || !socket_ || broken_) return;
        closeSent_ = true;
    }
    writeFrame(payload, OpCode::close, true);
}

WebSocketSession::Frame WebSocketSession::readNextFrame() { return readWebSocketFrame(socket_->reader()); }

WebSocketSession::Frame readWebSocketFrame(BufferedReader& reader, std::size_t maxPayload) {
    const FrameHead head = readFrameHead(reader, maxPayload);
    WebSocketSession::Frame frame;
    frame.opcode = head.opcode;
    frame.fin = head.fin;
    frame.payload = readPayload(reader, head);
    return frame;
}

std::vector<std::uint8_t> encodeWebSocketFrame(std::span<const std::uint8_t> payload, OpCode opcode, bool fin) {
    std::vector<std::uint8_t> out = encodeFrameHead(payload.size(), opcode, fin);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::string webSocketAcceptValue(const std::string& key) {
    return byteArrayBase64(sha1Digest(key + std::string(handshakeGuid)));
}

HttpHandler webSocketHandler(WebSocketTextCallback text, WebSocketBytesCallback binary, WebSocketBytesCallback pong,
                             WebSocketSessionCallback connected, WebSocketSessionCallback disconnected) {
    auto callbacks = std::make_shared<const Callbacks>(Callbacks{std::move(text), std::move(binary), std::move(pong),
                                                                 std::move(connected), std::move(disconnected)});
    return [callbacks](const HttpRequest& request) {
        if (!request.hasToken("websocket", "upgrade"))
            return HttpResponse::badRequest(HttpResponseBody::text("Invalid value of 'Upgrade' header: " +
                                                                   headerOrUnknown(request, "upgrade")));
        if (!request.hasToken("upgrade", "connection"))
            return HttpResponse::badRequest(HttpResponseBody::text("Invalid value of 'Connection' header: " +
                                                                   headerOrUnknown(request, "connection")));
        const std::string* key = request.header("sec-websocket-key");
        if (!key) return HttpResponse::badRequest(HttpResponseBody::text("Invalid value of 'Sec-Websocket-Key' header: unknown"));
        HeaderFields fields{{"Upgrade", "WebSocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", webSocketAcceptValue(*key)}};
        return HttpResponse::switchProtocols(std::move(fields), [callbacks](Socket& socket) { runSession(socket, *callbacks); });
    };
}

}  // namespace qv::server
