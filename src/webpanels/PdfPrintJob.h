#pragma once
// Printing a PDF document's pages away from the main thread. Each page of the printer's range is
// drawn as a picture of at most 300 dpi, as large as the printable area allows, on a thread of
// the job's own, so the window answers while a long document prints. The job says after each
// page how far it is, and takes the next page only once the main thread has heard of the last:
// a Cancel given on hearing of a page is taken before another is drawn.
//
// A print into a PDF file is written (by a PDF writer set up as the printer was) under a temporary
// name in the file's folder and renamed over the chosen name only when whole: every write taken,
// the file synced to its disk, its size what was written and its end the PDF's trailer. A
// cancelled or failed print leaves nothing there and the earlier file as it was; a failure names
// its cause, a full disk as the system says it. (A
// print to a printer spools into the print system's own file, which it sends when the drawing
// ends: a cancelled one sends the pages drawn until then.)
//
// The job is made, started and cancelled on the main thread; its signals arrive there.
#include <QObject>
#include <QString>

#include <memory>

class QPrinter;
class QTemporaryFile;

namespace qv::webpanels {

class PdfPrintJob : public QObject {
    Q_OBJECT
public:
    enum class Outcome { printed, cancelled, failed };

    // `printer` as the print dialog left it (its range: fromPage()..toPage(), 0 for all);
    // `document` is the PDF file of `documentPages` pages, kept until the job ends; `name` is the
    // document's, for texts.
    PdfPrintJob(std::unique_ptr<QPrinter> printer, std::unique_ptr<QTemporaryFile> document, int documentPages,
                QString name, QObject* parent = nullptr);
    // Cancels a job still drawing and waits for its thread.
    ~PdfPrintJob() override;

    // Starts drawing; pageCount() pages will be reported.
    void start();
    // Stops before the next page; finished() follows with Outcome::cancelled.
    void cancel();

    const QString& name() const { return name_; }
    // The pages of the printer's range within the document.
    int pageCount() const { return total_; }
    bool running() const { return running_; }

signals:
    // `drawn` of `total` pages are on the printer.
    void pageDrawn(int drawn, int total);
    // Once, after the last page, a cancel or a failure; `why` says what failed.
    void finished(qv::webpanels::PdfPrintJob::Outcome outcome, const QString& why);

private:
    struct Shared;
    void run();
    void report(int drawn);
    void end(Outcome outcome, const QString& why);

    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<QTemporaryFile> document_;
    QString name_;
    int from_ = 1, to_ = 1, total_ = 1;
    bool running_ = false;
    std::shared_ptr<Shared> shared_;
};

}  // namespace qv::webpanels
