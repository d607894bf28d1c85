/*
 * Checks that the Wendle edition's control bar swaps its button set once a camera starts. Before
 * the start it shows the rotate buttons and lacks open-file and viewer; after the camera list and
 * a started camera are posted, open-file and viewer appear and the rotate buttons go. The viewer
 * button then opens the Browsers popover, whose four entries are checked, and choosing lessons
 * must post OpenBrowser with lessons mode and close the popover. The application id is set first,
 * before anything reads the edition.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "state/AppState.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "controlbar/ControlBarView.h"
#include "controlbar/Popover.h"
#include "controlbar/QVImageButton.h"
#include "controlbar/FakeCamera.h"
#include "support/QtWait.h"
#include "util/BuildInfo.h"

using namespace qv::controlbar;
namespace nt = qv::app::notification;

TEST(WendleControlBar, EditionButtonsAppearWithCameraStarted) {
    // The only test of this executable: nothing has read the edition yet.
    qv::app::setApplicationId(QString::fromUtf8(qv::util::build::wendleApplicationId));
    ASSERT_TRUE(qv::app::isWendleEdition());
    qv::test::FakeCamera camera;
    // The started notification below names index 1, the second of these entries.
    camera.list = {{true, false}, {false, false}};
    ControlBarView view([&]() -> CameraPort* { return &camera; });
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // Until the camera runs, even this edition shows the other edition's set.
    EXPECT_FALSE(view.button("toolbar_openfile"));
    EXPECT_FALSE(view.button("toolbar_viewer"));
    EXPECT_TRUE(view.button("toolbar_rotate_left"));
    EXPECT_TRUE(view.button("toolbar_rotate_right"));

    qv::app::post(nt::Camera_List_Ready);
    qv::app::post(nt::CameraStarted, {{"vemoCamera", QVariant(1)}});
    EXPECT_TRUE(view.button("toolbar_openfile"));
    ASSERT_TRUE(view.button("toolbar_viewer"));
    EXPECT_FALSE(view.button("toolbar_rotate_left"));
    EXPECT_FALSE(view.button("toolbar_rotate_right"));
    EXPECT_TRUE(view.model().toggleModel.allowDocCam) << "the document camera stays offered";

    QTest::mouseClick(view.button("toolbar_viewer"), Qt::LeftButton);
    ASSERT_TRUE(qv::test::waitUntil([&] { return view.popover("Browsers")->isVisible(); }, 10000));
    for (const char* entry : {"toolbar_browser", "toolbar_viewer_tunnel", "toolbar_viewer_doccam", "toolbar_lessons"})
        EXPECT_TRUE(view.button(entry)) << entry;
    QVariantMap opened;
    QObject owner;
    // Records the user info of the OpenBrowser notification the lessons entry posts.
    qv::app::NotificationCenter::defaultCenter().addObserver(&owner, nt::OpenBrowser,
                                                             [&](const qv::app::Notification& n) { opened = n.userInfo; });
    QTest::mouseClick(view.button("toolbar_lessons"), Qt::LeftButton);
    // Lessons mode on, PDF mode off: the two flags the entry sends.
    EXPECT_EQ(opened, (QVariantMap{{"pdfMode", false}, {"lessonsMode", true}}));
    // Choosing an entry also closes the popover.
    EXPECT_TRUE(qv::test::waitUntil([&] { return !view.popover("Browsers")->isVisible(); }, 10000));
}
