// A complete request waits for a worker as a cost of its client's until its worker is done with
// it: its body counts in the budget while it waits, it goes with its connection when the client
// leaves first, and the workers take waiting requests round the clients, so that one client's many
// requests do not go before everyone else's. The single worker is held in a handler at a gate, so
// that the requests wait for as long as each case needs, and let through one at a time.
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "ServerTestSupport.h"
#include "server/HttpServer.h"

namespace qv::server {
namespace {

using namespace std::chrono_literals;
using test::Client;

const char* const otherClient = "127.0.0.2";
constexpr std::size_t mib = 1024 * 1024;

// Where the worker waits until the test lets it on, one request per permit.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_ || permits_ > 0; });
        if (!open_) --permits_;
    }
    bool waitEntered(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return entered_ >= count; });
    }
    void let(int count) {
        std::lock_guard lock(mutex_);
        permits_ += count;
        changed_.notify_all();
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    int permits_ = 0;
    bool open_ = false;
};

// A server with one worker and one IO thread: "/gate" waits at the gate, "/body" answers the length
// of the body it got, "/ok" answers at once; each handler notes what it served, in order.
struct GatedServer {
    test::RunningServer running;
    Gate gate;
    std::mutex servedMutex;
    std::vector<std::string> served;
    struct Opener {
        Gate& gate;
        ~Opener() { gate.open(); }  // before the server stops, which waits for its worker
    } opener{gate};

    GatedServer() {
        HttpServerLimits limits;
        limits.workerCount = 1;
        limits.ioThreadCount = 1;
        limits.maxBodyLength = 4 * mib;
        limits.pendingRequestBytes = 8 * mib;
        running.server->setLimits(limits);
        running.server->GET["/gate"] = [this](const HttpRequest&) {
            note("gate");
            gate.pass();
            return HttpResponse::ok(HttpResponseBody::text("gated"));
        };
        running.server->POST["/body"] = [this](const HttpRequest& request) {
            note("body " + std::to_string(request.body.size()));
            return HttpResponse::ok(HttpResponseBody::text(std::to_string(request.body.size())));
        };
        running.server->GET["/ok"] = [this](const HttpRequest&) {
            note("ok");
            return HttpResponse::ok(HttpResponseBody::text("ok"));
        };
        running.start();
    }
    ~GatedServer() { gate.open(); }
    void note(std::string what) {
        std::lock_guard lock(servedMutex);
        served.push_back(std::move(what));
    }
    std::vector<std::string> servedSoFar() {
        std::lock_guard lock(servedMutex);
        return served;
    }
    std::uint16_t port() const { return running.port; }

