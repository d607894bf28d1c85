/*
 * Carries the PDF viewer's Download and Print requests through to a saved file or a print job. A
 * download is kept only when it comes from the viewer page; its name is cleaned, a place is
 * chosen, and its end is reported. A print runs in stages: readDocumentScript has the page put its
 * document into a window variable, a timer polls takeDocumentScript until a value appears or the
 * deadline passes, and the data address is decoded into bytes. printDocumentBytes then writes
 * those bytes to a temporary file, counts the pages, asks for a printer and starts a PdfPrintJob
 * with a progress dialog. currentPrint holds the one job under way, so a second print is refused
 * until the first has deleted itself.
 */
#include "webpanels/PdfViewerActions.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPdfDocument>
#include <QPointer>
#include <QPrinter>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>

#include <algorithm>
#include <memory>

#include "state/Failures.h"
#include "state/QtPrint.h"
#include "webpanels/AppScheme.h"
#include "webpanels/BrowserDialogs.h"
#include "webpanels/BrowserWebView.h"
#include "webpanels/PdfPrintJob.h"
#include "webpanels/PdfViewerAddress.h"

namespace qv::webpanels {

namespace {

// Each tick adds 100 to the time waited; after 600 ticks that time reaches 60000, and the next
// tick gives up.
constexpr int documentReadPollMs = 100;
constexpr int documentReadDeadlineMs = 60000;

// Starts reading the viewer's document (its bytes, as a data: address, and its name) into
// window.qvPrintDocument, once the viewer has opened it; a document the viewer could not read
// leaves {name, unreadable: why} there instead. False when the viewer holds no document.
const char* readDocumentScript = R"JS((() => {
    const viewer = window.PDFViewerApplication;
    delete window.qvPrintDocument;
    if (!viewer) return false;
    const name = viewer._docFilename;
    const fail = () => { window.qvPrintDocument = {name, data: ''}; };
    const read = pdf => pdf.getData().then(bytes => {
        const reader = new FileReader();
        reader.onload = () => { window.qvPrintDocument = {name, data: String(reader.result)}; };
        reader.onerror = fail;
        reader.readAsDataURL(new Blob([bytes], {type: 'application/pdf'}));
    }, fail);
    if (viewer.pdfDocument) {
        read(viewer.pdfDocument);
        return true;
    }
    if (!viewer.pdfLoadingTask) return false;
    viewer.pdfLoadingTask.promise.then(read, reason => {
        window.qvPrintDocument = {name, unreadable: String((reason && reason.message) || reason || '')};
    });
    return true;
})())JS";

// Takes the value readDocumentScript left and removes it, so each result is handed over once; it
// is null until the read has finished.
const char* takeDocumentScript = R"JS((() => {
    const read = window.qvPrintDocument;
    delete window.qvPrintDocument;
    return read || null;
})())JS";

// Falls back to the home folder when the platform names no documents folder or the name is not a
// directory.
QString documentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void printFailed(const QString& name, const QString& why) {
    app::reportFailure(QStringLiteral("The PDF could not be printed:"), name, why);
}

// The one print under way, if any.
QPointer<PdfPrintJob>& currentPrint() {
    // A guarded pointer that turns null once the job is deleted by its finished handler, which is
    // what lets the next print start.
    static QPointer<PdfPrintJob> job;
    return job;
}

// Progress of a print, with "Cancel"; the window stays free for the teacher meanwhile.
QProgressDialog* showPrintProgress(PdfPrintJob* job, QWidget* window) {
    auto* progress = new QProgressDialog(window);
    progress->setObjectName(QStringLiteral("printProgress"));
    progress->setWindowTitle(QStringLiteral("Printing"));
    auto* label = new QLabel(progress);
    label->setTextFormat(Qt::PlainText);  // the document's name as the text it is
    progress->setLabel(label);
    progress->setCancelButtonText(QStringLiteral("Cancel"));
    progress->setRange(0, job->pageCount());
    progress->setWindowModality(Qt::NonModal);
    // With both off, reaching the last page neither hides nor resets the dialog; it stays, showing
    // the final count, until the finished handler deletes it.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    // Zero shows the dialog at once instead of after the default delay.
    progress->setMinimumDuration(0);
    // Name and total are captured by value, so the label needs no job pointer; drawn 2 of total 5
    // reads "page 2 of 5" with the bar at 2 in 0..5.
    auto describe = [progress, name = job->name(), total = job->pageCount()](int drawn) {
        progress->setLabelText(QStringLiteral("Printing %1: page %2 of %3").arg(name).arg(drawn).arg(total));
        progress->setValue(drawn);
    };
    describe(0);
    // Cancel only asks the job to stop before its next page; the dialog remains until finished
    // arrives.
    QObject::connect(progress, &QProgressDialog::canceled, job, &PdfPrintJob::cancel);
    QObject::connect(job, &PdfPrintJob::pageDrawn, progress, [describe](int drawn, int) { describe(drawn); });
    progress->show();
    return progress;
}

