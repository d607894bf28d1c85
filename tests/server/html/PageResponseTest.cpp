/*
 * Builds HTML pages through htmlPageResponse, htmlBodyPageResponse, rootPageHandler and
 * htmlPageHandler, and checks what they send. Each content closure is run with the tags helpers,
 * and sentBody plays the server's part by running the body writer into a RecordingWriter. The
 * tests show that the page is held per thread in htmlPageBuffer, not in the response, so the
 * writer must run on the thread that built the page. They also check the response head, that a
 * failed write is dropped without a retry, and that a handler rebuilds its page on each call and
 * owns what its closure captured.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/html/PageResponse.h"
#include "server/html/Tags.h"

namespace {

using namespace qv::html;
using qv::server::HttpRequest;
using qv::server::HttpResponse;

// The exact body rootPageHandler must send for any request.
const std::string rootPage =
    "<!DOCTYPE html><html><body><center><img src=\"https://www.swift.org/assets/images/swift.svg\"></img>"
    "</center></body></html>";

// Collects what a body writer sends, one entry per write call.
class RecordingWriter : public qv::server::HttpResponseBodyWriter {
public:
    std::vector<std::string> writes;
    void write(qv::server::File&) override { writes.push_back("<file>"); }
    void write(std::span<const std::uint8_t> bytes) override { writes.emplace_back(bytes.begin(), bytes.end()); }
    using HttpResponseBodyWriter::write;
};

// Counts each byte write and throws every time, so a test can see the body writer swallows the
// error after a single attempt. File writes throw without counting.
class FailingWriter : public qv::server::HttpResponseBodyWriter {
public:
    int attempts = 0;
    void write(qv::server::File&) override { throw std::runtime_error("file"); }
    void write(std::span<const std::uint8_t>) override {
        ++attempts;
        throw std::runtime_error("Broken pipe");
    }
    using HttpResponseBodyWriter::write;
};

// Sends the response's body as the server would, on the calling thread.
std::string sentBody(const HttpResponse& response) {
    auto [length, writer] = response.bodyContent();
    EXPECT_EQ(length, -1) << "page responses state no length";
    // A missing writer gives a marker that no page body can equal, so it is never mistaken for an
    // empty page.
    if (!writer) return "<no writer>";
    RecordingWriter recording;
    writer(recording);
    EXPECT_EQ(recording.writes.size(), 1u) << "the page goes out in one write";
    std::string all;
    for (const auto& w : recording.writes) all += w;
    return all;
}

// A thread that sent a large page keeps no buffer of that size for its next one: the page goes
// out whole, and the room kept afterwards is bounded.
TEST(PageResponse, ALargePageLeavesNoLargeBufferBehind) {
    // At 4 MiB the text is far above the 256 KiB bound checked below, so a buffer kept at the
    // page's size would fail that check.
    const std::string text(4 * 1024 * 1024, 't');
    const HttpResponse response = htmlPageResponse([&] { evaluateElement("p", [&] { htmlContentSlot() = text; }); });
    EXPECT_EQ(sentBody(response), "<!DOCTYPE html><p>" + text + "</p>");
    EXPECT_LE(htmlPageBuffer().capacity(), 256u * 1024u);
}

void expectPageHead(const HttpResponse& response) {
    EXPECT_EQ(response.kind(), HttpResponse::Kind::raw);
    EXPECT_EQ(response.statusCode(), 200);
    EXPECT_EQ(response.reasonPhrase(), "OK");
    auto fields = response.headerFields();
    EXPECT_EQ(fields["Content-Type"], "text/html");
    fields.erase("Server");
    EXPECT_EQ(fields.size(), 1u) << "only Content-Type beside the server's own header";
}

HttpRequest request(std::string method, std::string path, std::string body = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.body.assign(body.begin(), body.end());
    return r;
}

TEST(RootPage, IsTheSameCentredImageWhateverTheRequest) {
    // The requests vary the method (an unknown "BREW" and a lower-case "get"), the path (even
    // empty), the body, the query and the headers. Each must still get the same head and body.
    std::vector<HttpRequest> requests{request("GET", "/"), request("POST", "/", "a=1&b=2"),
                                      request("BREW", "/anything"), request("get", "")};
    requests[0].queryParams = {{"x", "1"}};
    requests[0].headers = {{"connection", "keep-alive"}, {"accept", "text/html"}};
    for (const auto& r : requests) {
        const HttpResponse response = rootPageHandler(r);
        expectPageHead(response);
        EXPECT_EQ(sentBody(response), rootPage) << r.method;
    }
}

TEST(PageResponse, BodyIsTheDocumentTypeAndThisThreadsLatestPage) {
    EXPECT_EQ(sentBody(htmlPageResponse([] {})), "<!DOCTYPE html>");
    EXPECT_EQ(sentBody(htmlPageResponse(nullptr)), "<!DOCTYPE html>");

    // Text left in this thread's buffer must not appear in the next page: the first body below has
    // no trace of it.
    htmlPageBuffer() = "<p>left over</p>";
    auto first = htmlPageResponse([] { tags::p([] { htmlContentSlot() = "first"; }); });
    EXPECT_EQ(sentBody(first), "<!DOCTYPE html><p>first</p>");
    auto second = htmlBodyPageResponse([] { tags::h1([] { htmlContentSlot() = "Grüße ✓"; }); });
    expectPageHead(second);
    EXPECT_EQ(sentBody(second), "<!DOCTYPE html><html><body><h1>Grüße ✓</h1></body></html>");
    // Empty content still gets the html and body wrapper.
    EXPECT_EQ(sentBody(htmlBodyPageResponse({})), "<!DOCTYPE html><html><body></body></html>");
}

TEST(PageResponse, BodyWriterOnAThreadWithoutAPageSendsTheDocumentTypeAlone) {
    const auto response = htmlPageResponse([] { tags::p({}); });
    std::string body;
    // A new thread's buffer holds no page, so only the document type goes out, although the
    // response was built here.
    std::thread([&] { body = sentBody(response); }).join();
    EXPECT_EQ(body, "<!DOCTYPE html>");
}

TEST(PageResponse, FailedWriteIsDroppedSilently) {
    const auto response = htmlPageResponse([] { tags::p({}); });
    FailingWriter failing;
    // Both streams are captured to show that the failure prints nothing.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(response.bodyContent().second(failing));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(failing.attempts, 1) << "no retry";
}

TEST(PageHandler, BuildsThePageAgainForEveryRequestAndOwnsIt) {
    // The handler's closure holds a copy of this pointer. Once the local copy is reset, the watch
    // expires only when the handler lets its closure go.
    auto runs = std::make_shared<int>(0);
    std::weak_ptr<int> watch = runs;
    auto handler = htmlPageHandler([runs] {
        ++*runs;
        tags::p([&] { htmlContentSlot() = std::to_string(*runs); });
    });
    runs.reset();
    EXPECT_FALSE(watch.expired()) << "the handler keeps what its page captured";
    EXPECT_EQ(sentBody(handler(request("GET", "/"))), "<!DOCTYPE html><p>1</p>");
    // The count goes from 1 to 2, so the closure runs again for each call, whatever the method or
    // path.
    EXPECT_EQ(sentBody(handler(request("DELETE", "/x"))), "<!DOCTYPE html><p>2</p>");
    handler = nullptr;
    EXPECT_TRUE(watch.expired()) << "releasing the handler releases the page";
}

}  // namespace
