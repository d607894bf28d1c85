/*
 * Tracks the preview layer's frame through fits, zooms and drags. keepOnScreen clamps against the
 * view frame recorded by fit, so before any fit, zooms and pans go unclamped. A drag moves from
 * the frame captured at its first step.
 */
#include "capture/core/PreviewGeometry.h"

#include <algorithm>
#include <cmath>

namespace qv::capture {

namespace {
double zoomOf(const QRectF& frame) {
    // A 1920 x 1080 frame gives 1.5; a 1280 x 1000 frame gives 1.0.
    return std::min(frame.width() / PreviewGeometry::referenceWidth, frame.height() / PreviewGeometry::referenceHeight);
}

// The origin along one axis that keeps a span of `length` on screen in [viewStart, viewEnd]:
// covering it when longer, inside it when shorter.
double keptOrigin(double origin, double length, double viewStart, double viewEnd) {
    const double a = viewStart;
    // For a view 0...1000, a span of 1500 is held in -500...0, covering it, and a span of 400 in
    // 0...600.
    const double b = viewEnd - length;
    return std::clamp(origin, std::min(a, b), std::max(a, b));
}

// Far beyond any screen (X11 windows end at 32767 pixels) and the largest zoom of one, well
// within what the painter's fixed-point arithmetic takes.
constexpr double drawableLimit = 1 << 20;
}  // namespace

std::optional<double> PreviewGeometry::limitedZoom(double factor) {
    if (!std::isfinite(factor)) return std::nullopt;
    return std::clamp(factor, minimumZoom, maximumZoom);
}

bool PreviewGeometry::isDrawable(const QRectF& f) {
    for (const double v : {f.x(), f.y(), f.width(), f.height()})
        if (!std::isfinite(v) || std::fabs(v) > drawableLimit) return false;
    return f.width() > 0 && f.height() > 0;
}

void PreviewGeometry::keepOnScreen() {
    if (!viewFrame_) return;
    const QRectF& view = *viewFrame_;
    layerFrame_.moveTo(keptOrigin(layerFrame_.x(), layerFrame_.width(), view.left(), view.right()),
                       keptOrigin(layerFrame_.y(), layerFrame_.height(), view.top(), view.bottom()));
}

bool PreviewGeometry::fit(const QRectF& viewFrame) {
    const bool had = hasLayer_;
    viewFrame_ = viewFrame;
    if (had) {
        layerFrame_ = viewFrame;
        currentZoomFactor_ = zoomOf(layerFrame_);
    }
    fitZoomFactor_ = currentZoomFactor_;
    return had;
}

bool PreviewGeometry::setZoom(double factor) {
    if (!hasLayer_) return false;
    const std::optional<double> f = limitedZoom(factor);
    if (!f) return false;
    const QRectF old = layerFrame_;
    const double w = referenceWidth * *f;
    const double h = referenceHeight * *f;
    // Growth is split evenly on both sides: 1280 x 720 at 0,0 zoomed to 2 becomes 2560 x 1440 at
    // -640,-360.
    layerFrame_ = QRectF(old.x() - (w - old.width()) / 2, old.y() - (h - old.height()) / 2, w, h);
    keepOnScreen();
    currentZoomFactor_ = zoomOf(layerFrame_);
    return true;
}

int PreviewGeometry::reducedDegrees(double rotation) {
    if (!std::isfinite(rotation)) return 0;
    const long long whole = static_cast<long long>(std::trunc(rotation));
    // -90.7 truncates to -90, giving 270.
    return static_cast<int>(((whole % 360) + 360) % 360);
}

bool PreviewGeometry::pan(bool ended, double dx, double dy, double rotation) {
    if (ended) {
        draggingStartRect_.reset();
        return false;
    }
    // An ended drag clears first, even when panning is ignored; a zoom under 0.1 above the fit
    // does not pan.
    if (currentZoomFactor_ - fitZoomFactor_ < 0.1) return false;
    if (!hasLayer_) return false;
    if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
    // Offsets count from the drag's start, so each step replaces the last move. Without a
    // rotation, dy is negated because the layer's y grows upwards.
    if (!draggingStartRect_) draggingStartRect_ = layerFrame_;
    double ox, oy;
    switch (reducedDegrees(rotation)) {
        case 90: ox = dy; oy = dx; break;
        case 180: ox = -dx; oy = dy; break;
        case 270: ox = -dy; oy = -dx; break;
        default: ox = dx; oy = -dy; break;
    }
    layerFrame_ = draggingStartRect_->translated(ox, oy);
    keepOnScreen();
    return true;
}

}  // namespace qv::capture
