#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "helpers/Thumbnails.h"
#include "library/ThumbnailView.h"
#include "library/files/FileLibraryView.h"
#include "library/files/PanelFixture.h"
#include "state/AppState.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "support/BigPhoto.h"
#include "support/BigPng.h"
#include "support/Processes.h"
#include "support/QtWait.h"
#include "support/RefusingFolder.h"
#include "support/ScopedEnv.h"
#include "support/WindowPicture.h"

using namespace qv::library;
using qv::test::processGone;
using qv::test::readPid;
using qv::app::FolderLocations;
using qv::test::waitUntil;
using namespace qv::test;

namespace {

using FileLibraryPanel = PanelFixture;

TEST_F(FileLibraryPanel, MyFilesNewestFirstWithSlideFoldersAsOneEntry) {
    writePng(lib("old.png"), Qt::red);
    setAge(lib("old.png"), 300);
    QImage(64, 36, QImage::Format_RGB32).save(lib("old.jpg"));  // another file of the same name
    setAge(lib("old.jpg"), 250);
    writePdf(lib("sheet.pdf"));
    setAge(lib("sheet.pdf"), 200);
    QDir().mkpath(lib("deck"));
    writePng(lib("deck/deck.001.png"), Qt::green);
    writePng(lib("deck/deck.002.png"), Qt::green);
    setAge(lib("deck"), 100);
    QDir().mkpath(lib("broken"));  // a slide folder without its first slide
    writePng(lib("broken/other.png"), Qt::green);
    writePng(lib(".hidden.png"), Qt::green);  // what an import makes of a hidden name: listed
    setAge(lib(".hidden.png"), 50);
    writeText(lib("notes.txt"), "not a picture");  // no thumbnail: listed with a plain picture
    setAge(lib("notes.txt"), 40);

    FileLibraryView panel(services());
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return panel.fileList().size() == 6; }, 20000));
    qv::test::spin(200);
    EXPECT_EQ(names(panel.fileList()), (QStringList{"notes", ".hidden", "deck", "sheet", "old", "old"}));
    EXPECT_EQ(rawValue(panel.fileList()[0]->type), " ");
    EXPECT_EQ(rawValue(panel.fileList()[2]->type), "PPT");
    EXPECT_EQ(rawValue(panel.fileList()[3]->type), "PDF");
    EXPECT_EQ(rawValue(panel.fileList()[4]->type), "JPG");
    EXPECT_EQ(panel.tabs()->tabText(0), "My Files (6)");
    EXPECT_EQ(panel.fileCells().size(), 6u);
    EXPECT_TRUE(panel.myFilesEmptyText()->isHidden());

    // Deleting through a cell removes exactly that item, also with another of the same name before
    // it in the list.
    auto* cell = static_cast<ThumbnailView*>(panel.fileCells()[5]);
    ASSERT_EQ(cell->libraryFileItem()->url, QUrl::fromLocalFile(lib("old.png")));
    cell->requestDeletion();
    cell->deleteConfirmed();
    EXPECT_EQ(names(panel.fileList()), (QStringList{"notes", ".hidden", "deck", "sheet", "old"}));
    EXPECT_EQ(panel.fileList()[4]->url, QUrl::fromLocalFile(lib("old.jpg")));
    EXPECT_FALSE(QFileInfo::exists(lib("old.png")));
    EXPECT_TRUE(QFileInfo::exists(lib("old.jpg")));
    EXPECT_EQ(panel.tabs()->tabText(0), "My Files (5)");
    ASSERT_EQ(panel.fileCells().size(), 5u);
    EXPECT_EQ(static_cast<ThumbnailView*>(panel.fileCells()[4])->libraryFileItem(), panel.fileList()[4]);
}

TEST_F(FileLibraryPanel, EmptyLibraryShowsTheImportRowAndTheDropText) {
    FileLibraryView panel(services());
    panel.show();
    // Once the folder's listing came back empty.
    EXPECT_TRUE(waitUntil([&] { return panel.tabs()->tabText(0) == "My Files (0)"; }, 20000))
        << panel.tabs()->tabText(0).toStdString();
    EXPECT_TRUE(panel.myFilesEmptyText()->isVisible());
    EXPECT_EQ(panel.myFilesEmptyText()->text(), "Drag & Drop or import files into here for image insertion");
    EXPECT_TRUE(panel.importRow()->isVisible());
}

TEST_F(FileLibraryPanel, SlidesOutAfterAppearingAndTheHandleBringsItBack) {
    FileLibraryView panel(services(300));
    panel.show();
    EXPECT_FALSE(panel.hideFileLibrary());
    ASSERT_TRUE(waitUntil([&] { return panel.hideFileLibrary() && panel.shift() == 400; }, 10000));
    panel.toggleCollapsed();
    EXPECT_FALSE(panel.hideFileLibrary());
    ASSERT_TRUE(waitUntil([&] { return panel.shift() == 0; }, 10000));
}

// The first start: the panel waits collapsed for a save folder; once one is chosen it opens with
// My Files filled, then slides away as after any start, never covering the camera for good.
TEST_F(FileLibraryPanel, WithoutASaveFolderItStaysCollapsedAndFillsOnceOneIsKnown) {
    qv::app::setFolderLocations(nullptr);
    writePng(lib("a.png"), Qt::red);
    FileLibraryView panel(services(300));
    panel.show();
    EXPECT_TRUE(panel.hideFileLibrary());
    EXPECT_FALSE(panel.importDropped({QUrl::fromLocalFile(lib("a.png"))}));  // a drop is not taken
    qv::test::spin(350);
    EXPECT_TRUE(panel.hideFileLibrary());
    EXPECT_TRUE(panel.fileList().empty());
    bool opened = false;
    QObject::connect(&panel, &FileLibraryView::changed, &panel, [&] { opened = opened || !panel.hideFileLibrary(); });
    qv::app::setFolderLocations(folders);
    ASSERT_TRUE(waitUntil([&] { return panel.fileList().size() == 1 && opened; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return panel.hideFileLibrary() && panel.shift() == 400; }, 10000))
        << "the panel stays open over the camera";
    EXPECT_EQ(panel.fileList().size(), 1u);
}

