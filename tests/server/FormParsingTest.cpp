// URL-encoded and multipart form bodies, header tokens and header parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CountingMemory.h"
#include "server/FormParsing.h"

namespace qv::server {
namespace {

// Builds a request with only a body and, when contentType is non-empty, a content-type header.
// Passing "" leaves the header out, which the "no content type" cases rely on. The body bytes are
// copied from the string, so NUL and high bytes pass through unchanged.
HttpRequest requestWith(const std::string& contentType, const std::string& body) {
    HttpRequest request;
    if (!contentType.empty()) request.headers["content-type"] = contentType;
    request.body.assign(body.begin(), body.end());
    return request;
}

// Builds the string from the span's iterators, so NUL and other binary bytes are compared too
// instead of ending the text early.
std::string textOf(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// hasToken splits the named header's value at commas, trims blanks and tabs from each item and
// lower-cases it, then compares the token byte for byte. For example, " a ,\tb\t,," yields "a",
// "b", "" and "". Only whole items count, so "keep" matches nothing in "keep-alive".
TEST(HeaderTokens, CommaSeparatedItemsTrimmedAndLowerCased) {
    HttpRequest request;
    request.headers["upgrade"] = "WebSocket";
    request.headers["connection"] = "keep-alive, Upgrade";
    request.headers["x"] = " a ,\tb\t,,";
    EXPECT_TRUE(request.hasToken("websocket", "upgrade"));
    EXPECT_TRUE(request.hasToken("upgrade", "connection"));
    EXPECT_TRUE(request.hasToken("keep-alive", "connection"));
    EXPECT_TRUE(request.hasToken("b", "x"));
    EXPECT_TRUE(request.hasToken("", "x"));  // the empty item between two commas
    EXPECT_FALSE(request.hasToken("Upgrade", "connection"));  // a token with a capital never matches
    EXPECT_FALSE(request.hasToken("upgrade", "Connection"));  // names are looked up as given
    EXPECT_FALSE(request.hasToken("websocket", "missing"));
    EXPECT_FALSE(request.hasToken("keep", "connection"));
}

// The body is split at '&'. A piece with no '=' or more than one, a bad escape, or bytes that
// decode to something other than UTF-8 becomes an empty pair ("", "") instead of vanishing, so in
// every case below the count of pairs equals the count of pieces. '+' turns into a blank before
// escapes are decoded, so %2B stays a plus. The content type must match in lower case, with
// parameters allowed after ';'. A raw body that is not UTF-8 gives no pairs at all.
TEST(UrlencodedForm, Table) {
    using Pairs = FormPairs;
    struct Case {
        const char* what;
        std::string contentType;
        std::string body;
        Pairs expected;
    };
    const std::vector<Case> cases = {
        {"two pairs in order", "application/x-www-form-urlencoded", "a=1&b=x%20y", {{"a", "1"}, {"b", "x y"}}},
        {"charset parameter accepted", "application/x-www-form-urlencoded; charset=utf-8", "a=1", {{"a", "1"}}},
        {"plus is a blank, escaped plus stays", "application/x-www-form-urlencoded", "n+1=a+b%2Bc", {{"n 1", "a b+c"}}},
        {"escaped plus in a name", "application/x-www-form-urlencoded", "%2B=%2b", {{"+", "+"}}},
        {"empty value", "application/x-www-form-urlencoded", "a=", {{"a", ""}}},
        {"double ampersand and a bare piece", "application/x-www-form-urlencoded", "a=1&&b",
         {{"a", "1"}, {"", ""}, {"", ""}}},
        {"two equals signs", "application/x-www-form-urlencoded", "a=b=c&d=4", {{"", ""}, {"d", "4"}}},
        {"malformed escape", "application/x-www-form-urlencoded", "a=%zz&b=%4", {{"", ""}, {"", ""}}},
        {"escape that is not UTF-8", "application/x-www-form-urlencoded", "a=%ff", {{"", ""}}},
        {"UTF-8 escapes", "application/x-www-form-urlencoded", "k=%C3%A9t%C3%A9", {{"k", "\xC3\xA9t\xC3\xA9"}}},
        {"empty body", "application/x-www-form-urlencoded", "", {{"", ""}}},
        {"other letter case refused", "Application/X-WWW-Form-Urlencoded", "a=1", {}},
        {"other type", "text/plain", "a=1", {}},
        {"no content type", "", "a=1", {}},
        {"body not UTF-8", "application/x-www-form-urlencoded", "a=\xff", {}},
    };
    // Each case is parsed from a fresh request and its pair list compared whole, order included.
    // The streamed label names the failing case.
    for (const Case& c : cases) EXPECT_EQ(parseUrlencodedForm(requestWith(c.contentType, c.body)), c.expected) << c.what;
}

// One multipart case: the parts as (headers, body) expectations.
struct ExpectedPart {
    // std::nullopt means the part's headers give no such parameter, which differs from an empty
    // quoted value such as filename="".
    std::optional<std::string> name;
    std::optional<std::string> fileName;
    std::string body;
};

TEST(MultiPartForm, Table) {
    // The explicit length keeps the leading NUL byte and the bytes after it. The inner
    // "\r\n--notquite\r\n" looks like a marker line but names another boundary, so it must stay
    // inside the file's body.
    const std::string binary("\x00\x01\xff\r\n--notquite\r\n\x7f", 19);
    struct Case {
        const char* what;
        std::string contentType;
        std::string body;
        std::vector<ExpectedPart> expected;
    };
    const std::string type = "multipart/form-data; boundary=XyZ";
    // A marker is "--" plus the boundary. The CRLF or bare LF just before it is dropped from the
    // previous part, but a lone CR stays, as "y\r\r\n--XyZ" gives "y\r". The marker is found even
    // mid-line: "data--boundar--boundary" ends its part at "data--boundar". A part is kept only
    // when its closing marker arrives whole, and the body must open with the marker itself. A
    // quoted boundary is used with its quotes.
    const std::vector<Case> cases = {
        {"text field and binary file", type,
         "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nHello\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"my_file1\"; filename=\"a b.bin\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
             binary + "\r\n--XyZ--\r\n",
         {{"title", std::nullopt, "Hello"}, {"my_file1", "a b.bin", binary}}},
        {"lone line feed before the marker is dropped, other bytes stay", type,
         "--XyZ\nContent-Disposition: form-data; name=\"a\"\n\nx\n--XyZ\r\nContent-Disposition: form-data; "
         "name=\"b\"\r\n\r\ny\r\r\n--XyZ--",
         {{"a", std::nullopt, "x"}, {"b", std::nullopt, "y\r"}}},
        {"lone carriage return before the marker stays", type, "--XyZ\r\n\r\nab\r--XyZ\r\n\r\ncd\r\r--XyZ--",
         {{std::nullopt, std::nullopt, "ab\r"}, {std::nullopt, std::nullopt, "cd\r\r"}}},
        {"a partial marker running into the real one", "multipart/form-data; boundary=boundary",
         "--boundary\r\n\r\ndata--boundar--boundary\r\n\r\n---boundary--",
         {{std::nullopt, std::nullopt, "data--boundar"}, {std::nullopt, std::nullopt, "-"}}},
        {"a file name holding a colon, an equals sign or a semicolon is read by its quoted value", type,
         "--XyZ\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"12:30.png\"\r\n\r\na\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"f2\"; filename=\"a=b.png\"\r\n\r\nb\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"f3\"; filename=\"x; name=y.png\"\r\n\r\nc\r\n--XyZ--\r\n",
         {{"f1", "12:30.png", "a"}, {"f2", "a=b.png", "b"}, {"f3", "x; name=y.png", "c"}}},
        {"a file name's escaped quote and backslash are plain, other backslashes and tabs stay", type,
         "--XyZ\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"q\\\"uote.png\"\r\n\r\na\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"f2\"; filename=\"a\\\\b\\c.png\"\r\n\r\nb\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"f3\"; filename=\"tab\there.png\"\r\n\r\nc\r\n--XyZ--\r\n",
         {{"f1", "q\"uote.png", "a"}, {"f2", "a\\b\\c.png", "b"}, {"f3", "tab\there.png", "c"}}},
        {"empty file field", type,
         "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"\"\r\n\r\n\r\n--XyZ--\r\n",
         {{"f", "", ""}}},
        {"part without a disposition has neither name", type, "--XyZ\r\nX-Other: 1\r\n\r\nbody\r\n--XyZ--",
         {{std::nullopt, std::nullopt, "body"}}},
        {"body that ends before its marker gives no part", type,
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\ncomplete\r\n--XyZ\r\n"
         "Content-Disposition: form-data; name=\"b\"\r\n\r\ncut sho",
         {{"a", std::nullopt, "complete"}}},
        {"body that ends inside the headers", type, "--XyZ\r\nContent-Disposition: form-da", {}},
        {"body that ends inside the marker", type, "--XyZ\r\n\r\nabc\r\n--Xy", {}},
        {"first line not exactly the marker", type, "preamble\r\n--XyZ\r\n\r\nx\r\n--XyZ--", {}},
        {"quoted boundary keeps its quotes", "multipart/form-data; boundary=\"XyZ\"", "--XyZ\r\n\r\nx\r\n--XyZ--", {}},
        {"quoted boundary used with quotes", "multipart/form-data; boundary=\"XyZ\"",
         "--\"XyZ\"\r\n\r\nx\r\n--\"XyZ\"--", {{std::nullopt, std::nullopt, "x"}}},
        {"no boundary", "multipart/form-data", "--XyZ\r\n\r\nx\r\n--XyZ--", {}},
        {"empty boundary", "multipart/form-data; boundary=", "--\r\n\r\nx\r\n----", {}},
        {"other letter case refused", "Multipart/Form-Data; boundary=XyZ", "--XyZ\r\n\r\nx\r\n--XyZ--", {}},
        {"empty body", type, "", {}},
    };
    for (const Case& c : cases) {
        const HttpRequest request = requestWith(c.contentType, c.body);
        std::vector<MultiPart> parts = parseMultiPartForm(request);
        // ASSERT stops on a count mismatch so the loop never indexes past the shorter list. It
        // also ends the whole test, leaving later cases unchecked.
        ASSERT_EQ(parts.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].name(), c.expected[i].name) << c.what << " part " << i;
            EXPECT_EQ(parts[i].fileName(), c.expected[i].fileName) << c.what << " part " << i;
            EXPECT_EQ(textOf(parts[i].body), c.expected[i].body) << c.what << " part " << i;
        }
    }
}

// A header's name ends at its first colon: a value may hold more of them.
TEST(MultiPartForm, PartHeadersLowerCasedTrimmedAndColonValuesKept) {
    // Part header names are lower-cased and values trimmed of blanks and tabs. The later
    // "CONTENT-TYPE" line replaces the earlier value, and "no colon" adds nothing.
    const HttpRequest request = requestWith(
        "multipart/form-data; boundary=b",
        "--b\r\nContent-Type: \t text/plain \r\nX-Time: 12:30\r\nCONTENT-TYPE: image/png\r\nno colon\r\n\r\nz\r\n--b--");
    std::vector<MultiPart> parts = parseMultiPartForm(request);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].headers, (std::map<std::string, std::string>{{"content-type", "image/png"}, {"x-time", "12:30"}}));
}

