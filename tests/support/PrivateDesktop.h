#pragma once
// A virtual X display of the test's own with a window manager (openbox) on it, for tests that move,
// raise and list windows: they must not disturb other tests on the shared display, and a window
// manager there would. Start it before the QApplication, so the toolkit lives on it as well.
//
// Xvfb picks a free display number itself (-displayfd); the display counts as there once it answers
// and both its sockets (the file and the abstract name) lead to the Xvfb started here, and only
// then does openbox start on it. A server that ends first or names a display another server
// holds, or a window manager that does not come up, is replaced by a new one.
//
// The socket file in /tmp/.X11-unix is the display's own only for a while: an X server started in
// another network namespace (a run under `unshare -n`) sees the display number free (the abstract
// socket lives in each network's own space), removes the file and puts its own there. A program
// that reaches the display only through the file (one in a network namespace of its own) would open
// its windows there. So the desktop keeps a hard link to its socket, made once the file was proven
// its server's, in a folder of its own (socketFolder()), for such a program to see in place of
// /tmp/.X11-unix.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace qv::test {

class PrivateDesktop {
public:
    struct Options {
        const char* size = "1600x1000";
        bool composite = true;      // the server offers the Composite extension
        bool windowManager = true;  // openbox runs on it
        bool exportDisplay = true;  // DISPLAY of this process names it
        bool render = true;         // the server offers the RENDER extension (it scales pictures)
    };

    // Starts Xvfb (screen `size`, e.g. "1600x1000") and openbox; sets DISPLAY for this process.
    explicit PrivateDesktop(const char* size = "1600x1000") : PrivateDesktop(Options{size}) {}
    explicit PrivateDesktop(const Options& options) : windowManager_(options.windowManager) {
        for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) startServer(options);
        if (display_.empty()) return;
        if (options.exportDisplay) {
            setenv("DISPLAY", display_.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
        if (!options.windowManager) return;
        for (int attempt = 0; attempt < 3 && !startWindowManager(); ++attempt) stop(openbox_);
    }
    ~PrivateDesktop() {
        stop(openbox_);
        stop(xvfb_);
        dropSocket();
    }
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    bool ok() const { return !display_.empty() && (!windowManager_ || windowManagerReady()); }
    const std::string& display() const { return display_; }
    // A folder holding "X<number>", a hard link to this display's socket; empty where none could be
    // made (a /tmp/.X11-unix on a file system of its own and not writable).
    const std::string& socketFolder() const { return socketFolder_; }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kPatience = std::chrono::seconds(60);  // a cold start on a loaded machine

    void startServer(const Options& options) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const pid_t parent = getpid();
        xvfb_ = fork();
        if (xvfb_ == 0) {
            endWithParent(parent);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const std::string screen = std::string(options.size) + "x24";
            // Never reset when the last client leaves: a client that connects during a reset can
            // wait for ever for the server's answer.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-noreset", options.composite ? "+extension" : "-extension", "Composite",
                   options.render ? "+extension" : "-extension", "RENDER", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (xvfb_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return stop(xvfb_);
        const std::string display = ":" + number, socket = "/tmp/.X11-unix/X" + number;
        for (const auto end = Clock::now() + kPatience; Clock::now() < end && running(xvfb_);
             std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
            const pid_t file = serverAt(socket, false), name = serverAt(socket, true);
            if ((file > 0 && file != xvfb_) || (name > 0 && name != xvfb_)) break;  // another server's display
            if (file == xvfb_ && name == xvfb_ &&
                answers("timeout 10 xprop -display " + display + " -root _XKB_RULES_NAMES", "_XKB_RULES_NAMES")) {
                // Linked, and the link still leads to this server (the file may have been another's
                // by then): the display is taken.
                keepSocket(socket, "X" + number);
                if (socketFolder_.empty() || serverAt(socketFolder_ + "/X" + number, false) == xvfb_) {
                    display_ = display;
                    return;
                }
                dropSocket();
            }
        }
        stop(xvfb_);
    }

    // A hard link named `name` to the socket file, in a new folder on its file system.
    void keepSocket(const std::string& socket, const std::string& name) {
        for (const char* parent : {"/tmp", "/tmp/.X11-unix"}) {
            std::string folder = std::string(parent) + "/qv-display-XXXXXX";
            if (!mkdtemp(folder.data())) continue;
            if (link(socket.c_str(), (folder + "/" + name).c_str()) == 0) {
                socketFolder_ = folder;
                socketLink_ = folder + "/" + name;
                return;
            }
            rmdir(folder.c_str());
        }
    }

    void dropSocket() {
        if (socketFolder_.empty()) return;
        unlink(socketLink_.c_str());
        rmdir(socketFolder_.c_str());
        socketFolder_.clear();
        socketLink_.clear();
    }

    // Starts openbox once the display answers; true when it runs as the window manager.
    bool startWindowManager() {
        const pid_t parent = getpid();
        openbox_ = fork();
        if (openbox_ == 0) {
            endWithParent(parent);
            setenv("DISPLAY", display_.c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (const auto end = Clock::now() + kPatience; Clock::now() < end && running(openbox_);
             std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            if (windowManagerReady()) return true;
        return false;
    }

    // The process listening on the socket at `path` (in the file system, or that name in the
    // abstract space): the peer a connection meets there; -1 while nothing listens.
    static pid_t serverAt(const std::string& path, bool abstract) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
        ucred peer{};
        socklen_t size = sizeof peer;
        const bool found = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                           getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
        close(fd);
        return found ? peer.pid : -1;
    }

    bool windowManagerReady() const {
        // Bounded: an xprop that hangs as the window manager starts would hold the test for ever.
        return answers("timeout 5 xprop -display " + display_ + " -root _NET_SUPPORTING_WM_CHECK", "window id");
    }

    // Whether `command`'s output holds `expected`.
    static bool answers(const std::string& command, const char* expected) {
        FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
        if (!pipe) return false;
        char buffer[256];
        std::string out;
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
        return out.find(expected) != std::string::npos;
    }

    // In a child: the server and the window manager end with the test, also a killed one.
    static void endWithParent(pid_t parent) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
    }

    // Whether the child still runs; one that ended is reaped and forgotten.
    static bool running(pid_t& pid) {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) != 0) pid = -1;
        return pid > 0;
    }

    static void stop(pid_t& pid) {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    bool windowManager_ = true;
    pid_t xvfb_ = -1;
    pid_t openbox_ = -1;
    std::string display_;
    std::string socketFolder_, socketLink_;
};

}  // namespace qv::test
