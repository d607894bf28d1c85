#include "server/HttpParser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "server/Socket.h"
#include "util/Strings.h"

namespace qv::server {

namespace {

const char* caseText(HttpParserError::Case c) {
    switch (c) {
        case HttpParserError::Case::invalidStatusLine: return "invalidStatusLine";
        case HttpParserError::Case::negativeContentLength: return "negativeContentLength";
        case HttpParserError::Case::invalidContentLength: return "invalidContentLength";
        case HttpParserError::Case::lineTooLong: return "lineTooLong";
        case HttpParserError::Case::tooManyHeaders: return "tooManyHeaders";
        case HttpParserError::Case::bodyTooLarge: return "bodyTooLarge";
        case HttpParserError::Case::requestLineTooLong: return "requestLineTooLong";
        case HttpParserError::Case::invalidCharacter: return "invalidCharacter";
        case HttpParserError::Case::transferEncoding: return "transferEncoding";
        case HttpParserError::Case::malformedHeader: return "malformedHeader";
        case HttpParserError::Case::repeatedHeader: return "repeatedHeader";
    }
    return "unknown";
}

std::string readLimitedLine(BufferedReader& reader, bool requestLine = false) {
    try {
        return reader.readLine(HttpParser::maxLineLength);
    } catch (const BufferedReader::LineTooLong&) {
        throw HttpParserError(requestLine ? HttpParserError::Case::requestLineTooLong
                                          : HttpParserError::Case::lineTooLong);
    } catch (const BufferedReader::ControlByte&) {
        throw HttpParserError(HttpParserError::Case::invalidCharacter);
    }
}

// A URI scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
std::size_t schemeLength(const std::string& s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == ':') return i + 1;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

// The authority of an absolute target ("http://host:port/path" gives "host:port"), if it is one.
std::optional<std::string> targetAuthority(const std::string& target) {
    const std::string pathPart = target.substr(0, target.find('?'));
    const std::size_t scheme = schemeLength(pathPart);
    if (scheme == 0 || pathPart.compare(scheme, 2, "//") != 0) return std::nullopt;
    const std::size_t start = scheme + 2;
    const std::size_t slash = pathPart.find('/', start);
    return pathPart.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
}

// Whether the text is a token (RFC 9110 section 5.6.2): one or more letters, digits or
// !#$%&'*+-.^_`|~ and nothing else.
bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    });
}

// Whether a request line holds the two spaces that separate its method, target and version.
bool hasThreeParts(const char* line, std::size_t length) {
    const void* first = std::memchr(line, ' ', length);
    if (!first) return false;
    const std::size_t rest = length - static_cast<std::size_t>(static_cast<const char*>(first) - line) - 1;
    return std::memchr(static_cast<const char*>(first) + 1, ' ', rest) != nullptr;
}

}  // namespace

HttpHeadScanner::Result HttpHeadScanner::scan(const char* bytes, std::size_t size) {
    while (position_ < size) {
        const void* found = std::memchr(bytes + position_, '\n', size - position_);
        std::size_t lf = found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes) : size;
        if (lf - lineStart_ > HttpParser::maxLineLength)
            return lines_ == 0 ? Result::requestLineTooLong : Result::headerTooLong;
        if (!found) {
            position_ = size;
            return Result::needMore;
        }
        std::size_t length = lf - lineStart_;
        bool empty = length == 0 || (length == 1 && bytes[lineStart_] == '\r');
        // A request line without a version (or an empty one) is malformed: the head ends there
        // and the parser says so, with no wait for header lines.
        bool malformed = lines_ == 0 && !hasThreeParts(bytes + lineStart_, length);
        position_ = lineStart_ = lf + 1;
        if (empty || malformed) {
            headLength_ = position_;
            return Result::complete;
        }
        if (++lines_ > HttpParser::maxHeaderCount + 1) return Result::headerTooLong;
    }
    return Result::needMore;
}

int statusCodeFor(HttpParserError::Case c) {
    switch (c) {
        case HttpParserError::Case::lineTooLong:
        case HttpParserError::Case::tooManyHeaders: return 431;
        case HttpParserError::Case::requestLineTooLong: return 414;
        case HttpParserError::Case::bodyTooLarge: return 413;
        case HttpParserError::Case::transferEncoding: return 501;
        default: return 400;
    }
}

const char* reasonPhraseFor(HttpParserError::Case c) {
    switch (statusCodeFor(c)) {
        case 431: return "Request Header Fields Too Large";
        case 414: return "URI Too Long";
        case 413: return "Content Too Large";
        case 501: return "Not Implemented";
        default: return "Bad Request";
    }
}

HttpParserError::HttpParserError(Case c, std::string line)
    : std::runtime_error(line.empty() ? std::string(caseText(c)) : std::string(caseText(c)) + "(\"" + line + "\")"),
      case_(c),
      line_(std::move(line)) {}

