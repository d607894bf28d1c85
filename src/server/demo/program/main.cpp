// qv-server-demo [port] [public folder]: runs the server's demonstration site on loopback
// (127.0.0.1, default port 9081, default folder resources/demo-public) until interrupted.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "server/DescriptorLimit.h"
#include "server/demo/DemoServer.h"
#include "server/demo/QueuedLines.h"

namespace {

// The folder as given; for the default, the one beside the executable when the working folder
// has none.
std::string publicFolder(int argc, char** argv) {
    if (argc > 2) return argv[2];
    const std::filesystem::path relative = "resources/demo-public";
    if (std::filesystem::is_directory(relative)) return relative.string();
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && std::filesystem::is_directory(self.parent_path() / relative)) return (self.parent_path() / relative).string();
    return relative.string();
}

}  // namespace

int main(int argc, char** argv) {
    // Interrupts are waited for on this thread; no other thread ever sees them, the output's
    // included, so they are held back before any thread is made (one that took an interrupt
    // would end the program at once, without its stop).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Every line goes through one bounded queue: no thread waits for an output that nobody reads.
    qv::serverdemo::QueuedLines& lines = qv::serverdemo::demoRequestLines();
    unsigned long port = 9081;
    if (argc > 1) {
        char* end = nullptr;
        port = std::strtoul(argv[1], &end, 10);
        if (!end || *end || port == 0 || port > 65535) {
            lines.add(std::string("Not a port number: ") + argv[1]);
            lines.add("Usage: qv-server-demo [port, default 9081] [public folder, default resources/demo-public]");
            (void)lines.drain(std::chrono::seconds(1));
            return 2;
        }
    }
    // A large block (a page, an answer, a body) comes straight from the system and goes back to it
    // when freed. Left to itself the allocator raises this bound after the first large free, and
    // every worker's heap then keeps the room of the largest page it built, long after.
    (void)mallopt(M_MMAP_THRESHOLD, 256 * 1024);

    auto server = qv::serverdemo::buildDemoServer(publicFolder(argc, argv));
    // As many clients as the descriptors the system grants allow.
    qv::server::HttpServerLimits limits = server->limits();
    limits.maxOpenConnections = qv::server::connectionCapFor(qv::server::raiseDescriptorLimit());
    server->setLimits(limits);
    try {
        server->start(static_cast<std::uint16_t>(port), true);
    } catch (const std::exception& error) {
        lines.add(std::string("Server start error: ") + error.what());
        (void)lines.drain(std::chrono::seconds(1));
        return 1;
    }
    lines.add("Demo server on http://127.0.0.1:" + std::to_string(server->localPort()) + "/");
    // The watch that ends the program once it is asked to, made now: a loaded machine may be slow
    // to give a new thread its first turn.
    std::mutex endMutex;
    std::condition_variable endAsked;
    std::optional<std::chrono::steady_clock::time_point> endBy;
    std::thread([&] {
        std::unique_lock lock(endMutex);
        endAsked.wait(lock, [&] { return endBy.has_value(); });
        const auto until = *endBy;
        lock.unlock();
        std::this_thread::sleep_until(until);
        ::_exit(0);
    }).detach();
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    // Asked to end, the program ends within 1.5 s whatever its output does: the stop and the
    // last lines have a second, and the watch ends the program then, leaving the system the rest
    // to take the process down.
    const auto asked = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(endMutex);
        endBy = asked + std::chrono::milliseconds(1000);
    }
    endAsked.notify_one();
    server->stop();
    // The lines still queued go out if the output takes them now, for half a second at most.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(asked + std::chrono::milliseconds(900) -
                                                                           std::chrono::steady_clock::now());
    (void)lines.drain(std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(500)));
    ::_exit(0);
}
