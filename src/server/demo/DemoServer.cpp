#include "server/demo/DemoServer.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/Diagnostics.h"
#include "server/FileServing.h"
#include "server/FormParsing.h"
#include "server/WebSocket.h"
#include "server/demo/DemoHosts.h"
#include "server/demo/DemoPageFragments.h"
#include "server/demo/QueuedLines.h"
#include "server/html/DirectoryListing.h"
#include "server/html/Escaping.h"
#include "server/html/PageResponse.h"

namespace qv::serverdemo {

using html::escapeHtml;
using server::HttpRequest;
using server::HttpResponse;
using server::HttpResponseBody;

namespace {

// A text answer: the text inside the fixed html and body frame, with a length.
HttpResponse textAnswer(std::string text) { return HttpResponse::ok(HttpResponseBody::htmlBody(std::move(text))); }

// The text of an echo page, up to demoEchoTextLimit bytes; once something does not fit, nothing
// more is added.
class EchoText {
public:
    // Markup as it stands, if all of it fits.
    EchoText& add(std::string_view markup) {
        if (!full_ && markup.size() <= room()) text_ += markup;
        else full_ = true;
        return *this;
    }
    // Outside text escaped, as much of it as fits, cutting neither an escape nor a character.
    EchoText& escaped(std::string_view text) {
        if (full_) return *this;
        // Escaping never shortens a text: what fits comes from its first bytes.
        const std::string markup = escapeHtml(text.substr(0, room()));
        if (text.size() <= room() && markup.size() <= room()) {
            text_ += markup;
            return *this;
        }
        std::size_t end = room();
        if (const std::size_t amp = end > 0 ? markup.rfind('&', end - 1) : std::string::npos;
            amp != std::string::npos && markup.find(';', amp) >= end)
            end = amp;
        while (end > 0 && (static_cast<unsigned char>(markup[end]) & 0xC0) == 0x80) --end;
        text_.append(markup, 0, end);
        full_ = true;
        return *this;
    }
    bool full() const { return full_; }
    std::string page() && {
        if (full_) text_ += "<br>(The rest is not shown.)";
        return std::move(text_);
    }

private:
    std::size_t room() const { return demoEchoTextLimit - text_.size(); }
    std::string text_;
    bool full_ = false;
};

// A form of more items than any real one is refused as a body past the size limit is, and the
// connection ends (the answer has no length).
HttpResponse formTooLarge() { return HttpResponse::raw(413, "Content Too Large"); }

template <typename Items, typename Row>
void demoTable(const Items& items, Row row) {
    html::evaluateElement("table", AttributeMap{}, [&] {
        for (const auto& [name, value] : items) row("tr", AttributeMap{}, name, value);
    });
}

std::string longText() {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "(" + std::to_string(i) + "),->";
    return text;
}

HttpResponse streamAnswer() {
    return HttpResponse::raw(200, "OK", std::nullopt, [](server::HttpResponseBodyWriter& writer) {
        for (int i = 0; i <= 100; ++i) writer.write(std::string_view("[chunk " + std::to_string(i) + "]"));
    });
}

server::HttpHandler webSocketEcho() {
    return server::webSocketHandler(
        [](server::WebSocketSession& session, const std::string& text) {
            session.writeFrame(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                               server::WebSocketSession::OpCode::text, true);
        },
        [](server::WebSocketSession& session, const std::vector<std::uint8_t>& bytes) {
            session.writeFrame(bytes, server::WebSocketSession::OpCode::binary, true);
        },
        [](server::WebSocketSession&, const std::vector<std::uint8_t>&) {}, [](server::WebSocketSession&) {},
        [](server::WebSocketSession&) {});
}

}  // namespace

HttpResponse demoRequestDumpRoute(const HttpRequest& request) {
    return html::htmlPageResponse(request, [&] { demoRequestDumpPage("html", AttributeMap{}, request); });
}

void demoRequestDumpBody(const HttpRequest& request) {
    demoAddressHeading("h3", AttributeMap{}, request);
    demoUrlHeading("h3", AttributeMap{}, request);
    demoMethodHeading("h3", AttributeMap{}, request);
    textElement("h3", AttributeMap{}, "Query:");
    demoTable(request.queryParams, &demoQueryRow);
    textElement("h3", AttributeMap{}, "Headers:");
    demoTable(request.headers, &demoHeaderRow);
    textElement("h3", AttributeMap{}, "Route params:");
    demoTable(request.params, &demoRouteParamRow);
}

void demoQueryRowCells(const std::string& name, const std::string& value) {
    demoQueryNameCell("td", AttributeMap{}, name);
    demoQueryValueCell("td", AttributeMap{}, value);
}

void demoHeaderRowCells(const std::string& name, const std::string& value) {
    demoHeaderNameCell("td", AttributeMap{}, name);
    demoHeaderValueCell("td", AttributeMap{}, value);
}

void demoRouteParamRowCells(const std::string& name, const std::string& value) {
    demoRouteParamNameCell("td", AttributeMap{}, name);
    demoRouteParamValueCell("td", AttributeMap{}, value);
}

HttpResponse demoUploadSummary(const HttpRequest& request) try {
    EchoText text;
    for (const server::MultiPart& part : server::parseMultiPartForm(request)) {
        std::optional<std::string> name = part.name();
        if (!name) continue;
        std::optional<std::string> fileName = part.fileName();
        if (!fileName) continue;
        text.add("Name: ").escaped(*name).add(" File name: ").escaped(*fileName);
        text.add(" Size: " + std::to_string(part.body.size()) + "<br>");
        if (text.full()) break;
    }
    return textAnswer(std::move(text).page());
} catch (const server::FormTooLarge&) {
    return formTooLarge();
}

HttpResponse demoFormEcho(const HttpRequest& request) try {
    EchoText text;
    bool first = true;
    for (const auto& [name, value] : server::parseUrlencodedForm(request)) {
        if (!std::exchange(first, false)) text.add("<br>");
        text.escaped(name).add(" = ").escaped(value);
        if (text.full()) break;
    }
    return textAnswer(std::move(text).page());
} catch (const server::FormTooLarge&) {
    return formTooLarge();
}

std::shared_ptr<server::HttpServer> buildDemoServer(const std::string& publicDirectory) {
    // The program's lines (the request lines, and the server's own diagnostic lines, a session's
    // end among them) go through one bounded queue, whose writer starts here, with the thread that
    // builds the server: no thread of the server waits for an output that nobody reads.
    QueuedLines& requestLines = demoRequestLines();
    server::setDiagnosticLines([&requestLines](std::string line) { requestLines.add(std::move(line)); });
    requestLines.add(publicDirectory);
    auto server = std::make_shared<server::HttpServer>();
    // The upload page takes photos and films, not only the small requests of the program's pages.
    server::HttpServerLimits limits;
    limits.maxBodyLength = demoMaxBodyLength;
    limits.pendingRequestBytes = 4 * demoMaxBodyLength;
    server->setLimits(limits);
    server::HttpRouter& router = server->router;
    const std::vector<std::string> defaults{"index.html", "default.html"};
    router.addRoute(std::nullopt, "/public/:path", [defaults, publicDirectory](const HttpRequest& request) {
        return server::serveFileFromDirectory(request, defaults, publicDirectory);
    });
    router.addRoute(std::nullopt, "/files/:path", html::directoryBrowserHandler("/"));
    router.addRoute(std::nullopt, "/", demoRouteListHandler(*server));
    router.addRoute(std::nullopt, "/magic",
                    [](const HttpRequest& request) { return textAnswer("You asked for " + escapeHtml(request.path)); });
    router.addRoute(std::nullopt, "/test/:param1/:param2", &demoRequestDumpRoute);
    server->GET["/upload"] = &demoUploadFormPageHandler;
    server->POST["/upload"] = &demoUploadSummary;
    server->GET["/login"] = &demoSignInPageHandler;
    server->POST["/login"] = &demoFormEcho;
    router.addRoute(std::nullopt, "/demo", &demoPicturePageHandler);
    router.addRoute(std::nullopt, "/raw", [](const HttpRequest&) {
        return HttpResponse::raw(200, "OK", server::HeaderFields{{"XXX-Custom-Header", "value"}},
                                 [](server::HttpResponseBodyWriter& writer) { writer.write(std::string_view("test")); });
    });
    router.addRoute(std::nullopt, "/redirect/permanently",
                    [](const HttpRequest&) { return HttpResponse::movedPermanently(std::string(redirectTargetSite)); });
    router.addRoute(std::nullopt, "/redirect/temporarily",
                    [](const HttpRequest&) { return HttpResponse::movedTemporarily(std::string(redirectTargetSite)); });
    router.addRoute(std::nullopt, "/long", [](const HttpRequest&) { return textAnswer(longText()); });
    router.addRoute(std::nullopt, "/wildcard/*/test/*/:param",
                    [](const HttpRequest& request) { return textAnswer(escapeHtml(request.path)); });
    router.addRoute(std::nullopt, "/stream", [](const HttpRequest&) { return streamAnswer(); });
    router.addRoute(std::nullopt, "/websocket-echo", webSocketEcho());
    server->notFoundHandler = [](const HttpRequest&) {
        return HttpResponse::movedPermanently(std::string(notFoundTargetPage));
    };
    // A line for every request, which no worker waits to see written: an output that nobody
    // reads loses lines, never requests.
    server->middleware.push_back([&requestLines](const HttpRequest& request) -> std::optional<HttpResponse> {
        requestLines.add("Middleware: " + request.address.value_or("unknown address") + " -> " + request.method + " -> " +
                         request.path);
        return std::nullopt;
    });
    return server;
}

}  // namespace qv::serverdemo
