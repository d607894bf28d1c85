/*
 * Raises the process's soft limit of open descriptors toward the hard limit, never past `most`,
 * and turns the resulting soft limit into a cap on connections.
 */
#include "server/DescriptorLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace qv::server {

std::size_t raiseDescriptorLimit(std::size_t most) {
    rlimit limit{};
    // A limit that cannot be read is taken as 1024.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(most) : std::min<rlim_t>(limit.rlim_max, most);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? most : static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t connectionCapFor(std::size_t descriptors) {
    constexpr std::size_t keptForTheProgram = 256;
    const std::size_t free = descriptors > keptForTheProgram ? descriptors - keptForTheProgram : 0;
    // Example: 1,024 descriptors give (1024 − 256) / 3 = 256; 65,536 give 21,760, clamped to
    // 4,096.
    return std::clamp<std::size_t>(free / 3, 256, 4096);
}

}  // namespace qv::server