// A form of more items than any real one is refused whole, however small its items: URL-encoded
// fields; multipart parts and their header lines together. Up to the limit, each is read.
TEST(FormLimits, ItemsUpToTheLimitAreReadPastItTheFormIsRefused) {
    const std::string urlencoded = "application/x-www-form-urlencoded";
    const std::string multipart = "multipart/form-data; boundary=B";
    // Each part is "--B\r\n", the given header lines and a blank line, followed by an empty body
    // whose CRLF is dropped before the next marker; "--B--" closes the last one. With "X: 1\r\n"
    // each part counts as two items, the part and its line.
    auto parts = [](std::size_t count, const std::string& headerLines) {
        std::string body;
        for (std::size_t i = 0; i < count; ++i) body += "--B\r\n" + headerLines + "\r\n\r\n";
        return body + "--B--\r\n";
    };
    struct Case {
        const char* what;
        std::string contentType, body;
        std::size_t items;  // what is read, or 0 for a refusal
    };
    // maxFormItems - 1 ampersands split the body into maxFormItems empty fields, the most
    // accepted; one ampersand more gives maxFormItems + 1 and refuses the form. In the "one header
    // line more" case, dropping the first 5 bytes ("--B\r\n") of parts(...) lets a "Y: 2" line
    // join the first part, one item past the case at the limit.
    const std::vector<Case> cases = {
        {"empty fields at the limit", urlencoded, std::string(maxFormItems - 1, '&'), maxFormItems},
        {"one empty field more", urlencoded, std::string(maxFormItems, '&'), 0},
        {"fields at the limit", urlencoded, "a=1" + std::string(maxFormItems - 1, '&'), maxFormItems},
        {"empty parts at the limit", multipart, parts(maxFormItems, ""), maxFormItems},
        {"one empty part more", multipart, parts(maxFormItems + 1, ""), 0},
        {"parts with a header line each, at the limit", multipart, parts(maxFormItems / 2, "X: 1\r\n"),
         maxFormItems / 2},
        {"one header line more", multipart, "--B\r\nY: 2\r\n" + parts(maxFormItems / 2, "X: 1\r\n").substr(5), 0},
        {"header lines of one part past the limit", multipart,
         "--B\r\n" + [] {
             std::string lines;
             // i runs from 0 to maxFormItems inclusive, so this single part carries maxFormItems +
             // 1 header lines with distinct names and empty values, over the limit by itself.
             for (std::size_t i = 0; i <= maxFormItems; ++i) lines += "X" + std::to_string(i) + ":\r\n";
             return lines;
         }() + "\r\nx\r\n--B--",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpRequest request = requestWith(c.contentType, c.body);
        // A refusal comes as a FormTooLarge exception rather than a short result, so it is caught
        // and checked against the 0 that marks refusal.
        try {
            // The content type string picks the parser, so each case runs exactly one of them.
            const std::size_t read = c.contentType == urlencoded ? parseUrlencodedForm(request).size()
                                                                 : parseMultiPartForm(request).size();
            EXPECT_EQ(read, c.items);
        } catch (const FormTooLarge&) {
            EXPECT_EQ(c.items, 0u) << "refused";
        }
    }
}

// What a parse builds counts in the request's memory while it grows: past the budget the parse
// is refused (OverBudget), with room it is read. A part's content is never copied: it lies in the
// request's body, so a large file costs the parse nothing of its size.
TEST(FormMemory, TextsCountedAndRefusedPastTheBudgetPartContentNeverCopied) {
    const std::size_t mib = 1024 * 1024;
    const std::string multipart = "multipart/form-data; boundary=B";
    // 2 MiB lies above the 1 MiB budget and far below 64 MiB, so each case holding it is refused
    // under the first budget and read under the second.
    const std::string longName(2 * mib, 'n');
    struct Case {
        const char* what;
        std::string contentType, body;
        std::size_t counted;  // at least this much is counted while the form is read
    };
    const std::vector<Case> cases = {
        {"a file of 4 MiB", multipart,
         "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n" + std::string(4 * mib, 'x') +
             "\r\n--B--\r\n",
         0},
        {"a part header of 2 MiB", multipart,
         "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + longName + "\"\r\n\r\nx\r\n--B--\r\n",
         2 * mib},
        {"a field of 2 MiB", "application/x-www-form-urlencoded", "a=" + longName, 2 * mib},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpRequest request = requestWith(c.contentType, c.body);
        const auto read = [&] {
            return c.contentType == multipart ? parseMultiPartForm(request).size() : parseUrlencodedForm(request).size();
        };
        // Under 1 MiB both 2 MiB cases must throw OverBudget. Under 64 MiB every case must give
        // one item, including the 4 MiB file, whose content is counted as 0.
        for (const std::size_t limit : {mib, 64 * mib}) {
            test::CountingMemory memory(limit);
            // While counted lives, what the parse builds is charged to memory, whose peak is
            // checked below.
            RequestMemory::Scope counted(&memory);
            if (c.counted > limit) {
                EXPECT_THROW(read(), OverBudget) << "within " << limit;
                continue;
            }
            EXPECT_EQ(read(), 1u) << "within " << limit;
            EXPECT_GE(memory.peak, c.counted) << "within " << limit;
            // The upper bound allows overhead. For the 2 MiB field the peak may reach 2 MiB * 4 +
            // 512 KiB = 8.5 MiB. The 4 MiB file, counted as 0, must stay within 512 KiB.
            EXPECT_LE(memory.peak, c.counted * 4 + mib / 2) << "within " << limit;
        }
    }
    // The file's bytes are those of the body, where they lie.
    const HttpRequest request = requestWith(multipart, cases[0].body);
    const std::vector<MultiPart> parts = parseMultiPartForm(request);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].body.size(), 4 * mib);
    // Both ends of the part's span lie inside request.body, so the part views the request's own
    // bytes and is usable only while request lives.
    EXPECT_GE(parts[0].body.data(), request.body.data());
    EXPECT_LE(parts[0].body.data() + parts[0].body.size(), request.body.data() + request.body.size());
}

