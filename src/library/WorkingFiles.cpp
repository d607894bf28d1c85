#include "library/WorkingFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qv::library {

namespace {

constexpr int kNameLimit = 255;  // bytes of one name on the file systems the program writes to
constexpr int kAttempts = 100;

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

QString randomLetters(int count) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString out;
    for (int i = 0; i < count; ++i) out += QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]);
    return out;
}

// lstat: false when there is nothing at `path`.
bool entryStatus(const QString& path, struct stat* st) { return ::lstat(encoded(path).constData(), st) == 0; }

bool ownedByUs(const struct stat& st) { return st.st_uid == ::geteuid(); }

std::string encodedString(const QString& path) {
    return encoded(path).toStdString();
}

constexpr const char* kEntry = "working entry";
constexpr const char* kMade = "made";
constexpr const char* kInPlaceOf = "in place of";  // an earlier entry moved aside for a new one

// What `make` reports: an errno value, or 0 and a descriptor open on the new entry (-1 where it
// was made but cannot be opened).
struct Made {
    int failure = 0;
    int fd = -1;
};

// Tries names until one is free; `make` creates the entry. Each name is written into `record`
// before it is tried, and the made entry's identity after.
template <typename Make>
std::optional<QString> createUnder(const QString& folder, const QString& name, const QString& tag,
                                   util::WorkingRecord& record, Make make, QString* error) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString path = QDir(folder).filePath(workingName(name, tag));
        // Without a record (no data folder) the entry is still made: a killed run then leaves it
        // for good, but never anyone's file in danger.
        if (record.kept()) record.rewrite({kEntry, encodedString(QFileInfo(path).absoluteFilePath())});
        const Made made = make(path);
        if (made.failure == 0) {
            // Without an identity the record still names the entry, which a later start then leaves.
            if (record.kept() && made.fd >= 0) record.add({kMade, util::identityToRecord(made.fd)});
            return path;
        }
        if (made.failure != EEXIST) {
            if (error) *error = QString::fromLocal8Bit(std::strerror(made.failure));
            return std::nullopt;
        }
    }
    if (error) *error = QStringLiteral("no free working name in ") + folder;
    return std::nullopt;
}

util::WorkingRecord newRecord(const QString& recordsFolder,
                              const util::RecordFields& fields = {kEntry, std::string()}) {
    const QString where = recordsFolder.isEmpty() ? defaultRecordsFolder() : recordsFolder;
    return util::WorkingRecord(encodedString(where), fields);
}

// renameat2(): `flags` RENAME_NOREPLACE or RENAME_EXCHANGE.
int renameWith(const QString& from, const QString& to, unsigned int flags) {
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 28)
    return ::renameat2(AT_FDCWD, encoded(from).constData(), AT_FDCWD, encoded(to).constData(), flags);
#else
    return int(::syscall(SYS_renameat2, AT_FDCWD, encoded(from).constData(), AT_FDCWD,
                         encoded(to).constData(), flags));
#endif
}

// The file system (or the kernel) does not take renameat2's flag.
bool flagRefused(int error) {
    return error == EINVAL || error == ENOSYS;
}

}  // namespace