TEST_F(FileLibraryPanel, TemplatesWithWrappedChipsSearchAndCategories) {
    writeCatalogue(kCatalogue);
    writeTemplatePictures(*this);
    FileLibraryView panel(services());
    panel.resize(panel.sizeHint());
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return panel.templatesLoaded(); }, 20000));
    // The missing picture is left out; the rest keep the catalogue's order.
    EXPECT_EQ(names(panel.templateList()), (QStringList{"Grid Paper", "Lined paper", "World map", "Music staff"}));
    EXPECT_EQ(names(panel.templateListFiltered()), names(panel.templateList()));
    EXPECT_EQ(panel.tabs()->tabText(1), "Templates (4)");
    EXPECT_EQ(panel.categoryList(), (QStringList{"All", "Favorite", "Math", "Writing", "Science", "Geography", "Music",
                                                 "Planning", "Games", "Early Years"}));

    // The chips: one per category, in order, 8 apart from the leading edge, wrapping into lanes.
    panel.tabs()->setCurrentIndex(1);
    qv::test::spin(100);
    const QList<QLabel*> chips = panel.chips();
    ASSERT_EQ(chips.size(), 10);
    for (int i = 0; i < chips.size(); ++i) EXPECT_EQ(chips[i]->text(), panel.categoryList()[i]);
    EXPECT_EQ(chips[0]->x(), 0);
    EXPECT_EQ(chips[1]->x(), chips[0]->geometry().right() + 1 + 8);
    std::set<int> lanes;
    for (QLabel* chip : chips) lanes.insert(chip->y());
    EXPECT_GE(lanes.size(), 2u);
    for (QLabel* chip : chips) EXPECT_LE(chip->geometry().right(), panel.chipRow()->width());

    // A chip: exact, case-sensitive match ("math" on the staff does not count).
    panel.selectCategory(2);
    EXPECT_EQ(panel.selectedCategory(), "Math");
    EXPECT_EQ(names(panel.templateListFiltered()), (QStringList{"Grid Paper"}));
    // Typing searches the whole catalogue, ignoring case; the count of the tab stays.
    panel.searchField()->setText("PAPER");
    EXPECT_EQ(panel.selectedCategory(), "NONE");
    EXPECT_EQ(names(panel.templateListFiltered()), (QStringList{"Grid Paper", "Lined paper"}));
    EXPECT_EQ(panel.tabs()->tabText(1), "Templates (4)");
    // A chip tap with text in the field empties it and keeps the chip's result, unhighlighted.
    panel.selectCategory(5);  // Geography
    EXPECT_EQ(panel.searchField()->text(), "");
    EXPECT_EQ(panel.selectedCategory(), "NONE");
    EXPECT_EQ(names(panel.templateListFiltered()), (QStringList{"World map"}));
    panel.selectCategory(5);
    EXPECT_EQ(panel.selectedCategory(), "Geography");
    // Nothing found: "No templates."
    panel.searchField()->setText("zebra");
    EXPECT_TRUE(panel.templateListFiltered().empty());
    EXPECT_TRUE(panel.noTemplatesText()->isVisible());
    panel.searchField()->setText("");
    EXPECT_EQ(panel.templateListFiltered().size(), 4u);

    // Hovering is tried with a real pointer (pointer/PointerTest.cpp).
}

// Marks or unmarks a template through its cell, as its star does.
void markTemplate(FileLibraryView& panel, const QString& name, bool favorited) {
    panel.tabs()->setCurrentIndex(1);
    for (QWidget* w : panel.templateCells()) {
        auto* cell = static_cast<ThumbnailView*>(w);
        if (cell->libraryFileItem()->name == name) return cell->setFavorited(favorited);
    }
    ADD_FAILURE() << "no cell for " << name.toStdString();
}

TEST_F(FileLibraryPanel, FavoritesRoundTrip) {
    writeCatalogue(kCatalogue);
    writeTemplatePictures(*this);
    writeText(tpl("favorites.json"), R"(["lined.png","retired.png","missing.png"])");
    {
        FileLibraryView panel(services());
        panel.show();
        ASSERT_TRUE(waitUntil([&] { return panel.templatesLoaded(); }, 20000));
        EXPECT_EQ(panel.favoriteTemplates(), (QStringList{"lined.png", "retired.png", "missing.png"}));
        ASSERT_EQ(panel.templateList().size(), 4u);
        EXPECT_TRUE(panel.templateList()[1]->isFavorited);  // lined.png
        EXPECT_FALSE(panel.templateList()[0]->isFavorited);

        // Marked through the cells: the map (a "url" with a folder part) on, lined paper off,
        // each saved as it is made. Names the catalogue does not list (or whose picture is
        // missing) stay.
        markTemplate(panel, "World map", true);
        EXPECT_EQ(read(tpl("favorites.json")), R"(["lined.png","maps/world.png","retired.png","missing.png"])");
        markTemplate(panel, "Lined paper", false);
        EXPECT_EQ(read(tpl("favorites.json")), R"(["maps/world.png","retired.png","missing.png"])");
        panel.selectCategory(1);  // Favorite
        EXPECT_EQ(names(panel.templateListFiltered()), (QStringList{"World map"}));
        EXPECT_EQ(panel.errorText(), "");
    }
    EXPECT_EQ(read(tpl("favorites.json")), R"(["maps/world.png","retired.png","missing.png"])");

    FileLibraryView again(services());
    again.show();
    ASSERT_TRUE(waitUntil([&] { return again.templatesLoaded(); }, 20000));
    QStringList favorited;
    for (const auto& item : again.templateList())
        if (item->isFavorited) favorited << *item->name;
    EXPECT_EQ(favorited, QStringList{"World map"});
}

TEST_F(FileLibraryPanel, FavoritesAreNotWrittenBeforeACompleteLoad) {
    writeCatalogue(kCatalogue);
    writeTemplatePictures(*this);
    writeText(tpl("favorites.json"), R"(["grid.png"])");
    {
        FileLibraryView panel(services());
        panel.show();
        panel.hide();  // gone before the catalogue has loaded
        EXPECT_FALSE(panel.templatesLoaded());
    }
    EXPECT_EQ(read(tpl("favorites.json")), R"(["grid.png"])");
    // No catalogue at all: nothing loads, nothing is written.
    QFile::remove(tpl("templates.json"));
    {
        FileLibraryView panel(services());
        panel.show();
        qv::test::spin(200);
        panel.hide();
    }
    EXPECT_EQ(read(tpl("favorites.json")), R"(["grid.png"])");
}

