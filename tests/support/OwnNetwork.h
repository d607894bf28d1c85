#pragma once
// A network of its own for a program a test starts: a new network namespace where only its
// loopback exists, so a port it listens on is its own whoever else runs on the machine, and
// nothing it sends leaves the machine; the display it reaches there is the test's own. Where the
// machine allows no namespace, portHeldOnlyBy() proves that what answers on a port is the program
// the test started.
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/Processes.h"

namespace qv::test {

namespace ownnetwork {

inline bool writeFile(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const size_t length = std::strlen(text);
    const bool written = ::write(fd, text, length) == ssize_t(length);
    ::close(fd);
    return written;
}

// What the process needs to enter a network namespace also as a user without privileges: the
// lines that map its own user and group into a user namespace (made before a fork, used after).
struct Maps {
    char uid[64];
    char gid[64];
    Maps() {
        std::snprintf(uid, sizeof uid, "%u %u 1\n", unsigned(::getuid()), unsigned(::getuid()));
        std::snprintf(gid, sizeof gid, "%u %u 1\n", unsigned(::getgid()), unsigned(::getgid()));
    }
};

}  // namespace ownnetwork

// Moves the calling process (a child between fork and exec: only system calls here) into a network
// namespace of its own with its loopback up, and a mount namespace of its own (what it mounts stays
// its own: see showDisplaySockets). A user without the privilege gets them inside a user namespace
// that maps the user to itself. False when the machine allows neither.
inline bool enterOwnNetwork(const ownnetwork::Maps& maps) {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
        if (!ownnetwork::writeFile("/proc/self/setgroups", "deny") ||
            !ownnetwork::writeFile("/proc/self/uid_map", maps.uid) ||
            !ownnetwork::writeFile("/proc/self/gid_map", maps.gid))
            return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// For a process that entered a network of its own: an X client there reaches a display only through
// its socket file in /tmp/.X11-unix, which any X server started in another network namespace may
// take over (see PrivateDesktop). `folder` (a desktop's socketFolder(), or empty: nothing changes)
// is mounted there in its place, so the process reaches the test's own display and no other.
inline bool showDisplaySockets(const char* folder) {
    return !folder[0] || ::mount(folder, "/tmp/.X11-unix", nullptr, MS_BIND, nullptr) == 0;
}

// Whether this machine gives a child process a network of its own (tried once in a child).
inline bool ownNetworkAllowed() {
    static const bool allowed = [] {
        const ownnetwork::Maps maps;
        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) ::_exit(enterOwnNetwork(maps) ? 0 : 1);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return allowed;
}

// The sockets listening on TCP `port` (any address, IPv4 and IPv6) in the network `pid` lives in,
// by inode.
inline std::set<unsigned long> listenersOnPort(long pid, int port) {
    std::set<unsigned long> inodes;
    for (const char* table : {"tcp", "tcp6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const size_t colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
        }
    }
    return inodes;
}

// True when something listens on `port` where process `pid` lives and every such listener is
// that process's own: then whatever answers there is that process. `why` says otherwise.
inline bool portHeldOnlyBy(long pid, int port, std::string* why) {
    const std::set<unsigned long> listening = listenersOnPort(pid, port), own = socketsOf(pid);
    std::string others;
    for (unsigned long inode : listening)
        if (!own.count(inode)) others += " socket:[" + std::to_string(inode) + "]";
    if (listening.empty() && why) *why = "nothing listens on port " + std::to_string(port);
    if (!others.empty() && why) *why = "port " + std::to_string(port) + " is also held by" + others;
    return !listening.empty() && others.empty();
}

}  // namespace qv::test
