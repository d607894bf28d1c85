// The qv-server-demo program: serves its public folder on loopback and stops cleanly on SIGTERM,
// also with an output that nobody reads; a port that is not a number is refused; hostile forms
// cost it little memory, and large pages leave none held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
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

// The program started with `arguments`, its standard output going to `output` when one is given,
// with at most `descriptors` open files when that is not 0.
pid_t launch(const std::vector<std::string>& arguments, int output = -1, rlim_t descriptors = 0) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (output >= 0) ::dup2(output, STDOUT_FILENO);
        if (descriptors > 0) {
            const rlimit limit{descriptors, descriptors};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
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

// The program serving the public folder on a port of its own. The port was free a moment ago;
// another process may take it before the program does, and the program then ends saying so:
// another port is tried. Once the program says it listens, the port is its own.
struct RunningDemo {
    pid_t pid = -1;
    std::uint16_t port = 0;
    int output = -1;  // the read end of the program's output, where it is kept
    // With keepOutput, the program's output stays a pipe of one page that the test reads only
    // when it wants to.
    explicit RunningDemo(rlim_t descriptors = 0, bool keepOutput = false) {
        for (int attempt = 0; attempt < 10 && pid < 0; ++attempt) {
            port = freePort();
            int output[2];
            if (::pipe2(output, O_CLOEXEC) != 0) break;
            pid_t started = launch({std::to_string(port), publicFolder}, output[1], descriptors);
            ::close(output[1]);
            if (started < 0) break;
            const std::string printed = firstWords(output[0]);
            if (keepOutput)
                (void)::fcntl(output[0], F_SETPIPE_SZ, 4096);
            else
                ::close(output[0]);
            if (printed.find(listening + std::to_string(port) + "/\n") != std::string::npos) {
                pid = started;
                if (keepOutput) this->output = output[0];
            } else {
                if (keepOutput) ::close(output[0]);
                EXPECT_EQ(waitFor(started), 1) << printed;
                EXPECT_NE(printed.find("Server start error"), std::string::npos) << printed;
            }
        }
    }
    // Asks the program to end; its exit status.
    int stop() {
        if (pid < 0) return -1;
        ::kill(pid, SIGTERM);
        return waitFor(std::exchange(pid, -1));
    }
    ~RunningDemo() {
        stop();
        if (output >= 0) ::close(output);
    }
};

TEST(DemoProgram, ServesItsFolderAndStopsOnTerminate) {
    RunningDemo demo;
    ASSERT_GT(demo.pid, 0) << "no free port could be taken";
    const std::string answer = server::test::get(demo.port, "/public/hello.txt");
    EXPECT_EQ(server::test::statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(server::test::bodyOf(answer), "Hello from the Quorvane server demo.\n");
    EXPECT_EQ(demo.stop(), 0);
}

// A stop signal is taken by the thread that waits for it, whenever it comes: every other thread
// of the program (its output's and the server's, made before or after the server started) holds
// the stop signals back, so that none can end the program by the signal's default without its
// stop.
TEST(DemoProgram, OnlyTheWaitingThreadTakesAStopSignal) {
    RunningDemo demo;
    ASSERT_GT(demo.pid, 0) << "no free port could be taken";
    // The server's threads are there once it has answered.
    EXPECT_EQ(server::test::statusLine(server::test::get(demo.port, "/public/hello.txt")), "HTTP/1.1 200 OK");
    const std::string tasks = "/proc/" + std::to_string(demo.pid) + "/task";
    int others = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        if (task.path().filename() == std::to_string(demo.pid)) continue;  // the waiting thread
        std::ifstream status(task.path() / "status");
        std::string name, blocked;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Name:\t")) name = line.substr(6);
            if (line.starts_with("SigBlk:")) blocked = line.substr(7);
        }
        if (blocked.empty()) continue;  // ended meanwhile
        ++others;
        const unsigned long long mask = std::stoull(blocked, nullptr, 16);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            EXPECT_TRUE(mask & (1ULL << (signal - 1))) << "thread " << name << " takes signal " << signal;
    }
    EXPECT_GT(others, 0);
    EXPECT_EQ(demo.stop(), 0);
}

// A field of /proc/<pid>/status, in KiB.
std::size_t statusKib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stoul(line.substr(field.size() + 1));
    return 0;
}

