// Camera movies and screen recordings on a full disk, through the camera controller as the
// record buttons start them. A small tmpfs, mounted in a mount namespace of this process's own
// (made before any thread starts), holds the save folder; each case fills it, all of it before
// the recording starts, or all but some room, so that it fills while the recording runs.
//
//   qv_full_disk_recording_probe <empty folder to mount over>
//
// Prints one JSON object a line for each case: "case", "error" (what the window showed, one
// line), "kept" (the whole movies left in the videos folder) and "left" (what else is there: an
// empty or cut file). Exits 77 with the reason where the machine gives no mount namespace or
// tmpfs, or there is no X display.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <string>

#include "MovieProbe.h"
#include "capture/CameraController.h"
#include "capture/ScreenRecorder.h"
#include "state/AppState.h"
#include "state/Failures.h"
#include "support/PrivateMounts.h"
#include "support/QtWait.h"

namespace {

constexpr qint64 diskBytes = 8 * 1024 * 1024;

std::string mountSmallDisk(const char* folder) {
    if (std::string why = qv::test::enterPrivateMountNamespace(); !why.empty()) return why;
    const std::string options = "size=" + std::to_string(diskBytes);
    if (::mount("tmpfs", folder, "tmpfs", 0, options.c_str()) != 0) return std::string("no tmpfs: ") + std::strerror(errno);
    return {};
}

// Takes every free byte of the file system that holds `folder`, then gives `room` bytes back.
void fill(const QString& folder, qint64 room) {
    const int fd = ::open(QFile::encodeName(QDir(folder).filePath("filler")).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    static const char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    while (::write(fd, block, 1) > 0) {
    }
    struct stat st {};
    if (room > 0 && ::fstat(fd, &st) == 0) (void)::ftruncate(fd, std::max<off_t>(0, st.st_size - room));
    ::close(fd);
}

// Whether `path` is a movie whose top-level boxes all end within the file, exactly at its end,
// and whose picture a player finds.
bool isWholeMovie(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) return false;
    qint64 offset = 0;
    const qint64 size = file.size();
    while (offset + 8 <= size) {
        file.seek(offset);
        const QByteArray header = file.read(16);
        quint64 box = 0;
        for (int i = 0; i < 4; ++i) box = (box << 8) | quint8(header[i]);
        if (box == 1 && header.size() == 16) {
            box = 0;
            for (int i = 8; i < 16; ++i) box = (box << 8) | quint8(header[i]);
        }
        if (box < 8) return false;
        offset += qint64(box);
    }
    return offset == size && !qv::test::packetTimes(path, "video").empty();
}

// Noise that changes thirty times a second, so that a screen recording fills the disk quickly.
class Noise : public QWidget {
public:
    Noise() {
        setWindowFlag(Qt::FramelessWindowHint);
        resize(960, 720);
        move(0, 0);
        connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        timer_.start(33);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QImage image(width() / 4, height() / 4, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, QRandomGenerator::global()->generate());
        QPainter(this).drawImage(rect(), image);
    }

private:
    QTimer timer_;
};

struct Case {
    const char* name;
    bool screen;  // a screen recording, else a camera movie
    qint64 room;  // bytes left free as the recording starts
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Screen recordings take the X display's picture.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("no X display to record\n");
        return 77;
    }
    // Before any thread: a process of several cannot enter a namespace.
    if (const std::string why = mountSmallDisk(argv[1]); !why.empty()) {
        std::printf("%s\n", why.c_str());
        return 77;
    }
    QTemporaryDir work;
    const QString fixture = work.filePath(QStringLiteral("camera.json"));
    {
        // Snow costs the encoder its whole bit rate: the disk fills within seconds.
        QFile file(fixture);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write(R"({"cameras": [{"name": "Plain USB Webcam", "uniqueID": "synthetic:/dev/video2:046d0825",
  "pattern": "snow", "formats": [{"subtype": "420v", "width": 640, "height": 360, "frameRates": [[30, 30]]}]}],
 "microphones": [{"name": "Synthetic Line In", "uniqueID": "synthetic:mic:0", "wave": "sine"}]})");
    }
    qputenv("QUORVANE_SYNTHETIC_DEVICES", QFile::encodeName(fixture));
    QApplication app(argc, argv);
    qv::app::applyResolution(QStringLiteral("720P@30fps"));
    Noise noise;
    noise.show();
    qv::capture::CameraController controller;
    bool prepared = false;
    controller.prepare([&](auto) { prepared = true; });
    if (!qv::test::waitUntil([&] { return prepared && controller.isSessionRunning(); }, 60000)) {
        std::printf("{\"case\": \"camera\", \"error\": \"the camera did not start\"}\n");
        return 1;
    }
    QString shown;
    qv::app::setFailureDisplay([&](const QString& text) { shown = text; });
    QString failedSource;
    QObject::connect(&controller, &qv::capture::CameraController::recordingFailed,
                     [&](const QString& source) { failedSource = source; });

    const QString disk = QString::fromLocal8Bit(argv[1]);
    const Case cases[] = {
        {"movie at start", false, 0},
        {"movie mid-way", false, 1536 * 1024},
        {"screen recording at start", true, 0},
        {"screen recording mid-way", true, 1536 * 1024},
    };
    for (const Case& c : cases) {
        const QString save = QDir(disk).filePath(QString::fromLatin1(c.name));
        auto folders = std::make_shared<qv::app::FolderLocations>(qv::app::FolderLocations::forSaveFolder(save));
        QDir().mkpath(folders->videosFolderURL);
        qv::app::setFolderLocations(folders);
        fill(save, c.room);
        shown.clear();
        failedSource.clear();
        const QString source = c.screen ? QStringLiteral("screen") : QStringLiteral("camera");
        if (c.screen) controller.startScreenRecording();
        else controller.startMovieRecording();
        // The disk fills within seconds; a recording that goes on for a minute is stopped.
        if (!qv::test::waitUntil([&] { return failedSource == source || !shown.isEmpty(); }, 60000)) {
            controller.recordingSource = source;
            controller.stopRecording();
        }
        // Finished: the screen recorder goes, the movie's file is let go.
        qv::test::waitUntil([&] { return !controller.screenRecorder() && !controller.isMovieRecording(); }, 60000);
        qv::test::spin(500);
        QJsonArray kept, left;
        for (const QString& name : QDir(folders->videosFolderURL).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (isWholeMovie(QDir(folders->videosFolderURL).filePath(name))) kept.append(name);
            else left.append(name);
        }
        const QJsonObject line{{"case", QString::fromLatin1(c.name)},
                               {"error", QString(shown).replace('\n', ' ')},
                               {"kept", kept},
                               {"left", left}};
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        QDir(save).removeRecursively();
    }
    qv::app::setFailureDisplay({});
    return 0;
}