// A favorites file that cannot be read is kept aside, never written over: the teacher's marks stay
// on the disk, and the panel says where.
TEST_F(FileLibraryPanel, ADamagedFavoritesFileIsKeptAside) {
    writeCatalogue(kCatalogue);
    writeTemplatePictures(*this);
    const QByteArray damaged = R"(["grid.png", "lined.png")";  // cut short
    writeText(tpl("favorites.json"), damaged);
    {
        FileLibraryView panel(services());
        panel.show();
        ASSERT_TRUE(waitUntil([&] { return panel.templatesLoaded(); }, 20000));
        for (const auto& item : panel.templateList()) EXPECT_FALSE(item->isFavorited);
        EXPECT_TRUE(panel.errorText().contains("favorites.json.unreadable-")) << panel.errorText().toStdString();
        markTemplate(panel, "World map", true);
    }
    const QStringList aside = QDir(tpl()).entryList({"favorites.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(read(tpl(aside[0])), damaged);
    EXPECT_EQ(read(tpl("favorites.json")), R"(["maps/world.png"])");
}

// A mark that cannot be saved is said in the panel at once, on one line however often it fails;
// it stays in memory, and the first change once the folder takes files again saves every mark.
// Nothing more is tried or said as the panel goes.
TEST_F(FileLibraryPanel, AFavouriteThatCannotBeSavedIsSaidAtOnceAndSavedWithTheNextChange) {
    writeCatalogue(kCatalogue);
    writeTemplatePictures(*this);
    writeText(tpl("favorites.json"), R"(["grid.png"])");
    auto panel = std::make_unique<FileLibraryView>(services());
    panel->show();
    ASSERT_TRUE(waitUntil([&] { return panel->templatesLoaded(); }, 20000));
    qv::test::RefusingFolder refusing(tpl().toStdString());
    if (!refusing.refusing()) GTEST_SKIP() << refusing.why();

    markTemplate(*panel, "World map", true);
    EXPECT_TRUE(panel->errorText().startsWith("The favourites could not be saved: " + tpl("favorites.json") + ": "))
        << panel->errorText().toStdString();
    markTemplate(*panel, "Lined paper", true);
    EXPECT_EQ(panel->errorText().count("could not be saved"), 1) << panel->errorText().toStdString();
    qv::test::spin(100);
    qv::test::saveWindowPicture(*panel, "file-library-favourites-not-saved.png");
    EXPECT_EQ(read(tpl("favorites.json")), R"(["grid.png"])");
    EXPECT_EQ(panel->favoriteTemplates(), (QStringList{"grid.png", "lined.png", "maps/world.png"}));

    refusing.restore();
    markTemplate(*panel, "Music staff", true);
    EXPECT_EQ(read(tpl("favorites.json")), R"(["grid.png","lined.png","maps/world.png","staff.png"])");
    EXPECT_EQ(panel->errorText(), "") << "the note goes once the marks are saved";

    // Refused again and closed: the failure of the last change is said once, and closing says nothing.
    qv::test::RefusingFolder again(tpl().toStdString());
    ASSERT_TRUE(again.refusing());
    markTemplate(*panel, "Grid Paper", false);
    EXPECT_EQ(panel->errorText().count("could not be saved"), 1);
    testing::internal::CaptureStdout();
    panel->hide();
    panel.reset();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("favorites.json"), std::string::npos) << printed;
}

// A mark is on the disk the moment it is made: a run killed just after keeps it, and the next
// start shows it.
TEST_F(FileLibraryPanel, AFavouriteMarkedIsKeptByARunKilledAtOnce) {
    writeCatalogue(kCatalogue);
    writeTemplatePictures(*this);
    writeText(tpl("favorites.json"), R"(["lined.png"])");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess marker;
    marker.setProcessEnvironment(env);
    marker.start(QStringLiteral(QV_FAVOURITE_MARKER), {save.path(), "World map"});
    QByteArray said;
    ASSERT_TRUE(waitUntil([&] {
        said += marker.readAllStandardOutput();
        return said.contains("marked World map") || marker.state() == QProcess::NotRunning;
    }, 60000));
    ASSERT_TRUE(said.contains("marked World map")) << said.toStdString();
    ::kill(pid_t(marker.processId()), SIGKILL);
    ASSERT_TRUE(marker.waitForFinished(10000));
    EXPECT_EQ(marker.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(read(tpl("favorites.json")), R"(["lined.png","maps/world.png"])");

    QProcess next;
    next.setProcessEnvironment(env);
    next.start(QStringLiteral(QV_FAVOURITE_MARKER), {save.path()});
    ASSERT_TRUE(next.waitForFinished(60000));
    EXPECT_TRUE(next.readAllStandardOutput().contains("favourites: Lined paper,World map"));
}

TEST_F(FileLibraryPanel, ImportsCopyPasteTheFirstAndNameWhatTheLibraryDoesNotTake) {
    QTemporaryDir outside;
    writePng(outside.filePath("photo.PNG"), Qt::red);
    writePdf(outside.filePath("handout.pdf"));
    writeText(outside.filePath("notes.txt"), "ignored");
    writeText(outside.filePath("talk.odp"), "PK\x03\x04 an OpenDocument presentation");
    writePng(lib("already.png"), Qt::yellow);

    FileLibraryView panel(services());
    panel.show();
    qv::test::spin(100);
    panel.collapse();
    chosen = {outside.filePath("photo.PNG"), outside.filePath("handout.pdf"), outside.filePath("notes.txt"),
              outside.filePath("talk.odp"), lib("already.png")};
    qv::app::NotificationCenter::defaultCenter().post(QString::fromLatin1(qv::app::notification::OpenFiles));
    EXPECT_EQ(panelsOpened, 1);
    EXPECT_FALSE(panel.hideFileLibrary());  // revealed for the import
    ASSERT_TRUE(panel.waitForImports(30000));
    ASSERT_TRUE(waitUntil([&] { return panel.fileList().size() >= 3; }, 20000));
    qv::test::spin(200);
    // Inserted at the front as each arrives (copies run side by side: in either order); the file
    // from the library itself changes nothing.
    QStringList front = names(panel.fileList()).mid(0, 2);
    front.sort();
    EXPECT_EQ(front, (QStringList{"handout", "photo"}));
    EXPECT_EQ(names(panel.fileList()).count("already"), 1);
    EXPECT_EQ(read(lib("already.png")).isEmpty(), false);
    EXPECT_TRUE(QFileInfo::exists(lib("photo.PNG")));
    EXPECT_TRUE(QFileInfo::exists(lib("handout.pdf")));
    EXPECT_FALSE(QFileInfo::exists(lib("notes.txt")));
    EXPECT_FALSE(QFileInfo::exists(lib("talk.odp")));
    EXPECT_FALSE(QFileInfo::exists(lib("talk")));
    // What the library does not take is named, with what it takes.
    for (const char* name : {"notes.txt", "talk.odp"})
        EXPECT_TRUE(panel.errorText().contains(QString(name) + " was not imported: the library takes pictures (PNG, JPG, "
                                                               "GIF, SVG), PDF files and presentations (PPT, PPTX, KEY)."))
            << panel.errorText().toStdString();
    // Only the first file is pasted: its copy's URL, not the picked file's.
    EXPECT_EQ(keys->posts, 1);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(lib("photo.PNG"))});

    // Dropped files are imported without a paste.
    writePng(outside.filePath("dropped.gif"), Qt::blue);
    EXPECT_TRUE(panel.importDropped({QUrl::fromLocalFile(outside.filePath("dropped.gif"))}));
    ASSERT_TRUE(panel.waitForImports(30000));
    ASSERT_TRUE(waitUntil([&] { return panel.fileList().front()->name == "dropped"; }, 20000));
    EXPECT_EQ(keys->posts, 1);
}

// The colour in the middle of an item's picture, and whether two colours are alike (a picture is
// scaled and compressed on its way).
QColor pictureColour(const LibraryFile& item) {
    if (!item.thumbnailImage || item.thumbnailImage->isNull()) return {};
    const QImage& image = *item.thumbnailImage;
    return image.pixelColor(image.width() / 2, image.height() / 2);
}
bool alike(const QColor& a, const QColor& b) {
    return a.isValid() && std::abs(a.red() - b.red()) <= 40 && std::abs(a.green() - b.green()) <= 40 &&
           std::abs(a.blue() - b.blue()) <= 40;
}

// My Files' names, in order.
std::string listed(const FileLibraryView& panel) { return names(panel.fileList()).join(", ").toStdString(); }

// The cells in view of one name.
std::vector<ThumbnailView*> cellsNamed(const FileLibraryView& panel, const QString& name) {
    std::vector<ThumbnailView*> out;
    for (QWidget* w : panel.fileCells())
        if (auto* cell = static_cast<ThumbnailView*>(w); cell->libraryFileItem()->name == name) out.push_back(cell);
    return out;
}

void postOpenFiles() {
    qv::app::NotificationCenter::defaultCenter().post(QString::fromLatin1(qv::app::notification::OpenFiles));
}

