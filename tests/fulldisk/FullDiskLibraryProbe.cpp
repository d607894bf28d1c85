// The library's saves and the installer download on a full disk: the download into the save
// folder, a GIF export over an earlier GIF, the templates copied at a start, and a favourite marked
// in the library panel. Each case has a small tmpfs (see SmallDisk.h) as its save folder, makes
// what it needs with room, fills the disk, saves as the program does, then frees the room and does
// the same work again.
//
//   qv_full_disk_library_probe <empty folder to mount over> <an empty folder outside>
//
// Prints one JSON object a line for each case: "case", "error" (the failure the save reported,
// empty for success), "earlier" ("kept", "changed", or "none" where there was no earlier file),
// "left" (the files the save left, at any depth, beside those that were there before it) and
// "with room" (what went wrong when the same work was done again with room; empty when it went
// well). Exits 77 with the reason where the machine gives no mount namespace or tmpfs.
#include <QApplication>
#include <QDirIterator>
#include <QEventLoop>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QTabWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "SmallDisk.h"
#include "app/Download.h"
#include "app/InitGlobal.h"
#include "app/update/UpdateHost.h"
#include "library/GifEncoder.h"
#include "library/ThumbnailView.h"
#include "library/files/FileLibraryView.h"
#include "state/AppState.h"
#include "state/Resources.h"
#include "support/QtWait.h"

namespace {

using qv::test::contents;

struct Case {
    const char* name;
    QString earlier;  // the file the save is to replace, relative to the save folder; empty: none
    std::function<void(const QString& save)> prepare;  // with room
    std::function<QString(const QString& save)> save;  // on the full disk: the failure reported
    std::function<QString(const QString& save)> again;  // with room again: what went wrong
};

// The files below `folder`, hidden ones too, relative to it.
QSet<QString> filesBelow(const QString& folder) {
    QSet<QString> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out.insert(QDir(folder).relativeFilePath(it.next()));
    return out;
}

void run(const QString& disk, const Case& c) {
    const QString save = QDir(disk).filePath(QString::fromLatin1(c.name));
    QDir().mkpath(save);
    qv::app::setFolderLocations(
        std::make_shared<const qv::app::FolderLocations>(qv::app::FolderLocations::forSaveFolder(save)));
    if (c.prepare) c.prepare(save);
    const QString earlierPath = c.earlier.isEmpty() ? QString() : QDir(save).filePath(c.earlier);
    const QByteArray earlier = c.earlier.isEmpty() ? QByteArray() : contents(earlierPath);
    const QSet<QString> before = filesBelow(save);
    qv::test::fill(save);
    const QString error = c.save(save);
    QJsonArray left;
    for (const QString& name : filesBelow(save))
        if (name != QLatin1String("filler") && !before.contains(name)) left.append(name);
    const QString kept = c.earlier.isEmpty()                       ? QStringLiteral("none")
                         : !earlier.isEmpty() && contents(earlierPath) == earlier ? QStringLiteral("kept")
                                                                                  : QStringLiteral("changed");
    QFile::remove(QDir(save).filePath("filler"));
    const QString again = c.again ? c.again(save) : QString();
    const QJsonObject line{{"case", QString::fromLatin1(c.name)}, {"error", error}, {"earlier", kept},
                           {"left", left}, {"with room", again}};
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    QDir(save).removeRecursively();
}

// A downloaded installer's outcome.
QString download(const QString& address, QString* stored = nullptr) {
    std::optional<QString> failed, done;
    qv::app::downloadFile(address, [&](const QString& path) { done = path; },
                          [&](const QString& reason) { failed = reason; });
    if (!qv::test::waitUntil([&] { return failed || done; }, 60000)) return QStringLiteral("never finished");
    if (stored && done) *stored = *done;
    return failed.value_or(QString());
}

// A picture of noise, which no GIF compresses much.
void writeNoise(const QString& path, QSize size) {
    QImage noise(size, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, QRandomGenerator::global()->generate());
    noise.save(path, "PNG");
}

// A GIF of `count` of the frames into `target`: the failure reported, or empty.
QString exportGif(const QString& target, const std::vector<qv::library::GifFrameInput>& frames, size_t count,
                  const QString& records) {
    qv::library::GifEncoderOptions options;
    options.recordsFolder = records;
    const std::vector<qv::library::GifFrameInput> chosen(frames.begin(), frames.begin() + qsizetype(count));
    const qv::library::GifExportResult result = qv::library::writeGif(target, chosen, options);
    return result.ok ? QString() : result.error;
}

// The library panel on a save folder, with a small catalogue of templates.
struct Favourites {
    std::unique_ptr<qv::library::FileLibraryView> panel;

