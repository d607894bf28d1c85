// Where an import goes: from the import panel (the "Import" row and the "OpenFiles" notification),
// a drop or importFile, by its kind (ImportRules) into the ImportQueue's workers, which copy a
// picture or PDF or convert a presentation into the library folder; the converting sheet follows a
// conversion, and what comes back is listed first in "My Files", pasted into the window in front
// when asked for, or named in the error bar.
#include "library/files/FileLibraryView.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>

#include "library/files/FileLibraryFolders.h"
#include "library/files/ImportRules.h"
#include "state/QtPrint.h"
#include "util/Print.h"

namespace qv::library {

using util::printLine;

FileLibraryServices FileLibraryServices::desktop() {
    FileLibraryServices s;
    s.chooseFiles = [](QWidget* parent) {
        QFileDialog dialog(parent, QStringLiteral("Choose an image, powerpoint, keynote"));
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setSizeGripEnabled(true);
        dialog.setOption(QFileDialog::DontUseNativeDialog, false);
        QStringList patterns;
        for (const QString& t : importPanelTypes()) patterns << QStringLiteral("*.") + t << QStringLiteral("*.") + t.toUpper();
        dialog.setNameFilter(QStringLiteral("Pictures, PDFs and presentations (%1)").arg(patterns.join(QLatin1Char(' '))));
        dialog.setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);  // no hidden files
        if (dialog.exec() != QDialog::Accepted) return QStringList();
        return dialog.selectedFiles();
    };
    s.keyPoster = std::shared_ptr<KeyPoster>(makeDesktopKeyPoster());
    return s;
}

void FileLibraryView::showImportPanel() {
    if (!services_.chooseFiles) return;
    const QStringList files = services_.chooseFiles(this);
    if (files.isEmpty()) return;
    const int batch = ++importBatch_;
    importOne(files.first(), true, batch);
    if (hideFileLibrary_) setHideFileLibrary(false, true);
    for (int i = 1; i < files.size(); ++i) {
        printLine(util::debugQuoted(QUrl::fromLocalFile(files[i]).toString().toStdString()));
        importOne(files[i], false, batch);
    }
}

bool FileLibraryView::importDropped(const QList<QUrl>& urls) {
    if (libraryFolder().isEmpty()) return false;
    const int batch = ++importBatch_;
    for (const QUrl& url : urls)
        if (url.isLocalFile()) importOne(url.toLocalFile(), false, batch);
    return true;
}

void FileLibraryView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void FileLibraryView::dropEvent(QDropEvent* event) {
    if (importDropped(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileLibraryView::importFile(const QString& path, bool paste) { importOne(path, paste, ++importBatch_); }

void FileLibraryView::importOne(const QString& path, bool paste, int batch) {
    const QString folder = libraryFolder();
    if (folder.isEmpty()) return;
    printLine("Load files into library:", QUrl::fromLocalFile(path));
    auto handover = handover_;
    FileLibraryView* self = this;
    auto ended = [handover, self, paste, batch](const ImportOutcome& outcome) {
        postTo(handover, self, [outcome, paste, batch](FileLibraryView& v) { v.importEnded(outcome, paste, batch); });
    };
    switch (importKind(path)) {
    case ImportKind::imageOrPDF: imports_->importPicture(path, folder, ended); break;
    case ImportKind::presentation:
        if (path.endsWith(QLatin1Char('/')) || QFileInfo(path).isDir()) return;
        imports_->importPresentation(
            path, folder,
            [handover, self] {
                postTo(handover, self, [](FileLibraryView& v) {
                    v.showingConvertingAlert_ = true;
                    v.sheetDone_ = v.sheetTotal_ = 0;
                    v.refreshSheet();
                });
            },
            [handover, self](int done, int total) {
                postTo(handover, self, [done, total](FileLibraryView& v) {
                    v.sheetDone_ = done;
                    v.sheetTotal_ = total;
                    v.refreshSheet();
                });
            },
            [handover, self, batch](const ImportOutcome& outcome) {
                postTo(handover, self, [outcome, batch](FileLibraryView& v) {
                    v.showingConvertingAlert_ = false;
                    v.refreshSheet();
                    v.importEnded(outcome, false, batch);  // a presentation is never pasted
                });
            });
        break;
    case ImportKind::other:
        // Nothing reads it (no copy, no conversion); the teacher hears why.
        showNote({QStringLiteral("%1 was not imported: the library takes pictures (PNG, JPG, GIF, SVG), PDF files "
                                 "and presentations (PPT, PPTX, KEY).")
                      .arg(QFileInfo(path).fileName()),
                  NoteOrigin::import, batch});
        break;
    }
}

void FileLibraryView::importEnded(const ImportOutcome& outcome, bool paste, int batch) {
    if (!outcome.error.isEmpty())
        showNote({outcome.error, NoteOrigin::import, batch});
    else if (outcome.item)
        // What stopped an earlier import is over; the notes of this one's own files stay, as
        // several files of one drop may fail at once.
        dropNotes([batch](const Note& n) { return n.origin == NoteOrigin::import && n.importBatch < batch; });
    if (outcome.item) addImported(outcome.item, paste);
}

void FileLibraryView::addImported(const LibraryFilePtr& item, bool paste) {
    // An import under a name already listed has replaced that file (or slide folder) on disk: the
    // earlier entry stood for what is gone, so the new one takes its place at the top, with the
    // picture of what is there now. Entries of other files, of the same name or not, stay.
    const QString path = entryPath(*item);
    std::erase_if(fileList_, [&](const LibraryFilePtr& listed) { return entryPath(*listed) == path; });
    fileList_.insert(fileList_.begin(), item);
    refreshFiles();
    if (paste && services_.keyPoster)
        pasteIntoFrontApplication(localPath(item->url), QApplication::clipboard(), *services_.keyPoster);
}

bool FileLibraryView::waitForImports(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (imports_->waitForDone(10)) {
            // Deliver what the workers queued.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return false;
}

}  // namespace qv::library
