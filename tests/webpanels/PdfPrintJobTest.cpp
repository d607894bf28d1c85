// Printing a document's pages on the print's own thread, into a PDF file as the print dialog's
// "print to file" does: the printer's range, the file put in place only when whole, Cancel taken
// at the page the window heard of, and a place that cannot be written named as the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "support/QtWait.h"
#include "webpanels/PdfPrintJob.h"

using namespace qv::webpanels;
using qv::test::waitUntil;

namespace {

// A document of `pages` pages in a temporary file of its own.
std::unique_ptr<QTemporaryFile> document(int pages) {
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + "/print-job-test-XXXXXX.pdf");
    EXPECT_TRUE(file->open());
    {
        QPdfWriter writer(file.get());
        writer.setPageSize(QPageSize(QPageSize::A6));
        QPainter painter(&writer);
        for (int i = 0; i < pages; ++i) {
            if (i > 0) writer.newPage();
            painter.setFont(QFont("DejaVu Sans", 40));
            painter.drawText(QRect(0, 0, writer.width(), writer.height()), Qt::AlignCenter, QString("Page %1").arg(i + 1));
        }
    }
    EXPECT_TRUE(file->flush());
    return file;
}

std::unique_ptr<QPrinter> printerInto(const QString& path, int from = 0, int to = 0) {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(path);
    printer->setFromTo(from, to);
    return printer;
}

// A job of its own, run to its end; `onPage` hears of each page (before the next is drawn).
struct PrintRun {
    std::optional<PdfPrintJob::Outcome> outcome;
    QString why;
    QList<int> pages;
    void go(PdfPrintJob& job, std::function<void(int)> onPage = {}) {
        QObject::connect(&job, &PdfPrintJob::pageDrawn, [&, onPage](int drawn, int total) {
            EXPECT_EQ(total, job.pageCount());
            pages << drawn;
            if (onPage) onPage(drawn);
        });
        QObject::connect(&job, &PdfPrintJob::finished, [&](PdfPrintJob::Outcome o, const QString& w) {
            outcome = o;
            why = w;
        });
        job.start();
        EXPECT_TRUE(job.running());
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, 60000)) << "the job never ended";
        EXPECT_FALSE(job.running());
    }
};

int pagesIn(const QString& path) {
    QPdfDocument printed;
    return printed.load(path) == QPdfDocument::Error::None ? printed.pageCount() : -1;
}

bool unnamedFilesAllowed(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

QString filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden).join(' '); }

}  // namespace

TEST(PdfPrintJob, PrintsTheRangeAndPutsTheFileInPlaceOnlyWhenWhole) {
    const struct {
        int from, to, pages;
    } ranges[] = {{0, 0, 5}, {2, 4, 3}, {4, 9, 2}, {5, 5, 1}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(std::to_string(r.from) + ".." + std::to_string(r.to));
        QTemporaryDir out;
        const QString target = out.filePath("printed.pdf");
        PdfPrintJob job(printerInto(target, r.from, r.to), document(5), 5, "Lesson");
        EXPECT_EQ(job.pageCount(), r.pages);
        bool aside = true;
        PrintRun run;
        run.go(job, [&](int) {
            // While it prints, the file is written beside the chosen name, never under it: where the
            // file system allows, under no name at all, so that a run killed meanwhile leaves
            // nothing in the folder.
            aside = aside && !QFileInfo::exists(target) &&
                    (unnamedFilesAllowed(out.path()) ? filesIn(out.path()).isEmpty()
                                                     : filesIn(out.path()).startsWith(".print-"));
        });
        EXPECT_EQ(run.outcome, PdfPrintJob::Outcome::printed) << run.why.toStdString();
        EXPECT_TRUE(aside);
        QList<int> expected;
        for (int i = 1; i <= r.pages; ++i) expected << i;
        EXPECT_EQ(run.pages, expected);
        EXPECT_EQ(pagesIn(target), r.pages);
        EXPECT_EQ(filesIn(out.path()), "printed.pdf");
    }
}

// Cancel, given on hearing of a page, is taken before the next; a file already under the chosen
// name stays as it was, and nothing of the print is left beside it.
TEST(PdfPrintJob, ACancelledPrintLeavesTheChosenPlaceAsItWas) {
    for (int cancelAt : {1, 3, 6}) {
        SCOPED_TRACE(cancelAt);
        QTemporaryDir out;
        const QString target = out.filePath("printed.pdf");
        {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("an older print");
        }
        PdfPrintJob job(printerInto(target), document(6), 6, "Lesson");
        PrintRun run;
        run.go(job, [&](int drawn) {
            if (drawn == cancelAt) job.cancel();
        });
        EXPECT_EQ(run.outcome, PdfPrintJob::Outcome::cancelled);
        EXPECT_EQ(run.pages.size(), cancelAt) << "pages were drawn after Cancel";
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), "an older print");
        EXPECT_EQ(filesIn(out.path()), "printed.pdf");
    }
}

// A place that cannot be written fails with the system's reason; a job dropped while it draws
// stops and leaves nothing.
TEST(PdfPrintJob, FailuresNameTheirCauseAndADroppedJobLeavesNothing) {
    QTemporaryDir out;
    {
        QFile plain(out.filePath("plain file"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    {
        PdfPrintJob job(printerInto(out.filePath("plain file/printed.pdf")), document(2), 2, "Lesson");
        PrintRun run;
        run.go(job);
        EXPECT_EQ(run.outcome, PdfPrintJob::Outcome::failed);
        EXPECT_EQ(run.why, QString::fromLocal8Bit(std::strerror(ENOTDIR)));
        EXPECT_TRUE(run.pages.isEmpty());
    }
    {
        auto job = std::make_unique<PdfPrintJob>(printerInto(out.filePath("dropped.pdf")), document(8), 8, "Lesson");
        bool dropped = false;
        QObject::connect(job.get(), &PdfPrintJob::pageDrawn, [&](int, int) {
            if (!dropped) {
                dropped = true;
                job.reset();  // the window that held it went
            }
        });
        job->start();
        ASSERT_TRUE(waitUntil([&] { return dropped; }, 60000));
    }
    EXPECT_EQ(filesIn(out.path()), "plain file");
}
