#include "server/html/DirectoryListing.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "server/FileServing.h"
#include "server/FileStream.h"
#include "server/HttpRouter.h"
#include "server/RequestMemory.h"
#include "server/ReturnedMemory.h"
#include "server/Utf8.h"
#include "server/html/Escaping.h"
#include "server/html/PageResponse.h"
#include "util/Strings.h"

namespace qv::html {

namespace {

// What the browser serves of the disk is read as what its type says, never guessed into a script
// or a page; a page of the disk, opened all the same, runs in an origin of its own without scripts.
server::HeaderFields isolatedFields(server::HeaderFields fields = {}) {
    fields.emplace("X-Content-Type-Options", "nosniff");
    fields.emplace("Content-Security-Policy", "sandbox");
    return fields;
}

server::HttpResponse plainFileResponse(const std::string& path) {
    try {
        auto file = std::make_shared<server::File>(server::File::openRegularFile(path));
        server::HeaderFields fields = isolatedFields({{"Content-Length", std::to_string(file->size())}});
        return server::HttpResponse::raw(200, "OK", std::move(fields), [file](server::HttpResponseBodyWriter& writer) {
            struct Closer {
                server::File& f;
                ~Closer() { f.close(); }
            } closer{*file};
            writer.write(*file);
        });
    } catch (const server::FileError& error) {
        return server::isShortOfResources(error.errorNumber()) ? server::unavailableResponse()
                                                               : server::HttpResponse::notFound();
    }
}

// The names of a folder in the listing's order, kept in one block of memory that goes back to the
// system when the listing is done: each name ends with a NUL, and `starts` says where each begins.
struct ListingNames {
    using Bytes = std::basic_string<char, std::char_traits<char>, server::ReturnedMemory<char>>;
    using Starts = std::vector<std::uint32_t, server::ReturnedMemory<std::uint32_t>>;
    Bytes bytes;
    Starts starts;

    std::size_t size() const { return starts.size(); }
    std::string_view operator[](std::size_t i) const { return bytes.data() + starts[i]; }
    std::size_t footprint() const { return bytes.capacity() + starts.capacity() * sizeof(std::uint32_t); }
};

// Whether a comes before b in the lower-cased order of the listing (bytes compared unsigned, as
// std::string compares them).
bool lowerCasedBefore(const char* a, const char* b) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    for (;; ++a, ++b) {
        const unsigned char x = lower(static_cast<unsigned char>(*a)), y = lower(static_cast<unsigned char>(*b));
        if (x != y) return x < y;
        if (x == 0) return false;
    }
}

// The folder's UTF-8 names, sorted as sortedListingNames sorts them, counted in the server's
// memory budget as they are read. Throws FileError, and OverBudget where the budget has no room.
ListingNames readListingNames(const std::string& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) throw server::FileError(errno);
    ListingNames names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) throw server::FileError(errno);
            break;
        }
        const std::string_view name(entry->d_name);
        if (!server::isValidUtf8(name)) continue;
        if (names.bytes.size() + name.size() + 1 > std::numeric_limits<std::uint32_t>::max())
            throw server::FileError(EOVERFLOW);
        // Room grows in steps, each counted before it is taken.
        const std::size_t needed = names.bytes.size() + name.size() + 1;
        const std::size_t bytesRoom = needed > names.bytes.capacity() ? std::max(needed, names.bytes.capacity() * 2) : names.bytes.capacity();
        const std::size_t startsRoom = names.starts.size() == names.starts.capacity()
                                           ? std::max<std::size_t>(16, names.starts.capacity() * 2)
                                           : names.starts.capacity();
        if (bytesRoom != names.bytes.capacity() || startsRoom != names.starts.capacity()) {
            if (!server::RequestMemory::holdNow(bytesRoom + startsRoom * sizeof(std::uint32_t))) throw server::OverBudget();
            names.bytes.reserve(bytesRoom);
            names.starts.reserve(startsRoom);
        }
        names.starts.push_back(static_cast<std::uint32_t>(names.bytes.size()));
        names.bytes.append(name);
        names.bytes.push_back('\0');
    }
    const char* bytes = names.bytes.data();
    std::stable_sort(names.starts.begin(), names.starts.end(),
                     [bytes](std::uint32_t a, std::uint32_t b) { return lowerCasedBefore(bytes + a, bytes + b); });
    names.bytes.shrink_to_fit();
    names.starts.shrink_to_fit();
    server::RequestMemory::holdNow(names.footprint());
    return names;
}