// headerParameterValues appends to the given start every value of the named parameter in the named
// header, raw and with its quotes. Items are split at ';', blanks around '=' are allowed, and a
// quoted value keeps its ';' and '=' inside it. "filename=c" is not taken for name. When the
// header is missing, start comes back unchanged.
TEST(HeaderParameters, ValuesOfOneParameterAppendedToTheStart) {
    std::map<std::string, std::string> headers{{"content-disposition", "form-data; name=\"a\";name=b; filename=c"}};
    EXPECT_EQ(headerParameterValues({"start"}, headers, "content-disposition", "name"),
              (std::vector<std::string>{"start", "\"a\"", "b"}));
    EXPECT_EQ(headerParameterValues({}, headers, "content-type", "name"), std::vector<std::string>{});
    std::map<std::string, std::string> quoted{{"content-disposition", "form-data; name=\"a;name=b\"; filename = \"c=d\""}};
    EXPECT_EQ(headerParameterValues({}, quoted, "content-disposition", "name"), std::vector<std::string>{"\"a;name=b\""});
    EXPECT_EQ(headerParameterValues({}, quoted, "content-disposition", "filename"), std::vector<std::string>{"\"c=d\""});
    // unquoted strips a quote pair only when the text both starts and ends with one; a single '"'
    // counts as one quote only, so it stays.
    EXPECT_EQ(unquoted("\"x\""), "x");
    EXPECT_EQ(unquoted("\"x"), "\"x");
    EXPECT_EQ(unquoted("\""), "\"");
}

}  // namespace
}  // namespace qv::server
