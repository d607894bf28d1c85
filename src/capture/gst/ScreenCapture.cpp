#include "capture/gst/ScreenCapture.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video-overlay-composition.h>
#include <gst/video/video.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/gst/GstPtr.h"
#include "capture/gst/MovieWriter.h"
#include "capture/gst/SourceDevice.h"
#include "state/QtPrint.h"

namespace qv::gst {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto clickShownFor = std::chrono::milliseconds(600);
constexpr int clickShownOnFrames = 3;
constexpr int ringRadius = 22;  // movie pixels, outer edge
constexpr int ringWidth = 5;

}  // namespace

// The recent clicks and the ring picture drawn over the frames at each of them.
class ClickHighlights {
public:
    ClickHighlights() : ring_(makeRing()) {}

    void add(QPointF moviePixel) {
        std::lock_guard lock(mutex_);
        clicks_.push_back({moviePixel, Clock::now()});
        if (clicks_.size() > 32) clicks_.pop_front();
    }

    // The rings of the clicks still shown over the frame of time `frame`, fading out; none
    // (nullptr) while there is nothing to draw, so frames pass untouched.
    GstVideoOverlayComposition* compose(GstClockTime frame) {
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        // A click shows for a moment, and on a few frames of the movie at least, however slowly
        // they come and however many a busy machine drops on their way.
        while (!clicks_.empty() && now - clicks_.front().at > clickShownFor &&
               clicks_.front().framesInMovie >= clickShownOnFrames)
            clicks_.pop_front();
        GstVideoOverlayComposition* composition = nullptr;
        for (Click& click : clicks_) {
            click.drawnOn.push_back(frame);
            if (click.drawnOn.size() > 64) click.drawnOn.pop_front();
            const double age = std::min(1.0, std::chrono::duration<double>(now - click.at) /
                                                 std::chrono::duration<double>(clickShownFor));
            const int size = 2 * ringRadius;
            GstVideoOverlayRectangle* rectangle = gst_video_overlay_rectangle_new_raw(
                ring_, int(std::lround(click.at_movie.x())) - ringRadius, int(std::lround(click.at_movie.y())) - ringRadius,
                guint(size), guint(size), GST_VIDEO_OVERLAY_FORMAT_FLAG_NONE);
            gst_video_overlay_rectangle_set_global_alpha(rectangle, float(std::max(0.4, 1.0 - age * age)));
            if (!composition) composition = gst_video_overlay_composition_new(rectangle);
            else gst_video_overlay_composition_add_rectangle(composition, rectangle);
            gst_video_overlay_rectangle_unref(rectangle);
        }
        return composition;
    }

    // The frame of time `frame` went into the movie: the rings drawn on it count as shown.
    void frameInMovie(GstClockTime frame) {
        std::lock_guard lock(mutex_);
        for (Click& click : clicks_) {
            const auto drawn = std::find(click.drawnOn.begin(), click.drawnOn.end(), frame);
            if (drawn == click.drawnOn.end()) continue;
            click.drawnOn.erase(drawn);
            ++click.framesInMovie;
        }
    }

    ~ClickHighlights() { gst_buffer_unref(ring_); }
    ClickHighlights(const ClickHighlights&) = delete;
    ClickHighlights& operator=(const ClickHighlights&) = delete;

private:
    struct Click {
        QPointF at_movie;
        Clock::time_point at;
        std::deque<GstClockTime> drawnOn{};  // times of the frames it was drawn on, not yet in the movie
        int framesInMovie = 0;               // frames with it that went into the movie
    };

