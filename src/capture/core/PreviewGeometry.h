#pragma once
// Where the live picture lies inside the preview view: fitted to the view, scaled about its
// centre, moved by drags while zoomed in. Frames use the preview view's coordinates with the
// origin at the bottom-left corner and y growing upwards (as the snapshot composition does);
// CameraPreviewView turns them into widget coordinates when it paints.
//
// Whatever the callers ask (a page's pinch and pan messages among them), the layer stays a frame
// that can be drawn: a zoom is kept within the range of the zoom controls, a factor or an offset
// that is not a finite number is ignored, and after a zoom or a pan the picture stays on screen
// (while it is larger than the view it covers the view; while smaller it lies inside it).
#include <QRectF>

#include <optional>

namespace qv::capture {

class PreviewGeometry {
public:
    // 1280 x 720 points is zoom factor 1.0.
    static constexpr double referenceWidth = 1280.0;
    static constexpr double referenceHeight = 720.0;
    // The zoom factors the controls offer; every zoom is kept within them.
    static constexpr double minimumZoom = 0.5;
    static constexpr double maximumZoom = 10.0;
    // `factor` limited to minimumZoom ... maximumZoom; none when it is not a finite number.
    static std::optional<double> limitedZoom(double factor);
    // Whether a layer frame can be painted: finite, not empty or inverted, and not moved or grown
    // past what any screen holds.
    static bool isDrawable(const QRectF& frame);

    bool hasLayer() const { return hasLayer_; }
    // The picture's layer exists from the first display on.
    void createLayer() { hasLayer_ = true; }

    QRectF layerFrame() const { return layerFrame_; }
    double currentZoomFactor() const { return currentZoomFactor_; }
    double fitZoomFactor() const { return fitZoomFactor_; }
    std::optional<QRectF> draggingStartRect() const { return draggingStartRect_; }
    void clearDraggingStartRect() { draggingStartRect_.reset(); }

    // Fits the layer to the view's frame. Returns true when the layer exists (the caller then
    // announces the new zoom factor). The fit factor follows the zoom factor in every case.
    bool fit(const QRectF& viewFrame);
    // Resizes the layer to 1280 f x 720 f about its current centre, f limited to the zoom range,
    // then keeps it on screen. False without a layer or for a factor that is not a finite number.
    bool setZoom(double factor);
    // Moves the layer from its start-of-drag frame by (dx, dy) (points, y down) turned into the
    // layer's coordinates for the view's rotation, no further than keeps the picture on screen.
    // True when the layer moved (offsets that are not finite numbers move nothing).
    bool pan(bool ended, double dx, double dy, double rotation);

    // The rotation reduced to whole degrees in 0...359 (truncated toward zero first).
    static int reducedDegrees(double rotation);

    // For tests and the current-zoom mirror: sets the zoom factor without touching the layer.
    void setCurrentZoomFactor(double f) { currentZoomFactor_ = f; }

private:
    // Moves the layer the least that keeps it on screen in the view it was last fitted to.
    void keepOnScreen();

    bool hasLayer_ = false;
    std::optional<QRectF> viewFrame_;  // the last fit's
    QRectF layerFrame_;
    double currentZoomFactor_ = 1.0;
    double fitZoomFactor_ = 1.0;
    std::optional<QRectF> draggingStartRect_;
};

}  // namespace qv::capture