bool renameToFree(const QString& from, const QString& to) {
    if (renameWith(from, to, RENAME_NOREPLACE) == 0) return true;
    if (!flagRefused(errno)) return false;
    struct stat st {};
    if (entryStatus(to, &st)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(encoded(from).constData(), encoded(to).constData()) == 0;
}

namespace {

// The entry at `path`, not following a link: a folder opened for reading, so that its identity can
// be complete; anything else as a mere place.
UniqueFd openEntry(const QString& path) {
    UniqueFd fd(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() && (errno == ENOTDIR || errno == ELOOP))
        fd = UniqueFd(::open(encoded(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    return fd;
}

std::string absolute(const QString& path) {
    return encodedString(QFileInfo(path).absoluteFilePath());
}

bool inOneFolder(const QString& a, const QString& b) {
    return QFileInfo(a).absolutePath() == QFileInfo(b).absolutePath();
}

// An entry a killed run moved aside for a new one at `place` (the record `fields`), where nothing took
// that place: it goes back. Nothing where the place is taken (the entry then goes as any other);
// otherwise whether the record is done with.
std::optional<bool> putBack(const QString& path, const struct stat& st, const QString& place,
                            const util::RecordFields& fields, AbandonedEntries& result) {
    struct stat there {};
    if (!inOneFolder(path, place) || entryStatus(place, &there) || errno != ENOENT) return std::nullopt;
    if (util::samenessTo(util::recordValue(fields, kMade), encodedString(path)) == util::Sameness::another)
        return true;
    const WorkingLock lock(path);
    if (S_ISDIR(st.st_mode) && !lock.held()) return false;  // still used by someone: later
    if (renameToFree(path, place))
        result.restored << place;
    else
        result.leftInPlace << path;
    return true;
}

}  // namespace

WorkingLock::WorkingLock(const QString& path) {
    UniqueFd fd(::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) fd_ = std::move(fd);
}

QString workingName(const QString& name, const QString& tag) {
    const QString tail = QStringLiteral(".") + tag + QStringLiteral("-") + randomLetters(6) + QStringLiteral(".part");
    const qsizetype room = kNameLimit - 1 - encoded(tail).size();
    QString kept = name;
    while (!kept.isEmpty() && encoded(kept).size() > room) {
        kept.chop(1);
        if (!kept.isEmpty() && kept.back().isHighSurrogate()) kept.chop(1);
    }
    return QStringLiteral(".") + kept + tail;
}

bool isWorkingName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^\\.[\\s\\S]*\\.[a-z]+-[A-Za-z0-9]{6}\\.part$"));
    return pattern.match(name).hasMatch();
}

QString defaultRecordsFolder() {
    return QFile::decodeName(QByteArray::fromStdString(util::defaultRecordsFolder()));
}

std::optional<WorkingFile> createWorkingFile(const QString& folder, const QString& name, const QString& tag,
                                             QString* error, const QString& recordsFolder) {
    util::WorkingRecord record = newRecord(recordsFolder);
    UniqueFd fd;
    const std::optional<QString> path = createUnder(
        folder, name, tag, record,
        [&](const QString& p) {
            fd = UniqueFd(::open(encoded(p).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            return fd.valid() ? Made{0, fd.get()} : Made{errno};
        },
        error);
    if (!path) return std::nullopt;
    return WorkingFile{std::move(record), *path, std::move(fd), WorkingLock(*path)};
}

std::optional<WorkingFolder> createWorkingFolder(const QString& folder, const QString& name,
                                                 const QString& tag, QString* error,
                                                 const QString& recordsFolder) {
    util::WorkingRecord record = newRecord(recordsFolder);
    UniqueFd opened;
    const std::optional<QString> path = createUnder(
        folder, name, tag, record,
        [&](const QString& p) {
            if (::mkdir(encoded(p).constData(), 0777) != 0) return Made{errno};
            opened =
                UniqueFd(::open(encoded(p).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            return Made{0, opened.get()};
        },
        error);
    if (!path) return std::nullopt;
    return WorkingFolder{std::move(record), *path, WorkingLock(*path)};
}

bool removeEntry(const QString& path) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(encoded(path).toStdString()), ec);
    return !ec;
}

bool putInPlace(const WorkingFolder& staging, const QString& target, QString* error,
                const QString& recordsFolder) {
    const auto failed = [&](const QString& what) {
        if (error) *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    };
    // The first time, nothing is there to replace.
    if (renameToFree(staging.path, target)) return true;
    if (errno != EEXIST) return failed(QStringLiteral("moving it in"));
    const UniqueFd earlier = openEntry(target);
    if (!earlier.valid()) return failed(QStringLiteral("opening what is there"));
    const std::string identity = util::identityToRecord(earlier.get());
    {
        util::WorkingRecord record =
            newRecord(recordsFolder, {kEntry, absolute(staging.path), kMade, identity});
        if (renameWith(staging.path, target, RENAME_EXCHANGE) == 0) {
            if (!removeEntry(staging.path)) record.leave();  // for the next start
            return true;
        }
        if (!flagRefused(errno)) return failed(QStringLiteral("exchanging it with what is there"));
    }
    // A file system that cannot exchange two names: the earlier entry is moved aside first, and
    // the name is empty until the new folder takes it. The record made before says where the
    // earlier entry belongs, so that a run killed in between has it put back at the next start.
    const QFileInfo place(target);
    QString aside;
    util::WorkingRecord record;
    for (int attempt = 0;; ++attempt) {
        if (attempt == kAttempts) return failed(QStringLiteral("finding a free working name"));
        aside = QDir(place.path()).filePath(workingName(place.fileName(), QStringLiteral("earlier")));
        record = newRecord(recordsFolder,
                           {kEntry, absolute(aside), kMade, identity, kInPlaceOf, absolute(target)});
        if (renameToFree(target, aside)) break;
        if (errno != EEXIST) return failed(QStringLiteral("moving what is there aside"));
    }
    if (!renameToFree(staging.path, target)) {
        const int why = errno;
        if (!renameToFree(aside, target)) record.leave();  // put back at the next start
        errno = why;
        return failed(QStringLiteral("moving it in"));
    }
    if (!removeEntry(aside)) record.leave();
    return true;
}

AbandonedEntries removeAbandonedWorkingEntries(const QString& recordsFolder,
                                               const std::function<void(const QString&)>& beforeFolder) {
    AbandonedEntries result;
    util::followAbandonedRecords(encodedString(recordsFolder), [&](const util::RecordFields& fields) {
        // Records of earlier versions named one GIF being written, and nothing else.
        const bool earlier = fields.size() == 1;
        if (!earlier && (fields.size() < 2 || fields[0] != kEntry)) return false;  // another maker's
        const QString path = QFile::decodeName(QByteArray::fromStdString(earlier ? fields[0] : fields[1]));
        struct stat st {};
        if (path.isEmpty()) return true;
        // Never made, or already in its place; unless its folder is away (a disk not mounted), when
        // the record waits for it.
        if (!entryStatus(path, &st)) return QFileInfo(QFileInfo(path).absolutePath()).isDir();
        // Moved aside for a new entry: back into its place where nothing took it.
        const std::string place = earlier ? std::string() : util::recordValue(fields, kInPlaceOf);
        if (!place.empty() && ownedByUs(st) && isWorkingName(QFileInfo(path).fileName()))
            if (const std::optional<bool> done =
                    putBack(path, st, QFile::decodeName(QByteArray::fromStdString(place)), fields, result))
                return *done;
        // Only the very entry the record names: of this user, no link, under a working name, and
        // the one its identity names. The record is done with either way.
        if (!ownedByUs(st) || !isWorkingName(QFileInfo(path).fileName())) return true;
        if (!(S_ISREG(st.st_mode) || (!earlier && S_ISDIR(st.st_mode)))) {
            // A link that was moved aside for a new entry (its place recorded) stays: nothing tells
            // it from another link made later under its name. It is reported.
            const std::string made = util::recordValue(fields, kMade);
            if (S_ISLNK(st.st_mode) && !made.empty() &&
                util::samenessTo(made, encodedString(path)) != util::Sameness::another)
                result.leftInPlace << path;
            return true;
        }
        switch (util::samenessTo(util::recordValue(fields, kMade), encodedString(path))) {
            case util::Sameness::another:
                return true;
            case util::Sameness::cannotTell:
                result.leftInPlace << path;
                return true;
            case util::Sameness::same:
                break;
        }
        const WorkingLock lock(path);
        if (!lock.held()) return false;  // still written by someone: the record stays with it
        if (S_ISDIR(st.st_mode) && beforeFolder) beforeFolder(path);
        if (removeEntry(path)) result.removed << path;
        return true;
    });
    return result;
}

}  // namespace qv::library
