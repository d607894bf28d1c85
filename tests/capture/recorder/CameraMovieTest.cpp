// Camera movies and screen recordings through the camera controller, on synthetic devices in a
// window under Xvfb: what lands in the videos folder, what is announced, and what is not.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>

#include "MovieProbe.h"
#include "capture/CameraFixture.h"
#include "capture/ScreenRecorder.h"
#include "capture/gst/DeviceProviders.h"
#include "capture/gst/SourceDevice.h"
#include "controlbar/ControlBarModel.h"
#include "controlbar/SharedCameraPort.h"
#include "state/Failures.h"
#include "support/PrintedOutput.h"
#include "support/SoundServer.h"
#include "support/TestPictures.h"

namespace note = qv::app::notification;

namespace qv::capture::test {

namespace {

// The printed lines that begin with `start`.
std::vector<std::string> linesStartingWith(const std::string& printed, const QString& start) {
    std::vector<std::string> lines;
    for (const QString& line : QString::fromStdString(printed).split('\n'))
        if (line.startsWith(start)) lines.push_back(line.toStdString());
    return lines;
}

// A recording failure as the window shows it: what failed, which file, why.
struct ShownFailure {
    QString label, path, reason;
    explicit ShownFailure(const QString& text) {
        const QStringList lines = text.split('\n');
        EXPECT_EQ(lines.size(), 3) << text.toStdString();
        label = lines.value(0);
        path = lines.value(1);
        reason = lines.value(2);
    }
};

// The synthetic cameras with a microphone whose source cannot be made: the camera runs without
// sound, a screen recorder cannot be set up with it.
class MicrophoneWithoutSource : public DeviceProvider {
public:
    MicrophoneWithoutSource() : synthetic_(QStringLiteral(QV_TEST_SOURCE_DIR "/recorder-devices.json")) {}
    std::vector<CaptureDeviceRef> videoDevices() override { return synthetic_.videoDevices(); }
    std::vector<CaptureDeviceRef> audioDevices() override {
        struct Mic : gst::SourceDevice {
            gst::ElementPtr createSource() const override { return nullptr; }
        };
        auto mic = std::make_shared<Mic>();
        mic->kind = CaptureDevice::Kind::Audio;
        mic->localizedName = QStringLiteral("Unplugged Line In");
        mic->uniqueID = QStringLiteral("test:unplugged");
        return {mic};
    }

private:
    gst::SyntheticDeviceProvider synthetic_;
};

}  // namespace

class Recording : public CameraWindow {
protected:
    void openSmallCamera() {
        open(std::make_unique<gst::SyntheticDeviceProvider>(QStringLiteral(QV_TEST_SOURCE_DIR "/recorder-devices.json")));
    }
    QString useVideosFolder() {
        useTemporarySaveFolder();
        const QString videos = app::folderLocations()->videosFolderURL;
        QDir().mkpath(videos);
        return videos;
    }
    // Lets the camera movie run until its clock shows `text` ("00:03"), however long a busy
    // machine takes to record that much.
    bool recordUntilTheClockShows(const QString& text) {
        return qv::test::waitUntil([&] { return controller()->recordedDurationText() >= text; }, 120000);
    }
    // The camera view on `provider`'s devices with a videos folder, the control bar the teacher
    // records with, and the failures the window shows kept in `shown`; returns the videos folder.
    QString openWithBar(std::unique_ptr<DeviceProvider> provider = nullptr) {
        open(std::move(provider));
        const QString videos = useVideosFolder();
        app::sharedCameraController = controller();
        bar = std::make_unique<controlbar::ControlBarModel>(controlbar::sharedCameraProvider());
        app::setFailureDisplay([this](const QString& text) { shown.push_back(text); });
        return videos;
    }
    void TearDown() override {
        app::setFailureDisplay({});
        bar.reset();
        CameraWindow::TearDown();
    }
    std::unique_ptr<controlbar::ControlBarModel> bar;
    std::vector<QString> shown;
    // Makes a choice in the settings' menus and waits until the camera has started with it.
    bool chooseAndWaitForTheCamera(const std::function<void()>& choose) {
        const int started = log.count(note::CameraStarted);
        choose();
        return qv::test::waitUntil([&] { return log.count(note::CameraStarted) > started; }, 20000);
    }
    // Waits for `expected` announcements; finishing and thumbnails take a while on a busy machine.
    std::vector<QString> announcedFiles(int expected) {
        EXPECT_TRUE(qv::test::waitUntil([&] { return log.count(note::VideoRecorded) >= expected; }, 120000));
        std::vector<QString> files;
        for (const auto& n : log.all(note::VideoRecorded)) {
            EXPECT_FALSE(n.userInfo.value("image").value<QImage>().isNull());
            files.push_back(n.userInfo.value("url").toUrl().toLocalFile());
        }
        return files;
    }
};

TEST_F(Recording, ACameraMovieIsAnH264AndAacMp4AnnouncedWithItsThumbnail) {
    openSmallCamera();
    const QString videos = useVideosFolder();
    EXPECT_EQ(controller()->recordedDurationText(), "00:00");
    testing::internal::CaptureStdout();
    controller()->startMovieRecording();
    QElapsedTimer wall;
    wall.start();
    EXPECT_EQ(controller()->recordingSource, "camera");
    ASSERT_TRUE(recordUntilTheClockShows("00:03")) << controller()->recordedDurationText().toStdString();
    const QString clock = controller()->recordedDurationText();
    const qint64 shownAt = wall.elapsed();
    controller()->startMovieRecording();  // the second call ends the movie
    const double elapsed = wall.elapsed() / 1000.0;
    const auto files = announcedFiles(1);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(files.size(), 1u);
    // The clock counts the movie's seconds: never ahead of the time that passed (but for the
    // frames in hand as it started, and the last frame's length), nor behind what the movie holds
    // (further down).
    EXPECT_GE(shownAt, 2800) << clock.toStdString();

    const QFileInfo file(files[0]);
    EXPECT_EQ(file.absolutePath(), videos);
    EXPECT_TRUE(QRegularExpression("^\\d{8}_\\d{6}(_\\d+)?\\.mp4$").match(file.fileName()).hasMatch());
    EXPECT_NE(printed.find("recorded " + QUrl::fromLocalFile(files[0]).toString().toStdString()), std::string::npos)
        << printed;
    const auto facts = qv::test::probeMovie(files[0]);
    ASSERT_TRUE(facts.readable) << facts.error.toStdString();
    EXPECT_EQ(facts.streams(), "video/x-h264 640x360, audio/mpeg 4");  // H.264 at the camera's size, AAC
    EXPECT_GE(facts.duration, 2.2);
    EXPECT_LE(facts.duration, elapsed + 0.1);
    EXPECT_LT(facts.duration, 5.0) << "the clock showed " << clock.toStdString() << " as the movie ended";
    EXPECT_FALSE(facts.topLevelBoxes.contains("moof"));
}

TEST_F(Recording, PauseFreezesThePreviewAndLeavesThePausedSecondOut) {
    openSmallCamera();
    useVideosFolder();
    controller()->startMovieRecording();
    QElapsedTimer wall;
    wall.start();
    ASSERT_TRUE(recordUntilTheClockShows("00:01"));
    controller()->togglePause();
    EXPECT_TRUE(controller()->isPreviewFrozen());
    const auto frozen = controller()->previewFrame();
    qv::test::spin(1000);  // a second of the wall's time, paused
    EXPECT_EQ(controller()->previewFrame(), frozen);  // the preview stands still
    controller()->togglePause();
    EXPECT_FALSE(controller()->isPreviewFrozen());
    ASSERT_TRUE(recordUntilTheClockShows("00:02"));
    controller()->stopRecording();
    const double elapsed = wall.elapsed() / 1000.0;
    const auto files = announcedFiles(1);
    ASSERT_EQ(files.size(), 1u);
    const auto facts = qv::test::probeMovie(files[0]);
    ASSERT_TRUE(facts.readable);
    EXPECT_GE(facts.duration, 1.2);
    EXPECT_LE(facts.duration, elapsed - 0.8);
}

TEST_F(Recording, RecordingsStartedInTheSameSecondNeverShareAFile) {
    openSmallCamera();
    useVideosFolder();
    testing::internal::CaptureStdout();
    // A camera movie, stopped and started again at once, and a screen recording beside them.
    controller()->startMovieRecording();
    qv::test::spin(400);
    controller()->stopRecording();
    controller()->startMovieRecording();
    controller()->startScreenRecording();
    EXPECT_EQ(controller()->recordingSource, "screen");
    ASSERT_TRUE(controller()->screenRecorder());
    // A screen recording stopped before its first frame is an error: wait for frames.
    ASSERT_TRUE(qv::test::waitUntil([&] { return controller()->screenRecorder()->recordedDuration() > 0.5; }, 60000));
    controller()->startScreenRecording();  // the second press stops the screen recording
    controller()->recordingSource = QStringLiteral("camera");
    controller()->stopRecording();
    const auto files = announcedFiles(3);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(files.size(), 3u) << printed;
    EXPECT_EQ(QSet<QString>(files.begin(), files.end()).size(), 3);
    EXPECT_NE(printed.find("STARTED"), std::string::npos);
    EXPECT_NE(printed.find("screen recorded at"), std::string::npos);
    EXPECT_TRUE(qv::test::waitUntil([&] { return controller()->screenRecorder() == nullptr; }));
    EXPECT_EQ(controller()->recordedDurationText(), "00:00");
}

TEST_F(Recording, StopEndsOnlyTheScreenRecordingAndTheCameraMovieGoesOn) {
    openSmallCamera();
    useVideosFolder();
    controller()->startMovieRecording();
    ASSERT_TRUE(controller()->isMovieRecording());
    controller()->startScreenRecording();  // beside the camera movie
    EXPECT_EQ(controller()->recordingSource, "screen");
    ASSERT_TRUE(controller()->screenRecorder());
    ASSERT_TRUE(qv::test::waitUntil([&] { return controller()->screenRecorder()->recordedDuration() > 0.5; }, 60000));
    controller()->stopRecording();
    ASSERT_TRUE(qv::test::waitUntil([&] { return controller()->screenRecorder() == nullptr; }, 60000));
    EXPECT_TRUE(controller()->isMovieRecording());  // the camera movie goes on
    ASSERT_EQ(announcedFiles(1).size(), 1u);
    qv::test::spin(300);
    EXPECT_EQ(log.count(note::VideoRecorded), 1);
    controller()->recordingSource = QStringLiteral("camera");
    controller()->stopRecording();
    EXPECT_EQ(announcedFiles(2).size(), 2u);
}

TEST_F(Recording, WithoutASaveFolderTheAlertShowsAndNothingIsRecorded) {
    openSmallCamera();
    controller()->startScreenRecording();
    EXPECT_EQ(controller()->recordingSource, "screen");  // set before any check
    EXPECT_EQ(controller()->screenRecorder(), nullptr);
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(qv::test::waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) alert = box;
        return alert != nullptr;
    }));
    EXPECT_TRUE(alert->text().startsWith("No Permissions granted to save files"));
    alert->close();
    controller()->startMovieRecording();
    EXPECT_FALSE(controller()->isMovieRecording());
    qv::test::spin(300);
    EXPECT_EQ(log.count(note::VideoRecorded), 0);
}

