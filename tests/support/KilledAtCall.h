#pragma once
// What a run of the program leaves when it is killed (SIGKILL) at a given step of its file work:
// `work` runs in a forked child traced with ptrace, and the child is killed as it is about to make
// its n-th system call that creates, writes, renames or removes something at or below a folder. The
// kill lands before that call, so every earlier one is done and no later one is: counting n up
// from 1 until the run ends by itself visits every state the folder passes through, as a power
// loss or a crash could leave it. Also: a process that cannot exchange two names in one step, as on
// a file system that does not take renameat2's RENAME_EXCHANGE. The child is a fork of the test
// process, in which only the forking thread goes on: `work` must not wait for another of its threads.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>

namespace qv::test {

namespace killedatcall {

// The text the traced process `pid` has at `address`, up to its NUL.
inline std::string textAt(pid_t pid, std::uint64_t address) {
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return {};
    std::string out;
    while (out.size() < PATH_MAX) {
        char chunk[256];
        const ssize_t n = ::pread(mem, chunk, sizeof chunk, off_t(address + out.size()));
        if (n <= 0) break;
        const std::string part(chunk, size_t(n));
        const size_t end = part.find('\0');
        out += part.substr(0, end);
        if (end != std::string::npos) break;
    }
    ::close(mem);
    return out;
}

inline std::string linkOf(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// The path argument at `address`, relative to the folder `dirfd` stands for (AT_FDCWD: the working
// folder) where it is relative.
inline std::string pathAt(pid_t pid, std::uint64_t dirfd, std::uint64_t address) {
    const std::string path = textAt(pid, address);
    if (path.empty() || path[0] == '/') return path;
    const std::string proc = "/proc/" + std::to_string(pid);
    const int fd = int(dirfd);
    return linkOf(fd == AT_FDCWD ? proc + "/cwd" : proc + "/fd/" + std::to_string(fd)) + "/" + path;
}

inline bool writes(std::uint64_t flags) {
    return flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC);
}

// Whether the call about to be made changes something at or below `folder`.
inline bool changesUnder(pid_t pid, const __ptrace_syscall_info& call, const std::string& folder) {
    const auto& a = call.entry.args;
    const auto under = [&](std::uint64_t dirfd, std::uint64_t address) {
        const std::string path = pathAt(pid, dirfd, address);
        return path == folder || path.rfind(folder + "/", 0) == 0;
    };
    const std::uint64_t here = std::uint64_t(std::int64_t(AT_FDCWD));
    switch (long(call.entry.nr)) {
#ifdef SYS_unlink
        case SYS_unlink:
        case SYS_rmdir:
        case SYS_mkdir:
        case SYS_creat:
            return under(here, a[0]);
        case SYS_open:
            return writes(a[1]) && under(here, a[0]);
        case SYS_rename:
        case SYS_link:
            return under(here, a[0]) || under(here, a[1]);
        case SYS_symlink:
            return under(here, a[1]);
#endif
        case SYS_unlinkat:
        case SYS_mkdirat:
            return under(a[0], a[1]);
        case SYS_openat:
            return writes(a[2]) && under(a[0], a[1]);
        case SYS_renameat:
        case SYS_renameat2:
        case SYS_linkat:
            return under(a[0], a[1]) || under(a[2], a[3]);
        case SYS_symlinkat:
            return under(a[1], a[2]);
        default:
            return false;
    }
}

}  // namespace killedatcall

enum class CallKill {
    killed,       // at the n-th call
    finished,     // it made fewer such calls, and `work` returned
    untraceable,  // this machine lets no process trace its child (ptrace)
    failed,       // it ended otherwise
};

// Runs `work` in a forked child and kills it just before its n-th call (from 1) that changes
// something at or below `folder` (an absolute path without links). Only the child's calls on the
// forking thread are counted: `work` makes its file work there.
inline CallKill runKilledAtCall(const std::function<void()>& work, const std::string& folder, int n) {
    constexpr int kUntraceable = 97;
    const pid_t child = ::fork();
    if (child < 0) return CallKill::failed;
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kUntraceable);
        ::raise(SIGSTOP);
        work();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status))  // it ended at once
        return WIFEXITED(status) && WEXITSTATUS(status) == kUntraceable ? CallKill::untraceable : CallKill::failed;
    if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return CallKill::failed;
    }
    int calls = 0;
    long pending = 0;  // a signal for the child, handed on as it goes on
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(pending)) != 0) break;
        pending = 0;
        if (::waitpid(child, &status, 0) != child) break;
        if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? CallKill::finished : CallKill::failed;
        if (WIFSIGNALED(status)) return CallKill::failed;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pending = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info call{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof call), &call) <= 0) break;
        if (call.op == PTRACE_SYSCALL_INFO_ENTRY && killedatcall::changesUnder(child, call, folder) &&
            ++calls == n) {
            ::kill(child, SIGKILL);  // the call is not made
            ::waitpid(child, &status, 0);
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? CallKill::killed : CallKill::failed;
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return CallKill::failed;
}

// From now on, this process is refused renameat2's RENAME_EXCHANGE with EINVAL, as a file system
// that cannot exchange two names refuses it. False where the refusal could not be set.
inline bool refuseRenameExchange() {
    constexpr unsigned kExchange = 1u << 1;  // RENAME_EXCHANGE
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    constexpr unsigned kFlagsLow = offsetof(seccomp_data, args[4]) + 4;
#else
    constexpr unsigned kFlagsLow = offsetof(seccomp_data, args[4]);
#endif
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsLow),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kExchange, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof rules / sizeof rules[0]), rules};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

}  // namespace qv::test
