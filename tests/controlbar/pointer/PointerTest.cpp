#include <gtest/gtest.h>

#include <QCursor>
#include <QImage>
#include <QTest>
#include <QUrl>

#include "controlbar/NamedImages.h"
#include "controlbar/BarFixture.h"
#include "controlbar/QVImageButton.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "support/QtWait.h"

#include <optional>

// The bar under the real pointer of a display of its own: entering and leaving come from the X
// server, and no other test's window lies under the pointer or moves it.

using namespace qv::controlbar;
namespace nt = qv::app::notification;

using qv::test::BarFixture;

TEST_F(BarFixture, TheHighlightFollowsThePointerWhenTheBarIsRebuilt) {
    // The pointer rests on Snapshot; the capture puts a thumbnail first, so every button moves.
    QVImageButton* snapshot = view.button("toolbar_snapshot");
    // The real pointer of the shared screen goes back where it rested once the test ends.
    const struct PointerBack {
        QPoint at = QCursor::pos();
        ~PointerBack() { QCursor::setPos(at); }
    } pointerBack;
    QCursor::setPos(snapshot->mapToGlobal(snapshot->rect().center()));
    ASSERT_TRUE(qv::test::waitUntil([&] { return view.button("toolbar_snapshot")->hovered(); }, 10000));
    QTest::mouseClick(snapshot, Qt::LeftButton);
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::green);
    qv::app::post(nt::ImageCaptured, {{"image", picture}, {"url", QUrl::fromLocalFile("/tmp/shot.png")}});
    ASSERT_TRUE(view.thumbnail());
    auto underPointer = [](QVImageButton* b) { return b->isVisible() && b->rect().contains(b->mapFromGlobal(QCursor::pos())); };
    // Only the button under the pointer is highlighted, once the bar is laid out again.
    EXPECT_TRUE(qv::test::waitUntil([&] {
        for (auto* b : view.findChildren<QVImageButton*>())
            if (b->hovered() != underPointer(b)) return false;
        return true;
    }, 3000));
    for (auto* b : view.findChildren<QVImageButton*>())
        EXPECT_EQ(b->hovered(), underPointer(b)) << b->objectName().toStdString();
}

// A button rebuilt under the resting pointer takes the highlight, and gives it up when the pointer
// leaves, however it leaves: onto the bar beside it, or out of the window in one move. Pause
// becomes a red Resume under the pointer, and Resume a Pause again.
TEST_F(BarFixture, AButtonRebuiltUnderThePointerLosesTheHighlightWhenThePointerLeaves) {
    const struct PointerBack {
        QPoint at = QCursor::pos();
        ~PointerBack() { QCursor::setPos(at); }
    } pointerBack;
    struct Case {
        const char* name;
        const char* before;  // the button clicked
        const char* after;   // the button rebuilt in its place
        std::optional<QColor> colour;
        bool outOfWindow;
    } cases[] = {
        {"Pause, then out of the window", "toolbar_freeze", "toolbar_resume", redColor, true},
        {"Resume, then out of the window", "toolbar_resume", "toolbar_freeze", std::nullopt, true},
        {"Pause, then onto the bar beside it", "toolbar_freeze", "toolbar_resume", redColor, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVImageButton* clicked = view.button(c.before);
        ASSERT_NE(clicked, nullptr);
        QCursor::setPos(clicked->mapToGlobal(clicked->rect().center()));
        ASSERT_TRUE(qv::test::waitUntil([&] { return clicked->hovered(); }, 10000));
        QTest::mouseClick(clicked, Qt::LeftButton, {}, clicked->rect().center());
        QVImageButton* rebuilt = view.button(c.after);
        ASSERT_NE(rebuilt, nullptr);
        ASSERT_TRUE(qv::test::waitUntil([&] { return rebuilt->hovered(); }, 10000)) << "under the pointer";
        EXPECT_EQ(rebuilt->labelColor(), hoverColor);
        const QPoint away = c.outOfWindow ? view.mapToGlobal(QPoint(view.width() + 40, view.height() + 40))
                                          : view.bar()->mapToGlobal(QPoint(view.bar()->width() - 2, view.bar()->height() / 2));
        QCursor::setPos(away);
        EXPECT_TRUE(qv::test::waitUntil([&] { return !rebuilt->hovered(); }, 5000)) << "the highlight stays";
        EXPECT_EQ(rebuilt->labelColor(), c.colour.value_or(QColor()));
    }
}