TEST_F(Recording, AMovieThatCannotStartPrintsTheErrorAndPostsNothing) {
    openSmallCamera();
    const QString videos = useVideosFolder();
    // The videos folder went away and a file took its name: a folder removed is made again before
    // a recording, one that cannot be made fails it.
    QDir(videos).removeRecursively();
    {
        QFile blocking(videos);
        ASSERT_TRUE(blocking.open(QIODevice::WriteOnly));
    }
    std::vector<QString> shown;
    app::setFailureDisplay([&](const QString& text) { shown.push_back(text); });
    QStringList failed;
    QObject::connect(controller(), &CameraController::recordingFailed, [&](const QString& source) { failed << source; });
    testing::internal::CaptureStdout();
    controller()->startMovieRecording();
    EXPECT_FALSE(controller()->isMovieRecording());
    controller()->startScreenRecording();
    ASSERT_TRUE(qv::test::waitUntil([&] { return controller()->screenRecorder() == nullptr; }, 10000));
    qv::test::spin(300);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.count(note::VideoRecorded), 0);
    // The movie was refused at once; the screen recorder found out once it ran, and says so.
    EXPECT_EQ(failed, QStringList{"screen"});
    // Both failures reach the window, each saying what failed, where and why; the printed line
    // is what failed and why alone.
    app::setFailureDisplay({});
    ASSERT_EQ(shown.size(), 2u);
    const char* labels[] = {"Error recording movie:", "Finished Error recording screen:"};
    for (size_t i = 0; i < shown.size(); ++i) {
        const ShownFailure failure(shown[i]);
        EXPECT_EQ(failure.label, labels[i]);
        EXPECT_EQ(QFileInfo(failure.path).absolutePath(), videos);
        EXPECT_FALSE(failure.reason.isEmpty());
        EXPECT_EQ(linesStartingWith(printed, labels[i]),
                  std::vector<std::string>{(failure.label + ' ' + failure.reason).toStdString()});
    }
    // A failed recording does not block the next one.
    QFile::remove(videos);
    controller()->startMovieRecording();
    EXPECT_TRUE(controller()->isMovieRecording());
    qv::test::spin(500);
    controller()->stopRecording();
    EXPECT_EQ(announcedFiles(1).size(), 1u);
}

