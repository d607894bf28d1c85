#pragma once
// Form bodies of a parsed request: URL-encoded pairs and multipart parts, and the parameters of
// a header value such as `form-data; name="a"; filename="b.png"`.
//
// Neither parser fails on what it reads: a request of another type, a body that is not UTF-8
// where text is needed, or a malformed body gives what could be read (often nothing). The
// multipart reader never reads past the body: a part whose closing marker is missing is no part.
// A form of more items than any form a person fills in is refused whole (FormTooLarge), as a body
// past the server's limit is: what a form costs stays a small multiple of its body however small
// its items are.
//
// What a parse builds (the texts of fields and of part headers) counts in the request's memory as
// it grows (RequestMemory.h); where the budget has no room for it the parse throws OverBudget,
// which the server answers with 503 and Retry-After. A multipart part's content is never copied:
// it is a view into the request's body, which the server counts already.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server/HttpRequest.h"

namespace qv::server {

// The most items a form may hold: the fields of a URL-encoded body; the parts of a multipart body
// and their header lines together (a browser sends two or three lines a part). The forms of the
// demonstration send two fields (sign-in) and up to three files (upload); no form that a person
// fills in comes near a few thousand. Each item costs its text and about a hundred bytes, so a
// form at the limit holds well under a megabyte beyond its body.
inline constexpr std::size_t maxFormItems = 4096;

// A form of more than maxFormItems items; the caller answers 413, as for a body too large.
class FormTooLarge : public std::length_error {
public:
    FormTooLarge() : std::length_error("form of more than " + std::to_string(maxFormItems) + " items") {}
};

// One part of a multipart body.
struct MultiPart {
    // Header names lower-cased, values trimmed of blanks and tabs; a repeated name keeps the last.
    std::map<std::string, std::string> headers;
    // The part's content bytes, inside the body of the request it was read from: valid as long as
    // that request lives with its body unchanged.
    std::span<const std::uint8_t> body;

    // The "name" and "filename" parameters of the "content-disposition" header, one pair of
    // enclosing double quotes removed; absent when the header or the parameter is.
    std::optional<std::string> name() const;
    std::optional<std::string> fileName() const;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of an "application/x-www-form-urlencoded" body, in body order. A piece that is not
// exactly name=value, or that does not decode, gives a pair of two empty texts at its place.
// "+" becomes a blank before percent escapes are decoded, so "%2B" stays a plus sign.
// Throws FormTooLarge for more than maxFormItems pieces, before any is decoded, and OverBudget
// where the request's memory budget has no room for the decoded texts.
FormPairs parseUrlencodedForm(const HttpRequest& request);

// The parts of a "multipart/form-data" body, in body order. Throws FormTooLarge once the parts
// and their header lines come to more than maxFormItems, and OverBudget as above. The parts look
// into the request's body: a request about to go has none to give.
std::vector<MultiPart> parseMultiPartForm(const HttpRequest& request);
std::vector<MultiPart> parseMultiPartForm(HttpRequest&& request) = delete;

// `into` followed by the values of `parameter` in the `header` value of `headers`: the value split
// at each ";" outside double quotes, each piece trimmed, and every piece "parameter=value" gives
// what follows its first "=", trimmed (a quoted value with its quotes).
std::vector<std::string> headerParameterValues(std::vector<std::string> into,
                                               const std::map<std::string, std::string>& headers,
                                               const std::string& header, const std::string& parameter);

// The text without one pair of enclosing double quotes.
std::string unquoted(const std::string& text);

}  // namespace qv::server
