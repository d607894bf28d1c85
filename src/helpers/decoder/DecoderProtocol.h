#pragma once
// What the program and its picture decoder (quorvane-picture-decoder) say to each other over the
// socket the decoder has as its standard input: one request, then one answer, again and again.
//
//   request: DecodeRequestHead, then `pathBytes` bytes of the path (no terminating zero)
//   answer:  DecodeAnswerHead (repeating the request's number), then either `textBytes` bytes of why it failed (UTF-8), or
//            width * height * 4 bytes of the picture, rows top first, each pixel a premultiplied
//            ARGB value in the machine's byte order (QImage::Format_ARGB32_Premultiplied)
#include <cstdint>

namespace qv::decoder {

inline constexpr std::uint32_t kRequestMagic = 0x51564452;  // "QVDR"
inline constexpr std::uint32_t kAnswerMagic = 0x51564441;   // "QVDA"

// The longest path a request may carry.
inline constexpr std::uint32_t kMaxPathBytes = 16 * 1024;
// The largest picture an answer may carry, in pixels (a 4K frame is 8.3 million).
inline constexpr std::int64_t kMaxAnswerPixels = 16'777'216;
// The longest reason an answer may carry.
inline constexpr std::uint32_t kMaxTextBytes = 4096;

struct DecodeRequestHead {
    std::uint32_t magic = kRequestMagic;
    std::int32_t boxWidth = 0;   // the picture comes back scaled to fit in this box (never larger
    std::int32_t boxHeight = 0;  // than it is stored), turned upright
    std::uint32_t pathBytes = 0;
    std::uint32_t number = 0;  // the program's number for this request, repeated by its answer
};

struct DecodeAnswerHead {
    std::uint32_t magic = kAnswerMagic;
    std::int32_t ok = 0;  // 1: a picture follows; 0 or 2: a reason follows (2: it would cost too much)
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t textBytes = 0;
    std::uint32_t number = 0;  // the number of the request this answers
};

// The decoder's limits, set on itself before it reads anything: its address space, and how long
// it waits for a request before it ends on its own (the program starts another when needed).
inline constexpr long long kDecoderAddressSpaceBytes = 640LL * 1024 * 1024;
inline constexpr int kDecoderIdleExitMs = 30'000;

}  // namespace qv::decoder
