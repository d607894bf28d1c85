/*
 * Implements the panel rules as plain state updates that the widgets call in the order of their
 * events. Each gate stays idle until its threshold is passed. Browser panel moves and resizes
 * build on the accumulated values that only a drag's end updates.
 */
#include "app/rootview/PanelRules.h"

#include <algorithm>
#include <cmath>

namespace qv::app {

void DragGate::press(QPointF position) {
    start_ = position;
    pressed_ = true;
    began_ = false;
}

std::optional<QPointF> DragGate::move(QPointF position) {
    if (!pressed_) return std::nullopt;
    const QPointF t = position - start_;
    // Example: a press at (0, 0) and a move to (6, 8) gives a distance of 10, which is not below
    // the threshold, so the drag begins. Once begun, every later move passes, however small.
    if (!began_ && std::hypot(t.x(), t.y()) < minimumDistance) return std::nullopt;
    began_ = true;
    return t;
}

std::optional<QPointF> DragGate::release(QPointF position) {
    const bool began = began_;
    const QPointF t = position - start_;
    pressed_ = false;
    began_ = false;
    // A press and release without a begun drag counts as no drag; both flags are cleared either
    // way.
    if (!began) return std::nullopt;
    return t;
}

std::optional<double> PinchGate::change(double magnification) {
    // Example: 1.005 is ignored; 1.02 begins the pinch, and from then on even 1.0 passes through.
    if (!began_ && std::abs(magnification - 1.0) < minimumScaleChange) return std::nullopt;
    began_ = true;
    return magnification;
}

bool PinchGate::end() {
    const bool began = began_;
    began_ = false;
    return began;
}

std::optional<double> CameraPinch::changed(double magnification, double currentZoomFactor, bool hasCamera) {
    // The start is taken only on the first change of a pinch, before the camera check, and kept
    // until ended().
    if (!pinchGestureStart_) pinchGestureStart_ = currentZoomFactor;
    if (!hasCamera) return std::nullopt;
    // Example: a start of 2.0 and a magnification of 1.5 asks for 3.0; a magnification of 6 gives
    // 12, limited to 10.
    return std::clamp(std::abs(magnification) * *pinchGestureStart_, minZoom, maxZoom);
}

// Example: 240 gives 1.1² = 1.21; -120 gives 1/1.1 ≈ 0.909.
double CameraPinch::wheelMagnification(int angleDelta) { return std::pow(1.1, angleDelta / 120.0); }

// The scale is relative to lastScale, which only pinchEnded and doubleTap move, so successive
// pinches compound.
void SideBySidePicture::pinchChanged(double magnification) { scale = std::abs(magnification) * lastScale; }

void SideBySidePicture::doubleTap() {
    // An exact comparison: a scale of 1.5 returns to 1.0.
    const double s = scale == 1.0 ? 2.0 : 1.0;
    scale = s;
    lastScale = s;
    viewState = QPointF();
}

void SideBySidePicture::reset() {
    viewState = QPointF();
    scale = 1.0;
    lastScale = 1.0;
}

QSizeF BrowserPanelGeometry::resized(QPointF t) const {
    // Example: from 600×500 a translation of (-450, -400) would give 150×100; the minimums make it
    // 200×150.
    return {std::max(minimumWidth, frameAccumulated.width() + t.x()),
            std::max(minimumHeight, frameAccumulated.height() + t.y())};
}

void BrowserPanelGeometry::dragChanged(QPointF p, QPointF t) {
    // Decided afresh on every change: within 32 of the right and the bottom edge resizes.
    if (location.x() + frame.width() - p.x() < resizeCorner && location.y() + frame.height() - p.y() < resizeCorner) {
        isResizing = true;
        frame = resized(t);
    } else {
        // The move is measured from accumulated, which stays fixed during the drag, so each change
        // replaces the previous displacement instead of adding to it.
        dragged = accumulated + t;
    }
}

void BrowserPanelGeometry::dragEnded(QPointF t, QSizeF window) {
    if (isResizing) {
        frame = resized(t);
        // Example: a 1300 wide frame in a 1280 wide window ends 1180 wide, keeping the corner
        // reachable.
        frame.setWidth(std::min(frame.width(), window.width() - edgeMargin));
        frame.setHeight(std::min(frame.height(), window.height() - edgeMargin));
        // The next resize grows from this size.
        frameAccumulated = frame;
        isResizing = false;
        return;
    }
    dragged = accumulated + t;
    accumulated = dragged;
    // A move that ends beyond the left or top edge snaps back to it.
    if (dragged.x() < 0) {
        dragged.setX(0);
        accumulated.setX(0);
    }
    if (dragged.y() < 0) {
        dragged.setY(0);
        accumulated.setY(0);
    }
}

void BrowserPanelGeometry::layoutAfterOpening(QSizeF window) {
    // Example: a 1280×800 window gives a panel of about 853×600.
    frame = QSizeF(window.width() / 1.5, window.height() - 200);
    frameAccumulated = frame;
    dragged = QPointF(100, 100);
    accumulated = QPointF(100, 100);
}

void BrowserPanelGeometry::windowResized(QSizeF from, QSizeF to) {
    // An empty size would divide by zero, and an equal size has nothing to scale.
    if (from.isEmpty() || to.isEmpty() || from == to) return;
    const double sx = to.width() / from.width();
    // Example: from 1280×800 to 1920×1080, sx is 1.5 and sy is 1.35, so a panel at (100, 100) goes
    // to (150, 135).
    const double sy = to.height() / from.height();
    auto scaled = [&](QPointF p) { return QPointF(p.x() * sx, p.y() * sy); };
    auto scaledSize = [&](QSizeF s) { return QSizeF(s.width() * sx, s.height() * sy); };
    dragged = scaled(dragged);
    accumulated = scaled(accumulated);
    // A panel made as small as it may be stays usable in a smaller window.
    auto atLeastMinimum = [&](QSizeF s) {
        // The floor is never larger than the window itself: in a window 150 wide the width floor
        // is 150, not 200.
        return QSizeF(std::max(s.width(), std::min(minimumWidth, to.width())),
                      std::max(s.height(), std::min(minimumHeight, to.height())));
    };
    frame = atLeastMinimum(scaledSize(frame));
    frameAccumulated = atLeastMinimum(scaledSize(frameAccumulated));
}

QPointF FloatingCameraBox::docCameraPlace(QPointF pipOffset, QSizeF window) {
    const QPointF place = pipOffset + docCameraDisplacement;
    // Example: offset (400, 300) with a 320×180 window gives (-100, -200), then (-320, -200).
    return {std::min(place.x(), -window.width()), std::min(place.y(), -window.height())};
}

}  // namespace qv::app
