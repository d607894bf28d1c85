// Real microphones (the monitors of two null sinks of a private PulseAudio server, which keep their
// own clock as every microphone a teacher plugs in does) through a screen recording and then a
// camera movie: each records `seconds`, has its microphone switched to the other one as the
// settings switch it, records `seconds` more, loses the sound server (killed), and records
// `seconds` more before Stop. The server is started again between the two, and the microphone
// chosen again.
//
//   qv_real_microphone_probe <seconds>
//
// Prints one line per recording, then one for the live picture:
//   "recording=<screen|camera> picture_s=... sound_s=... recorded_s=... clock_at_stop_s=... said=<n>"
//   "live frames_after_loss=<n> microphone_error_lines=<n>"
// picture_s and sound_s: where the movie's picture and sound tracks end; recorded_s: the time from
// Record to Stop; clock_at_stop_s: the recording clock's seconds at Stop; said: how many times the
// window said that the microphone stopped; frames_after_loss: camera frames over the 2 s after the
// last recording; microphone_error_lines: the "Microphone error:" lines printed in all.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "MovieProbe.h"
#include "state/AppState.h"
#include "state/Failures.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "support/CameraWindow.h"
#include "support/PrintedOutput.h"
#include "support/QtWait.h"
#include "support/SoundServer.h"

namespace {

int clockSeconds(qv::capture::CameraController* controller) {
    const QStringList parts = controller->recordedDurationText().split(QLatin1Char(':'));
    return parts.value(0).toInt() * 60 + parts.value(1).toInt();
}

void chooseMicrophone(qv::capture::CameraController* controller, std::size_t index) {
    const auto mics = controller->vemoMics();
    const auto camera = controller->curVemoCamera();
    if (!camera || index >= mics.size()) return;
    controller->reconfigure({*camera, mics[index], qv::app::isResolution1080, qv::app::isResolution4K});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <seconds>\n", argv[0]);
        return 2;
    }
    const int seconds = std::max(2, QString::fromLatin1(argv[1]).toInt());
    auto server = std::make_unique<qv::test::SoundServer>();
    if (!server->error().isEmpty()) {
        std::fprintf(stderr, "the sound server did not start: %s\n", qPrintable(server->error()));
        return 1;
    }
    QTemporaryDir work;
    const QString fixture = work.filePath(QStringLiteral("real-microphones.json"));
    if (!qv::test::SoundServer::writeDevices(fixture, 640, 360)) return 1;
    qputenv("QUORVANE_SYNTHETIC_DEVICES", QFile::encodeName(fixture));
    QApplication app(argc, argv);
    auto folders = std::make_shared<qv::app::FolderLocations>(qv::app::FolderLocations::forSaveFolder(work.path()));
    QDir().mkpath(folders->videosFolderURL);
    qv::app::setFolderLocations(folders);
    QStringList shown;
    qv::app::setFailureDisplay([&](const QString& text) { shown << text; });
    QStringList movies;
    QObject observer;
    qv::app::NotificationCenter::defaultCenter().addObserver(
        &observer, qv::app::notification::VideoRecorded,
        [&](const qv::app::Notification& n) { movies << n.userInfo.value(QStringLiteral("url")).toUrl().toLocalFile(); });

    // The program's own lines are counted, then the probe's printed alone.
    auto printed = std::make_unique<qv::test::PrintedOutput>();
    QStringList lines;
    qv::bench::CameraWindow window;
    if (!window.waitForFrames()) {
        std::fprintf(stderr, "the camera did not start\n");
        return 1;
    }
    auto* controller = window.controller;
    for (const char* kind : {"screen", "camera"}) {
        const bool screen = QLatin1String(kind) == QLatin1String("screen");
        shown.clear();
        const int announced = int(movies.size());
        QElapsedTimer recording;
        recording.start();
        if (screen) controller->startScreenRecording();
        else controller->startMovieRecording();
        qv::test::spin(seconds * 1000);
        chooseMicrophone(controller, screen ? 1 : 0);
        qv::test::spin(seconds * 1000);
        server->kill();
        qv::test::spin(seconds * 1000);
        const int clockAtStop = clockSeconds(controller);
        controller->stopRecording();
        const double recorded = recording.elapsed() / 1000.0;
        if (!qv::test::waitUntil([&] { return movies.size() > announced; }, 120000)) {
            std::fprintf(stderr, "the %s recording was not announced: %s\n", kind,
                         qPrintable(shown.join(QStringLiteral(" | "))));
            return 1;
        }
        const QString movie = movies.back();
        lines << QStringLiteral("recording=%1 picture_s=%2 sound_s=%3 recorded_s=%4 clock_at_stop_s=%5 said=%6")
                     .arg(QLatin1String(kind))
                     .arg(qv::test::trackEnd(movie, "video"), 0, 'f', 2)
                     .arg(qv::test::trackEnd(movie, "audio"), 0, 'f', 2)
                     .arg(recorded, 0, 'f', 2)
                     .arg(clockAtStop)
                     .arg(shown.filter(QStringLiteral("The microphone stopped")).size());
        if (screen) {
            // The server back, and the microphone chosen again, for the camera movie.
            server.reset();
            server = std::make_unique<qv::test::SoundServer>();
            if (!server->error().isEmpty()) {
                std::fprintf(stderr, "the sound server did not start again: %s\n", qPrintable(server->error()));
                return 1;
            }
            chooseMicrophone(controller, 1);
            qv::test::spin(2000);
        }
    }
    const auto frames = controller->framesReceived();
    qv::test::spin(2000);
    const auto framesAfter = controller->framesReceived() - frames;
    const std::string text = printed->text();
    int errorLines = 0;
    for (std::size_t at = text.find("Microphone error:"); at != std::string::npos;
         at = text.find("Microphone error:", at + 1))
        ++errorLines;
    lines << QStringLiteral("live frames_after_loss=%1 microphone_error_lines=%2").arg(framesAfter).arg(errorLines);
    printed.reset();
    for (const QString& line : lines) std::printf("%s\n", qPrintable(line));
    return 0;
}
