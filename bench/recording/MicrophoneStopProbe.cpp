// A microphone that fails while a camera movie is recorded, as a microphone pulled out does: the
// synthetic microphone fails after the given number of seconds beside a camera that works (1280 x
// 720 at 30 frames per second); the movie is started right away through the camera controller, as
// the record button starts it. Half as many seconds after the failure the microphone is chosen
// again, as the settings' microphone menu chooses it (it starts again, to fail again as many
// seconds later), and the movie is stopped as many seconds after that.
//
//   qv_microphone_stop_probe <seconds until the microphone fails>
//
// Prints one line for run-microphone-stop-probe.sh:
//   "stopped_after_s=... picture_s=... sound_s=... recorded_s=... clock_at_choice_s=... clock_at_stop_s=...
//    camera_stopped=<0|1> recording_went_on=<0|1> said=<0|1> shown=<text>"
// picture_s and sound_s: where the movie's picture and sound tracks end; recorded_s: the time from
// Record to Stop; clock_*: the recording clock's seconds as the microphone was chosen again and as
// the movie was stopped; said: the window showed "The microphone stopped: <cause>";
// camera_stopped: the camera was said to have stopped; recording_went_on: the movie still recorded
// at Stop.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>

#include "MovieProbe.h"
#include "state/AppState.h"
#include "state/Failures.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "support/CameraWindow.h"
#include "support/QtWait.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <seconds until the microphone fails>\n", argv[0]);
        return 2;
    }
    const int seconds = std::max(2, QString::fromLatin1(argv[1]).toInt());
    QTemporaryDir work;
    const QString fixture = work.filePath(QStringLiteral("failing-microphone.json"));
    {
        // The synthetic microphone gives 1024 samples at 44,100 a second in each piece.
        QFile file(fixture);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write(QStringLiteral(R"({"cameras": [{"name": "Plain USB Webcam", "uniqueID": "synthetic:/dev/video2:046d0825",
  "pattern": "ball", "formats": [{"subtype": "420v", "width": 1280, "height": 720, "frameRates": [[30, 30]]}]}],
 "microphones": [{"name": "Microphone Pulled Out", "uniqueID": "synthetic:mic:pulled",
  "wave": "sine ! identity error-after=%1"}]})")
                       .arg(seconds * 44100 / 1024)
                       .toUtf8());
    }
    qputenv("QUORVANE_SYNTHETIC_DEVICES", QFile::encodeName(fixture));
    QApplication app(argc, argv);
    qv::app::applyResolution(QStringLiteral("720P@30fps"));
    auto folders = std::make_shared<qv::app::FolderLocations>(qv::app::FolderLocations::forSaveFolder(work.path()));
    QDir().mkpath(folders->videosFolderURL);
    qv::app::setFolderLocations(folders);
    QStringList shown;
    qv::app::setFailureDisplay([&](const QString& text) { shown << text; });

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
    if (!qv::test::waitUntil([&] { return !controller->microphoneStoppedCause().isEmpty(); }, (seconds + 60) * 1000)) {
        std::fprintf(stderr, "the microphone was never told stopped\n");
        return 1;
    }
    const double stoppedAfter = clock.elapsed() / 1000.0;
    const bool said = shown.contains(controller->microphoneStoppedText());
    const auto clockSeconds = [&] {
        const QStringList parts = controller->recordedDurationText().split(QLatin1Char(':'));
        return parts.value(0).toInt() * 60 + parts.value(1).toInt();
    };
    qv::test::spin(seconds * 500);
    // Chosen again in the settings: the same microphone, which starts again.
    const int clockAtChoice = clockSeconds();
    if (const auto camera = controller->curVemoCamera())
        controller->reconfigure({*camera, controller->curVemoMic(), qv::app::isResolution1080, qv::app::isResolution4K});
    qv::test::spin(seconds * 1000);
    const bool cameraStopped = !controller->cameraStoppedCause().isEmpty();
    const bool recording = controller->isMovieRecording();
    const int clockAtStop = clockSeconds();
    controller->stopRecording();
    const double recorded = clock.elapsed() / 1000.0;
    if (!qv::test::waitUntil([&] { return !movie.isEmpty(); }, 120000)) {
        std::fprintf(stderr, "the movie was not announced\n");
        return 1;
    }
    std::printf("stopped_after_s=%.2f picture_s=%.2f sound_s=%.2f recorded_s=%.2f clock_at_choice_s=%d "
                "clock_at_stop_s=%d camera_stopped=%d recording_went_on=%d said=%d shown=%s\n",
                stoppedAfter, qv::test::trackEnd(movie, "video"), qv::test::trackEnd(movie, "audio"), recorded,
                clockAtChoice, clockAtStop, cameraStopped ? 1 : 0, recording ? 1 : 0, said ? 1 : 0,
                shown.join(QStringLiteral(" | ")).replace('\n', ' ').toUtf8().constData());
    return 0;
}
