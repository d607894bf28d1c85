#pragma once
// A live demonstration server on a free loopback port, raw HTTP exchanges with it, and the golden
// pages.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "../ServerTestSupport.h"
#include "server/demo/DemoServer.h"
#include "server/demo/QueuedLines.h"

namespace qv::serverdemo::test {

using qv::server::test::Client;

inline const std::string publicFolder = QV_RESOURCES_SOURCE_DIR "/demo-public";

struct LiveDemo {
    std::shared_ptr<server::HttpServer> server;
    std::uint16_t port = 0;
    LiveDemo() {
        testing::internal::CaptureStdout();
        server = buildDemoServer(publicFolder);
        // The builder's line goes out through the program's queue of lines, on its own thread.
        EXPECT_TRUE(demoRequestLines().drain(std::chrono::seconds(10)));
        printed = testing::internal::GetCapturedStdout();
        server->start(0, true);
        port = server->localPort();
    }
    ~LiveDemo() { server->stop(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    std::string printed;  // what the builder wrote
};

struct Answer {
    std::string statusLine;
    std::map<std::string, std::string> headers;  // as sent, without the engine's "Connection"
    std::string body;
};

inline Answer parseAnswer(const std::string& raw) {
    Answer answer;
    std::size_t end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, end);
    answer.body = end == std::string::npos ? std::string() : raw.substr(end + 4);
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, answer.statusLine);
    if (!answer.statusLine.empty() && answer.statusLine.back() == '\r') answer.statusLine.pop_back();
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        if (name == "Connection") continue;  // the engine's business, not the route's
        answer.headers[name] = line.substr(colon + 2);
    }
    return answer;
}

// Asks the echo route for a WebSocket session; the status line of the answer, read to the end of
// its head.
inline std::string upgradeToEcho(Client& client, const std::string& host) {
    client.send("GET /websocket-echo HTTP/1.1\r\nHost: " + host +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::string byte = client.readExactly(1);
        if (byte.empty()) break;
        head += byte;
    }
    return head.substr(0, head.find("\r\n"));
}

// A client frame (short payload) with the fixed mask 1 2 3 4.
inline std::string masked(std::uint8_t first, const std::string& payload) {
    std::string out{static_cast<char>(first), static_cast<char>(0x80 | payload.size()), 1, 2, 3, 4};
    for (std::size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ (1 + i % 4));
    return out;
}

inline std::string goldenPath(const std::string& name) { return std::string(QV_TEST_SOURCE_DIR) + "/golden/" + name; }

// The golden page; with QV_WRITE_GOLDEN set, the page is written there instead.
inline std::string golden(const std::string& name, const std::string& actual = {}) {
    if (std::getenv("QV_WRITE_GOLDEN") && !actual.empty()) std::ofstream(goldenPath(name), std::ios::binary) << actual;
    std::ifstream in(goldenPath(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace qv::serverdemo::test
