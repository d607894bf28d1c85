/*
 * Records one screen, or a cropped part of it, through a gst::ScreenCapture. The constructor turns
 * the crop, given in points, into a pixel area on the virtual desktop and an even-sized movie
 * size, and maps setup failures to Error cases. start() installs the capture's callbacks, which
 * run on capture threads, and reposts each to the main thread, guarded by a QPointer. The
 * finished_ flag makes onFinish fire once and keeps a late start notice from taking the
 * screen-saver inhibitor. The same inhibitor is released on pause and taken again on resume.
 * Devices lists the screens and microphones and converts entries to and from JSON.
 */
#include "capture/ScreenRecorder.h"

#include <QGuiApplication>
#include <QHash>
#include <QJsonValue>
#include <QPointer>
#include <QScreen>

#include <cmath>

#include "capture/ScreenSaverInhibitor.h"
#include "capture/gst/DeviceProviders.h"
#include "capture/gst/ScreenCapture.h"
#include "capture/x11/ClickWatcher.h"

namespace qv::capture {

namespace {

// The widest movie in pixels. Wider screens are scaled down to this width.
constexpr int maxMovieWidth = 1920;

QString errorName(ScreenRecorder::Error::Case c) {
    switch (c) {
    case ScreenRecorder::Error::invalidScreen: return QStringLiteral("invalidScreen");
    case ScreenRecorder::Error::invalidAudioDevice: return QStringLiteral("invalidAudioDevice");
    case ScreenRecorder::Error::couldNotAddScreen: return QStringLiteral("couldNotAddScreen");
    case ScreenRecorder::Error::couldNotAddMic: return QStringLiteral("couldNotAddMic");
    case ScreenRecorder::Error::couldNotAddOutput: return QStringLiteral("couldNotAddOutput");
    }
    return {};
}

ScreenRecorder::Error::Case caseOf(gst::ScreenCapture::Failure failure) {
    using F = gst::ScreenCapture::Failure;
    switch (failure) {
    case F::invalidScreen: return ScreenRecorder::Error::invalidScreen;
    case F::invalidAudioDevice: return ScreenRecorder::Error::invalidAudioDevice;
    case F::couldNotAddScreen: return ScreenRecorder::Error::couldNotAddScreen;
    case F::couldNotAddMic: return ScreenRecorder::Error::couldNotAddMic;
    case F::couldNotAddOutput: return ScreenRecorder::Error::couldNotAddOutput;
    }
    // Reached only for a value outside the enumeration. Such a failure is reported as
    // couldNotAddOutput.
    return ScreenRecorder::Error::couldNotAddOutput;
}

// Rounds down to an even number, never below 2. For example, 1081.5 gives 1080 and 1.2 gives 2.
int evenDown(double value) { return std::max(2, int(std::floor(value / 2.0)) * 2); }

// The movie size of a captured area of `captured` points on a screen `screenWidth` points wide.
QSize scaledMovieSize(QSizeF captured, int screenWidth) {
    // The factor depends on the screen's width, not the crop's, so every crop of one screen scales
    // alike. For a screen 2560 points wide, the factor is 1920/2560 = 0.75, and a 1000 x 601 crop
    // becomes 750 x 450 (450.75 rounded down to even).
    const double factor = screenWidth > maxMovieWidth ? double(maxMovieWidth) / screenWidth : 1.0;
    return QSize(evenDown(captured.width() * factor), evenDown(captured.height() * factor));
}

QString requireString(const QJsonObject& json, const char* key) {
    const QJsonValue value = json.value(QLatin1String(key));
    // A key that is absent or holds a non-string value, such as a number, both end up in this
    // exception.
    if (!value.isString()) throw std::invalid_argument(std::string("missing or non-text key \"") + key + "\"");
    return value.toString();
}

}  // namespace

ScreenRecorder::Error::Error(Case c, const QString& detail)
    : std::runtime_error(
          (errorName(c) + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail)).toStdString()),
      value(c) {}

DisplayID mainDisplayID() {
    // Computed once, on the first call, and kept even if screens are added or removed later. If
    // the primary screen is not in the list, screen 0 is used.
    static const DisplayID id = [] {
        const QList<QScreen*> screens = QGuiApplication::screens();
        const qsizetype index = screens.indexOf(QGuiApplication::primaryScreen());
        return DisplayID(index < 0 ? 0 : index);
    }();
    return id;
}

