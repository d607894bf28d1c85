#pragma once
// How many connections the process's descriptors allow. The usual soft limit of 1,024 is only a
// default, the hard limit is what the system grants: as nginx's worker_rlimit_nofile, a server
// raises the first toward the second at start and takes clients in by what it then has.
#include <cstddef>

namespace qv::server {

// Raises the soft limit of open descriptors toward the hard one, to at most `most` (a process
// that walks every possible descriptor, to close them in a child, pays for each), and returns the
// soft limit now in force.
std::size_t raiseDescriptorLimit(std::size_t most = 65536);

// The connection cap that a soft limit of `descriptors` allows: each connection may hold a file
// it sends and, told 503 at the cap, linger beside the one that took its place, and the rest of
// the program keeps a few hundred for itself. Never below 256 (what 1,024 descriptors allow) nor
// above 4,096.
std::size_t connectionCapFor(std::size_t descriptors);

}  // namespace qv::server
