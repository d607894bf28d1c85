#pragma once
// The numbers by which a file or folder was long told from others: its device, inode and time of
// birth. A file made under a name the moment another was gone from it may get them all again (ext4
// hands it the freed inode and stamps its birth from a clock that moves in steps of milliseconds);
// tests use them to hold that case open.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace qv::test {

struct FileNumbers {
    // "major:minor:inode[:birth seconds.nanoseconds]", as the program's records of earlier versions
    // kept a whole identity; empty when there is nothing at the path.
    std::string place;
    unsigned long long inode = 0;
};

// Of `path` itself, not following a link.
inline FileNumbers fileNumbersOf(const std::string& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0) return {};
    FileNumbers n{std::to_string(st.stx_dev_major) + ":" + std::to_string(st.stx_dev_minor) + ":" +
                      std::to_string(static_cast<unsigned long long>(st.stx_ino)),
                  st.stx_ino};
    if (st.stx_mask & STATX_BTIME)
        n.place += ":" + std::to_string(static_cast<long long>(st.stx_btime.tv_sec)) + "." +
                   std::to_string(st.stx_btime.tv_nsec);
    return n;
}

}  // namespace qv::test
