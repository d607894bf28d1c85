#pragma once
// Whether the file system of a folder lets a record tell the very file its maker made from one
// made later under the same name: it keeps an inode generation number (ext4, XFS, btrfs) or takes
// the maker's mark (user extended attributes: tmpfs since Linux 6.6). Where it keeps neither
// (ramfs, vfat, tmpfs of older kernels), the start-up clean-up rightly leaves what a killed run made
// in place and reports it; the tests of that clean-up check what fits the folder they work in, and
// say which case they ran.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace qv::test {

// The file system's name where it is one of the usual ones, else its magic number.
inline std::string fileSystemOf(const std::string& folder) {
    static const struct {
        unsigned long magic;
        const char* name;
    } known[] = {{0xEF53, "ext2/3/4"}, {0x58465342, "xfs"},      {0x9123683E, "btrfs"},
                 {0xF2F52010, "f2fs"}, {0x01021994, "tmpfs"},    {0x858458F6, "ramfs"},
                 {0x4D44, "vfat"},     {0x794C7630, "overlayfs"}};
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return "unknown";
    for (const auto& k : known)
        if (static_cast<unsigned long>(fs.f_type) == k.magic) return k.name;
    char magic[32];
    std::snprintf(magic, sizeof magic, "0x%lX", static_cast<unsigned long>(fs.f_type));
    return magic;
}

// What the file system of `folder` keeps for a new file, asked of the file system itself (not of the
// program's code under test): an inode generation number, a user extended attribute. True where it
// keeps either. Says on standard output which, and what the calling test checks therefore: `ifTold`
// or `ifNot`.
inline bool entriesToldApartIn(const std::string& folder, const std::string& ifTold,
                               const std::string& ifNot) {
    std::string path = folder + "/.probe-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    bool generation = false, attribute = false;
    if (fd >= 0) {
        long storage = 0;  // the file systems write an int
        unsigned int number = 0;
        if (::ioctl(fd, FS_IOC_GETVERSION, &storage) == 0) {
            std::memcpy(&number, &storage, sizeof number);
            generation = number != 0;
        }
        char back[8] = {};
        attribute = ::fsetxattr(fd, "user.probe", "probe", 5, 0) == 0 &&
                    ::fgetxattr(fd, "user.probe", back, sizeof back) == 5 &&
                    std::memcmp(back, "probe", 5) == 0;
        ::close(fd);
        ::unlink(path.c_str());
    }
    const bool told = generation || attribute;
    std::cout << "[   NOTE   ] " << folder << " (" << fileSystemOf(folder) << ") keeps "
              << (generation  ? "inode generation numbers"
                  : attribute ? "extended attributes"
                              : "neither inode generation numbers nor extended attributes")
              << ": " << (told ? ifTold : ifNot) << std::endl;
    return told;
}

}  // namespace qv::test