void printDocumentBytes(const QByteArray& bytes, const QString& name, QWidget* window) {
    // A QPointer is true while the job exists; the refusal is reported like any other failure.
    if (currentPrint()) {
        printFailed(name, QStringLiteral("another document is still printing"));
        return;
    }
    // The document goes through a private file of its own, removed when printing is done.
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/quorvane-print-XXXXXX.pdf"));
    // Empty bytes short-circuit before the file is opened; a short write or failed flush would
    // leave a partial file, so each counts as a failure, explained by the file's error string.
    if (bytes.isEmpty() || !file->open() || file->write(bytes) != bytes.size() || !file->flush()) {
        printFailed(name,
                    bytes.isEmpty() ? QStringLiteral("the viewer gave no document") : file->errorString());
        return;
    }
    int pageCount = 0;
    {
        // Scoped so the loaded document is destroyed before the job is made; it serves only to
        // count pages.
        QPdfDocument document;
        if (document.load(file->fileName()) == QPdfDocument::Error::None) pageCount = document.pageCount();
    }
    // A failed load leaves pageCount at 0, so an unreadable file and a pageless one give the same
    // message.
    if (pageCount < 1) {
        printFailed(name, QStringLiteral("the document has no page that can be printed"));
        return;
    }
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(name);
    // A cancelled dialog returns silently; the printer and the temporary file are freed by their
    // unique_ptrs, and the file is removed with them.
    if (!BrowserWebView::dialogs().choosePrinter(window, *printer, pageCount)) return;
    // The job takes the printer and the file, keeping the file until it ends, and is a child of
    // the window.
    auto* job = new PdfPrintJob(std::move(printer), std::move(file), pageCount, name, window);
    // Set before start, so a print request arriving while this one runs is refused.
    currentPrint() = job;
    QPointer<QProgressDialog> progress = showPrintProgress(job, window);
    // The job is the context, so the handler disconnects when the job is deleted; deleteLater lets
    // the handler still read the job's name and page count below.
    QObject::connect(job, &PdfPrintJob::finished, job, [job, progress](PdfPrintJob::Outcome outcome, const QString& why) {
        if (progress) progress->deleteLater();
        job->deleteLater();
        switch (outcome) {
        case PdfPrintJob::Outcome::printed:
            // pageCount is the size of the printer's range, which can be fewer than the document's
            // pages.
            util::printLine(QStringLiteral("Printed"), job->pageCount(), QStringLiteral("page(s) of"), job->name());
            break;
        case PdfPrintJob::Outcome::cancelled:
            util::printLine(QStringLiteral("Printing cancelled:"), job->name());
            break;
        case PdfPrintJob::Outcome::failed:
            printFailed(job->name(), why);
            break;
        }
    });
    job->start();
}

}  // namespace

// Compares canonical paths, so another spelling of the same file still matches; a missing viewer
// file gives an empty canonical path and therefore false.
bool isPdfViewerPage(const QUrl& url) {
    const QString file = appUrlFilePath(url);
    return !file.isEmpty() && file == QFileInfo(pdfViewerPagePath()).canonicalFilePath();
}

QString savedDocumentName(const QString& suggestedName) {
    // Our server's addresses write "/" as "@@": a name made from one keeps only its last part.
    QString name = QFileInfo(suggestedName).fileName();
    // "@@home@@t@@a.pdf" gives "a.pdf"; a blank result falls back to "document.pdf", but a
    // non-blank name is returned untrimmed.
    if (const qsizetype at = name.lastIndexOf(QLatin1String("@@")); at >= 0) name = name.mid(at + 2);
    return name.trimmed().isEmpty() ? QStringLiteral("document.pdf") : name;
}

