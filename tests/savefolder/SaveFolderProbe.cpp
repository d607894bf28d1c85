// A save folder that cannot be written, met as the teacher meets it: at the start (the stored
// folder), in the folder panel, then by a snapshot, a camera recording's start, the saves of the
// bookmark list and the favourites, and a picture's import into the library.
//
//   qv_save_folder_probe <kind> <empty folder> <settings file>
//
// kind: "read-only" mounts a read-only tmpfs over the folder, in a mount namespace of this
// process's own (made before any thread starts); "read-only, files kept" the same holding the
// folders, bookmark list and favourites of an earlier run; "refusing" takes the folder as the caller made it
// (one that refuses new entries); "removed" removes the folder before the start and again once the
// panel took it. Prints one JSON object a line for each step: "step", "shown" (what the window
// said, one text after another), "taken" (the folder in use afterwards), "panel" ("open",
// "closed" or "none"), "done" (the step's work was done: picture written, recording started, file
// saved) and "error" (a save's failure). Exits 77 with the reason where the machine gives no mount
// namespace or tmpfs.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/AppDelegate.h"
#include "app/Settings.h"
#include "capture/CameraController.h"
#include "capture/CameraPreviewView.h"
#include "capture/CameraView.h"
#include "capture/CameraViewController.h"
#include "library/files/ImportQueue.h"
#include "library/files/TemplateCatalogue.h"
#include "state/AppState.h"
#include "state/Failures.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "support/OutsideStandIn.h"
#include "support/PrivateMounts.h"
#include "support/QtWait.h"
#include "webpanels/Bookmarks.h"

