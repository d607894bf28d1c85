// The movie writer: what a recording leaves on disk, with and without sound, paused, and when
// the file cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "MovieProbe.h"
#include "support/ProcessUsage.h"
#include "TestFeed.h"
#include "capture/gst/MovieRecovery.h"
#include "capture/gst/MovieWriter.h"

using namespace std::chrono_literals;
using qv::gst::MovieWriter;

namespace {

struct Outcome {
    QString path;
    std::optional<QString> error;
    double wallSeconds = 0;      // from the writer's start to finish()
    double recordedSeconds = 0;  // the writer's own count at finish()
    // Where the last frame and the last piece of sound that went into the movie end, in movie
    // seconds. A busy machine makes the test's picture lag its sound: the movie then follows the
    // sound, and a movie longer than both of these is stretched.
    double pictureFedSeconds = 0;
    double soundFedSeconds = 0;
    double fedSeconds() const { return std::max(pictureFedSeconds, soundFedSeconds); }
    // What the movie was given, for a failure to say.
    std::string fed() const {
        std::ostringstream text;
        text << "picture fed to " << pictureFedSeconds << " s, sound to " << soundFedSeconds
             << " s, the writer counted " << recordedSeconds << " s in " << wallSeconds << " s of wall time";
        return text.str();
    }
};

// Records from live test sources; `script` runs while the sources flow (pauses, sleeps).
// `feedSound` false: the writer expects sound that never comes. While `pictureStalled` is set, no
// frame reaches the writer (a capture too slow to deliver any).
Outcome record(const QString& path, bool withAudio, const std::function<void(MovieWriter&)>& script,
               bool feedSound = true, const std::atomic<bool>* pictureStalled = nullptr,
               const std::atomic<bool>* soundHeld = nullptr) {
    // While `soundHeld` is set, no sound reaches the writer (a microphone not started, or stopped).
    std::promise<Outcome> finished;
    MovieWriter writer(path, withAudio, [&](const QString& file, const std::optional<QString>& error) {
        finished.set_value({file, error});
    });
    // The movie time of the item being pushed, set by the writer on the pushing thread.
    std::atomic<GstClockTime> pictureAt{0}, soundAt{0};
    std::atomic<GstClockTime> pictureEnd{0}, soundEnd{0};
    writer.setTimeObserver([&](bool isVideo, GstClockTime t) { (isVideo ? pictureAt : soundAt) = t; });
    const auto ends = [](const std::atomic<GstClockTime>& at, std::atomic<GstClockTime>& end, GstSample* s) {
        GstBuffer* buffer = gst_sample_get_buffer(s);
        const GstClockTime duration = buffer && GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0;
        end = std::max(end.load(), at.load() + duration);
    };
    QString error;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(writer.start(&error)) << error.toStdString();
    double wall = 0, recorded = 0;
    {
        qv::test::TestFeed feed("video/x-raw,format=BGRx,width=640,height=360,framerate=30/1", withAudio && feedSound,
                                [&](GstSample* s) {
                                    if ((!pictureStalled || !pictureStalled->load()) && writer.pushVideo(s))
                                        ends(pictureAt, pictureEnd, s);
                                },
                                [&](GstSample* s) {
                                    if ((!soundHeld || !soundHeld->load()) && writer.pushAudio(s))
                                        ends(soundAt, soundEnd, s);
                                });
        script(writer);
        recorded = writer.recordedSeconds();
        writer.finish();
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    auto future = finished.get_future();
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    Outcome outcome = future.get();
    outcome.wallSeconds = wall;
    outcome.recordedSeconds = recorded;
    outcome.pictureFedSeconds = double(pictureEnd.load()) / double(GST_SECOND);
    outcome.soundFedSeconds = double(soundEnd.load()) / double(GST_SECOND);
    return outcome;
}

// Lets the recording run until the writer has counted `seconds` of movie, however long a busy
// machine takes for that (at most two minutes).
void recordUntil(MovieWriter& writer, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (writer.recordedSeconds() < seconds && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(writer.recordedSeconds(), seconds) << "the recording never reached " << seconds << " s";
}

}  // namespace

TEST(MovieWriter, RecordsH264AndAacIntoAnOrdinaryMp4) {
    QTemporaryDir dir;
    const QString path = dir.filePath("movie.mp4");
    const Outcome outcome = record(path, true, [](MovieWriter& writer) { recordUntil(writer, 3.0); });
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    EXPECT_EQ(outcome.path, path);

    const auto facts = qv::test::probeMovie(path);
    ASSERT_TRUE(facts.readable) << facts.error.toStdString();
    EXPECT_EQ(facts.streams(), "video/x-h264 640x360, audio/mpeg 4");  // H.264 at the camera's size, AAC
    // About 3 s: never more than the time it ran, nor than the picture and sound it was given
    // (the sound may run ahead of the picture the writer counted: the movie then follows it).
    EXPECT_GE(facts.duration, 2.2) << outcome.fed();
    EXPECT_LE(facts.duration, outcome.wallSeconds + 0.1) << outcome.fed();
    EXPECT_LE(facts.duration, outcome.fedSeconds() + 0.1) << outcome.fed();
    // Finished: one index, no fragments left, and no temporary file beside it.
    EXPECT_TRUE(facts.topLevelBoxes.contains("moov"));
    EXPECT_FALSE(facts.topLevelBoxes.contains("moof")) << facts.topLevelBoxes.join(',').toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"movie.mp4"});
}

