#pragma once
// Looking at processes a test started through the code under test (a stand-in program and its
// children): whether one is gone or reaped, the pid a stand-in noted in a file, the sockets one
// holds; and starting one in a group of its own, as the program starts LibreOffice.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace qv::test {

// The fields of /proc/<pid>/stat after "pid (name) ": state, parent, and on; empty once no process
// has the pid. Field n of proc(5) is at n - 3.
inline QList<QByteArray> statFields(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = stat.readAll();
    const qsizetype paren = text.lastIndexOf(')');
    if (paren < 0) return {};
    QList<QByteArray> fields = text.mid(paren + 2).trimmed().split(' ');
    return fields.value(0).isEmpty() ? QList<QByteArray>() : fields;
}

// True when the process is gone, or only waits to be reaped (having been reparented).
inline bool processGone(qint64 pid) {
    const QList<QByteArray> fields = statFields(pid);
    return fields.isEmpty() || fields[0] == "Z";
}

// One process, held by a handle of the kernel's (a pidfd) that names it and no other even once
// its pid is taken again: whether it has ended, and whether its parent has reaped it.
class ProcessHandle {
public:
    explicit ProcessHandle(qint64 pid) : pid_(pid), fd_(int(::syscall(SYS_pidfd_open, pid_t(pid), 0))) {}
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    qint64 pid() const { return pid_; }
    // True once the process has ended, reaped or not.
    bool ended() const {
        pollfd exited{fd_, POLLIN, 0};
        return fd_ < 0 || ::poll(&exited, 1, 0) != 0;
    }
    // True once its parent has reaped it: it can no longer be signalled.
    bool reaped() const { return fd_ < 0 || (::syscall(SYS_pidfd_send_signal, fd_, 0, nullptr, 0) != 0 && errno == ESRCH); }

private:
    qint64 pid_;
    int fd_;
};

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

// The text of a file of /proc, empty where it cannot be read.
inline QByteArray procText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The web engine's zygotes: the children of this process that fork its renderers, one request at
// a time, and reap them.
inline std::vector<long> webEngineZygotePids() {
    std::vector<long> zygotes;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end) continue;
            const QList<QByteArray> fields = statFields(pid);
            if (fields.size() > 1 && fields[1].toLong() == long(::getpid()) &&
                procText(QString("/proc/%1/cmdline").arg(pid)).contains("--type=zygote"))
                zygotes.push_back(pid);
        }
        ::closedir(proc);
    }
    return zygotes;
}

// The renderers the zygotes forked that are still their children: running, or ended and not yet
// reaped.
inline std::vector<long> zygoteChildren(const std::vector<long>& zygotes) {
    std::vector<long> children;
    for (const long zygote : zygotes)
        for (const QByteArray& pid : procText(QString("/proc/%1/task/%1/children").arg(zygote)).split(' '))
            if (const long child = pid.trimmed().toLong(); child > 0) children.push_back(child);
    return children;
}

// Whether a zygote is at rest: asleep, and not in the kernel's clearing of a reaped renderer's
// entries of /proc, which after the renderer can no longer be signalled can still hold the zygote,
// and every renderer after it, for minutes on a machine with far more work than CPUs.
inline bool zygoteAtRest(long zygote) {
    const QList<QByteArray> fields = statFields(zygote);
    if (fields.isEmpty()) return true;  // gone
    if (fields[0] != "S") return false;
    const QByteArray waits = procText(QString("/proc/%1/wchan").arg(zygote));
    return !waits.contains("dcache") && !waits.contains("d_invalidate") && !waits.contains("proc_flush") &&
           !waits.contains("release_task");
}

// What the web engine's zygotes are doing, for a failure to tell why no renderer came: each one's
// state, where in the kernel it waits (its first frames where the kernel shows them, else its wait
// channel), the time it spent in the kernel, and its renderers that ended and wait to be reaped.
// Empty where there are none.
inline std::string webEngineZygotes() {
    const std::vector<long> zygotes = webEngineZygotePids();
    // Each zygote's children: ended and not yet reaped, and running.
    std::map<long, std::pair<int, int>> children;
    for (const long zygote : zygotes)
        for (const long child : zygoteChildren({zygote})) {
            const QList<QByteArray> fields = statFields(child);
            if (!fields.isEmpty()) ++(fields[0] == "Z" ? children[zygote].first : children[zygote].second);
        }
    std::string out;
    for (const long pid : zygotes) {
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() < 13) continue;
        // State, parent, nine more, then utime and stime.
        const char state = fields[0][0];
        const double kernelSeconds = fields[12].toDouble() / double(::sysconf(_SC_CLK_TCK));
        const auto [ended, running] = children[pid];
        // "[<0>] function+0x57/0x140" lines, where the kernel lets them be read.
        QStringList frames;
        for (const QByteArray& line : procText(QString("/proc/%1/stack").arg(pid)).split('\n')) {
            const QByteArray frame = line.mid(line.indexOf(' ') + 1);
            if (!frame.isEmpty() && frames.size() < 3) frames << QString::fromLatin1(frame.left(frame.indexOf('+')));
        }
        const QString waits = frames.isEmpty() ? QString::fromLatin1(procText(QString("/proc/%1/wchan").arg(pid)))
                                               : frames.join(" < ");
        char line[512];
        std::snprintf(line, sizeof line,
                      "%szygote %ld, state %c, in the kernel at \"%s\", %.1f s of its time spent there, %d renderer(s) "
                      "ended and not yet reaped, %d running",
                      out.empty() ? "" : "; ", pid, state, waits.toStdString().c_str(), kernelSeconds, ended, running);
        out += line;
    }
    return out;
}

// Whether a page's renderer runs, for a failure of a page that did not get where it was led, and
// what the engine's zygotes, which fork the renderers one request at a time, are doing: a step to
// another site waits for a renderer of its own.
inline std::string rendererState(qint64 renderer) {
    const std::string named = "its renderer " + std::to_string(renderer);
    const std::vector<long> zygotes = webEngineZygotePids();
    const bool atRest = std::all_of(zygotes.begin(), zygotes.end(), zygoteAtRest);
    if (renderer > 0 && ::kill(pid_t(renderer), 0) == 0)
        return named + " runs; the engine's " + webEngineZygotes() + (atRest ? ", at rest" : "");
    return named + " is not there; the engine's " + webEngineZygotes();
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
