#include "capture/gst/MovieRecovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/gst/MovieWriter.h"
#include "util/NewFile.h"
#include "util/Print.h"

namespace qv::gst {

namespace {

struct Boxes {
    bool moof = false;  // a movie fragment: frames that only the fragment index knows
    bool mvex = false;  // the header announces fragments
    bool mdat = false;
};

quint64 readSize(const QByteArray& header, int at, int bytes) {
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | quint8(header[at + i]);
    return value;
}

// Walks the boxes between `begin` and `end`, descending into "moov" to find "mvex".
void scanBoxes(QFile& file, qint64 begin, qint64 end, Boxes& found, bool inMoov) {
    qint64 offset = begin;
    while (offset + 8 <= end) {
        if (!file.seek(offset)) return;
        const QByteArray header = file.read(16);
        if (header.size() < 8) return;
        quint64 size = readSize(header, 0, 4);
        const QByteArray type = header.mid(4, 4);
        qint64 headerSize = 8;
        if (size == 1) {
            if (header.size() < 16) return;
            size = readSize(header, 8, 8);
            headerSize = 16;
        } else if (size == 0) {
            size = quint64(end - offset);  // to the end of the file
        }
        if (size < quint64(headerSize)) return;
        if (inMoov) {
            if (type == "mvex") found.mvex = true;
        } else if (type == "moof") {
            found.moof = true;
        } else if (type == "mdat") {
            found.mdat = true;
        } else if (type == "moov") {
            scanBoxes(file, offset + headerSize, std::min<qint64>(end, offset + qint64(size)), found, true);
        }
        if (quint64(end - offset) < size) return;  // cut short: the last box ends past the file
        offset += qint64(size);
    }
}

Boxes boxesOf(const QString& path) {
    Boxes found;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) scanBoxes(file, 0, file.size(), found, false);
    return found;
}

// A movie's record: its path, the hidden name it is made under, and once made, which file it is.
constexpr const char* kMovie = "movie";
constexpr const char* kHidden = "temporary";
constexpr const char* kMade = "made";
// A finishing copy's record: the movie, the copy's hidden name, and once made, which file it is.
constexpr const char* kPart = "part";
constexpr const char* kPartMade = "part made";

std::string encodedString(const QString& path) {
    return QFile::encodeName(path).toStdString();
}
QString decodedString(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// A file of this user, no link.
bool isOwnFile(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == ::geteuid();
}

// Whether `path` is one of those and the very file `made` names.
util::Sameness recordedFile(const QString& path, const std::string& made) {
    return isOwnFile(path) ? util::samenessTo(made, encodedString(path)) : util::Sameness::another;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

void sayLeftInPlace(const QString& path) {
    util::printLine(
        "Left in place, as nothing shows it is what an interrupted recording left and not a file "
        "made later under its name:",
        path.toStdString());
}

bool removeFile(const QString& path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

// What a recorder killed before it finished left in `folder`, as its record names it: a file that
// holds no picture goes (said in `report`); a hidden one that holds frames takes its movie's name
// (finished below with the others); a finishing copy goes (the movie is finished again). Returns
// false to keep the record: another folder's, or its file is still locked.
bool followMovieRecord(const util::RecordFields& fields, const QDir& folder, RecoveryReport& report) {
    if (fields.empty() || fields[0] != kMovie) return false;  // another maker's
    const QString movie = decodedString(util::recordValue(fields, kMovie));
    const QString hidden = decodedString(util::recordValue(fields, kHidden));
    const std::string made = util::recordValue(fields, kMade);
    const QFileInfo movieInfo(movie);
    if (movie.isEmpty() || movieInfo.absolutePath() != folder.absolutePath())
        return false;  // waits for its folder
    const QString name = movieInfo.fileName();

    const util::Sameness hiddenFile =
        hidden.isEmpty() || QFileInfo(hidden).absolutePath() != folder.absolutePath()
            ? util::Sameness::another
            : recordedFile(hidden, made);
    if (hiddenFile == util::Sameness::cannotTell) sayLeftInPlace(hidden);
    if (hiddenFile == util::Sameness::same) {
        const MovieFileLock lock(hidden);
        if (!lock.held()) return false;
        if (holdsNoPicture(hidden)) {
            util::printLine("Removing a recording killed before its first picture:", hidden.toStdString());
            if (removeFile(hidden)) report.removed << name;
        } else {
            // Only where nothing has taken the name since.
            util::renameNoReplace(encodedString(hidden), encodedString(movie));
        }
    }
    // The movie itself only where the record says which file it is: the name alone is anyone's. One
    // that holds frames is finished below all the same.
    const util::Sameness movieFile = made.empty() ? util::Sameness::another : recordedFile(movie, made);
    if (movieFile == util::Sameness::cannotTell && holdsNoPicture(movie)) sayLeftInPlace(movie);
    if (movieFile == util::Sameness::same) {
        const MovieFileLock lock(movie);
        if (!lock.held()) return false;
        if (holdsNoPicture(movie)) {
            util::printLine("Removing a recording killed before its first picture:", movie.toStdString());
            if (removeFile(movie)) report.removed << name;
        }
    }
    // A finish cut short: its copy goes, the movie itself is finished again below.
    const QString part = decodedString(util::recordValue(fields, kPart));
    if (!part.isEmpty() && QFileInfo(part).absolutePath() == folder.absolutePath()) {
        const util::Sameness partFile = recordedFile(part, util::recordValue(fields, kPartMade));
        if (partFile == util::Sameness::same) removeFile(part);
        if (partFile == util::Sameness::cannotTell) sayLeftInPlace(part);
    }
    return true;
}

}  // namespace

MovieFileLock::MovieFileLock(const QString& path) {
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::unique_ptr<MovieFileLock> MovieFileLock::createHidden(const QString& path, QString* error,
                                                           const QString& recordsFolder) {
    const QFileInfo info(path);
    std::unique_ptr<MovieFileLock> lock(new MovieFileLock);
    lock->path_ = info.absoluteFilePath();
    const std::string records =
        recordsFolder.isEmpty() ? util::defaultRecordsFolder() : encodedString(recordsFolder);
    lock->record_ = util::WorkingRecord(records, {kMovie, encodedString(lock->path_)});
    std::string hidden;
    int failure = 0;
    // Written down before the file exists: a kill at any instant leaves nothing unrecorded.
    util::UniqueFd fd = util::createHiddenBeside(
        encodedString(lock->path_), ".new-", &hidden, &failure,
        [&](const std::string& name) {
            if (lock->record_.kept()) lock->record_.rewrite({kMovie, encodedString(lock->path_), kHidden, name});
        },
        [&](int made) {
            if (!lock->record_.kept()) return;
            lock->made_ = util::identityToRecord(made);
            lock->record_.add({kMade, lock->made_});
        });
    if (!fd.valid()) {
        if (error) *error = QStringLiteral("Cannot create %1: %2").arg(path, errnoText(failure));
        return nullptr;
    }
    lock->fd_ = fd.release();
    lock->hidden_ = decodedString(hidden);
    // Nobody else knows the new file yet: the lock is had at once.
    if (::flock(lock->fd_, LOCK_EX | LOCK_NB) != 0) {
        if (error) *error = QStringLiteral("Cannot lock %1: %2").arg(path, errnoText(errno));
        util::removeIfFileAt(lock->fd_, hidden);
        return nullptr;
    }
    return lock;
}

bool MovieFileLock::takeName(QString* error) {
    // Never over a file already there (another program's movie of the same second, a teacher's
    // file): the next free name is taken instead, named in the record before it is tried.
    std::string taken;
    const int failure = util::renameToFreeName(
        encodedString(hidden_), encodedString(path_), &taken, [this](const std::string& name) {
            if (record_.kept()) {
                util::RecordFields fields{kMovie, name, kHidden, encodedString(hidden_)};
                if (!made_.empty()) fields.insert(fields.end(), {kMade, made_});
                record_.rewrite(fields);
            }
        });
    if (failure != 0) {
        if (error) *error = QStringLiteral("Cannot create %1: %2").arg(path_, errnoText(failure));
        util::removeIfFileAt(fd_, encodedString(hidden_));
        return false;
    }
    path_ = decodedString(taken);
    return true;
}

bool MovieFileLock::removeOwnFile() const {
    return fd_ >= 0 && util::removeIfFileAt(fd_, encodedString(path_));
}

std::unique_ptr<MovieFileLock> MovieFileLock::createLocked(const QString& path, QString* error,
                                                           const QString& recordsFolder) {
    std::unique_ptr<MovieFileLock> lock = createHidden(path, error, recordsFolder);
    if (!lock || !lock->takeName(error)) return nullptr;
    return lock;
}

MovieFileLock::~MovieFileLock() {
    if (fd_ >= 0) ::close(fd_);
}

FinishingCopy FinishingCopy::create(const QString& movie, const QString& recordsFolder) {
    FinishingCopy copy;
    const QString absolute = QFileInfo(movie).absoluteFilePath();
    const std::string records =
        recordsFolder.isEmpty() ? util::defaultRecordsFolder() : encodedString(recordsFolder);
    copy.record = util::WorkingRecord(records, {kMovie, encodedString(absolute)});
    std::string made;
    int failure = 0;
    // The record names the copy, and which file it is, before the copy has its name.
    copy.fd = util::createHiddenBeside(
        encodedString(absolute), ".part-", &made, &failure,
        [&](const std::string& name) {
            if (copy.record.kept()) copy.record.rewrite({kMovie, encodedString(absolute), kPart, name});
        },
        [&](int fd) {
            if (copy.record.kept()) copy.record.add({kPartMade, util::identityToRecord(fd)});
        });
    if (!copy.fd.valid()) {
        copy.error = QStringLiteral("cannot create a working copy beside %1: %2").arg(movie, errnoText(failure));
        return copy;
    }
    copy.path = decodedString(made);
    return copy;
}

bool holdsNoPicture(const QString& path) {
    const Boxes boxes = boxesOf(path);
    return !boxes.moof && !boxes.mdat;
}

bool keepWholeFragments(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    qint64 wholeEnd = -1;  // the end of the last whole fragment
    QFile file;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && file.open(fd, QIODevice::ReadOnly)) {
        const qint64 size = st.st_size;
        qint64 offset = 0;
        bool fragmentOpen = false;  // a whole "moof" waits for its "mdat"
        while (offset + 8 <= size && file.seek(offset)) {
            const QByteArray header = file.read(16);
            if (header.size() < 8) break;
            quint64 box = readSize(header, 0, 4);
            if (box == 1 && header.size() == 16) box = readSize(header, 8, 8);
            else if (box == 0) box = quint64(size - offset);
            if (box < 8 || quint64(size - offset) < box) break;  // cut short
            const QByteArray type = header.mid(4, 4);
            offset += qint64(box);
            if (type == "moof") fragmentOpen = true;
            else if (type == "mdat" && fragmentOpen) {
                fragmentOpen = false;
                wholeEnd = offset;
            }
        }
        file.close();
    }
    const bool kept = wholeEnd > 0 && (wholeEnd == st.st_size || ::ftruncate(fd, wholeEnd) == 0);
    ::close(fd);
    return kept;
}

bool isFragmentedMovie(const QString& path) {
    const Boxes boxes = boxesOf(path);
    return boxes.moof || boxes.mvex;
}

RecoveryReport recoverInterruptedMovies(const QString& folder, const QString& recordsFolder) {
    RecoveryReport report;
    const QDir dir(folder);

    util::followAbandonedRecords(
        recordsFolder.isEmpty() ? util::defaultRecordsFolder() : encodedString(recordsFolder),
        [&](const util::RecordFields& fields) { return followMovieRecord(fields, dir, report); });

    const QStringList movies = dir.entryList({QStringLiteral("*.mp4"), QStringLiteral("*.MP4")}, QDir::Files);
    for (const QString& name : movies) {
        const QString path = dir.filePath(name);
        const Boxes boxes = boxesOf(path);
        if (!boxes.moof && !boxes.mvex) continue;  // an ordinary movie
        MovieFileLock lock(path);
        if (!lock.held()) continue;  // a recorder is writing it right now
        // The header of a recording that stopped before its first fragment: nothing to finish. One
        // that a record named is gone already; any other is not known to be ours.
        if (!boxes.moof) continue;
        QString error;
        if (finalizeFragmentedMovie(path, &error, recordsFolder)) {
            util::printLine("Recovered interrupted recording:", path.toStdString());
            report.recovered << name;
        } else {
            util::printLine("Could not recover interrupted recording:", path.toStdString(), error.toStdString());
            report.failed << name + QStringLiteral(": ") + error;
        }
    }
    return report;
}

}  // namespace qv::gst
