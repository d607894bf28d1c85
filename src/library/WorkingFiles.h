#pragma once
// Files and folders the library writes for a while before they take their place: a copy on its way
// into "~library/", the slides of a presentation being made, LibreOffice's folders, a GIF being
// written where the teacher asked. Each has a hidden working name beside its final place (within
// the 255-byte limit of a name, whatever the length of the final one), is held under a lock by the
// program that writes it, and is named by a record the program writes before it makes it (see
// util/WorkingRecords.h). What a killed run left behind is found through its records at the next
// start and removed; nothing is ever removed for the shape of its name. Plain file work, callable
// from any thread.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "util/UniqueFd.h"
#include "util/WorkingRecords.h"

namespace qv::library {

using UniqueFd = qv::util::UniqueFd;

// An exclusive advisory lock on a file or folder, held for as long as this lives. The kernel drops
// it with the process, so a killed run leaves no lock behind; child processes do not inherit it.
class WorkingLock {
public:
    WorkingLock() = default;
    // Does not wait: held() tells whether the lock was had. A link is never followed.
    explicit WorkingLock(const QString& path);
    bool held() const { return fd_.valid(); }

private:
    UniqueFd fd_;
};

// "." + name + "." + tag + "-" + six random letters and digits + ".part", the name shortened (at a
// character boundary) where the whole would pass 255 bytes.
QString workingName(const QString& name, const QString& tag);
// True for a name workingName() makes, whatever its name part and tag.
bool isWorkingName(const QString& name);

// Where the program keeps its records (see util/WorkingRecords.h).
QString defaultRecordsFolder();

// A new, empty, locked working file in `folder`, created with the mode the umask leaves of 0666,
// and named by a record in `recordsFolder` (the program's own when empty) that was written before
// it. The record goes with this: remove or rename the file first.
struct WorkingFile {
    util::WorkingRecord record;
    QString path;
    UniqueFd fd;  // open for writing
    WorkingLock lock;
};
std::optional<WorkingFile> createWorkingFile(const QString& folder, const QString& name, const QString& tag,
                                             QString* error, const QString& recordsFolder = {});

// A new, empty, locked working folder in `folder`, named by a record as a working file is.
struct WorkingFolder {
    util::WorkingRecord record;
    QString path;
    WorkingLock lock;
};
std::optional<WorkingFolder> createWorkingFolder(const QString& folder, const QString& name,
                                                 const QString& tag, QString* error,
                                                 const QString& recordsFolder = {});

// Removes a file, or a folder with what it holds, never following a link (a link goes itself).
bool removeEntry(const QString& path);

// Renames `from` to `to` where nothing is there (false with errno EEXIST otherwise): in one step
// where the file system takes RENAME_NOREPLACE; where it does not, after a look, which an entry
// made there that very instant may escape.
bool renameToFree(const QString& from, const QString& to);

// Puts the finished working folder `staging` in the place of `target`, a name in the same folder,
// so that `target` holds at every instant either what it held or the whole of `staging`, never a
// part of either. With nothing at `target`, `staging` is renamed to it. With something there (a
// folder; or a link or a file, never followed), the two names are exchanged in one step and what
// `target` held, now under the working name, is removed; a record in `recordsFolder` names it
// before the exchange, so that the next start removes what a run killed before the end left of
// it, and never what took `target`. Where the file system cannot exchange two names, what `target`
// held is first moved aside to a working name of its own, recorded as held in place of `target`,
// then `staging` takes `target`, then the earlier entry goes: `target` is empty for that instant,
// and the next start puts back an earlier entry that a killed run left aside (see
// removeAbandonedWorkingEntries). False with `error` where it could not be done; `target` then
// holds what it held.
bool putInPlace(const WorkingFolder& staging, const QString& target, QString* error,
                const QString& recordsFolder = {});

// Removes a working file or folder when it goes out of scope, unless it was kept.
class Discard {
public:
    explicit Discard(QString path) : path_(std::move(path)) {}
    ~Discard() {
        if (!path_.isEmpty()) removeEntry(path_);
    }
    Discard(const Discard&) = delete;
    Discard& operator=(const Discard&) = delete;
    void keep() { path_.clear(); }

private:
    QString path_;
};

// Follows the records in `recordsFolder` that no running program holds to the working files and
// folders a killed run left: removes each that is still the very file or folder its record names
// (a working file of this user, never a link, held by nobody); `beforeFolder` runs before a folder
// goes. Whatever else a record names is left alone, and so is everything no record names. Where
// nothing tells the entry a record names from one made later under its name (an earlier version's
// record, or a file system that keeps neither a generation number nor a mark), the entry stays
// and is listed as left in place. An entry recorded as moved aside for another (see putInPlace) goes
// back to its place where nothing took it, unless the record's identity names another entry: putting
// it back loses nothing, so it is done also where sameness cannot be told.
struct AbandonedEntries {
    QStringList removed;
    QStringList leftInPlace;
    QStringList restored;  // the places entries were put back in
};
AbandonedEntries removeAbandonedWorkingEntries(const QString& recordsFolder,
                                               const std::function<void(const QString&)>& beforeFolder = {});

}  // namespace qv::library
