#pragma once
// A stand-in on this machine for every host outside it: a listener on a loopback port of the test's
// own that takes each connection, notes the request's first line, answers "502 Bad Gateway" and
// closes. A program started by a test is pointed at it as its proxy (proxyEnvironment()), so what
// it would fetch from outside (the update feed, a web page) reaches this stand-in instead, and no
// name is looked up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

class OutsideStandIn {
public:
    OutsideStandIn() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        if (::pipe2(stop_, O_CLOEXEC) != 0) {
            port_ = 0;
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~OutsideStandIn() {
        if (thread_.joinable()) {
            const char word = 's';
            [[maybe_unused]] const ssize_t written = ::write(stop_[1], &word, 1);
            thread_.join();
        }
        for (int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }
    OutsideStandIn(const OutsideStandIn&) = delete;
    OutsideStandIn& operator=(const OutsideStandIn&) = delete;

    // The port it listens on; 0 when it could not start.
    int port() const { return port_; }

    // The first lines of the requests it took, in order ("CONNECT updates.example.org:443 HTTP/1.1").
    QStringList requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // `environment` with this stand-in as the proxy of every request to another machine; requests
    // to this machine's loopback go straight on.
    QProcessEnvironment proxyEnvironment(QProcessEnvironment environment) const {
        const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(port_);
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            environment.insert(QString::fromLatin1(name), proxy);
        for (const char* name : {"no_proxy", "NO_PROXY"})
            environment.insert(QString::fromLatin1(name), QStringLiteral("localhost,127.0.0.1,::1"));
        return environment;
    }

private:
    void serve() {
        for (;;) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string head;
            char buffer[1024];
            // The head, or as much of it as comes within a few seconds.
            for (pollfd in{client, POLLIN, 0}; head.find("\r\n\r\n") == std::string::npos && head.size() < 65536;) {
                if (::poll(&in, 1, 5000) <= 0) break;
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                head.append(buffer, size_t(n));
            }
            {
                std::lock_guard lock(mutex_);
                requests_ << QString::fromStdString(head.substr(0, head.find("\r\n")));
            }
            static const char answer[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] const ssize_t written = ::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    QStringList requests_;
};

}  // namespace qv::test