QSize ScreenRecorder::movieSize(int widthPoints, int heightPoints) {
    return scaledMovieSize(QSizeF(widthPoints, heightPoints), widthPoints);
}

ScreenRecorder::ScreenRecorder(const QString& destination, int framesPerSecond, std::optional<QRect> cropRect,
                               bool showCursor, bool highlightClicks, DisplayID screenId,
                               CaptureDeviceRef audioDevice, std::optional<QString> /*videoCodec*/, QObject* parent)
    : QObject(parent), destination(destination) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    // DisplayID is unsigned, so this single comparison also rejects every index beyond the list.
    if (screenId >= DisplayID(screens.size())) throw Error(Error::invalidScreen);
    QScreen* screen = screens.at(int(screenId));
    const QRect geometry = screen->geometry();  // points, in the virtual desktop
    const double ratio = screen->devicePixelRatio();
    // The crop is clipped to the screen's own rectangle, which starts at (0, 0). A crop lying
    // entirely off the screen leaves an empty rectangle and is rejected just below.
    QRectF captured = cropRect ? QRectF(*cropRect).intersected(QRectF(QPointF(0, 0), QSizeF(geometry.size())))
                               : QRectF(QPointF(0, 0), QSizeF(geometry.size()));
    if (captured.isEmpty()) throw Error(Error::invalidScreen, QStringLiteral("empty crop rectangle"));

    gst::ScreenCaptureSettings settings;
    settings.destination = destination;
    // Converts from points to device pixels on the whole desktop. For a screen at (1920, 0) with
    // ratio 2, the crop (100, 50, 800 x 600) becomes the area (4040, 100, 1600 x 1200).
    // toAlignedRect rounds fractional edges outward.
    const QRectF pixels(QPointF(geometry.topLeft()) * ratio + captured.topLeft() * ratio, captured.size() * ratio);
    settings.area = pixels.toAlignedRect();
    // The output size is computed from the crop in points, scaled against the screen's width in
    // points.
    settings.outputSize = scaledMovieSize(captured.size(), geometry.width());
    settings.framesPerSecond = framesPerSecond;
    settings.showCursor = showCursor;
    settings.highlightClicks = highlightClicks;
    settings.audioDevice = std::move(audioDevice);
    try {
        capture_ = std::make_unique<gst::ScreenCapture>(settings);
    } catch (const gst::ScreenCapture::SetupError& e) {
        throw Error(caseOf(e.failure), e.detail);
    }
    inhibitor_ = std::make_unique<ScreenSaverInhibitor>(QStringLiteral("Recording screen"));
    if (highlightClicks) {
        gst::ScreenCapture* capture = capture_.get();
        // The lambda holds the raw capture pointer, which is why the destructor drops the watcher
        // first.
        clicks_ = std::make_unique<x11::ClickWatcher>([capture](int x, int y) { capture->addClick(QPoint(x, y)); });
    }
}

ScreenRecorder::~ScreenRecorder() {
    clicks_.reset();  // no click reaches the capture once it goes
}

void ScreenRecorder::start() {
    // A second call does nothing, so the callbacks are installed only once.
    if (started_) return;
    started_ = true;
    QPointer<ScreenRecorder> self(this);
    // The capture reports from its own thread. Posting to the recorder as context runs the handler
    // on the main thread, and the guard skips it once the recorder is gone.
    capture_->setMicrophoneStoppedHandler([self](const QString& cause) {
        QMetaObject::invokeMethod(
            self, [self, cause] {
                if (self && self->onMicrophoneStopped) self->onMicrophoneStopped(cause);
            },
            Qt::QueuedConnection);
    });
    capture_->start(
        [self] {
            QMetaObject::invokeMethod(
                self, [self] {
                    // If the capture had already finished before this queued notice ran, the
                    // inhibitor is not taken, so nothing would hold the screen saver off after the
                    // recording.
                    if (!self || self->finished_) return;
                    self->inhibitor_->begin();
                    if (self->onStart) self->onStart();
                },
                Qt::QueuedConnection);
        },
        [self](const QString& url, const std::optional<QString>& error) {
            QMetaObject::invokeMethod(
                self, [self, url, error] {
                    if (self) self->finished(url, error);
                },
                Qt::QueuedConnection);
        });
}