// A stand-in LibreOffice whose "presentation" is the path of the PDF to hand back: it copies that
// PDF under the document's base name into --outdir.
QString writeOfficeReturningNamedPdf(const QString& folder) {
    const QString path = folder + "/office";
    writeText(path, "#!/bin/sh\n"
                    "for a; do case \"$prev\" in --outdir) out=$a;; esac; prev=$a; doc=$a; done\n"
                    "b=$(basename \"$doc\"); cp \"$(cat \"$doc\")\" \"$out/${b%.*}.pdf\"\n");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return path;
}

// One name imported again, with the import row, with "Open File" and by a drop, from another folder
// each time: the copy (or the slide folder) on disk is replaced, and My Files lists the name once,
// at the top, with the picture of the new content. Deleting that entry leaves no entry and nothing
// on disk.
TEST_F(FileLibraryPanel, ANameImportedAgainIsListedOnceAtTheTopWithItsNewPicture) {
    struct Kind {
        const char* file;       // the name imported
        const char* inLibrary;  // what it becomes in the library
    };
    for (const Kind kind : {Kind{"Water cycle.pdf", "Water cycle.pdf"}, Kind{"Water cycle.pptx", "Water cycle"}}) {
        SCOPED_TRACE(kind.file);
        QDir(lib()).removeRecursively();
        QDir().mkpath(lib());
        writePng(lib("other.png"), Qt::yellow);
        setAge(lib("other.png"), 300);
        QTemporaryDir outside;
        FileLibraryServices s = services();
        s.officeProgram = writeOfficeReturningNamedPdf(outside.path());
        const bool presentation = QString(kind.file).endsWith(".pptx");
        // Each version in a folder of its own; a presentation names the PDF of its slides.
        int versions = 0;
        const auto version = [&](QColor colour) {
            const QString folder = outside.filePath(QString("version-%1").arg(++versions));
            QDir().mkpath(folder);
            const QString path = folder + "/" + kind.file;
            if (presentation) {
                writePdf(folder + "/pages.pdf", colour);
                writeText(path, (folder + "/pages.pdf").toUtf8());
            } else {
                writePdf(path, colour);
            }
            return path;
        };

        FileLibraryView panel(s);
        panel.show();
        ASSERT_TRUE(waitUntil([&] { return panel.fileList().size() == 1; }, 20000));
        const auto landed = [&](QColor colour) {
            EXPECT_TRUE(panel.waitForImports(120000));
            return waitUntil(
                [&] { return !panel.fileList().empty() && alike(pictureColour(*panel.fileList().front()), colour); },
                20000);
        };
        // "Water cycle" once, at the top, in the first cell, with the picture of `source`, which
        // the library holds: its bytes for a PDF, its slides for a presentation.
        const auto expectOnceAtTheTop = [&](const QString& source, QColor colour) {
            spin(100);
            EXPECT_EQ(listed(panel), "Water cycle, other");
            EXPECT_EQ(panel.tabs()->tabText(0), "My Files (2)");
            const std::vector<ThumbnailView*> cells = cellsNamed(panel, "Water cycle");
            ASSERT_EQ(cells.size(), 1u);
            EXPECT_EQ(panel.fileCells().front(), cells.front());
            EXPECT_TRUE(alike(pictureColour(*cells.front()->libraryFileItem()), colour));
            if (presentation) {
                const QImage slide(lib("Water cycle/Water cycle.001.png"));
                ASSERT_FALSE(slide.isNull());
                EXPECT_TRUE(alike(slide.pixelColor(slide.width() / 2, slide.height() / 2), colour));
            } else {
                EXPECT_TRUE(read(lib(kind.inLibrary)) == read(source)) << "the library holds another version";
            }
        };

        const QString first = version(Qt::blue);
        chosen = {first};
        static_cast<QPushButton*>(panel.importRow())->click();
        ASSERT_TRUE(landed(Qt::blue)) << panel.errorText().toStdString();
        expectOnceAtTheTop(first, Qt::blue);

        const QString second = version(Qt::green);
        chosen = {second};
        postOpenFiles();
        ASSERT_TRUE(landed(Qt::green)) << panel.errorText().toStdString();
        expectOnceAtTheTop(second, Qt::green);

        const QString third = version(Qt::red);
        ASSERT_TRUE(panel.importDropped({QUrl::fromLocalFile(third)}));
        ASSERT_TRUE(landed(Qt::red)) << panel.errorText().toStdString();
        expectOnceAtTheTop(third, Qt::red);
        EXPECT_EQ(panel.errorText(), "");

        // Deleted through its cell: no entry, no cell, nothing on disk.
        ThumbnailView* cell = cellsNamed(panel, "Water cycle").at(0);
        cell->requestDeletion();
        cell->deleteConfirmed();
        spin(100);
        EXPECT_EQ(listed(panel), "other");
        EXPECT_TRUE(cellsNamed(panel, "Water cycle").empty());
        EXPECT_EQ(QDir(lib()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"other.png"});
    }
}