TEST(MovieWriter, APictureThatStallsHoldsItsLastFrameUntilTheSoundEnds) {
    QTemporaryDir dir;
    const QString path = dir.filePath("stalled.mp4");
    std::atomic<bool> stalled{false};
    const Outcome outcome = record(
        path, true,
        [&](MovieWriter& writer) {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (writer.recordedSeconds() < 0.3 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            ASSERT_GE(writer.recordedSeconds(), 0.3);
            stalled = true;
            std::this_thread::sleep_for(2s);
        },
        true, &stalled);
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    // The picture track spans the movie, so players and thumbnail readers take it for the movie's
    // picture (a track under a fifth of the movie is taken for a cover image and left out).
    const auto facts = qv::test::probeMovie(path);
    ASSERT_TRUE(facts.readable) << facts.error.toStdString();
    EXPECT_GE(facts.duration, 1.8);
    const std::vector<double> frames = qv::test::packetTimes(path, "video");
    ASSERT_FALSE(frames.empty());
    EXPECT_GE(frames.back(), facts.duration - 0.2);
    EXPECT_GE(qv::test::playableVideoSeconds(path), facts.duration - 0.2);
}

TEST(MovieWriter, PausedTimeIsLeftOut) {
    QTemporaryDir dir;
    const QString path = dir.filePath("paused.mp4");
    double beforePause = 0, duringPause = 0;
    const Outcome outcome = record(path, true, [&](MovieWriter& writer) {
        recordUntil(writer, 1.0);
        writer.pause();
        EXPECT_TRUE(writer.isPaused());
        beforePause = writer.recordedSeconds();
        std::this_thread::sleep_for(1s);  // a second of the wall's time, paused
        duringPause = writer.recordedSeconds();
        writer.resume();
        recordUntil(writer, beforePause + 1.0);
    });
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    EXPECT_DOUBLE_EQ(beforePause, duringPause);  // the clock stands still while paused
    const auto facts = qv::test::probeMovie(path);
    ASSERT_TRUE(facts.readable) << facts.error.toStdString();
    // About 2 s: the paused second is not in the movie, which is no longer than what it was given.
    EXPECT_GE(facts.duration, 1.2) << outcome.fed();
    EXPECT_LE(facts.duration, outcome.wallSeconds - 0.8) << outcome.fed();
    EXPECT_LE(facts.duration, outcome.fedSeconds() + 0.1) << outcome.fed();
}

TEST(MovieWriter, SoundAndPictureTimesOnlyRiseAcrossPauses) {
    QTemporaryDir dir;
    const QString path = dir.filePath("resumed.mp4");
    const Outcome outcome = record(path, true, [&](MovieWriter& writer) {
        for (int i = 0; i < 2; ++i) {
            std::this_thread::sleep_for(800ms);
            writer.pause();
            std::this_thread::sleep_for(600ms);
            writer.resume();
        }
        std::this_thread::sleep_for(800ms);
    });
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    for (const char* media : {"video", "audio"}) {
        const std::vector<double> times = qv::test::packetTimes(path, media);
        ASSERT_GT(times.size(), 20u) << media;
        for (size_t i = 1; i < times.size(); ++i)
            ASSERT_GT(times[i], times[i - 1]) << media << " packet " << i << " goes back in time";
    }
    // Both tracks cover the same recorded time: the sound neither ran ahead nor fell behind.
    const auto video = qv::test::packetTimes(path, "video");
    const auto audio = qv::test::packetTimes(path, "audio");
    EXPECT_NEAR(audio.back(), video.back(), 0.2);
}

namespace {

// A sample of `caps` whose buffer starts at `at` (running time) and lasts `duration`.
GstSample* sampleAt(GstCaps* caps, GstClockTime at, GstClockTime duration, gsize bytes) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_memset(buffer, 0, 0x40, bytes);
    GST_BUFFER_PTS(buffer) = at;
    GST_BUFFER_DURATION(buffer) = duration;
    GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_buffer_unref(buffer);
    return sample;
}

// A writer with sound, fed by hand with frames of 64 x 36 and a microphone's pieces of 1024
// samples at 44.1 kHz, at the capture times given.
class HandFedWriter {
public:
    static constexpr GstClockTime frame = GST_SECOND / 30;
    const GstClockTime piece = gst_util_uint64_scale(1024, GST_SECOND, 44100);

    explicit HandFedWriter(const QString& path)
        : writer_(path, true, [this](const QString&, const std::optional<QString>& error) { finished_.set_value(error); }) {
        gst_init(nullptr, nullptr);  // for the caps, before the writer starts
        videoCaps_ = gst_caps_from_string("video/x-raw,format=BGRx,width=64,height=36,framerate=30/1");
        audioCaps_ = gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved,rate=44100,channels=2");
    }
    ~HandFedWriter() {
        gst_caps_unref(videoCaps_);
        gst_caps_unref(audioCaps_);
    }
    MovieWriter& writer() { return writer_; }
    void video(GstClockTime at) { push(videoCaps_, at, frame, 64 * 36 * 4, &MovieWriter::pushVideo); }
    void audio(GstClockTime at) { push(audioCaps_, at, piece, 1024 * 4, &MovieWriter::pushAudio); }
    // Finishes the movie and waits for the file: its error, or none.
    std::optional<QString> finish(std::chrono::seconds timeout) {
        writer_.finish();
        auto future = finished_.get_future();
        if (future.wait_for(timeout) != std::future_status::ready) return QStringLiteral("never finished");
        return future.get();
    }

private:
    void push(GstCaps* caps, GstClockTime at, GstClockTime duration, gsize bytes, bool (MovieWriter::*to)(GstSample*)) {
        GstSample* s = sampleAt(caps, at, duration, bytes);
        (writer_.*to)(s);
        gst_sample_unref(s);
    }

    std::promise<std::optional<QString>> finished_;
    MovieWriter writer_;
    GstCaps* videoCaps_ = nullptr;
    GstCaps* audioCaps_ = nullptr;
};

}  // namespace

