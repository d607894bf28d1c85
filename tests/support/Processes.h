#pragma once
// Looking at processes a test started through the code under test (a stand-in program and its
// children): whether one is gone, the pid a stand-in noted in a file, the sockets one holds; and
// starting one in a group of its own, as the program starts LibreOffice.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace qv::test {

// True when the process is gone, or only waits to be reaped (having been reparented).
inline bool processGone(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype paren = text.lastIndexOf(')');
    return paren < 0 || text.mid(paren + 2, 1) == "Z";
}

// The number in a file a stand-in wrote its pid (or a child's) into; 0 while there is none.
inline qint64 readPid(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed().toLongLong() : 0;
}

// The inodes of the sockets process `pid` holds open.
inline std::set<unsigned long> socketsOf(long pid) {
    std::set<unsigned long> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return inodes;
    while (const dirent* entry = ::readdir(dir)) {
        char target[128];
        const ssize_t n = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    ::closedir(dir);
    return inodes;
}

// Starts `arguments` on its own, as the leader of a new group (setsid), with `environment` added.
inline qint64 startInGroupOfItsOwn(const QStringList& arguments, const QStringList& environment = {}) {
    QProcess p;
    p.setProgram("setsid");
    p.setArguments(arguments);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& e : environment) env.insert(e.section('=', 0, 0), e.section('=', 1));
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    return p.startDetached(&pid) ? pid : 0;
}

}  // namespace qv::test