    // A yellow ring with a dark edge, so it shows on light and dark screens alike.
    static GstBuffer* makeRing() {
        const int size = 2 * ringRadius;
        QImage image(size, size, QImage::Format_ARGB32);  // BGRA in memory, not premultiplied
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor(40, 40, 40, 200), ringWidth + 2));
            painter.drawEllipse(QRectF(ringWidth / 2.0 + 1, ringWidth / 2.0 + 1, size - ringWidth - 2, size - ringWidth - 2));
            painter.setPen(QPen(QColor(255, 214, 0, 235), ringWidth));
            painter.drawEllipse(QRectF(ringWidth / 2.0 + 1, ringWidth / 2.0 + 1, size - ringWidth - 2, size - ringWidth - 2));
        }
        const gsize bytes = gsize(image.sizeInBytes());
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        gst_buffer_fill(buffer, 0, image.constBits(), bytes);
        gst_buffer_add_video_meta(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB,
                                  guint(size), guint(size));
        return buffer;
    }

    GstBuffer* ring_;
    std::mutex mutex_;
    std::deque<Click> clicks_;
};

struct ScreenCapture::State {
    ScreenCaptureSettings settings;
    ElementPtr pipeline;
    bool hasAudio = false;
    std::unique_ptr<MovieWriter> writer;
    StartHandler onStart;
    FinishHandler onFinish;
    std::atomic<bool> started{false};
    std::atomic<bool> finishDelivered{false};
    std::mutex errorMutex;
    std::optional<QString> captureError;
    std::unique_ptr<ClickHighlights> highlights;  // with highlightClicks only

    void deliverFinish(const QString& path, const std::optional<QString>& writerError) {
        if (finishDelivered.exchange(true)) return;
        std::optional<QString> error;
        {
            std::lock_guard lock(errorMutex);
            error = captureError;
        }
        if (!error) error = writerError;
        if (onFinish) onFinish(path, error);
    }
    void fail(const QString& text) {
        {
            std::lock_guard lock(errorMutex);
            if (!captureError) captureError = text;
        }
        if (writer) writer->finish();
    }

    // The microphone: its failure costs the recording its sound only (the writer makes up
    // silence); it is told once, when its stream ends or it cannot start, with the first error it
    // gave. Its branch (source ! queue ! audioconvert ! audioresample ! appsink) can be replaced
    // while the recording runs.
    std::function<void(const QString&)> onMicStopped;
    QString micError;  // under errorMutex
    std::atomic<bool> micTold{false};
    capture::CaptureDeviceRef micDevice;  // main thread
    std::vector<ElementPtr> micBranch;    // in the pipeline; main thread
    void removeMicBranch() {
        // The source first, so nothing streams through the rest while it goes.
        for (const ElementPtr& element : micBranch) gst_element_set_state(element.get(), GST_STATE_NULL);
        for (const ElementPtr& element : micBranch) gst_bin_remove(GST_BIN(pipeline.get()), element.get());
        micBranch.clear();
    }
    void resetMicState() {
        {
            std::lock_guard lock(errorMutex);
            micError.clear();
        }
        micTold = false;
    }
    // True for the first error of the microphone in use.
    bool noteMicError(const QString& text) {
        std::lock_guard lock(errorMutex);
        if (!micError.isEmpty()) return false;
        micError = text;
        return true;
    }
    std::atomic<bool> playing{false};  // the pipeline went to playing
    void micStreamEnded(const QString& otherwise = QStringLiteral("its stream ended")) {
        if (micTold.exchange(true)) return;
        QString cause;
        {
            std::lock_guard lock(errorMutex);
            cause = micError.isEmpty() ? otherwise : micError;
        }
        util::printLine(QStringLiteral("The microphone stopped:"), cause);
        if (onMicStopped) onMicStopped(cause);
    }
};

namespace {

using SetupError = ScreenCapture::SetupError;
using Failure = ScreenCapture::Failure;

ElementPtr make(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element) return nullptr;
    return ElementPtr(GST_ELEMENT(gst_object_ref_sink(element)));
}

bool addAndLink(GstBin* bin, const std::vector<GstElement*>& chain) {
    for (GstElement* element : chain) gst_bin_add(bin, element);
    GstElement* previous = nullptr;
    for (GstElement* element : chain) {
        if (previous && !gst_element_link(previous, element)) return false;
        previous = element;
    }
    return true;
}

bool hasFactory(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return false;
    gst_object_unref(factory);
    return true;
}

// The time of a sample's frame, which the overlay and the sink after it see alike.
GstClockTime frameTime(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    return buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE;
}