TEST(MovieWriter, SoundThatRanAheadOfThePictureNeverStepsBackAfterAPause) {
    // Sound reaches the writer a little ahead of the picture (0.22 s here); after a pause the
    // movie must go on where the sound left off, or the sound's times step back.
    QTemporaryDir dir;
    std::promise<void> finished;
    MovieWriter writer(dir.filePath("ahead.mp4"), true, [&](const QString&, const std::optional<QString>&) {
        finished.set_value();
    });
    std::vector<GstClockTime> video, audio;
    writer.setTimeObserver([&](bool isVideo, GstClockTime t) { (isVideo ? video : audio).push_back(t); });
    QString error;
    ASSERT_TRUE(writer.start(&error)) << error.toStdString();
    GstCaps* videoCaps = gst_caps_from_string("video/x-raw,format=BGRx,width=64,height=36,framerate=30/1");
    GstCaps* audioCaps = gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2");
    constexpr GstClockTime frame = GST_SECOND / 30, piece = 20 * GST_MSECOND;
    auto feed = [&](GstClockTime from, GstClockTime videoUntil, GstClockTime audioUntil) {
        for (GstClockTime t = from; t < std::max(videoUntil, audioUntil); t += piece / 2) {
            if (t < videoUntil && (t - from) % frame < piece / 2) {
                // A frame that finds the encoder's queue full is dropped. A live camera's frames
                // come at their own pace; this feed, far quicker, waits for room instead.
                GstSample* s = sampleAt(videoCaps, t, frame, 64 * 36 * 4);
                const size_t taken = video.size();
                writer.pushVideo(s);
                for (int i = 0; video.size() == taken && i < 2000; ++i) {
                    std::this_thread::sleep_for(5ms);
                    writer.pushVideo(s);
                }
                gst_sample_unref(s);
            }
            if (t < audioUntil && (t - from) % piece == 0) {
                GstSample* s = sampleAt(audioCaps, t, piece, 48000 / 50 * 4);
                writer.pushAudio(s);
                gst_sample_unref(s);
            }
        }
    };
    feed(0, GST_SECOND, GST_SECOND + 220 * GST_MSECOND);
    const size_t videoBefore = video.size(), audioBefore = audio.size();
    writer.pause();
    writer.resume();
    feed(3 * GST_SECOND, 4 * GST_SECOND, 4 * GST_SECOND);
    writer.finish();
    EXPECT_EQ(finished.get_future().wait_for(30s), std::future_status::ready);
    gst_caps_unref(videoCaps);
    gst_caps_unref(audioCaps);

    ASSERT_GT(video.size(), 40u);
    ASSERT_GT(audio.size(), 80u);
    for (const auto* times : {&video, &audio})
        for (size_t i = 1; i < times->size(); ++i)
            ASSERT_GT((*times)[i], (*times)[i - 1]) << (times == &video ? "video" : "audio") << " item " << i;
    // After the pause, picture and sound go on where the sound before it ended.
    ASSERT_LT(audioBefore, audio.size());
    ASSERT_LT(videoBefore, video.size());
    const GstClockTime soundEnded = audio[audioBefore - 1] + piece;
    EXPECT_GE(audio[audioBefore] + GST_MSECOND, soundEnded);
    EXPECT_GE(video[videoBefore] + GST_MSECOND, soundEnded);
}

