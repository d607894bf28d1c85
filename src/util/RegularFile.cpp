/*
 * Opens a path read-only in a mode that cannot block. It then checks, by fstat on that very
 * descriptor, that it is a regular file, so the kind checked is the kind that will be read.
 * Anything else is refused with text naming its kind. isRegularFile applies the same test through
 * stat or lstat without opening.
 */
#include "util/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace qv::util {

namespace {

const char* kindOf(mode_t mode) {
    // Only lstat in isRegularFile can see a link; with O_NOFOLLOW, open fails with ELOOP instead.
    if (S_ISLNK(mode)) return "a symbolic link, which is not followed here";
    if (S_ISDIR(mode)) return "a folder, not a regular file";
    if (S_ISFIFO(mode)) return "a pipe (FIFO), not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
    return "not a regular file";
}

}  // namespace

RegularFile openRegularFile(const std::string& path, bool followLinks) {
    RegularFile result;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (!followLinks) flags |= O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd.valid()) {
        // The error is strerror's text, for example ELOOP for a link refused.
        result.error = std::strerror(errno);
        return result;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = kindOf(st.st_mode);
        return result;
    }
    // Reads of a regular file never wait on a writer; blocking mode keeps short reads ordinary.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    // The size as of the open; later growth is not reflected.
    result.size = static_cast<long long>(st.st_size);
    result.fd = std::move(fd);
    return result;
}

bool isRegularFile(const std::string& path, bool followLinks, std::string* error) {
    struct stat st {};
    // lstat reports the link itself, which kindOf then names.
    const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error) *error = kindOf(st.st_mode);
        return false;
    }
    return true;
}

}  // namespace qv::util
