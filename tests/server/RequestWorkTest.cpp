// A complete request waits for a worker as a cost of its client's until its worker is done with
// it: its body counts in the budget while it waits, and its answer from when the worker has
// collected it; it goes with its connection when the client resets first, but not when the client
// only shut its sending side, and the workers take waiting requests round the clients, so that one
// client's many requests do not go before everyone else's. Bodies past the budget wait unread or
// are refused, never cut off. The single worker is held in a handler at a gate, so that the
// requests wait for as long as each case needs, and let through one at a time.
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
#include "server/RequestMemory.h"

namespace qv::server {
namespace {

using namespace std::chrono_literals;
using test::Client;

const char* const otherClient = "127.0.0.2";
// A body read at once with its head (in one read of the server's), and a budget that three of
// them waiting fit and four do not.
constexpr std::size_t smallBody = 12 * 1024;
constexpr std::size_t budget = 40 * 1024;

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

// A body of 16 MiB made in pieces, the first one made only past the gate, that says it holds
// 30 KiB meanwhile.
class GatedPieces final : public BodyPieces {
public:
    explicit GatedPieces(Gate& gate) : gate_(gate) {}
    std::size_t length() const override { return piecesLength; }
    void next(std::string& into, std::size_t size) override {
        if (made_ == 0) gate_.pass();
        const std::size_t count = std::min(size, piecesLength - made_);
        into.append(count, 'p');
        made_ += count;
    }
    std::size_t footprint() const override { return 30 * 1024; }
    static constexpr std::size_t piecesLength = 16 * 1024 * 1024;

private:
    Gate& gate_;
    std::size_t made_ = 0;
};

// A server with one worker and one IO thread: "/gate" waits at the gate, "/pieces" answers a body
// whose first piece waits there, "/body" answers the length of the body it got, "/ok" answers at
// once; each handler notes what it served, in order.
struct GatedServer {
    test::RunningServer running;
    Gate gate;
    std::mutex servedMutex;
    std::vector<std::string> served;
    struct Opener {
        Gate& gate;
        ~Opener() { gate.open(); }  // before the server stops, which waits for its worker
    } opener{gate};

