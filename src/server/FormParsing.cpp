#include "server/FormParsing.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "server/HttpRouter.h"
#include "server/RequestMemory.h"
#include "server/Utf8.h"
#include "util/Strings.h"

namespace qv::server {

namespace {

// Every piece between separators, empty ones kept ("" gives one empty piece).
std::vector<std::string> splitAll(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string trimmedBlanks(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t b = 0, e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

// The ";"-separated pieces of the content type, trimmed; empty without the header.
std::vector<std::string> contentTypePieces(const HttpRequest& request) {
    const std::string* type = request.header("content-type");
    if (!type) return {};
    std::vector<std::string> pieces = splitAll(*type, ';');
    for (std::string& piece : pieces) piece = trimmedBlanks(piece);
    return pieces;
}

std::optional<std::string> decodedFormText(std::string_view piece) {
    std::string text(piece);
    std::replace(text.begin(), text.end(), '+', ' ');
    return percentDecoded(text);
}

// Counts the items of a form as they are read, and refuses the form past the limit.
class ItemBudget {
public:
    void spend(std::size_t items = 1) {
        if (items > maxFormItems - spent_) throw FormTooLarge();
        spent_ += items;
    }

private:
    std::size_t spent_ = 0;
};

// What a parse holds, told to the request's memory count as it grows: the texts it keeps, and
// for a moment those it is making. Small forms are not told at all; a large one is told in steps
// of a quarter, so that a form of many items costs few tellings.
class FormMemory {
public:
    // A kept item: its bytes and what a container spends on it.
    void keep(std::size_t bytes) {
        kept_ += bytes + itemCost;
        need(0);
    }
    // Room for `making` bytes more than is kept; throws OverBudget where the budget has none.
    void need(std::size_t making) {
        const std::size_t bytes = kept_ + making;
        if (bytes <= std::max(told_, untold)) return;
        const std::size_t telling = std::max(bytes, told_ + told_ / 4);
        if (!RequestMemory::holdNow(telling)) throw OverBudget();
        told_ = telling;
    }

private:
    static constexpr std::size_t itemCost = 128;
    static constexpr std::size_t untold = 64 * 1024;
    std::size_t kept_ = 0;
    std::size_t told_ = 0;
};

// Reads a body from a position that only moves forward and never passes the end.
class BodyReader {
public:
    BodyReader(const std::vector<std::uint8_t>& body, std::string marker, ItemBudget& budget, FormMemory& memory)
        : body_(body), marker_(std::move(marker)), markerBytes_(marker_.begin(), marker_.end()), budget_(budget),
          memory_(memory) {}

    // Bytes up to a line feed (consumed, not kept) or the end; bytes 0..13 but the tab dropped
    // (a tab is white space within a value, as in a file name); invalid UTF-8 gives nothing. At
    // the end of the body an empty line.
    std::optional<std::string> readLine() {
        if (at_ >= body_.size()) return std::string();
        const std::uint8_t* from = body_.data() + at_;
        const auto* feed = static_cast<const std::uint8_t*>(std::memchr(from, 10, body_.size() - at_));
        const std::size_t length = feed ? static_cast<std::size_t>(feed - from) : body_.size() - at_;
        at_ += feed ? length + 1 : length;
        // The line, and its name and value once it is split.
        memory_.need(2 * length);
        std::string line;
        line.reserve(length);
        for (std::size_t i = 0; i < length; ++i)
            if (from[i] > 13 || from[i] == '\t') line += static_cast<char>(from[i]);
        if (!isValidUtf8(line)) return std::nullopt;
        return line;
    }

    std::optional<MultiPart> readPart(bool first) {
        if (first) {
            std::optional<std::string> line = readLine();
            if (!line || *line != marker_) return std::nullopt;
        } else {
            (void)readLine();  // the rest of the marker line that ended the previous part
        }
        MultiPart part;
        for (;;) {
            std::optional<std::string> line = readLine();
            if (!line || line->empty()) break;
            budget_.spend();
            // A header's name ends at its first colon; its value may hold more ("12:30", a file
            // name "a:b.png").
            const std::size_t colon = line->find(':');
            if (colon == std::string::npos) continue;
            std::string value = trimmedBlanks(std::string_view(*line).substr(colon + 1));
            line->resize(colon);
            memory_.keep(line->size() + value.size());
            part.headers[util::lowerCased(*line)] = std::move(value);
        }
        // The content runs to the next marker; without one there is no part.
        auto searcher = std::boyer_moore_horspool_searcher(markerBytes_.begin(), markerBytes_.end());
        auto from = body_.begin() + static_cast<std::ptrdiff_t>(at_);
        auto found = std::search(from, body_.end(), searcher);
        if (found == body_.end()) {
            at_ = body_.size();
            return std::nullopt;
        }
        // A line break before the marker is not content: CR LF or a lone LF. Any other byte, a
        // lone CR among them, is.
        auto contentEnd = found;
        if (contentEnd != from && *(contentEnd - 1) == '\n') {
            --contentEnd;
            if (contentEnd != from && *(contentEnd - 1) == '\r') --contentEnd;
        }
        budget_.spend();
        memory_.keep(sizeof(MultiPart));
        part.body = std::span<const std::uint8_t>(body_.data() + (from - body_.begin()), static_cast<std::size_t>(contentEnd - from));
        at_ = static_cast<std::size_t>(found - body_.begin()) + markerBytes_.size();
        return part;
    }

private:
    const std::vector<std::uint8_t>& body_;
    std::string marker_;
    std::vector<std::uint8_t> markerBytes_;
    ItemBudget& budget_;
    FormMemory& memory_;
    std::size_t at_ = 0;
};

std::optional<std::string> firstParameter(const MultiPart& part, const std::string& parameter) {
    std::vector<std::string> values = headerParameterValues({}, part.headers, "content-disposition", parameter);
    if (values.empty()) return std::nullopt;
    return unquoted(values.front());
}

}  // namespace

namespace {
// Inside a quoted value, a backslash before a quote or a backslash makes that character plain
// (what clients write for `"` and `\` in a file name); any other backslash is itself, as browsers
// send one in a name.
bool escapesNext(const std::string& text, std::size_t at) {
    return text[at] == '\\' && at + 1 < text.size() && (text[at + 1] == '"' || text[at + 1] == '\\');
}
}  // namespace

std::string unquoted(const std::string& text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
    std::string plain;
    plain.reserve(text.size() - 2);
    for (std::size_t at = 1; at + 1 < text.size(); ++at) {
        if (escapesNext(text, at) && at + 2 < text.size()) ++at;
        plain += text[at];
    }
    return plain;
}

std::vector<std::string> headerParameterValues(std::vector<std::string> into,
                                               const std::map<std::string, std::string>& headers,
                                               const std::string& header, const std::string& parameter) {
    auto it = headers.find(header);
    if (it == headers.end()) return into;
    // A value in double quotes is one value whatever it holds ("a=b.png", "x;y"): the value is
    // split at the ";" outside quotes, and each piece at its first "=".
    const std::string& value = it->second;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= value.size(); ++at) {
        if (quoted && at < value.size() && escapesNext(value, at)) {
            ++at;  // an escaped quote neither ends the value nor splits it
            continue;
        }
        if (at < value.size() && value[at] == '"') quoted = !quoted;
        if (at < value.size() && (quoted || value[at] != ';')) continue;
        const std::string piece = trimmedBlanks(std::string_view(value).substr(start, at - start));
        start = at + 1;
        const std::size_t equals = piece.find('=');
        if (equals == std::string::npos || trimmedBlanks(std::string_view(piece).substr(0, equals)) != parameter) continue;
        into.push_back(trimmedBlanks(std::string_view(piece).substr(equals + 1)));
    }
    return into;
}

std::optional<std::string> MultiPart::name() const { return firstParameter(*this, "name"); }
std::optional<std::string> MultiPart::fileName() const { return firstParameter(*this, "filename"); }

FormPairs parseUrlencodedForm(const HttpRequest& request) {
    std::vector<std::string> type = contentTypePieces(request);
    if (type.empty() || type.front() != "application/x-www-form-urlencoded") return {};
    std::string_view text(reinterpret_cast<const char*>(request.body.data()), request.body.size());
    if (!isValidUtf8(text)) return {};
    // The pieces are counted first: a body of a million "&" costs no pair.
    const auto pieces = static_cast<std::size_t>(std::count(text.begin(), text.end(), '&')) + 1;
    if (pieces > maxFormItems) throw FormTooLarge();
    FormMemory memory;
    memory.keep(pieces * sizeof(FormPairs::value_type));
    FormPairs pairs;
    pairs.reserve(pieces);
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        std::optional<std::string> name, value;
        if (equals != std::string_view::npos && piece.find('=', equals + 1) == std::string_view::npos) {
            // Each text is copied, then decoded into another.
            memory.need(2 * piece.size());
            name = decodedFormText(piece.substr(0, equals));
            value = decodedFormText(piece.substr(equals + 1));
        }
        if (name && value) {
            memory.keep(name->capacity() + value->capacity());
            pairs.emplace_back(std::move(*name), std::move(*value));
        } else {
            pairs.emplace_back(std::string(), std::string());
        }
        if (end == text.size()) return pairs;
        start = end + 1;
    }
}

std::vector<MultiPart> parseMultiPartForm(const HttpRequest& request) {
    std::vector<std::string> type = contentTypePieces(request);
    if (type.empty() || type.front() != "multipart/form-data") return {};
    std::string boundary;
    for (const std::string& piece : type) {
        std::vector<std::string> tokens = splitAll(piece, '=');
        if (tokens.size() == 2 && tokens.front() == "boundary") boundary = tokens.back();
    }
    if (boundary.empty()) return {};
    ItemBudget budget;
    FormMemory memory;
    BodyReader reader(request.body, "--" + boundary, budget, memory);
    std::vector<MultiPart> parts;
    while (std::optional<MultiPart> part = reader.readPart(parts.empty())) parts.push_back(std::move(*part));
    return parts;
}

}  // namespace qv::server
