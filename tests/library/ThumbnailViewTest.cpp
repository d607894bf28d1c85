/*
 * Drives a ThumbnailView cell with hover and click events and checks how its hover control acts
 * for each source. A "gif" cell removes its item at once. An "archive" cell asks through a message
 * box before it deletes the file from disk, and so does a "library" cell, with other wording. A
 * cell that shows favorites toggles the flag instead. CellFixture writes one red PNG per test into
 * a temporary folder and wraps it in an item. It counts calls to the view's two callbacks, so each
 * test can check which one a click reached. Other tests cover names that look like markup,
 * removals the disk refuses, cells without a picture, and drag data.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>

#include "library/ThumbnailView.h"
#include "LibraryTestSupport.h"
#include "state/Failures.h"
#include "support/QtWait.h"
#include "support/RefusingFolder.h"

using namespace qv::library;
using qv::test::clickAt;
using qv::test::hoverAt;

namespace {

struct CellFixture : ::testing::Test {
    QTemporaryDir dir;
    QString file;
    LibraryFilePtr item;
    // Counts calls to the first and second callbacks given to the view, which are the remove and
    // tap callbacks; tests compare them with 0 or 1.
    int removed = 0;
    int clicked = 0;

    void SetUp() override {
        file = qv::test::writePng(dir.filePath("20260101_101010.png"), Qt::red);
        item = qv::test::itemWithPicture(file);
    }
    // Shows the view at the size of its own hint, so points taken from thumbnailRect() and
    // hoverControlRect() lie inside the shown widget.
    std::unique_ptr<ThumbnailView> cell(const QString& source, bool showFav = false) {
        auto view = std::make_unique<ThumbnailView>(
            source, showFav, item, [this] { ++removed; }, [this] { ++clicked; });
        view->resize(view->sizeHint());
        view->show();
        return view;
    }
    // With yes=true this returns the alert's AcceptRole button, and with yes=false the first
    // button of any other role; it returns nullptr when no alert is open or no button matches.
    QPushButton* alertButton(ThumbnailView& view, bool yes) {
        QMessageBox* alert = view.deleteAlert();
        if (!alert) return nullptr;
        for (QAbstractButton* b : alert->buttons())
            if ((alert->buttonRole(b) == QMessageBox::AcceptRole) == yes) return qobject_cast<QPushButton*>(b);
        return nullptr;
    }
};

// For a gif frame the delete control calls the remove callback at once: no alert opens, the file
// stays on disk, and the click does not count as a tap.
TEST_F(CellFixture, GifFrameDeleteButtonRemovesAtOnceAndKeepsTheFile) {
    auto view = cell("gif");
    hoverAt(view.get(), view->thumbnailRect().center());
    ASSERT_TRUE(view->showsDeleteButton());
    clickAt(view.get(), view->hoverControlRect().center());
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(view->deleteAlert(), nullptr);
    EXPECT_FALSE(view->showingDeleteAlert());
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(clicked, 0);
}

TEST_F(CellFixture, ArchiveCellAsksThenDeletesTheFileOnYes) {
    auto view = cell("archive");
    hoverAt(view.get(), view->thumbnailRect().center());
    clickAt(view.get(), view->hoverControlRect().center());
    ASSERT_TRUE(view->showingDeleteAlert());
    ASSERT_TRUE(view->deleteAlert());
    EXPECT_EQ(view->deletingLibraryFile(), item);
    EXPECT_EQ(view->deleteAlert()->text(), "Are you sure you want to delete this file?");
    // The name drops the extension: "20260101_101010.png" is shown as "20260101_101010".
    EXPECT_EQ(view->deleteAlert()->informativeText(),
              "20260101_101010\n\n This will DELETE the file from your computer.");
    EXPECT_EQ(removed, 0);
    alertButton(*view, true)->click();
    // The remove callback is awaited with waitUntil, not checked right after the click.
    EXPECT_TRUE(qv::test::waitUntil([&] { return removed == 1; }));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(view->showingDeleteAlert());
}

TEST_F(CellFixture, CancelLeavesFileAndRow) {
    auto view = cell("archive");
    view->requestDeletion();
    ASSERT_TRUE(view->deleteAlert());
    alertButton(*view, false)->click();
    EXPECT_TRUE(qv::test::waitUntil([&] { return !view->showingDeleteAlert(); }));
    // Keeps the event loop running 50 ms longer, so a late removal would still show up in
    // `removed`.
    qv::test::spin(50);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(view->deletingLibraryFile(), item);  // kept until the next request
}

TEST_F(CellFixture, LibraryCellAsksAboutTheBarWithTheBareName) {
    auto view = cell("library");
    view->requestDeletion();
    ASSERT_TRUE(view->deleteAlert());
    EXPECT_EQ(view->deleteAlert()->text(), "Are you sure you want to remove this file from the plimsk bar?");
    EXPECT_EQ(view->deleteAlert()->informativeText(), "20260101_101010");
    view->deleteAlert()->reject();
}

// A file's name is shown as it is, also when it looks like markup.
TEST_F(CellFixture, TheNameInTheQuestionIsPlainText) {
    item->name = "<b>Test</b> &amp; <i>answers</i>";
    auto view = cell("archive");
    view->requestDeletion();
    ASSERT_TRUE(view->deleteAlert());
    // Qt's object name for the informative label lets the test check the label's text format,
    // which informativeText() alone does not reveal.
    auto* informative = view->deleteAlert()->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_TRUE(informative);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    // The check uses startsWith because the archive wording appends the line about deleting from
    // the computer.
    EXPECT_TRUE(informative->text().startsWith("<b>Test</b> &amp; <i>answers</i>"));
    view->deleteAlert()->reject();
}

TEST_F(CellFixture, FailedRemovalStillDropsTheItem) {
    auto view = cell("archive");
    // The file is already gone, so the deletion on disk fails; the callback must still fire once.
    QFile::remove(file);
    view->requestDeletion();
    alertButton(*view, true)->click();
    EXPECT_TRUE(qv::test::waitUntil([&] { return removed == 1; }));
}

// A converted presentation is a folder and goes whole; a link goes as a link, and what it points
// to (outside the list's folder) stays as it is.
TEST_F(CellFixture, FoldersGoWholeAndLinksGoAsLinks) {
    QDir(dir.path()).mkpath("elsewhere/Lesson");
    const QString outside = dir.filePath("elsewhere/Lesson/Lesson.001.png");
    qv::test::writePng(outside, Qt::blue);
    QDir(dir.path()).mkpath("list/Lesson");
    qv::test::writePng(dir.filePath("list/Lesson/Lesson.001.png"), Qt::blue);
    // list/Linked links to the folder elsewhere/Lesson, and list/alias.png links to the file
    // inside it.
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere/Lesson"), dir.filePath("list/Linked")));
    ASSERT_TRUE(QFile::link(outside, dir.filePath("list/alias.png")));
    const struct {
        const char* entry;
        const char* url;  // as the lists make it: a folder's ends with "/"
    } cases[] = {{"Lesson", "list/Lesson/"}, {"Linked", "list/Linked/"}, {"alias.png", "list/alias.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        item = qv::test::itemWithPicture(dir.filePath(c.url));
        // Each case gets a fresh item and view, and `removed` is reset, so the wait sees only this
        // case's callback.
        removed = 0;
        auto view = cell("library");
        view->requestDeletion();
        alertButton(*view, true)->click();
        EXPECT_TRUE(qv::test::waitUntil([&] { return removed == 1; }));
        const QFileInfo gone(dir.filePath("list/") + c.entry);
        // isSymLink is checked too because exists() follows links, and a dangling link would
        // report false.
        EXPECT_FALSE(gone.exists() || gone.isSymLink());
        EXPECT_TRUE(QFileInfo(outside).isFile());
    }
    // Once every case has run, the link's target folder still holds its one file, so deleting
    // list/Linked did not go through the link.
    EXPECT_EQ(QDir(dir.filePath("elsewhere/Lesson")).entryList(QDir::Files), QStringList{"Lesson.001.png"});
}

// A removal the disk refuses (the list's folder, or a converted presentation's own, read-only):
// the file or the folder stays whole, so does its entry, and the window names it and the cause.
TEST_F(CellFixture, ARemovalTheFolderRefusesKeepsTheEntryWholeAndSaysWhy) {
    const struct {
        const char* entry;
        const char* url;
        const char* refusing;  // the folder made to refuse
    } cases[] = {
        {"a snapshot", "list/photo.png", "list"},
        {"a slide folder in a refusing list", "list/Lesson/", "list"},
        {"a slide folder that refuses", "list/Lesson/", "list/Lesson"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Rebuilds the same tree for every case: photo.png, two slides, and a notes subfolder
        // holding one more picture.
        QDir(dir.filePath("list")).removeRecursively();
        QDir(dir.path()).mkpath("list/Lesson/notes");
        qv::test::writePng(dir.filePath("list/photo.png"), Qt::blue);
        for (const char* slide : {"list/Lesson/Lesson.001.png", "list/Lesson/Lesson.002.png", "list/Lesson/notes/n.png"})
            qv::test::writePng(dir.filePath(slide), Qt::blue);
        const QString path = dir.filePath(c.url);
        qv::test::RefusingFolder refusing(dir.filePath(c.refusing).toStdString());
        // Skips the test when the folder cannot be made to refuse; why() gives the reason.
        if (!refusing.refusing()) GTEST_SKIP() << refusing.why();
        std::vector<QString> shown;
        // Collects failure messages instead of showing them, so the test can read the text.
        qv::app::setFailureDisplay([&](const QString& text) { shown.push_back(text); });
        item = qv::test::itemWithPicture(path);
        removed = 0;
        auto view = cell("library");
        view->requestDeletion();
        alertButton(*view, true)->click();
        EXPECT_TRUE(qv::test::waitUntil([&] { return !shown.empty(); }));
        // The hook is cleared and the folder's permissions are restored before any check, so a
        // failing assertion leaves neither a hook pointing at this frame's `shown` nor a folder
        // the temporary directory cannot remove.
        qv::app::setFailureDisplay({});
        refusing.restore();
        EXPECT_EQ(removed, 0) << "the entry stays while its file does";
        EXPECT_TRUE(QFileInfo::exists(dir.filePath("list/photo.png")));
        EXPECT_EQ(QDir(dir.filePath("list/Lesson")).entryList(QDir::Files),
                  (QStringList{"Lesson.001.png", "Lesson.002.png"}))
            << "a slide folder goes whole or stays whole";
        EXPECT_TRUE(QFileInfo::exists(dir.filePath("list/Lesson/notes/n.png")));
        ASSERT_EQ(shown.size(), 1u);
        // The message reads "Could not delete:", then the cleaned path, then the cause; for
        // "list/Lesson/" cleanPath drops the trailing slash.
        EXPECT_TRUE(shown[0].startsWith("Could not delete:\n" + QDir::cleanPath(path) + "\n")) << shown[0].toStdString();
        // section('\n', 2) keeps everything from the third line on, which is the cause text.
        const QString cause = shown[0].section('\n', 2);
        // Either EACCES or EPERM is accepted as the refusal's cause.
        EXPECT_TRUE(cause.contains(QString::fromLocal8Bit(std::strerror(EACCES))) ||
                    cause.contains(QString::fromLocal8Bit(std::strerror(EPERM))))
            << cause.toStdString();
    }
}

TEST_F(CellFixture, TemplateCellTogglesTheFavoriteAndNeverOffersDelete) {
    auto view = cell("library", /*showFav=*/true);
    EXPECT_FALSE(view->showsFavoriteButton());
    hoverAt(view.get(), view->thumbnailRect().center());
    EXPECT_TRUE(view->hovered());
    EXPECT_TRUE(view->showsFavoriteButton());
    EXPECT_FALSE(view->showsDeleteButton());
    // Compares refresh() before and after the click, so the test only needs the favorite click to
    // change it.
    const bool refreshBefore = view->refresh();
    clickAt(view.get(), view->hoverControlRect().center());
    EXPECT_TRUE(item->isFavorited);
    EXPECT_NE(view->refresh(), refreshBefore);
    EXPECT_EQ(view->deleteAlert(), nullptr);

    // Not hovered: the favorited marker stays, and its tap clears the flag.
    hoverAt(view.get(), QPoint(view->width() - 1, view->height() - 1));
    EXPECT_FALSE(view->hovered());
    EXPECT_TRUE(view->showsFavoritedMarker());
    clickAt(view.get(), view->hoverControlRect().center());
    EXPECT_FALSE(item->isFavorited);
    EXPECT_FALSE(view->showsFavoritedMarker());
    EXPECT_EQ(clicked, 0);
    EXPECT_EQ(removed, 0);
}

