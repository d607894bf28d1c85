/*
 * Runs the document camera as a SecondCamera, publishing each frame to the app's shared document
 * camera buffer, and in its place publishes a 640x360 picture of white words on black when the
 * camera stops with a reason or fails to start. Process-wide globals, each behind its own mutex,
 * hold the whiteboard script runner and the last such picture with its text; wordsShown compares
 * the buffer with that picture to tell whether the words are still what is shown. prepare first
 * withdraws earlier words, then starts the camera and asks the whiteboard through the runner to
 * show its window. DocCamViewController owns a controller until the program hides it.
 */
#include "capture/DocCamController.h"

#include <QBuffer>
#include <QHideEvent>
#include <QPainter>
#include <QPointer>

#include <mutex>

#include "capture/core/DeviceChoice.h"
#include "state/AppState.h"
#include "state/QtPrint.h"

namespace qv::capture {

namespace {

std::mutex g_scriptRunnerMutex;
// Copied under the lock in prepare and called outside it, so a runner may replace itself without
// deadlock.
DocCamController::ScriptRunner g_scriptRunner;

// At most 33 frames per second: a frame lasts at least 1/33 s.
constexpr FrameDuration shortestDocCamFrame{1, 33};

// The last picture that says why there is no camera picture, while it is the one shown.
std::mutex g_sayingWhyMutex;
// Picture and text change together under one mutex, so wordsShown never pairs a picture with
// another's text.
std::shared_ptr<const QImage> g_sayingWhy;
QString g_sayingWhyText;

// White words on black, in place of the camera picture in the whiteboard's window.
std::shared_ptr<const QImage> pictureSaying(const QString& text) {
    auto picture = std::make_shared<QImage>(640, 360, QImage::Format_RGB32);
    picture->fill(Qt::black);
    QPainter painter(picture.get());
    QFont font = painter.font();
    font.setPixelSize(26);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Margins of 30 and 20 pixels; long causes wrap onto further lines.
    painter.drawText(QRectF(picture->rect()).adjusted(30, 20, -30, -20), Qt::AlignCenter | Qt::TextWordWrap, text);
    return picture;
}

// The cause of a failed start as the teacher reads it.
QString startFailureCause(const CameraControllerError& error) {
    if (error == CameraControllerError::noCamerasAvailable) return QStringLiteral("no second camera is connected");
    // "CameraControllerError.<case>: <cause>" when the cause is known.
    const QString what = QString::fromStdString(error.what());
    // Keeps only what follows the first ": ", so "A.b: the device is busy" gives "the device is
    // busy".
    const qsizetype colon = what.indexOf(QLatin1String(": "));
    if (colon >= 0) return what.mid(colon + 2);
    return QStringLiteral("the camera did not begin to send pictures");
}

}  // namespace

DocCamController::DocCamController(std::optional<VemoCamera> vemoCamera, QObject* parent)
    : SecondCamera(std::move(vemoCamera), "doccam_controller", QStringLiteral("Doc Camera:"), parent) {
    // Stops without a reason show no words and leave the last picture in the buffer.
    connect(this, &SecondCamera::stopped, this, [this] {
        if (!stoppedText().isEmpty()) showInWindow(stoppedText());
    });
}

void DocCamController::showInWindow(const QString& text) {
    const std::shared_ptr<const QImage> picture = pictureSaying(text);
    std::lock_guard lock(g_sayingWhyMutex);
    g_sayingWhy = picture;
    g_sayingWhyText = text;
    app::setDocCamSampleBuffer(picture);
}

QString DocCamController::wordsShown() {
    std::lock_guard lock(g_sayingWhyMutex);
    // Compares pointers: as soon as any frame replaces the picture, the result is empty.
    return g_sayingWhy && app::docCamSampleBuffer() == g_sayingWhy ? g_sayingWhyText : QString();
}

void DocCamController::startFailed(const CameraControllerError& error) {
    showInWindow(QStringLiteral("The document camera cannot start: ") + startFailureCause(error));
}

DocCamController::~DocCamController() { shutdown(); }

void DocCamController::setWhiteboardScriptRunner(ScriptRunner runner) {
    std::lock_guard lock(g_scriptRunnerMutex);
    g_scriptRunner = std::move(runner);
}

void DocCamController::prepare(Completion completion) {
    {
        // Words of an earlier failure give way to this start's pictures.
        std::lock_guard lock(g_sayingWhyMutex);
        // The buffer is cleared only when it holds these words, so a real frame is never dropped.
        if (g_sayingWhy && app::docCamSampleBuffer() == g_sayingWhy) app::setDocCamSampleBuffer(nullptr);
        g_sayingWhy.reset();
        g_sayingWhyText.clear();
    }
    SecondCamera::prepare(std::move(completion));
    ScriptRunner runner;
    {
        std::lock_guard lock(g_scriptRunnerMutex);
        runner = g_scriptRunner;
    }
    if (runner) runner(QStringLiteral("showTunnelWindow(%1, '', 'Document Camera')").arg(docCamWindowNumber), this);
}

void DocCamController::chooseFormat(const VemoCamera& camera, DeviceFormatRef& format,
                                    std::optional<FrameDuration>& minFrameDuration) const {
    if (!camera.hdFmt) return;  // not one of the maker's cameras: the device keeps its format
    format = camera.hdFmt;
    // A rate the format itself lists: a device refuses any other.
    std::vector<FrameRateRangeRef> offered = format->frameRateRanges;
    // A format that lists no rates falls back to the camera's own hdFps range.
    if (offered.empty() && camera.hdFps) offered.push_back(camera.hdFps);
    // The chosen duration must come from the offered ranges, with 1/33 s as the floor.
    minFrameDuration = listedDurationAtLeast(offered, shortestDocCamFrame);
}

void DocCamController::frameArrived(const std::shared_ptr<const QImage>& frame) {
    // A null frame leaves the previous picture in the buffer.
    if (frame) app::setDocCamSampleBuffer(frame);
}

// Empty when there is no frame, the image is null or JPEG encoding fails.
QString docCamFrameDataURL() {
    const std::shared_ptr<const QImage> frame = app::docCamSampleBuffer();
    if (!frame || frame->isNull()) return {};
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!frame->save(&buffer, "JPEG")) return {};
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
}

