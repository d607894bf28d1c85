#pragma once
// Loopback clients, temporary folders and a running-server guard for the server tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server/HttpServer.h"

namespace qv::server::test {

// A connected loopback client; reads time out after 20 s so that a hang fails the test.
class Client {
public:
    // receiveBuffer: a small kernel buffer makes a slow reader (0: the default). from: the loopback
    // address the client connects from, which makes it another client than one from 127.0.0.1.
    explicit Client(std::uint16_t port, int receiveBuffer = 0, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (from) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
                ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
                throw std::runtime_error("bind failed");
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;  // the server may close early on purpose
            sent += static_cast<std::size_t>(n);
        }
    }
    // Everything until the server closes the connection (or the read times out).
    std::string readAll(bool* closed = nullptr) {
        std::string out;
        char buffer[65536];
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                out.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (closed) *closed = n == 0 || errno == ECONNRESET;
            return out;
        }
    }
    // Exactly count bytes, or fewer when the connection ends.
    std::string readExactly(std::size_t count) {
        std::string out;
        char buffer[4096];
        while (out.size() < count) {
            ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

    // Whether the server closed the connection within the wait (bytes that arrive are dropped).
    bool closedWithin(std::chrono::milliseconds wait) {
        auto until = std::chrono::steady_clock::now() + wait;
        char buffer[65536];
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        }
        return false;
    }
    // Whether the server ended the connection within the wait, without taking any of its bytes:
    // a reader that reads nothing.
    bool endedWithin(std::chrono::milliseconds wait) {
        using namespace std::chrono;
        const auto until = steady_clock::now() + wait;
        for (;;) {
            const auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
            pollfd p{fd_, POLLRDHUP, 0};
            if (::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 50))) > 0 &&
                (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                return true;
            if (left <= 0) return false;
        }
    }
    // Waits until the kernel's buffer of a reader that reads nothing has been full and still for a
    // while: its server can send it nothing more.
    void waitUntilFull() {
        using namespace std::chrono;
        const auto until = steady_clock::now() + seconds(10);
        int last = -1;
        auto stillSince = steady_clock::now();
        while (steady_clock::now() < until) {
            int queued = 0;
            ::ioctl(fd_, FIONREAD, &queued);
            if (queued != last) {
                last = queued;
                stillSince = steady_clock::now();
            } else if (queued > 0 && steady_clock::now() - stillSince > seconds(1)) {
                return;
            }
            ::poll(nullptr, 0, 10);
        }
    }
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

inline std::string roundTrip(std::uint16_t port, const std::string& request) {
    Client client(port);
    client.send(request);
    return client.readAll();
}

inline std::string get(std::uint16_t port, const std::string& target, const std::string& extraHeaders = {}) {
    return roundTrip(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                              extraHeaders + "\r\n");
}

inline std::string keptAliveRequest(std::uint16_t port, const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\nConnection: keep-alive\r\n\r\n";
}

// Connections that each asked for target with keep-alive and read its answer, answerLength bytes
// ending in body, opened one after another.
inline std::vector<std::unique_ptr<Client>> keptAliveConnections(std::uint16_t port, int count, const std::string& target,
                                                                 std::size_t answerLength, const std::string& body) {
    std::vector<std::unique_ptr<Client>> kept;
    for (int i = 0; i < count; ++i) {
        kept.push_back(std::make_unique<Client>(port));
        kept.back()->send(keptAliveRequest(port, target));
        const std::string answer = kept.back()->readExactly(answerLength);
        if (answer.size() != answerLength || !answer.ends_with("\r\n\r\n" + body))
            throw std::runtime_error("connection " + std::to_string(i) + " was answered " + answer);
    }
    return kept;
}

// Whether a kept-alive connection answers another request for target with answerLength bytes
// ending in body.
inline bool answersAgain(Client& client, std::uint16_t port, const std::string& target, std::size_t answerLength,
                         const std::string& body) {
    client.send(keptAliveRequest(port, target));
    const std::string answer = client.readExactly(answerLength);
    return answer.size() == answerLength && answer.ends_with("\r\n\r\n" + body);
}

