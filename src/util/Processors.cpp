#include "util/Processors.h"

#include <sched.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace qv::util {

std::size_t usableProcessorCount() {
    // The set may be larger than the default cpu_set_t on machines with many processors.
    for (int processors = CPU_SETSIZE; processors <= (1 << 16); processors *= 2) {
        std::vector<cpu_set_t> set(CPU_ALLOC_SIZE(processors) / sizeof(cpu_set_t) + 1);
        const std::size_t size = set.size() * sizeof(cpu_set_t);
        if (sched_getaffinity(0, size, set.data()) == 0) {
            const int count = CPU_COUNT_S(size, set.data());
            return count > 0 ? std::size_t(count) : 1;
        }
        if (errno != EINVAL) break;
    }
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

}  // namespace qv::util
