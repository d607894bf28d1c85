// What a client costs the server is what it sends, and what the server answers is what it can
// stand behind: heads that announce large bodies beside a real upload, the points of the HTTP
// rules a client waits on (a go-ahead for its body, the host an absolute target names), and a
// file answer that cannot be finished.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "ServerTestSupport.h"
#include "server/FileServing.h"
#include "server/FileStream.h"
#include "server/HttpServer.h"

namespace qv::server {
namespace {

using namespace std::chrono_literals;
using test::Client;
using test::RunningServer;

constexpr std::size_t mib = 1024 * 1024;

// Bytes on a connection that arrive within the wait (nothing when none came).
std::string arrivingWithin(Client& client, std::chrono::milliseconds wait) {
    pollfd p{client.descriptor(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
    char buffer[4096];
    const ssize_t n = ::recv(client.descriptor(), buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// A server whose "/upload" answers the length of the body it got.
void startUploadServer(RunningServer& running, const HttpServerLimits& limits) {
    running.server->setLimits(limits);
    running.server->POST["/upload"] = [](const HttpRequest& request) {
        return HttpResponse::ok(HttpResponseBody::text(std::to_string(request.body.size())));
    };
    running.start();
}

std::string uploadHead(std::size_t length) {
    return "POST /upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Heads that announce bodies of 64 MiB and then send a byte now and then cost what they sent, not
// what they announced: beside them an upload that pauses half-way is not taken for the holder of
// most and gets its answer. (Counting announced lengths, the second announcement went past the
// budget and the upload, waiting longest, was cut off.)
TEST(ClientCostTest, HeadsThatAnnounceBigBodiesLeaveTheBudgetToARealUpload) {
    RunningServer running;
    HttpServerLimits limits;
    limits.maxBodyLength = 64 * mib;
    limits.pendingRequestBytes = 100 * mib;  // one announced body and the upload, not two
    running.server->setLimits(limits);
    running.server->POST["/upload"] = [](const HttpRequest& request) {
        return HttpResponse::ok(HttpResponseBody::text(std::to_string(request.body.size())));
    };
    running.start();
    const std::string announcing = "POST /upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                                   std::to_string(64 * mib) + "\r\n\r\n";
    std::vector<std::unique_ptr<Client>> announcers;
    std::mutex announcersMutex;
    std::atomic<bool> trickling{true};
    // Each announcer sends a byte of its body every 20 ms: it makes progress, the upload does not.
    std::thread trickle([&] {
        while (trickling) {
            {
                std::lock_guard lock(announcersMutex);
                for (auto& announcer : announcers) announcer->send("x");
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    auto announce = [&] {
        auto client = std::make_unique<Client>(running.port);
        client->send(announcing);
        std::lock_guard lock(announcersMutex);
        announcers.push_back(std::move(client));
    };
    announce();
    const std::string body(2 * mib, 'u');
    Client upload(running.port);
    upload.send("POST /upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    upload.send(body.substr(0, body.size() / 2));
    // The order the budget judges by is held open on purpose: the announcers trickle on while the
    // upload pauses, so the upload has waited longest when the next announcements arrive.
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 4; ++i) announce();
    std::this_thread::sleep_for(300ms);
    upload.send(body.substr(body.size() / 2));
    const std::string answer = upload.readAll();
    trickling = false;
    trickle.join();
    EXPECT_EQ(test::statusLine(answer), "HTTP/1.1 200 OK") << answer.substr(0, 200);
    EXPECT_EQ(test::bodyOf(answer), std::to_string(body.size()));
    // A body past the limit is still refused at once.
    EXPECT_EQ(test::statusLine(test::roundTrip(running.port, "POST /upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                                                                 std::to_string(64 * mib + 1) + "\r\n\r\n")),
              "HTTP/1.1 413 Content Too Large");
}

// A body is read only once all of it fits the budget: one that announced the whole budget and
// then sends almost nothing holds that room only while nobody waits for it. Once it falls behind
// the minimum rate, an upload that waits takes its place: the slow one hears 503 with
// Retry-After (what it still sends is dropped, it is not cut off) and the upload gets its 200.
TEST(ClientCostTest, ABodyThatFallsBehindGivesItsRoomToOneThatWaits) {
    RunningServer running;
    HttpServerLimits limits;
    limits.maxBodyLength = mib;
    limits.pendingRequestBytes = mib;
    startUploadServer(running, limits);
    Client slow(running.port);
    slow.send(uploadHead(mib - 200) + "s");
    const std::string status = arrivingWithin(slow, 100ms);
    ASSERT_EQ(status, "") << "the slow body was answered before anyone waited";
    Client upload(running.port);
    const std::string body(mib / 2, 'u');
    upload.send(uploadHead(body.size()) + body);
    const std::string answer = upload.readAll();
    EXPECT_EQ(test::statusLine(answer), "HTTP/1.1 200 OK") << answer.substr(0, 200);
    EXPECT_EQ(test::bodyOf(answer), std::to_string(body.size()));
    bool ended = false;
    const std::string refused = slow.readAll(&ended);
    EXPECT_EQ(test::statusLine(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(refused.find("\r\nRetry-After: "), std::string::npos) << refused;
}

// What a connection heard, looked at without waiting: bytes that arrived, whether the server ended
// it, and whether it reset it.
struct Heard {
    std::string bytes;
    bool ended = false;
    bool reset = false;
};
Heard heardSoFar(Client& client) {
    Heard heard;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(client.descriptor(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            heard.bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        heard.ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        heard.reset = n < 0 && errno == ECONNRESET;
        return heard;
    }
}

// Others beside the slow body of SlowBodiesTable. headsPastTheCap: six connections, each with the
// start of a head, come one after another (once the slow body moves, or has been silent for more
// than a second) to a cap of four: each beyond the cap takes the place of a connection that has
// made no progress for longest, a moving body passed over. bodiesBefore: five bodies that
// announce 192 KiB and send one byte come before the slow body (one fits the budget, the others
// wait for room).
enum class Crowd { none, headsPastTheCap, bodiesBefore };

// A body whose client keeps sending is read to its end, however slowly, while nobody waits for its
// room; beside a body that waits for room, one that falls behind the minimum rate gives its room
// up and is told so (503 with Retry-After); a client that sends nothing for the idle time is told
// 408, as is one whose head stops half-way. None of them is closed without an answer. (The old
// engine gave a body its length at the minimum rate, and closed one past it without a word.)
// At the connection cap a body that keeps the minimum rate is never the one that makes room while
// a connection that sent less is there; the one that does, with its request begun, is told 503
// with Retry-After, never cut off (the old engine closed the connection that moved last longest
// ago, an upload among new connections, without a word). Bodies that wait for room go by what
// their clients have sent: an upload that moves goes before heads that announced much and send
// nothing, whatever came first (the old engine let them in first, each for a second).
TEST(ClientCostTest, SlowBodiesTable) {
    struct Case {
        const char* what;
        bool anotherWaits;     // a body that does not fit beside the slow one comes 300 ms after it
        std::size_t sentBytes; // of the slow body, after which its client falls silent
        std::string slowAnswer;
        Crowd crowd = Crowd::none;
        std::size_t minimumRate = 512 * 1024;  // ten times what the slow body sends
        std::string slowHead;  // in place of the upload's head
    };
    constexpr std::size_t slowLength = 192 * 1024;
    const std::vector<Case> cases = {
        {"alone: read to its end", false, slowLength, "HTTP/1.1 200 OK", Crowd::none, 512 * 1024, ""},
        {"beside a body that waits for its room", true, slowLength, "HTTP/1.1 503 Service Unavailable", Crowd::none,
         512 * 1024, ""},
        {"silent for the idle time", false, slowLength / 4, "HTTP/1.1 408 Request Timeout", Crowd::none, 512 * 1024, ""},
        {"a head that stops half-way", false, 0, "HTTP/1.1 408 Request Timeout", Crowd::none, 512 * 1024,
         "POST /upload HTTP/1.1\r\nHost: loc"},
        {"moving at the cap: others make room", false, slowLength, "HTTP/1.1 200 OK", Crowd::headsPastTheCap, 32 * 1024, ""},
        {"silent at the cap: it makes room, told why", false, 0, "HTTP/1.1 503 Service Unavailable", Crowd::headsPastTheCap,
         512 * 1024, ""},
        {"moving behind bodies that wait for room and send nothing", false, slowLength, "HTTP/1.1 200 OK",
         Crowd::bodiesBefore, 32 * 1024, ""},
    };
    constexpr std::size_t cap = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunningServer running;
        HttpServerLimits limits;
        limits.transferTimeout = 2s;              // the idle time
        if (!c.slowHead.empty()) limits.headerTimeout = 2s;
        limits.minimumRate = c.minimumRate;
        limits.pendingRequestBytes = 256 * 1024;  // the slow body, or the other, not both
        limits.lingeringTimeout = 500ms;
        if (c.crowd == Crowd::headsPastTheCap) {
            limits.maxOpenConnections = cap;
            // What the other IO threads see of one is renewed now and then: with one, the choice
            // is looked at as it is (a silent body becomes the one stalled longest at once).
            limits.ioThreadCount = 1;
        }
        // Bodies that wait for room wait for as long as the case takes.
        if (c.crowd == Crowd::bodiesBefore) limits.transferTimeout = 30s;
        startUploadServer(running, limits);
        std::vector<std::unique_ptr<Client>> crowd;
        if (c.crowd == Crowd::bodiesBefore) {
            for (int i = 0; i < 5; ++i) {
                crowd.push_back(std::make_unique<Client>(running.port));
                crowd.back()->send(uploadHead(slowLength) + "b");
            }
        }
        Client slow(running.port);
        slow.send(c.slowHead.empty() ? uploadHead(slowLength) : c.slowHead);
        // About 50 KiB a second: its whole length at the minimum rate is long past before its end.
        std::atomic<std::size_t> sent{0};
        std::thread trickle([&] {
            for (; sent < c.sentBytes; sent += 2048) {
                slow.send(std::string(2048, 's'));
                std::this_thread::sleep_for(40ms);
            }
        });
        std::string otherAnswer;
        if (c.anotherWaits) {
            std::this_thread::sleep_for(300ms);
            Client other(running.port);
            const std::string body(96 * 1024, 'o');
            other.send(uploadHead(body.size()) + body);
            otherAnswer = other.readAll();
        }
        if (c.crowd == Crowd::headsPastTheCap) {
            // Once the slow body moves, or has been silent past its second of slack (the order is
            // held open on purpose).
            if (c.sentBytes > 0) {
                while (sent < 64 * 1024) std::this_thread::sleep_for(10ms);
            } else {
                std::this_thread::sleep_for(1200ms);
            }
            for (int i = 0; i < 6; ++i) {
                crowd.push_back(std::make_unique<Client>(running.port));
                crowd.back()->send("POST /upload HTTP/1.1\r\nHost: loc");
            }
        }
        trickle.join();
        bool ended = false;
        const std::string answer = slow.readAll(&ended);
        EXPECT_EQ(test::statusLine(answer), c.slowAnswer) << answer.substr(0, 200);
        if (c.slowAnswer == "HTTP/1.1 200 OK") {
            EXPECT_EQ(test::bodyOf(answer), std::to_string(slowLength));
        } else if (c.slowAnswer == "HTTP/1.1 503 Service Unavailable") {
            EXPECT_NE(answer.find("\r\nRetry-After: "), std::string::npos) << answer;
        }
        EXPECT_TRUE(ended);
        if (c.anotherWaits) {
            EXPECT_EQ(test::bodyOf(otherAnswer), std::to_string(96 * 1024)) << otherAnswer.substr(0, 200);
        }
        if (c.crowd == Crowd::none) continue;
        // Those of the others that gave their place or room up were told 503 with Retry-After,
        // and the connection then ended without a reset; the rest heard nothing yet. Past the cap
        // each newcomer but the first three took one place (one of them the slow body's when it
        // was told 503); behind the bodies that wait for room, the slow one went before all but
        // the one let in first, which gave its room up to it (and perhaps the next one let in).
        const std::size_t slowTold = c.slowAnswer == "HTTP/1.1 503 Service Unavailable" ? 1 : 0;
        const std::size_t told = c.crowd == Crowd::headsPastTheCap ? crowd.size() + 1 - cap - slowTold : 1;
        std::vector<Heard> heard(crowd.size());
        const auto until = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            std::size_t answered = 0;
            for (std::size_t i = 0; i < crowd.size(); ++i) {
                if (heard[i].ended) {
                    ++answered;
                    continue;
                }
                Heard now = heardSoFar(*crowd[i]);
                heard[i].bytes += now.bytes;
                heard[i].ended = now.ended;
                heard[i].reset = now.reset;
                answered += !heard[i].bytes.empty() || heard[i].ended;
            }
            if (answered >= told || std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(20ms);
        }
        std::size_t answered = 0;
        for (std::size_t i = 0; i < crowd.size(); ++i) {
            if (heard[i].bytes.empty() && !heard[i].ended) continue;
            ++answered;
            EXPECT_EQ(test::statusLine(heard[i].bytes), "HTTP/1.1 503 Service Unavailable") << i;
            EXPECT_NE(heard[i].bytes.find("\r\nRetry-After: "), std::string::npos) << i;
            EXPECT_FALSE(heard[i].reset) << i;
        }
        if (c.crowd == Crowd::headsPastTheCap) {
            EXPECT_EQ(answered, told);
        } else {
            EXPECT_LE(answered, told + 1);
        }
    }
}

// The points of the HTTP rules a client waits on or is judged by. A client that asks to be told
// before it sends its body hears "100 Continue" as soon as its head is read, or its final status
// at once; a target in absolute form is answered as a request to the host it names, whatever the
// Host line says.
TEST(ClientCostTest, RulesOfHttpTable) {
    RunningServer running;
    HttpServerLimits limits;
    limits.maxBodyLength = 1000;
    running.server->setLimits(limits);
    running.server->POST["/echo"] = [](const HttpRequest& request) {
        return HttpResponse::ok(HttpResponseBody::text(std::string(request.body.begin(), request.body.end())));
    };
    running.server->GET["/here"] = test::textHandler("here");
    running.start();
    const std::string port = std::to_string(running.port);
    struct Case {
        const char* what;
        std::string head;
        std::string before;  // what arrives before the client sends its body (within 10 s)
        std::string body;    // sent once `before` has arrived
        std::string answer;  // the status line of the final answer
    };
    const std::string expecting = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nExpect: 100-continue\r\n";
    const std::vector<Case> cases = {
        {"a body the server takes: go on", expecting + "Content-Length: 5\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n",
         "hello", "HTTP/1.1 200 OK"},
        {"the expectation is a token of any case", "POST /echo HTTP/1.1\r\nHost: localhost\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n\r\n",
         "HTTP/1.1 100 Continue\r\n\r\n", "hi", "HTTP/1.1 200 OK"},
        {"a body too large: refused at once", expecting + "Content-Length: 1001\r\n\r\n", "HTTP/1.1 413 Content Too Large", "",
         "HTTP/1.1 413 Content Too Large"},
        {"another host: refused at once",
         "POST /echo HTTP/1.1\r\nHost: evil.example\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
         "HTTP/1.1 403 Forbidden", "", "HTTP/1.1 403 Forbidden"},
        {"an absolute target naming another host", "GET http://evil.example/here HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n",
         "", "", "HTTP/1.1 403 Forbidden"},
        {"an absolute target naming this server", "GET http://127.0.0.1:" + port + "/here HTTP/1.1\r\nHost: evil.example\r\n\r\n",
         "", "", "HTTP/1.1 200 OK"},
        {"an absolute target without a Host line", "GET http://localhost/here HTTP/1.1\r\n\r\n", "", "", "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client(running.port);
        client.send(c.head);
        std::string received;
        if (!c.before.empty()) {
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (received.size() < c.before.size() && std::chrono::steady_clock::now() < until)
                received += arrivingWithin(client, 100ms);
            EXPECT_EQ(received.substr(0, c.before.size()), c.before);
            if (!received.starts_with(c.before)) continue;
        }
        client.send(c.body);
        received += client.readAll();
        if (c.before.rfind("HTTP/1.1 100", 0) == 0) received.erase(0, c.before.size());
        EXPECT_EQ(test::statusLine(received), c.answer);
        if (c.answer == "HTTP/1.1 200 OK" && !c.body.empty()) EXPECT_EQ(test::bodyOf(received), c.body);
    }
}

// A file that shrinks once it is opened cannot be sent to its announced length: the connection
// ends with a reset, never with the ordinary close that would pass the short answer off as whole.
TEST(ClientCostTest, AFileCutShortEndsWithAReset) {
    test::TempDir folder;
    const std::filesystem::path file = folder.path() / "shrinking.bin";
    std::ofstream(file) << std::string(64 * 1024, 'f');
    RunningServer running;
    HttpHandler share = fileShareHandler(folder.path().string(), {});
    running.server->router.addRoute(std::nullopt, "/files/:path", [share, file](const HttpRequest& request) {
        HttpResponse response = share.target<QuickHandler>()->full(request);
        std::filesystem::resize_file(file, 1000);  // after the open: its length is already said
        return response;
    });
    running.start();
    Client client(running.port);
    client.send("GET /files/shrinking.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::string received;
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(client.descriptor(), buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<std::size_t>(n));
    const int error = errno;
    EXPECT_EQ(n, -1) << "ended with an ordinary close after " << received.size() << " bytes";
    EXPECT_EQ(error, ECONNRESET);
    // The reset may overtake what the kernel still held of the answer; what did arrive says the
    // file's whole length and is shorter.
    if (!received.empty()) {
        EXPECT_EQ(test::statusLine(received), "HTTP/1.1 200 OK");
        EXPECT_NE(received.find("Content-Length: 65536\r\n"), std::string::npos) << received.substr(0, 300);
        EXPECT_LT(test::bodyOf(received).size(), 65536u);
    }
}

// Out of descriptors with no connection that could make room (the only one is busy with its
// handler), a new client is told 503 with Retry-After through the descriptor the server keeps in
// reserve, rather than left waiting in the queue.
TEST(ClientCostTest, OutOfDescriptorsTheReserveRefusesANewClient) {
    RunningServer running;
    HttpServerLimits limits;
    limits.ioThreadCount = 1;
    running.server->setLimits(limits);
    std::mutex holdMutex;
    std::condition_variable holdChanged;
    bool holding = false, released = false;
    running.server->GET["/hold"] = [&](const HttpRequest&) {
        std::unique_lock lock(holdMutex);
        holding = true;
        holdChanged.notify_all();
        holdChanged.wait(lock, [&] { return released; });
        return HttpResponse::ok(HttpResponseBody::text("held"));
    };
    running.start();
    Client busy(running.port);
    busy.send("GET /hold HTTP/1.1\r\nHost: localhost\r\n\r\n");
    {
        std::unique_lock lock(holdMutex);
        ASSERT_TRUE(holdChanged.wait_for(lock, 20s, [&] { return holding; }));
    }
    struct Release {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& released;
        ~Release() {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
    } release{holdMutex, holdChanged, released};

    // The client's socket is made first; then the process is left no free descriptor at all.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    int free = fd + 1;
    while (::fcntl(free, F_GETFD) != -1) ++free;
    test::DescriptorLimit limit{rlim_t(free)};
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(running.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /hold HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(test::statusLine(answer), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(answer.find("\r\nRetry-After: "), std::string::npos) << answer;
}

// An answer of bytes and then a file, whose handler says no length, is sent with the length of
// both: a client can tell it whole.
TEST(ClientCostTest, AnAnswerHoldingAFileSaysItsWholeLength) {
    test::TempDir folder;
    const std::filesystem::path file = folder.path() / "part.txt";
    std::ofstream(file) << std::string(1000, 'p');
    RunningServer running;
    running.server->GET["/both"] = [file](const HttpRequest&) {
        auto opened = std::make_shared<File>(File::openRegularFile(file.string()));
        return HttpResponse::raw(200, "OK", std::nullopt, [opened](HttpResponseBodyWriter& writer) {
            writer.write(std::string_view("before the file:"));
            writer.write(*opened);
        });
    };
    running.start();
    const std::string answer = test::get(running.port, "/both");
    EXPECT_NE(answer.find("\r\nContent-Length: 1016\r\n"), std::string::npos) << answer.substr(0, 300);
    EXPECT_EQ(test::bodyOf(answer), "before the file:" + std::string(1000, 'p'));
}

}  // namespace
}  // namespace qv::server