DocCamViewController::DocCamViewController(QWidget* parent) : QWidget(parent) {
    resize(320, 240);
    previewView_ = new QWidget(this);
    previewView_->setGeometry(0, 0, 320, 240);
    CameraController* main = app::sharedCameraController;
    docCamController_ = std::make_unique<DocCamController>(
        SecondCamera::chooseCamera(main ? main->curDocCamera() : std::nullopt, main));
    // The guard drops a completion that arrives after this widget is gone; a successful start
    // needs nothing here.
    docCamController_->prepare([self = QPointer<DocCamViewController>(this)](std::optional<CameraControllerError> error) {
        if (!error) return;
        util::printLine(QString::fromStdString(error->what()));
        // The whiteboard's window says why it shows no picture.
        if (self && self->docCamController_) self->docCamController_->startFailed(*error);
    });
}

DocCamViewController::~DocCamViewController() {
    if (docCamController_) docCamController_->stop();
}

void DocCamViewController::resizeEvent(QResizeEvent*) {
    // The origin is kept and only the size follows this widget.
    if (previewView_->size() != size()) previewView_->setGeometry(QRect(previewView_->pos(), size()));
}

void DocCamViewController::hideEvent(QHideEvent* event) {
    // Hides caused by the window system keep the camera running; a hide by the program stops and
    // destroys the controller, and the destructor then finds it null.
    if (event->spontaneous()) return;
    if (docCamController_) docCamController_->stop();
    docCamController_.reset();
}

}  // namespace qv::capture