namespace {

// A mount namespace of its own with a read-only tmpfs at `folder`: empty, or holding the folders
// of an earlier run with a bookmark list and favourites. Empty on success, else why not.
std::string mountReadOnly(const char* folder, bool withFiles) {
    if (std::string why = qv::test::enterPrivateMountNamespace(); !why.empty()) return why;
    if (::mount("tmpfs", folder, "tmpfs", withFiles ? 0 : MS_RDONLY, "size=256k") != 0)
        return std::string("no tmpfs: ") + std::strerror(errno);
    if (!withFiles) return {};
    const qv::app::FolderLocations earlier =
        qv::app::FolderLocations::forSaveFolder(QString::fromLocal8Bit(folder));
    for (const QString& made : {earlier.imagesFolderURL, earlier.videosFolderURL, earlier.libraryFolderURL,
                                earlier.templatesFolderURL, earlier.bookmarkFolderURL})
        QDir().mkpath(made);
    for (const QString& file : {qv::webpanels::bookmarksFilePath(earlier.bookmarkFolderURL),
                                earlier.templatesFolderURL + "/favorites.json"}) {
        QFile kept(file);
        if (!kept.open(QIODevice::WriteOnly) || kept.write("[]") != 2)
            return "the earlier files cannot be made";
    }
    if (::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return std::string("the tmpfs cannot be made read-only: ") + std::strerror(errno);
    return {};
}

struct Step {
    explicit Step(QString n) : name(std::move(n)) {}
    QString name;
    QStringList shown;
    QString panel = QStringLiteral("none");
    bool done = false;
    QString error;

    void print() const {
        const auto folders = qv::app::folderLocations();
        const QJsonObject line{{"step", name},
                               {"shown", shown.join(QStringLiteral("\n--\n"))},
                               {"taken", folders ? folders->rootFolderURL : QString()},
                               {"panel", panel},
                               {"done", done},
                               {"error", error}};
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string kind = argv[1];
    // Before any thread: a process of several cannot enter a namespace.
    if (kind == "read-only" || kind == "read-only, files kept") {
        if (const std::string why = mountReadOnly(argv[2], kind != "read-only"); !why.empty()) {
            std::printf("%s\n", why.c_str());
            return 77;
        }
    }
    QApplication app(argc, argv);
    const QString folder = QFileInfo(QString::fromLocal8Bit(argv[2])).canonicalFilePath();
    const QString settingsPath = QString::fromLocal8Bit(argv[3]);
    qv::test::OutsideStandIn feed;
    Step* current = nullptr;
    qv::app::setFailureDisplay([&](const QString& text) {
        if (current) current->shown << text;
    });

    // The start, with the folder stored by an earlier run.
    {
        auto stored = qv::app::openSettingsFile(settingsPath);
        stored->setValue("bookmark_folder", folder.toUtf8());
        stored->sync();
    }
    if (kind == "removed") QDir(folder).removeRecursively();
    qv::app::AppDelegate delegate(qv::app::openSettingsFile(settingsPath));
    delegate.setLaunchOptions(
        {0, QUrl(QStringLiteral("http://127.0.0.1:%1/quorvaneupdate.xml").arg(feed.port()))});
    QPointer<QFileDialog> panel;
    QObject::connect(&delegate, &qv::app::AppDelegate::saveFolderPanelShown,
                     [&](QFileDialog* p) { panel = p; });
    Step start(QStringLiteral("start"));
    current = &start;
    delegate.restoreSettings();
    qv::test::spin(50);
    start.panel = panel ? QStringLiteral("open") : QStringLiteral("none");
    start.print();
    if (panel) delete panel.data();

    // The folder chosen in the panel.
    if (kind == "removed") QDir().mkpath(folder);
    Step chosen(QStringLiteral("panel"));
    current = &chosen;
    delegate.chooseSaveFolder();
    if (!panel) return 3;
    panel->show();
    panel->setDirectory(folder);
    // As the "Choose" button does.
    QMetaObject::invokeMethod(panel.data(), "accept", Qt::DirectConnection);
    qv::test::spin(50);
    chosen.panel = panel && panel->isVisible() ? QStringLiteral("open") : QStringLiteral("closed");
    chosen.print();
    if (panel) delete panel.data();
    if (kind == "removed") QDir(folder).removeRecursively();

    // A snapshot of the camera.
    qputenv("QUORVANE_SYNTHETIC_DEVICES", QV_TEST_FIXTURES_DIR "/synthetic-devices.json");
    int captured = 0, started = 0;
    QObject observer;
    auto& centre = qv::app::NotificationCenter::defaultCenter();
    centre.addObserver(&observer, qv::app::notification::ImageCaptured,
                       [&](const qv::app::Notification&) { ++captured; });
    centre.addObserver(&observer, qv::app::notification::CameraStarted,
                       [&](const qv::app::Notification&) { ++started; });
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    auto* view = new qv::capture::CameraView(window.get());
    layout->addWidget(view);
    window->resize(1280, 800);
    window->show();
    if (!qv::test::waitUntil([&] { return started > 0; }, 20000)) return 4;
    qv::capture::CameraController* camera = view->viewController()->cameraController();
    qv::test::waitUntil([&] { return camera->latestFrame() != nullptr; }, 10000);
    Step snapshot(QStringLiteral("snapshot"));
    current = &snapshot;
    camera->capturePhoto();
    qv::test::waitUntil([&] { return captured > 0 || !snapshot.shown.isEmpty(); }, 20000);
    snapshot.done = captured > 0;
    snapshot.print();

    // A camera recording's start.
    Step recording(QStringLiteral("recording"));
    current = &recording;
    camera->startMovieRecording();
    recording.done = camera->isMovieRecording();
    recording.print();
    current = nullptr;
    if (recording.done) {
        qv::test::spin(300);
        camera->stopRecording();
    }

    // The saves of the bookmark list and of the favourites.
    const auto folders = qv::app::folderLocations();
    Step bookmarks(QStringLiteral("bookmarks"));
    bookmarks.error = qv::webpanels::writeWholeFile(
        qv::webpanels::bookmarksFilePath(folders->bookmarkFolderURL), qv::webpanels::bookmarksJson({}));
    bookmarks.done = bookmarks.error.isEmpty();
    bookmarks.print();
    Step favourites(QStringLiteral("favourites"));
    favourites.done = qv::library::writeFavorites(folders->templatesFolderURL, {QStringLiteral("lesson.png")},
                                                  &favourites.error);
    favourites.print();

    // A picture imported into the library.
    Step import(QStringLiteral("import"));
    {
        QTemporaryDir outside;
        const QString picture = outside.filePath("lesson.png");
        QImage(8, 8, QImage::Format_RGB32).save(picture);
        qv::library::ImportQueue queue(QString(), 10000);
        std::atomic<bool> ended{false};
        queue.importPicture(picture, folders->libraryFolderURL,
                            [&](const qv::library::ImportOutcome& outcome) {
                                import.error = outcome.error;
                                import.done = outcome.item != nullptr;
                                ended = true;
                            });
        qv::test::waitUntil([&] { return ended.load(); }, 20000);
    }
    import.print();

    // The same bookmark list saved with no save folder in use: the file system's own words.
    qv::app::setFolderLocations(nullptr);
    Step unchosen(QStringLiteral("bookmarks, no save folder"));
    unchosen.error = qv::webpanels::writeWholeFile(
        qv::webpanels::bookmarksFilePath(folders->bookmarkFolderURL), qv::webpanels::bookmarksJson({}));
    unchosen.done = unchosen.error.isEmpty();
    unchosen.print();

    qv::app::setFailureDisplay({});
    window.reset();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