TEST(MovieWriter, AFirstFrameThatLastsWhileTheSoundStartsLateStaysInTheFile) {
    // A busy machine: the first frame, then nothing for most of a second, and the sound that came
    // before that frame is left out, so the sound track starts a little after the picture. The
    // first frame is the only key frame here: without it nothing of the picture can be shown.
    QTemporaryDir dir;
    const QString path = dir.filePath("late-sound.mp4");
    HandFedWriter feed(path);
    QString error;
    ASSERT_TRUE(feed.writer().start(&error)) << error.toStdString();
    const GstClockTime origin = 5 * GST_SECOND;  // the capture's running time of the first frame
    feed.video(origin);
    const GstClockTime frames[] = {900 * GST_MSECOND, 1000 * GST_MSECOND};  // then two more frames
    size_t next = 0;
    for (GstClockTime t = 37 * GST_MSECOND; t < 1100 * GST_MSECOND; t += feed.piece) {
        if (next < std::size(frames) && t >= frames[next]) feed.video(origin + frames[next++]);
        feed.audio(origin + t);
    }
    const double recorded = feed.writer().recordedSeconds();
    const std::optional<QString> outcome = feed.finish(30s);
    ASSERT_FALSE(outcome) << outcome->toStdString();

    // Every frame the writer counted is in the file, the first at the start of the movie.
    const std::vector<double> times = qv::test::packetTimes(path, "video");
    ASSERT_GE(times.size(), 3u);
    EXPECT_NEAR(times.front(), 0.0, 0.001);
    EXPECT_GE(times.back() + 0.1, recorded - HandFedWriter::frame / double(GST_SECOND));
    // The picture shows from the first moment on, and the sound starts there too.
    EXPECT_FALSE(qv::test::decodedFrames(path, 0.0, 0.5).empty());
    const std::vector<double> sound = qv::test::packetTimes(path, "audio");
    ASSERT_FALSE(sound.empty());
    EXPECT_NEAR(sound.front(), 0.0, 0.001);
}