TEST_F(Recording, AScreenRecorderThatCannotBeSetUpPrintsTheShortLineAndShowsWhy) {
    open(std::make_unique<MicrophoneWithoutSource>());
    const QString videos = useVideosFolder();
    ASSERT_TRUE(controller()->curVemoMic());
    // The camera runs without the microphone, and the window says so (once it can show words).
    ASSERT_TRUE(qv::test::waitUntil([&] { return !controller()->microphoneStoppedCause().isEmpty(); }, 10000));
    std::vector<QString> shown;
    app::setFailureDisplay([&](const QString& text) { shown.push_back(text); });
    EXPECT_EQ(shown, std::vector<QString>{"The microphone stopped: it cannot be opened"});
    shown.clear();
    testing::internal::CaptureStdout();
    controller()->startScreenRecording();
    const std::string printed = testing::internal::GetCapturedStdout();
    app::setFailureDisplay({});
    EXPECT_EQ(controller()->screenRecorder(), nullptr);
    EXPECT_EQ(linesStartingWith(printed, "Failed to initialize screen recording"),
              std::vector<std::string>{"Failed to initialize screen recording"});
    ASSERT_EQ(shown.size(), 1u);
    const ShownFailure failure(shown[0]);
    EXPECT_EQ(failure.label, "Failed to initialize screen recording:");
    EXPECT_EQ(QFileInfo(failure.path).absolutePath(), videos);
    EXPECT_EQ(failure.reason, "couldNotAddMic: Unplugged Line In");
    EXPECT_TRUE(QDir(videos).isEmpty()) << "no file left behind";
}

TEST_F(Recording, AFinishedRecordingWithoutAPictureIsShownInTheWindowAndNotPosted) {
    openSmallCamera();
    const QString videos = useVideosFolder();
    std::vector<QString> shown;
    app::setFailureDisplay([&](const QString& text) { shown.push_back(text); });
    // Files that finished without error yet hold no picture: no frame at all, and no movie.
    const QString empty = videos + "/20250101_080000.mp4";
    const QString garbage = videos + "/20250101_080001.mp4";
    {
        QFile file(empty);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromHex("00000018667479706973" "6f6d0000020069736f6d6d703432"));  // "ftyp" alone
        QFile junk(garbage);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
    }
    controller()->movieRecordingFinished(empty, std::nullopt);
    controller()->screenRecordingFinished(garbage, std::nullopt);
    ASSERT_TRUE(qv::test::waitUntil([&] { return shown.size() >= 2; }, 60000));
    app::setFailureDisplay({});
    for (const QString& path : {empty, garbage}) {
        const auto said = std::find_if(shown.begin(), shown.end(), [&](const QString& text) { return text.contains(path); });
        ASSERT_NE(said, shown.end()) << path.toStdString();
        EXPECT_TRUE(said->startsWith("No picture in the recording:")) << said->toStdString();
    }
    qv::test::spin(300);
    EXPECT_EQ(log.count(note::VideoRecorded), 0);
}