    explicit GatedServer(std::size_t workers, std::size_t pendingBytes = budget) {
        HttpServerLimits limits;
        limits.workerCount = workers;
        limits.ioThreadCount = 1;
        limits.pendingRequestBytes = pendingBytes;
        running.server->setLimits(limits);
        running.server->GET["/gate"] = [this](const HttpRequest&) {
            note("gate");
            gate.pass();
            return HttpResponse::ok(HttpResponseBody::text("gated"));
        };
        running.server->GET["/pieces"] = [this](const HttpRequest&) {
            note("pieces");
            return HttpResponse::raw(200, "OK", std::nullopt, [this](HttpResponseBodyWriter& writer) {
                writer.write(std::make_unique<GatedPieces>(gate));
            });
        };
        running.server->POST["/body"] = [this](const HttpRequest& request) {
            note("body " + std::to_string(request.body.size()));
            return HttpResponse::ok(HttpResponseBody::text(std::to_string(request.body.size())));
        };
        // Says it builds 16 MiB, a MiB at a time, waiting at the gate after the first.
        running.server->GET["/build"] = [this](const HttpRequest&) {
            note("build");
            for (std::size_t mib = 1; mib <= 16; ++mib) {
                if (!RequestMemory::holdNow(mib << 20)) {
                    note("stopped at " + std::to_string(mib) + " MiB");
                    throw OverBudget();
                }
                if (mib == 1) gate.pass();
            }
            note("built 16 MiB");
            return HttpResponse::ok(HttpResponseBody::text("built"));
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

// Everything a client receives until the server ends the connection, and whether it ended with a
// reset (or the read timed out) rather than a close.
std::pair<std::string, bool> receivedUntilEnd(Client& client) {
    std::string received;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(client.descriptor(), buffer, sizeof buffer, 0);
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        return {received, n < 0};
    }
}

// The body of the next answer on a kept-alive connection (by its Content-Length).
std::string keptAliveAnswerBody(Client& client) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string byte = client.readExactly(1);
        if (byte.empty()) return "no answer: " + head;
        head += byte;
    }
    const std::size_t at = head.find("Content-Length: ");
    if (at == std::string::npos) return "no length: " + head;
    return client.readExactly(std::stoul(head.substr(at + 16)));
}

// A client whose close resets its connection (no orderly end).
void resetOnClose(Client& client) {
    const linger abortive{1, 0};
    ::setsockopt(client.descriptor(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

// Whether the client's answer begins to arrive within the wait.
bool answeredWithin(Client& client, std::chrono::milliseconds wait) {
    pollfd p{client.descriptor(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

struct WaitingCase {
    std::string name;
    std::function<void(GatedServer&)> run;
    std::size_t workers = 1;
    std::size_t pendingBytes = budget;
};

// A client that sends `count` requests on one connection and shuts its sending side while the
// first waits for the busy worker gets every answer, in order, and then the end of the connection
// (the engine of the last version took the end of its input for its leaving and dropped them).
WaitingCase halfClosedAfter(int count) {
    return {"a client that shuts its sending side after " + std::to_string(count) + " requests gets every answer",
            [count](GatedServer& server) {
                auto holder = server.holdTheWorker();
                Client halfClosed(server.port());
                std::string requests;
                for (int i = 0; i < count; ++i) requests += GatedServer::get("/ok");
                halfClosed.send(requests);
                ASSERT_EQ(::shutdown(halfClosed.descriptor(), SHUT_WR), 0);
                server.waitUntilRead({&halfClosed});
                server.gate.open();
                const auto [received, reset] = receivedUntilEnd(halfClosed);
                EXPECT_FALSE(reset) << "not ended by an orderly close";
                EXPECT_EQ(test::answerStatuses(received), std::vector<std::string>(static_cast<std::size_t>(count), "HTTP/1.1 200 OK"))
                    << received;
                std::vector<std::string> served{"gate"};
                served.resize(static_cast<std::size_t>(count) + 1, "ok");
                EXPECT_EQ(server.servedSoFar(), served);
            }};
}

// Clients that each post a body of 30 KiB, each larger than the budget's room beside another
// one's (40 KiB): their first halves all arrive before anyone sends the rest. Each is answered,
// 200 with its length or 503 with Retry-After before its body is read, and none is cut off (the
// last version closed the holders that had waited longest, mid-body, with a reset).
void honestUploadsPastTheBudget(GatedServer& server) {
    constexpr std::size_t length = 30 * 1024;
    const std::string request = GatedServer::post(length);
    const std::size_t half = request.size() - length / 2;
    std::vector<std::unique_ptr<Client>> uploads;
    for (int i = 0; i < 6; ++i) {
        uploads.push_back(std::make_unique<Client>(server.port()));
        uploads.back()->send(request.substr(0, half));
    }
    for (auto& upload : uploads) upload->send(request.substr(half));
    int answered = 0;
    for (std::size_t i = 0; i < uploads.size(); ++i) {
        SCOPED_TRACE("upload " + std::to_string(i));
        const auto [received, reset] = receivedUntilEnd(*uploads[i]);
        EXPECT_FALSE(reset) << "cut off after " << received.size() << " bytes of its answer";
        const std::string status = test::statusLine(received);
        if (status == "HTTP/1.1 200 OK") {
            ++answered;
            EXPECT_EQ(test::bodyOf(received), std::to_string(length));
        } else {
            EXPECT_EQ(status, "HTTP/1.1 503 Service Unavailable");
            EXPECT_NE(received.find("\r\nRetry-After: "), std::string::npos) << received;
        }
    }
    EXPECT_GE(answered, 1);
}

const std::vector<WaitingCase> waitingCases{
    halfClosedAfter(1),
    halfClosedAfter(3),
    {"honest uploads past the budget are answered or refused, never cut off", honestUploadsPastTheBudget, 2},
    // Whole bodies of 12 KiB wait behind the busy worker, each read at once: three of them fit a
    // budget of 40 KiB, a fourth does not and is answered 503 at once (the old engine stopped
    // counting a body once it was whole, and let any number of them wait); the three are served.
    {"complete bodies waiting for a worker count in the budget",
     [](GatedServer& server) {
         auto holder = server.holdTheWorker();
         std::vector<std::unique_ptr<Client>> uploads;
         for (int i = 0; i < 4; ++i) {
             uploads.push_back(std::make_unique<Client>(server.port()));
             uploads.back()->send(GatedServer::post(smallBody));
             server.waitUntilRead({uploads.back().get()});
         }
         const std::string refused = uploads.back()->readAll();
         EXPECT_EQ(test::statusLine(refused), "HTTP/1.1 503 Service Unavailable");
         EXPECT_NE(refused.find("\r\nRetry-After: "), std::string::npos) << refused;
         server.gate.open();
         for (int i = 0; i < 3; ++i)
             EXPECT_EQ(test::bodyOf(uploads[static_cast<std::size_t>(i)]->readAll()), std::to_string(smallBody)) << i;
     }},
    // A client that resets its connection while its request waits takes the request and its
    // descriptor with it, at once: its handler never runs, and its body no longer counts, so that
    // three bodies that fit the budget only without it all wait and are served.
    {"a request whose client reset is dropped with its connection",
     [](GatedServer& server) {
         auto holder = server.holdTheWorker();
         const std::size_t before = test::openDescriptors();
         {
             Client leaving(server.port());
             leaving.send(GatedServer::post(smallBody));
             server.waitUntilRead({&leaving});
             resetOnClose(leaving);
         }
         EXPECT_TRUE(test::descriptorsFallTo(before, 10s)) << "the connection stayed open while its request waited";
         std::vector<std::unique_ptr<Client>> uploads;
         for (int i = 0; i < 3; ++i) {
             uploads.push_back(std::make_unique<Client>(server.port()));
             uploads.back()->send(GatedServer::post(smallBody));
             server.waitUntilRead({uploads.back().get()});
         }
         server.gate.open();
         for (auto& upload : uploads) EXPECT_EQ(test::bodyOf(upload->readAll()), std::to_string(smallBody));
         const std::string body = "body " + std::to_string(smallBody);
         EXPECT_EQ(server.servedSoFar(), (std::vector<std::string>{"gate", body, body, body}));
     }},
    // A client that resets its connection while its handler builds its answer takes the building
    // with it: the handler is told no at the next MiB it asks for, and nothing is sent (the old
    // engine built the whole answer for nobody).
    {"a request whose client reset while its handler builds is built no further",
     [](GatedServer& server) {
         {
             Client leaving(server.port());
             leaving.send(GatedServer::get("/build"));
             ASSERT_TRUE(server.gate.waitEntered(1));
             resetOnClose(leaving);
         }
         server.gate.open();
         const auto until = std::chrono::steady_clock::now() + 20s;
         while (server.servedSoFar().size() < 2 && std::chrono::steady_clock::now() < until) ::poll(nullptr, 0, 10);
         EXPECT_EQ(server.servedSoFar(), (std::vector<std::string>{"build", "stopped at 2 MiB"}));
         // Every byte held for the handler went back: the budget is whole again once the
         // connection is gone (it leaked the MiB it held for good).
         HttpServerIO& engine = *server.running.server;
         while (engine.budgetInUse() != 0 && std::chrono::steady_clock::now() < until) ::poll(nullptr, 0, 10);
         EXPECT_EQ(engine.budgetInUse(), 0u);
     },
     1, 64 * 1024 * 1024},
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
    // Another client keeps all eight workers busy but one (its eighth request waits): a request
    // of this client is served by that one at once, while the other client's handlers still wait
    // at the gate (the last version let one client take every worker, so it waited for them).
    {"one client takes no more than all workers but an eighth",
     [](GatedServer& server) {
         std::vector<std::unique_ptr<Client>> gated;
         for (int i = 0; i < 8; ++i) {
             gated.push_back(std::make_unique<Client>(server.port(), 0, otherClient));
             gated.back()->send(GatedServer::get("/gate"));
         }
         ASSERT_TRUE(server.gate.waitEntered(7));
         Client normal(server.port());
         normal.send("GET /ok HTTP/1.1\r\nHost: localhost\r\n\r\n");
         ASSERT_TRUE(answeredWithin(normal, 20s)) << "no worker was left for another client";
         EXPECT_EQ(test::bodyOf(normal.readAll()), "ok");
         server.gate.open();
         for (auto& client : gated) EXPECT_EQ(keptAliveAnswerBody(*client), "gated");
     },
     8},
    // An answer counts from when its worker has collected it: one that holds 30 KiB while its
    // worker waits to make its first piece, beside an upload of 12 KiB, goes past the budget of
    // 40 KiB, and as the holder that has waited longest it is chosen to end while the worker
    // still has it. It ends once the worker is done with it, after its head: closed at once, its
    // socket went from under the worker. The upload is served meanwhile, by the second worker.
    {"an answer a worker still sends counts, and is ended once the worker is done",
     [](GatedServer& server) {
         Client reader(server.port(), 4096);  // it takes the answer slowly: the worker stops at its kernel's buffer
         reader.send("GET /pieces HTTP/1.1\r\nHost: localhost\r\n\r\n");
         ASSERT_TRUE(server.gate.waitEntered(1));
         EXPECT_EQ(test::bodyOf(test::roundTrip(server.port(), GatedServer::post(smallBody))), std::to_string(smallBody));
         server.gate.open();
         const std::string answer = reader.readAll();
         EXPECT_EQ(test::statusLine(answer), "HTTP/1.1 200 OK");
         EXPECT_LT(test::bodyOf(answer).size(), GatedPieces::piecesLength) << "the answer went out whole";
     },
     2},
};

TEST(RequestWorkTest, WaitingRequestsAreCountedDroppedWithTheirClientAndServedRoundTheClients) {
    for (const WaitingCase& waiting : waitingCases) {
        SCOPED_TRACE(waiting.name);
        GatedServer server(waiting.workers, waiting.pendingBytes);
        waiting.run(server);
    }
}

}  // namespace
}  // namespace qv::server