// Readers of a large answer that take nothing of it past its status code, each with a small
// kernel buffer, so that its answer soon stops; opened one after another.
inline std::vector<std::unique_ptr<Client>> stalledReaders(std::uint16_t port, int count, const std::string& target) {
    std::vector<std::unique_ptr<Client>> readers;
    for (int i = 0; i < count; ++i) {
        readers.push_back(std::make_unique<Client>(port, 4096));
        readers.back()->send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        const std::string status = readers.back()->readExactly(12);
        if (status != "HTTP/1.1 200") throw std::runtime_error("reader " + std::to_string(i) + " was answered " + status);
    }
    return readers;
}

// The status lines of the answers in what a connection received, each answer's body taken by its
// Content-Length (without one, the rest is its body).
inline std::vector<std::string> answerStatuses(const std::string& received) {
    std::vector<std::string> statuses;
    std::size_t at = 0;
    while (at < received.size()) {
        const std::size_t headEnd = received.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) {
            statuses.push_back("unfinished: " + received.substr(at, 60));
            break;
        }
        const std::string head = received.substr(at, headEnd - at);
        statuses.push_back(head.substr(0, head.find("\r\n")));
        const std::size_t length = head.find("\r\nContent-Length: ");
        if (length == std::string::npos) break;
        at = headEnd + 4 + std::stoul(head.substr(length + 18));
    }
    return statuses;
}

// The status lines of the answers to bytes sent on one connection, and whether the server then
// ended it.
inline std::pair<std::vector<std::string>, bool> answersUntilEnd(std::uint16_t port, const std::string& request) {
    Client client(port);
    client.send(request);
    bool ended = false;
    const std::string received = client.readAll(&ended);
    return {answerStatuses(received), ended};
}

// Requests on a kept-alive connection whose framing a reader could take in two ways, each hiding a
// second request where one reading would look for the next one: each is answered once, with 400
// (501 for a transfer coding, which is never read), and its connection ends. Then ordinary
// requests that stand beside them, answered as always (twice where the route keeps the
// connection, when its first answer carries a length). The route must answer any method.
struct FramingCase {
    std::string name;
    std::string request;
    std::vector<std::string> statuses;
};
inline std::vector<FramingCase> framingCases(const std::string& host, const std::string& target, bool keepsAlive) {
    const std::string line = "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: keep-alive\r\n";
    const std::string hidden = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    const std::string length = std::to_string(hidden.size());
    std::ostringstream chunkSize;
    chunkSize << std::hex << hidden.size();
    const std::string chunked = chunkSize.str() + "\r\n" + hidden + "\r\n0\r\n\r\n";
    const std::vector<std::string> refused{"HTTP/1.1 400 Bad Request"};
    std::vector<std::string> answered{"HTTP/1.1 200 OK"};
    if (keepsAlive) answered.push_back("HTTP/1.1 200 OK");
    return {
        {"two lengths of different values",
         line + "Content-Length: " + length + "\r\nContent-Length: 0\r\n\r\n" + hidden, refused},
        {"a space before the colon of a length", line + "Content-Length : " + length + "\r\n\r\n" + hidden, refused},
        {"a space before the colon of a transfer coding", line + "Transfer-Encoding : chunked\r\n\r\n" + chunked,
         refused},
        {"a tab before the colon of a length", line + "Content-Length\t: " + length + "\r\n\r\n" + hidden, refused},
        {"a tab before the colon of a transfer coding", line + "Transfer-Encoding\t: chunked\r\n\r\n" + chunked,
         refused},
        {"a transfer coding in a folded line", line + "X-Note: a\r\n Transfer-Encoding: chunked\r\n\r\n" + chunked,
         refused},
        {"a folded length", line + "X-Note: a\r\n Content-Length: " + length + "\r\n\r\n" + hidden, refused},
        {"a space inside a name", line + "Content Length: " + length + "\r\n\r\n" + hidden, refused},
        {"a length without its colon", line + "Content-Length " + length + "\r\n\r\n" + hidden, refused},
        {"a transfer coding without its colon", line + "Transfer-Encoding chunked\r\n\r\n" + chunked, refused},
        {"an empty name", line + ": " + length + "\r\nContent-Length: 0\r\n\r\n" + hidden, refused},
        {"a signed length", line + "Content-Length: +" + length + "\r\n\r\n" + hidden, refused},
        {"a list of lengths", line + "Content-Length: " + length + ", " + length + "\r\n\r\n" + hidden, refused},
        {"two Host fields", line + "Host: " + host + "\r\nContent-Length: 0\r\n\r\n" + hidden, refused},
        {"a request line without a version", "GET " + target + "\r\n", refused},
        // A transfer coding is never read, so a length beside it frames nothing either.
        {"a transfer coding beside a length",
         line + "Transfer-Encoding: chunked\r\nContent-Length: " + length + "\r\n\r\n" + chunked,
         {"HTTP/1.1 501 Not Implemented"}},
        {"one length given twice alike",
         line + "Content-Length: " + length + "\r\ncontent-length: " + length + "\r\n\r\n" + hidden + hidden, answered},
        {"another field given twice: the last counts",
         line + "X-Note: a\r\nX-Note: b\r\nContent-Length: 0\r\n\r\n" + hidden, answered},
    };
}

