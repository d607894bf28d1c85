#pragma once
// A folder that refuses changes to its entries (no file made, removed or renamed in it), whoever
// runs the test: a user loses the folder's write permission; root, whom permissions do not stop,
// gets the folder made immutable (ext4, xfs, btrfs keep the flag). Both are undone when the guard
// goes. Where neither holds, refusing() is false and why() says so, for the test to skip.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qv::test {

class RefusingFolder {
public:
    explicit RefusingFolder(std::string path) : path_(std::move(path)) {
        const std::string failure = refuse();
        refusing_ = failure.empty();
        if (!refusing_) why_ = "a folder that refuses changes cannot be had here: " + failure;
    }
    ~RefusingFolder() { restore(); }
    RefusingFolder(const RefusingFolder&) = delete;
    RefusingFolder& operator=(const RefusingFolder&) = delete;

    bool refusing() const { return refusing_; }
    const std::string& why() const { return why_; }
    // Undoes the refusal early (before the test looks at what stayed, or cleans up).
    void restore() {
        if (!changed_) return;
        changed_ = false;
        if (!immutable_) {
            ::chmod(path_.c_str(), mode_);
            return;
        }
        setImmutable(false);
    }

private:
    std::string refuse() {
        if (::geteuid() != 0) {
            struct stat st {};
            if (::stat(path_.c_str(), &st) != 0) return "cannot look at the folder";
            mode_ = st.st_mode & 07777;
            if (::chmod(path_.c_str(), mode_ & ~mode_t(0222)) != 0) return "cannot take its write permission";
            changed_ = true;
        } else {
            if (const std::string failure = setImmutable(true); !failure.empty()) return failure;
            immutable_ = changed_ = true;
        }
        // It refuses only where a new entry is refused.
        const std::string probe = path_ + "/.refusing-probe";
        const int made = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (made < 0) return {};
        ::close(made);
        ::unlink(probe.c_str());
        restore();
        return "it still takes new entries";
    }
    std::string setImmutable(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return std::strerror(errno);
        int flags = 0;
        std::string failure;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) failure = "its file system keeps no flags";
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        if (failure.empty() && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            failure = std::string("cannot make it immutable: ") + std::strerror(errno);
        ::close(fd);
        return failure;
    }

    std::string path_;
    std::string why_;
    mode_t mode_ = 0755;
    bool changed_ = false;
    bool immutable_ = false;
    bool refusing_ = false;
};

}  // namespace qv::test
