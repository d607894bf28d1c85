/*
 * Checks the root view's gesture and layout rules as plain values, with no widget involved. Each
 * rule object is fed presses, moves, magnifications or window sizes, and its returned optional or
 * public fields are compared with worked numbers. Pinch and wheel input become camera zoom levels.
 * Two gates decide when a drag or pinch has really begun. The remaining types keep a shown
 * picture's zoom and offset, a floating panel's position and size, and a camera window's
 * displacement.
 */
#include <gtest/gtest.h>

#include "app/rootview/PanelRules.h"

using namespace qv::app;

// The zoom asked for is the zoom at the pinch's start times the magnification's magnitude, kept
// between 0.5 and 10: 4 × 3 = 12 gives 10, and 2 × 0.1 = 0.2 gives 0.5.
TEST(CameraPinch, FactorFromThePinchStartWithinLimits) {
    struct Case {
        double startZoom;
        std::vector<double> magnifications;
        std::vector<double> asked;
    } cases[] = {
        {4.0, {3.0}, {10.0}},
        {2.0, {0.1}, {0.5}},
        {1.0, {-2.0}, {2.0}},              // a negative magnification counts by its magnitude
        {2.0, {1.5, 2.0, 0.5}, {3.0, 4.0, 1.0}},  // the start is read once per pinch
        {0.5, {0.5}, {0.5}},
    };
    for (const auto& c : cases) {
        CameraPinch pinch;
        std::vector<double> asked;
        double current = c.startZoom;
        for (double m : c.magnifications) {
            // The last argument says a camera is there; with one, every change returns a zoom,
            // always based on the start read at the first change.
            auto z = pinch.changed(m, current, true);
            ASSERT_TRUE(z);
            asked.push_back(*z);
            current = 7.0;  // zoom changed by someone else during the pinch: overwritten
        }
        EXPECT_EQ(asked, c.asked) << c.startZoom;
        // ended() forgets the start, so the next pinch reads the current zoom afresh.
        pinch.ended();
        EXPECT_FALSE(pinch.pinchGestureStart());
    }
    // Without a camera changed() returns nothing, yet the zoom it was given is still stored as the
    // start.
    CameraPinch none;
    EXPECT_FALSE(none.changed(2.0, 3.0, false));
    EXPECT_EQ(none.pinchGestureStart(), 3.0) << "without a camera only the start is kept";
    // One wheel notch of 120 magnifies by 1.1, and a notch the other way by its inverse.
    EXPECT_NEAR(CameraPinch::wheelMagnification(120), 1.1, 1e-12);
    EXPECT_NEAR(CameraPinch::wheelMagnification(-120), 1 / 1.1, 1e-12);
}

// Nothing is reported until the pointer is at least 10 from the press: (6, 8) lies exactly 10 away
// and counts, (9.9, 0) does not. A report is the translation from the press, not from the previous
// move.
TEST(DragGate, BeginsAfterTenAndReportsTheWholeTranslation) {
    struct Case {
        std::vector<QPointF> moves;
        std::vector<bool> reported;
        bool endsAsDrag;
    } cases[] = {
        {{{5, 0}, {9.9, 0}}, {false, false}, false},
        {{{6, 8}}, {true}, true},  // exactly 10 away
        {{{12, 0}, {3, 0}}, {true, true}, true},  // once begun, coming back still counts
    };
    for (const auto& c : cases) {
        DragGate gate;
        gate.press({100, 100});
        for (std::size_t i = 0; i < c.moves.size(); ++i) {
            auto t = gate.move(QPointF(100, 100) + c.moves[i]);
            EXPECT_EQ(bool(t), c.reported[i]) << i;
            if (t) {
                EXPECT_EQ(*t, c.moves[i]);
            }
        }
        // release returns a value only where the drag had begun, and in every case leaves the gate
        // inactive.
        EXPECT_EQ(bool(gate.release(QPointF(100, 100) + c.moves.back())), c.endsAsDrag);
        EXPECT_FALSE(gate.active());
    }
}

// The pinch begins only once the scale is more than a hundredth from 1: 1.005 and 0.995 are not,
// 1.02 is. end() says whether it had begun and clears it, so a second end() is false.
TEST(PinchGate, BeginsAfterOneHundredthOfScale) {
    PinchGate gate;
    EXPECT_FALSE(gate.change(1.005));
    EXPECT_FALSE(gate.change(0.995));
    EXPECT_TRUE(gate.change(1.02));
    EXPECT_TRUE(gate.change(1.0));  // begun: every change counts
    EXPECT_TRUE(gate.end());
    EXPECT_FALSE(gate.end());
}

