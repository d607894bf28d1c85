// Feeds arbitrary bytes as a settings text: to the parsers of the camera's and the receiver's
// texts, and to the cutting into output chunks. A text that can be cut is joined again from its
// chunks as a device would receive them, and must come back whole (CR LF as LF). Traps when a
// parsed value is empty or spans lines, a text needs more chunks than an index can count, or the
// joined text differs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "capture/hid/HIDReports.h"
#include "capture/hid/SettingsText.h"

namespace {

// A value is never empty, and an LF in it can only be the second half of a CR LF pair (which does
// not end a line).
template <typename Settings>
void checkValues(const Settings& settings) {
    for (const auto& [key, value] : settings) {
        if (value.empty()) __builtin_trap();
        for (std::size_t i = value.find('\n'); i != std::string::npos; i = value.find('\n', i + 1))
            if (i == 0 || value[i - 1] != '\r') __builtin_trap();
    }
}

std::string withoutCRLF(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkValues(qv::hid::parseCameraSettings(text));
    checkValues(qv::hid::parseDongleSettings(text));

    std::vector<qv::hid::OutputReport> chunks;
    try {
        chunks = qv::hid::makeSettingsChunks(qv::hid::QVHIDCommand::CMD_SET_CAMERA_SETTINGS, text);
    } catch (const qv::hid::SettingsTextError&) {
        return 0;
    }
    if (chunks.empty() || chunks.size() > qv::hid::maxSettingsChunks) __builtin_trap();
    qv::hid::SettingsTextAssembler assembler;
    std::optional<std::string> joined;
    for (const qv::hid::OutputReport& report : chunks) {
        qv::hid::SettingsChunk chunk;
        chunk.tag = 'P';
        chunk.index = report[5];
        chunk.last = (report[6] & 0x80) != 0;
        const std::size_t count = report[6] & 0x7F;
        if (count == 0 || count > qv::hid::settingsCharactersPerChunk) __builtin_trap();
        chunk.text.assign(reinterpret_cast<const char*>(report.data() + 7), count);
        if (joined) __builtin_trap();  // a chunk after the one flagged last
        joined = assembler.add(chunk);
    }
    if (!joined || *joined != withoutCRLF(text)) __builtin_trap();
    return 0;
}
