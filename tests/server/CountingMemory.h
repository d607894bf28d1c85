#pragma once
// A request's memory count for tests of what a handler builds: it keeps what it is told up to a
// limit, refuses past it, and remembers the most it kept.
#include <algorithm>
#include <cstddef>

#include "server/RequestMemory.h"

namespace qv::server::test {

struct CountingMemory final : RequestMemory {
    explicit CountingMemory(std::size_t limit) : limit(limit) {}
    bool hold(std::size_t bytes) override {
        if (bytes > limit) return false;
        held = bytes;
        peak = std::max(peak, bytes);
        return true;
    }
    std::size_t limit;
    std::size_t held = 0;
    std::size_t peak = 0;
};

}  // namespace qv::server::test