// A folder's page made a few rows at a time as its reader takes it, by the same page builder that
// would make it whole: what it holds is the folder's names and the request's route.
class ListingPieces final : public server::BodyPieces {
public:
    ListingPieces(ListingNames names, const server::HttpRequest& request) : names_(std::move(names)) {
        request_.path = request.path;
        request_.params = request.params;
        // The page around the rows: that of a folder without names, cut where its rows would stand.
        std::string& buffer = htmlPageBuffer();
        std::string outer = std::exchange(buffer, std::string());
        directoryListingPage("html", AttributeMap{}, {}, request_);
        const std::size_t end = buffer.rfind("</table>");
        prefix_ = "<!DOCTYPE html>" + buffer.substr(0, end);
        suffix_ = buffer.substr(end);
        buffer = std::move(outer);
        // Every row is the same markup around the entry's two texts, its name in the link's last
        // segment (percent-encoded; the encoding is one no escape touches) and as the link's text
        // (escaped): a row's length is that of one row built, less its own two texts, plus the
        // entry's. The page's length is known without building it; a page that came out otherwise
        // would be cut off by the server, never sent as whole.
        length_ = prefix_.size() + suffix_.size();
        if (names_.size() > 0) {
            std::string sample;
            appendRow(sample, names_[0]);
            const std::size_t frame = sample.size() - ownTextsLength(names_[0]);
            length_ += frame * names_.size();
            for (std::size_t i = 0; i < names_.size(); ++i) length_ += ownTextsLength(names_[i]);
        }
    }
    std::size_t length() const override { return length_; }
    void next(std::string& into, std::size_t size) override {
        if (!prefixGiven_) into += prefix_;
        prefixGiven_ = true;
        while (nextRow_ < names_.size() && into.size() < size) appendRow(into, names_[nextRow_++]);
        if (nextRow_ == names_.size() && !suffixGiven_ && into.size() < size) {
            into += suffix_;
            suffixGiven_ = true;
        }
    }
    std::size_t footprint() const override { return sizeof *this + names_.footprint() + request_.path.capacity(); }

private:
    static std::size_t ownTextsLength(std::string_view name) {
        return percentEncodePathSegment(name).size() + escapeHtml(name).size();
    }

    // One row, built in the calling thread's page buffer and moved on, the buffer left as it was.
    void appendRow(std::string& into, std::string_view name) const {
        std::string& buffer = htmlPageBuffer();
        std::string outer = std::exchange(buffer, std::string());
        struct Restore {
            std::string& buffer;
            std::string& outer;
            ~Restore() { buffer = std::move(outer); }
        } restore{buffer, outer};
        directoryListingRow(std::string(name), request_);
        into += buffer;
    }

    ListingNames names_;
    server::HttpRequest request_;
    std::string prefix_, suffix_;
    std::size_t length_ = 0;
    std::size_t nextRow_ = 0;
    bool prefixGiven_ = false, suffixGiven_ = false;
};

}  // namespace

std::vector<std::string> sortedListingNames(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) { return !server::isValidUtf8(name); });
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    for (std::string& name : names) keyed.emplace_back(util::lowerCased(name), std::move(name));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, name] : keyed) sorted.push_back(std::move(name));
    return sorted;
}

