/*
 * Exercises the GIF maker panel against a live archive list over a temporary save folder.
 * GifFixture points the program's folder locations at that folder, writes two back-dated
 * snapshots, loads an ArchiveListView and counts each OpenGifGenerator notification in toggles.
 * snapshot() then writes a fresh PNG and posts ImageCaptured, so the archive list and any open
 * panel react as they would to a real capture. The tests drive the panel's frame buttons, preview
 * ticks, speed slider and layout; ExportFixture adds three snapshots and an open panel, then
 * checks exports, the result alert, deleting originals and stopping an export by destroying the
 * panel. Export records go to a separate temporary folder, so a test can check that nothing is
 * left in it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QLineEdit>
#include <QFileInfo>

#include "GifDecode.h"
#include "LibraryTestSupport.h"
#include "library/ArchiveListView.h"
#include "library/GifGeneratorView.h"
#include "library/ThumbnailList.h"
#include "library/ThumbnailView.h"
#include "state/AppState.h"
#include "state/Failures.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "support/QtWait.h"
#include "support/RefusingFolder.h"

using namespace qv::library;
using namespace qv::app;
namespace nt = qv::app::notification;

namespace {

// An archive list on a save folder with two older snapshots found by its load (O2 older than O1).
struct GifFixture : ::testing::Test {
    // Temporary save folder; the image and video folders are derived from it and created in SetUp.
    QTemporaryDir save;
    // Shared with the program through setFolderLocations, and cleared again in TearDown once the
    // archive list is gone.
    std::shared_ptr<FolderLocations> folders;
    std::unique_ptr<ArchiveListView> archive;
    // Owner of the OpenGifGenerator subscription, so the counting lambda lives exactly as long as
    // the fixture.
    QObject observer;
    int toggles = 0;
    // Counts snapshots taken, so each one gets its own hue: shot * 67 % 360 gives 0, 67, 134 and
    // so on.
    int shot = 0;

    // The order matters: the folders and the two older snapshots must exist before the archive
    // list loads, or its load would not find O1 and O2.
    void SetUp() override {
        folders = std::make_shared<FolderLocations>(FolderLocations::forSaveFolder(save.path()));
        QDir().mkpath(folders->imagesFolderURL);
        QDir().mkpath(folders->videosFolderURL);
        setFolderLocations(folders);
        older("O2", 100, Qt::darkRed);
        older("O1", 200, Qt::darkBlue);
        archive = std::make_unique<ArchiveListView>();
        // An hour, far longer than any wait in these tests.
        archive->collapseDelayMs = 60 * 60 * 1000;
        // The spy is created before show() so that a loadFinished emitted by the load that show()
        // starts is not missed.
        QSignalSpy loaded(archive.get(), &ArchiveListView::loadFinished);
        archive->show();
        ASSERT_TRUE(loaded.wait(20000));
        // Subscribed after the load, so toggles counts only what the tests themselves cause.
        NotificationCenter::defaultCenter().addObserver(&observer, nt::OpenGifGenerator,
                                                        [this](const Notification&) { ++toggles; });
    }
    // The archive list is destroyed while the folder locations are still set, then the locations
    // are cleared for the next test.
    void TearDown() override {
        archive.reset();
        setFolderLocations(nullptr);
    }
    QString image(const QString& name) const { return folders->imagesFolderURL + "/" + name + ".png"; }
    // Back-dates the file by 100000 - seconds seconds: O2 (100) ends up 99900 s old and O1 (200)
    // 99800 s old, so O2 is the older, as the fixture comment says.
    void older(const QString& name, int seconds, QColor colour) {
        qv::test::writePng(image(name), colour, 320, 180);
        namespace fs = std::filesystem;
        fs::last_write_time(fs::path(image(name).toStdString()),
                            fs::file_time_type::clock::now() - std::chrono::seconds(100000 - seconds));
    }
    // Takes a snapshot: writes the file and announces it; waits until the archive list shows it.
    LibraryFilePtr snapshot(const QString& name) {
        // The count is taken before the file is written, so the wait below sees exactly this one
        // new item.
        const int count = int(archive->fileList().size());
        QImage picture(320, 180, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv((shot++ * 67) % 360, 200, 220));
        // The white rectangle adds hard edges to the flat colour, so the PSNR checks compare real
        // detail.
        QPainter(&picture).fillRect(40, 40, 100, 60, Qt::white);
        picture.save(image(name));
        // The announcement, not the file on disk, is what makes the archive list and the panel add
        // the snapshot.
        post(nt::ImageCaptured, {{"url", QUrl::fromLocalFile(image(name))}});
        EXPECT_TRUE(qv::test::waitUntil([&] { return int(archive->fileList().size()) == count + 1; }, 10000));
        // The archive list keeps its newest item first, so the front is the snapshot just taken.
        return archive->fileList().front();
    }
    // Records folder for exports; TearDown-free, it is emptied with the fixture and checked empty
    // by the stop test.
    QTemporaryDir notes;
    // The records folder is set before show(), so every export from this panel writes its records
    // under notes.
    std::unique_ptr<GifGeneratorView> openMaker(QWidget* window = nullptr) {
        auto maker = std::make_unique<GifGeneratorView>(window);
        maker->encoderOptions.recordsFolder = notes.path();
        maker->show();
        return maker;
    }
    // Turns frames into their descriptions, which here are the file base names such as "A".
    static QStringList names(const std::vector<LibraryFilePtr>& frames) {
        QStringList out;
        for (const auto& f : frames) out << f->description();
        return out;
    }
};

// Snapshots taken after the archive loaded are the panel's starting frames, oldest first.
TEST_F(GifFixture, OpensWithTheSnapshotsSinceStartAndAddsOlderOnes) {
    snapshot("A");
    snapshot("B");
    snapshot("C");
    auto maker = openMaker();
    EXPECT_EQ(names(maker->frameFileList()), QStringList({"A", "B", "C"}));
    // The frames are the archive list's own items.
    EXPECT_EQ(maker->frameFileList()[2], archive->fileList()[0]);
    EXPECT_TRUE(maker->previewTimerRunning());
    EXPECT_EQ(maker->frameCountLabel()->text(), "3 Frames");

    // Frame-list operations, each from the state the previous one left.
    struct Step {
        const char* what;
        std::function<void()> run;
        QStringList frames;
        QString count;
    } steps[] = {
        {"+1", [&] { maker->button("+1")->click(); }, {"O1", "A", "B", "C"}, "4 Frames"},
        {"+3 (only one older left)", [&] { maker->button("+3")->click(); }, {"O2", "O1", "A", "B", "C"}, "5 Frames"},
        {"+5 (none left)", [&] { maker->button("+5")->click(); }, {"O2", "O1", "A", "B", "C"}, "5 Frames"},
        {"remove B", [&] { maker->removeFrame(maker->frameFileList()[3]); }, {"O2", "O1", "A", "C"}, "4 Frames"},
        {"remove an item not in the list", [&] { maker->removeFrame(makeLibraryFile(QUrl::fromLocalFile("/x.png"))); },
         {"O2", "O1", "A", "C"}, "4 Frames"},
        {"append D", [&] { snapshot("D"); qv::test::waitUntil([&] { return maker->frameFileList().size() == 5; }); },
         {"O2", "O1", "A", "C", "D"}, "5 Frames"},
        {"clear", [&] { maker->button("Clear")->click(); }, {}, "0 Frames"},
        {"+1 with no frames takes the newest", [&] { maker->button("+1")->click(); }, {"D"}, "1 Frame"},
        {"clear again", [&] { maker->button("Clear")->click(); }, {}, "0 Frames"},
        {"+3 with no frames takes the three newest", [&] { maker->button("+3")->click(); }, {"B", "C", "D"}, "3 Frames"},
    };
    // Each step runs on the state left by the one before: +1 and +3 prepend older snapshots until
    // none are left, removing an unknown item changes nothing, a new snapshot is appended, and
    // after Clear the plus buttons take the newest snapshots (D, then B, C, D out of O2, O1, A, B,
    // C, D).
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.run();
        EXPECT_EQ(names(maker->frameFileList()), s.frames);
        // The label is singular for one frame, as the "1 Frame" step checks.
        EXPECT_EQ(maker->frameCountLabel()->text(), s.count);
        EXPECT_EQ(int(maker->frameList()->cells().size()), s.frames.size());
        // The thumbnail list's height follows its frame count through ThumbnailList::listHeight,
        // including zero.
        EXPECT_EQ(maker->frameList()->height(), ThumbnailList::listHeight(int(s.frames.size())));
    }
    // Removing a frame leaves the snapshot on the disk and in the archive list.
    EXPECT_TRUE(QFile::exists(image("B")));
    // Removing a frame only drops it from the panel, so B still has its archive item.
    EXPECT_TRUE(archive->itemForUrl(QUrl::fromLocalFile(image("B"))));
}

// With no snapshot since the archive loaded, the panel opens empty with its placeholder shown, its
// preview hidden and its timer stopped.
TEST_F(GifFixture, WithoutASnapshotSinceStartThereAreNoFramesUntilAsked) {
    auto maker = openMaker();
    EXPECT_TRUE(maker->frameFileList().empty());
    EXPECT_FALSE(maker->previewTimerRunning());
    EXPECT_TRUE(maker->frameList()->emptyLabel()->isVisibleTo(maker.get()));
    EXPECT_EQ(maker->frameList()->emptyLabel()->text(), "Next snapshot will be here.");
    EXPECT_FALSE(maker->previewPart()->isVisibleTo(maker.get()));
    // Asked for three, it finds only the two older snapshots and adds them oldest first; adding
    // frames starts the timer.
    maker->loadPreviousFrames(3);
    EXPECT_EQ(names(maker->frameFileList()), QStringList({"O2", "O1"}));
    EXPECT_TRUE(maker->previewTimerRunning());
}

// advancePreview steps one frame per call and wraps: A, B, then A again.
TEST_F(GifFixture, PreviewCyclesAndClearEmptiesItAtTheNextTick) {
    snapshot("A");
    snapshot("B");
    auto maker = openMaker();
    EXPECT_EQ(maker->gifCurrentFrameFile(), nullptr);
    const QStringList expected = {"A", "B", "A"};
    for (const QString& name : expected) {
        maker->advancePreview();
        ASSERT_TRUE(maker->gifCurrentFrameFile());
        EXPECT_EQ(maker->gifCurrentFrameFile()->description(), name);
    }
    EXPECT_TRUE(maker->previewPart()->isVisibleTo(maker.get()));
    EXPECT_TRUE(maker->button("Clear")->isVisibleTo(maker.get()));
    // Clearing leaves the shown frame in place; only the next tick drops it and hides the preview
    // and Clear.
    maker->clearFrames();
    EXPECT_TRUE(maker->gifCurrentFrameFile());  // until the next tick
    maker->advancePreview();
    EXPECT_EQ(maker->gifCurrentFrameFile(), nullptr);
    EXPECT_FALSE(maker->previewPart()->isVisibleTo(maker.get()));
    EXPECT_FALSE(maker->button("Clear")->isVisibleTo(maker.get()));
    // The timer keeps running after clearing, so frames added later start showing without a
    // restart.
    EXPECT_TRUE(maker->previewTimerRunning());

    // The real timer shows the first frame one interval after it starts.
    maker->loadPreviousFrames(1);
    EXPECT_TRUE(qv::test::waitUntil([&] { return maker->gifCurrentFrameFile() != nullptr; }, 5000));
}

// Under the picture the controls stand together, each part at its own width with the two spaces of
// 50 between them, and the row is centred.
TEST_F(GifFixture, TheControlsRowIsPackedAndCentred) {
    snapshot("A");
    auto maker = openMaker();
    maker->advancePreview();
    ASSERT_TRUE(maker->previewPart()->isVisibleTo(maker.get()));
    // adjustSize and a short spin let the layout settle before any geometry is read.
    maker->adjustSize();
    qv::test::spin(50);
    QWidget* count = maker->frameCountLabel();
    auto* slow = maker->findChild<QLabel*>("slowLabel");
    auto* fast = maker->findChild<QLabel*>("fastLabel");
    QPushButton* button = maker->button("Export GIF");
    ASSERT_TRUE(slow && fast && button);
    for (QWidget* part : {count, static_cast<QWidget*>(slow), static_cast<QWidget*>(fast)})
        EXPECT_EQ(part->width(), part->sizeHint().width()) << part->objectName().toStdString();
    // The export button is at least 80 wide even when its text needs less.
    EXPECT_EQ(button->width(), std::max(80, button->sizeHint().width()));
    EXPECT_EQ(maker->speedSlider()->width(), 150);
    // Space between the count label and the slow label, less the fixed 50: a gap of 50 + 12 + 12
    // gives 24, the largest allowed.
    const int spacing = slow->x() - (count->geometry().right() + 1) - 50;
    EXPECT_GE(spacing, 0);
    EXPECT_LE(spacing, 2 * 12);  // the layout's own spacing on both sides of the space
    // The gap between the fast label and the button must be the same 50 plus the same layout
    // spacing, so both spaces are equal.
    EXPECT_EQ(button->x() - (fast->geometry().right() + 1), 50 + spacing);
    // Equal margins left of the count label and right of the button, within 2 px, show the row is
    // centred in the preview part.
    const int left = count->x(), right = maker->previewPart()->width() - (button->geometry().right() + 1);
    EXPECT_NEAR(left, right, 2);
    EXPECT_GT(left, 30);  // the row is narrower than the 640 of the picture
}

TEST_F(GifFixture, SliderSetsTheInterval) {
    auto maker = openMaker();
    // The slider starts at 100, an interval of 0.5 s.
    EXPECT_DOUBLE_EQ(maker->gifInterval(), 0.5);
    EXPECT_EQ(maker->speedSlider()->value(), 100);
    // The cases fit interval = 1.5 - position / 100: 0 gives 1.5, 140 gives 0.1, 70 gives 0.8.
    const std::pair<int, double> cases[] = {{0, 1.5}, {140, 0.1}, {100, 0.5}, {70, 0.8}};
    for (const auto& [position, interval] : cases) {
        maker->speedSlider()->setValue(position);
        EXPECT_NEAR(maker->gifInterval(), interval, 1e-9) << position;
        EXPECT_TRUE(maker->previewTimerRunning());
    }
}

// The frame appended after "ImageCaptured" is the archive list's item for that file, even when
// the list puts it on top only later, and even when another item is on top meanwhile.
TEST_F(GifFixture, AppendedFrameIsTheArchiveItemForTheAnnouncedFile) {
    snapshot("A");
    auto maker = openMaker();
    // A short append delay keeps the waits below brief.
    maker->appendDelayMs = 20;
    const QString late = image("late");
    qv::test::writePng(late, Qt::magenta, 320, 180);
    const Notification announced{nt::ImageCaptured, {{"url", QUrl::fromLocalFile(late)}}};
    // Called directly before the archive list has any item for the file, so the panel cannot
    // append it yet.
    maker->snapshotCaptured(announced);  // the archive list has not heard of it yet
    // Meanwhile a movie goes on top of the archive list.
    const QString movie = folders->videosFolderURL + "/clip.jpg";
    qv::test::writePng(movie, Qt::yellow, 320, 180);
    // A recorded video goes on top of the archive list, making four items: O2, O1, A and the clip.
    post(nt::VideoRecorded, {{"url", QUrl::fromLocalFile(movie)}});
    ASSERT_TRUE(qv::test::waitUntil([&] { return archive->fileList().size() == 4; }, 10000));
    // Well past the append delay, the panel has still appended nothing: neither the unlisted
    // snapshot nor the video on top.
    qv::test::spin(200);
    EXPECT_EQ(names(maker->frameFileList()), QStringList({"A"}));

    // Only now does the archive list add the announced file, which lets the pending append find
    // its item.
    archive->addCapturedFile(announced, LibraryFileType::PNG);
    ASSERT_TRUE(qv::test::waitUntil([&] { return maker->frameFileList().size() == 2; }, 10000));
    EXPECT_EQ(maker->frameFileList().back(), archive->itemForUrl(QUrl::fromLocalFile(late)));
    // A further spin shows the pending append fired once, not again.
    qv::test::spin(100);
    EXPECT_EQ(maker->frameFileList().size(), 2u);  // appended once
}

// Three snapshots and an open panel, with the slider set so each frame lasts 0.3 s; exports target
// export.gif in the save folder.
struct ExportFixture : GifFixture {
    std::unique_ptr<GifGeneratorView> maker;
    QString target;
    void SetUp() override {
        GifFixture::SetUp();
        snapshot("A");
        snapshot("B");
        snapshot("C");
        maker = openMaker();
        // A value of 1.5 - 0.3 gives an interval of 0.3 s, checked later as delays of 30
        // hundredths.
        maker->setSliderValue(1.5 - 0.3);
        target = save.filePath("export.gif");
    }
    // The spy is made before exportGif; exporting() is already true on return, so the export runs
    // on after the call. Returns true only for a single exportFinished whose first argument is
    // true.
    bool exportTo(const QString& path) {
        QSignalSpy finished(maker.get(), &GifGeneratorView::exportFinished);
        maker->exportGif(path);
        EXPECT_TRUE(maker->exporting());
        EXPECT_TRUE(finished.wait(30000));
        EXPECT_FALSE(maker->exporting());
        return finished.count() == 1 && finished[0][0].toBool();
    }
    // Finds a button on the result alert by its text; null when no alert is shown or no button has
    // that text.
    QAbstractButton* alertButton(const QString& text) {
        if (!maker->resultAlert()) return nullptr;
        for (QAbstractButton* b : maker->resultAlert()->buttons())
            if (b->text() == text) return b;
        return nullptr;
    }
};

TEST_F(ExportFixture, ThreeFramesExportThenDeleteRemovesTheSnapshots) {
    ASSERT_TRUE(exportTo(target));
    const auto gif = qv::test::decodeGif(target);
    ASSERT_TRUE(gif.ok);
    ASSERT_EQ(gif.frames.size(), 3u);
    EXPECT_EQ(gif.delays, (std::vector<int>{30, 30, 30}));
    EXPECT_FALSE(gif.hasApplicationExtension);
    for (const char* name : {"A", "B", "C"}) {
        // The name's letter is its frame index: 'A' is 0, 'C' is 2.
        const int i = name[0] - 'A';
        EXPECT_GE(qv::test::psnr(gif.frames[size_t(i)], QImage(image(name))), 30.0) << name;
    }

    ASSERT_TRUE(maker->resultAlert());
    EXPECT_EQ(maker->resultAlert()->text(), "Export Successful!");
    EXPECT_EQ(maker->resultAlert()->informativeText(), "Do you want to DELETE original snapshots from your computer?");
    EXPECT_TRUE(maker->showingDeleteAlert());
    ASSERT_TRUE(alertButton("Keep"));

    // The root view destroys the panel as soon as "OpenGifGenerator" arrives.
    QObject closer;
    // Resets the panel when OpenGifGenerator arrives, as the root view does, so the test sees the
    // panel go away.
    NotificationCenter::defaultCenter().addObserver(&closer, nt::OpenGifGenerator, [this](const Notification&) { maker.reset(); });
    alertButton("DELETE")->click();
    // DELETE posts OpenGifGenerator once, which both toggles and the closer receive.
    ASSERT_TRUE(qv::test::waitUntil([&] { return toggles == 1; }));
    EXPECT_EQ(maker, nullptr);
    for (const char* name : {"A", "B", "C"}) EXPECT_FALSE(QFile::exists(image(name))) << name;
    // Only the two older snapshots remain listed once A, B and C are deleted.
    EXPECT_EQ(archive->fileList().size(), 2u);  // the two older snapshots
    EXPECT_EQ(archive->firstFile(), nullptr);
    EXPECT_TRUE(QFile::exists(target));

    // Reopened: no frames until a new snapshot is taken.
    maker = openMaker();
    EXPECT_TRUE(maker->frameFileList().empty());
    maker->appendDelayMs = 20;
    snapshot("E");
    ASSERT_TRUE(qv::test::waitUntil([&] { return maker->frameFileList().size() == 1; }));
    maker.reset();
    auto again = openMaker();
    // A second panel opened after E starts with E alone.
    EXPECT_EQ(names(again->frameFileList()), QStringList({"E"}));
}

// Deleting the originals where their folder refuses: each snapshot stays on disk and in the
// archive list, and the window names them and the cause.
TEST_F(ExportFixture, ADeleteTheFolderRefusesKeepsTheSnapshotsListedAndSaysWhy) {
    ASSERT_TRUE(exportTo(target));
    const size_t listed = archive->fileList().size();
    // Makes the images folder refuse deletes; when that cannot be arranged the test is skipped
    // with the reason.
    qv::test::RefusingFolder refusing(folders->imagesFolderURL.toStdString());
    if (!refusing.refusing()) GTEST_SKIP() << refusing.why();
    std::vector<QString> shown;
    // Failures are collected here instead of being shown, and the display is reset to an empty
    // function afterwards.
    qv::app::setFailureDisplay([&](const QString& text) { shown.push_back(text); });
    QObject closer;
    NotificationCenter::defaultCenter().addObserver(&closer, nt::OpenGifGenerator, [this](const Notification&) { maker.reset(); });
    alertButton("DELETE")->click();
    ASSERT_TRUE(qv::test::waitUntil([&] { return toggles == 1; }));
    qv::app::setFailureDisplay({});
    // The folder is restored before the checks, so the fixture can clean up even if one fails.
    refusing.restore();
    for (const char* name : {"A", "B", "C"}) {
        EXPECT_TRUE(QFile::exists(image(name))) << name;
        EXPECT_TRUE(archive->itemForUrl(QUrl::fromLocalFile(image(name)))) << name;
    }
    EXPECT_EQ(archive->fileList().size(), listed);
    // One message for all three failures, beginning with "Could not delete:" and naming each path.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].startsWith("Could not delete:\n")) << shown[0].toStdString();
    for (const char* name : {"A", "B", "C"}) EXPECT_TRUE(shown[0].contains(image(name))) << name;
}

TEST_F(ExportFixture, KeepLeavesTheSnapshotsAndCloses) {
    ASSERT_TRUE(exportTo(target));
    alertButton("Keep")->click();
    ASSERT_TRUE(qv::test::waitUntil([&] { return toggles == 1; }));
    for (const char* name : {"A", "B", "C"}) EXPECT_TRUE(QFile::exists(image(name)));
    // Keep deletes nothing: O2, O1, A, B and C are all still listed.
    EXPECT_EQ(archive->fileList().size(), 5u);
    // Closing the panel posts OpenGifGenerator a second time.
    maker->close();
    EXPECT_EQ(toggles, 2);
}

TEST_F(ExportFixture, FailedExportSaysSoAndNeverOffersToDelete) {
    // The missing folder makes the export fail, and exportTo returns false.
    EXPECT_FALSE(exportTo(save.filePath("missing/folder/export.gif")));
    ASSERT_TRUE(maker->resultAlert());
    EXPECT_EQ(maker->resultAlert()->text(), "Export Failed");
    EXPECT_TRUE(maker->resultAlert()->informativeText().contains("missing/folder/export.gif"));
    EXPECT_EQ(alertButton("DELETE"), nullptr);
    EXPECT_EQ(alertButton("Keep"), nullptr);
    EXPECT_FALSE(maker->showingDeleteAlert());
    // Accepting a failure alert posts no OpenGifGenerator, so the panel stays open.
    maker->resultAlert()->accept();
    qv::test::spin(50);
    EXPECT_EQ(toggles, 0);
    for (const char* name : {"A", "B", "C"}) EXPECT_TRUE(QFile::exists(image(name)));
}

TEST_F(ExportFixture, UndecodableFrameIsLeftOutNamedAndKeptFromDelete) {
    // B is deleted from disk while it is still a frame, so the export cannot decode it.
    QFile::remove(image("B"));  // deleted from the archive list while it stood in the frames
    ASSERT_TRUE(exportTo(target));
    EXPECT_EQ(qv::test::decodeGif(target).frames.size(), 2u);
    EXPECT_EQ(maker->lastExport().skipped, QStringList({"B"}));
    // The alert still asks about deleting, and it names the skipped B.
    EXPECT_TRUE(maker->resultAlert()->informativeText().contains("B"));
    EXPECT_TRUE(maker->resultAlert()->informativeText().startsWith(
        "Do you want to DELETE original snapshots from your computer?"));
    alertButton("DELETE")->click();
    ASSERT_TRUE(qv::test::waitUntil([&] { return toggles == 1; }));
    EXPECT_FALSE(QFile::exists(image("A")));
    EXPECT_FALSE(QFile::exists(image("C")));
    // B's item was not in the GIF: it stays in the archive list.
    EXPECT_TRUE(archive->itemForUrl(QUrl::fromLocalFile(image("B"))));
}

TEST_F(ExportFixture, NothingToExportWritesNothing) {
    QSignalSpy finished(maker.get(), &GifGeneratorView::exportFinished);
    // Neither an empty path nor an empty frame list starts an export: no signal, no alert, no
    // file.
    maker->exportGif(QString());
    maker->clearFrames();
    maker->exportGif(target);
    qv::test::spin(100);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(maker->resultAlert());
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(ExportFixture, SavePanelProposesExportGifAndStopsThePreview) {
    // The save panel proposes export.gif while the preview keeps running.
    maker->showExportPanel();
    ASSERT_TRUE(maker->exportPanel());
    QFileDialog* panel = maker->exportPanel();
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(panel->selectedFiles().value(0).section('/', -1), "export.gif");
    EXPECT_TRUE(maker->previewTimerRunning());
    QSignalSpy finished(maker.get(), &GifGeneratorView::exportFinished);
    panel->selectFile(target);
    // Accepting starts the export and stops the preview timer before the call returns.
    QMetaObject::invokeMethod(panel, "accept");
    EXPECT_FALSE(maker->previewTimerRunning());
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(QFile::exists(target));
}

// The name as typed into the save panel, double quotes and all, is the GIF's name; Qt's dialog
// would have read the quoted part as a name of its own.
TEST_F(ExportFixture, AQuotedNameTypedInThePanelLandsAsTyped) {
    maker->showExportPanel();
    ASSERT_TRUE(maker->exportPanel());
    QFileDialog* panel = maker->exportPanel();
    panel->setDirectory(save.path());
    // The name is typed into the dialog's own line edit and confirmed with Return, as a user
    // would.
    auto* edit = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(edit);
    QSignalSpy finished(maker.get(), &GifGeneratorView::exportFinished);
    edit->selectAll();
    QTest::keyClicks(edit, "my \"class\" #1.gif");
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(finished[0][0].toBool()) << maker->lastExport().error.toStdString();
    EXPECT_EQ(qv::test::decodeGif(save.filePath("my \"class\" #1.gif")).frames.size(), 3u);
    // No file named after the quoted part alone, and only the one GIF in the folder.
    EXPECT_FALSE(QFileInfo::exists(save.filePath("class")));
    EXPECT_EQ(QDir(save.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"my \"class\" #1.gif"});
    EXPECT_EQ(maker->resultAlert()->text(), "Export Successful!");
}

// "Close" waits for the export's end; a panel closed another way while it exports (the root view
// toggles it away) stops the export, writes nothing and says so on the window.
TEST_F(ExportFixture, ClosingDuringAnExportStopsItAndSaysSo) {
    // A parent window outlives the panel, so the stopped-export alert can be found on it after the
    // panel is destroyed.
    QWidget window;
    window.resize(1400, 900);
    window.show();
    maker = openMaker(&window);
    // A single thread slows the export, giving the reset below time to land while it runs.
    maker->encoderOptions.threads = 1;
    QSignalSpy finished(maker.get(), &GifGeneratorView::exportFinished);
    maker->exportGif(target);
    // Close is disabled while an export runs and enabled again when it finishes.
    EXPECT_FALSE(maker->button("Close")->isEnabled());
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(maker->button("Close")->isEnabled());
    // The first export is done: its alert is dismissed and its GIF removed so the folder starts
    // empty.
    maker->resultAlert()->reject();
    QFile::remove(target);

    maker->exportGif(target);
    // Destroying the panel mid-export stands for the root view toggling it away.
    maker.reset();
    QMessageBox* told = nullptr;
    ASSERT_TRUE(qv::test::waitUntil([&] { return (told = window.findChild<QMessageBox*>("exportStoppedAlert")); }));
    EXPECT_TRUE(told->text().contains("the export was stopped and nothing was written")) << told->text().toStdString();
    // The worker ends on its own: then nothing is in the folder, under any name.
    EXPECT_TRUE(qv::test::waitUntil([&] { return QDir(save.path()).entryList(QDir::Files | QDir::Hidden).isEmpty(); }, 10000))
        << QDir(save.path()).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString();
    // Waits for the global thread pool's tasks, then checks again that the folder and the records
    // folder are empty.
    QThreadPool::globalInstance()->waitForDone(30000);
    EXPECT_TRUE(QDir(save.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QDir(notes.path()).isEmpty());
}

}  // namespace