    void prepare(const QString& save) {
        const auto folders = qv::app::folderLocations();
        const QString templates = folders->templatesFolderURL;
        QDir().mkpath(templates);
        QDir().mkpath(folders->libraryFolderURL);
        QFile catalogue(templates + "/templates.json");
        catalogue.open(QIODevice::WriteOnly);
        catalogue.write(R"({"categories": ["Math"], "templates": [
            {"url": "grid.png", "name": "Grid", "categories": ["Math"]},
            {"url": "lined.png", "name": "Lined", "categories": ["Math"]},
            {"url": "dots.png", "name": "Dots", "categories": ["Math"]}]})");
        catalogue.close();
        for (const char* name : {"grid.png", "lined.png", "dots.png"}) {
            QImage picture(64, 36, QImage::Format_RGB32);
            picture.fill(Qt::white);
            picture.save(templates + "/" + name, "PNG");
        }
        QFile favourites(templates + "/favorites.json");
        favourites.open(QIODevice::WriteOnly);
        favourites.write(R"(["grid.png"])");
        favourites.close();
        (void)save;
        qv::library::FileLibraryServices services;
        services.collapseDelayMs = 600000;
        panel = std::make_unique<qv::library::FileLibraryView>(services);
        panel->show();
        qv::test::waitUntil([&] { return panel->templatesLoaded(); }, 60000);
        panel->tabs()->setCurrentIndex(1);
        qv::test::spin(50);
    }
    bool mark(const QString& name) {
        for (QWidget* w : panel->templateCells()) {
            auto* cell = static_cast<qv::library::ThumbnailView*>(w);
            if (cell->libraryFileItem()->name != name) continue;
            cell->setFavorited(true);
            return true;
        }
        return false;
    }
    // The panel's note, where the mark stays in memory.
    QString markOnFullDisk() {
        if (!mark("Lined")) return QStringLiteral("no template to mark");
        if (!panel->favoriteTemplates().contains("lined.png")) return QStringLiteral("the mark was lost");
        return panel->errorText();
    }
    QString markWithRoom() {
        if (!mark("Dots")) return QStringLiteral("no template to mark");
        const QByteArray saved = contents(qv::app::folderLocations()->templatesFolderURL + "/favorites.json");
        QString wrong;
        if (saved != R"(["grid.png","lined.png","dots.png"])") wrong = "favorites.json holds " + QString::fromUtf8(saved);
        if (!panel->errorText().isEmpty()) wrong += " / the panel still says: " + panel->errorText();
        panel.reset();
        return wrong;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    // Before any thread: a process of several cannot enter a namespace.
    if (const std::string why = qv::test::mountSmallDisk(argv[1]); !why.empty()) {
        std::printf("%s\n", why.c_str());
        return 77;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString disk = QString::fromLocal8Bit(argv[1]);
    const QString outside = QString::fromLocal8Bit(argv[2]);

    // The installer host: one larger than the whole disk, one that fits.
    const QByteArray large(2 * 1024 * 1024, 'I'), small(40 * 1024, 'i');
    qv::test::UpdateHost host(true, [&](const QByteArray& path) {
        if (path == "/dl/Quorvane-2.deb") return qv::test::Answer{200, large};
        if (path == "/dl/Quorvane-small.deb") return qv::test::Answer{200, small};
        return qv::test::Answer{404, "not here"};
    });

    // The GIF's frames, outside the small disk: three of noise, each some 20 KB as a GIF.
    std::vector<qv::library::GifFrameInput> frames;
    for (int i = 0; i < 3; ++i) {
        const QString path = QDir(outside).filePath(QStringLiteral("frame-%1.png").arg(i));
        writeNoise(path, QSize(160, 120));
        frames.push_back({path, QStringLiteral("frame %1").arg(i)});
    }
    const QString records = QDir(outside).filePath("records");
    QDir().mkpath(records);
    const QString resources = qv::app::resourcesDirectory() + QStringLiteral("/templates");
    Favourites favourites;

    const Case cases[] = {
        // Some room is left, less than the installer: the disk takes a part of a write, then refuses.
        {"installer download", {},
         [](const QString& save) {
             QDir().mkpath(qv::app::folderLocations()->rootFolderURL);
             QFile room(QDir(save).filePath("room"));
             room.open(QIODevice::WriteOnly);
             room.write(QByteArray(100 * 1024 + 1000, 'r'));
         },
         [&](const QString& save) {
             QFile::remove(QDir(save).filePath("room"));
             return download(host.base() + "/dl/Quorvane-2.deb");
         },
         [&](const QString&) {
             QString stored;
             const QString error = download(host.base() + "/dl/Quorvane-small.deb", &stored);
             if (!error.isEmpty()) return error;
             return contents(stored) == small ? QString() : QStringLiteral("the installer is not whole");
         }},
        {"gif export", QStringLiteral("lesson.gif"),
         [&](const QString& save) { exportGif(QDir(save).filePath("lesson.gif"), frames, 1, records); },
         [&](const QString& save) { return exportGif(QDir(save).filePath("lesson.gif"), frames, 3, records); },
         [&](const QString& save) { return exportGif(QDir(save).filePath("lesson.gif"), frames, 3, records); }},
        {"template copies", {},
         [](const QString&) { QDir().mkpath(qv::app::folderLocations()->templatesFolderURL); },
         [&](const QString&) { return qv::app::copyFolderContents(resources, qv::app::folderLocations()->templatesFolderURL); },
         [&](const QString&) {
             // The next start copies every template again, whole.
             const QString templates = qv::app::folderLocations()->templatesFolderURL;
             if (QString error = qv::app::copyFolderContents(resources, templates); !error.isEmpty()) return error;
             for (const QString& name : QDir(resources).entryList(QDir::Files))
                 if (contents(templates + "/" + name) != contents(resources + "/" + name)) return name + " differs";
             return QString();
         }},
        {"favourite marks", QStringLiteral("Quorvane/~templates/favorites.json"),
         [&](const QString& save) { favourites.prepare(save); }, [&](const QString&) { return favourites.markOnFullDisk(); },
         [&](const QString&) { return favourites.markWithRoom(); }},
    };
    for (const Case& c : cases) run(disk, c);
    return 0;
}