server::HttpResponse serveDirectoryListing(const server::HttpRequest& request, const std::string& directory) {
    // Before any name is looked at: a page of another site learns nothing of what exists.
    if (server::isRequestFromAnotherSite(request)) return server::HttpResponse::forbidden();
    if (request.params.empty()) return server::HttpResponse::notFound();
    const std::string& value = request.params.begin()->second;
    if (value.find('\0') != std::string::npos) return server::HttpResponse::notFound();
    const std::string path = directory + server::fileSeparator + value;
    ListingNames names;
    try {
        if (!server::fileExists(path)) return server::HttpResponse::notFound();
        if (!server::isDirectoryPath(path)) return plainFileResponse(path);
        // HEAD: the head of the page, which needs none of its names; its length is not said.
        if (request.method == "HEAD")
            return server::HttpResponse::raw(200, "OK", isolatedFields({{"Content-Type", "text/html"}}));
        names = readListingNames(path);
    } catch (const server::FileError& error) {
        return server::isShortOfResources(error.errorNumber()) ? server::unavailableResponse()
                                                               : server::HttpResponse::internalServerError();
    } catch (const server::OverBudget&) {
        return server::unavailableResponse();
    }
    // A folder of many names makes a page of megabytes: it is made as its reader takes it, never
    // held whole, and what it holds meanwhile counts in the server's memory budget.
    auto pieces = std::make_shared<std::unique_ptr<ListingPieces>>(std::make_unique<ListingPieces>(std::move(names), request));
    server::HeaderFields fields = isolatedFields({{"Content-Type", "text/html"}, {"Content-Length", std::to_string((*pieces)->length())}});
    return server::HttpResponse::raw(200, "OK", std::move(fields), [pieces](server::HttpResponseBodyWriter& writer) {
        if (*pieces) writer.write(std::unique_ptr<server::BodyPieces>(std::move(*pieces)));
    });
}

server::HttpHandler directoryBrowserHandler(std::string directory) {
    return [directory = std::move(directory)](const server::HttpRequest& request) {
        return serveDirectoryListing(request, directory);
    };
}

void directoryListingPage(std::string_view tag, const AttributeMap& attributes, const std::vector<std::string>& names,
                          const server::HttpRequest& request) {
    evaluateElement(tag, attributes, [&] { directoryListingBody("body", AttributeMap{}, names, request); });
}

void directoryListingBody(std::string_view tag, const AttributeMap& attributes, const std::vector<std::string>& names,
                          const server::HttpRequest& request) {
    evaluateElement(tag, attributes, [&] { directoryListingTable(names, request); });
}

void directoryListingTable(const std::vector<std::string>& names, const server::HttpRequest& request) {
    evaluateElement("table", AttributeMap{}, [&] {
        for (const std::string& name : names) directoryListingRow(name, request);
    });
}

void directoryListingRow(const std::string& name, const server::HttpRequest& request) {
    directoryListingCell("tr", AttributeMap{}, request, name);
}

void directoryListingCell(std::string_view tag, const AttributeMap& attributes, const server::HttpRequest& request,
                          const std::string& entryName) {
    evaluateEntryElement(tag, attributes, request, entryName, "td", &directoryListingLinkCell);
}

void directoryListingLinkCell(std::string_view tag, const AttributeMap& attributes, const server::HttpRequest& request,
                              const std::string& entryName) {
    evaluateEntryElement(tag, attributes, request, entryName, "a", &directoryListingAnchor);
}

void directoryListingAnchor(std::string_view tag, const AttributeMap& attributes, const server::HttpRequest& request,
                            const std::string& entryName) {
    evaluateElement(tag, attributes, [&] { directoryListingLink(request, entryName); });
}

std::string directoryListingTarget(const server::HttpRequest& request, const std::string& entryName) {
    // The route's own segments, each as it reads decoded, so that the link goes to the same route
    // whatever escapes or doubled slashes the request was written with.
    std::vector<std::string> segments = util::splitNonEmpty(request.path, '/');
    if (!segments.empty()) segments.pop_back();
    std::string target;
    for (const std::string& segment : segments)
        target += "/" + percentEncodePathSegment(server::percentDecoded(segment).value_or(segment));
    // The entry's whole path is the route's one last segment: every "/" in it written %2F.
    std::string path = request.params.empty() ? std::string() : request.params.begin()->second;
    if (!path.empty() && !path.ends_with('/')) path += '/';
    return target + "/" + percentEncodePathSegment(path + entryName);
}

void directoryListingLink(const server::HttpRequest& request, const std::string& entryName) {
    htmlAttributeSlots()["href"] = escapeHtml(directoryListingTarget(request, entryName));
    htmlContentSlot() = escapeHtml(entryName);
}

void evaluateEntryElement(std::string_view tag, const AttributeMap& attributes, const server::HttpRequest& request,
                          const std::string& entryName, std::string_view childTag, EntryElementChild child) {
    evaluateElement(tag, attributes, [&] { child(childTag, AttributeMap{}, request, entryName); });
}

}  // namespace qv::html
