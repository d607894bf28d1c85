/*
 * Tests for PreviewGeometry, which holds the frame of a preview layer inside a view. After fit,
 * setZoom resizes that frame about its centre, and pan moves it by an offset turned by the
 * rotation. pan(true, …) ends the drag. The later tests feed it non-finite, huge and long runs of
 * input, and check that the frame stays drawable and on screen.
 */
#include <gtest/gtest.h>

#include "capture/core/PreviewGeometry.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

using qv::capture::PreviewGeometry;

namespace {
// Shared start: fitted to 1440 x 900 at factor 1.125, then zoomed to 2, giving the frame (-560,
// -270, 2560, 1440).
PreviewGeometry fittedAndZoomed() {
    PreviewGeometry g;
    g.createLayer();
    g.fit(QRectF(0, 0, 1440, 900));
    g.setZoom(2.0);
    return g;
}
}  // namespace

TEST(PreviewGeometry, FitFillsTheViewAndSetsBothFactors) {
    PreviewGeometry g;
    g.createLayer();
    EXPECT_TRUE(g.fit(QRectF(0, 0, 1440, 900)));
    EXPECT_EQ(g.layerFrame(), QRectF(0, 0, 1440, 900));
    EXPECT_DOUBLE_EQ(g.currentZoomFactor(), 1.125);
    EXPECT_DOUBLE_EQ(g.fitZoomFactor(), 1.125);
}

// With no layer, fit reports false and only copies the current factor into the fit factor; setZoom
// and pan then refuse.
TEST(PreviewGeometry, WithoutLayerFitOnlyCopiesTheZoomFactor) {
    PreviewGeometry g;
    g.setCurrentZoomFactor(1.7);
    EXPECT_FALSE(g.fit(QRectF(0, 0, 1440, 900)));
    EXPECT_DOUBLE_EQ(g.fitZoomFactor(), 1.7);
    EXPECT_FALSE(g.setZoom(2));
    g.setCurrentZoomFactor(3);
    EXPECT_FALSE(g.pan(false, 10, 10, 0));
}

// The frame width is 1280 times the factor (1440 at 1.125, 2560 at 2). The centre (720, 450) stays
// fixed, so the origin is 720 - 1280 = -560 and 450 - 720 = -270.
TEST(PreviewGeometry, ZoomResizesAboutTheCentre) {
    const PreviewGeometry g = fittedAndZoomed();
    EXPECT_EQ(g.layerFrame(), QRectF(-560, -270, 2560, 1440));
    EXPECT_DOUBLE_EQ(g.currentZoomFactor(), 2.0);
}