// A name imported again while its entry is busy: its picture still being made (Import, then "Open
// File" at once), its delete question open, or the library still being listed. What was imported
// last is what the library holds and lists, once, at the top; the question about the replaced
// entry closes unanswered; a listing that comes to the name after the import adds no second entry.
TEST_F(FileLibraryPanel, ANameImportedAgainWhileItsEntryIsBusy) {
    QTemporaryDir outside;
    for (const char* folder : {"big", "small", "new"}) QDir().mkpath(outside.filePath(folder));
    const QString poster = outside.filePath("big/Water cycle.png");  // slow to picture: 48 MP, 16 bits
    ASSERT_TRUE(writeBigPng(poster, 8000, 6000));
    const QString small = outside.filePath("small/Water cycle.png");
    writePng(small, Qt::green);
    const QString pdf = outside.filePath("new/Water cycle.pdf");
    writePdf(pdf, Qt::green);
    const auto freshLibrary = [&] {
        QDir(lib()).removeRecursively();
        QDir().mkpath(lib());
    };
    const auto frontIsGreen = [](const FileLibraryView& panel) {
        return !panel.fileList().empty() && alike(pictureColour(*panel.fileList().front()), Qt::green);
    };

    {
        SCOPED_TRACE("its picture still being made");
        FileLibraryView panel(services());
        panel.show();
        spin(100);
        chosen = {poster};
        static_cast<QPushButton*>(panel.importRow())->click();
        chosen = {small};
        postOpenFiles();
        ASSERT_TRUE(panel.waitForImports(120000));
        spin(200);
        EXPECT_EQ(listed(panel), "Water cycle");
        EXPECT_TRUE(frontIsGreen(panel));
        EXPECT_TRUE(read(lib("Water cycle.png")) == read(small)) << "the library holds the first version";
        EXPECT_EQ(cellsNamed(panel, "Water cycle").size(), 1u);
    }
    {
        SCOPED_TRACE("its delete question open");
        freshLibrary();
        writePdf(lib("Water cycle.pdf"), Qt::blue);
        FileLibraryView panel(services());
        panel.show();
        ASSERT_TRUE(waitUntil([&] { return panel.fileList().size() == 1; }, 20000));
        spin(50);
        ASSERT_EQ(cellsNamed(panel, "Water cycle").size(), 1u);
        cellsNamed(panel, "Water cycle")[0]->requestDeletion();
        QPointer<QMessageBox> question = cellsNamed(panel, "Water cycle")[0]->deleteAlert();
        ASSERT_TRUE(question);
        ASSERT_TRUE(waitUntil([&] { return question && question->isVisible(); }, 10000));
        chosen = {pdf};
        postOpenFiles();
        ASSERT_TRUE(panel.waitForImports(60000));
        ASSERT_TRUE(waitUntil([&] { return frontIsGreen(panel); }, 20000));
        // Closed as the new entry comes: it named a file that is no longer there, and a "Yes" to it
        // must not reach the new copy.
        EXPECT_TRUE(!question || !question->isVisible());
        if (question && question->isVisible())
            for (QAbstractButton* button : question->buttons())
                if (button->text() == "Yes") button->click();
        spin(100);
        EXPECT_EQ(listed(panel), "Water cycle");
        EXPECT_EQ(cellsNamed(panel, "Water cycle").size(), 1u);
        EXPECT_TRUE(read(lib("Water cycle.pdf")) == read(pdf)) << "the new copy is gone";
    }
    {
        SCOPED_TRACE("the library still being listed");
        freshLibrary();
        // The newest file is slow to picture: the listing comes to "Water cycle" long after the
        // import of the new one has landed.
        ASSERT_TRUE(QFile::copy(poster, lib("poster.png")));
        setAge(lib("poster.png"), 100);
        writePdf(lib("Water cycle.pdf"), Qt::blue);
        setAge(lib("Water cycle.pdf"), 200);
        for (int i = 0; i < 20; ++i) {
            const QString path = lib(QString("page-%1.png").arg(i, 2, 10, QChar('0')));
            writePng(path, Qt::yellow);
            setAge(path, 300 + i);
        }
        FileLibraryView panel(services());
        chosen = {pdf};
        panel.show();  // the listing starts
        postOpenFiles();
        ASSERT_TRUE(waitUntil([&] { return frontIsGreen(panel); }, 60000)) << panel.errorText().toStdString();
        // Listed to the end: the pages come after "Water cycle".
        ASSERT_TRUE(waitUntil([&] { return names(panel.fileList()).filter("page-").size() == 20; }, 120000));
        spin(100);
        EXPECT_EQ(names(panel.fileList()).count("Water cycle"), 1);
        EXPECT_EQ(panel.fileList().size(), 22u);
        EXPECT_TRUE(frontIsGreen(panel));
        auto* top = static_cast<ThumbnailView*>(panel.fileCells().front());
        ASSERT_EQ(top->libraryFileItem()->name, "Water cycle");
        top->requestDeletion();
        top->deleteConfirmed();
        spin(100);
        EXPECT_EQ(names(panel.fileList()).count("Water cycle"), 0);
        EXPECT_EQ(panel.fileList().size(), 21u);
        EXPECT_FALSE(QFileInfo::exists(lib("Water cycle.pdf")));
    }
}

// Writes a two-slide presentation as LibreOffice's flat XML, then has LibreOffice itself save it
// as .pptx. Returns the .pptx path (empty on failure).
QString makePptx(const QString& folder) {
    writeText(folder + "/deck.fodp", R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="One"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Slide one</text:p></draw:text-box></draw:frame></draw:page>
  <draw:page draw:name="Two"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Slide two</text:p></draw:text-box></draw:frame></draw:page>
 </office:presentation></office:body></office:document>
)");
    QProcess office;
    office.start("soffice", {"-env:UserInstallation=" + QUrl::fromLocalFile(folder + "/profile").toString(), "--headless",
                             "--convert-to", "pptx", "--outdir", folder + "/pptx", folder + "/deck.fodp"});
    if (!office.waitForStarted(60000) || !office.waitForFinished(600000)) return {};
    const QString pptx = folder + "/pptx/deck.pptx";
    return QFileInfo::exists(pptx) ? pptx : QString();
}

TEST_F(FileLibraryPanel, APresentationBecomesOneEntryOfSlidePictures) {
    ASSERT_FALSE(QStandardPaths::findExecutable("soffice").isEmpty()) << "LibreOffice (scripts/deps) is missing";
    QTemporaryDir outside;
    const QString pptx = makePptx(outside.path());
    ASSERT_FALSE(pptx.isEmpty()) << "LibreOffice could not make the test presentation";

    // LibreOffice is slow on a loaded machine: a generous limit.
    FileLibraryServices slow = services();
    slow.conversionTimeoutMs = 600000;
    FileLibraryView panel(slow);
    panel.show();
    bool sheetSeen = false;
    QObject::connect(&panel, &FileLibraryView::changed, [&] {
        if (panel.showingConvertingAlert() && panel.convertingSheet()->isVisible()) sheetSeen = true;
    });
    chosen = {pptx};
    panel.showImportPanel();
    ASSERT_TRUE(panel.waitForImports(700000));
    ASSERT_TRUE(waitUntil([&] { return !panel.fileList().empty(); }, 20000)) << panel.errorText().toStdString();
    EXPECT_TRUE(sheetSeen);
    EXPECT_FALSE(panel.showingConvertingAlert());
    EXPECT_TRUE(panel.convertingSheet()->isHidden());
    EXPECT_EQ(panel.errorText(), "");

    EXPECT_TRUE(QFileInfo::exists(lib("deck/deck.001.png")));
    EXPECT_TRUE(QFileInfo::exists(lib("deck/deck.002.png")));
    EXPECT_EQ(QDir(lib("deck")).entryList(QDir::Files | QDir::Hidden), (QStringList{"deck.001.png", "deck.002.png"}));
    EXPECT_EQ(QImage(lib("deck/deck.001.png")).width(), 1920);
    ASSERT_EQ(panel.fileList().size(), 1u);
    EXPECT_EQ(panel.fileList()[0]->name, "deck");
    EXPECT_EQ(rawValue(panel.fileList()[0]->type), "PPT");
    EXPECT_EQ(keys->posts, 0);  // a presentation is never pasted
    // Nothing else is left in the library.
    EXPECT_EQ(QDir(lib()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"deck"});

    // Listed again, the folder is one PPT entry "deck".
    FileLibraryView again(services());
    again.show();
    ASSERT_TRUE(waitUntil([&] { return again.fileList().size() == 1; }, 20000));
    EXPECT_EQ(again.fileList()[0]->name, "deck");
    EXPECT_EQ(rawValue(again.fileList()[0]->type), "PPT");
}