// Cameras whose stream fails (after 3 s) or ends (after 2 s) while they run, as a camera pulled
// out does; recorded through the control bar, as the teacher records.
TEST_F(Recording, ACameraThatStopsEndsTheMovieWithAllItRecordedAndSaysWhy) {
    open(std::make_unique<gst::SyntheticDeviceProvider>(QStringLiteral(QV_TEST_FIXTURES_DIR "/stopping-cameras.json")));
    const QString videos = useVideosFolder();
    app::sharedCameraController = controller();
    controlbar::ControlBarModel bar(controlbar::sharedCameraProvider());
    std::vector<QString> shown;
    app::setFailureDisplay([&](const QString& text) { shown.push_back(text); });
    struct Case {
        int camera;         // in the fixture's list
        const char* cause;  // what the camera area says after "The camera stopped sending pictures: "
    };
    // The second case chooses the stopped current camera again; the third another camera.
    const Case cases[] = {
        {0, "Failed after iterations as requested."}, {0, "Failed after iterations as requested."}, {1, "its stream ended"}};
    int recorded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(recorded);
        const auto camera = controller()->vemoCameras().at(std::size_t(c.camera));
        // Chosen in the camera menu: also the current camera once it stopped starts again.
        if (controller()->curVemoCamera() != camera || !controller()->cameraStoppedCause().isEmpty())
            ASSERT_TRUE(chooseAndWaitForTheCamera([&] { bar.selectCamera(c.camera); }));
        ASSERT_TRUE(qv::test::waitUntil([&] { return controller()->framesReceived() > 2; }, 10000))
            << controller()->framesReceived() << " frames";
        qv::test::PrintedOutput printed;
        // The camera's pictures are numbered from its start: on a busy machine most of them may
        // have passed before Record. The movie is judged by those that came after.
        const std::uint64_t capturedAtRecord = controller()->framesCaptured();
        bar.startRecording(controlbar::CameraPort::Recording::Movie);
        ASSERT_TRUE(bar.isRecording) << "the camera stopped before Record: "
                                     << controller()->cameraStoppedText().toStdString();
        ASSERT_TRUE(qv::test::waitUntil([&] { return !controller()->cameraStoppedCause().isEmpty(); }, 60000))
            << "the camera was not told stopped after " << controller()->framesCaptured() << " frames";
        EXPECT_EQ(controller()->cameraStoppedText(), QStringLiteral("The camera stopped sending pictures: ") + c.cause);
        EXPECT_EQ(controller()->microphoneStoppedCause().toStdString(), "") << "the camera's stop is not the microphone's";
        qv::test::spin(50);
        const QImage area = preview()->grab().toImage();
        qv::test::saveTestPicture(area, QStringLiteral("camera-stopped-%1.png").arg(recorded));
        EXPECT_TRUE(showsWordsAlone(area));
        // The movie ended at that moment: the bar is idle again, and the movie is saved and
        // announced as after Stop.
        EXPECT_FALSE(controller()->isMovieRecording());
        EXPECT_FALSE(bar.isRecording);
        ++recorded;
        const auto files = announcedFiles(recorded);
        ASSERT_EQ(int(files.size()), recorded);
        const QString movie = files.back();
        ASSERT_TRUE(qv::test::waitUntil([&] { return printed.text().find("recorded file://") != std::string::npos; }, 10000));
        EXPECT_NE(printed.text().find("recorded " + QUrl::fromLocalFile(movie).toString().toStdString()), std::string::npos);
        EXPECT_EQ(QFileInfo(movie).absolutePath(), videos);

        // Pictures and sound up to the camera's last picture, without a gap, and nothing after it.
        const std::vector<double> frames = qv::test::packetTimes(movie, "video");
        std::vector<double> sound = qv::test::packetTimes(movie, "audio");
        const std::uint64_t sentAfterRecord = controller()->framesCaptured() - capturedAtRecord;
        ASSERT_GE(frames.size(), std::min<std::size_t>(10, std::size_t(sentAfterRecord) / 2))
            << "the movie holds " << frames.size() << " pictures of the " << sentAfterRecord
            << " the camera sent after Record";
        ASSERT_FALSE(frames.empty()) << "no picture of the " << sentAfterRecord << " sent after Record";
        ASSERT_FALSE(sound.empty()) << "no sound beside " << frames.size() << " pictures";
        std::vector<double> sorted = frames;
        std::sort(sorted.begin(), sorted.end());
        std::sort(sound.begin(), sound.end());
        for (std::size_t i = 1; i < sorted.size(); ++i) ASSERT_LT(sorted[i] - sorted[i - 1], 0.5) << "at " << sorted[i];
        for (std::size_t i = 1; i < sound.size(); ++i) ASSERT_LT(sound[i] - sound[i - 1], 0.5) << "at " << sound[i];
        EXPECT_LT(sorted.back(), 3.2) << "no picture after the camera's last";
        EXPECT_GT(sound.back(), sorted.back() - 0.5) << "the sound reaches the last picture";
        EXPECT_LT(sound.back(), sorted.back() + 0.5) << "and ends with it";

        // Snapshot and Record say why they cannot act; nothing is recorded.
        shown.clear();
        bar.takeSnapshot();
        bar.startRecording(controlbar::CameraPort::Recording::Movie);
        EXPECT_FALSE(bar.isRecording);
        EXPECT_FALSE(controller()->isMovieRecording());
        const QString why = QStringLiteral("The camera stopped sending pictures: ") + c.cause;
        EXPECT_EQ(shown, (std::vector<QString>{"Snapshot not taken:\n" + why, "Movie not recorded:\n" + why}));
    }
    app::setFailureDisplay({});
    qv::test::spin(300);
    EXPECT_EQ(log.count(note::VideoRecorded), recorded);
    EXPECT_EQ(QDir(videos).entryList(QDir::Files).size(), recorded);
}