// From (-560, -270), a pan of (100, 50) gives (+100, -50) at 0, (+50, +100) at 90, (-50, -100) at
// 270 and (-100, +50) at 180. 450 and -450 reduce to 90 and 270, and 45 behaves like 0.
TEST(PreviewGeometry, PanTableByRotation) {
    struct Case {
        double rotation;
        QPointF origin;
    } cases[] = {
        {0, {-460, -320}}, {90, {-510, -170}}, {-90, {-610, -370}}, {270, {-610, -370}},
        {180, {-660, -220}}, {450, {-510, -170}}, {-450, {-610, -370}}, {45, {-460, -320}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        PreviewGeometry g = fittedAndZoomed();
        EXPECT_TRUE(g.pan(false, 100, 50, c.rotation));
        EXPECT_EQ(g.layerFrame().topLeft(), c.origin);
        EXPECT_EQ(g.layerFrame().size(), QSizeF(2560, 1440));
    }
}

// Offsets are totals from the drag's start, so 10 then 30 lands at -560 + 30 = -530. Ending the
// drag makes -530 the new start, and another 30 gives -500.
TEST(PreviewGeometry, PanIsMeasuredFromTheStartOfTheDrag) {
    PreviewGeometry g = fittedAndZoomed();
    g.pan(false, 10, 0, 0);
    g.pan(false, 30, 0, 0);
    EXPECT_EQ(g.layerFrame().topLeft(), QPointF(-530, -270));
    g.pan(true, 0, 0, 0);
    EXPECT_FALSE(g.draggingStartRect());
    g.pan(false, 30, 0, 0);
    EXPECT_EQ(g.layerFrame().topLeft(), QPointF(-500, -270));
}

// Fitted to 1280 x 720 the factor is 1. At 1.09 a pan is refused and the frame stays unchanged; at
// 1.5 it is allowed.
TEST(PreviewGeometry, PanNeedsZoomAtLeastATenthBeyondFit) {
    PreviewGeometry g;
    g.createLayer();
    g.fit(QRectF(0, 0, 1280, 720));
    g.setZoom(1.09);
    const QRectF before = g.layerFrame();
    EXPECT_FALSE(g.pan(false, 100, 50, 0));
    EXPECT_EQ(g.layerFrame(), before);
    g.setZoom(1.5);
    EXPECT_TRUE(g.pan(false, 100, 50, 0));
}

TEST(PreviewGeometry, FitAfterZoomAndPanReturnsToTheView) {
    PreviewGeometry g = fittedAndZoomed();
    g.pan(false, 100, 50, 0);
    EXPECT_TRUE(g.fit(QRectF(0, 0, 1440, 900)));
    EXPECT_EQ(g.layerFrame(), QRectF(0, 0, 1440, 900));
    EXPECT_EQ(PreviewGeometry::reducedDegrees(-450), 270);
    EXPECT_EQ(PreviewGeometry::reducedDegrees(450), 90);
    // Reduction turns -90.9 into 270, so angles are brought into the range 0 to 360 and then
    // snapped to a quarter turn.
    EXPECT_EQ(PreviewGeometry::reducedDegrees(-90.9), 270);
}

namespace {
// What a frame drawn in the view must be, whatever was asked before: finite and within the zoom
// range, and on screen in the view it was fitted to (covering it while larger, inside it while
// smaller).
void expectDrawableAndOnScreen(const PreviewGeometry& g, const QRectF& view) {
    const QRectF f = g.layerFrame();
    ASSERT_TRUE(PreviewGeometry::isDrawable(f)) << f.x() << " " << f.y() << " " << f.width() << " " << f.height();
    EXPECT_TRUE(std::isfinite(g.currentZoomFactor()));
    // The width must stay between the smallest zoom's width and the wider of the view and the
    // largest zoom's width, with 1e-6 of slack for rounding.
    EXPECT_GE(f.width(), PreviewGeometry::referenceWidth * PreviewGeometry::minimumZoom - 1e-6);
    EXPECT_LE(f.width(), std::max(view.width(), PreviewGeometry::referenceWidth * PreviewGeometry::maximumZoom) + 1e-6);
    // A frame at least as long as the view must cover it on that axis; a shorter one must lie
    // wholly inside it.
    const auto onScreen = [](double start, double length, double viewStart, double viewLength) {
        return length >= viewLength ? start <= viewStart + 1e-6 && start + length >= viewStart + viewLength - 1e-6
                                    : start >= viewStart - 1e-6 && start + length <= viewStart + viewLength + 1e-6;
    };
    EXPECT_TRUE(onScreen(f.x(), f.width(), view.x(), view.width())) << f.x() << " + " << f.width();
    EXPECT_TRUE(onScreen(f.y(), f.height(), view.y(), view.height())) << f.y() << " + " << f.height();
}
}  // namespace

TEST(PreviewGeometry, HostileZoomsAndPansLeaveADrawableFrameOnScreen) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double huge = 9007199254740992.0;  // 2^53
    struct Step {
        enum { zoom, pan, end } kind;
        double a = 0, b = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"infinite and astronomic zooms", {{Step::zoom, inf}, {Step::zoom, 1e308}, {Step::zoom, 3e38}, {Step::zoom, -inf}}},
        {"not a number", {{Step::zoom, 2}, {Step::zoom, nan}, {Step::pan, nan, 5}, {Step::pan, 5, nan}}},
        {"zero and negative zooms", {{Step::zoom, 0}, {Step::zoom, -5}, {Step::zoom, 1e-300}}},
        {"a pan of 2^53 each way", {{Step::zoom, 4}, {Step::pan, huge, huge}, {Step::end}, {Step::pan, -huge, -huge}}},
        {"a pan past the edge, then zoomed out",
         {{Step::zoom, 10}, {Step::pan, 1e6, -1e6}, {Step::end}, {Step::zoom, 0.5}, {Step::zoom, 1.2}}},
        {"pans that grow one drag", {{Step::zoom, 3}, {Step::pan, 800, 0}, {Step::pan, 8000, 3000}, {Step::pan, 1e9, 1e9}}},
        {"the page's sequence, then a flood", {}},
    };
    // The sequence a hostile page sent before 5 s of ordinary pinches and pans.
    auto& flood = cases[std::size(cases) - 1].steps;
    // The flood opens with six bad zooms, three bad pans and an end. It then runs 50000 rounds:
    // each zooms between 1 and 10.75 in steps of 0.25 and pans within ±2000 by ±1500, and every
    // tenth round ends the drag.
    for (const double z : {1e308, 3e38, nan, inf, 0.0, -5.0}) flood.push_back({Step::zoom, z});
    for (const double p : {1e308, nan, huge}) flood.push_back({Step::pan, p, p});
    flood.push_back({Step::end});
    for (int i = 0; i < 50000; ++i) {
        flood.push_back({Step::zoom, 1.0 + (i % 40) / 4.0});
        flood.push_back({Step::pan, double((i * 37) % 4000 - 2000), double((i * 53) % 3000 - 1500)});
        if (i % 10 == 9) flood.push_back({Step::end});
    }

    const QRectF view(0, 0, 1440, 900);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs at all four quarter turns, because the rotation changes the direction in
        // which a pan moves the frame.
        for (const double rotation : {0.0, 90.0, 180.0, 270.0}) {
            SCOPED_TRACE(rotation);
            PreviewGeometry g;
            g.createLayer();
            g.fit(view);
            for (const Step& s : c.steps) {
                if (s.kind == Step::zoom) g.setZoom(s.a);
                if (s.kind == Step::pan) g.pan(false, s.a, s.b, rotation);
                if (s.kind == Step::end) g.pan(true, 0, 0, rotation);
            }
            expectDrawableAndOnScreen(g, view);
            // An ASSERT inside the helper only leaves the helper, so the test checks for a fatal
            // failure and stops there.
            if (HasFatalFailure()) return;
        }
    }

    // A factor that is not a finite number changes nothing; the range holds at both ends.
    PreviewGeometry g;
    g.createLayer();
    g.fit(view);
    g.setZoom(2);
    const QRectF before = g.layerFrame();
    // NaN and infinity are refused and leave the frame as it was. A finite 1e308 or -5 is accepted
    // and clamped to the maximum or minimum zoom.
    EXPECT_FALSE(g.setZoom(nan));
    EXPECT_FALSE(g.setZoom(inf));
    EXPECT_EQ(g.layerFrame(), before);
    EXPECT_TRUE(g.setZoom(1e308));
    EXPECT_DOUBLE_EQ(g.currentZoomFactor(), PreviewGeometry::maximumZoom);
    EXPECT_TRUE(g.setZoom(-5));
    EXPECT_DOUBLE_EQ(g.currentZoomFactor(), PreviewGeometry::minimumZoom);
}

TEST(PreviewGeometry, OnlyFramesAScreenCanShowAreDrawable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A frame far larger than the view is still drawable. An empty or negative size, a NaN, an
    // origin of 2^53 or a size of 1e300 is not.
    EXPECT_TRUE(PreviewGeometry::isDrawable(QRectF(-6000, -3000, 12800, 7200)));
    for (const QRectF& f : {QRectF(), QRectF(0, 0, 0, 720), QRectF(0, 0, 1280, -720), QRectF(nan, 0, 1280, 720),
                            QRectF(9007199254740992.0, 0, 1280, 720), QRectF(0, 0, 1e300, 1e300)})
        EXPECT_FALSE(PreviewGeometry::isDrawable(f)) << f.x() << " " << f.width() << " " << f.height();
}