    // A client whose request to "/gate" holds the worker.
    std::unique_ptr<Client> holdTheWorker() {
        auto client = std::make_unique<Client>(port());
        client->send(get("/gate"));
        if (!gate.waitEntered(1)) throw std::runtime_error("the worker never reached the gate");
        return client;
    }
    // Returns once the server has read every request the clients sent (each acknowledged by the
    // server's kernel first): the server's one IO thread answers a malformed request only after
    // what was ready before it.
    void waitUntilRead(const std::vector<Client*>& clients) {
        for (Client* client : clients) {
            const auto until = std::chrono::steady_clock::now() + 20s;
            int unacknowledged = 1;
            while (::ioctl(client->descriptor(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 &&
                   std::chrono::steady_clock::now() < until)
                ::poll(nullptr, 0, 5);
        }
        const std::string answer = test::roundTrip(port(), "nonsense\r\n\r\n");
        if (test::statusLine(answer) != "HTTP/1.1 400 Bad Request") throw std::runtime_error("probe answered " + answer);
    }

    static std::string get(const std::string& target) {
        return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n";
    }
    static std::string post(std::size_t length) {
        return "POST /body HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" +
               std::string(length, 'b');
    }
};

// Whether the client's answer begins to arrive within the wait.
bool answeredWithin(Client& client, std::chrono::milliseconds wait) {
    pollfd p{client.descriptor(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

// Waits for the first of the clients whose connection the server ends; its index, or -1 when
// none ends within the wait.
int firstEnded(const std::vector<std::unique_ptr<Client>>& clients, std::chrono::seconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        for (std::size_t i = 0; i < clients.size(); ++i)
            if (clients[i]->endedWithin(10ms)) return static_cast<int>(i);
    }
    return -1;
}

struct WaitingCase {
    std::string name;
    std::function<void(GatedServer&)> run;
};

const std::vector<WaitingCase> waitingCases{
    // Three whole bodies of 3 MiB behind the busy worker go past a budget of 8 MiB: the server
    // ends one connection while the requests wait (the old engine stopped counting a body once
    // it was whole, and took any number of them), and serves the two it kept.
    {"complete bodies waiting for a worker count in the budget",
     [](GatedServer& server) {
         auto holder = server.holdTheWorker();
         std::vector<std::unique_ptr<Client>> uploads;
         for (int i = 0; i < 3; ++i) {
             uploads.push_back(std::make_unique<Client>(server.port()));
             uploads.back()->send(GatedServer::post(3 * mib));
         }
         const int ended = firstEnded(uploads, 20s);
         ASSERT_GE(ended, 0) << "nine mebibytes of bodies waited within a budget of eight";
         EXPECT_EQ(server.servedSoFar(), std::vector<std::string>{"gate"}) << "ended while the worker was held";
         server.gate.open();
         for (int i = 0; i < 3; ++i) {
             if (i == ended) continue;
             const std::string answer = uploads[static_cast<std::size_t>(i)]->readAll();
             EXPECT_EQ(test::statusLine(answer), "HTTP/1.1 200 OK") << "upload " << i;
             EXPECT_EQ(test::bodyOf(answer), std::to_string(3 * mib)) << "upload " << i;
         }
     }},
    // A client that leaves while its request waits takes the request and its descriptor with it,
    // at once: its handler never runs, and its body no longer counts, so two bodies that fit the
    // budget only without it both wait and are served.
    {"a request whose client left is dropped with its connection",
     [](GatedServer& server) {
         auto holder = server.holdTheWorker();
         const std::size_t before = test::openDescriptors();
         {
             Client leaving(server.port());
             leaving.send(GatedServer::post(2 * mib));
             server.waitUntilRead({&leaving});
         }
         EXPECT_TRUE(test::descriptorsFallTo(before, 10s)) << "the connection stayed open while its request waited";
         std::vector<std::unique_ptr<Client>> uploads;
         for (int i = 0; i < 2; ++i) {
             uploads.push_back(std::make_unique<Client>(server.port()));
             uploads.back()->send(GatedServer::post(3 * mib));
         }
         server.waitUntilRead({uploads[0].get(), uploads[1].get()});
         server.gate.open();
         for (auto& upload : uploads) EXPECT_EQ(test::bodyOf(upload->readAll()), std::to_string(3 * mib));
         EXPECT_EQ(server.servedSoFar(),
                   (std::vector<std::string>{"gate", "body " + std::to_string(3 * mib), "body " + std::to_string(3 * mib)}));
     }},
    // Another client's three connections, one of them pipelining, all wait at the gate; a
    // request from this client that came after all of them is the next one served, as soon as
    // the worker is free (the old engine served requests in the order they came, so it waited
    // behind the other client's gated requests).
    {"one client's many requests do not go before another client's",
     [](GatedServer& server) {
         Client pipelining(server.port(), 0, otherClient);
         pipelining.send(GatedServer::get("/gate") + GatedServer::get("/gate") + GatedServer::get("/gate"));
         ASSERT_TRUE(server.gate.waitEntered(1));
         Client second(server.port(), 0, otherClient), third(server.port(), 0, otherClient);
         second.send(GatedServer::get("/gate"));
         third.send(GatedServer::get("/gate"));
         server.waitUntilRead({&second, &third});
         Client normal(server.port());
         normal.send("GET /ok HTTP/1.1\r\nHost: localhost\r\n\r\n");
         server.waitUntilRead({&normal});
         server.gate.let(1);
         ASSERT_TRUE(answeredWithin(normal, 10s)) << "the request waited behind the other client's";
         EXPECT_EQ(test::bodyOf(normal.readAll()), "ok");
         // The worker may have gone on to the other client's next request meanwhile.
         std::vector<std::string> served = server.servedSoFar();
         served.resize(std::min<std::size_t>(served.size(), 2));
         EXPECT_EQ(served, (std::vector<std::string>{"gate", "ok"}));
         // Then the other client's, every one of them.
         server.gate.open();
         EXPECT_TRUE(server.gate.waitEntered(5));
     }},
};

TEST(RequestWorkTest, WaitingRequestsAreCountedDroppedWithTheirClientAndServedRoundTheClients) {
    for (const WaitingCase& waiting : waitingCases) {
        SCOPED_TRACE(waiting.name);
        GatedServer server;
        waiting.run(server);
    }
}

}  // namespace
}  // namespace qv::server
