// A camera that fails while a camera movie is recorded, as a camera pulled out does: the
// synthetic camera (1280 x 720 at 30 frames per second, with the synthetic microphone) fails
// after the given number of seconds; the movie is started right away through the camera
// controller, as the record button starts it.
//
//   qv_camera_stop_probe <seconds until the camera fails>
//
// Prints one line for run-camera-stop-probe.sh:
//   "stopped_after_s=... movie_s=... last_picture_s=... sound_end_s=... picture_gap_s=...
//    sound_gap_s=... answer_ms=... said=<0|1>"
// picture_gap_s and sound_gap_s: the longest time between two pictures, and between two pieces of
// sound, up to the last picture; answer_ms: the longest the main thread took to answer a queued
// call over the two seconds after the camera stopped; said: the camera area names the cause.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "MovieProbe.h"
#include "state/AppState.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "support/CameraWindow.h"
#include "support/QtWait.h"

namespace {

double longestGap(std::vector<double> times, double until) {
    std::sort(times.begin(), times.end());
    double gap = 0;
    for (std::size_t i = 1; i < times.size() && times[i] <= until + 0.1; ++i) gap = std::max(gap, times[i] - times[i - 1]);
    return gap;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <seconds until the camera fails>\n", argv[0]);
        return 2;
    }
    const int seconds = std::max(2, QString::fromLatin1(argv[1]).toInt());
    QTemporaryDir work;
    const QString fixture = work.filePath(QStringLiteral("failing-camera.json"));
    {
        QFile file(fixture);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write(QStringLiteral(R"({"cameras": [{"name": "Camera Pulled Out", "uniqueID": "synthetic:/dev/video9:046d0839",
  "pattern": "ball ! identity error-after=%1",
  "formats": [{"subtype": "420v", "width": 1280, "height": 720, "frameRates": [[30, 30]]}]}],
 "microphones": [{"name": "Synthetic Line In", "uniqueID": "synthetic:mic:0", "wave": "sine"}]})")
                       .arg(seconds * 30)
                       .toUtf8());
    }
    qputenv("QUORVANE_SYNTHETIC_DEVICES", QFile::encodeName(fixture));
    QApplication app(argc, argv);
    qv::app::applyResolution(QStringLiteral("720P@30fps"));
    auto folders = std::make_shared<qv::app::FolderLocations>(qv::app::FolderLocations::forSaveFolder(work.path()));
    QDir().mkpath(folders->videosFolderURL);
    qv::app::setFolderLocations(folders);

    QString movie;
    QObject observer;
    qv::app::NotificationCenter::defaultCenter().addObserver(
        &observer, qv::app::notification::VideoRecorded,
        [&](const qv::app::Notification& n) { movie = n.userInfo.value(QStringLiteral("url")).toUrl().toLocalFile(); });

    qv::bench::CameraWindow window;
    if (!window.waitForFrames()) {
        std::fprintf(stderr, "the camera did not start\n");
        return 1;
    }
    auto* controller = window.controller;
    QElapsedTimer clock;
    clock.start();
    controller->startMovieRecording();
    if (!qv::test::waitUntil([&] { return !controller->cameraStoppedCause().isEmpty(); }, (seconds + 60) * 1000)) {
        std::fprintf(stderr, "the camera was never told stopped\n");
        return 1;
    }
    const double stoppedAfter = clock.elapsed() / 1000.0;
    const bool said = !controller->cameraStoppedText().isEmpty() && !controller->isMovieRecording();

    // The main thread's answer to queued calls, one after another, for two seconds.
    qint64 longest = 0;
    QElapsedTimer span;
    span.start();
    while (span.elapsed() < 2000) {
        QElapsedTimer asked;
        asked.start();
        bool answered = false;
        QTimer::singleShot(0, &observer, [&] { answered = true; });
        qv::test::waitUntil([&] { return answered; }, 30000);
        longest = std::max(longest, asked.elapsed());
        qv::test::spin(20);
    }
    if (!qv::test::waitUntil([&] { return !movie.isEmpty(); }, 120000)) {
        std::fprintf(stderr, "the movie was not announced\n");
        return 1;
    }
    const std::vector<double> pictures = qv::test::packetTimes(movie, "video");
    const std::vector<double> sound = qv::test::packetTimes(movie, "audio");
    if (pictures.empty() || sound.empty()) {
        std::fprintf(stderr, "the movie has no pictures or no sound\n");
        return 1;
    }
    const double lastPicture = *std::max_element(pictures.begin(), pictures.end());
    const double soundEnd = *std::max_element(sound.begin(), sound.end());
    std::printf("stopped_after_s=%.2f movie_s=%.2f last_picture_s=%.2f sound_end_s=%.2f picture_gap_s=%.3f "
                "sound_gap_s=%.3f answer_ms=%lld said=%d\n",
                stoppedAfter, qv::test::probeMovie(movie).duration, lastPicture, soundEnd,
                longestGap(pictures, lastPicture), longestGap(sound, lastPicture), static_cast<long long>(longest),
                said ? 1 : 0);
    return 0;
}