TEST(MovieWriter, AMovieFinishedWhileTheEncoderIsBehindEndsBothTracksTogether) {
    // A large picture on a busy machine: the encoder is far behind, its queue of frames is full
    // when the movie is finished, and the sound went on for most of a second after the last frame
    // that found room. The movie ends whole all the same: its last frame holds until the sound
    // ends, as where the picture stalled, and every frame the writer took is in the file.
    QTemporaryDir dir;
    const QString path = dir.filePath("behind.mp4");
    std::promise<std::optional<QString>> finished;
    MovieWriter writer(path, true,
                       [&](const QString&, const std::optional<QString>& error) { finished.set_value(error); });
    std::vector<GstClockTime> taken;  // the movie times of the frames the writer took
    writer.setTimeObserver([&](bool isVideo, GstClockTime t) {
        if (isVideo) taken.push_back(t);
    });
    QString error;
    ASSERT_TRUE(writer.start(&error)) << error.toStdString();
    // Frames of noise, each unlike the one before, are slow to encode; they come all at once.
    constexpr int width = 1280, height = 720;
    constexpr gsize frameBytes = gsize(width) * height * 4;
    GstCaps* videoCaps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                                             width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 30, 1,
                                             nullptr);
    GstCaps* audioCaps = gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2");
    std::vector<GstMemory*> pictures;
    std::mt19937 noise(84);
    for (int i = 0; i < 3; ++i) {
        GstMemory* memory = gst_allocator_alloc(nullptr, frameBytes, nullptr);
        GstMapInfo map;
        ASSERT_TRUE(gst_memory_map(memory, &map, GST_MAP_WRITE));
        for (gsize b = 0; b + 4 <= map.size; b += 4) *reinterpret_cast<std::uint32_t*>(map.data + b) = noise();
        gst_memory_unmap(memory, &map);
        pictures.push_back(memory);
    }
    constexpr GstClockTime frame = GST_SECOND / 30;
    bool full = false;
    for (int i = 0; i < 3000 && !full; ++i) {
        GstBuffer* buffer = gst_buffer_new();
        gst_buffer_append_memory(buffer, gst_memory_ref(pictures[size_t(i) % pictures.size()]));
        GST_BUFFER_PTS(buffer) = GstClockTime(i) * frame;
        GST_BUFFER_DURATION(buffer) = frame;
        GstSample* sample = gst_sample_new(buffer, videoCaps, nullptr, nullptr);
        gst_buffer_unref(buffer);
        full = !writer.pushVideo(sample);
        gst_sample_unref(sample);
    }
    ASSERT_TRUE(full) << "the encoder kept up with " << taken.size() << " frames given at once";
    ASSERT_FALSE(taken.empty());
    const double pictureTaken = double(taken.back() + frame) / double(GST_SECOND);
    // The sound of that time and of 0.7 s after it.
    const GstClockTime piece = 20 * GST_MSECOND;
    const GstClockTime soundUntil = taken.back() + frame + 700 * GST_MSECOND;
    for (GstClockTime t = 0; t < soundUntil; t += piece) {
        GstSample* sample = sampleAt(audioCaps, t, piece, 48000 / 50 * 4);
        writer.pushAudio(sample);
        gst_sample_unref(sample);
    }
    writer.finish();
    auto future = finished.get_future();
    ASSERT_EQ(future.wait_for(120s), std::future_status::ready);
    const std::optional<QString> outcome = future.get();
    for (GstMemory* memory : pictures) gst_memory_unref(memory);
    gst_caps_unref(videoCaps);
    gst_caps_unref(audioCaps);
    ASSERT_FALSE(outcome) << outcome->toStdString();

    const double sound = qv::test::trackEnd(path, "audio");
    const double picture = qv::test::trackEnd(path, "video");
    const std::vector<double> frames = qv::test::packetTimes(path, "video");
    EXPECT_GE(sound, pictureTaken + 0.6) << "the writer took frames up to " << pictureTaken << " s";
    EXPECT_NEAR(picture, sound, 0.1) << "the picture ends at " << picture << " s, the sound at " << sound
                                     << " s; the writer took frames up to " << pictureTaken << " s, "
                                     << frames.size() << " are in the file";
    // The frames taken, and the last one once more where it holds.
    EXPECT_EQ(frames.size(), taken.size() + 1);
}