// Asks for a large file and sends a second request on the same connection once the answer has
// begun to arrive, then reads until the connection ends: the status line, the body's length and
// whether the connection was reset rather than closed. The client's small kernel buffer keeps the
// server's full until the end, so that the server still holds the answer's last bytes when it is
// done with the connection: a server that then closes with that request unread loses them.
struct LargeAnswer {
    std::string status;
    std::size_t bodyLength = 0;
    bool reset = false;
};
inline LargeAnswer largeAnswerWithARequestBehind(std::uint16_t port, const std::string& target) {
    Client client(port, 4096);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    client.send(request);
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string byte = client.readExactly(1);
        if (byte.empty()) return {"no answer: " + head};
        head += byte;
    }
    client.send(request);
    LargeAnswer answer{head.substr(0, head.find("\r\n"))};
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::recv(client.descriptor(), buffer, sizeof buffer, 0);
        if (n > 0) {
            answer.bodyLength += static_cast<std::size_t>(n);
            continue;
        }
        answer.reset = n < 0;
        return answer;
    }
}

// Reads an answer to its end a piece at a time with a pause after each: a reader that takes it
// slowly, but keeps taking it.
inline std::string readSlowly(Client& client, std::chrono::milliseconds pause, std::size_t piece = 4096) {
    std::string received;
    for (;;) {
        const std::string read = client.readExactly(piece);
        received += read;
        if (read.size() < piece) return received;
        ::poll(nullptr, 0, static_cast<int>(pause.count()));
    }
}

// A route answering the text.
inline HttpHandler textHandler(std::string text) {
    return [text](const HttpRequest&) { return HttpResponse::ok(HttpResponseBody::text(text)); };
}

inline std::string statusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }
inline std::string bodyOf(const std::string& response) {
    auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr(at + 4);
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-server-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The process's limit of open descriptors lowered to `limit` (no new descriptor numbered that or
// above), and restored when the test ends.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t limit) {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
        rlimit low = saved_;
        low.rlim_cur = limit;
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) throw std::runtime_error("setrlimit failed");
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_{};
};

// The descriptors the process holds open.
inline std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Waits until the process holds no more descriptors than `count`, for at most the wait.
inline bool descriptorsFallTo(std::size_t count, std::chrono::seconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (openDescriptors() > count) {
        if (std::chrono::steady_clock::now() >= until) return false;
        ::poll(nullptr, 0, 10);
    }
    return true;
}

// Starts a server on a free loopback port and stops it when the test ends.
struct RunningServer {
    std::shared_ptr<HttpServer> server = std::make_shared<HttpServer>();
    std::uint16_t port = 0;
    void start() {
        server->start(0, true);
        port = server->localPort();
    }
    ~RunningServer() { server->stop(); }
};

}  // namespace qv::server::test
