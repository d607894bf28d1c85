#include "helpers/SaveFile.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include "state/SaveFolderCheck.h"
#include "util/NewFile.h"

namespace qv::app {

namespace {

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Why `file` could not be opened, in the file system's words: Qt says only that an existing file
// "is not writable", where the file system is read-only or the file may not be changed.
QString openFailureCause(const QSaveFile& file) {
    const QString path = file.fileName();
    if (::access(QFile::encodeName(path).constData(), W_OK) != 0 && errno != ENOENT) return systemText(errno);
    if (const int refused = tryWritingInto(QFileInfo(path).absolutePath()); refused != 0)
        return systemText(refused);
    return file.errorString();
}

// Why the last write into `file` failed. A write the system took only in part leaves Qt without a
// cause ("Unknown error"); trying the rest again meets the refusal itself and names it.
QString failureCause(QSaveFile& file) {
    const QString first = file.errorString();
    if (file.error() != QFileDevice::UnspecifiedError && first != QIODevice::tr("Unknown error")) return first;
    file.unsetError();
    return file.flush() || file.errorString() == first ? first : file.errorString();
}

}  // namespace

QString commitSave(QSaveFile& file) {
    // A write that failed already, or one that fails now as the buffer is written out.
    if (file.error() != QFileDevice::NoError || !file.flush()) {
        const QString cause = failureCause(file);
        file.cancelWriting();
        return writeFailureCause(file.fileName(), cause);
    }
    if (!file.commit()) return writeFailureCause(file.fileName(), file.errorString());
    return {};
}

QString saveWholeFile(const QString& path, const QByteArray& data) {
    // A folder of the save folder removed while the program runs is made again.
    makeAgainInSaveFolder(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return writeFailureCause(path, openFailureCause(file));
    // Through the descriptor, so a refusal part-way names its cause.
    if (const int failure = util::writeAll(file.handle(), data.constData(), size_t(data.size())); failure != 0) {
        file.cancelWriting();
        return writeFailureCause(path, systemText(failure));
    }
    return commitSave(file);
}

}  // namespace qv::app