TEST(MovieWriter, WithoutSoundThereIsNoAudioTrack) {
    QTemporaryDir dir;
    const QString path = dir.filePath("silent.mp4");
    const Outcome outcome = record(path, false, [](MovieWriter& writer) { recordUntil(writer, 1.0); });
    ASSERT_FALSE(outcome.error);
    const auto facts = qv::test::probeMovie(path);
    ASSERT_TRUE(facts.readable);
    EXPECT_EQ(facts.videoCodec, "video/x-h264");
    EXPECT_TRUE(facts.audioCodec.isEmpty());
}

TEST(MovieWriter, SoundThatNeverArrivesDoesNotHoldUpTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("mute.mp4");
    const Outcome outcome = record(path, true, [](MovieWriter& writer) { recordUntil(writer, 1.0); }, false);
    ASSERT_FALSE(outcome.error);
    const auto facts = qv::test::probeMovie(path);
    ASSERT_TRUE(facts.readable) << facts.error.toStdString();
    EXPECT_TRUE(facts.streams().startsWith("video/x-h264 640x360")) << facts.streams().toStdString();
    EXPECT_FALSE(facts.topLevelBoxes.contains("moof"));
}

TEST(MovieWriter, AFileThatCannotBeWrittenFailsToStartAndNeverFinishes) {
    bool finished = false;
    {
        MovieWriter writer("/nonexistent-folder/movie.mp4", false,
                           [&](const QString&, const std::optional<QString>&) { finished = true; });
        QString error;
        EXPECT_FALSE(writer.start(&error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(writer.isRecording());
    }
    EXPECT_FALSE(finished);
}

// Finishing copies the movie into a working file beside it. Whatever someone who may write the
// folder put there, a link at the name such a copy once had aimed at another of the teacher's
// files, is never written through: that file stays as it was and the movie is a regular file.
TEST(MovieWriter, FinishingNeverWritesThroughALinkBesideTheMovie) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("victim"));
    const QString notes = dir.filePath("victim/notes.txt");
    const QByteArray text = "The teacher's notes, to be kept as is";
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    const QString link = dir.filePath(".movie.mp4.part");
    ASSERT_TRUE(QFile::link(notes, link));
    const QString path = dir.filePath("movie.mp4");
    const Outcome outcome = record(path, false, [](MovieWriter& writer) { recordUntil(writer, 1.0); });
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();

    QFile kept(notes);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), text);
    const QFileInfo movie(path);
    EXPECT_FALSE(movie.isSymLink());
    EXPECT_TRUE(movie.isFile());
    EXPECT_FALSE(qv::test::probeMovie(path).topLevelBoxes.contains("moof"));
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), notes);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{".movie.mp4.part", "movie.mp4"}));
}

