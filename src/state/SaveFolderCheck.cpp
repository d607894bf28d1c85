/*
 * Keeps, under one mutex, the first cause found that stops writes into the save folder, paired
 * with the folder it belongs to so that a change of folder starts afresh. checkSaveFolder probes
 * with tryWritingInto and updates the kept cause, while saveFolderProblem only reads it.
 * tryWritingInto stats the folder, then writes one 4096-byte page into an unnamed file, or into a
 * hidden named one removed right after where the file system makes no unnamed files.
 * writeFailureCause ties these together: a failed write inside the save folder re-probes it, and
 * when the folder cannot be written, the caller's cause is replaced by the text of the kept cause.
 */
#include "state/SaveFolderCheck.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "state/AppState.h"
#include "util/NewFile.h"

namespace qv::app {

namespace {

// Guards g_folder and g_error together, so a cause is never read against another folder's name.
std::mutex g_mutex;
QString g_folder;  // the save folder the kept cause belongs to
int g_error = 0;   // its first cause, 0 while it can be written

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The save folder of the locations: what holds their "Quorvane" folder.
QString saveFolderOf(const FolderLocations& folders) {
    // The parent of the "Quorvane" folder; an empty parent is taken as the root "/".
    const QString parent = QFileInfo(folders.rootFolderURL).path();
    return parent.isEmpty() ? QStringLiteral("/") : parent;
}

// Whether `path` lies inside the save folder in use.
bool isInSaveFolder(const QString& path) {
    const auto folders = folderLocations();
    if (!folders) return false;
    const QString base = QDir::cleanPath(saveFolderOf(*folders));
    // A relative `path` is resolved against the save folder before the prefix test.
    const QString inside = QDir::cleanPath(QDir(base).absoluteFilePath(path));
    // The trailing slash keeps "/a/bc" from counting as inside "/a/b"; the folder itself is not
    // counted as inside it. The root "/" already ends with a slash, so it is used as it is.
    return inside.startsWith(base == QLatin1String("/") ? base : base + QLatin1Char('/'));
}

}  // namespace

int tryWritingInto(const QString& folder) {
    const std::string dir = QFile::encodeName(folder).toStdString();
    struct stat st {};
    // A folder that is gone gives ENOENT here before any file is made.
    if (::stat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // A page, not a byte: a disk with a few bytes left takes no picture either.
    static const char page[4096] = {};
    int failure = 0;
    // The unnamed file has no name, so closing it at the end of this block leaves nothing behind.
    if (const util::UniqueFd unnamed = util::createUnnamedIn(dir, &failure); unnamed.valid())
        return util::writeAll(unnamed.get(), page, sizeof page);
    // A file system without unnamed files gets a hidden one, removed at once.
    if (failure != EOPNOTSUPP && failure != EISDIR && failure != EINVAL) return failure;
    // Errors such as EROFS or EACCES from the unnamed attempt are already the answer; only these
    // three fall back to a named file.
    std::string made;
    const util::UniqueFd named = util::createHiddenBeside(dir + "/.write-check", "-", &made, &failure);
    if (!named.valid()) return failure;
    failure = util::writeAll(named.get(), page, sizeof page);
    // The file is removed only while the name still holds it, and the write's result is what
    // counts.
    util::removeIfFileAt(named.get(), made);
    return failure;
}

QString saveFolderInUse() {
    const auto folders = folderLocations();
    return folders ? saveFolderOf(*folders) : QString();
}

int checkSaveFolder() {
    const auto folders = folderLocations();
    if (!folders) return 0;
    const QString save = saveFolderOf(*folders);
    // Where "Quorvane" already exists as a folder it is probed; otherwise its parent is, where it
    // is still to be made.
    const bool made = QFileInfo(folders->rootFolderURL).isDir();
    const int found = tryWritingInto(made ? folders->rootFolderURL : save);
    // The probe runs before the lock is taken, so readers never wait on file I/O.
    std::lock_guard lock(g_mutex);
    if (g_folder != save) {
        g_folder = save;
        g_error = 0;
    }
    // Success clears the cause, while a failure keeps the first one. For example, EROFS then
    // ENOSPC still reports EROFS.
    if (found == 0) g_error = 0;
    else if (g_error == 0) g_error = found;
    return g_error;
}

int saveFolderProblem() {
    const QString save = saveFolderInUse();
    std::lock_guard lock(g_mutex);
    // A cause kept for an earlier folder, or for none, reads as 0.
    return !save.isEmpty() && g_folder == save ? g_error : 0;
}

void setSaveFolderProblem(const QString& folder, int error) {
    std::lock_guard lock(g_mutex);
    g_folder = folder;
    g_error = error;
}

QString saveFolderProblemText(int error) {
    switch (error) {
    case 0:
        return {};
    case EROFS:
        return QStringLiteral("the save folder is on a read-only file system");
    case ENOENT:
        return QStringLiteral("the save folder is no longer there");
    default:
        return QStringLiteral("the save folder cannot be written: ") + systemText(error);
    }
}

void makeAgainInSaveFolder(const QString& folder) {
    // mkpath also makes any missing parents.
    if (isInSaveFolder(folder) && !QFileInfo::exists(folder)) QDir().mkpath(folder);
}

QString writeFailureCause(const QString& path, const QString& cause) {
    if (!isInSaveFolder(path)) return cause;
    const int problem = checkSaveFolder();
    return problem ? saveFolderProblemText(problem) : cause;
}

}  // namespace qv::app
