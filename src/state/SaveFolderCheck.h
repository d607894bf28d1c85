#pragma once
// Whether the program can write into the save folder, and what stops it when it cannot: a
// read-only file system, no permission, a full disk. Looked at when the folder is taken and again
// whenever a write into it fails, so that the failure names that first cause ("the save folder is
// on a read-only file system") rather than what followed from it (a picture's folder that could
// not be made, "No such file or directory"). Any thread.
#include <QString>

namespace qv::app {

// Tries writing into `folder`: a new file made in it and a page written into it, then removed.
// 0 when all of that worked, else the errno of the first refusal (EROFS, EACCES, EPERM, ENOSPC,
// ENOENT, ...).
int tryWritingInto(const QString& folder);

// The save folder in use (the folder that holds "Quorvane/"), or empty while none is known.
QString saveFolderInUse();

// Tries the save folder in use now: its "Quorvane" folder where that exists, else the save folder
// itself, where "Quorvane" is to be made. The first cause found since the folder was taken is
// kept; a folder found writable again forgets it. 0 when it can be written (or none is known).
int checkSaveFolder();

// The cause kept for the save folder in use, or 0.
int saveFolderProblem();

// Keeps `error` as the cause for the save folder `folder` (0: it can be written), replacing what
// was kept for it or for another folder: a folder just taken starts afresh.
void setSaveFolderProblem(const QString& folder, int error);

// The cause as a later failure names it: "the save folder is on a read-only file system", "the
// save folder cannot be written: Permission denied".
QString saveFolderProblemText(int error);

// Makes `folder` again where it lies in the save folder in use and is gone (removed while the
// program runs), as the captures make theirs; a folder elsewhere is left as it is.
void makeAgainInSaveFolder(const QString& folder);

// The cause a failed write of `path` shows: where `path` lies in the save folder in use and that
// folder cannot be written now, the folder's first cause (see saveFolderProblemText); else `cause`.
QString writeFailureCause(const QString& path, const QString& cause);

}  // namespace qv::app