TEST_F(CellFixture, TapPrintsAndCallsOnClicked) {
    auto view = cell("archive");
    // Captures stdout to check the line that a tap prints.
    testing::internal::CaptureStdout();
    // The point lies inside the thumbnail, 20 px right of its centre and 10 px below it.
    clickAt(view.get(), view->thumbnailRect().center() + QPoint(20, 10));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "clicked Image\n");
    EXPECT_EQ(clicked, 1);
    // A tap under the picture (on the name) is no tap on the thumbnail.
    clickAt(view.get(), QPoint(view->width() / 2, view->height() - 3));
    EXPECT_EQ(clicked, 1);
}

TEST_F(CellFixture, ItemWithoutPictureShowsOnlyItsName) {
    // With no picture the thumbnail rectangle is empty, so hovering or clicking near the top shows
    // no control and taps nothing, and the cell is shorter than thumbnailHeight.
    item->thumbnailImage.reset();
    auto view = cell("archive");
    EXPECT_TRUE(view->thumbnailRect().isEmpty());
    hoverAt(view.get(), QPoint(view->width() / 2, 5));
    clickAt(view.get(), QPoint(view->width() / 2, 5));
    EXPECT_FALSE(view->showsDeleteButton());
    EXPECT_EQ(clicked, 0);
    EXPECT_EQ(view->deleteAlert(), nullptr);
    EXPECT_LT(view->sizeHint().height(), ThumbnailView::thumbnailHeight);
}

TEST_F(CellFixture, DragCarriesTheFileUrl) {
    auto view = cell("archive");
    // The test takes ownership of the returned data through unique_ptr.
    std::unique_ptr<QMimeData> data(view->dragMimeData());
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls()[0], QUrl::fromLocalFile(file));
    // The raw uri-list payload is trimmed before comparing, because it may end with a line break.
    EXPECT_EQ(QString::fromUtf8(data->data("text/uri-list")).trimmed(), QUrl::fromLocalFile(file).toString());
}

}  // namespace