TEST_F(FileLibraryPanel, AFailedConversionSaysSoInThePanel) {
    QTemporaryDir outside;
    writeText(outside.filePath("talk.key"), "not a presentation");
    writeText(outside.filePath("office"), "#!/bin/sh\necho 'Error: source file could not be loaded'\n");
    QFile::setPermissions(outside.filePath("office"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    FileLibraryServices s = services();
    s.officeProgram = outside.filePath("office");
    FileLibraryView panel(s);
    panel.show();
    EXPECT_TRUE(panel.importDropped({QUrl::fromLocalFile(outside.filePath("talk.key"))}));
    ASSERT_TRUE(panel.waitForImports(60000));
    ASSERT_TRUE(waitUntil([&] { return !panel.errorText().isEmpty(); }, 10000));
    EXPECT_TRUE(panel.errorText().contains("talk.key")) << panel.errorText().toStdString();
    EXPECT_FALSE(panel.showingConvertingAlert());
    EXPECT_TRUE(panel.fileList().empty());
    EXPECT_TRUE(QDir(lib()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// A teacher's real files, dropped together: a phone photo of 48 MP, a name of 250 bytes, and a PNG
// and a PDF that are damaged. The good ones are listed with their pictures; each damaged one is
// named in the panel, both at once, and listed with a plain picture.
TEST_F(FileLibraryPanel, RealFilesAreListedAndEveryFailureIsNamed) {
    QTemporaryDir outside;
    const QString photo = outside.filePath("IMG_20260301_081500.jpg");
    ASSERT_TRUE(qv::test::writeBigPhoto(photo));
    const QString longName = outside.filePath(QString(123, QChar(0x0416)) + ".png");
    writePng(longName, Qt::magenta);
    writeText(outside.filePath("scan.png"), QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(200, 'x'));
    writeText(outside.filePath("worksheet.pdf"), "%PDF-1.4\nthis is not the rest of a PDF\n");
    writeText(outside.filePath("empty.pdf"), "");
    writePdf(outside.filePath("whole.pdf"));
    const QByteArray whole = read(outside.filePath("whole.pdf"));
    ASSERT_GT(whole.size(), 700);
    writeText(outside.filePath("cut.pdf"), whole.left(700));

    FileLibraryView panel(services());
    panel.show();
    ASSERT_TRUE(panel.importDropped({QUrl::fromLocalFile(photo), QUrl::fromLocalFile(longName),
                                     QUrl::fromLocalFile(outside.filePath("scan.png")),
                                     QUrl::fromLocalFile(outside.filePath("worksheet.pdf")),
                                     QUrl::fromLocalFile(outside.filePath("empty.pdf")),
                                     QUrl::fromLocalFile(outside.filePath("cut.pdf"))}));
    ASSERT_TRUE(panel.waitForImports(120000));
    ASSERT_TRUE(
        waitUntil([&] { return panel.fileList().size() == 5 && panel.errorText().count('\n') == 3; }, 20000))
        << names(panel.fileList()).join(", ").toStdString() << " / " << panel.errorText().toStdString();
    QStringList listed = names(panel.fileList());
    listed.sort();
    // The damaged ones with a plain picture, so that the teacher can delete them; an empty file is
    // not taken at all.
    EXPECT_EQ(listed, (QStringList{"IMG_20260301_081500", "cut", "scan", "worksheet", QString(123, QChar(0x0416))}));
    EXPECT_FALSE(QFileInfo::exists(lib("empty.pdf")));
    for (const auto& item : panel.fileList()) {
        ASSERT_TRUE(item->thumbnailImage) << item->name->toStdString();
        if (item->name == "IMG_20260301_081500") EXPECT_EQ(item->thumbnailImage->size(), QSize(192, 144));
        EXPECT_EQ(*item->thumbnailImage == qv::app::genericThumbnail(),
                  item->name == "scan" || item->name == "worksheet" || item->name == "cut")
            << item->name->toStdString();
    }
    EXPECT_EQ(panel.fileCells().size(), 5u);
    EXPECT_TRUE(QFileInfo::exists(lib(QFileInfo(longName).fileName())));
    // Each named with its cause.
    const QStringList errors = panel.errorText().split('\n');
    ASSERT_EQ(errors.size(), 4);
    for (const QString line : {QStringLiteral("scan.png was copied into the library, but it cannot be shown: "),
                               QStringLiteral("worksheet.pdf was copied into the library, but it cannot be shown: it "
                                              "is no PDF that can be read."),
                               QStringLiteral("cut.pdf was copied into the library, but it cannot be shown: it is no "
                                              "PDF that can be read."),
                               QStringLiteral("empty.pdf was not imported: the file is empty.")})
        EXPECT_EQ(errors.filter(line).size(), 1) << line.toStdString() << "\n in: " << panel.errorText().toStdString();
    qv::test::spin(200);
    qv::test::saveWindowPicture(panel, "file-library-import-failures.png");
}

TEST_F(FileLibraryPanel, AFifoOrASocketImportedIsRefusedAtOnceAndNamed) {
    QTemporaryDir outside;
    const QStringList fifos = {outside.filePath("pipe.png"), outside.filePath("lesson.pptx")};
    for (const QString& fifo : fifos) ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Where a worker waits on a FIFO for a writer, one that comes and goes lets it go.
    const auto releaseReaders = qScopeGuard([&] {
        for (const QString& fifo : fifos) {
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
    });
    const QString socketPath = outside.filePath("board.jpg");
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    const auto closeSocket = qScopeGuard([&] { ::close(listening); });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(socketPath);
    ASSERT_LT(size_t(encoded.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    FileLibraryView panel(services());
    panel.show();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(panel.importDropped({QUrl::fromLocalFile(fifos[0]), QUrl::fromLocalFile(fifos[1]),
                                     QUrl::fromLocalFile(socketPath)}));
    ASSERT_TRUE(panel.waitForImports(10000)) << "an import waited on what is not a file";
    ASSERT_TRUE(waitUntil([&] { return panel.errorText().count('\n') == 2; }, 10000)) << panel.errorText().toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
    const QStringList errors = panel.errorText().split('\n');
    for (const char* expected : {"pipe.png could not be copied into the library: a pipe (FIFO), not a regular file",
                                 "lesson.pptx could not be read: a pipe (FIFO), not a regular file",
                                 "board.jpg could not be copied into the library: a socket, not a regular file"})
        EXPECT_EQ(errors.filter(expected).size(), 1) << expected << " / " << panel.errorText().toStdString();
    EXPECT_TRUE(panel.fileList().empty()) << names(panel.fileList()).join(", ").toStdString();
    EXPECT_TRUE(QDir(lib()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
}

// A note of an import that failed stays while the files dropped with it come in, and goes once a
// later import succeeds; a later failure alone takes nothing away.
TEST_F(FileLibraryPanel, AnImportNoteGoesOnceALaterImportSucceeds) {
    QTemporaryDir outside;
    const QString fifo = outside.filePath("pipe.png"), other = outside.filePath("other.png");
    for (const QString& f : {fifo, other}) ASSERT_EQ(::mkfifo(QFile::encodeName(f).constData(), 0600), 0);
    writePng(outside.filePath("a.png"), Qt::red);
    writePng(outside.filePath("b.png"), Qt::blue);
    FileLibraryView panel(services());
    panel.show();
    const struct {
        const char* name;
        QStringList dropped;
        QStringList notesAbout;  // the files the bar names afterwards
        int listed;
    } steps[] = {
        {"a failure beside a success", {fifo, outside.filePath("a.png")}, {"pipe.png"}, 1},
        {"a later failure", {other}, {"pipe.png", "other.png"}, 1},
        {"a later success", {outside.filePath("b.png")}, {}, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        QList<QUrl> urls;
        for (const QString& f : step.dropped) urls << QUrl::fromLocalFile(f);
        ASSERT_TRUE(panel.importDropped(urls));
        ASSERT_TRUE(panel.waitForImports(20000));
        ASSERT_TRUE(waitUntil([&] { return int(panel.fileList().size()) == step.listed; }, 10000));
        const QStringList lines = panel.errorText().isEmpty() ? QStringList() : panel.errorText().split('\n');
        ASSERT_EQ(lines.size(), step.notesAbout.size()) << panel.errorText().toStdString();
        for (int i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].contains(step.notesAbout[i] + " could not be copied into the library: "))
                << lines[i].toStdString();
    }
}

// The My Files tab's scroll area and the rows it shows.
QScrollArea* myFilesScroll(const FileLibraryView& panel) {
    return qobject_cast<QScrollArea*>(panel.tabs()->widget(0));
}

// Every cell shown keeps the height of a cell with its picture and name, side by side in rows that
// do not overlap, and lies in the scroll area's content.
void expectWholeCells(const FileLibraryView& panel) {
    const std::vector<QWidget*> cells = panel.fileCells();
    ASSERT_FALSE(cells.empty());
    const int full = ThumbnailView::heightWithPicture(cells.front()->font());
    EXPECT_GE(full, 90);
    QRect previous;
    for (QWidget* cell : cells) {
        EXPECT_EQ(cell->height(), full)
            << static_cast<ThumbnailView*>(cell)->libraryFileItem()->name->toStdString();
        EXPECT_GE(cell->width(), ThumbnailView::thumbnailWidth);
        const QRect r(cell->mapTo(myFilesScroll(panel)->widget(), QPoint(0, 0)), cell->size());
        if (!previous.isNull()) EXPECT_FALSE(r.intersects(previous));
        previous = r;
    }
}

// A term of imports: My Files with 60 and with 300 files keeps every cell at its full height and
// scrolls; the failures bar takes no height from the tab. Only the rows in view have cells.
TEST_F(FileLibraryPanel, MyFilesKeepsEveryCellWholeAndScrollsThroughALongLibrary) {
    for (int count : {60, 300}) {
        SCOPED_TRACE(count);
        QDir(lib()).removeRecursively();
        QDir().mkpath(lib());
        for (int i = 0; i < count; ++i) {
            const QString path = lib(QString("page-%1.png").arg(i, 3, 10, QChar('0')));
            writePng(path, QColor::fromHsv(i * 7 % 360, 200, 220));
            setAge(path, 1000 + i);  // page-000 newest
        }
        FileLibraryView panel(services());
        panel.show();
        ASSERT_TRUE(waitUntil([&] { return panel.fileList().size() == size_t(count); }, 60000));
        spin(100);
        QScrollArea* scroll = myFilesScroll(panel);
        ASSERT_NE(scroll, nullptr);
        QScrollBar* bar = scroll->verticalScrollBar();
        const int full = ThumbnailView::heightWithPicture(panel.fileCells().front()->font());
        const int rows = (count + 2) / 3;
        EXPECT_GE(scroll->widget()->height(), rows * full);
        EXPECT_GE(bar->maximum(), rows * full - scroll->viewport()->height());
        expectWholeCells(panel);
        EXPECT_LE(panel.fileCells().size(), 3u * (scroll->viewport()->height() / full + 2));

        // The wheel scrolls the tab (a real wheel over the cells: the pointer tests).
        QWidget* viewport = scroll->viewport();
        const QPoint at = viewport->rect().center();
        QWheelEvent wheel(QPointF(at), QPointF(viewport->mapToGlobal(at)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        EXPECT_GT(bar->value(), 0);

        // Half-way and at the end, the cells in view are whole, and the last file has its own.
        bar->setValue(bar->maximum() / 2);
        spin(50);
        expectWholeCells(panel);
        bar->setValue(bar->maximum());
        spin(50);
        expectWholeCells(panel);
        const auto* last = static_cast<ThumbnailView*>(panel.fileCells().back());
        EXPECT_EQ(last->libraryFileItem(), panel.fileList().back());
        const QRect inView(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(inView));

        // A failure named below the tab leaves the tab its height.
        const int tabHeight = panel.tabs()->height();
        const int viewportHeight = viewport->height();
        panel.importFile(lib("../nowhere/missing.png"), false);
        ASSERT_TRUE(panel.waitForImports(30000));
        ASSERT_TRUE(waitUntil([&] { return !panel.errorText().isEmpty(); }, 10000));
        spin(50);
        EXPECT_EQ(panel.tabs()->height(), tabHeight);
        EXPECT_EQ(viewport->height(), viewportHeight);
        expectWholeCells(panel);
        if (count == 60) qv::test::saveWindowPicture(panel, "file-library-60-files-at-the-end.png");
    }
}

// Hidden names: what an import makes of ".hidden.png" and ".talk.pptx" is listed, also by the next
// start; the program's working files and the desktop's own hidden files are not.
TEST_F(FileLibraryPanel, AHiddenNameImportIsListedAfterARestart) {
    QTemporaryDir outside;
    writePng(outside.filePath(".hidden.png"), Qt::green);
    writeText(outside.filePath(".talk.pptx"), "a presentation");
    writePdf(outside.filePath("slides.pdf"));
    // A stand-in LibreOffice: the PDF under the document's base name in --outdir.
    writeText(outside.filePath("office"),
              QString("#!/bin/sh\n"
                      "for a; do case \"$prev\" in --outdir) out=$a;; esac; prev=$a; doc=$a; done\n"
                      "b=$(basename \"$doc\"); cp '%1' \"$out/${b%.*}.pdf\"\n")
                  .arg(outside.filePath("slides.pdf"))
                  .toUtf8());
    QFile::setPermissions(outside.filePath("office"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    FileLibraryServices s = services();
    s.officeProgram = outside.filePath("office");
    const auto sorted = [](QStringList l) {
        l.sort();
        return l;
    };
    {
        FileLibraryView panel(s);
        panel.show();
        ASSERT_TRUE(panel.importDropped({QUrl::fromLocalFile(outside.filePath(".hidden.png")),
                                         QUrl::fromLocalFile(outside.filePath(".talk.pptx"))}));
        ASSERT_TRUE(panel.waitForImports(60000));
        ASSERT_TRUE(waitUntil([&] { return panel.fileList().size() == 2; }, 20000))
            << panel.errorText().toStdString();
        EXPECT_EQ(sorted(names(panel.fileList())), (QStringList{".hidden", ".talk"}));
    }
    // What the program and the desktop keep under hidden names stays out.
    writeText(lib(".notes.png.copy-abc123.part"), "a copy on its way");
    QDir().mkpath(lib(".Lesson.slides-abc123"));
    writePng(lib(".Lesson.slides-abc123/Lesson.001.png"), Qt::blue);
    writeText(lib(".directory"), "[Desktop Entry]\n");
    QDir().mkpath(lib(".Trash-1000/files"));
    writeText(lib(".DS_Store"), "x");

    FileLibraryView again(s);
    again.show();
    ASSERT_TRUE(waitUntil([&] { return again.fileList().size() >= 2; }, 20000));
    spin(300);
    EXPECT_EQ(sorted(names(again.fileList())), (QStringList{".hidden", ".talk"}));
    for (const auto& item : again.fileList()) {
        ASSERT_TRUE(item->thumbnailImage);
        EXPECT_NE(*item->thumbnailImage, qv::app::genericThumbnail()) << item->name->toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(lib(".talk/.talk.001.png")));
    EXPECT_EQ(again.fileCells().size(), 2u);
}

// Every file of the library has a cell the teacher can delete: one that cannot be read shows a
// plain picture (also after a restart) instead of going unlisted, and a 16-bit PNG of 48 MP
// shows its own.
TEST_F(FileLibraryPanel, EveryFileOfTheLibraryHasACellTheTeacherCanDelete) {
    QTemporaryDir outside;
    writeText(outside.filePath("scan.png"), QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(200, 'x'));
    ASSERT_TRUE(writeBigPng(outside.filePath("poster.png"), 8000, 6000));
    writeText(lib("notes.txt"), "not a picture");
    {
        FileLibraryView panel(services());
        panel.show();
        ASSERT_TRUE(waitUntil([&] { return panel.fileList().size() == 1; }, 20000));
        ASSERT_TRUE(panel.importDropped({QUrl::fromLocalFile(outside.filePath("scan.png")),
                                         QUrl::fromLocalFile(outside.filePath("poster.png"))}));
        ASSERT_TRUE(panel.waitForImports(120000));
        ASSERT_TRUE(waitUntil([&] { return panel.fileList().size() == 3; }, 20000))
            << panel.errorText().toStdString();
        // The damaged copy is named, and listed.
        EXPECT_TRUE(
            panel.errorText().contains("scan.png was copied into the library, but it cannot be shown"))
            << panel.errorText().toStdString();
        EXPECT_FALSE(panel.errorText().contains("poster.png")) << panel.errorText().toStdString();
    }
    FileLibraryView panel(services());
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return panel.fileList().size() == 3; }, 30000));
    spin(200);
    QStringList listed = names(panel.fileList());
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"notes", "poster", "scan"}));
    ASSERT_EQ(panel.fileCells().size(), 3u);
    const QImage generic = qv::app::genericThumbnail();
    for (QWidget* w : panel.fileCells()) {
        auto* cell = static_cast<ThumbnailView*>(w);
        const LibraryFilePtr item = cell->libraryFileItem();
        ASSERT_TRUE(item->thumbnailImage) << item->name->toStdString();
        EXPECT_EQ(*item->thumbnailImage == generic, item->name != "poster") << item->name->toStdString();
        EXPECT_EQ(cell->height(), ThumbnailView::heightWithPicture(cell->font()));
    }
    // The plain picture's delete button removes the copy.
    for (QWidget* w : panel.fileCells()) {
        auto* cell = static_cast<ThumbnailView*>(w);
        if (cell->libraryFileItem()->name != "scan") continue;
        cell->requestDeletion();
        cell->deleteConfirmed();
        break;
    }
    EXPECT_FALSE(QFileInfo::exists(lib("scan.png")));
    EXPECT_EQ(panel.fileList().size(), 2u);
}

// A stand-in LibreOffice: its launcher starts a child (as soffice starts soffice.bin), notes both,
// and waits until "go" appears before it writes the PDF under the document's base name.
QString writeStallingOffice(const QString& folder, const QString& pdf) {
    const QString path = folder + "/office";
    writeText(path, QString("#!/bin/sh\n"
                            "for a; do case \"$prev\" in --outdir) out=$a;; esac; prev=$a; doc=$a; done\n"
                            "sleep 1000 & echo $! > '%1/child'; echo $$ > '%1/launcher'\n"
                            "while [ ! -e '%1/go' ]; do sleep 0.05; done\n"
                            "cp '%2' \"$out/$(basename \"${doc%.*}\").pdf\"\n"
                            "kill $!\n")
                        .arg(folder, pdf)
                        .toUtf8());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return path;
}

// Copies go side by side with a conversion: a photo dropped while a presentation converts is
// listed at once. The presentation has a hidden name, and converts all the same.
TEST_F(FileLibraryPanel, APhotoDroppedDuringAConversionIsListedAtOnce) {
    QTemporaryDir outside;
    writePdf(outside.filePath("pages.pdf"));
    writeText(outside.filePath(".lesson.pptx"), "a presentation");
    writePng(outside.filePath("photo.png"), Qt::red);
    FileLibraryServices s = services();
    s.officeProgram = writeStallingOffice(outside.path(), outside.filePath("pages.pdf"));
    const auto noStray = qScopeGuard([&] {
        if (const qint64 child = readPid(outside.filePath("child")); child > 0 && !processGone(child)) ::kill(pid_t(child), SIGKILL);
    });
    FileLibraryView panel(s);
    panel.show();

    ASSERT_TRUE(panel.importDropped({QUrl::fromLocalFile(outside.filePath(".lesson.pptx"))}));
    ASSERT_TRUE(waitUntil([&] { return panel.showingConvertingAlert() && readPid(outside.filePath("child")) > 0; }, 20000));
    ASSERT_TRUE(panel.importDropped({QUrl::fromLocalFile(outside.filePath("photo.png"))}));
    ASSERT_TRUE(waitUntil([&] { return panel.fileList().size() == 1; }, 20000));
    EXPECT_EQ(panel.fileList()[0]->name, "photo");
    EXPECT_TRUE(panel.showingConvertingAlert());  // the conversion still runs

    writeText(outside.filePath("go"), "");
    ASSERT_TRUE(panel.waitForImports(60000));
    ASSERT_TRUE(waitUntil([&] { return panel.fileList().size() == 2; }, 20000)) << panel.errorText().toStdString();
    EXPECT_EQ(panel.fileList()[0]->name, ".lesson");
    EXPECT_EQ(rawValue(panel.fileList()[0]->type), "PPT");
    EXPECT_TRUE(QFileInfo::exists(lib(".lesson/.lesson.001.png")));
    EXPECT_FALSE(panel.showingConvertingAlert());
    EXPECT_EQ(panel.errorText(), "");
}

// The program quits while LibreOffice stalls: the panel goes, and with it LibreOffice, its child,
// its folders in the temporary folder and the slides' working folder.
TEST_F(FileLibraryPanel, QuittingDuringAConversionLeavesNothingRunning) {
    QTemporaryDir outside, temp;
    writePdf(outside.filePath("pages.pdf"));
    writeText(outside.filePath("talk.pptx"), "a presentation");
    FileLibraryServices s = services();
    s.officeProgram = writeStallingOffice(outside.path(), outside.filePath("pages.pdf"));
    const qv::test::ScopedEnv tmp("TMPDIR", temp.path().toUtf8());
    {
        FileLibraryView panel(s);
        panel.show();
        ASSERT_TRUE(panel.importDropped({QUrl::fromLocalFile(outside.filePath("talk.pptx"))}));
        ASSERT_TRUE(waitUntil([&] { return readPid(outside.filePath("child")) > 0; }, 20000));
    }
    for (const char* which : {"child", "launcher"}) {
        const qint64 pid = readPid(outside.filePath(which));
        EXPECT_TRUE(waitUntil([&] { return processGone(pid); }, 5000)) << which;
        if (!processGone(pid)) ::kill(pid_t(pid), SIGKILL);  // not left behind by a failure
    }
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(QDir(lib()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