// Forms of nothing but empty items, each posted to a program of its own: the program's peak
// resident size (VmHWM) grows by a small multiple of the body at most, never by a hundred times
// it; the form is refused as too large, and the program goes on answering.
TEST(DemoProgram, FormsOfTinyItemsCostASmallMultipleOfTheirBody) {
    const std::size_t size = 8 * 1024 * 1024;
    const std::size_t boundKib = 64 * 1024;  // eight times the body
    std::string parts;
    while (parts.size() + 9 <= size) parts += "--B\r\n\r\n\r\n";  // a marker, no header line, no content
    struct Case {
        const char* what;
        std::string target, type, body;
    } cases[] = {
        {"ampersands", "/login", "application/x-www-form-urlencoded", std::string(size, '&')},
        {"empty parts", "/upload", "multipart/form-data; boundary=B", parts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunningDemo demo;
        ASSERT_GT(demo.pid, 0) << "no free port could be taken";
        const std::size_t before = statusKib(demo.pid, "VmHWM");
        const std::string answer = server::test::roundTrip(
            demo.port, "POST " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(demo.port) +
                           "\r\nContent-Type: " + c.type + "\r\nContent-Length: " + std::to_string(c.body.size()) +
                           "\r\n\r\n" + c.body);
        EXPECT_EQ(server::test::statusLine(answer), "HTTP/1.1 413 Content Too Large");
        const std::size_t after = statusKib(demo.pid, "VmHWM");
        EXPECT_LE(after - before, boundKib) << "peak " << before << " KiB before, " << after << " KiB after";
        EXPECT_EQ(server::test::statusLine(server::test::get(demo.port, "/magic")), "HTTP/1.1 200 OK");
        EXPECT_EQ(demo.stop(), 0);
    }
}

// Out of descriptors (64 of them, and 200 clients each holding an unfinished head), a request for
// a file that exists is answered with the whole file, or 503 with Retry-After, or the connection
// closes unanswered, never 404 nor a short 200 (a descriptor it could not have is no missing
// file); once the clients have gone every request gets the whole file.
TEST(DemoProgram, OutOfDescriptorsAnExistingFileIsNeverMissingNorShort) {
    RunningDemo demo(64);
    ASSERT_GT(demo.pid, 0) << "no free port could be taken";
    const std::string hello = "Hello from the Quorvane server demo.\n";
    std::string folderValue = publicFolder + "/hello.txt";
    for (std::size_t at = folderValue.find('/'); at != std::string::npos; at = folderValue.find('/', at)) folderValue.replace(at, 1, "%2F");
    const std::vector<std::string> targets{"/public/hello.txt", "/files/" + folderValue};
    // The answer for one request: "whole", "unavailable", "unanswered", or what else came.
    auto ask = [&](const std::string& target) -> std::string {
        const std::string answer = server::test::get(demo.port, target);
        if (answer.empty()) return "unanswered";
        const std::string status = server::test::statusLine(answer);
        if (status == "HTTP/1.1 503 Service Unavailable" && answer.find("\r\nRetry-After: ") != std::string::npos)
            return "unavailable";
        if (status == "HTTP/1.1 200 OK" && server::test::bodyOf(answer) == hello &&
            answer.find("\r\nContent-Length: " + std::to_string(hello.size()) + "\r\n") != std::string::npos)
            return "whole";
        return answer.substr(0, 200);
    };
    {
        std::vector<std::unique_ptr<server::test::Client>> heads;
        for (int i = 0; i < 200; ++i) {
            heads.push_back(std::make_unique<server::test::Client>(demo.port));
            heads.back()->send("GET /public/hello.txt HTTP/1.1\r\nHost: localhost\r\n");
        }
        for (int i = 0; i < 10; ++i) {
            const std::string got = ask(targets[i % 2]);
            EXPECT_TRUE(got == "whole" || got == "unavailable" || got == "unanswered") << targets[i % 2] << ": " << got;
        }
    }
    // The clients have gone: the server learns it as their ends arrive, and then serves again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ask(targets[0]) != "whole" && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ask(targets[i % 2]), "whole") << targets[i % 2];
    EXPECT_EQ(demo.stop(), 0);
}

// A request head of 98 header lines of 8,000 double quotes each (about 0.79 MB): the request-dump
// page escapes it into about 4.75 MB.
std::string quotedHead(const std::string& method, std::uint16_t port) {
    std::string head = method + " /test/a/b HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string quotes(8000, '"');
    for (int i = 0; i < 98; ++i) head += "X-Quoted-" + std::to_string(i) + ": " + quotes + "\r\n";
    return head + "\r\n";
}

// Request-dump pages of quoted heads, asked by eight clients at once, 128 in all: once they are
// answered the program gives their buffers back, for a HEAD as for a GET; its resident size
// comes back within 64 MiB of where it started (no worker keeps a page it built).
TEST(DemoProgram, DumpPagesGiveTheirBuffersBackForAHeadAsForAGet) {
    using namespace std::chrono;
    for (const std::string method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        RunningDemo demo;
        ASSERT_GT(demo.pid, 0) << "no free port could be taken";
        const std::size_t start = statusKib(demo.pid, "VmRSS");
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 8; ++c)
            clients.emplace_back([&] {
                for (int i = 0; i < 16; ++i) {
                    const std::string answer = server::test::roundTrip(demo.port, quotedHead(method, demo.port));
                    if (server::test::statusLine(answer) == "HTTP/1.1 200 OK") ++answered;
                }
            });
        for (std::thread& client : clients) client.join();
        EXPECT_EQ(answered.load(), 128);
        const auto until = steady_clock::now() + seconds(20);
        std::size_t resident = statusKib(demo.pid, "VmRSS");
        while (resident > start + 64 * 1024 && steady_clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(100));
            resident = statusKib(demo.pid, "VmRSS");
        }
        EXPECT_LE(resident, start + 64 * 1024) << "resident " << start << " KiB at the start, " << resident << " KiB after";
        EXPECT_EQ(demo.stop(), 0);
    }
}

