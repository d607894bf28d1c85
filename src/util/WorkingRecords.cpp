#include "util/WorkingRecords.h"

#include "util/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>

namespace qv::util {

namespace {

constexpr int kAttempts = 100;
constexpr size_t kLargestRecord = 64 * 1024;
const std::string kSuffix = ".note";

// Each field ends with a NUL: paths may hold any other byte, a line break among them.
std::string encoded(const RecordFields& fields) {
    std::string out;
    for (const std::string& f : fields) {
        out += f;
        out += '\0';
    }
    return out;
}

// Records of earlier versions held one path and no NUL: that path is their one field.
RecordFields decoded(const std::string& text) {
    RecordFields fields;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find('\0', from);
        if (end == std::string::npos) {
            fields.push_back(text.substr(from));
            break;
        }
        fields.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return fields;
}

template <typename Generator>
std::string randomLetters(size_t count, Generator& generator) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<int> pick(0, 61);
    std::string out;
    for (size_t i = 0; i < count; ++i) out += letters[pick(generator)];
    return out;
}

std::string randomName() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return randomLetters(12, generator) + kSuffix;
}

bool makeFolders(const std::string& folder) {
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, const std::string& text) {
    if (::ftruncate(fd, 0) != 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Kept in a record as "<place>[ generation=<n>][ mark=<letters>]", where the place is
// "<device major>:<minor>:<inode>[:<birth seconds>.<nanoseconds>]", as earlier versions kept the
// whole identity.
struct Identity {
    std::string place;       // what a file made later under the name may share
    std::string generation;  // empty where the file system keeps none
    std::string mark;        // empty where the entry carries none
};

constexpr const char* kGeneration = "generation=";
constexpr const char* kMark = "mark=";
constexpr const char* kMarkAttribute = "user.quorvane.entry";
constexpr size_t kMarkLetters = 32;

std::string encodedIdentity(const Identity& id) {
    if (id.place.empty()) return {};
    std::string out = id.place;
    if (!id.generation.empty()) out += std::string(" ") + kGeneration + id.generation;
    if (!id.mark.empty()) out += std::string(" ") + kMark + id.mark;
    return out;
}

Identity decodedIdentity(const std::string& text) {
    Identity id;
    size_t from = 0;
    for (bool first = true; from <= text.size(); first = false) {
        size_t end = text.find(' ', from);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(from, end - from);
        if (first) {
            id.place = part;
        } else if (part.rfind(kGeneration, 0) == 0) {
            id.generation = part.substr(std::strlen(kGeneration));
        } else if (part.rfind(kMark, 0) == 0) {
            id.mark = part.substr(std::strlen(kMark));
        }
        from = end + 1;
    }
    return id;
}

// The place of the entry `fd` is open on (an O_PATH descriptor too), and its type.
std::string placeOf(int fd, mode_t* type) {
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO | STATX_BTIME, &st) !=
        0)
        return {};
    if (type) *type = st.stx_mode & S_IFMT;
    std::string out = std::to_string(st.stx_dev_major) + ":" + std::to_string(st.stx_dev_minor) + ":" +
                      std::to_string(static_cast<unsigned long long>(st.stx_ino));
    if (st.stx_mask & STATX_BTIME)
        out += ":" + std::to_string(static_cast<long long>(st.stx_btime.tv_sec)) + "." +
               std::to_string(st.stx_btime.tv_nsec);
    return out;
}

// The number the file system drew for this inode when it made it (ext2/3/4, XFS, btrfs, f2fs);
// empty where it keeps none. Zero is taken for none: a file system that answers but keeps nothing.
std::string generationOf(int fd) {
    long storage = 0;  // the file systems write an int; the request is declared with a long
    if (::ioctl(fd, FS_IOC_GETVERSION, &storage) != 0) return {};
    unsigned int generation = 0;
    std::memcpy(&generation, &storage, sizeof generation);
    return generation == 0 ? std::string() : std::to_string(generation);
}

bool isMarkLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string markOf(int fd) {
    char value[kMarkLetters + 1];
    const ssize_t n = ::fgetxattr(fd, kMarkAttribute, value, sizeof value);
    if (n != ssize_t(kMarkLetters)) return {};
    const std::string mark(value, size_t(n));
    for (const char c : mark)
        if (!isMarkLetter(c)) return {};
    return mark;
}

