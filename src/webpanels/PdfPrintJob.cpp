#include "webpanels/PdfPrintJob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QIODevice>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPrinter>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "util/NewFile.h"
#include "util/UniqueFd.h"

namespace qv::webpanels {

namespace {

constexpr int printDotsPerInch = 300;  // pages are drawn as pictures; finer gives no better print

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Where a print into a file is written while it is drawn. Where the file system allows, that is a
// file with no name in the target's folder (O_TMPFILE), reached by the printer through
// /proc/self/fd: a run killed half-way leaves nothing behind, for the kernel drops the file with
// the descriptor. Elsewhere it is a hidden file beside the target under a name of its own that no
// other file has (made with O_EXCL). Either is made with the mode the umask leaves of 0666.
class PartialPrint {
public:
    bool make(const QString& target, QString* error) {
        folder_ = QFileInfo(target).absolutePath();
        fd_ = util::UniqueFd(::open(QFile::encodeName(folder_).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
        if (fd_.valid()) {
            path_ = QStringLiteral("/proc/self/fd/%1").arg(fd_.get());
            return true;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString path = hiddenName();
            util::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (fd.valid()) {
                fd_ = std::move(fd);
                path_ = path;
                named_ = true;
                return true;
            }
            if (errno != EEXIST) break;
        }
        *error = systemError();
        return false;
    }

    // The name the printer writes to, and the file open there.
    const QString& path() const { return path_; }
    int fd() const { return fd_.get(); }

    // Puts the whole print in place of `target`; false with `error` set where it cannot.
    bool place(const QString& target, QString* error) {
        if (!named_) {
            // An unnamed file takes a hidden name of its own first, then the target's in one step.
            for (int attempt = 0; attempt < 100 && !named_; ++attempt) {
                const QString hidden = hiddenName();
                if (::linkat(AT_FDCWD, QFile::encodeName(path_).constData(), AT_FDCWD,
                             QFile::encodeName(hidden).constData(), AT_SYMLINK_FOLLOW) == 0) {
                    path_ = hidden;
                    named_ = true;
                } else if (errno != EEXIST) {
                    *error = systemError();
                    return false;
                }
            }
        }
        fd_.reset();
        if (!named_ ||
            std::rename(QFile::encodeName(path_).constData(), QFile::encodeName(target).constData()) != 0) {
            *error = systemError();
            discard();
            return false;
        }
        named_ = false;
        path_.clear();
        return true;
    }

    void discard() {
        if (named_) QFile::remove(path_);
        named_ = false;
        fd_.reset();
        path_.clear();
    }
    ~PartialPrint() { discard(); }

private:
    QString hiddenName() const {
        return folder_ + QStringLiteral("/.print-%1.part.pdf")
                             .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    }

    QString folder_;
    QString path_;
    util::UniqueFd fd_;  // the unnamed file, held until it has a name
    bool named_ = false;
};

// The PDF writer's way into the print's file: every byte goes on through short writes, and the
// first refusal of the system is kept with its cause (the writer itself goes on as if written).
class PrintOutput : public QIODevice {
public:
    explicit PrintOutput(int fd) : fd_(fd) {}
    bool isSequential() const override { return true; }

    // Whether the file holds the whole print, flushed to its disk: nothing refused, synced, its
    // size what was written, its end the PDF's trailer. Else `why` names the cause.
    bool whole(QString* why) const {
        if (error_ != 0) return failed(why, QString::fromLocal8Bit(std::strerror(error_)));
        if (::fsync(fd_) != 0) return failed(why, systemError());
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return failed(why, systemError());
        if (st.st_size != written_)
            return failed(why, QStringLiteral("the printed file holds %1 bytes of the %2 written").arg(st.st_size).arg(written_));
        char end[64] = {};
        const qint64 tail = std::min<qint64>(written_, sizeof end);
        if (tail <= 0 || ::pread(fd_, end, size_t(tail), written_ - tail) != tail ||
            !QByteArray(end, int(tail)).trimmed().endsWith("%%EOF"))
            return failed(why, QStringLiteral("the printed file does not end as a PDF file does"));
        return true;
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        if (error_ != 0) return -1;
        if (const int error = util::writeAll(fd_, data, size_t(size)); error != 0) {
            error_ = error;
            return -1;
        }
        written_ += size;
        return size;
    }

private:
    static bool failed(QString* why, const QString& text) {
        *why = text;
        return false;
    }

    int fd_;
    qint64 written_ = 0;
    int error_ = 0;
};

}  // namespace

struct PdfPrintJob::Shared {
    std::mutex mutex;
    std::condition_variable heard;
    int acknowledged = 0;  // pages the main thread has heard of
    bool cancelled = false;
    std::thread thread;
};

PdfPrintJob::PdfPrintJob(std::unique_ptr<QPrinter> printer, std::unique_ptr<QTemporaryFile> document,
                         int documentPages, QString name, QObject* parent)
    : QObject(parent),
      printer_(std::move(printer)),
      document_(std::move(document)),
      name_(std::move(name)),
      shared_(std::make_shared<Shared>()) {
    from_ = printer_->fromPage();
    to_ = printer_->toPage();
    if (from_ <= 0 || to_ <= 0) {
        from_ = 1;
        to_ = documentPages;
    }
    from_ = std::clamp(from_, 1, std::max(documentPages, 1));
    to_ = std::clamp(to_, from_, std::max(documentPages, 1));
    total_ = to_ - from_ + 1;
}

PdfPrintJob::~PdfPrintJob() {
    cancel();
    if (shared_->thread.joinable()) shared_->thread.join();
}

void PdfPrintJob::start() {
    if (running_ || shared_->thread.joinable()) return;
    running_ = true;
    shared_->thread = std::thread([this] { run(); });
}

void PdfPrintJob::cancel() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->cancelled = true;
    }
    shared_->heard.notify_all();
}

void PdfPrintJob::report(int drawn) {
    // On the main thread: everyone connected hears of the page before the next one is drawn.
    // A listener may drop the job as it hears (its window went): nothing of the job is touched
    // after the signal but what the thread shares.
    QMetaObject::invokeMethod(
        this,
        [this, shared = shared_, drawn] {
            emit pageDrawn(drawn, total_);
            {
                std::lock_guard lock(shared->mutex);
                shared->acknowledged = std::max(shared->acknowledged, drawn);
            }
            shared->heard.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared_->mutex);
    shared_->heard.wait(lock, [&] { return shared_->cancelled || shared_->acknowledged >= drawn; });
}

void PdfPrintJob::end(Outcome outcome, const QString& why) {
    QMetaObject::invokeMethod(
        this,
        [this, outcome, why] {
            running_ = false;
            emit finished(outcome, why);
        },
        Qt::QueuedConnection);
}

void PdfPrintJob::run() {
    QPdfDocument document;
    if (document.load(document_->fileName()) != QPdfDocument::Error::None || document.pageCount() < to_) {
        end(Outcome::failed, QStringLiteral("the document has no page that can be printed"));
        return;
    }
    const int from = from_, to = to_;

    // Into a file: a partial one beside it, written by a PDF writer set up as the printer is,
    // and renamed over it only when it is whole on its disk.
    const QString target =
        printer_->outputFormat() == QPrinter::PdfFormat ? printer_->outputFileName() : QString();
    PartialPrint partial;
    std::unique_ptr<PrintOutput> output;
    std::unique_ptr<QPdfWriter> writer;
    QPagedPaintDevice* device = printer_.get();
    int resolution = printer_->resolution();
    if (!target.isEmpty()) {
        QString error;
        if (!partial.make(target, &error)) {
            end(Outcome::failed, error);
            return;
        }
        output = std::make_unique<PrintOutput>(partial.fd());
        output->open(QIODevice::WriteOnly);
        writer = std::make_unique<QPdfWriter>(output.get());
        writer->setPdfVersion(printer_->pdfVersion());
        writer->setTitle(printer_->docName());
        writer->setCreator(printer_->creator());
        writer->setResolution(resolution);
        writer->setPageLayout(printer_->pageLayout());
        device = writer.get();
    }
    const bool grey = writer && printer_->colorMode() == QPrinter::GrayScale;
    auto discard = [&] { partial.discard(); };

    QPainter painter;
    if (!painter.begin(device)) {
        discard();
        end(Outcome::failed, QStringLiteral("the printer could not be started"));
        return;
    }
    const int dpi = std::min(resolution, printDotsPerInch);
    bool cancelled = false;
    for (int page = from; page <= to; ++page) {
        {
            std::lock_guard lock(shared_->mutex);
            cancelled = shared_->cancelled;
        }
        if (cancelled) break;
        if (page > from && !device->newPage()) {
            painter.end();
            discard();
            end(Outcome::failed, QStringLiteral("the printer took no further page"));
            return;
        }
        const QSize pixels = (document.pagePointSize(page - 1) * dpi / 72.0).toSize().expandedTo(QSize(1, 1));
        QImage picture = document.render(page - 1, pixels);
        if (grey) picture = picture.convertToFormat(QImage::Format_Grayscale8);
        const QRect area = painter.viewport();
        const QSize fitted = pixels.scaled(area.size(), Qt::KeepAspectRatio);
        const QRect placed(area.x() + (area.width() - fitted.width()) / 2,
                           area.y() + (area.height() - fitted.height()) / 2, fitted.width(), fitted.height());
        painter.drawImage(placed, picture);
        report(page - from + 1);
    }
    const bool ended = painter.end() && (writer || printer_->printerState() != QPrinter::Error);
    {
        // A Cancel on hearing of the last page still keeps the file from being put in place.
        std::lock_guard lock(shared_->mutex);
        cancelled = shared_->cancelled;
    }
    if (cancelled) {
        discard();
        end(Outcome::cancelled, QString());
        return;
    }
    if (!ended) {
        discard();
        end(Outcome::failed, QStringLiteral("the printer reported an error"));
        return;
    }
    QString why;
    if (output && !output->whole(&why)) {
        discard();
        end(Outcome::failed, why);
        return;
    }
    if (!target.isEmpty() && !partial.place(target, &why)) {
        end(Outcome::failed, why);
        return;
    }
    end(Outcome::printed, QString());
}

}  // namespace qv::webpanels