TEST_F(Recording, AMovieWhoseFolderWasRemovedWhileRecordingSaysSoAndIsNotAnnounced) {
    openSmallCamera();
    const QString videos = useVideosFolder();
    std::vector<QString> shown;
    app::setFailureDisplay([&](const QString& text) { shown.push_back(text); });
    qv::test::PrintedOutput printed;
    controller()->startMovieRecording();
    ASSERT_TRUE(recordUntilTheClockShows("00:01"));
    ASSERT_TRUE(QDir(videos).removeRecursively());
    controller()->stopRecording();
    ASSERT_TRUE(qv::test::waitUntil([&] { return !shown.empty(); }, 60000));
    app::setFailureDisplay({});
    const ShownFailure failure(shown.front());
    EXPECT_EQ(failure.label, "Error recording movie:");
    EXPECT_EQ(QFileInfo(failure.path).absolutePath(), videos);
    EXPECT_EQ(failure.reason, QStringLiteral("its folder %1 was removed while it was recorded").arg(videos));
    qv::test::spin(300);
    EXPECT_EQ(printed.text().find("recorded file://"), std::string::npos) << printed.text();
    EXPECT_EQ(log.count(note::VideoRecorded), 0);
}

}  // namespace qv::capture::test

namespace qv::capture::test {

// Microphones whose stream fails or ends about 6 s after they start, or that cannot start at all,
// beside a camera that works; chosen in the settings' microphone menu, as the teacher chooses
// them. The microphone stops while a movie records, or before Record is pressed: the window says
// so with the cause and never as the camera's, the movie goes on with its picture, and its sound,
// silence from the microphone's last (or all of it), ends with the picture. Choosing the
// microphone again starts it again for the next movie.
TEST_F(Recording, AMicrophoneThatStopsIsSaidAndTheMovieSoundLastsAsLongAsItsPicture) {
    open(std::make_unique<gst::SyntheticDeviceProvider>(QStringLiteral(QV_TEST_FIXTURES_DIR "/stopping-microphones.json")));
    const QString videos = useVideosFolder();
    app::sharedCameraController = controller();
    controlbar::ControlBarModel bar(controlbar::sharedCameraProvider());
    std::vector<QString> shown;
    app::setFailureDisplay([&](const QString& text) { shown.push_back(text); });
    struct Case {
        int mic;            // in the fixture's list
        bool beforeRecord;  // stops before Record is pressed, else while the movie records
        const char* cause;  // what the window says after "The microphone stopped: "
        bool starts = true;  // else it is dead from the start: the camera starts without it
    };
    const Case cases[] = {
        {0, false, "Failed after iterations as requested."},
        {0, true, "Failed after iterations as requested."},
        {1, false, "its stream ended"},
        {1, true, "its stream ended"},
        {2, true, "Resource not found.", false},
    };
    int recorded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(recorded);
        const auto mic = controller()->vemoMics().at(std::size_t(c.mic));
        shown.clear();
        if (controller()->curVemoMic() != mic || !controller()->microphoneStoppedCause().isEmpty())
            ASSERT_TRUE(chooseAndWaitForTheCamera([&] { bar.selectMicrophone(c.mic); }));
        ASSERT_EQ(controller()->curVemoMic(), mic);
        if (c.starts) {
            // Chosen again, a microphone that stopped works again.
            EXPECT_EQ(controller()->microphoneStoppedCause().toStdString(), "");
            EXPECT_TRUE(controller()->hasSound());
        }
        const QString said = QStringLiteral("The microphone stopped: ") + c.cause;
        const auto stopped = [&] { return !controller()->microphoneStoppedCause().isEmpty(); };
        if (c.starts) shown.clear();  // one that never starts was said as the camera started
        if (c.beforeRecord) {
            ASSERT_TRUE(qv::test::waitUntil(stopped, 30000));
            EXPECT_EQ(shown, std::vector<QString>{said});
            shown.clear();
        }
        bar.startRecording(controlbar::CameraPort::Recording::Movie);
        ASSERT_TRUE(controller()->isMovieRecording());
        if (c.beforeRecord) {
            // Record says so as the movie starts.
            EXPECT_EQ(shown, std::vector<QString>{"Recording without sound:\n" + said});
        } else {
            ASSERT_FALSE(stopped()) << "the microphone stopped before the movie started: the case shows nothing";
            ASSERT_TRUE(qv::test::waitUntil(stopped, 30000));
            EXPECT_EQ(shown, std::vector<QString>{said});
        }
        EXPECT_EQ(controller()->microphoneStoppedText(), said);
        // The picture goes on, and so does the movie; the camera is not said to have stopped.
        const auto clockSeconds = [&] {
            const QStringList parts = controller()->recordedDurationText().split(':');
            return parts.value(0).toInt() * 60 + parts.value(1).toInt();
        };
        const int clock = clockSeconds();
        const auto frames = controller()->framesReceived();
        ASSERT_TRUE(qv::test::waitUntil([&] { return clockSeconds() >= clock + 2; }, 120000));
        EXPECT_GT(controller()->framesReceived(), frames);
        EXPECT_TRUE(controller()->cameraStoppedCause().isEmpty()) << controller()->cameraStoppedCause().toStdString();
        EXPECT_TRUE(bar.isRecording);
        EXPECT_TRUE(controller()->isMovieRecording());
        bar.stopRecording();
        ++recorded;
        const auto files = announcedFiles(recorded);
        ASSERT_EQ(int(files.size()), recorded);
        const QString movie = files.back();
        EXPECT_EQ(QFileInfo(movie).absolutePath(), videos);
        const double picture = qv::test::trackEnd(movie, "video");
        const double sound = qv::test::trackEnd(movie, "audio");
        EXPECT_GE(picture, 1.5);
        EXPECT_NEAR(sound, picture, 0.1) << "sound " << sound << " s, picture " << picture << " s";
        // Said once, and only as the microphone's.
        for (const QString& text : shown) EXPECT_FALSE(text.contains("camera")) << text.toStdString();
    }
    app::setFailureDisplay({});
}

}  // namespace qv::capture::test