template <bool isVideo>
GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
    auto* state = static_cast<ScreenCapture::State*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    if (state->writer && isVideo) {
        if (state->writer->pushVideo(sample) && state->highlights) state->highlights->frameInMovie(frameTime(sample));
        if (state->writer->recordedSeconds() > 0 && !state->started.exchange(true) && state->onStart)
            state->onStart();
    } else if (state->writer) {
        state->writer->pushAudio(sample);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* state = static_cast<ScreenCapture::State*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        if (!isWithinMicrophone(GST_MESSAGE_SRC(message))) {
            state->fail(errorText(message));
        } else if (state->noteMicError(errorText(message)) && state->playing.load()) {
            // A microphone that fails while the screen is recorded (its sound server gone) is
            // stopped, and told: the recording goes on with silence. One that cannot start is
            // left out by start().
            stopMicrophoneOf(GST_MESSAGE_SRC(message));
            state->micStreamEnded();
        }
    }
    // A dropped message is the handler's to release: it holds its source, and through the
    // source the pipeline.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

GstVideoOverlayComposition* drawClicks(GstElement*, GstSample* sample, gpointer data) {
    return static_cast<ClickHighlights*>(data)->compose(frameTime(sample));
}

void setSinkCallbacks(GstElement* sink, GstFlowReturn (*handler)(GstAppSink*, gpointer), ScreenCapture::State* state) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = handler;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, state, nullptr);
}

// Adds the branch of `device` (its source named so that its errors are not taken for the
// recording's) to the pipeline, not started; false, with nothing added, when it cannot be made.
bool addMicBranch(ScreenCapture::State& s, const capture::CaptureDeviceRef& device) {
    auto mic = std::dynamic_pointer_cast<const SourceDevice>(device);
    ElementPtr source = mic ? mic->createSource() : nullptr;
    ElementPtr queue = make("queue");
    ElementPtr convert = make("audioconvert");
    ElementPtr resample = make("audioresample");
    ElementPtr sink = make("appsink");
    if (!source || !queue || !convert || !resample || !sink) return false;
    gst_object_set_name(GST_OBJECT(source.get()), microphoneElementName);
    // Not async: a branch added to a recording that plays must not send it back to prerolling.
    g_object_set(sink.get(), "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    const std::vector<GstElement*> chain{source.get(), queue.get(), convert.get(), resample.get(), sink.get()};
    s.micBranch.clear();
    for (ElementPtr* element : {&source, &queue, &convert, &resample, &sink}) s.micBranch.push_back(std::move(*element));
    if (!addAndLink(GST_BIN(s.pipeline.get()), chain)) {
        s.removeMicBranch();
        return false;
    }
    setSinkCallbacks(chain.back(), &onSample<false>, &s);
    s.micDevice = device;
    // The end of the microphone's stream: it ends it when it stops, and after it failed.
    PadPtr micPad(gst_element_get_static_pad(chain.front(), "src"));
    if (micPad)
        gst_pad_add_probe(
            micPad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
            [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
                if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
                    static_cast<ScreenCapture::State*>(data)->micStreamEnded();
                return GST_PAD_PROBE_OK;
            },
            &s, nullptr);
    return true;
}

}  // namespace

