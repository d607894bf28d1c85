/*
 * Hosts the camera view controller's root widget and turns notifications and input into changes of
 * the preview. Rotation and mirror notifications update rotation_ and mirrorHorizontal_, copy them
 * to the shared camera controller and call layoutPreview, which passes the orientation to the
 * preview and swaps the root size's width and height on a quarter turn. Left-button drags that
 * pass a small threshold pan through the shared controller, and native pinch gestures scale the
 * zoom factor read at the gesture's start. A splash picture may cover the view for two seconds
 * after the first show and then fades out.
 */
#include "capture/CameraView.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "annotation/AnnotationView.h"
#include "state/AppState.h"
#include "state/NotificationCenter.h"
#include "state/Resources.h"
#include "state/Notifications.h"
#include "capture/CameraController.h"
#include "capture/CameraPreviewView.h"
#include "capture/CameraViewController.h"

namespace qv::capture {

namespace {
// A drag counts only once the pointer is this many widget pixels from the press point, so a plain
// click never pans.
constexpr double dragMinimumDistance = 10.0;

QString splashPath() { return app::resourcePath(QStringLiteral("splash_wendle.png")); }
}  // namespace

CameraView::CameraView(QWidget* parent, std::unique_ptr<DeviceProvider> provider)
    : QWidget(parent),
      controllerRep_(new CameraViewController(std::move(provider), this)),
      annotationView_(std::make_unique<annotation::AnnotationView>()) {
    setAttribute(Qt::WA_AcceptTouchEvents);
    QWidget* root = controllerRep_->view();
    root->setParent(this);
    // Presses pass through the root to this widget, whose own handlers turn them into pans.
    root->setAttribute(Qt::WA_TransparentForMouseEvents);
    controllerRep_->cameraController()->setSnapshotContainer(this);

    auto& center = app::NotificationCenter::defaultCenter();
    center.addObserver(this, app::notification::ROTATE_CAMERA,
                       [this](const app::Notification& n) { rotateCamera(n.userInfo); });
    center.addObserver(this, app::notification::Mirror_CAMERA, [this](const app::Notification&) { mirrorCamera(); });
    center.addObserver(this, app::notification::Zoomed_CAMERA, [this](const app::Notification&) { zoomed(); });
    layoutPreview();
}

CameraView::~CameraView() = default;

void CameraView::rotateCamera(const QVariantMap& userInfo) {
    const auto it = userInfo.constFind(QStringLiteral("direction"));
    if (it != userInfo.constEnd() && it->typeId() == QMetaType::QString) {
        const QString direction = it->toString();
        // A mirror reverses which way left and right turn: mirrored, "left" from 0 gives 90 rather
        // than -90.
        if (direction == QLatin1String("left")) rotation_ += mirrorHorizontal_ ? 90 : -90;
        else if (direction == QLatin1String("right")) rotation_ += mirrorHorizontal_ ? -90 : 90;
        if (app::sharedCameraController) app::sharedCameraController->rotation = rotation_;
    }
    // Reduces any angle into [0, 360), negatives included: -90 gives fmod -90, plus 360 is 270, so
    // the picture counts as vertical.
    const double reduced = std::fmod(std::fmod(rotation_, 360.0) + 360.0, 360.0);
    isVertical_ = reduced == 90 || reduced == 270;
    layoutPreview();
}

void CameraView::mirrorCamera() {
    mirrorHorizontal_ = !mirrorHorizontal_;
    if (app::sharedCameraController) app::sharedCameraController->mirrorHorizontal = mirrorHorizontal_;
    layoutPreview();
}

// Only records the global factor; a later pinch starts from it if none is in progress.
void CameraView::zoomed() { digitalZoomFactor_ = app::currentZoomFactor; }

void CameraView::dragChanged(const QPointF& translation) {
    double tx = translation.x();
    // Under a mirror the horizontal movement is negated before it is passed on with the current
    // rotation.
    if (mirrorHorizontal_) tx = -tx;
    if (app::sharedCameraController) app::sharedCameraController->panPreview(false, tx, translation.y(), rotation_);
}

void CameraView::dragEnded() {
    if (app::sharedCameraController) app::sharedCameraController->clearDraggingStartRect();
}

void CameraView::magnificationChanged(double magnification) {
    // The factor at the pinch's first change is kept, and magnification scales it: a start of 2.0
    // with magnification 1.5 asks for 3.0; when limitedZoom gives no value the zoom stays as it
    // is.
    if (!pinchGestureStart_) pinchGestureStart_ = app::currentZoomFactor;
    const std::optional<double> factor = PreviewGeometry::limitedZoom(std::abs(magnification) * *pinchGestureStart_);
    if (factor && app::sharedCameraController) app::sharedCameraController->setZoom(*factor);
}

// The next pinch reads the current factor afresh.
void CameraView::magnificationEnded() { pinchGestureStart_.reset(); }

void CameraView::layoutPreview() {
    QWidget* root = controllerRep_->view();
    root->setGeometry(rect());
    if (auto* preview = controllerRep_->previewView()) preview->setOrientation(rotation_, mirrorHorizontal_);
    const QSizeF area(size());
    // On a quarter turn a 1280x720 widget gives a 720x1280 root size.
    controllerRep_->setRootSize(isVertical_ ? area.transposed() : area);
    // The splash is always 1280x720 and centred; in a smaller widget its offsets go negative and
    // it is cropped.
    if (splash_) splash_->setGeometry((width() - 1280) / 2, (height() - 720) / 2, 1280, 720);
}

void CameraView::resizeEvent(QResizeEvent*) { layoutPreview(); }

void CameraView::showEvent(QShowEvent*) {
    // Shown at most once: showSplash_ turns false when the timer fires, and an existing label
    // blocks a second one.
    if (app::isWendleEdition() && showSplash_ && !splash_) showSplashPicture();
}

void CameraView::showSplashPicture() {
    QPixmap picture(splashPath());
    // Without the picture file no label is made and showSplash_ stays set.
    if (picture.isNull()) return;
    splash_ = new QLabel(this);
    splash_->setPixmap(picture);
    splash_->setScaledContents(true);
    splash_->setAttribute(Qt::WA_TransparentForMouseEvents);
    splash_->show();
    layoutPreview();
    // After two seconds the label's opacity falls from 1 to 0 over 250 ms, then the label is
    // deleted later; the animation, parented to the label, deletes itself when it stops.
    QTimer::singleShot(2000, this, [this] {
        showSplash_ = false;
        if (!splash_) return;
        // Removed with a short fade, as views leave by default.
        auto* fade = new QGraphicsOpacityEffect(splash_);
        splash_->setGraphicsEffect(fade);
        auto* animation = new QPropertyAnimation(fade, "opacity", splash_);
        animation->setDuration(250);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        connect(animation, &QPropertyAnimation::finished, splash_, &QObject::deleteLater);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void CameraView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragOrigin_ = event->position();
    dragging_ = false;
}

void CameraView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragOrigin_) return QWidget::mouseMoveEvent(event);
    const QPointF translation = event->position() - *dragOrigin_;
    // Once the threshold is passed dragging_ stays set, so moving back near the press point keeps
    // panning.
    if (!dragging_ && std::hypot(translation.x(), translation.y()) < dragMinimumDistance) return;
    dragging_ = true;
    dragChanged(translation);
}

void CameraView::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragOrigin_) return QWidget::mouseReleaseEvent(event);
    // A click that never became a drag leaves the drag start rect alone.
    if (dragging_) dragEnded();
    dragOrigin_.reset();
    dragging_ = false;
}

bool CameraView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
            // The gesture values are deltas, summed onto a magnification that begins at 1.0.
            case Qt::BeginNativeGesture: nativeMagnification_ = 1.0; break;
            case Qt::ZoomNativeGesture:
                nativeMagnification_ += gesture->value();
                // Changes under 1% are ignored: deltas 0.004 and 0.003 give 1.007 and no zoom, a
                // further 0.005 gives 1.012, which zooms.
                if (std::abs(nativeMagnification_ - 1.0) >= 0.01) magnificationChanged(nativeMagnification_);
                break;
            case Qt::EndNativeGesture: magnificationEnded(); break;
            default: break;
        }
        // Every native gesture is consumed here, including types that are not handled.
        return true;
    }
    return QWidget::event(event);
}

}  // namespace qv::capture