namespace qv::capture::test {

namespace {

// The recording clock's seconds.
int clockSeconds(CameraController* controller) {
    const QStringList parts = controller->recordedDurationText().split(':');
    return parts.value(0).toInt() * 60 + parts.value(1).toInt();
}

}  // namespace

// The microphone fails about 6 s into a camera movie and the teacher chooses it again in the
// settings, as the window suggests: the movie goes on across the change, the bar still records and
// its clock moves on, and the movie saved at Stop lasts the whole recording, its sound (silence for
// the moment of the change, then the microphone's again, which fails again later) as long as its
// picture.
TEST_F(Recording, AMicrophoneChosenAgainWhileAMovieRecordsCarriesTheMovieOn) {
    openWithBar(std::make_unique<gst::SyntheticDeviceProvider>(QStringLiteral(QV_TEST_FIXTURES_DIR "/stopping-microphones.json")));
    const auto failing = controller()->vemoMics().at(0);
    if (controller()->curVemoMic() != failing) {
        ASSERT_TRUE(chooseAndWaitForTheCamera([&] { bar->selectMicrophone(0); }));
    }
    ASSERT_TRUE(controller()->microphoneStoppedCause().isEmpty());
    // Timed from before Record: the movie's time begins within the press.
    QElapsedTimer wall;
    wall.start();
    bar->startRecording(controlbar::CameraPort::Recording::Movie);
    ASSERT_TRUE(controller()->isMovieRecording());
    ASSERT_TRUE(qv::test::waitUntil([&] { return !controller()->microphoneStoppedCause().isEmpty(); }, 30000))
        << "the microphone was not told stopped; the clock shows " << controller()->recordedDurationText().toStdString();
    ASSERT_TRUE(recordUntilTheClockShows("00:01")) << controller()->recordedDurationText().toStdString();
    shown.clear();
    ASSERT_TRUE(chooseAndWaitForTheCamera([&] { bar->selectMicrophone(0); })) << "the camera did not start again";
    const int clockAtChoice = clockSeconds(controller());
    EXPECT_EQ(controller()->microphoneStoppedCause().toStdString(), "") << "chosen again, it works again";
    // The bar records on, and its clock moves on (it stood still where the movie had been cut).
    ASSERT_TRUE(qv::test::waitUntil([&] { return clockSeconds(controller()) >= clockAtChoice + 3; }, 30000))
        << "the clock stands at " << controller()->recordedDurationText().toStdString();
    EXPECT_TRUE(controller()->isMovieRecording());
    EXPECT_TRUE(bar->isRecording);
    for (const QString& text : shown) EXPECT_FALSE(text.startsWith("Recording finished")) << text.toStdString();
    bar->stopRecording();
    const double recorded = wall.elapsed() / 1000.0;
    const auto files = announcedFiles(1);
    ASSERT_EQ(files.size(), 1u);
    const double picture = qv::test::trackEnd(files[0], "video");
    EXPECT_GE(picture, recorded - 1.5) << "the movie lasts " << picture << " s of " << recorded << " s recorded";
    EXPECT_LE(picture, recorded + 0.1) << "the movie lasts " << picture << " s of " << recorded << " s recorded";
    const double sound = qv::test::trackEnd(files[0], "audio");
    EXPECT_NEAR(sound, picture, 0.1) << "the sound ends at " << sound << " s, the picture at " << picture << " s";
    // Pictures throughout: none missing for longer than the change took.
    std::vector<double> frames = qv::test::packetTimes(files[0], "video");
    std::sort(frames.begin(), frames.end());
    ASSERT_GT(frames.size(), 30u);
    for (std::size_t i = 1; i < frames.size(); ++i) ASSERT_LT(frames[i] - frames[i - 1], 5.0) << "at " << frames[i];
}

// Another camera, or another resolution of the camera, chosen while a camera movie records: as a
// movie holds one camera's picture at one size, it is finished whole up to that moment, saved and
// announced as after Stop; the window says why, and the bar leaves its recording state.
TEST_F(Recording, AnotherCameraOrResolutionChosenWhileAMovieRecordsFinishesTheMovieWhole) {
    // The maker's camera (1280 x 720, 1920 x 1080 and 3840 x 2160) first, then a webcam.
    const QString videos = openWithBar();
    struct Case {
        const char* change;
        std::function<void()> choose;
    };
    const Case cases[] = {
        {"the resolution was changed", [&] { bar->selectResolution(QStringLiteral("720P@30fps")); }},
        {"the camera was changed", [&] { bar->selectCamera(1); }},
    };
    int recorded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        ASSERT_TRUE(qv::test::waitUntil([&] { return controller()->framesReceived() > 2; }, 10000));
        shown.clear();
        // Timed from before Record: the movie's time begins within the press.
        QElapsedTimer wall;
        wall.start();
        bar->startRecording(controlbar::CameraPort::Recording::Movie);
        ASSERT_TRUE(bar->isRecording);
        ASSERT_TRUE(recordUntilTheClockShows("00:02")) << controller()->recordedDurationText().toStdString();
        ASSERT_TRUE(chooseAndWaitForTheCamera(c.choose)) << "the camera did not start with the new choice";
        const double elapsed = wall.elapsed() / 1000.0;
        EXPECT_FALSE(controller()->isMovieRecording());
        EXPECT_FALSE(bar->isRecording);
        EXPECT_EQ(bar->recordingTimerStr, controlbar::ControlBarModel::idleClockText);
        ++recorded;
        const auto files = announcedFiles(recorded);
        ASSERT_EQ(int(files.size()), recorded);
        const QString movie = files.back();
        EXPECT_EQ(shown, std::vector<QString>{"Recording finished:\n" + movie + "\n" + c.change +
                                              "; the movie is saved up to that moment"});
        const double picture = qv::test::trackEnd(movie, "video");
        EXPECT_GE(picture, 1.5) << "the movie lasts " << picture << " s of " << elapsed << " s recorded";
        EXPECT_LE(picture, elapsed + 0.1) << "the movie lasts " << picture << " s of " << elapsed << " s recorded";
        const double sound = qv::test::trackEnd(movie, "audio");
        EXPECT_NEAR(sound, picture, 0.1) << "the sound ends at " << sound << " s, the picture at " << picture << " s, of "
                                         << elapsed << " s recorded";
    }
    EXPECT_EQ(QDir(videos).entryList(QDir::Files).size(), recorded);
}

}  // namespace qv::capture::test

