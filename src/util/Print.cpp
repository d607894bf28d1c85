/*
 * Formatting for printed output. Doubles always show a decimal part, items are joined with spaces,
 * and text is double-quoted with quotes, backslashes and control characters escaped. Lines are
 * written whole, one thread at a time, and flushed each time.
 */
#include "util/Print.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace qv::util {

std::string formatDouble(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    // to_chars gives the shortest text that reads back as the same double; 64 bytes is room for
    // any of them.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, end);
    // "3" becomes "3.0", while "1e+20" already shows it is a double and is kept as it is.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

std::string joinItems(const std::vector<std::string>& items) {
    std::string line;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) line += ' ';
        line += items[i];
    }
    return line;
}

namespace {

// A control character as "\u{X}" (its code point in upper-case hex).
void appendEscapedControl(std::string& out, unsigned codePoint) {
    char escaped[12];
    std::snprintf(escaped, sizeof escaped, "\\u{%X}", codePoint);
    out += escaped;
}

}  // namespace

std::string debugQuoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const auto c = static_cast<unsigned char>(ch);
        // U+0080..U+009F (UTF-8 C2 80..C2 9F) are control characters too: a terminal may take
        // U+009B as the start of an escape sequence.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                appendEscapedControl(out, next);
                ++i;
                continue;
            }
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    appendEscapedControl(out, c);
                } else {
                    // Other bytes, UTF-8 sequences included, are copied unchanged.
                    out.push_back(ch);
                }
        }
    }
    out += "\"";
    return out;
}

void writeLine(std::string_view line) {
    // Keeps lines from different threads from interleaving.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace qv::util
