// What the demonstration's handlers build counts in the server's memory budget: a request-dump
// page and the parts of an upload are refused with 503 and Retry-After where the budget has no
// room for them, and answered where it has; what they held is given back, so that the same
// request is answered again and again.
#include <gtest/gtest.h>

#include "DemoTestSupport.h"

namespace qv::serverdemo::test {
namespace {

constexpr std::size_t mib = 1024 * 1024;

// The demonstration on a free port, with a memory budget of its own.
struct BudgetedDemo {
    std::shared_ptr<server::HttpServer> server;
    std::uint16_t port = 0;
    explicit BudgetedDemo(std::size_t budget) {
        testing::internal::CaptureStdout();  // the builder prints its folder
        server = buildDemoServer(publicFolder);
        (void)testing::internal::GetCapturedStdout();
        server::HttpServerLimits limits;
        limits.maxBodyLength = demoMaxBodyLength;
        limits.pendingRequestBytes = budget;
        server->setLimits(limits);
        server->start(0, true);
        port = server->localPort();
    }
    ~BudgetedDemo() { server->stop(); }
};

// A head of 98 header lines of 8,000 double quotes each: the dump page escapes it six times over.
std::string quotedDump(std::uint16_t port) {
    std::string head = "GET /test/a/b HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string quotes(8000, '"');
    for (int i = 0; i < 98; ++i) head += "X-Quoted-" + std::to_string(i) + ": " + quotes + "\r\n";
    return head + "\r\n";
}

std::string upload(std::uint16_t port, const std::string& fileName, std::size_t fileSize) {
    const std::string body = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + fileName + "\"\r\n\r\n" +
                             std::string(fileSize, 'x') + "\r\n--B--\r\n";
    return "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

TEST(DemoMemory, WhatHandlersBuildIsRefusedPastTheBudgetAndGivenBackWithin) {
    struct Case {
        const char* what;
        std::size_t budget;
        std::function<std::string(std::uint16_t)> request;
        int times;
        std::string status;
        std::string bodyHolds;  // in the answer's body, for a 200
    };
    const std::string longName(5 * mib, 'n');
    const std::vector<Case> cases = {
        {"dump page past the budget", 4 * mib, quotedDump, 1, "HTTP/1.1 503 Service Unavailable", ""},
        {"dump pages within", 64 * mib, quotedDump, 8, "HTTP/1.1 200 OK", "<td>&quot;&quot;&quot;"},
        {"upload of a part header past the budget", 12 * mib,
         [&](std::uint16_t port) { return upload(port, longName, 1); }, 1, "HTTP/1.1 503 Service Unavailable", ""},
        {"uploads of a part header within", 64 * mib, [&](std::uint16_t port) { return upload(port, longName, 1); },
         4, "HTTP/1.1 200 OK", "Name: f File name: nnn"},
        // The part's content is the body's own bytes: a budget that holds the body once holds it.
        {"uploads of 20 MiB files within a budget of twice that", 40 * mib,
         [](std::uint16_t port) { return upload(port, "a.bin", 20 * mib); }, 3, "HTTP/1.1 200 OK",
         "Size: " + std::to_string(20 * mib) + "<br>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BudgetedDemo demo(c.budget);
        for (int i = 0; i < c.times; ++i) {
            const std::string answer = server::test::roundTrip(demo.port, c.request(demo.port));
            const std::string status = server::test::statusLine(answer);
            EXPECT_EQ(status, c.status) << "request " << i;
            if (status != c.status) break;
            if (c.status.find(" 503 ") != std::string::npos)
                EXPECT_NE(answer.find("\r\nRetry-After: "), std::string::npos);
            else
                EXPECT_NE(server::test::bodyOf(answer).find(c.bodyHolds), std::string::npos) << "request " << i;
        }
        // The server answers normally afterwards.
        EXPECT_EQ(server::test::statusLine(server::test::get(demo.port, "/magic")), "HTTP/1.1 200 OK");
    }
}

}  // namespace
}  // namespace qv::serverdemo::test
