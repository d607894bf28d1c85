// What a page costs: it counts in the request's memory while it grows and until it is sent, a page
// past the budget is answered 503, and neither a sent page nor a HEAD leaves a large buffer on its
// thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/CountingMemory.h"
#include "server/html/Escaping.h"
#include "server/html/PageResponse.h"
#include "server/html/Tags.h"

namespace qv::html {
namespace {

using server::HttpRequest;
using server::HttpResponse;
using server::RequestMemory;
using server::test::CountingMemory;

constexpr std::size_t mib = 1024 * 1024;
constexpr std::size_t keptRoom = 256 * 1024;

class CollectingWriter : public server::HttpResponseBodyWriter {
public:
    std::string body;
    void write(server::File&) override { body += "<file>"; }
    void write(std::span<const std::uint8_t> bytes) override { body.append(bytes.begin(), bytes.end()); }
    using HttpResponseBodyWriter::write;
};

std::string bodyOf(const HttpResponse& response) {
    CollectingWriter writer;
    if (auto content = response.bodyContent().second) content(writer);
    return writer.body;
}

// A table of 99 rows, each an escaped text of 8,000 double quotes: escaping makes a page six times
// the size of its texts (about 4.75 MB), as a request head full of quotes makes the echo page.
void quotedRows() {
    const std::string quotes(8000, '"');
    tags::table([&] {
        for (int i = 0; i < 99; ++i)
            tags::tr([&] { tags::td([&] { htmlContentSlot() = escapeHtml(quotes); }); });
    });
}
constexpr std::size_t quotedPageSize = 99 * 8000 * 6;

HttpRequest requestOf(const std::string& method) {
    HttpRequest request;
    request.method = method;
    request.path = "/";
    return request;
}

// Both responders, with and without the request: past the budget the answer is 503 with
// Retry-After and the thread keeps no large buffer; with room the page is whole, it was counted at
// its size while it grew, and the count keeps it until it is sent.
TEST(PageMemory, CountedWhileItGrowsAndRefusedPastTheBudget) {
    const HttpRequest get = requestOf("GET");
    struct Case {
        const char* what;
        std::function<HttpResponse()> respond;
        std::string pageStart;
    };
    const std::vector<Case> cases = {
        {"page", [] { return htmlPageResponse(quotedRows); }, "<!DOCTYPE html><table><tr><td>&quot;"},
        {"body page", [] { return htmlBodyPageResponse(quotedRows); }, "<!DOCTYPE html><html><body><table>"},
        {"page of a GET", [&] { return htmlPageResponse(get, quotedRows); }, "<!DOCTYPE html><table><tr><td>&quot;"},
        {"body page of a GET", [&] { return htmlBodyPageResponse(get, quotedRows); },
         "<!DOCTYPE html><html><body><table>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            CountingMemory memory(2 * mib);
            RequestMemory::Scope counted(&memory);
            const HttpResponse refused = c.respond();
            EXPECT_EQ(refused.statusCode(), 503);
            EXPECT_EQ(refused.headerFields().count("Retry-After"), 1u);
            EXPECT_LE(htmlPageBuffer().capacity(), keptRoom);
        }
        CountingMemory memory(64 * mib);
        RequestMemory::Scope counted(&memory);
        const HttpResponse answered = c.respond();
        EXPECT_EQ(answered.statusCode(), 200);
        EXPECT_GE(memory.peak, quotedPageSize);
        EXPECT_LE(memory.peak, 4 * quotedPageSize) << "counted as held, not many times over";
        EXPECT_GE(memory.held, quotedPageSize) << "the built page counts until it is sent";
        const std::string body = bodyOf(answered);
        EXPECT_TRUE(body.starts_with(c.pageStart)) << body.substr(0, 80);
        EXPECT_GE(body.size(), quotedPageSize);
        EXPECT_LE(htmlPageBuffer().capacity(), keptRoom) << "the sent page leaves no large buffer";
    }
}

// A HEAD gets the head a GET gets, and its page is never built: the thread keeps no buffer of the
// page's size (its body writer, which gives the buffer back, is never called for a HEAD).
TEST(PageMemory, AHeadBuildsNoPageAndGetsTheHeadOfAGet) {
    using Responder = HttpResponse (*)(const HttpRequest&, const Content&);
    struct Case {
        const char* what;
        Responder respond;
    };
    const Case cases[] = {
        {"page", [](const HttpRequest& r, const Content& c) { return htmlPageResponse(r, c); }},
        {"body page", [](const HttpRequest& r, const Content& c) { return htmlBodyPageResponse(r, c); }},
        {"page handler", [](const HttpRequest& r, const Content& c) { return htmlPageHandler(c)(r); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int builds = 0;
        const Content page = [&] {
            ++builds;
            quotedRows();
        };
        const HttpResponse head = c.respond(requestOf("HEAD"), page);
        EXPECT_EQ(builds, 0);
        EXPECT_LE(htmlPageBuffer().capacity(), keptRoom);
        const HttpResponse got = c.respond(requestOf("GET"), page);
        EXPECT_EQ(builds, 1);
        EXPECT_EQ(head.statusCode(), got.statusCode());
        EXPECT_EQ(head.reasonPhrase(), got.reasonPhrase());
        EXPECT_EQ(head.headerFields(), got.headerFields());
        EXPECT_EQ(static_cast<bool>(head.bodyContent().second), static_cast<bool>(got.bodyContent().second));
        EXPECT_GE(bodyOf(got).size(), quotedPageSize);
        EXPECT_LE(htmlPageBuffer().capacity(), keptRoom);
    }
    EXPECT_EQ(bodyOf(rootPageHandler(requestOf("HEAD"))), "<!DOCTYPE html>") << "the root page is not built for a HEAD";
}

}  // namespace
}  // namespace qv::html
