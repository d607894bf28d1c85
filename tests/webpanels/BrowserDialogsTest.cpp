// The desktop's boxes for a page's alert, confirm and prompt and for a link of another scheme, as
// the teacher meets them: the offer to stop a page's dialogs is a check box on the box that
// carries it and on no other, and what a page wrote is shown as the text it is.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "support/TestPictures.h"
#include "webpanels/BrowserDialogs.h"

using namespace qv::webpanels;

namespace {

// Once the next box is up (the call that shows it waits in it), `answer` looks at it and closes it.
void whenBoxShows(std::function<void(QMessageBox*)> answer) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, answer = std::move(answer)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        answer(box);
    });
    poll->start();
}

QAbstractButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text) return button;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// The page's text under the box's main text.
QLabel* pageText(QMessageBox* box) { return box->findChild<QLabel*>("qt_msgbox_informativelabel"); }

}  // namespace

TEST(BrowserDialogsDesktop, TheOfferToStopIsACheckBoxAndThePagesTextIsPlainText) {
    const std::shared_ptr<BrowserDialogs> dialogs = desktopBrowserDialogs();
    const QString markup = "<b>Bold</b> <img src='file:///etc/hostname'>";
    const struct {
        const char* kind;
        bool offered;
        bool tick;
        const char* button;
    } cases[] = {
        {"alert", false, false, "OK"},
        {"alert", true, true, "OK"},
        {"confirm", true, true, "Cancel"},
        {"confirm", true, false, "OK"},
        {"prompt", false, false, "Submit"},
        {"prompt", true, true, "Submit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.offered ? " offered" : "") + (c.tick ? " ticked" : ""));
        bool looked = false;
        whenBoxShows([&](QMessageBox* box) {
            looked = true;
            QLabel* text = pageText(box);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->text(), markup);
            EXPECT_EQ(text->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->isModal(), true);
            if (!c.offered) {
                EXPECT_EQ(box->checkBox(), nullptr) << "the first dialog carries no offer";
            } else {
                ASSERT_NE(box->checkBox(), nullptr);
                EXPECT_EQ(box->checkBox()->text(), "Prevent this page from creating additional dialogs");
                EXPECT_TRUE(box->checkBox()->isVisible());
                EXPECT_FALSE(box->checkBox()->isChecked());
                if (c.tick) QTest::mouseClick(box->checkBox(), Qt::LeftButton, {}, QPoint(8, box->checkBox()->height() / 2));
                EXPECT_EQ(box->checkBox()->isChecked(), c.tick);
            }
            if (auto* field = box->findChild<QLineEdit*>()) QTest::keyClicks(field, "typed");
            qv::test::saveTestPicture(box->grab().toImage(), QString("dialog-%1%2.png").arg(c.kind, c.offered ? "-offer" : ""));
            if (QAbstractButton* button = buttonNamed(box, c.button)) button->click();
        });
        StopDialogsOffer offer;
        offer.offered = c.offered;
        const QString kind = c.kind;
        if (kind == "alert") {
            dialogs->alert(nullptr, markup, offer);
        } else if (kind == "confirm") {
            EXPECT_EQ(dialogs->confirm(nullptr, markup, offer), QString(c.button) == "OK");
        } else {
            EXPECT_EQ(dialogs->prompt(nullptr, markup, offer), "typed");
        }
        EXPECT_TRUE(looked);
        EXPECT_EQ(offer.taken, c.tick);
    }
}

// A link of another scheme: the box names the address as its text and opens it only on "Open".
TEST(BrowserDialogsDesktop, OpeningALinkOfAnotherSchemeAsksFirst) {
    const std::shared_ptr<BrowserDialogs> dialogs = desktopBrowserDialogs();
    const QUrl url("mailto:teacher@example.org?subject=<b>Hello</b>");
    for (const char* answer : {"Open", "Cancel"}) {
        SCOPED_TRACE(answer);
        whenBoxShows([&](QMessageBox* box) {
            EXPECT_EQ(box->text(), "Open this link with another program?");
            QLabel* text = pageText(box);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->text(), url.toDisplayString());
            EXPECT_EQ(text->textFormat(), Qt::PlainText);
            qv::test::saveTestPicture(box->grab().toImage(), "dialog-open-externally.png");
            if (QAbstractButton* button = buttonNamed(box, answer)) button->click();
        });
        EXPECT_EQ(dialogs->confirmOpenExternally(nullptr, url), QString(answer) == "Open");
    }
}
