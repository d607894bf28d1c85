/*
 * Widget tests for the control bar. They check that the named images are compiled in and draw
 * something, and how QVImageButton handles clicks, hover colours and size. Through BarFixture's
 * bar over a FakeCamera, they check the main buttons' order and state changes, the capture
 * thumbnail, the collapse tab's slide, opening and closing popovers, and the alert shown when no
 * save folder is set. Some tests post to or observe NotificationCenter::defaultCenter() or change
 * app-wide folder locations, so that state is shared between tests.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMessageBox>
#include <QTimer>
#include <QSlider>
#include <QTest>

#include "state/AppState.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "controlbar/ControlBarView.h"
#include "controlbar/NamedImages.h"
#include "controlbar/Popover.h"
#include "controlbar/QVImageButton.h"
#include "controlbar/BarFixture.h"
#include "controlbar/FakeCamera.h"
#include "support/QtWait.h"

using namespace qv::controlbar;
namespace nt = qv::app::notification;

namespace {

// Sends a synthetic enter or leave event straight to the widget, so its hover state changes
// without moving the real cursor. The enter event's local and scene point is (1,1), and its global
// point is mapped from the widget.
void hover(QWidget* w, bool inside) {
    if (inside) {
        QEnterEvent e(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
        QCoreApplication::sendEvent(w, &e);
    } else {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(w, &e);
    }
}

}  // namespace

// For every name the bar uses, the name must be known and its 32x32 drawing must have at least one
// pixel with alpha above zero. An image that exists but is fully transparent fails.
TEST(NamedImages, EveryNameTheBarUsesIsCompiledIn) {
    for (const char* name :
         {"toolbar_arrow_down", "toolbar_folder", "toolbar_openfile", "toolbar_freehand", "toolbar_freehand_on",
          "toolbar_viewer", "toolbar_zoom", "toolbar_zoom_in", "toolbar_zoom_out", "toolbar_freeze", "toolbar_resume",
          "toolbar_record", "toolbar_stop_recording", "toolbar_snapshot", "toolbar_view", "toolbar_browser",
          "toolbar_viewer_tunnel", "toolbar_viewer_doccam", "toolbar_lessons", "toolbar_record_camera",
          "toolbar_record_screen", "toolbar_rotate_left", "toolbar_rotate_right", "toolbar_camera_mirror",
          "toolbar_pip", "toolbar_full_screen", "close", "share"}) {
        EXPECT_TRUE(hasNamedImage(name)) << name;
        const QImage drawn = namedImage(name, QSize(32, 32)).toImage();
        ASSERT_FALSE(drawn.isNull()) << name;
        // The scan stops at the first pixel with any ink, so a drawn image costs only a few reads.
        bool anyInk = false;
        for (int y = 0; y < 32 && !anyInk; ++y)
            for (int x = 0; x < 32 && !anyInk; ++x) anyInk = qAlpha(drawn.pixel(x, y)) > 0;
        EXPECT_TRUE(anyInk) << name << " draws nothing";
    }
    EXPECT_FALSE(hasNamedImage("toolbar_nonexistent"));
}

TEST(QVImageButton, ClicksAnywhereInTheCellAndHoverColours) {
    int clicks = 0;
    // No colour (std::nullopt) and an action that counts clicks.
    QVImageButton plain("toolbar_snapshot", "Snapshot", "a tooltip", std::nullopt, [&] { ++clicks; });
    plain.show();
    // The cell is at least 64x64 even for a 32-pixel icon, which is why clicks away from the icon
    // matter below.
    EXPECT_GE(plain.width(), 64);
    EXPECT_GE(plain.height(), 64);
    EXPECT_TRUE(plain.toolTip().isEmpty()) << "the tooltip is kept, never shown";
    EXPECT_EQ(plain.tooltip(), "a tooltip");
    // The points are the top-left corner, the centre and near the top-right corner. All three must
    // count, so the whole cell is clickable and not just the icon.
    for (QPoint at : {QPoint(1, 1), QPoint(plain.width() / 2, plain.height() / 2), QPoint(plain.width() - 2, 2)})
        QTest::mouseClick(&plain, Qt::LeftButton, {}, at);
    EXPECT_EQ(clicks, 3);
    // A right click must not run the action.
    QTest::mouseClick(&plain, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 3);

    // An invalid QColor stands for no colour set.
    EXPECT_FALSE(plain.labelColor().isValid()) << "no colour: the default text colour";
    hover(&plain, true);
    EXPECT_TRUE(plain.hovered());
    EXPECT_EQ(plain.labelColor(), hoverColor);
    hover(&plain, false);
    EXPECT_FALSE(plain.labelColor().isValid());

    // A red button with an empty action: hover switches it to hoverColor, and leaving goes back to
    // red, not to no colour.
    QVImageButton red("toolbar_resume", "Resume", "", redColor, {});
    red.show();
    EXPECT_EQ(red.labelColor(), redColor);
    hover(&red, true);
    EXPECT_EQ(red.labelColor(), hoverColor);
    hover(&red, false);
    EXPECT_EQ(red.labelColor(), redColor);
    QTest::mouseClick(&red, Qt::LeftButton);  // no action: nothing happens
}

TEST(QVImageButton, TintedIconIsOneColourAndLongLabelsWiden) {
    // Only fully opaque pixels are compared. Pixels with alpha below 255 are not checked.
    const QImage tinted = tintedImage("toolbar_record", QSize(32, 32), redColor).toImage();
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (qAlpha(tinted.pixel(x, y)) == 255) {
                ASSERT_EQ(QColor(tinted.pixel(x, y)).rgb(), redColor.rgb());
            }
    // A long label makes the button wider than the 64-pixel cell, while the icon stays within
    // 32x32.
    QVImageButton wide("toolbar_view", "A very long label for one button", "", std::nullopt, {});
    wide.show();
    EXPECT_GT(wide.width(), 64);
    EXPECT_LE(wide.iconSize().width(), 32);
    EXPECT_LE(wide.iconSize().height(), 32);
}

using qv::test::BarFixture;

TEST_F(BarFixture, MainButtonsInOrderAndStateChanges) {
    EXPECT_EQ(mainButtons(), (std::vector<QString>{"toolbar_folder", "toolbar_freehand", "toolbar_zoom",
                                                   "toolbar_freeze", "toolbar_record", "toolbar_snapshot",
                                                   "toolbar_view"}));
    // Freeze is replaced by a red Resume button, and the camera counts exactly one pause toggle.
    QTest::mouseClick(view.button("toolbar_freeze"), Qt::LeftButton);
    ASSERT_TRUE(view.button("toolbar_resume"));
    EXPECT_EQ(view.button("toolbar_resume")->color(), redColor);
    EXPECT_EQ(camera.pauseToggles, 1);
    QTest::mouseClick(view.button("toolbar_snapshot"), Qt::LeftButton);
    EXPECT_EQ(camera.photos, 1);

    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::green);
    // Posting ImageCaptured with an image and a url puts a "lastCapture" thumbnail first among the
    // main buttons. The thumbnail is 56x56 whatever the 40x20 picture's size.
    qv::app::post(nt::ImageCaptured, {{"image", picture}, {"url", QUrl::fromLocalFile("/tmp/shot.png")}});
    EXPECT_EQ(mainButtons().front(), "lastCapture");
    ASSERT_TRUE(view.thumbnail());
    EXPECT_EQ(view.thumbnail()->size(), QSize(56, 56));
    QVariantMap opened;
    QObject owner;
    // Stores the userInfo of the OpenSideBySide notification that the thumbnail click posts, so
    // its url can be compared with the one captured.
    qv::app::NotificationCenter::defaultCenter().addObserver(&owner, nt::OpenSideBySide,
                                                             [&](const qv::app::Notification& n) { opened = n.userInfo; });
    QTest::mouseClick(view.thumbnail(), Qt::LeftButton);
    EXPECT_EQ(opened.value("url").toUrl(), QUrl::fromLocalFile("/tmp/shot.png"));
}

TEST_F(BarFixture, CollapseTabHidesTheBarAndKeepsPopoverFlags) {
    // Flags of popovers that open no window of their own here, set and unset: collapsing and
    // restoring leaves every one as it was.
    auto& m = view.model();
    // The flags are mixed true and false, so a collapse that reset them all to one value would be
    // caught.
    m.showPopoverZoom = false;
    m.showPopoverFocus = true;
    m.showPopoverAdjust = false;
    m.showPopoverSettings = true;
    auto flags = [&] {
        return std::vector<bool>{m.showPopoverZoom,     m.showPopoverViewOption, m.showPopoverFocus, m.showPopoverAdjust,
                                 m.showPopoverSettings, m.showPopoverRecord,     m.showPopoverViewer};
    };
    const std::vector<bool> before = flags();
    // Clicking the tab sets hideControlBar at once, but the bar is hidden only when the slide-out
    // ends, which may take up to 10000 ms.
    QTest::mouseClick(view.collapseTab(), Qt::LeftButton);
    EXPECT_TRUE(view.model().hideControlBar);
    EXPECT_FALSE(view.bar()->isHidden()) << "it slides out first";
    ASSERT_TRUE(qv::test::waitUntil([&] { return view.bar()->isHidden(); }, 10000));
    // Once collapsed, the view is under 30 pixels tall with no slide offset left.
    EXPECT_LT(view.height(), 30);
    EXPECT_EQ(view.slideOffset(), 0);
    // The second click shows the bar at once with a positive offset, and the offset is then
    // animated back to 0.
    QTest::mouseClick(view.collapseTab(), Qt::LeftButton);
    EXPECT_FALSE(view.bar()->isHidden());
    EXPECT_GT(view.slideOffset(), 0) << "and slides in from below";
    ASSERT_TRUE(qv::test::waitUntil([&] { return view.slideOffset() == 0; }, 10000));
    EXPECT_EQ(flags(), before) << "a popover flag changed";
}

TEST_F(BarFixture, PopoversOpenAtTheirButtonAndCloseOnAnOutsideClick) {
    // The view button opens the ViewOption popover, and its rotate and PIP buttons can then be
    // found by icon name.
    QTest::mouseClick(view.button("toolbar_view"), Qt::LeftButton);
    Popover* popover = view.popover("ViewOption");
    ASSERT_TRUE(qv::test::waitUntil([&] { return popover->isVisible(); }, 10000));
    EXPECT_TRUE(view.button("toolbar_rotate_left"));
    EXPECT_TRUE(view.button("toolbar_pip"));
    // Mirror leaves it open; PIP closes it.
    QTest::mouseClick(view.button("toolbar_camera_mirror"), Qt::LeftButton);
    EXPECT_TRUE(popover->isVisible());
    QTest::mouseClick(view.button("toolbar_pip"), Qt::LeftButton);
    EXPECT_TRUE(qv::test::waitUntil([&] { return !popover->isVisible(); }, 10000));
    EXPECT_FALSE(view.model().showPopoverViewOption);

    QTest::mouseClick(view.button("toolbar_zoom"), Qt::LeftButton);
    Popover* zoom = view.popover("Zoom");
    ASSERT_TRUE(qv::test::waitUntil([&] { return zoom->isVisible(); }, 10000));
    // The slider value 250 reaches the camera as zoom 2.5, so the slider works in hundredths of
    // the zoom factor.
    view.zoomSlider()->setValue(250);
    EXPECT_EQ(camera.zooms.back(), 2.5);
    // Hiding the popover directly must also clear the model's showPopoverZoom flag.
    zoom->hide();  // what a click outside the popup does
    EXPECT_FALSE(view.model().showPopoverZoom);
}

TEST_F(BarFixture, FilesWithoutASaveFolderShowsTheAlert) {
    // Clearing the folder locations leaves no save folder, which is the case that shows the alert.
    qv::app::setFolderLocations(nullptr);
    QString shown;
    // The timer fires 200 ms later, inside the modal box's event loop. It reads the box's text and
    // accepts it so the click can return; shown is checked only after mouseClick returns.
    QTimer::singleShot(200, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    QTest::mouseClick(view.button("toolbar_folder"), Qt::LeftButton);
    EXPECT_EQ(shown,
              "No Permissions granted to save files on your computer, please restart app and choose a folder to save "
              "files!");
}
