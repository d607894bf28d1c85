#pragma once
// What the browser's web tests share: the program's server on a free port, drawn PDFs, files.
#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <QTimer>
#include <QCoreApplication>
#include <QUrl>

#include <optional>
#include <string>
#include <vector>

#include "server/FileServing.h"
#include "server/HttpServer.h"
#include "state/Resources.h"
#include "support/LocalServer.h"
#include "webpanels/AppScheme.h"
#include "webpanels/PdfViewerAddress.h"

namespace qv::test {

// The teacher's answers to "open this link with another program?", in turn (none left: "Cancel"),
// and the addresses asked about.
struct OpenQuestions {
    std::vector<QUrl> asked;
    std::vector<bool> answers;
    bool ask(const QUrl& url) {
        asked.push_back(url);
        const bool answer = !answers.empty() && answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return answer;
    }
};

// A PDF of `pages` pages, drawn here.
inline void writePdf(const QString& path, int pages) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A6));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i > 0) writer.newPage();
        painter.setFont(QFont("DejaVu Sans", 40));
        painter.drawText(QRect(0, 0, writer.width(), writer.height()), Qt::AlignCenter,
                         QString("Page %1").arg(i + 1));
    }
}

// The program's routes on a free port: the whole disk under "/files/", the lessons among the
// resources, the program's own origin trusted; the PDF viewer asks this port while it runs.
struct ProgramServer {
    qv::server::HttpServer server;
    ProgramServer() {
        const std::vector<std::string> defaults{"index.html", "default.html"};
        const std::string lessons = (qv::app::resourcesDirectory() + "/wendlelessons").toStdString();
        server.trustedOrigins = {webpanels::appOrigin().toStdString()};
        server.router.addRoute(std::nullopt, "/files/:path",
                               qv::server::fileShareHandler("/", defaults, webpanels::wasHandedToPdfViewer));
        server.router.addRoute(std::nullopt, "/:path", qv::server::fileShareHandler(lessons, defaults));
        server.router.addRoute(std::nullopt, "/grade1/:path",
                               qv::server::fileShareHandler(lessons + "/grade1", defaults));
        EXPECT_TRUE(startServer(server, 0));
        webpanels::setPdfServerPort(
            server.localPort());  // the program's is 9080; another program may hold it
    }
    ~ProgramServer() {
        server.stop();
        webpanels::setPdfServerPort(9080);
    }
    QString origin(const char* host) const {
        return QString("http://%1:%2").arg(host).arg(server.localPort());
    }
};

// Runs the application's event loop until something ends it, or at the latest after `guardMs`
// (then it is ended with 1); whether the guard had to end it.
inline bool execGuarded(int guardMs) {
    bool guardFired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        guardFired = true;
        QCoreApplication::exit(1);
    });
    guard.start(guardMs);
    QCoreApplication::exec();
    return guardFired;
}

inline void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

}  // namespace qv::test
