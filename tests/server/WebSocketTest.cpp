// WebSocket sessions over a socket pair (frame by frame, exact bytes both ways), the upgrade
// handshake over a real connection, sessions of a running server whose client stops reading or
// whose unfinished messages go past the server's memory budget, and a real client (Python's
// websockets) against an echo.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "server/HttpServer.h"
#include "server/WebSocket.h"

namespace qv::server {
namespace {

using Bytes = std::string;
using OpCode = WebSocketSession::OpCode;

// A client frame, masked with a fixed key; lengthForm 0 picks the shortest length header,
// 16 or 64 forces that form.
Bytes clientFrame(std::uint8_t opcode, bool fin, const Bytes& payload, int lengthForm = 0, bool masked = true,
                  std::uint8_t reserved = 0) {
    Bytes out;
    // First byte: FIN in bit 7, reserved bits passed as given (0x40 sets the first reserved bit),
    // opcode in the low four bits; a final text frame gives 0x81, a non-final continuation 0x00.
    out += static_cast<char>((fin ? 0x80 : 0) | reserved | opcode);
    const std::uint64_t n = payload.size();
    const std::uint8_t maskBit = masked ? 0x80 : 0;
    // Shortest form: lengths 0 to 125 fit in the seven low bits of the second byte, next to the
    // mask bit.
    if (lengthForm == 0 && n < 126) {
        out += static_cast<char>(maskBit | n);
    } else if (lengthForm == 16 || (lengthForm == 0 && n < 65536)) {
        // Marker 126, then a big-endian 16-bit length; lengthForm 16 picks this even for 2 bytes,
        // and for n = 126 a masked header reads 0xFE 0x00 0x7E.
        out += static_cast<char>(maskBit | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        // Marker 127, then eight big-endian bytes; n = 65536 gives 00 00 00 00 00 01 00 00.
        // lengthForm 64, and any other nonzero form but 16, lands here even for short payloads.
        out += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    }
    // The key is fixed so that expected bytes are repeatable; it is written only for masked
    // frames.
    const char mask[4] = {'\x37', '\xfa', '\x21', '\x3d'};
    if (masked) out.append(mask, 4);
    // Byte i is XORed with key byte i % 4, so byte 5 uses the second key byte; unmasked frames
    // carry the payload as is.
    for (std::size_t i = 0; i < payload.size(); ++i) out += masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i];
    return out;
}

// A frame header that claims a length, without any payload behind it.
Bytes claimedLengthHeader(std::uint8_t opcode, std::uint64_t length) {
    // FIN and the mask bit are set and the 64-bit form is always used, but no masking key and no
    // payload follow, so the server's answer can rest only on the header.
    Bytes out;
    out += static_cast<char>(0x80 | opcode);
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
    return out;
}

Bytes serverFrame(OpCode opcode, const Bytes& payload, bool fin = true) {
    // Built with the library's own encoder; the FrameTable cases for 125, 126 and 65536 bytes
    // spell their headers out byte by byte, so the encoder is not checked only against itself.
    std::vector<std::uint8_t> bytes = encodeWebSocketFrame(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), opcode, fin);
    return Bytes(bytes.begin(), bytes.end());
}

// Built once at static initialization; closeFrame has an empty payload, the others a two-byte
// big-endian status, closeTooBig carrying 1009.
const Bytes closeFrame = serverFrame(OpCode::close, "");
const Bytes closeTooBig = serverFrame(OpCode::close, Bytes("\x03\xf1", 2));
const Bytes closeProtocolError = serverFrame(OpCode::close, Bytes("\x03\xea", 2));
const Bytes closeInvalidData = serverFrame(OpCode::close, Bytes("\x03\xef", 2));

// A client's close frame with this status and reason.
Bytes clientCloseWith(unsigned status, const Bytes& reason = "") {
    // Status as two big-endian bytes before the reason: 1000 gives 0x03 0xE8, then "bye".
    return clientFrame(0x8, true, Bytes{static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)} + reason);
}
// A close with no payload at all, hence no status.
const Bytes clientClose = clientFrame(0x8, true, "");