namespace qv::capture::test {

// A screen recording started with a microphone that cannot start records its picture with a
// silent sound track, and the window says the microphone's cause as for a camera movie, never
// that the screen cannot be captured.
TEST_F(Recording, AScreenRecordingWhoseMicrophoneCannotStartRecordsItsPictureWithSilence) {
    openWithBar(std::make_unique<gst::SyntheticDeviceProvider>(QStringLiteral(QV_TEST_FIXTURES_DIR "/stopping-microphones.json")));
    ASSERT_TRUE(chooseAndWaitForTheCamera([&] { bar->selectMicrophone(2); }));
    ASSERT_TRUE(qv::test::waitUntil([&] { return !controller()->microphoneStoppedCause().isEmpty(); }, 10000));
    shown.clear();
    bar->startRecording(controlbar::CameraPort::Recording::Screen);
    ASSERT_TRUE(controller()->screenRecorder());
    ASSERT_TRUE(qv::test::waitUntil([&] {
        return !controller()->screenRecorder() || controller()->screenRecorder()->recordedDuration() > 2;
    }, 60000));
    ASSERT_TRUE(controller()->screenRecorder()) << "the recording ended";
    EXPECT_TRUE(bar->isRecording);
    EXPECT_EQ(shown, std::vector<QString>{"Recording without sound:\nThe microphone stopped: Resource not found."});
    bar->stopRecording();
    const auto files = announcedFiles(1);
    ASSERT_EQ(files.size(), 1u);
    const double picture = qv::test::trackEnd(files[0], "video");
    EXPECT_GE(picture, 1.5);
    EXPECT_NEAR(qv::test::trackEnd(files[0], "audio"), picture, 0.1);
}

}  // namespace qv::capture::test

