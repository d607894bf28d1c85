#include "library/Removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qv::library {

namespace {

QString causeOf(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The first folder, `folder` or one within it (links not followed), whose entries this user may
// not remove, with why; empty where there is none.
QString firstUnwritableFolder(const std::filesystem::path& folder) {
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return QFile::decodeName(folder.c_str()) + QStringLiteral(": ") + causeOf(errno);
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        if (::access(it->path().c_str(), W_OK | X_OK) != 0)
            return QFile::decodeName(it->path().c_str()) + QStringLiteral(": ") + causeOf(errno);
    }
    if (ec) return QFile::decodeName(folder.c_str()) + QStringLiteral(": ") + QString::fromStdString(ec.message());
    return {};
}

}  // namespace

QString removeEntryFromDisk(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(encoded.constData(), &st) != 0) return errno == ENOENT ? QString() : causeOf(errno);
    if (!S_ISDIR(st.st_mode)) return ::unlink(encoded.constData()) == 0 ? QString() : causeOf(errno);

    // A folder: its parent must let it go, and each folder in it its entries, before anything goes.
    const std::filesystem::path folder(encoded.constData());
    const QString parent = QFileInfo(path).absolutePath();
    if (::access(QFile::encodeName(parent).constData(), W_OK | X_OK) != 0) return causeOf(errno);
    if (const QString refused = firstUnwritableFolder(folder); !refused.isEmpty()) return refused;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec) return QString::fromStdString(ec.message());
    return {};
}

}  // namespace qv::library
