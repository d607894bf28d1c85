#pragma once
// A mount namespace of the calling process's own, for a probe that mounts a small or read-only
// file system where a test wants one: inside a user namespace where the process has no privilege,
// with every mount private, so that nothing it mounts is seen outside and all of it goes with the
// process. Only a process of one thread can enter one: call it before any thread starts.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace qv::test {

inline bool writeProcText(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text, std::strlen(text)) == ssize_t(std::strlen(text));
    ::close(fd);
    return written;
}

// Empty on success, else why not.
inline std::string enterPrivateMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
        char uid[64], gid[64];
        std::snprintf(uid, sizeof uid, "%u %u 1\n", unsigned(::getuid()), unsigned(::getuid()));
        std::snprintf(gid, sizeof gid, "%u %u 1\n", unsigned(::getgid()), unsigned(::getgid()));
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no mount namespace: ") + std::strerror(errno);
        if (!writeProcText("/proc/self/setgroups", "deny") || !writeProcText("/proc/self/uid_map", uid) ||
            !writeProcText("/proc/self/gid_map", gid))
            return "no user namespace to mount in";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts cannot be made private: ") + std::strerror(errno);
    return {};
}

}  // namespace qv::test