ScreenCapture::ScreenCapture(const ScreenCaptureSettings& settings) : state_(std::make_shared<State>()) {
    ensureInitialized();
    State& s = *state_;
    s.settings = settings;

    // The order of the checks: the screen, then the sound device, then the screen input, then the
    // movie output.
    ElementPtr screen = make("ximagesrc");
    if (!screen) throw SetupError{Failure::couldNotAddScreen, QStringLiteral("ximagesrc is not installed")};
    g_object_set(screen.get(), "use-damage", FALSE, "show-pointer", settings.showCursor ? TRUE : FALSE, nullptr);
    if (!settings.area.isEmpty()) {
        g_object_set(screen.get(), "startx", guint(settings.area.left()), "starty", guint(settings.area.top()),
                     "endx", guint(settings.area.right()), "endy", guint(settings.area.bottom()), nullptr);
    }
    // Opening the X display happens on the way to READY.
    if (gst_element_set_state(screen.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(screen.get(), GST_STATE_NULL);
        throw SetupError{Failure::invalidScreen, QStringLiteral("the X display cannot be opened")};
    }
    gst_element_set_state(screen.get(), GST_STATE_NULL);

    if (settings.audioDevice && settings.audioDevice->kind != capture::CaptureDevice::Kind::Audio)
        throw SetupError{Failure::invalidAudioDevice, settings.audioDevice->localizedName};

    s.pipeline = ElementPtr(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("screen_recorder"))));
    GstBin* bin = GST_BIN(s.pipeline.get());
    ElementPtr rate = make("capsfilter");
    ElementPtr scale = make("videoscale");
    ElementPtr size = make("capsfilter");
    // The X server's shared images go back to ximagesrc here, in this pipeline: a frame that
    // reached the writer's queues as one of them (an area recorded at its own size, where the
    // scaler passes frames through) would come back after ximagesrc stopped and stay attached for
    // the rest of the run. The encoder wants I420 anyway.
    ElementPtr toI420 = make("videoconvert");
    ElementPtr format = make("capsfilter");
    ElementPtr videoSink = make("appsink");
    if (!rate || !scale || !size || !toI420 || !format || !videoSink)
        throw SetupError{Failure::couldNotAddScreen, QStringLiteral("missing GStreamer elements")};
    CapsPtr rateCaps(gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION,
                                         std::max(1, settings.framesPerSecond), 1, nullptr));
    g_object_set(rate.get(), "caps", rateCaps.get(), nullptr);
    CapsPtr sizeCaps(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, settings.outputSize.width(), "height",
                                         G_TYPE_INT, settings.outputSize.height(), "pixel-aspect-ratio",
                                         GST_TYPE_FRACTION, 1, 1, nullptr));
    g_object_set(size.get(), "caps", sizeCaps.get(), nullptr);
    CapsPtr formatCaps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr));
    g_object_set(format.get(), "caps", formatCaps.get(), nullptr);
    g_object_set(videoSink.get(), "sync", FALSE, "max-buffers", 2u, "drop", TRUE, "enable-last-sample", FALSE,
                 nullptr);
    // Clicks are drawn after scaling, at the movie's size: the frames without a click pass as
    // they are.
    ElementPtr overlay;
    if (settings.highlightClicks) {
        overlay = make("overlaycomposition");
        if (!overlay) throw SetupError{Failure::couldNotAddScreen, QStringLiteral("overlaycomposition is not installed")};
        s.highlights = std::make_unique<ClickHighlights>();
        g_signal_connect(overlay.get(), "draw", G_CALLBACK(drawClicks), s.highlights.get());
    }
    std::vector<GstElement*> chain{screen.get(), rate.get(), scale.get(), size.get(), toI420.get(), format.get()};
    if (overlay) chain.push_back(overlay.get());
    chain.push_back(videoSink.get());
    const bool linked = addAndLink(bin, chain);
    if (!linked) throw SetupError{Failure::couldNotAddScreen, QStringLiteral("the screen picture cannot be scaled")};
    setSinkCallbacks(videoSink.get(), &onSample<true>, &s);

    if (settings.audioDevice) {
        if (!addMicBranch(s, settings.audioDevice))
            throw SetupError{Failure::couldNotAddMic, settings.audioDevice->localizedName};
        s.hasAudio = true;
    }

    for (const char* needed : {"x264enc", "mp4mux", "h264parse", "appsrc"})
        if (!hasFactory(needed)) throw SetupError{Failure::couldNotAddOutput, QString::fromLatin1(needed)};

    // Its time is the system's: no microphone, chosen away or gone, can stop the picture.
    keepSystemClock(s.pipeline.get());
    BusPtr bus(gst_element_get_bus(s.pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), &onBusMessage, &s, nullptr);
}