void saveViewerDownload(QWebEngineDownloadRequest* download, QWebEnginePage* page, QWidget* window) {
    // A download from another page, or from a page that is not the viewer, is cancelled, so
    // nothing of it reaches the disk.
    if (download->page() != page || !isPdfViewerPage(page->url())) {
        util::printLine(QStringLiteral("A download of a page is not kept:"), download->url());
        download->cancel();
        return;
    }
    const QString name = savedDocumentName(download->suggestedFileName());
    const std::optional<QString> chosen =
        BrowserWebView::dialogs().chooseSavePath(window, QDir(documentsFolder()).filePath(name));
    // No path means the teacher closed the save dialog; cancelling releases the request.
    if (!chosen) {
        download->cancel();
        return;
    }
    const QFileInfo target(*chosen);
    // Directory and file name are set before accept, because the engine writes to them once the
    // request is accepted.
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download, [download] {
        if (!download->isFinished()) return;
        const QString path = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
        if (download->state() == QWebEngineDownloadRequest::DownloadCompleted) {
            util::printLine(QStringLiteral("Saved the PDF:"), path);
            return;
        }
        // An interrupted download gives the engine's reason; any other unfinished end is reported
        // as a cancel.
        const QString why = download->state() == QWebEngineDownloadRequest::DownloadInterrupted
                                ? download->interruptReasonString()
                                : QStringLiteral("the download was cancelled");
        app::reportFailure(QStringLiteral("The PDF could not be saved:"), path, why);
    });
    download->accept();
}

void printViewerDocument(QWebEnginePage* page, QWidget* window) {
    if (!isPdfViewerPage(page->url())) {
        util::printLine(QStringLiteral("Only the PDF viewer's documents are printed:"), page->url());
        return;
    }
    // The viewer's own printing has drawn its pages for a print of the page itself, which the
    // engine leaves to us; the document is printed instead, as the document's pages.
    QPointer<QWebEnginePage> target(page);
    // Both are guarded because the script's answer can arrive after the page or window is gone.
    QPointer<QWidget> parent(window);
    page->runJavaScript(QString::fromLatin1(readDocumentScript), [target, parent](const QVariant& started) {
        if (!target) return;
        // False means the script found no viewer, or neither an open document nor a loading task.
        if (!started.toBool()) {
            printFailed(QString(), QStringLiteral("the viewer has not opened its document yet"));
            return;
        }
        // Asked again until the document is there; the timer goes with the page.
        auto* poll = new QTimer(target);
        poll->setInterval(documentReadPollMs);
        // Shared between ticks: waitedMs counts toward the deadline, and asking stops a new take
        // while the previous one is unanswered, so two answers cannot both start a print.
        auto waitedMs = std::make_shared<int>(0);
        auto asking = std::make_shared<bool>(false);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, target, parent, waitedMs, asking] {
            if (*waitedMs >= documentReadDeadlineMs) {
                poll->stop();
                poll->deleteLater();
                printFailed(QString(), QStringLiteral("the viewer did not give its document in time"));
                return;
            }
            *waitedMs += documentReadPollMs;
            if (*asking) return;
            *asking = true;
            target->runJavaScript(
                QString::fromLatin1(takeDocumentScript),
                [poll = QPointer<QTimer>(poll), parent, asking](const QVariant& value) {
                    *asking = false;
                    const QVariantMap read = value.toMap();
                    // An empty map is the null of a read not yet done; a stopped or deleted timer
                    // means an earlier answer or the deadline already ended this print, so a late
                    // result is dropped.
                    if (read.isEmpty() || !poll || !poll->isActive()) return;
                    poll->stop();
                    poll->deleteLater();
                    // The viewer's file name is cleaned the same way as a download's name.
                    const QString name = savedDocumentName(read.value(QStringLiteral("name")).toString());
                    if (read.contains(QStringLiteral("unreadable"))) {
                        const QString why = read.value(QStringLiteral("unreadable")).toString().trimmed();
                        printFailed(name, why.isEmpty() ? QStringLiteral("the viewer could not read the document")
                                                        : QStringLiteral("the viewer could not read the document (%1)").arg(why));
                        return;
                    }
                    const QString data = read.value(QStringLiteral("data")).toString();
                    // Everything after the first comma of the data address is Base64; the read's
                    // failure path leaves data empty, so there is no comma and no bytes, which
                    // printDocumentBytes reports as no document.
                    const qsizetype comma = data.indexOf(QLatin1Char(','));
                    const QByteArray bytes =
                        comma < 0 ? QByteArray() : QByteArray::fromBase64(data.mid(comma + 1).toLatin1());
                    printDocumentBytes(bytes, name, parent);
                });
        });
        poll->start();
    });
}

}  // namespace qv::webpanels
