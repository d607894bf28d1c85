// Saves the program makes, on a full disk. A small tmpfs, mounted in a mount namespace of this
// process's own (made before any thread starts), stands for the disk; each case writes the file it
// is to replace first, fills the disk, then saves as the program does.
//
//   qv_full_disk_probe <empty folder to mount over> <a file to import>
//
// Prints one JSON object a line for each case: "case", "error" (the failure the save reported,
// empty for success), "earlier" ("kept", "changed" or "none") and "left" (the names the save
// left in its folder beside the earlier file). A case may also run with room on the disk, to
// show that the same save succeeds there. Exits 77 with the reason where the machine gives no
// mount namespace or tmpfs.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPrinter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryFile>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "app/Settings.h"
#include "capture/core/SnapshotComposer.h"
#include "capture/gst/MovieWriter.h"
#include "capture/recorder/TestFeed.h"
#include "helpers/SaveFile.h"
#include "library/files/ImportRules.h"
#include "library/files/TemplateCatalogue.h"
#include "state/Failures.h"
#include "webpanels/Bookmarks.h"
#include "webpanels/PdfPrintJob.h"

#include "SmallDisk.h"

namespace {

using qv::test::contents;
using qv::test::fill;
using qv::test::mountSmallDisk;

struct Case {
    const char* name;
    const char* earlierName;  // written before the disk is full; null: none
    std::function<QString(const QString& folder)> save;  // returns the failure reported
    bool full = true;         // false: the save runs with room on the disk
};

void run(const QString& disk, const Case& c) {
    const QString folder = QDir(disk).filePath(QString::fromLatin1(c.name));
    QDir(disk).mkpath(c.name);
    const QByteArray earlier = QByteArray("{\"kept from before\": \"") + c.name + "\"}";
    const QString earlierPath = c.earlierName ? QDir(folder).filePath(QString::fromLatin1(c.earlierName)) : QString();
    if (c.earlierName) {
        QFile file(earlierPath);
        file.open(QIODevice::WriteOnly);
        file.write(earlier);
    }
    if (c.full) fill(folder);
    const QString error = c.save(folder);
    QJsonArray left;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (name != QLatin1String("filler") && name != QLatin1String(c.earlierName ? c.earlierName : "")) left.append(name);
    const QString kept = !c.earlierName ? QStringLiteral("none")
                         : contents(earlierPath) == earlier ? QStringLiteral("kept")
                                                            : QStringLiteral("changed");
    const QJsonObject line{{"case", QString::fromLatin1(c.name)}, {"error", error}, {"earlier", kept}, {"left", left}};
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    QDir(folder).removeRecursively();
}

QString recordMovie(const QString& folder) {
    std::promise<std::optional<QString>> finished;
    std::atomic<bool> done{false};
    qv::gst::MovieWriter writer(QDir(folder).filePath("movie.mp4"), false,
                                [&](const QString&, const std::optional<QString>& error) {
                                    done = true;
                                    finished.set_value(error);
                                });
    QString error;
    if (!writer.start(&error)) return error;
    {
        qv::test::TestFeed feed("video/x-raw,format=BGRx,width=640,height=360,framerate=30/1", false,
                                [&](GstSample* s) { writer.pushVideo(s); }, {});
        // The first fragment is written within a second or so and fails; a busy machine may take
        // longer to get there, and the recording is ended at most after a minute.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    writer.finish();
    auto result = finished.get_future();
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return QStringLiteral("never finished");
    const std::optional<QString> failure = result.get();
    return failure.value_or(QString());
}

// A lesson of `pages` pages, outside the small disk.
std::unique_ptr<QTemporaryFile> lessonDocument(int pages) {
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/full-disk-lesson-XXXXXX.pdf"));
    if (!file->open()) return file;
    {
        QPdfWriter writer(file.get());
        writer.setPageSize(QPageSize(QPageSize::A6));
        QPainter painter(&writer);
        for (int i = 0; i < pages; ++i) {
            if (i > 0) writer.newPage();
            painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 30));
            painter.drawText(QRect(0, 0, writer.width(), writer.height()), Qt::AlignCenter,
                             QStringLiteral("Page %1").arg(i + 1));
        }
    }
    file->flush();
    return file;
}