// What the callbacks saw, in order.
struct Record {
    // Guards events: callbacks run on session threads while the test thread reads.
    std::mutex mutex;
    std::condition_variable added;
    std::vector<std::string> events;
    void add(std::string e) {
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
        }
        // Notifies after the lock is released, so a woken waiter can take the mutex at once.
        added.notify_all();
    }
    // Waits until one of the events has been seen; false after the wait.
    bool waitForAny(const std::vector<std::string>& wanted, std::chrono::seconds wait) {
        std::unique_lock lock(mutex);
        // The predicate scans all events, so one added before the wait began also counts; the
        // result is the predicate's value when the wait ends, false only if time ran out without a
        // match.
        return added.wait_for(lock, wait, [&] {
            return std::any_of(events.begin(), events.end(),
                               [&](const std::string& e) { return std::find(wanted.begin(), wanted.end(), e) != wanted.end(); });
        });
    }
};

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        // High nibble first, lowercase: bytes 0x01 0x02 give "0102", the form the pong case
        // expects.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

HttpHandler echoHandler(Record& record, bool withText = true) {
    // Callbacks capture record by reference, so it must outlive every session using this handler.
    // Text and binary messages are recorded and echoed on the same session; pongs are only
    // recorded.
    WebSocketTextCallback text = [&record](WebSocketSession& s, const std::string& t) {
        record.add("text:" + t);
        s.writeTextFrame(t);
    };
    // withText false passes a null text callback, used by the case where a text message reaches a
    // session without one.
    return webSocketHandler(withText ? text : nullptr,
                            [&record](WebSocketSession& s, const std::vector<std::uint8_t>& b) {
                                record.add("binary:" + std::to_string(b.size()));
                                s.writeBinaryFrame(b);
                            },
                            [&record](WebSocketSession&, const std::vector<std::uint8_t>& b) { record.add("pong:" + hexOf(b)); },
                            [&record](WebSocketSession&) { record.add("connected"); },
                            [&record](WebSocketSession&) { record.add("disconnected"); });
}