ScreenCapture::~ScreenCapture() {
    // Streaming stops before the writer goes, so no callback reaches a writer that is gone.
    if (state_->pipeline) gst_element_set_state(state_->pipeline.get(), GST_STATE_NULL);
    if (state_->writer) state_->writer->finish();
    state_->writer.reset();
}

void ScreenCapture::setMicrophoneStoppedHandler(std::function<void(const QString& cause)> handler) {
    state_->onMicStopped = std::move(handler);
}

void ScreenCapture::start(StartHandler onStart, FinishHandler onFinish) {
    State& s = *state_;
    s.onStart = std::move(onStart);
    s.onFinish = std::move(onFinish);
    const QString path = s.settings.destination;
    std::weak_ptr<State> weak = state_;
    s.writer = std::make_unique<MovieWriter>(path, s.hasAudio,
                                             [weak](const QString& file, const std::optional<QString>& error) {
                                                 if (auto state = weak.lock()) state->deliverFinish(file, error);
                                             });
    QString error;
    // A start that fails leaves nothing: the writer removes the file it made, and only that.
    if (!s.writer->start(&error)) {
        s.writer.reset();
        s.deliverFinish(path, error);
        return;
    }
    s.settings.destination = s.writer->path();  // the next free name where a file had this one
    if (gst_element_set_state(s.pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        s.playing = true;
        return;
    }
    if (!s.micBranch.empty()) {
        // A microphone that cannot start costs the recording its sound only: the picture is
        // recorded with silence, and the microphone's cause is told.
        gst_element_set_state(s.pipeline.get(), GST_STATE_NULL);
        s.removeMicBranch();
        if (gst_element_set_state(s.pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
            s.playing = true;
            util::printLine(std::string("The microphone could not be started: the screen is recorded without sound."));
            s.micStreamEnded(QStringLiteral("it could not be started"));
            return;
        }
    }
    s.fail(QStringLiteral("The screen cannot be captured"));
}

void ScreenCapture::useMicrophone(const capture::CaptureDeviceRef& device) {
    State& s = *state_;
    // Without a sound track from its start the movie cannot take one; a microphone that runs
    // is kept.
    if (!s.hasAudio || !device || !s.writer || !isRecording()) return;
    if (device == s.micDevice && !s.micBranch.empty() && !s.micTold.load()) return;
    s.removeMicBranch();
    s.resetMicState();
    if (!addMicBranch(s, device)) {
        s.micStreamEnded(QStringLiteral("it cannot be opened"));
        return;
    }
    // Started in the pipeline's time: its sound follows the picture; silence filled the change.
    bool started = true;
    for (auto it = s.micBranch.rbegin(); it != s.micBranch.rend() && started; ++it)
        started = gst_element_sync_state_with_parent(it->get());
    if (started) return;
    s.removeMicBranch();
    s.micStreamEnded(QStringLiteral("it could not be started"));
}

void ScreenCapture::stop() {
    State& s = *state_;
    if (!s.writer) return;
    s.writer->finish();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gst_element_set_state(s.pipeline.get(), GST_STATE_NULL);
}

void ScreenCapture::pause() {
    if (state_->writer) state_->writer->pause();
}

void ScreenCapture::resume() {
    if (state_->writer) state_->writer->resume();
}

bool ScreenCapture::isRecording() const { return state_->writer && state_->writer->isRecording(); }

bool ScreenCapture::isPaused() const { return state_->writer && state_->writer->isPaused(); }

double ScreenCapture::recordedSeconds() const { return state_->writer ? state_->writer->recordedSeconds() : 0.0; }

QString ScreenCapture::path() const { return state_->settings.destination; }

void ScreenCapture::addClick(QPoint rootPixel) {
    State& s = *state_;
    if (!s.highlights) return;
    const QRect area = s.settings.area;
    if (area.isEmpty() || !area.contains(rootPixel)) return;
    const double sx = double(s.settings.outputSize.width()) / area.width();
    const double sy = double(s.settings.outputSize.height()) / area.height();
    s.highlights->add(QPointF((rootPixel.x() - area.left() + 0.5) * sx, (rootPixel.y() - area.top() + 0.5) * sy));
}

}  // namespace qv::gst