// A new movie takes a name nothing has: a teacher's file, a dangling link or a movie another
// program began in the same second stays, and the movie takes the next free numbered name.
TEST(MovieWriter, ANewMovieNeverReplacesWhatIsAtItsName) {
    QTemporaryDir dir;
    const QString path = dir.filePath("movie.mp4");
    const QByteArray teachers(5000, 'x');
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(teachers);
    }
    ASSERT_TRUE(QFile::link(dir.filePath("gone.txt"), dir.filePath("movie_1.mp4")));
    // Another program's recording of the same second holds the next name.
    QString error;
    const auto other = qv::gst::MovieFileLock::createLocked(path, &error);
    ASSERT_TRUE(other) << error.toStdString();
    EXPECT_EQ(other->path(), dir.filePath("movie_2.mp4"));
    const auto inode = [](const QString& file) {
        struct stat st {};
        return ::lstat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t otherInode = inode(other->path());

    const Outcome outcome = record(path, false, [](MovieWriter& writer) { recordUntil(writer, 1.0); });
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    EXPECT_EQ(outcome.path, dir.filePath("movie_3.mp4"));
    EXPECT_TRUE(qv::test::probeMovie(outcome.path).readable);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), teachers);
    EXPECT_TRUE(QFileInfo(dir.filePath("movie_1.mp4")).isSymLink());
    EXPECT_EQ(inode(dir.filePath("movie_2.mp4")), otherInode);
}

TEST(MovieWriter, FinishingWithoutFramesReportsAnError) {
    QTemporaryDir dir;
    std::promise<std::optional<QString>> finished;
    MovieWriter writer(dir.filePath("empty.mp4"), false,
                       [&](const QString&, const std::optional<QString>& error) { finished.set_value(error); });
    ASSERT_TRUE(writer.start(nullptr));
    writer.finish();
    auto future = finished.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(future.get().has_value());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("empty.mp4")));
}


// The largest step between neighbouring packet times (0 for fewer than two).
double largestStep(const std::vector<double>& times) {
    double step = 0;
    for (size_t i = 1; i < times.size(); ++i) step = std::max(step, times[i] - times[i - 1]);
    return step;
}

// Where the largest step lies and how many packets there are, for a failure to say.
std::string stepAt(const std::vector<double>& times) {
    size_t at = 0;
    for (size_t i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] > times[at + 1 < times.size() ? at + 1 : at] - times[at]) at = i - 1;
    std::ostringstream text;
    text << times.size() << " packets";
    if (times.size() > 1) text << ", the largest step from " << times[at] << " s to " << times[at + 1] << " s";
    return text.str();
}

