// The qv-server-demo program: serves its public folder on loopback and stops cleanly on SIGTERM;
// a port that is not a number is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "DemoTestSupport.h"

namespace qv::serverdemo::test {
namespace {

// A port that was free a moment ago.
std::uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The program started with `arguments`, its standard output going to `output` when one is given.
pid_t launch(const std::vector<std::string>& arguments, int output = -1) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (output >= 0) ::dup2(output, STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>(QV_DEMO_EXECUTABLE)};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(QV_DEMO_EXECUTABLE, argv.data());
        ::_exit(127);
    }
    return pid;
}

constexpr const char* listening = "Demo server on http://127.0.0.1:";

// What the program printed until it said where it listens, or until it ended.
std::string firstWords(int output) {
    std::string printed;
    char buffer[256];
    for (;;) {
        const std::size_t said = printed.find(listening);
        if (said != std::string::npos && printed.find('\n', said) != std::string::npos) break;
        ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        printed.append(buffer, std::size_t(n));
    }
    return printed;
}

int waitFor(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 3000; ++i) {  // 30 s
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

TEST(DemoProgram, ServesItsFolderAndStopsOnTerminate) {
    // The port was free a moment ago; another process may take it before the program does, and
    // the program then ends saying so: another port is tried. Once the program says it listens,
    // the port is its own.
    pid_t pid = -1;
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 10 && pid < 0; ++attempt) {
        port = freePort();
        int output[2];
        ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
        pid_t started = launch({std::to_string(port), publicFolder}, output[1]);
        ::close(output[1]);
        ASSERT_GT(started, 0);
        const std::string printed = firstWords(output[0]);
        ::close(output[0]);
        if (printed.find(listening + std::to_string(port) + "/\n") != std::string::npos) {
            pid = started;
        } else {
            ASSERT_EQ(waitFor(started), 1) << printed;
            ASSERT_NE(printed.find("Server start error"), std::string::npos) << printed;
        }
    }
    ASSERT_GT(pid, 0) << "no free port could be taken";
    const std::string answer = server::test::get(port, "/public/hello.txt");
    EXPECT_EQ(server::test::statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(server::test::bodyOf(answer), "Hello from the Quorvane server demo.\n");
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitFor(pid), 0);
}

TEST(DemoProgram, RefusesAPortThatIsNotANumber) {
    pid_t pid = launch({"80x"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitFor(pid), 2);
}

}  // namespace
}  // namespace qv::serverdemo::test