void ScreenRecorder::finished(const QString& url, const std::optional<QString>& error) {
    // Guarantees that onFinish runs only once, however many end reports arrive.
    if (finished_) return;
    finished_ = true;
    // The duration is captured before the inhibitor is released, so recordedDuration can still
    // report it after the end.
    lastDuration_ = capture_->recordedSeconds();
    inhibitor_->end();
    if (onFinish) onFinish(url, error);
}

void ScreenRecorder::useMicrophone(CaptureDeviceRef device) { capture_->useMicrophone(device); }

void ScreenRecorder::stop() {
    // Keeps the duration reached so far, which recordedDuration falls back on once the capture
    // reports zero.
    lastDuration_ = capture_->recordedSeconds();
    capture_->stop();
}

void ScreenRecorder::pause() {
    // Calls that do not change the state do nothing and fire no callback, so the inhibitor's begin
    // and end calls stay paired.
    if (!isRecording() || isPaused()) return;
    capture_->pause();
    inhibitor_->end();
    if (onPause) onPause();
}

void ScreenRecorder::resume() {
    if (!isRecording() || !isPaused()) return;
    capture_->resume();
    inhibitor_->begin();
    if (onResume) onResume();
}

bool ScreenRecorder::isRecording() const { return capture_->isRecording(); }

bool ScreenRecorder::watchesClicks() const { return clicks_ && clicks_->watching(); }

bool ScreenRecorder::isPaused() const { return capture_->isPaused(); }

double ScreenRecorder::recordedDuration() const {
    const double now = capture_->recordedSeconds();
    // A positive live value wins. Otherwise the value saved at stop or finish is returned, which
    // is 0 for a recording that never ran.
    return now > 0 ? now : lastDuration_;
}

// Device lists.

QJsonObject ScreenRecorder::Devices::Screen::toJson() const {
    return {{QStringLiteral("id"), double(id)}, {QStringLiteral("name"), name}};
}

ScreenRecorder::Devices::Screen ScreenRecorder::Devices::Screen::fromJson(const QJsonObject& json) {
    const QJsonValue id = json.value(QLatin1String("id"));
    const double number = id.toDouble(-1);
    // The id must be an integral number in 0..4294967295. For example, 1.5, -1, "1" or a missing
    // key all throw.
    if (!id.isDouble() || number < 0 || number > 4294967295.0 || number != std::floor(number))
        throw std::invalid_argument("missing or invalid key \"id\" (an unsigned 32-bit number)");
    return {std::uint32_t(number), requireString(json, "name")};
}

QJsonObject ScreenRecorder::Devices::Audio::toJson() const {
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
}

ScreenRecorder::Devices::Audio ScreenRecorder::Devices::Audio::fromJson(const QJsonObject& json) {
    return {requireString(json, "id"), requireString(json, "name")};
}

QJsonObject ScreenRecorder::Devices::IOS::toJson() const {
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
}

ScreenRecorder::Devices::IOS ScreenRecorder::Devices::IOS::fromJson(const QJsonObject& json) {
    return {requireString(json, "id"), requireString(json, "name")};
}

std::vector<ScreenRecorder::Devices::Screen> ScreenRecorder::Devices::screen() {
    std::vector<Screen> list;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        QString name = (screens[i]->manufacturer() + QLatin1Char(' ') + screens[i]->model()).trimmed();
        if (name.isEmpty()) name = QStringLiteral("Unnamed screen");
        list.push_back({std::uint32_t(i), name});
    }
    return list;
}

std::vector<ScreenRecorder::Devices::Audio> ScreenRecorder::Devices::audio() {
    std::vector<Audio> list;
    for (const CaptureDeviceRef& device : gst::makeDeviceProvider()->audioDevices())
        list.push_back({device->uniqueID, device->localizedName});
    return list;
}

// Combines the same fields that operator== compares, so equal entries hash equal and can serve as
// QHash or QSet keys.
size_t qHash(const ScreenRecorder::Devices::Screen& screen, size_t seed) {
    return qHashMulti(seed, screen.id, screen.name);
}
size_t qHash(const ScreenRecorder::Devices::Audio& audio, size_t seed) { return qHashMulti(seed, audio.id, audio.name); }
size_t qHash(const ScreenRecorder::Devices::IOS& ios, size_t seed) { return qHashMulti(seed, ios.id, ios.name); }

}  // namespace qv::capture