HttpRequest upgradeRequest() {
    HttpRequest request;
    request.method = "GET";
    // Header names are lowercase and Connection lists another token before Upgrade; runSession
    // expects 101 for this request.
    request.headers = {{"upgrade", "websocket"}, {"connection", "keep-alive, Upgrade"},
                       {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    return request;
}

struct SessionRun {
    std::string written;  // everything the server wrote
    // The session's stdout, captured while it ran, where it prints why it ended.
    std::string printed;
};

// Runs the session of an upgrade on one end of a socket pair, sends the client bytes from the
// other end and reads until the server closes.
SessionRun runSession(const HttpHandler& handler, const Bytes& clientBytes) {
    int fds[2];
    // One end serves the session and the test drives the other; no listener or HTTP parsing is
    // involved, because the handler is called directly.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    HttpResponse response = handler(upgradeRequest());
    // The 101 response carries the session, which runs on its own thread with the server end.
    EXPECT_EQ(response.statusCode(), 101);
    // Capture starts before the session does, so every line it prints is caught.
    testing::internal::CaptureStdout();
    std::thread server([&] {
        Socket socket(fds[0]);
        response.session()(socket);
    });
    // A 10-second receive timeout lets a session that never closes end the read loop instead of
    // hanging the test.
    timeval tv{10, 0};
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Sending runs on its own thread: with 16 MiB echoed back, one thread sending everything
    // before reading would stall once both socket buffers filled.
    std::thread writer([&] {
        std::size_t sent = 0;
        while (sent < clientBytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            ssize_t n = ::send(fds[1], clientBytes.data() + sent, clientBytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;  // the server ended the session first
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fds[1], SHUT_WR);  // a session still reading then sees the peer go
    });
    SessionRun run;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(fds[1], buffer, sizeof buffer, 0);
        // Zero means the session closed its end; a negative value includes the receive timeout.
        if (n <= 0) break;
        run.written.append(buffer, static_cast<std::size_t>(n));
    }
    ::shutdown(fds[1], SHUT_RDWR);
    writer.join();
    server.join();
    ::close(fds[1]);
    run.printed = testing::internal::GetCapturedStdout();
    return run;
}

TEST(WebSocketSession, FrameTable) {
    // 125 is the largest one-byte length, 126 the smallest 16-bit one, 65536 one past the 16-bit
    // range; ping125 is the largest ping the table answers.
    const Bytes text125(125, 't'), text126(126, 'u'), bin65536(65536, '\x5a'), ping125(125, 'p');
    struct Case {
        const char* what;
        Bytes client;
        Bytes server;
        std::vector<std::string> events;  // between connected and disconnected
        std::string printed;              // start of the printed line, or empty for none
        bool withText = true;
    };
    // Each case runs on a fresh socket pair, client bytes in and exact server bytes out. Some
    // cases send a frame after the one that ends the session, such as "late", which must go
    // unanswered.
    const std::vector<Case> cases = {
        {"short text, then the client closes", clientFrame(0x1, true, "hello") + clientClose,
         serverFrame(OpCode::text, "hello") + closeFrame, {"text:hello"}, ""},
        {"125 bytes: one length byte both ways", clientFrame(0x1, true, text125) + clientClose,
         Bytes("\x81\x7d", 2) + text125 + closeFrame, {"text:" + text125}, ""},
        {"126 bytes: 16-bit lengths", clientFrame(0x1, true, text126) + clientClose,
         Bytes("\x81\x7e\x00\x7e", 4) + text126 + closeFrame, {"text:" + text126}, ""},
        {"65536 bytes: 64-bit lengths", clientFrame(0x2, true, bin65536) + clientClose,
         Bytes("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10) + bin65536 + closeFrame, {"binary:65536"}, ""},
        {"a long length form for a short payload", clientFrame(0x1, true, "abc", 64) + clientFrame(0x1, true, "de", 16) + clientClose,
         serverFrame(OpCode::text, "abc") + serverFrame(OpCode::text, "de") + closeFrame, {"text:abc", "text:de"}, ""},
        {"text in three fragments arrives once",
         clientFrame(0x1, false, "Hel") + clientFrame(0x0, false, "lo") + clientFrame(0x0, true, " there") + clientClose,
         serverFrame(OpCode::text, "Hello there") + closeFrame, {"text:Hello there"}, ""},
        {"ping between fragments is answered at once",
         clientFrame(0x2, false, "ab") + clientFrame(0x9, true, "?") + clientFrame(0x0, true, "cd") + clientClose,
         serverFrame(OpCode::pong, "?") + serverFrame(OpCode::binary, "abcd") + closeFrame, {"binary:4"}, ""},
        {"ping of 125 bytes gets its pong", clientFrame(0x9, true, ping125) + clientClose,
         serverFrame(OpCode::pong, ping125) + closeFrame, {}, ""},
        {"ping of 126 bytes ends the session", clientFrame(0x9, true, Bytes(126, 'p')) + clientFrame(0x1, true, "late"),
         closeProtocolError, {}, "Protocol error: Payload gretter than 125 octets."},
        {"pong goes to its callback", clientFrame(0xA, true, "\x01\x02") + clientClose, closeFrame, {"pong:0102"}, ""},
        {"text with a NUL byte is not cut", clientFrame(0x1, true, Bytes("a\0b", 3)) + clientClose,
         serverFrame(OpCode::text, Bytes("a\0b", 3)) + closeFrame, {"text:" + Bytes("a\0b", 3)}, ""},
        {"unmasked frame", clientFrame(0x1, true, "x", 0, false), closeProtocolError, {}, "Unmasked frame: "},
        {"reserved bit", clientFrame(0x1, true, "x", 0, true, 0x40), closeProtocolError, {},
         "Protocol error: Reserved frame bit has not been negociated."},
        {"unknown opcode", clientFrame(0x3, true, "x"), closeProtocolError, {}, "Unknown Op Code: 3"},
        {"fragmented control frame", clientFrame(0x9, false, "x"), closeProtocolError, {},
         "Protocol error: Control frames must not be fragmented."},
        {"new message while one is open", clientFrame(0x1, false, "a") + clientFrame(0x1, true, "b"), closeProtocolError, {},
         "Protocol error: Continuing fragmented frame cannot have an operation code."},
        {"continuation without a message", clientFrame(0x0, true, "a"), closeProtocolError, {}, "Protocol error: "},
        {"text that is not UTF-8", clientFrame(0x1, true, "\xc3\x28"), closeInvalidData, {}, "Invalid UTF8 character: "},
        {"without a text callback the first fragment is dropped and its continuation ends the session",
         clientFrame(0x1, false, "a") + clientFrame(0x0, true, "b"), closeProtocolError, {}, "Protocol error: ", false},
        {"a frame above 16 MiB ends with status 1009, its payload never read",
         claimedLengthHeader(0x2, WebSocketSession::maxMessageSize + 1), closeTooBig, {}, "Message too big: "},
        {"a 64-bit length with its top bit set is no length", claimedLengthHeader(0x1, 0xFFFFFFFFFFFFFFFFull),
         closeProtocolError, {}, "Protocol error: "},
        {"a 64-bit length just below 2^63 is too big", claimedLengthHeader(0x1, 0x7FFFFFFFFFFFFFFFull), closeTooBig, {},
         "Message too big: "},
        {"a close with a status a peer may send", clientCloseWith(1000, "bye") + clientFrame(0x1, true, "late"), closeFrame,
         {}, ""},
        {"a close with a status of an application", clientCloseWith(4000), closeFrame, {}, ""},
        {"a close with status 999", clientCloseWith(999), closeProtocolError, {}, "Protocol error: "},
        {"a close with status 1005", clientCloseWith(1005), closeProtocolError, {}, "Protocol error: "},
        {"a close with status 1006", clientCloseWith(1006), closeProtocolError, {}, "Protocol error: "},
        {"a close with status 1015", clientCloseWith(1015), closeProtocolError, {}, "Protocol error: "},
        {"a close with an unassigned status", clientCloseWith(2000), closeProtocolError, {}, "Protocol error: "},
        {"a close of one byte", clientFrame(0x8, true, "\x03"), closeProtocolError, {}, "Protocol error: "},
        {"a close whose reason is not UTF-8", clientCloseWith(1000, "\xc3\x28"), closeProtocolError, {},
         "Protocol error: "},
        {"fragments adding up to more than 16 MiB",
         clientFrame(0x2, false, Bytes(WebSocketSession::maxMessageSize / 2, 'a')) +
             clientFrame(0x0, false, Bytes(WebSocketSession::maxMessageSize / 2, 'b')) + clientFrame(0x0, true, "c"),
         closeTooBig, {}, "Message too big: "},
        {"exactly 16 MiB in one frame is accepted",
         clientFrame(0x2, true, Bytes(WebSocketSession::maxMessageSize, 'm')) + clientClose,
         serverFrame(OpCode::binary, Bytes(WebSocketSession::maxMessageSize, 'm')) + closeFrame,
         {"binary:" + std::to_string(WebSocketSession::maxMessageSize)}, ""},
        {"the peer goes away", clientFrame(0x1, true, "bye"), serverFrame(OpCode::text, "bye") + closeFrame, {"text:bye"},
         "Unkown error "},
    };
    for (const Case& c : cases) {
        Record record;
        // A fresh Record per case, since echoHandler's callbacks hold a reference to it.
        SessionRun run = runSession(echoHandler(record, c.withText), c.client);
        // Whole frames compared by size first, so that a 16 MiB mismatch does not flood the log.
        ASSERT_EQ(run.written.size(), c.server.size()) << c.what;
        EXPECT_TRUE(run.written == c.server) << c.what;
        // Every session reports connected first and disconnected last, so only the middle events
        // differ between cases.
        std::vector<std::string> expected{"connected"};
        expected.insert(expected.end(), c.events.begin(), c.events.end());
        expected.push_back("disconnected");
        EXPECT_TRUE(record.events == expected) << c.what;
        // An empty printed field demands no output at all; otherwise only the start must match,
        // since rfind(prefix, 0) is 0 exactly when the output begins with it, and what follows is
        // not checked.
        if (c.printed.empty())
            EXPECT_EQ(run.printed, "") << c.what;
        else
            EXPECT_EQ(run.printed.rfind(c.printed, 0), 0u) << c.what << ": " << run.printed;
    }
}

TEST(WebSocketSession, FramesWrittenFromTheServerSide) {
    // The three length forms of server frames, and fin cleared for a fragment.
    struct Case {
        std::size_t size;
        std::size_t headerBytes;
    };
    // Header sizes at each boundary: 2 bytes up to 125, 4 bytes from 126 to 65535, 10 from 65536;
    // even the empty frame has its 2-byte header.
    for (const Case& c : std::vector<Case>{{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}}) {
        Bytes frame = serverFrame(OpCode::binary, Bytes(c.size, 'x'));
        EXPECT_EQ(frame.size(), c.size + c.headerBytes) << c.size;
        // 0x82 is FIN plus binary opcode 2.
        EXPECT_EQ(static_cast<std::uint8_t>(frame[0]), 0x82);
        EXPECT_EQ(static_cast<std::uint8_t>(frame[1]) & 0x80, 0) << "server frames are not masked";
    }
    // Without fin the first byte is the bare text opcode 0x01, followed by length 1 and the
    // payload.
    EXPECT_EQ(serverFrame(OpCode::text, "a", false), Bytes("\x01\x01" "a", 3));
}

TEST(WebSocketHandshake, UpgradeAnswersAndRefusals) {
    Record record;
    test::RunningServer running;
    // One route serves both the refusals and the upgrade; record must live as long as running.
    running.server->router.addRoute(std::nullopt, "/ws", echoHandler(record));
    running.start();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(running.port) + "\r\n";
    // Each refusal goes through roundTrip on a connection of its own.
    auto request = [&](const std::string& headers) {
        return test::roundTrip(running.port, "GET /ws HTTP/1.1\r\n" + host + headers + "\r\n");
    };
    struct Case {
        const char* what;
        std::string headers;
        std::string status;
        std::string body;
    };
    // The bodies are the server's exact messages; "unknown" stands where a header is absent.
    const std::vector<Case> refusals = {
        {"no upgrade header", "Connection: Upgrade\r\nSec-WebSocket-Key: k\r\n", "HTTP/1.1 400 Bad Request",
         "Invalid value of 'Upgrade' header: unknown"},
        {"another protocol", "Upgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n",
         "HTTP/1.1 400 Bad Request", "Invalid value of 'Upgrade' header: h2c"},
        {"connection without upgrade", "Upgrade: websocket\r\nConnection: close\r\nSec-WebSocket-Key: k\r\n",
         "HTTP/1.1 400 Bad Request", "Invalid value of 'Connection' header: close"},
        {"no key", "Upgrade: websocket\r\nConnection: Upgrade\r\n", "HTTP/1.1 400 Bad Request",
         "Invalid value of 'Sec-Websocket-Key' header: unknown"},
    };
    for (const Case& c : refusals) {
        std::string answer = request(c.headers);
        EXPECT_EQ(test::statusLine(answer), c.status) << c.what;
        EXPECT_EQ(test::bodyOf(answer), c.body) << c.what;
    }

    test::Client client(running.port);
    // Upgrade's value is mixed case and Connection lists two tokens here, yet the answer must be
    // 101.
    client.send("GET /ws HTTP/1.1\r\n" + host +
                "Upgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    std::string head;
    // Reading one byte at a time leaves everything after the blank line, such as frame bytes, out
    // of head.
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::string byte = client.readExactly(1);
        ASSERT_EQ(byte.size(), 1u) << head;
        head += byte;
    }
    EXPECT_EQ(test::statusLine(head), "HTTP/1.1 101 Switching Protocols");
    // The Accept value is derived from the key as the WebSocket handshake prescribes; the head
    // must also carry Upgrade and Connection.
    EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Upgrade: WebSocket\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Connection: Upgrade\r\n"), std::string::npos) << head;
    client.send(clientFrame(0x1, true, "over tcp"));
    // 10 bytes: a 2-byte unmasked header plus the 8 bytes of "over tcp".
    EXPECT_EQ(client.readExactly(10), serverFrame(OpCode::text, "over tcp"));
    client.send(clientClose);
    // After the client's close the server sends only its own close and then ends the connection.
    EXPECT_EQ(client.readAll(), closeFrame);
}

// A client of a running server's route, switched to a session: the 101 head is read.
std::unique_ptr<test::Client> openSession(std::uint16_t port, const std::string& target, int receiveBuffer = 0) {
    // receiveBuffer goes to test::Client; the stall test passes 4096.
    auto client = std::make_unique<test::Client>(port, receiveBuffer);
    client->send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    std::string head;
    // Byte-by-byte reading leaves frame bytes unread; an empty read means the connection ended,
    // and the status check below then throws.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string byte = client->readExactly(1);
        if (byte.empty()) break;
        head += byte;
    }
    if (test::statusLine(head) != "HTTP/1.1 101 Switching Protocols") throw std::runtime_error("upgrade answered " + head);
    return client;
}

// Bytes that tell where they stand, so that a frame's head inside them shows.
Bytes numberedBytes(std::size_t count) {
    Bytes bytes(count, '\0');
    // Byte i holds i % 251, so byte 251 is 0 again and byte 300 is 49; a frame header or shifted
    // chunk in the middle breaks the sequence where it lands.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// A client that sends a large message and then a short one, and reads nothing while the echo goes
// out, gets either the whole echo or a part of it and then the end of the connection: never the
// next echo inside the first one's payload. The race is held open: both kernel buffers are small,
// the server's send timeout is short, and the client reads only once the session ended (or went on
// to the next message).
TEST(WebSocketEngine, AnEchoThatCannotBeWrittenWholeEndsTheConnection) {
    Record record;
    test::RunningServer running;
    HttpServerLimits limits;
    // A short send timeout makes a blocked echo fail quickly instead of waiting on the client.
    limits.transferTimeout = std::chrono::milliseconds(200);
    running.server->setLimits(limits);
    running.server->router.addRoute(
        std::nullopt, "/ws",
        webSocketHandler(
            [&record](WebSocketSession& s, const std::string& t) {
                record.add("text:" + t);
                s.writeTextFrame(t);
            },
            [](WebSocketSession& s, const std::vector<std::uint8_t>& b) { s.writeBinaryFrame(b); }, nullptr,
            [](WebSocketSession& s) {
                // Run on connect: shrinks the server socket's send buffer, so the 1 MiB echo
                // cannot sit whole in kernel buffers while the client reads nothing.
                int small = 4096;
                ::setsockopt(s.socketFileDescriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            },
            [&record](WebSocketSession&) { record.add("disconnected"); }));
    running.start();

    // The client's receive buffer is 4096 bytes as well.
    auto client = openSession(running.port, "/ws", 4096);
    const Bytes large = numberedBytes(1 << 20);
    // Both messages go in one send; the client then reads nothing until the session ended or
    // answered the second message.
    client->send(clientFrame(0x2, true, large) + clientFrame(0x1, true, "after"));
    // Either event shows the server gave up on or finished the first echo; 60 seconds bound the
    // wait.
    ASSERT_TRUE(record.waitForAny({"disconnected", "text:after"}, std::chrono::seconds(60)));
    bool ended = false;
    // readAll reports through ended whether the connection reached its end.
    const std::string received = client->readAll(&ended);

    const Bytes echo = serverFrame(OpCode::binary, large);
    const Bytes both = echo + serverFrame(OpCode::text, "after");
    // The received bytes must be a prefix of the echo followed by the "after" echo; compared is
    // capped at both.size(), so the mismatch stays inside both ranges.
    const std::size_t compared = std::min(received.size(), both.size());
    const auto differs = std::mismatch(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(compared), both.begin());
    EXPECT_EQ(differs.first - received.begin(), static_cast<std::ptrdiff_t>(compared))
        << "a foreign byte inside the echo, of " << received.size() << " received";
    EXPECT_TRUE(ended) << "the connection ends after " << received.size() << " bytes of " << echo.size();
    // When the echo was cut short, the session must not have read or answered "after".
    if (received.size() < echo.size()) {
        // Locked because server threads may still append events.
        std::lock_guard lock(record.mutex);
        EXPECT_EQ(std::count(record.events.begin(), record.events.end(), "text:after"), 0)
            << "nothing more is read or answered after a frame cut short";
    }
}

// Unfinished messages, fragmented or in one frame still arriving, count in the server's one memory
// budget (1 MiB here): past it, the session holding the most ends with status 1009, also when
// another session's bytes went past it, and the sessions holding less go on and get their echoes
// whole; the server still answers requests.
TEST(WebSocketEngine, PastTheBudgetTheSessionHoldingTheMostEndsWith1009) {
    Record record;
    test::RunningServer running;
    HttpServerLimits limits;
    // A 1 MiB budget: 1024 KiB shared by every session's unfinished messages.
    limits.pendingRequestBytes = 1 << 20;
    running.server->setLimits(limits);
    running.server->router.addRoute(std::nullopt, "/ws", echoHandler(record));
    running.server->GET["/ok"] = test::textHandler("abc");
    running.start();

    struct Step {
        const char* what;
        Bytes message;      // the whole message
        Bytes sent;         // what the client sends of it now
        Bytes rest;         // what it sends once the budget was tested; empty: none
        int endsWithTooBig;  // the session that ends with 1009 at this step (-1: none)
    };
    // Shifts by 10 give KiB: 300 << 10 is 307200 bytes.
    const Bytes a(300 << 10, 'a'), b(500 << 10, 'b'), c = numberedBytes(400 << 10), d(700 << 10, 'd');
    // c is one frame split across two sends, so it counts while still arriving.
    const Bytes cFrame = clientFrame(0x2, true, c);
    // Pending totals: a 300, then b 500 (800), then 300 KiB of c make 1100 > 1024, so b, holding
    // the most, ends; 300 + 300 = 600 remain, d's 700 make 1300 > 1024 with d now largest, so d
    // ends. a and c finish afterwards.
    const std::vector<Step> steps = {
        {"a fragment of 300 KiB", a + "!", clientFrame(0x2, false, a), clientFrame(0x0, true, "!"), -1},
        {"a fragment of 500 KiB", b, clientFrame(0x2, false, b), "", -1},
        {"300 KiB of a frame of 400 KiB go past the budget: the 500 KiB end", c,
         cFrame.substr(0, cFrame.size() - (100 << 10)), cFrame.substr(cFrame.size() - (100 << 10)), 1},
        {"a fragment of 700 KiB holds the most when it goes past the budget: it ends", d,
         clientFrame(0x2, false, d), "", 3},
    };
    std::vector<std::unique_ptr<test::Client>> sessions;
    for (const Step& step : steps) {
        // Each step opens its own session, so step i's session is sessions[i].
        sessions.push_back(openSession(running.port, "/ws"));
        sessions.back()->send(step.sent);
        if (step.endsWithTooBig < 0) continue;
        test::Client& ending = *sessions[static_cast<std::size_t>(step.endsWithTooBig)];
        // The ending session gets the 1009 close before anything else, since its message never
        // completed and nothing was echoed.
        EXPECT_EQ(ending.readExactly(closeTooBig.size()), closeTooBig) << step.what;
        EXPECT_TRUE(ending.closedWithin(std::chrono::seconds(10))) << step.what;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Only a and c have a rest; b and d ended, and their rest is empty.
        if (steps[i].rest.empty()) continue;
        sessions[i]->send(steps[i].rest);
        const Bytes echo = serverFrame(OpCode::binary, steps[i].message);
        // The echo must come back whole and byte-exact, so budget pressure dropped no part of the
        // surviving messages.
        const std::string received = sessions[i]->readExactly(echo.size());
        ASSERT_EQ(received.size(), echo.size()) << steps[i].what;
        EXPECT_TRUE(received == echo) << steps[i].what;
    }
    // Plain HTTP is still answered after the sessions ended.
    EXPECT_EQ(test::bodyOf(test::get(running.port, "/ok")), "abc");
}

// Debian's websockets package talks to an echo on a live server: text, binary, a fragmented
// message, a ping, and a message above the limit.
TEST(WebSocketClient, PythonWebsocketsRoundTrips) {
    // A missing module fails the test rather than skipping it.
    if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0)
        GTEST_FAIL() << "python3-websockets is missing (scripts/deps installs it)";
    Record record;
    test::RunningServer running;
    running.server->router.addRoute(std::nullopt, "/echo", echoHandler(record));
    running.start();
    // QV_TEST_SOURCE_DIR is a string literal joined at compile time; 2>&1 brings the script's
    // errors into output for the failure message.
    const std::string command = "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/websocket_client.py " +
                                std::to_string(running.port) + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // pclose returns the wait status; 0 means a normal exit with code 0.
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("all round trips passed"), std::string::npos) << output;
    // The lock guards against server threads still adding events; the fragmented message must have
    // reached the text callback reassembled, as one event.
    std::lock_guard lock(record.mutex);
    EXPECT_NE(std::find(record.events.begin(), record.events.end(), "text:fragmented message"), record.events.end());
}

}  // namespace
}  // namespace qv::server
