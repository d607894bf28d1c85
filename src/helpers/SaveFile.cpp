#include "helpers/SaveFile.h"

#include <cstring>

#include "util/NewFile.h"

namespace qv::app {

namespace {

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
        return cause;
    }
    if (!file.commit()) return file.errorString();
    return {};
}

QString saveWholeFile(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    // Through the descriptor, so a refusal part-way names its cause.
    if (const int failure = util::writeAll(file.handle(), data.constData(), size_t(data.size())); failure != 0) {
        file.cancelWriting();
        return QString::fromLocal8Bit(std::strerror(failure));
    }
    return commitSave(file);
}

}  // namespace qv::app
