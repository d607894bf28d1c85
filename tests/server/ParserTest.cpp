/*
 * Runs HttpParser and BufferedReader over in-memory byte streams to fix how a request's head and
 * body are read. Each test wraps a MemorySource in a BufferedReader and calls readRequest for
 * requests in order, and bytes past one request stay in the reader for the next. Malformed,
 * ambiguous or oversize input throws an HttpParserError whose what() names the case, while a
 * stream that ends too soon throws SocketError. HttpHeadScanner is checked on its own, fed growing
 * prefixes of one buffer to find where a head ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "server/HttpParser.h"
#include "server/MemorySource.h"
#include "server/Socket.h"

namespace qv::server {
namespace {

// Reads one request from a fresh source and reader, so any bytes left after it are discarded; an
// error from readRequest reaches the caller.
HttpRequest parse(const std::string& bytes) {
    MemorySource source(bytes, 7);
    BufferedReader reader(source);
    return HttpParser().readRequest(reader);
}

using namespace std::string_literals;
using Query = std::vector<std::pair<std::string, std::string>>;

// The path keeps its percent escapes, and query values are not decoded either ("%41+2" stays). A
// bare key gets an empty value and the method keeps its case. An absolute target is cut to its
// path and query, and '#' stays in the path. Target bytes are read as Latin-1 and re-encoded as
// UTF-8, so C3 A9 becomes C3 83 C2 A9. Two blanks after the method leave the path empty.
TEST(HttpParserTest, RequestLineAndTarget) {
    struct Case {
        std::string line;
        std::string method, path;
        Query query;
    } cases[] = {
        {"GET /files/a%20b.pdf HTTP/1.1", "GET", "/files/a%20b.pdf", {}},
        {"GET /x?a=1&b&c=%41+2 HTTP/1.1", "GET", "/x", {{"a", "1"}, {"b", ""}, {"c", "%41+2"}}},
        {"get /lower HTTP/1.1", "get", "/lower", {}},
        {"GET  /x HTTP/1.1", "GET", "", {}},
        {"GET http://localhost:9080/abs/p?q=1 HTTP/1.1", "GET", "/abs/p", {{"q", "1"}}},
        {"GET /a#frag HTTP/1.1", "GET", "/a#frag", {}},
        {"GET /\xC3\xA9 HTTP/1.1", "GET", "/\xC3\x83\xC2\xA9", {}},
        {"GET //files//a%40b HTTP/1.1", "GET", "//files//a%40b", {}},
        {"GET //host/p HTTP/1.1", "GET", "//host/p", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The blank line ends the head; with no Content-Length the body stays empty.
        HttpRequest r = parse(c.line + "\r\n\r\n");
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.queryParams, c.query);
        EXPECT_TRUE(r.body.empty());
    }
}

// Names are lower-cased, values are trimmed of blanks and tabs, and the punctuation allowed in
// tokens is accepted in a name. A repeated ordinary header keeps its last value.
TEST(HttpParserTest, HeaderBlock) {
    HttpRequest r = parse(
        "GET / HTTP/1.1\r\n"
        "Host: localhost:9080\r\n"
        "X-Pad:   spaced value \t\r\n"
        "Dup: one\r\nDup: two\r\n"
        "!#$%&'*+-.^_`|~09AZaz:x\r\n"
        "X-Empty:\r\n"
        "Content-Length: 5\r\n"
        "content-length: 5\r\n"
        "\r\nhello");
    std::map<std::string, std::string> expected{{"host", "localhost:9080"},
                                                {"x-pad", "spaced value"},
                                                {"dup", "two"},
                                                {"!#$%&'*+-.^_`|~09azaz", "x"},
                                                {"x-empty", "X-Empty"},
                                                {"content-length", "5"}};
    EXPECT_EQ(r.headers, expected);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "hello") << "one length given twice alike";
}

// A head that could be read in two ways is refused as a whole: nothing in it may pass for the
// end of the head, a body or the next request.
TEST(HttpParserTest, AmbiguousFramingIsAnError) {
    // Blanks before the colon or inside the name, a missing or leading colon, a quote or
    // parenthesis, or a non-ASCII byte make a malformed header; a tab there is an invalid
    // character instead. A line starting with a blank or tab is refused, not joined to the line
    // before. Host is refused when repeated even with the same value, and Content-Length only when
    // its text differs, as "05" against "5". Content-Length must be bare digits, and "-0" counts
    // as negative.
    struct Case {
        std::string headers;
        std::string error;
    } cases[] = {
        {"Content-Length : 5\r\n", "malformedHeader"},
        {"Transfer-Encoding : chunked\r\n", "malformedHeader"},
        {"Content Length: 5\r\n", "malformedHeader"},
        {"Content-Length 5\r\n", "malformedHeader"},
        {"Transfer-Encoding chunked\r\n", "malformedHeader"},
        {"NoColon\r\n", "malformedHeader"},
        {": 5\r\n", "malformedHeader"},
        {":Content-Length: 5\r\n", "malformedHeader"},
        {":\r\n", "malformedHeader"},
        {"Content-Length\"(x): 5\r\n", "malformedHeader"},
        {"X-\xC3\xA9: 1\r\n", "malformedHeader"},
        {"Content-Length\t5\r\n", "invalidCharacter"},
        {"Content-Length\t: 5\r\n", "invalidCharacter"},
        {"Transfer-Encoding\t: chunked\r\n", "invalidCharacter"},
        {"X-A: 1\r\n Transfer-Encoding: chunked\r\n", "malformedHeader"},
        {"X-A: 1\r\n\tchunked\r\n", "malformedHeader"},
        {" Host: x\r\n", "malformedHeader"},
        {"Content-Length: 5\r\nContent-Length: 0\r\n", "repeatedHeader"},
        {"Content-Length: 5\r\nContent-Length: 05\r\n", "repeatedHeader"},
        {"Host: x\r\nHost: x\r\n", "repeatedHeader"},
        {"Host: x\r\nhost: y\r\n", "repeatedHeader"},
        {"Content-Length: 5, 5\r\n", "invalidContentLength"},
        {"Content-Length: +5\r\n", "invalidContentLength"},
        {"Content-Length: 5 5\r\n", "invalidContentLength"},
        {"Content-Length: -0\r\n", "negativeContentLength"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        try {
            // The head is followed by "hello", so a head taken as valid would parse; only the head
            // can cause the error.
            parse("POST / HTTP/1.1\r\n" + c.headers + "\r\nhello");
            ADD_FAILURE() << "parsed";
        } catch (const HttpParserError& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
            EXPECT_EQ(statusCodeFor(error.errorCase()), 400);
        }
    }
}

// Only Content-Length bytes are taken from "abcdef": 3 reads "abc" and 0 reads none. 1048577 is
// one byte over 1024 * 1024 and is refused as too large. A number too long for an integer is
// invalid rather than wrapped.
TEST(HttpParserTest, DeclaredBodyLengths) {
    struct Case {
        std::string length;
        std::string body;  // read body, or the error case name
    } cases[] = {
        {"0", ""},
        {"+3", "invalidContentLength"},
        {"3", "abc"},
        {"-1", "negativeContentLength"},
        {"12abc", "invalidContentLength"},
        {"", "invalidContentLength"},
        {"99999999999999999999999", "invalidContentLength"},
        {"1048577", "bodyTooLarge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string bytes = "POST / HTTP/1.1\r\nContent-Length: " + c.length + "\r\n\r\nabcdef";
        try {
            HttpRequest r = parse(bytes);
            EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.body);
        } catch (const HttpParserError& error) {
            EXPECT_EQ(std::string(error.what()), c.body);
        }
    }
}

TEST(HttpParserTest, MalformedOrCutRequestsFail) {
    // The lambda returns the caught error, or a bodyTooLarge error when nothing is thrown so the
    // comparison fails. A request line without its version must give invalidStatusLine carrying
    // the line's text. A head or body cut short, or a last line with no end, is a SocketError
    // instead.
    EXPECT_EQ(([] {
                  try {
                      parse("GET /x\r\n\r\n");
                  } catch (const HttpParserError& e) {
                      return e;
                  }
                  return HttpParserError(HttpParserError::Case::bodyTooLarge);
              }()),
              HttpParserError(HttpParserError::Case::invalidStatusLine, "GET /x"));
    EXPECT_THROW(parse("GET / HTTP/1.1\r\nHost: x\r\n"), SocketError) << "stream ends inside the header block";
    EXPECT_THROW(parse("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"), SocketError) << "body cut short";
    EXPECT_THROW(parse("GET /x HTTP/1.1"), SocketError) << "no line end";
}

TEST(HttpParserTest, OversizeInputsAreParserErrors) {
    // Any other exception becomes "other: ..." text, so a wrong kind of error fails the comparison
    // instead of escaping the test.
    auto errorOf = [](const std::string& bytes) {
        try {
            parse(bytes);
        } catch (const HttpParserError& e) {
            return std::string(e.what());
        } catch (const std::exception& e) {
            return std::string("other: ") + e.what();
        }
        return std::string("parsed");
    };
    const std::string longTarget(8 * 1024, 'a');
    // 8 KiB of target pushes the request line past its limit; the same text as a header value
    // gives lineTooLong.
    EXPECT_EQ(errorOf("GET /" + longTarget + " HTTP/1.1\r\n\r\n"), "requestLineTooLong");
    EXPECT_EQ(errorOf("GET / HTTP/1.1\r\nX: " + longTarget + "\r\n\r\n"), "lineTooLong");
    std::string headers;
    for (int i = 0; i < 100; ++i) headers += "H" + std::to_string(i) + ": v\r\n";
    // 100 header lines are accepted, and one more is refused.
    EXPECT_EQ(errorOf("GET / HTTP/1.1\r\n" + headers + "\r\n"), "parsed");
    EXPECT_EQ(errorOf("GET / HTTP/1.1\r\n" + headers + "Last: v\r\n\r\n"), "tooManyHeaders");
}

TEST(HttpParserTest, ReaderKeepsBytesOfTheNextRequest) {
    // Both requests share one stream. Content-Length 2 takes exactly "xy", and the reader keeps
    // the second request's bytes for the next readRequest on the same reader.
    MemorySource source("GET /one HTTP/1.1\r\nContent-Length: 2\r\n\r\nxyGET /two HTTP/1.1\r\n\r\n", 1000);
    BufferedReader reader(source);
    HttpParser parser;
    HttpRequest first = parser.readRequest(reader);
    HttpRequest second = parser.readRequest(reader);
    EXPECT_EQ(first.path, "/one");
    EXPECT_EQ(std::string(first.body.begin(), first.body.end()), "xy");
    EXPECT_EQ(second.path, "/two");
}

TEST(HttpParserTest, ReadLineKeepsTabsRefusesOtherControlBytesAndReadsLatin1) {
    // Lines may end in CRLF or a bare LF, and the byte E9 is read as Latin-1 and returned as UTF-8
    // C3 A9. Once the stream is used up, readBytes(0) is still empty but readLine throws
    // SocketError.
    MemorySource source("a\tb\r\n\r\n\xE9\n", 2);
    BufferedReader reader(source);
    EXPECT_EQ(reader.readLine(), "a\tb");
    EXPECT_EQ(reader.readLine(), "");
    EXPECT_EQ(reader.readLine(), "\xC3\xA9");
    EXPECT_TRUE(reader.readBytes(0).empty());
    EXPECT_THROW(reader.readLine(), SocketError);
    // The s suffix keeps the NUL inside the first string. NUL, a CR inside a line, DEL, 0x01 and
    // vertical tab each throw ControlByte.
    for (std::string line : {"pass\0wd\n"s, std::string("a\rb\n"), std::string("\x7f\n"),
                             std::string("\x01\n"), std::string("x\x0b\r\n")}) {
        MemorySource bad(line);
        BufferedReader badReader(bad);
        EXPECT_THROW(badReader.readLine(), BufferedReader::ControlByte) << line;
    }
}

// A byte that used to vanish from a line can no longer join two parts of a name.
TEST(HttpParserTest, ControlBytesInTheHeadAreInvalid) {
    auto errorOf = [](const std::string& bytes) {
        try {
            parse(bytes);
        } catch (const HttpParserError& e) {
            return std::string(e.what());
        }
        return std::string("parsed");
    };
    // A tab, CR, NUL or ESC in the target, a tab or control byte in a header name, and DEL in a
    // value all give invalidCharacter.
    const std::string cases[] = {
        "GET /files/@@etc@@pass\0wd HTTP/1.1\r\n\r\n"s,
        "GET /files/@@etc@@pass\twd HTTP/1.1\r\n\r\n",
        "GET /files/@@etc@@pass\rwd HTTP/1.1\r\n\r\n",
        "GET /files/@@etc@@pass\x1bwd HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nX-A\x01: v\r\n\r\n",
        "GET / HTTP/1.1\r\nX\tA: v\r\n\r\n",
        "GET / HTTP/1.1\r\nX-A: v\x7f\r\n\r\n",
    };
    for (const std::string& c : cases) EXPECT_EQ(errorOf(c), "invalidCharacter") << c;
    // A tab inside the value is kept, but the trailing one is trimmed like a blank.
    EXPECT_EQ(parse("GET / HTTP/1.1\r\nX-A: a\tb\t\r\n\r\n").headers.at("x-a"), "a\tb") << "a tab inside a value is kept";
}

TEST(HttpParserTest, HeadScannerFindsTheEndAndChecksLimits) {
    using R = HttpHeadScanner::Result;
    // Calls scan with ever longer prefixes of the same buffer, growing by step up to the full
    // size. It stops at the first result other than needMore or when the bytes run out, and reads
    // headLength only on complete.
    auto scanAll = [](const std::string& bytes, std::size_t step) {
        HttpHeadScanner scanner;
        R result = R::needMore;
        for (std::size_t end = std::min(step, bytes.size());; end = std::min(end + step, bytes.size())) {
            result = scanner.scan(bytes.data(), end);
            if (result != R::needMore || end == bytes.size()) break;
        }
        return std::make_pair(result, result == R::complete ? scanner.headLength() : 0);
    };
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string line(8 * 1024 + 1, 'a');
    std::string many;
    for (int i = 0; i < 101; ++i) many += "H: v\r\n";
    // A head may use bare LF lines: "GET / HTTP/1.1\n" (15) + "Host: x\n" (8) + "\n" (1) gives 24.
    // A line over 8 KiB is requestLineTooLong on the first line and headerTooLong after it, and
    // 101 header lines are headerTooLong too.
    struct Case {
        std::string bytes;
        R result;
        std::size_t length;
    } cases[] = {
        {head + "body", R::complete, head.size()},
        {"GET / HTTP/1.1\nHost: x\n\nrest", R::complete, 24},
        {"GET / HTTP/1.1\r\nHost: x\r\n", R::needMore, 0},
        {"\r\n", R::complete, 2},
        // A request line without a version ends the head at once, to be refused there.
        {"GET /\r\n", R::complete, 7},
        {"GET\nHost: x\n", R::complete, 4},
        {"GET /" + line, R::requestLineTooLong, 0},
        {"GET / HTTP/1.1\r\nX: " + line, R::headerTooLong, 0},
        {"GET / HTTP/1.1\r\n" + many + "\r\n", R::headerTooLong, 0},
    };
    for (const Case& c : cases)
        for (std::size_t step : {std::size_t{1}, std::size_t{5}, c.bytes.size()}) {
            SCOPED_TRACE(c.bytes.substr(0, 40) + " step " + std::to_string(step));
            EXPECT_EQ(scanAll(c.bytes, step), std::make_pair(c.result, c.length));
        }
}

// Header names are looked up as given, and tokens compare against lower-cased items.
TEST(HttpRequestTest, HasTokenInCommaSeparatedHeader) {
    HttpRequest r;
    r.headers = {{"upgrade", "WebSocket"}, {"connection", "keep-alive, Upgrade"}};
    EXPECT_TRUE(r.hasToken("websocket", "upgrade"));
    EXPECT_TRUE(r.hasToken("upgrade", "connection"));
    EXPECT_FALSE(r.hasToken("Upgrade", "connection"));
    EXPECT_FALSE(r.hasToken("x", "missing"));
}

}  // namespace
}  // namespace qv::server
