/*
 * Turns a folder into stored bytes, its canonical path in UTF-8, and turns such bytes back into a
 * folder. On the way back it checks that the bytes are a UTF-8 absolute path without NUL, that the
 * folder still exists and is a directory, and that this process may read, write and enter it. Each
 * failure returns nothing and, when `error` is given, a sentence naming the folder or the system's
 * cause.
 */
#include "app/SaveFolderBookmark.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace qv::app {

std::optional<QByteArray> bookmarkData(const QString& folder, QString* error) {
    QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, a dangling link included, so
    // both that and a plain file fail here.
    if (canonical.isEmpty() || !info.isDir()) {
        if (error) *error = QStringLiteral("The folder \"%1\" doesn't exist.").arg(folder);
        return std::nullopt;
    }
    return canonical.toUtf8();
}

std::optional<ResolvedBookmark> resolveBookmark(const QByteArray& data, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<ResolvedBookmark> {
        if (error) *error = why;
        return std::nullopt;
    };
    const QString stored = QString::fromUtf8(data);
    // Bytes that are not valid UTF-8 decode with replacement characters and encode back
    // differently, so they fail the round trip.
    if (data.isEmpty() || stored.toUtf8() != data || !QDir::isAbsolutePath(stored) || stored.contains(QChar(0)))
        return fail(QStringLiteral("The bookmark data isn't in the correct format."));
    QFileInfo info(stored);
    if (!info.exists()) return fail(QStringLiteral("The folder \"%1\" doesn't exist.").arg(stored));
    if (!info.isDir()) return fail(QStringLiteral("\"%1\" is not a folder.").arg(stored));
    // The system's own cause: a read-only file system is not a missing permission.
    if (::access(QFile::encodeName(stored).constData(), R_OK | W_OK | X_OK) != 0)
        return fail(QStringLiteral("The folder \"%1\" cannot be used: %2.")
                        .arg(stored, QString::fromLocal8Bit(std::strerror(errno))));
    const QString canonical = info.canonicalFilePath();
    // Stale when the canonical path differs from the cleaned stored one: "/a/../b" cleans to "/b"
    // and is not stale, but if /b is now a link to /c the result is "/c", stale.
    return ResolvedBookmark{canonical, canonical != QDir::cleanPath(stored)};
}

}  // namespace qv::app
