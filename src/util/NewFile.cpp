#include "util/NewFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace qv::util {

std::string numberedPath(const std::string& path, int n) {
    if (n == 0) return path;
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A dot that starts the name (a hidden file) or lies in a folder's name is no extension.
    if (dot == std::string::npos || dot <= nameStart) dot = path.size();
    return path.substr(0, dot) + "_" + std::to_string(n) + path.substr(dot);
}

int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // A file system that cannot rename so: a second link fails where the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

namespace {

// Tries `wanted`, then its numbered names, with `take`, which returns 0 or the errno; EEXIST moves
// on to the next name. Beyond a thousand taken names something else is wrong: say the name is taken.
int takeFreeName(const std::string& wanted, std::string* taken,
                 const std::function<int(const std::string&)>& take) {
    for (int n = 0; n < 1000; ++n) {
        const std::string candidate = numberedPath(wanted, n);
        const int error = take(candidate);
        if (error == EEXIST) continue;
        if (error == 0 && taken) *taken = candidate;
        return error;
    }
    return EEXIST;
}

}  // namespace

int renameToFreeName(const std::string& from, const std::string& wanted, std::string* taken,
                     const std::function<void(const std::string&)>& beforeEach) {
    return takeFreeName(wanted, taken, [&](const std::string& candidate) {
        if (beforeEach) beforeEach(candidate);
        return renameNoReplace(from, candidate);
    });
}

UniqueFd createUnnamedIn(const std::string& folder, int* error) {
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (!fd.valid() && error) *error = errno;
    return fd;
}

int nameToFreeName(int fd, const std::string& wanted, std::string* taken) {
    const std::string unnamed = "/proc/self/fd/" + std::to_string(fd);
    return takeFreeName(wanted, taken, [&](const std::string& candidate) {
        // linkat never replaces what is at the name, a link included.
        return ::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    });
}

UniqueFd createHiddenBeside(const std::string& path, const std::string& tag, std::string* made, int* error,
                            const std::function<void(const std::string&)>& beforeEach,
                            const std::function<void(int fd)>& beforeNamed) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 61);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // An unnamed file first, where the file system makes one: it gets its name only once
    // `beforeNamed` has seen it, so a kill at any instant leaves no named file it has not seen.
    UniqueFd unnamed(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    const std::string unnamedPath = unnamed.valid() ? "/proc/self/fd/" + std::to_string(unnamed.get()) : std::string();
    int lastError = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string hidden = folder + "." + name + tag;
        for (int i = 0; i < 6; ++i) hidden += letters[pick(random)];
        if (beforeEach) beforeEach(hidden);
        if (unnamed.valid()) {
            if (beforeNamed) beforeNamed(unnamed.get());
            // linkat never replaces what is at the name, a link included.
            if (::linkat(AT_FDCWD, unnamedPath.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                if (made) *made = hidden;
                return unnamed;
            }
            lastError = errno;
            if (lastError == EEXIST) continue;
            // No /proc to name it through: made by name below.
            unnamed.reset();
        }
        // O_EXCL refuses any entry at the name, a link too: nothing is written through one.
        UniqueFd fd(::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.valid()) {
            if (beforeNamed) beforeNamed(fd.get());
            if (made) *made = hidden;
            return fd;
        }
        lastError = errno;
        if (lastError != EEXIST) break;
    }
    if (error) *error = lastError;
    return UniqueFd();
}

int writeAll(int fd, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, at, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return EIO;
        at += written;
        size -= size_t(written);
    }
    return 0;
}

bool isFileAt(int fd, const std::string& path) {
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

bool removeIfFileAt(int fd, const std::string& path) {
    return isFileAt(fd, path) && ::unlink(path.c_str()) == 0;
}

}  // namespace qv::util