void HttpParser::parseTarget(const std::string& target, HttpRequest& into) {
    std::size_t question = target.find('?');
    std::string pathPart = target.substr(0, question);
    // An absolute target (scheme, authority, path) or a network-path reference gives its path.
    std::size_t scheme = schemeLength(pathPart);
    std::string rest = pathPart.substr(scheme);
    // Only an absolute target names an authority: "//files//x" is the path of the route /files/x.
    if (scheme > 0 && rest.rfind("//", 0) == 0) {
        std::size_t slash = rest.find('/', 2);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    into.path = rest;
    into.queryParams.clear();
    if (question == std::string::npos || question + 1 == target.size()) return;
    std::string query = target.substr(question + 1);
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string::npos) amp = query.size();
        std::string item = query.substr(start, amp - start);
        std::size_t eq = item.find('=');
        if (eq == std::string::npos)
            into.queryParams.emplace_back(item, std::string());
        else
            into.queryParams.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        start = amp + 1;
    }
}

std::map<std::string, std::string> HttpParser::readHeaders(BufferedReader& reader) {
    std::map<std::string, std::string> headers;
    std::size_t count = 0;
    for (;;) {
        std::string line = readLimitedLine(reader);
        if (line.empty()) return headers;
        if (++count > maxHeaderCount) throw HttpParserError(HttpParserError::Case::tooManyHeaders);
        // A line that continues the one before it (obsolete folding) could be read as part of that
        // value or as a field of its own.
        if (line.front() == ' ' || line.front() == '\t')
            throw HttpParserError(HttpParserError::Case::malformedHeader);
        std::size_t colon = line.find(':');
        // A tab may stand in a value only, never in a name.
        if (line.find('\t') < colon) throw HttpParserError(HttpParserError::Case::invalidCharacter);
        // A field is a name, a colon and a value, and its name a token: "Content-Length : 5",
        // "Content-Length 5" or ": 5" is no field of any name that others would read alike.
        if (colon == std::string::npos || colon == 0 || !isToken(std::string_view(line).substr(0, colon)))
            throw HttpParserError(HttpParserError::Case::malformedHeader);
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        if (value.empty()) value = name;
        name = util::lowerCased(name);
        value = util::trimmed(value);
        auto [field, added] = headers.try_emplace(name, value);
        if (added) continue;
        // Which Host, or which length, would be the request's own is not for the server to guess.
        if (name == "host" || (name == "content-length" && field->second != value))
            throw HttpParserError(HttpParserError::Case::repeatedHeader);
        field->second = std::move(value);
    }
}

HttpRequest HttpParser::readRequest(Socket& socket) { return readRequest(socket.reader()); }

HttpRequest HttpParser::readRequest(BufferedReader& reader) {
    std::size_t length = 0;
    HttpRequest request = readHead(reader, length);
    if (length > 0) request.body = reader.readBytes(length);
    return request;
}

HttpRequest HttpParser::readHead(BufferedReader& reader, std::size_t& bodyLength) {
    bodyLength = 0;
    std::string line = readLimitedLine(reader, true);
    if (line.find('\t') != std::string::npos) throw HttpParserError(HttpParserError::Case::invalidCharacter);
    std::size_t firstSpace = line.find(' ');
    std::size_t secondSpace = firstSpace == std::string::npos ? std::string::npos : line.find(' ', firstSpace + 1);
    if (secondSpace == std::string::npos) throw HttpParserError(HttpParserError::Case::invalidStatusLine, line);

    HttpRequest request;
    request.method = line.substr(0, firstSpace);
    const std::string target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    parseTarget(target, request);
    request.headers = readHeaders(reader);
    // A target in absolute form names the host it is for, and a Host line beside it counts for
    // nothing (RFC 9112, section 3.2.2): the request is judged and answered as one to that host.
    if (std::optional<std::string> authority = targetAuthority(target)) request.headers["host"] = *authority;
    if (request.header("transfer-encoding")) throw HttpParserError(HttpParserError::Case::transferEncoding);

    if (const std::string* declared = request.header("content-length")) {
        // Digits only: no sign, no list, nothing a reader elsewhere could take for another length.
        const std::string& text = *declared;
        const bool negative = !text.empty() && text[0] == '-';
        std::size_t i = negative ? 1 : 0;
        if (i == text.size()) throw HttpParserError(HttpParserError::Case::invalidContentLength);
        unsigned long long length = 0;
        for (; i < text.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (!std::isdigit(c)) throw HttpParserError(HttpParserError::Case::invalidContentLength);
            if (length > (std::numeric_limits<unsigned long long>::max() - (c - '0')) / 10)
                throw HttpParserError(HttpParserError::Case::invalidContentLength);
            length = length * 10 + (c - '0');
        }
        if (negative) throw HttpParserError(HttpParserError::Case::negativeContentLength);
        if (length > bodyLimit_) throw HttpParserError(HttpParserError::Case::bodyTooLarge);
        bodyLength = static_cast<std::size_t>(length);
    }
    return request;
}

}  // namespace qv::server
