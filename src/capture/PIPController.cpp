/*
 * Drives the picture-in-picture panel. PIPViewController picks the camera through
 * SecondCamera::chooseCamera, builds a PIPController and prepares it; once preparation completes
 * on the main thread, it attaches the SecondCameraPreview to the controller. The preview repaints
 * on each frameReady or stopped signal and paints either the camera's stopped text or its latest
 * frame. Hiding the panel stops and drops the controller, and detaches the preview first so it no
 * longer reads a destroyed camera.
 */
#include "capture/PIPController.h"

#include <QHideEvent>
#include <QPainter>

#include "state/AppState.h"
#include "state/QtPrint.h"
#include "capture/core/SnapshotComposer.h"

namespace qv::capture {

PIPController::PIPController(std::optional<VemoCamera> camera, QObject* parent)
    : SecondCamera(std::move(camera), "pip_controller", QStringLiteral("PIP Camera:"), parent) {}

PIPController::~PIPController() { shutdown(); }

void PIPController::displayPreview(QWidget* view) {
    // A controller whose session is not running throws captureSessionIsMissing. A view that is not
    // a SecondCameraPreview is accepted but left untouched.
    if (!isRunning()) throw CameraControllerError(CameraControllerError::captureSessionIsMissing);
    if (auto* preview = qobject_cast<SecondCameraPreview*>(view)) preview->setCamera(this);
}

SecondCameraPreview::SecondCameraPreview(QWidget* parent) : QWidget(parent) {
    // paintEvent fills the whole rectangle black before drawing, so Qt need not clear the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SecondCameraPreview::setCamera(SecondCamera* camera) {
    // Drops only this widget's connections to the previous camera, so switching cameras never
    // leaves two sources triggering repaints.
    if (camera_) disconnect(camera_, nullptr, this, nullptr);
    camera_ = camera;
    if (camera_) {
        connect(camera_, &SecondCamera::frameReady, this, qOverload<>(&QWidget::update));
        connect(camera_, &SecondCamera::stopped, this, qOverload<>(&QWidget::update));
    }
    update();
}

void SecondCameraPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (camera_ && !camera_->stoppedText().isEmpty()) {
        // Not the last picture frozen in silence: the panel says why there is none.
        QFont font = painter.font();
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(rect()).adjusted(10, 10, -10, -10), Qt::AlignCenter | Qt::TextWordWrap,
                         camera_->stoppedText());
        return;
    }
    const std::shared_ptr<const QImage> frame = camera_ ? camera_->latestFrame() : nullptr;
    if (!frame || frame->isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(aspectFitRect(QSizeF(frame->size()), QRectF(rect())), *frame);
    // Frame pictures are reused once let go; the key changes whenever a new frame is written in.
    if (frame->cacheKey() != lastFrame_) {
        lastFrame_ = frame->cacheKey();
        // Counts distinct frames painted. Repaints of the same frame, such as on a resize, leave
        // the count as it is.
        ++framesPainted_;
    }
}

PIPViewController::PIPViewController(QWidget* parent) : QWidget(parent) {
    resize(320, 240);
    previewView_ = new SecondCameraPreview(this);
    previewView_->setGeometry(0, 0, 320, 240);
    CameraController* main = app::sharedCameraController;
    pipController_ = std::make_unique<PIPController>(
        SecondCamera::chooseCamera(main ? main->curPipCamera() : std::nullopt, main));
    // The completion runs later on the main thread, possibly after the panel is gone. The guarded
    // pointer lets the lambda detect that instead of touching a destroyed widget.
    QPointer<PIPViewController> self(this);
    pipController_->prepare([self](std::optional<CameraControllerError> error) {
        if (error) util::printLine(QString::fromStdString(error->what()));
        // hideEvent resets pipController_, so a completion arriving after the panel was hidden
        // finds it null and attaches nothing.
        if (!self || !self->pipController_) return;
        try {
            self->pipController_->displayPreview(self->previewView_);
        } catch (const CameraControllerError&) {
            // A camera that stopped as it started says so in the panel; otherwise there is
            // nothing to show.
            if (!self->pipController_->stoppedText().isEmpty()) self->previewView_->setCamera(self->pipController_.get());
        }
    });
}

PIPViewController::~PIPViewController() {
    if (pipController_) pipController_->stop();
}

void PIPViewController::resizeEvent(QResizeEvent*) {
    if (previewView_->size() != size()) previewView_->setGeometry(QRect(previewView_->pos(), size()));
}

void PIPViewController::hideEvent(QHideEvent* event) {
    if (event->spontaneous()) return;  // a minimized window keeps its panels
    if (pipController_) pipController_->stop();
    // The preview is detached before the controller is destroyed, so no paint reads a deleted
    // camera.
    previewView_->setCamera(nullptr);
    pipController_.reset();
}

}  // namespace qv::capture
