#include "library/files/ProcessGroups.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <QUrl>

#include <set>
#include <string_view>
#include <vector>

namespace qv::library {

namespace {

struct Process {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    QList<QByteArray> arguments;
};

// This user's processes as /proc shows them now (one that ends meanwhile is simply missing).
std::vector<Process> ourProcesses() {
    std::vector<Process> out;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toLong(&number));
        if (!number || pid <= 1) continue;
        const QString dir = proc.filePath(entry);
        struct stat st {};
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        QFile stat(dir + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (name) state parent group ...": the name may hold anything, so read after its last ')'.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 3) continue;
        QFile cmdline(dir + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        out.push_back(
            {pid, pid_t(fields[1].toLong()), pid_t(fields[2].toLong()), cmdline.readAll().split('\0')});
    }
    return out;
}

// True when `argument` names `folder` or something in it, as a path or as a file URL.
bool namesFolder(const QByteArray& argument, const QList<QByteArray>& forms) {
    for (const QByteArray& form : forms) {
        for (qsizetype at = argument.indexOf(form); at >= 0; at = argument.indexOf(form, at + 1)) {
            const qsizetype after = at + form.size();
            if (after == argument.size() || argument[after] == '/') return true;
        }
    }
    return false;
}

// Started as the program starts LibreOffice: with a private profile.
bool startedAsOurOffice(const Process& p) {
    for (const QByteArray& a : p.arguments)
        if (a.startsWith("-env:UserInstallation=")) return true;
    return false;
}

// LibreOffice's pipe: the socket through which a second start hands its work to an office that
// already runs on the same profile. The office makes it in /tmp (or /var/tmp) whatever TMPDIR says,
// and removes it as it ends by itself; one that is killed leaves it there for good.
struct OfficePipe {
    QByteArray path;
    dev_t device = 0;
    ino_t inode = 0;
};

bool isOfficePipeName(const QByteArray& path) {
    for (const char* folder : {"/tmp/", "/var/tmp/"}) {
        if (!path.startsWith(folder)) continue;
        const QByteArray name = path.mid(qsizetype(qstrlen(folder)));
        return name.startsWith("OSL_PIPE_") && !name.contains('/');
    }
    return false;
}

// The office pipes the processes `pids` listen on (held still, or nothing certain can be said).
// Only a socket they hold themselves counts: its path is one they bound, not one they reached.
std::vector<OfficePipe> officePipesOf(const std::set<pid_t>& pids) {
    std::set<QByteArray> held;  // "socket:[inode]" as /proc shows an open socket
    pid_t holder = 0;
    for (const pid_t pid : pids) {
        const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
        DIR* fds = ::opendir(folder.constData());
        if (!fds) continue;
        while (const dirent* entry = ::readdir(fds)) {
            char target[64];
            const ssize_t n = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target);
            if (n > 8 && std::string_view(target, size_t(n)).starts_with("socket:[")) {
                held.insert(QByteArray(target + 8, qsizetype(n) - 9));
                holder = pid;
            }
        }
        ::closedir(fds);
    }
    if (held.empty()) return {};
    // The table of the processes' own network: "Num RefCount Protocol Flags Type St Inode Path".
    QFile table("/proc/" + QByteArray::number(holder) + "/net/unix");
    if (!table.open(QIODevice::ReadOnly)) return {};
    std::vector<OfficePipe> out;
    table.readLine();
    while (!table.atEnd()) {
        const QByteArray line = table.readLine().chopped(1);
        qsizetype at = 0;
        QByteArray inode;
        for (int field = 0; field < 7 && at >= 0; ++field) {
            while (at < line.size() && line[at] == ' ') ++at;
            const qsizetype end = line.indexOf(' ', at);
            if (field == 6) inode = line.mid(at, end < 0 ? -1 : end - at);
            at = end;
        }
        if (at < 0 || !held.count(inode)) continue;
        const QByteArray path = line.mid(at + 1);
        struct stat st {};
        if (isOfficePipeName(path) && ::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) &&
            st.st_uid == ::geteuid())
            out.push_back({path, st.st_dev, st.st_ino});
    }
    return out;
}

// Removes what is still the very socket file the killed office made.
void removeOfficePipes(const std::vector<OfficePipe>& pipes) {
    for (const OfficePipe& pipe : pipes) {
        struct stat st {};
        if (::lstat(pipe.path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == pipe.device &&
            st.st_ino == pipe.inode)
            ::unlink(pipe.path.constData());
    }
}

}  // namespace

void killProcessGroup(qint64 group) {
    if (group <= 1) return;
    const pid_t leader = pid_t(group);
    // Held still while its pipes are looked up, so that none is made between that and the kill.
    if (::kill(-leader, SIGSTOP) != 0) return;  // nothing of it is left
    std::set<pid_t> members;
    for (const Process& p : ourProcesses())
        if (p.group == leader) members.insert(p.pid);
    const std::vector<OfficePipe> pipes = officePipesOf(members);
    ::kill(-leader, SIGKILL);
    removeOfficePipes(pipes);
}

int stopProcessesWorkingIn(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    if (clean.isEmpty() || clean == QLatin1String("/")) return 0;
    const QList<QByteArray> forms{QFile::encodeName(clean), QUrl::fromLocalFile(clean).toEncoded()};
    const pid_t self = ::getpid();

    std::vector<Process> roots;
    std::set<pid_t> doomed;
    for (const Process& p : ourProcesses()) {
        if (p.pid == self) continue;
        for (const QByteArray& a : p.arguments) {
            if (!namesFolder(a, forms)) continue;
            roots.push_back(p);
            doomed.insert(p.pid);
            break;
        }
    }
    if (roots.empty()) return 0;

    // Held still before anything is killed: a stopped process starts no new child, and none of
    // them ends and leaves its children to another parent while the tree is walked.
    std::set<pid_t> stopped;
    for (int round = 0; round < 20; ++round) {
        for (const pid_t pid : doomed)
            if (stopped.insert(pid).second) ::kill(pid, SIGSTOP);
        bool grew = false;
        for (const Process& p : ourProcesses())
            if (p.pid != self && doomed.count(p.parent) && doomed.insert(p.pid).second) grew = true;
        if (!grew) break;
    }
    // A LibreOffice the program started leads a group of its own, which holds nothing but it and
    // what it started: what left its tree goes with the group. Any other group may hold processes
    // that have nothing to do with the folder, and is never signalled.
    std::set<pid_t> groups;
    for (const Process& r : roots)
        if (r.group == r.pid && startedAsOurOffice(r)) groups.insert(r.pid);
    for (const pid_t group : groups) ::kill(-group, SIGSTOP);
    std::set<pid_t> dying = doomed;
    for (const Process& p : ourProcesses())
        if (groups.count(p.group)) dying.insert(p.pid);
    const std::vector<OfficePipe> pipes = officePipesOf(dying);
    for (const pid_t group : groups) ::kill(-group, SIGKILL);
    for (const pid_t pid : doomed) ::kill(pid, SIGKILL);
    removeOfficePipes(pipes);
    return int(roots.size());
}

}  // namespace qv::library