TEST(MovieWriter, AMicrophoneThatIsLateOrStopsCostsThePictureNothing) {
    // The muxer writes a stretch once both tracks have it: sound that does not come must not hold
    // the picture up until its queues overflow.
    struct Case {
        const char* name;
        std::chrono::milliseconds soundBefore;  // sound fed from the start, then held
        std::chrono::milliseconds soundHeld;
        std::chrono::milliseconds soundAfter;
    };
    // A microphone that stops for good leaves silence up to the picture's end.
    for (const Case& c : {Case{"starts 4 s late", 0ms, 4000ms, 1500ms}, Case{"stops for 3 s", 1000ms, 3000ms, 1500ms},
                          Case{"stops for good", 1000ms, 3000ms, 0ms}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("microphone.mp4");
        std::atomic<bool> held{c.soundBefore == 0ms};
        const Outcome outcome = record(
            path, true,
            [&](MovieWriter&) {
                std::this_thread::sleep_for(c.soundBefore);
                held = true;
                std::this_thread::sleep_for(c.soundHeld);
                held = c.soundAfter == 0ms;  // none after: held to the end
                std::this_thread::sleep_for(c.soundAfter);
            },
            true, nullptr, &held);
        ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
        // Every frame is there, without a hole; the sound runs from 0 to the end, silence where
        // the microphone gave none.
        const std::vector<double> frames = qv::test::packetTimes(path, "video");
        const std::vector<double> sound = qv::test::packetTimes(path, "audio");
        ASSERT_FALSE(frames.empty());
        ASSERT_FALSE(sound.empty());
        EXPECT_LT(largestStep(frames), 0.2) << "picture: " << stepAt(frames) << "; " << outcome.fed();
        EXPECT_GE(frames.back(), outcome.recordedSeconds - 0.2) << outcome.fed();
        EXPECT_NEAR(sound.front(), 0.0, 0.001);
        EXPECT_LT(largestStep(sound), 0.1) << "sound: " << stepAt(sound) << "; " << outcome.fed();
        EXPECT_GE(sound.back(), frames.back() - 0.5) << outcome.fed();
        // Both tracks end together.
        EXPECT_NEAR(qv::test::trackEnd(path, "audio"), qv::test::trackEnd(path, "video"), 0.1);
    }
}

TEST(MovieWriter, SoundThatFirstComesMinutesLateGetsItsSilenceInPiecesTheQueueHolds) {
    // A picture that stood still, and sound that first came ten minutes into the movie (a machine
    // that slept while it recorded): ten minutes of silence go before it, made without holding
    // them all in memory at once and without more pieces than the encoder's queue takes.
    QTemporaryDir dir;
    const QString path = dir.filePath("slept.mp4");
    HandFedWriter feed(path);
    ASSERT_TRUE(feed.writer().start(nullptr));
    const GstClockTime late = 600 * GST_SECOND;
    feed.video(0);
    qv::test::resetPeakResident();
    const double peakBefore = qv::test::statusMegabytes("VmHWM:");
    for (GstClockTime t = late; t < late + GST_SECOND; t += feed.piece) feed.audio(t);
    const double peakGrowth = qv::test::statusMegabytes("VmHWM:") - peakBefore;
    const std::optional<QString> outcome = feed.finish(120s);
    ASSERT_FALSE(outcome) << outcome->toStdString();

    // Ten minutes of silence at once would be about 100 MB.
    EXPECT_LT(peakGrowth, 20.0);
    const std::vector<double> sound = qv::test::packetTimes(path, "audio");
    ASSERT_FALSE(sound.empty());
    EXPECT_NEAR(sound.front(), 0.0, 0.001);
    EXPECT_LT(largestStep(sound), 0.1);
    EXPECT_GE(sound.back(), 600.9);
}

// A recording whose writing broke off (a disk that filled) is cut back to its last whole fragment;
// one without a whole fragment is left for its writer to remove.
TEST(MovieWriter, AMovieCutShortKeepsItsWholeFragmentsOnly) {
    const auto box = [](const char* type, int payload) {
        QByteArray b(4, '\0');
        const quint32 size = quint32(8 + payload);
        for (int i = 0; i < 4; ++i) b[i] = char((size >> (24 - 8 * i)) & 0xff);
        return b + QByteArray(type, 4) + QByteArray(payload, 'x');
    };
    const QByteArray head = box("ftyp", 16) + box("moov", 200);
    const QByteArray first = box("moof", 100) + box("mdat", 3000);
    const QByteArray second = box("moof", 100) + box("mdat", 3000);
    const struct {
        const char* name;
        QByteArray file;
        bool kept;
        qint64 size;  // after the cut
    } cases[] = {
        {"whole", head + first + second, true, head.size() + first.size() + second.size()},
        {"cut in the last mdat", head + first + second.left(1500), true, head.size() + first.size()},
        {"cut in the last moof", head + first + second.left(50), true, head.size() + first.size()},
        {"a moof without its mdat", head + first + second.left(108), true, head.size() + first.size()},
        {"no whole fragment", head + first.left(2000), false, head.size() + 2000},
        {"a header alone", head, false, head.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("cut.mp4");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.file);
        }
        EXPECT_EQ(qv::gst::keepWholeFragments(path), c.kept);
        EXPECT_EQ(QFileInfo(path).size(), c.size);
        // A link is never written through.
        const QString link = dir.filePath("link.mp4");
        ASSERT_TRUE(QFile::link(path, link));
        EXPECT_FALSE(qv::gst::keepWholeFragments(link));
        EXPECT_EQ(QFileInfo(path).size(), c.size);
    }
}
