#pragma once
// How many processors this process may run on.

#include <cstddef>

namespace qv::util {

// The processors the calling thread may be scheduled on (its CPU affinity, as `taskset` or a
// container's cpuset leaves it), at least 1. std::thread::hardware_concurrency() counts every
// processor of the machine instead, so a program pinned to 2 of 8 would start 8 threads that
// only take turns.
std::size_t usableProcessorCount();

}  // namespace qv::util
