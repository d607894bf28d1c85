// The fixed pages of the demonstration site and its route list.
#include <string>

#include "server/demo/DemoHosts.h"
#include "server/demo/DemoPageFragments.h"
#include "server/demo/DemoServer.h"
#include "server/html/Escaping.h"
#include "server/html/PageResponse.h"
#include "server/html/Tags.h"

namespace qv::serverdemo {

using html::evaluateElement;
using html::htmlAttributeSlots;
using html::htmlContentSlot;
namespace tags = html::tags;

// The text goes into the content slot unescaped, so callers pass only fixed literals such as the
// headings on these pages.
void textElement(std::string_view tag, const AttributeMap& attributes, const std::string& text) {
    evaluateElement(tag, attributes, [&] { htmlContentSlot() = text; });
}

server::HttpHandler demoRouteListHandler(const server::HttpServer& server) {
    // The server owns its router and the router this handler, so the server outlives it.
    const server::HttpServer* owner = &server;
    // The lambda copies only the pointer, and it builds the page on each request, so routes added
    // after this handler still appear in the list.
    return html::htmlPageHandler([owner] { demoRouteListPage(*owner); });
}

void demoRouteListPage(const server::HttpServer& server) {
    demoHtmlBodyPage("html", AttributeMap{}, [&](std::string_view tag, const AttributeMap& attributes) {
        demoRouteListBody(tag, attributes, server);
    });
}

void demoRouteListBody(std::string_view tag, const AttributeMap& attributes, const server::HttpServer& server) {
    evaluateElement(tag, attributes, [&] {
        // The patterns are read while the request is being answered, so the list shows the router
        // as it is at that moment.
        const std::vector<std::string> patterns = server.router.routePatterns();
        evaluateElement("ul", AttributeMap{}, demoRouteListItems(patterns, &demoRouteListEntry));
    });
}

void demoRouteListEntry(const std::string& pattern) {
    evaluateElement("li", AttributeMap{}, [&] { demoRouteLink(pattern); });
}

void demoRouteLink(const std::string& pattern) {
    evaluateElement("a", AttributeMap{}, [&] {
        // Each pattern goes into both the link and its text, so it is escaped for both places.
        htmlAttributeSlots()["href"] = html::escapeHtml(pattern);
        htmlContentSlot() = html::escapeHtml(pattern);
    });
}

// The multipart encoding is what makes the files reach demoUploadSummary, which skips any part
// without a file name; each of the three inputs has its own name.
server::HttpResponse demoUploadFormPageHandler(const server::HttpRequest& request) {
    return html::htmlBodyPageResponse(request, [] {
        tags::form([] {
            htmlAttributeSlots()["method"] = "POST";
            htmlAttributeSlots()["action"] = "/upload";
            htmlAttributeSlots()["enctype"] = "multipart/form-data";
            for (const char* name : {"my_file1", "my_file2", "my_file3"}) {
                tags::input([name] {
                    htmlAttributeSlots()["name"] = name;
                    htmlAttributeSlots()["type"] = "file";
                });
            }
            tags::button([] {
                htmlAttributeSlots()["type"] = "submit";
                htmlContentSlot() = "Upload";
            });
        });
    });
}

// The name is also used as the input type, so callers pass names that are valid types, such as
// "email" and "password".
void demoSignInField(const std::string& placeholder, const std::string& name) {
    htmlAttributeSlots()["placeholder"] = placeholder;
    htmlAttributeSlots()["name"] = name;
    htmlAttributeSlots()["type"] = name;
}

void demoSignInHead() {
    // Hosts and paths are joined as they stand, with no escaping, to make the script and
    // stylesheet addresses.
    tags::script([] { htmlAttributeSlots()["src"] = std::string(contentDeliveryHost) + std::string(scriptLibraryPath); });
    tags::cssLink([] { htmlAttributeSlots()["href"] = std::string(contentDeliveryHost) + std::string(stylesheetPath); });
}

void demoSignInBody() {
    textElement("h3", AttributeMap{}, "Sign In");
    tags::form([] {
        htmlAttributeSlots()["method"] = "POST";
        // The form is posted to POST "/login", which buildDemoServer maps to demoFormEcho; that
        // handler shows the submitted fields back.
        htmlAttributeSlots()["action"] = "/login";
        tags::fieldset([] {
            tags::input([] { demoSignInField("E-mail", "email"); });
            tags::input([] { demoSignInField("Password", "password"); });
            tags::a([] {
                htmlAttributeSlots()["href"] = "/login";
                tags::button([] {
                    htmlAttributeSlots()["type"] = "submit";
                    htmlContentSlot() = "Login";
                });
            });
        });
    });
    // This script loads after the form, at the end of the body.
    tags::jsScript(
        [] { htmlAttributeSlots()["src"] = std::string(contentDeliveryHost) + std::string(stylesheetScriptPath); });
}

server::HttpResponse demoSignInPageHandler(const server::HttpRequest& request) {
    // The whole document is built here, not through htmlBodyPageResponse, because this page needs
    // a head with its script and stylesheet.
    return html::htmlPageResponse(request, [] {
        tags::html([] {
            tags::head(demoSignInHead);
            tags::body(demoSignInBody);
        });
    });
}

server::HttpResponse demoPicturePageHandler(const server::HttpRequest& request) {
    // Only the body is given here; htmlBodyPageResponse adds the frame around it.
    return html::htmlBodyPageResponse(request, [] {
        tags::center([] {
            textElement("h2", AttributeMap{}, "Hello Swift");
            tags::img([] { htmlAttributeSlots()["src"] = std::string(pictureHost) + std::string(picturePath); });
        });
    });
}

}  // namespace qv::serverdemo
