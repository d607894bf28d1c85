#pragma once
// Opening a file someone else named (a picture in the teacher's folders, an import's source, the
// settings, a bookmark's picture) only where it is a regular file. The open itself never blocks:
// a FIFO, socket or device is refused at once with a reason that names it, and is never read.
#include <string>

#include "util/UniqueFd.h"

namespace qv::util {

struct RegularFile {
    UniqueFd fd;         // open for reading, blocking mode; invalid where refused
    long long size = 0;  // in bytes, when opened
    std::string error;   // why it was refused: strerror's text, or "not a regular file"
    bool opened() const { return fd.valid(); }
};

// Opens `path` for reading if it is a regular file. With `followLinks` false a link at `path` is
// refused too (ELOOP). The descriptor is close-on-exec.
RegularFile openRegularFile(const std::string& path, bool followLinks = true);

// Whether `path` names a regular file (following links as openRegularFile does), without opening
// it; `error`, when given, is set to why not.
bool isRegularFile(const std::string& path, bool followLinks = true, std::string* error = nullptr);

}  // namespace qv::util