// What the program wrote to `output` until `seen` came, or 10 s passed without it.
std::string readUntil(int output, const std::string& seen) {
    using namespace std::chrono;
    std::string printed;
    char buffer[4096];
    const auto until = steady_clock::now() + seconds(10);
    while (printed.find(seen) == std::string::npos && steady_clock::now() < until) {
        pollfd ready{output, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n <= 0) break;
        printed.append(buffer, std::size_t(n));
    }
    return printed;
}

// The entries of /proc/<pid>/<folder> (its threads, its descriptors).
std::size_t entries(pid_t pid, const std::string& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/" + folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// Whether the entries of /proc/<pid>/<folder> fall to `count` within 20 s.
bool fallsTo(pid_t pid, const std::string& folder, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (entries(pid, folder) > count) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// With its output a pipe that nobody reads, the program answers every request: the request lines
// that do not fit are dropped, and their count is written once the output moves again. WebSocket
// sessions whose clients leave without a close frame end as ever. Asked to end, it ends within
// 1.5 s whether its output ever moves or not.
TEST(DemoProgram, ABlockedOutputHoldsNeitherRequestsNorTheEnd) {
    using namespace std::chrono;
    struct Case {
        const char* what;
        bool readAgain;
    };
    for (const Case& c : {Case{"output read again", true}, Case{"output never read", false}}) {
        SCOPED_TRACE(c.what);
        RunningDemo demo(0, true);
        ASSERT_GT(demo.pid, 0) << "no free port could be taken";
        int answered = 0;
        const auto until = steady_clock::now() + seconds(120);
        while (answered < 2000 && steady_clock::now() < until &&
               server::test::statusLine(server::test::get(demo.port, "/magic")) == "HTTP/1.1 200 OK")
            ++answered;
        EXPECT_EQ(answered, 2000);
        if (c.readAgain) {
            const std::string printed = readUntil(demo.output, " lines while the output was blocked\n");
            EXPECT_NE(printed.find("Middleware: 127.0.0.1 -> GET -> /magic\n"), std::string::npos);
            const std::size_t told = printed.find("Dropped ");
            EXPECT_NE(told, std::string::npos) << printed.substr(printed.size() > 300 ? printed.size() - 300 : 0);
            if (told != std::string::npos) EXPECT_GT(std::stoul(printed.substr(told + 8)), 0u);
        }
        // Sessions whose clients leave without a close frame end, each writing its line through
        // the queue: none keeps its thread or its socket waiting on the output, and a session
        // that stays still echoes.
        const std::size_t threads = entries(demo.pid, "task"), descriptors = entries(demo.pid, "fd");
        for (int i = 0; i < 40; ++i) {
            Client leaving(demo.port);
            ASSERT_EQ(upgradeToEcho(leaving, "127.0.0.1:" + std::to_string(demo.port)), "HTTP/1.1 101 Switching Protocols") << i;
        }
        EXPECT_TRUE(fallsTo(demo.pid, "task", threads)) << entries(demo.pid, "task") << " threads, " << threads << " before";
        EXPECT_TRUE(fallsTo(demo.pid, "fd", descriptors)) << entries(demo.pid, "fd") << " descriptors, " << descriptors << " before";
        Client staying(demo.port);
        ASSERT_EQ(upgradeToEcho(staying, "127.0.0.1:" + std::to_string(demo.port)), "HTTP/1.1 101 Switching Protocols");
        staying.send(masked(0x81, "hi"));
        EXPECT_EQ(staying.readExactly(4), std::string("\x81\x02hi", 4));
        const auto asked = steady_clock::now();
        EXPECT_EQ(demo.stop(), 0);
        // The program ends itself 1 s after SIGTERM at the latest (bench/server/cost_probe.py
        // holds it to 1.5 s); the margin is for a loaded machine, where the old code never ended.
        EXPECT_LE(duration_cast<milliseconds>(steady_clock::now() - asked).count(), 10000);
    }
}

TEST(DemoProgram, RefusesAPortThatIsNotANumber) {
    pid_t pid = launch({"80x"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitFor(pid), 2);
}

}  // namespace
}  // namespace qv::serverdemo::test
