// Feeds arbitrary bytes to the input-report parser as a device's stream of reports of any length
// (each opened by a length byte), joining the settings chunks they carry as the link does.
// Traps when a button other than 3-6 comes out, a chunk holds more than its report can, the hex
// form of a report has the wrong length, or a joined text grows past what 256 chunks can hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "capture/hid/HIDReports.h"

namespace {

// 14 Latin-1 characters a chunk, each at most two bytes of UTF-8.
constexpr std::size_t longestText = qv::hid::maxSettingsChunks * qv::hid::settingsCharactersPerChunk * 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::hid::SettingsTextAssembler assembler;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at] % 72, size - at - 1);
        const std::span<const std::uint8_t> report(data + at + 1, length);
        at += 1 + length;

        const qv::hid::InputReportContent content = qv::hid::parseInputReport(report);
        if (content.button && (*content.button < 3 || *content.button > 6)) __builtin_trap();
        if (!content.chunk) continue;
        // The link prints a chunk's report in hex.
        if (qv::hid::hexText(report).size() != 3 * report.size()) __builtin_trap();
        const qv::hid::SettingsChunk& chunk = *content.chunk;
        if (chunk.tag != 'P' && chunk.tag != 'Q') __builtin_trap();
        if (chunk.text.size() > 2 * qv::hid::settingsCharactersPerChunk) __builtin_trap();
        const auto completed = assembler.add(chunk);
        if (completed && completed->size() > longestText) __builtin_trap();
        (void)qv::hid::debugQuoted(chunk.text);
    }
    if (assembler.cameraText().size() > longestText || assembler.dongleText().size() > longestText) __builtin_trap();
    return 0;
}