// doubleTap turns a scale of exactly 1 into 2 and any other, 1.0001 included, into 1, sets
// lastScale to match and clears the offset.
TEST(SideBySidePicture, DoubleTapPinchAndDrags) {
    struct Case {
        double scale;
        double after;
    } taps[] = {{1.0, 2.0}, {2.0, 1.0}, {1.0001, 1.0}, {0.5, 1.0}};
    for (const auto& c : taps) {
        SideBySidePicture p;
        p.scale = c.scale;
        p.viewState = {30, 40};
        p.doubleTap();
        EXPECT_EQ(p.scale, c.after) << c.scale;
        EXPECT_EQ(p.lastScale, c.after);
        EXPECT_EQ(p.viewState, QPointF());
        p.pinchChanged(1.5);  // the next pinch continues from the new scale
        // A pinch multiplies lastScale, here the double tap's result, by the magnification: 1.5 ×
        // 2 gives 3.
        EXPECT_DOUBLE_EQ(p.scale, 1.5 * c.after);
    }
    SideBySidePicture p;
    // A magnification of −3 counts as 3; pinchEnded stores it as lastScale, so the next pinch of 2
    // reaches 6.
    p.pinchChanged(-3.0);
    p.pinchEnded();
    EXPECT_EQ(p.lastScale, 3.0);
    p.pinchChanged(2.0);
    EXPECT_EQ(p.scale, 6.0) << "no limit";
    p.dragChanged({50, 20});
    // With no drag end between them, the second drag's translation replaces the first instead of
    // adding to it.
    p.dragChanged({-5, 7});  // a second drag: its own translation only
    EXPECT_EQ(p.viewState, QPointF(-5, 7));
    p.reset();
    EXPECT_EQ(p.scale, 1.0);
    EXPECT_EQ(p.viewState, QPointF());
}

// As these numbers show, a new panel is 600 × 500 at (100, 100): a resize by (900, 50) makes it
// 1500 × 550, a move by (−150, 20) puts it at (−50, 120).
TEST(BrowserPanelGeometry, MovesResizesAndLimits) {
    const QSizeF window(1600, 1000);
    {
        // Within 32 of both the right and bottom edges the drag resizes.
        BrowserPanelGeometry g;
        // The drag's start is in the panel's own coordinates: (590, 490) is within 32 of both far
        // edges of 600 × 500.
        g.dragChanged({590, 490}, {900, 50});
        EXPECT_TRUE(g.isResizing);
        EXPECT_EQ(g.frame, QSizeF(1500, 550)) << "during the drag a resize may pass the limit";
        EXPECT_EQ(g.dragged, QPointF(100, 100));
        // On drag end the width is held to the window width less 100 and the height to its height
        // less 100: 1500 is exactly 1600 − 100, and later 550 + 900 = 1450 ends at 900.
        g.dragEnded({1200, 50}, window);
        EXPECT_EQ(g.frame, QSizeF(1500, 550)) << "ends at W - 100";
        EXPECT_EQ(g.frameAccumulated, g.frame);
        EXPECT_FALSE(g.isResizing);
        g.dragChanged({1490, 540}, {0, 900});
        g.dragEnded({0, 900}, window);
        EXPECT_EQ(g.frame.height(), 900) << "ends at H - 100";
    }
    {
        BrowserPanelGeometry g;
        g.dragChanged({300, 200}, {-150, 20});
        EXPECT_FALSE(g.isResizing);
        EXPECT_EQ(g.dragged, QPointF(-50, 120));
        g.dragEnded({-150, 20}, window);
        EXPECT_EQ(g.dragged, QPointF(0, 120)) << "snaps to the left edge, keeps its height";
        EXPECT_EQ(g.accumulated, g.dragged);
        // (0, 120) + (3000, −500) is (3000, −380); at the end only the negative y is brought to 0.
        g.dragChanged({10, 10}, {3000, -500});
        g.dragEnded({3000, -500}, window);
        EXPECT_EQ(g.dragged, QPointF(3000, 0)) << "beyond the right edge stays; above the top snaps";
    }
    {
        // Only the right edge near, not the bottom: a move.
        BrowserPanelGeometry g;
        // (595, 100) is within 32 of the right edge but 400 from the bottom of a 500 high panel,
        // so the drag moves it.
        g.dragChanged({595, 100}, {10, 10});
        EXPECT_FALSE(g.isResizing);
        // A resize never leaves the panel too small to use.
        g.dragChanged({595, 495}, {-2000, -2000});
        EXPECT_EQ(g.frame, QSizeF(BrowserPanelGeometry::minimumWidth, BrowserPanelGeometry::minimumHeight));
        g.dragEnded({-2000, -2000}, window);
        EXPECT_EQ(g.frame, QSizeF(BrowserPanelGeometry::minimumWidth, BrowserPanelGeometry::minimumHeight));
    }
    // Opening into a 1500 × 900 window lays the panel out at 1000 × 700 and (100, 100), live and
    // accumulated values alike, whatever it was before.
    BrowserPanelGeometry g;
    g.dragged = g.accumulated = {700, 10};
    g.layoutAfterOpening({1500, 900});
    EXPECT_EQ(g.frame, QSizeF(1000, 700));
    EXPECT_EQ(g.frameAccumulated, g.frame);
    EXPECT_EQ(g.dragged, QPointF(100, 100));
    EXPECT_EQ(g.accumulated, QPointF(100, 100));
}