// A file or folder's full identity, read through a descriptor that opens neither a device nor a
// pipe and follows no link: the entry is taken as it is (O_PATH), and only a file or a folder is
// opened for reading, through that very descriptor.
Identity identityAt(const std::string& path) {
    Identity id;
    const UniqueFd entry(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.valid()) return id;
    mode_t type = 0;
    id.place = placeOf(entry.get(), &type);
    if (id.place.empty() || (type != S_IFREG && type != S_IFDIR)) return id;
    const std::string self = "/proc/self/fd/" + std::to_string(entry.get());
    const UniqueFd readable(::open(
        self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (type == S_IFDIR ? O_DIRECTORY : 0)));
    // Without /proc or the right to read it, only the place is known: nothing tells it apart.
    if (!readable.valid() || placeOf(readable.get(), nullptr) != id.place) return id;
    id.generation = generationOf(readable.get());
    id.mark = markOf(readable.get());
    return id;
}

}  // namespace

std::string defaultRecordsFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data && data[0] == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::string(home) + "/.local/share";
    } else {
        return {};
    }
    return base + "/Quorvane/unfinished";
}

WorkingRecord::WorkingRecord(const std::string& folder, const RecordFields& fields) {
    if (folder.empty() || !makeFolders(folder)) return;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string path = folder + "/" + randomName();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return;
        }
        // Waits for a start that may be looking at the new, still empty record (it leaves an
        // empty one alone).
        if (::flock(fd, LOCK_EX) != 0 || !writeAll(fd, encoded(fields))) {
            ::unlink(path.c_str());
            ::close(fd);
            return;
        }
        path_ = path;
        fd_ = fd;
        fields_ = fields;
        return;
    }
}

WorkingRecord::~WorkingRecord() {
    close();
}

void WorkingRecord::close() {
    if (fd_ >= 0) ::unlink(path_.c_str());
    leave();
}

void WorkingRecord::leave() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    path_.clear();
    fields_.clear();
}

WorkingRecord::WorkingRecord(WorkingRecord&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), fields_(std::move(other.fields_)) {}

WorkingRecord& WorkingRecord::operator=(WorkingRecord&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        fields_ = std::move(other.fields_);
    }
    return *this;
}

bool WorkingRecord::rewrite(const RecordFields& fields) {
    if (fd_ < 0 || !writeAll(fd_, encoded(fields))) return false;
    fields_ = fields;
    return true;
}

bool WorkingRecord::add(const RecordFields& more) {
    RecordFields all = fields_;
    all.insert(all.end(), more.begin(), more.end());
    return rewrite(all);
}

void followAbandonedRecords(const std::string& folder,
                            const std::function<bool(const RecordFields&)>& follow) {
    if (folder.empty()) return;
    static std::mutex passes;
    const std::lock_guard<std::mutex> onePass(passes);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > kSuffix.size() &&
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
            names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        // Held: its maker runs.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || text.size() > kLargestRecord) break;
            text.append(buffer, size_t(n));
        }
        // An empty record is one being made this instant (its maker waits for this lock).
        if (!text.empty() && text.size() <= kLargestRecord && follow(decoded(text))) ::unlink(path.c_str());
        ::close(fd);
    }
}

std::string identityOf(const std::string& path) {
    return encodedIdentity(identityAt(path));
}

std::string identityToRecord(int fd) {
    Identity id;
    id.place = placeOf(fd, nullptr);
    if (id.place.empty()) return {};
    id.generation = generationOf(fd);
    if (id.generation.empty()) {
        // Drawn from the system each time: a forked child does not repeat its parent's marks.
        std::random_device system;
        const std::string mark = randomLetters(kMarkLetters, system);
        // Kept only where the file system stores it and gives it back.
        if (::fsetxattr(fd, kMarkAttribute, mark.data(), mark.size(), 0) == 0 && markOf(fd) == mark)
            id.mark = mark;
    }
    return encodedIdentity(id);
}

Sameness samenessTo(const std::string& recordedIdentity, const std::string& path) {
    const Identity was = decodedIdentity(recordedIdentity);
    const Identity now = identityAt(path);
    if (now.place.empty() || (!was.place.empty() && was.place != now.place)) return Sameness::another;
    bool told = false;
    for (const auto& [recorded, found] :
         {std::pair{was.generation, now.generation}, std::pair{was.mark, now.mark}}) {
        if (recorded.empty()) continue;
        if (found.empty()) return Sameness::cannotTell;  // not readable now
        if (found != recorded) return Sameness::another;
        told = true;
    }
    return told && !was.place.empty() ? Sameness::same : Sameness::cannotTell;
}

std::string recordValue(const RecordFields& fields, const std::string& key) {
    for (size_t i = 0; i + 1 < fields.size(); i += 2)
        if (fields[i] == key) return fields[i + 1];
    return {};
}

}  // namespace qv::util
