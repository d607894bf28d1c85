#pragma once
// A feed and installer host for the update tests, on a free loopback port: plain, or over TLS with
// the tests' own certificate for 127.0.0.1, which only the test process that starts such a host
// trusts. Each request is answered by its path. A body goes out piece by piece as the connection
// takes it, so that what the host counts as sent is about what the peer read.
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

namespace qv::test {

struct Answer {
    Answer(int status = 200, QByteArray body = {}) : status(status), body(std::move(body)) {}
    int status;
    QByteArray body;
    bool headOnly = false;  // the head (announcing the body), then nothing while the connection lasts
    int pieceSize = 64 * 1024;
    int pauseMs = 0;        // between two pieces (0: as soon as the connection takes them)
    bool announceLength = true;  // false: no Content-Length, the body ends where the connection does
    bool holdOpen = false;  // after the last piece, the connection stays open and silent
    QByteArray location;    // a Location header, when set
};

class UpdateHost {
public:
    using Route = std::function<Answer(const QByteArray& path)>;

    UpdateHost(bool tls, Route route) : route_(std::move(route)) {
        if (tls) {
            trustCertificate();
            auto* server = new QSslServer(&context_);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(certificate());
            config.setPrivateKey(QSslKey(fixture("host-key.pem"), QSsl::Rsa));
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(config);
            server_ = server;
        } else {
            server_ = new QTcpServer(&context_);
        }
        QObject::connect(server_, &QTcpServer::pendingConnectionAvailable, &context_, [this] {
            while (QTcpSocket* socket = server_->nextPendingConnection()) serve(socket);
        });
        server_->listen(QHostAddress::LocalHost, 0);
        base_ = QStringLiteral("%1://127.0.0.1:%2").arg(tls ? "https" : "http").arg(server_->serverPort());
    }

    bool listening() const { return server_->isListening(); }
    // "https://127.0.0.1:<port>" (or "http://...").
    const QString& base() const { return base_; }
    // The request targets received, in order (paths with their queries).
    const QList<QByteArray>& targets() const { return targets_; }
    int requestsUnder(const QByteArray& prefix) const {
        int n = 0;
        for (const QByteArray& t : targets_) n += t.startsWith(prefix);
        return n;
    }
    // Body bytes handed to connections so far.
    qint64 bodyBytesSent() const { return sent_; }

private:
    static QByteArray fixture(const char* name) {
        QFile file(QStringLiteral(QV_TEST_SOURCE_DIR "/") + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QSslCertificate certificate() { return QSslCertificate(fixture("host-cert.pem")); }
    // Requests made after this accept the host's certificate, as they would a public host's.
    static void trustCertificate() {
        static const bool trusted = [] {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.addCaCertificate(certificate());
            QSslConfiguration::setDefaultConfiguration(config);
            return true;
        }();
        (void)trusted;
    }

    struct Sending {
        Answer answer;
        bool started = false;  // the request was read
        bool waiting = false;  // a pause runs
        qsizetype offset = 0;
    };

    void serve(QTcpSocket* socket) {
        socket->setParent(&context_);
        auto request = std::make_shared<QByteArray>();
        auto sending = std::make_shared<Sending>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        const auto pump = [this, socket, sending] { send(socket, sending); };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        if (auto* tls = qobject_cast<QSslSocket*>(socket))
            QObject::connect(tls, &QSslSocket::encryptedBytesWritten, socket, pump);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, sending] {
            const QByteArray bytes = socket->readAll();
            if (sending->started) return;
            *request += bytes;
            if (!request->contains("\r\n\r\n")) return;
            sending->started = true;
            const QList<QByteArray> line = request->left(request->indexOf("\r\n")).split(' ');
            const QByteArray target = line.size() >= 2 ? line[1] : QByteArray();
            targets_ << target;
            sending->answer = route_(target.split('?').front());
            const Answer& a = sending->answer;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + (a.status < 300 ? " OK" : " Other") +
                              "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
            if (a.announceLength) head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
            if (!a.location.isEmpty()) head += "Location: " + a.location + "\r\n";
            socket->write(head + "\r\n");
            send(socket, sending);
        });
    }

    // Writes the next pieces while the connection holds little that is unsent; closes after the last.
    void send(QTcpSocket* socket, const std::shared_ptr<Sending>& sending) {
        Sending& s = *sending;
        const Answer& a = s.answer;
        if (!s.started || a.headOnly || s.waiting || socket->state() != QAbstractSocket::ConnectedState) return;
        while (s.offset < a.body.size() && socket->bytesToWrite() < 4 * a.pieceSize) {
            const QByteArray piece = a.body.mid(s.offset, a.pieceSize);
            socket->write(piece);
            s.offset += piece.size();
            sent_ += piece.size();
            if (a.pauseMs > 0) {
                s.waiting = true;
                QTimer::singleShot(a.pauseMs, socket, [this, socket, sending] {
                    sending->waiting = false;
                    send(socket, sending);
                });
                return;
            }
        }
        if (s.offset >= a.body.size() && !a.holdOpen) socket->disconnectFromHost();
    }

    Route route_;
    QObject context_;
    QTcpServer* server_ = nullptr;
    QString base_;
    QList<QByteArray> targets_;
    qint64 sent_ = 0;
};

}  // namespace qv::test
