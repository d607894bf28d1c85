#include "library/files/ProcessGroups.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <QUrl>

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "library/WorkingFiles.h"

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

// What the kernel says of one of its Unix sockets: the path it was bound to and the file that bind
// made there (device and inode). Nothing for a socket that is bound to no file (one that only
// connected, an abstract name), for a socket of another kind, and where the kernel does not answer.
struct BoundFile {
    QByteArray path;
    unsigned int deviceMajor = 0, deviceMinor = 0;
    std::uint32_t inode = 0;  // the kernel gives the low 32 bits
};

// Asks the kernel (sock_diag) about socket `inode`, through the netlink socket `diag`. The answer
// holds the path as the bind gave it, counted in bytes, so no byte in it can pass for another
// socket's; the /proc/net/unix table instead prints paths as they are, line breaks included, and
// anyone may bind a socket at a path that reads there as a line of its own.
std::optional<BoundFile> boundFileOf(int diag, std::uint32_t inode) {
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.header.nlmsg_seq = inode;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_ino = inode;
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_VFS;
    ask.request.udiag_cookie[0] = ask.request.udiag_cookie[1] = ~0u;  // any socket of that inode
    if (::send(diag, &ask, sizeof ask, 0) != ssize_t(sizeof ask)) return std::nullopt;
    alignas(nlmsghdr) char answer[8192];
    ssize_t left = ::recv(diag, answer, sizeof answer, 0);
    BoundFile out;
    bool named = false, filed = false;
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_seq != inode || h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
            continue;  // an error (no such Unix socket), or not the answer to this question
        const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
        if (message->udiag_ino != inode) continue;
        int length = int(h->nlmsg_len - NLMSG_LENGTH(sizeof *message));
        for (auto* a =
                 reinterpret_cast<rtattr*>(static_cast<char*>(NLMSG_DATA(h)) + NLMSG_ALIGN(sizeof *message));
             RTA_OK(a, length); a = RTA_NEXT(a, length)) {
            const char* data = static_cast<const char*>(RTA_DATA(a));
            const size_t size = RTA_PAYLOAD(a);
            if (a->rta_type == UNIX_DIAG_NAME) {
                // A path ends at its NUL; an abstract name starts with one, and is no file.
                out.path = QByteArray(data, qsizetype(::strnlen(data, size)));
                named = !out.path.isEmpty();
            } else if (a->rta_type == UNIX_DIAG_VFS && size >= sizeof(unix_diag_vfs)) {
                unix_diag_vfs file{};
                std::memcpy(&file, data, sizeof file);
                // The device as the kernel keeps it inside (12 bits of major number above 20 of
                // minor), not as stat() gives it.
                out.deviceMajor = file.udiag_vfs_dev >> 20;
                out.deviceMinor = file.udiag_vfs_dev & 0xfffff;
                out.inode = file.udiag_vfs_ino;
                filed = true;
            }
        }
    }
    if (!named || !filed) return std::nullopt;
    return out;
}

// The office pipes the processes `pids` listen on (held still, or nothing certain can be said):
// the socket files that sockets they hold themselves were bound to, as the kernel tells, and only
// while that very file is still at its path. A pipe of someone else's they merely connected to is
// no socket of theirs that is bound. The kernel is asked in the program's own network namespace,
// the one the offices it starts share. Where it cannot be asked (no sock_diag), nothing is found,
// and a killed office's pipe stays.
std::vector<OfficePipe> officePipesOf(const std::set<pid_t>& pids) {
    std::set<std::uint32_t> held;  // the inodes of the sockets they hold, "socket:[inode]" in /proc
    for (const pid_t pid : pids) {
        const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
        DIR* fds = ::opendir(folder.constData());
        if (!fds) continue;
        while (const dirent* entry = ::readdir(fds)) {
            char target[64];
            const ssize_t n = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target);
            if (n > 8 && std::string_view(target, size_t(n)).starts_with("socket:[")) {
                bool number = false;
                const qulonglong inode = QByteArray(target + 8, qsizetype(n) - 9).toULongLong(&number);
                if (number && inode <= 0xffffffffu) held.insert(std::uint32_t(inode));
            }
        }
        ::closedir(fds);
    }
    if (held.empty()) return {};
    const UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.valid()) return {};
    const timeval patience{1, 0};  // the kernel answers at once; never wait for long
    ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::vector<OfficePipe> out;
    std::set<QByteArray> found;
    for (const std::uint32_t inode : held) {
        const std::optional<BoundFile> bound = boundFileOf(diag.get(), inode);
        if (!bound || !isOfficePipeName(bound->path) || found.count(bound->path)) continue;
        struct stat st {};
        if (::lstat(bound->path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid() &&
            ::major(st.st_dev) == bound->deviceMajor && ::minor(st.st_dev) == bound->deviceMinor &&
            std::uint32_t(st.st_ino) == bound->inode) {
            out.push_back({bound->path, st.st_dev, st.st_ino});
            found.insert(bound->path);
        }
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
