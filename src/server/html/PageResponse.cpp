#include "server/html/PageResponse.h"

#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "server/html/Tags.h"

namespace qv::html {

namespace {

constexpr std::string_view documentTypeLine = "<!DOCTYPE html>";
// The most a thread's page buffer keeps between pages.
constexpr std::size_t keptPageCapacity = 256 * 1024;

server::HttpResponse pageResponse() {
    return server::HttpResponse::raw(200, "OK", server::HeaderFields{{"Content-Type", "text/html"}},
                                     &writeHtmlPageBody);
}

}  // namespace

server::HttpResponse htmlPageResponse(const Content& page) {
    htmlPageBuffer().clear();
    if (page) page();
    return pageResponse();
}

server::HttpResponse htmlBodyPageResponse(const Content& body) {
    htmlPageBuffer().clear();
    tags::html([&] { tags::body(body); });
    return pageResponse();
}

void writeHtmlPageBody(server::HttpResponseBodyWriter& writer) {
    std::string& page = htmlPageBuffer();
    try {
        std::string text;
        text.reserve(documentTypeLine.size() + page.size());
        text += documentTypeLine;
        text += page;
        writer.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const std::exception&) {
        // The peer has gone; the server closes the connection after this anyway.
    }
    // The buffer is kept for the thread's next page, but not at the size of a large one.
    if (page.capacity() > keptPageCapacity) std::string().swap(page);
}

server::HttpHandler htmlPageHandler(Content page) {
    return [page = std::move(page)](const server::HttpRequest&) { return htmlPageResponse(page); };
}

server::HttpResponse rootPageHandler(const server::HttpRequest&) {
    return htmlBodyPageResponse([] {
        tags::center([] {
            tags::img([] { htmlAttributeSlots()["src"] = std::string(rootPageImageUrl); });
        });
    });
}

}  // namespace qv::html
