#include "server/html/PageResponse.h"

#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "server/FileServing.h"
#include "server/RequestMemory.h"
#include "server/html/Tags.h"

namespace qv::html {

namespace {

constexpr std::string_view documentTypeLine = "<!DOCTYPE html>";
// The most a thread's page buffer keeps between pages.
constexpr std::size_t keptPageCapacity = 256 * 1024;

// The buffer is kept for the thread's next page, but not at the size of a large one.
void keepSmallRoom(std::string& page) {
    if (page.capacity() > keptPageCapacity) std::string().swap(page);
}

// Builds the page into the calling thread's emptied buffer and answers it; where the request's
// memory budget has no room for it, answers 503 with Retry-After and keeps none of it. The built
// page is what the request's count holds until the page is sent.
server::HttpResponse builtPage(const Content& page) {
    std::string& buffer = htmlPageBuffer();
    buffer.clear();
    keepSmallRoom(buffer);
    try {
        if (page) page();
    } catch (const server::OverBudget&) {
        buffer.clear();
        keepSmallRoom(buffer);
        return server::unavailableResponse();
    }
    if (buffer.capacity() > keptPageCapacity) (void)server::RequestMemory::holdNow(buffer.capacity());
    return server::HttpResponse::raw(200, "OK", server::HeaderFields{{"Content-Type", "text/html"}},
                                     &writeHtmlPageBody);
}

void bodyPage(const Content& body) {
    tags::html([&] { tags::body(body); });
}

}  // namespace

server::HttpResponse htmlPageResponse(const Content& page) { return builtPage(page); }

server::HttpResponse htmlBodyPageResponse(const Content& body) {
    return builtPage([&] { bodyPage(body); });
}

server::HttpResponse htmlPageResponse(const server::HttpRequest& request, const Content& page) {
    return builtPage(request.method == "HEAD" ? Content() : page);
}

server::HttpResponse htmlBodyPageResponse(const server::HttpRequest& request, const Content& body) {
    if (request.method == "HEAD") return builtPage({});
    return builtPage([&] { bodyPage(body); });
}

void writeHtmlPageBody(server::HttpResponseBodyWriter& writer) {
    std::string& page = htmlPageBuffer();
    bool led = false;
    try {
        // The document type goes before the page in its own buffer, which the builder leaves room
        // for: a large page is never held twice on this side of the writer.
        page.insert(0, documentTypeLine);
        led = true;
        writer.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(page.data()), page.size()));
    } catch (const std::exception&) {
        // The peer has gone; the server closes the connection after this anyway.
    }
    if (page.capacity() > keptPageCapacity)
        std::string().swap(page);
    else if (led)
        page.erase(0, documentTypeLine.size());
}

server::HttpHandler htmlPageHandler(Content page) {
    return [page = std::move(page)](const server::HttpRequest& request) { return htmlPageResponse(request, page); };
}

server::HttpResponse rootPageHandler(const server::HttpRequest& request) {
    return htmlBodyPageResponse(request, [] {
        tags::center([] {
            tags::img([] { htmlAttributeSlots()["src"] = std::string(rootPageImageUrl); });
        });
    });
}

}  // namespace qv::html
