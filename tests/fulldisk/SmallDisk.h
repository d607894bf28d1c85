#pragma once
// The full disk of the full-disk probes: a small tmpfs mounted in a mount namespace of the probe's
// own (made before any thread starts, so nothing of it is seen outside), and a filler that takes
// every free byte of it.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/PrivateMounts.h"

namespace qv::test {

// A mount namespace of its own with a tmpfs of 256 KiB at `folder`. Empty on success, else why not.
inline std::string mountSmallDisk(const char* folder) {
    if (std::string why = enterPrivateMountNamespace(); !why.empty()) return why;
    if (::mount("tmpfs", folder, "tmpfs", 0, "size=256k") != 0)
        return std::string("no tmpfs: ") + std::strerror(errno);
    return {};
}

// Takes every free byte of the file system that holds `folder`, in the file "filler" there.
inline void fill(const QString& folder) {
    const int fd = ::open(QFile::encodeName(QDir(folder).filePath("filler")).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    static const char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    while (::write(fd, block, 1) > 0) {
    }
    ::close(fd);
}

inline QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace qv::test