// Full screen entered and left: the panel laid out in one window keeps its share of the next, so
// that it lies inside it, and the old window gives back the old panel.
TEST(BrowserPanelGeometry, FollowsTheWindowsSize) {
    const QSizeF screen(2560, 1440), normal(1280, 800);
    const struct {
        const char* what;
        QPointF dragged;
        QSizeF frame;
        QSizeF from, to;
        QPointF draggedAfter;
        QSizeF frameAfter;
    } cases[] = {
        {"laid out full screen, then left", {100, 100}, {2560 / 1.5, 1240}, screen, normal, {50, 800 / 14.4},
         {1280 / 1.5, 1240 / 1.8}},
        {"laid out in the window, then full screen", {100, 100}, {1280 / 1.5, 600}, normal, screen, {200, 180},
         {2560 / 1.5, 1080}},
        {"made as small as may be, then a smaller window", {0, 0}, {200, 150}, screen, normal, {0, 0}, {200, 150}},
        {"no size before (not yet shown)", {100, 100}, {600, 500}, {}, normal, {100, 100}, {600, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BrowserPanelGeometry g;
        g.dragged = g.accumulated = c.dragged;
        g.frame = g.frameAccumulated = c.frame;
        // Position and size are scaled per axis by new over old window size: 2560 to 1280 halves
        // x, 1440 to 800 turns y 100 into 800/14.4 ≈ 55.6 and height 1240 into 1240/1.8. A 200 ×
        // 150 panel keeps its size, and an empty old size changes nothing.
        g.windowResized(c.from, c.to);
        EXPECT_NEAR(g.dragged.x(), c.draggedAfter.x(), 1e-6);
        EXPECT_NEAR(g.dragged.y(), c.draggedAfter.y(), 1e-6);
        EXPECT_EQ(g.accumulated, g.dragged);
        EXPECT_NEAR(g.frame.width(), c.frameAfter.width(), 1e-6);
        EXPECT_NEAR(g.frame.height(), c.frameAfter.height(), 1e-6);
        EXPECT_EQ(g.frameAccumulated, g.frame);
        if (!c.from.isEmpty()) {
            EXPECT_LE(g.dragged.x() + g.frame.width(), c.to.width()) << "beyond the window's right edge";
            EXPECT_LE(g.dragged.y() + g.frame.height(), c.to.height()) << "beyond the window's bottom edge";
        }
        // Back to the first window: the first panel again.
        if (c.frame.width() > BrowserPanelGeometry::minimumWidth * 2 && !c.from.isEmpty()) {
            // Only panels wider than twice the minimum come back: halving them never meets the
            // minimum, so scaling back restores the first width and y.
            g.windowResized(c.to, c.from);
            EXPECT_NEAR(g.frame.width(), c.frame.width(), 1e-6);
            EXPECT_NEAR(g.dragged.y(), c.dragged.y(), 1e-6);
        }
    }
}

// dragChanged shows pipOffsetNew plus its translation in pipOffset, and dragEnded adds its own
// translation to pipOffsetNew: (0, 0) + (30, 50), then (30, 50) + (−10, 0) gives (20, 50).
TEST(FloatingCameraOffset, BothWindowsShareOneDisplacement) {
    FloatingCameraOffset o;
    o.dragChanged({30, 40});
    EXPECT_EQ(o.pipOffset, QPointF(30, 40));
    EXPECT_EQ(o.pipOffsetNew, QPointF());
    o.dragEnded({30, 50});
    o.dragChanged({-10, 0});
    EXPECT_EQ(o.pipOffset, QPointF(20, 50));
    o.dragEnded({-10, 0});
    EXPECT_EQ(o.pipOffsetNew, QPointF(20, 50));
}