// As Print in the PDF viewer prints into a file: the job draws the pages and puts the file in
// place. With room, the printed file must be a whole PDF of every page.
QString printInto(const QString& folder) {
    constexpr int pages = 1;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    const QString target = QDir(folder).filePath(QStringLiteral("printed.pdf"));
    printer->setOutputFileName(target);
    printer->setPageSize(QPageSize(QPageSize::A6));
    qv::webpanels::PdfPrintJob job(std::move(printer), lessonDocument(pages), pages, QStringLiteral("Lesson"));
    QEventLoop loop;
    QString why;
    bool printed = false;
    QObject::connect(&job, &qv::webpanels::PdfPrintJob::finished, &loop,
                     [&](qv::webpanels::PdfPrintJob::Outcome outcome, const QString& reason) {
                         printed = outcome == qv::webpanels::PdfPrintJob::Outcome::printed;
                         why = printed ? QString() : reason.isEmpty() ? QStringLiteral("not printed") : reason;
                         loop.quit();
                     });
    job.start();
    loop.exec();
    if (!printed) return why;
    QPdfDocument result;
    if (result.load(target) != QPdfDocument::Error::None || result.pageCount() != pages)
        return QStringLiteral("the printed file is no whole PDF of %1 pages").arg(pages);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    // Before any thread: a process of several cannot enter a namespace.
    if (const std::string why = mountSmallDisk(argv[1]); !why.empty()) {
        std::printf("%s\n", why.c_str());
        return 77;
    }
    // The print draws with the GUI's painting, on no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString disk = QString::fromLocal8Bit(argv[1]);
    const QString source = QString::fromLocal8Bit(argv[2]);
    QImage noise(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, QRandomGenerator::global()->generate());
    QByteArray list = "[";
    for (int i = 0; i < 40; ++i) list += "{\"title\":\"A lesson page\",\"url\":\"https://example.org/page\"},";
    list += "{}]";

    const Case cases[] = {
        {"bookmarks", "bookmarks.json",
         [&](const QString& folder) { return qv::webpanels::writeWholeFile(QDir(folder).filePath("bookmarks.json"), list); }},
        {"favourites", "favorites.json",
         [](const QString& folder) {
             QStringList favourites;
             for (int i = 0; i < 200; ++i) favourites << QStringLiteral("templates/lesson-%1.png").arg(i);
             QString error;
             qv::library::writeFavorites(folder, favourites, &error);
             return error;
         }},
        // As a download saves: pieces written into the QSaveFile as they come, then committed.
        {"pieces", "installer.bin",
         [](const QString& folder) {
             QSaveFile file(QDir(folder).filePath("installer.bin"));
             if (!file.open(QIODevice::WriteOnly)) return file.errorString();
             for (int i = 0; i < 4; ++i) file.write(QByteArray(2500, char('a' + i)));
             return qv::app::commitSave(file);
         }},
        {"import", nullptr, [&](const QString& folder) { return qv::library::copyIntoFolder(source, folder).error; }},
        {"snapshot", nullptr,
         [&](const QString& folder) { return qv::capture::writePngFile(noise, QDir(folder).filePath("snapshot.png")); }},
        {"settings", "settings.json",
         [](const QString& folder) {
             QString shown;
             qv::app::setFailureDisplay([&](const QString& text) { shown = text; });
             auto settings = qv::app::openSettingsFile(QDir(folder).filePath("settings.json"));
             settings->setValue("bookmark_offline", true);
             settings->setValue("a_long_value", QString(8000, QLatin1Char('x')));
             qv::app::syncSettings(*settings);
             qv::app::setFailureDisplay({});
             return shown;
         }},
        {"movie", nullptr, recordMovie},
        {"print", "printed.pdf", printInto},
        {"print with room", "printed.pdf", printInto, /*full=*/false},
    };
    for (const Case& c : cases) run(disk, c);
    return 0;
}
