#pragma once
// The whiteboard page held from loading, as a slow start holds it: a copy of the page's folder
// whose page asks first for a style sheet that a local server keeps back until release(); the
// page's own script waits for it. While this lives, QV_RESOURCES_DIR names the copy and the server counts as the
// program's own (the page may fetch from it). Create it before the whiteboard view loads.
// For tests that link the web panels and Qt Network.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <vector>

#include "support/QtWait.h"
#include "webpanels/PdfViewerAddress.h"

namespace qv::test {

class HeldWhiteboardPage {
public:
    HeldWhiteboardPage() : before_(qgetenv("QV_RESOURCES_DIR")) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        webpanels::setPdfServerPort(server_.serverPort());
        const QDir from(QString::fromLocal8Bit(before_) + QStringLiteral("/marrowpanel"));
        const QDir to(copy_.filePath(QStringLiteral("marrowpanel")));
        EXPECT_TRUE(QDir().mkpath(to.path()));
        for (const QString& name : from.entryList(QDir::Files)) {
            QFile source(from.filePath(name));
            EXPECT_TRUE(source.open(QIODevice::ReadOnly)) << from.filePath(name).toStdString();
            QByteArray text = source.readAll();
            if (name == QLatin1String("index.html")) {
                EXPECT_TRUE(text.contains("</head>"));
                text.replace("</head>", "<link rel=\"stylesheet\" href=\"http://127.0.0.1:" +
                                            QByteArray::number(server_.serverPort()) + "/held.css\">\n</head>");
            }
            QFile copy(to.filePath(name));
            EXPECT_TRUE(copy.open(QIODevice::WriteOnly));
            copy.write(text);
        }
        qputenv("QV_RESOURCES_DIR", copy_.path().toUtf8());
    }
    ~HeldWhiteboardPage() {
        qputenv("QV_RESOURCES_DIR", before_);
        webpanels::setPdfServerPort(9080);
    }
    HeldWhiteboardPage(const HeldWhiteboardPage&) = delete;
    HeldWhiteboardPage& operator=(const HeldWhiteboardPage&) = delete;

    // Waits until the page has asked for the held style sheet (it then waits for it).
    bool waitUntilAsked(int timeoutMs = 60000) {
        return waitUntil([this] { return asking() != nullptr; }, timeoutMs);
    }

    // Answers the page with an empty style sheet: its own script runs and the load goes on to its end.
    void release() {
        QTcpSocket* socket = asking();
        ASSERT_TRUE(socket);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: 0\r\n"
                      "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n");
        socket->flush();
        socket->disconnectFromHost();
    }

private:
    // The connection the page asked for the style sheet on (the engine may open more than one).
    QTcpSocket* asking() {
        while (server_.hasPendingConnections()) {
            QTcpSocket* socket = server_.nextPendingConnection();
            sockets_.push_back({socket, QByteArray()});
        }
        for (auto& [socket, received] : sockets_) {
            received += socket->readAll();
            if (received.contains("GET /held.css") && received.contains("\r\n\r\n")) return socket;
        }
        return nullptr;
    }

    QByteArray before_;
    QTemporaryDir copy_;
    QTcpServer server_;
    std::vector<std::pair<QTcpSocket*, QByteArray>> sockets_;
};

}  // namespace qv::test
