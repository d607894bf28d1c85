#pragma once
// Finishing a save written through QSaveFile. Its commit() alone may report success for a write it
// buffered and could not make (a full disk): the empty file then takes the place of the earlier
// one. Every save of the program ends here instead, which writes out what is buffered first and
// keeps the earlier file where anything failed.
#include <QSaveFile>
#include <QString>

namespace qv::app {

// Flushes `file` and commits it. Empty on success; else the cause ("No space left on device", or
// what stops the whole save folder where the file lies in it), the save is cancelled and the
// earlier file stays as it was.
QString commitSave(QSaveFile& file);

// Writes the whole of `data` into `path` through a QSaveFile: the earlier file stays whole until
// the new one is complete, and where it cannot be, the cause is returned (empty on success): the
// file system's own ("Read-only file system"), or for a file in the save folder what stops the
// whole folder ("the save folder is on a read-only file system"). A folder of the save folder
// removed meanwhile is made again first.
QString saveWholeFile(const QString& path, const QByteArray& data);

}  // namespace qv::app