namespace qv::capture::test {

// Real microphones: the monitors of two null sinks of a sound server private to the test, which
// keep their own clock as every microphone a teacher plugs in does (the synthetic ones do not).
// One is switched for the other, or the server is lost (killed), while the screen or a camera
// movie records, or while the camera only shows its picture: no picture stops. A movie goes on
// whole with its sound (silence after the loss) as long as its picture, the bar's clock moves on,
// the loss is said once in the window and printed at most once; the live picture goes on.
TEST_F(Recording, ARealMicrophoneSwitchedOrLostNeverStopsThePicture) {
    enum class Event { switched, lost };
    enum class What { screen, movie, live };
    struct Case {
        const char* name;
        What what;
        Event event;
    };
    const Case cases[] = {
        {"a screen recording, the microphone switched", What::screen, Event::switched},
        {"a screen recording, the sound server lost", What::screen, Event::lost},
        {"a camera movie, the microphone switched", What::movie, Event::switched},
        {"a camera movie, the sound server lost", What::movie, Event::lost},
        {"the live picture, the sound server lost", What::live, Event::lost},
    };
    QTemporaryDir work;
    const QString fixture = work.filePath("real-microphones.json");
    ASSERT_TRUE(qv::test::SoundServer::writeDevices(fixture, 320, 240));
    auto server = std::make_unique<qv::test::SoundServer>();
    ASSERT_EQ(server->error().toStdString(), "") << "the sound server must run for this test";
    const QString videos = openWithBar(std::make_unique<gst::SyntheticDeviceProvider>(fixture));
    bool serverLost = false;
    int recorded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (serverLost) {
            server.reset();
            server = std::make_unique<qv::test::SoundServer>();
            ASSERT_EQ(server->error().toStdString(), "");
            serverLost = false;
        }
        // The first microphone, running (chosen again after a loss).
        if (controller()->curVemoMic() != controller()->vemoMics().at(0) ||
            !controller()->microphoneStoppedCause().isEmpty()) {
            ASSERT_TRUE(chooseAndWaitForTheCamera([&] { bar->selectMicrophone(0); }));
        }
        ASSERT_TRUE(controller()->hasSound());
        ASSERT_EQ(controller()->microphoneStoppedCause().toStdString(), "");
        shown.clear();
        qv::test::PrintedOutput printed;
        QElapsedTimer wall;
        wall.start();
        if (c.what == What::screen) bar->startRecording(controlbar::CameraPort::Recording::Screen);
        if (c.what == What::movie) bar->startRecording(controlbar::CameraPort::Recording::Movie);
        const bool recording = c.what != What::live;
        if (recording) {
            ASSERT_TRUE(recordUntilTheClockShows("00:02")) << controller()->recordedDurationText().toStdString();
        }
        const int clockAtEvent = clockSeconds(controller());
        if (c.event == Event::switched) {
            bar->selectMicrophone(1);
        } else {
            server->kill();
            serverLost = true;
            ASSERT_TRUE(qv::test::waitUntil([&] { return !shown.empty(); }, 30000)) << "the loss was never said";
        }
        // The picture goes on: the bar's clock moves on, the camera's frames keep coming.
        const auto frames = controller()->framesReceived();
        if (recording) {
            ASSERT_TRUE(qv::test::waitUntil([&] { return clockSeconds(controller()) >= clockAtEvent + 3; }, 60000))
                << "the clock stands at " << controller()->recordedDurationText().toStdString();
        }
        ASSERT_TRUE(qv::test::waitUntil([&] { return controller()->framesReceived() >= frames + 30; }, 60000))
            << "the live picture stands at " << controller()->framesReceived() - frames << " new frames";
        EXPECT_TRUE(controller()->cameraStoppedCause().isEmpty()) << controller()->cameraStoppedCause().toStdString();
        if (c.event == Event::lost) {
            ASSERT_EQ(shown.size(), 1u) << shown.back().toStdString();
            EXPECT_TRUE(shown[0].startsWith("The microphone stopped: ")) << shown[0].toStdString();
            EXPECT_EQ(controller()->microphoneStoppedText(), shown[0]);
        } else {
            EXPECT_EQ(shown, std::vector<QString>{}) << shown.front().toStdString();
        }
        if (recording) bar->stopRecording();
        const double elapsed = wall.elapsed() / 1000.0;
        // Printed at most once, however long the program runs on without its server.
        const std::string text = printed.text();
        EXPECT_LE(linesStartingWith(text, "Microphone error:").size(), 1u) << text;
        if (!recording) continue;
        const auto files = announcedFiles(++recorded);
        ASSERT_EQ(int(files.size()), recorded);
        const double picture = qv::test::trackEnd(files.back(), "video");
        const double sound = qv::test::trackEnd(files.back(), "audio");
        EXPECT_GE(picture, elapsed - 1.5) << "the movie lasts " << picture << " s of " << elapsed << " s recorded";
        EXPECT_LE(picture, elapsed + 0.1) << "the movie lasts " << picture << " s of " << elapsed << " s recorded";
        EXPECT_NEAR(sound, picture, 0.1) << "sound " << sound << " s, picture " << picture << " s";
    }
    EXPECT_EQ(QDir(videos).entryList(QDir::Files).size(), recorded);
}

// A main camera whose source cannot start, chosen in the settings: the camera area says why where
// the picture would be, the microphone is not blamed, and Record says why without naming a file
// it never made. The working camera chosen again runs again.
TEST_F(Recording, AMainCameraThatCannotStartSaysWhyWhereThePictureWouldBe) {
    const QString videos =
        openWithBar(std::make_unique<gst::SyntheticDeviceProvider>(QStringLiteral(QV_TEST_FIXTURES_DIR "/unstartable-camera.json")));
    const QString why = QStringLiteral("The camera cannot start: Resource not found.");
    qv::test::PrintedOutput printed;
    bar->selectCamera(1);
    ASSERT_TRUE(qv::test::waitUntil([&] { return !controller()->cameraStoppedText().isEmpty(); }, 30000))
        << printed.text();
    EXPECT_EQ(controller()->cameraStoppedText(), why);
    qv::test::spin(50);
    const QImage area = preview()->grab().toImage();
    qv::test::saveTestPicture(area, QStringLiteral("camera-cannot-start.png"));
    EXPECT_TRUE(showsWordsAlone(area));
    shown.clear();
    bar->startRecording(controlbar::CameraPort::Recording::Movie);
    EXPECT_FALSE(bar->isRecording);
    EXPECT_EQ(shown, std::vector<QString>{"Movie not recorded:\n" + why});
    EXPECT_EQ(printed.text().find("The microphone could not be started"), std::string::npos) << printed.text();
    EXPECT_TRUE(QDir(videos).entryList(QDir::Files).isEmpty());
    ASSERT_TRUE(chooseAndWaitForTheCamera([&] { bar->selectCamera(0); }));
    EXPECT_EQ(controller()->cameraStoppedText().toStdString(), "");
    const auto frames = controller()->framesReceived();
    EXPECT_TRUE(qv::test::waitUntil([&] { return controller()->framesReceived() > frames + 5; }, 30000));
}

}  // namespace qv::capture::test
