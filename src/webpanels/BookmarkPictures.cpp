/*
 * Reads bookmark thumbnails off the program's main work, keeps them in a cache, and announces each
 * one as it lands. picture() answers from the cache, or else puts the name at the front of a
 * bounded shared Queue and starts a pool reader while fewer than `readers` run. Each reader takes
 * names from the queue until it is empty or closed, reads the file scaled down, and posts accept()
 * to the application object. accept() clears the name from `pending`, caches the result and emits
 * arrived(). The Queue is shared by pointer with the readers, so it outlives the object; the
 * destructor only closes it.
 */
#include "webpanels/BookmarkPictures.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QPointer>
#include <QSet>
#include <QThreadPool>

#include <deque>
#include <mutex>

#include "util/RegularFile.h"
#include "webpanels/Bookmarks.h"

namespace qv::webpanels {

namespace {

constexpr int readers = 2;

// Its own threads, so a long list never holds up the program's other thumbnails.
QThreadPool& picturePool() {
    static QThreadPool pool;
    // The pool is sized once, when the function-local static is first set up, and never again.
    static const bool sized = (pool.setMaxThreadCount(readers), true);
    (void)sized;
    return pool;
}

// Read scaled where the format allows: only as many pixels as the cell shows. Only a regular
// file is read: a FIFO or device under a picture's name would hold a reader for ever.
QImage readPicture(const QString& path) {
    util::RegularFile opened = util::openRegularFile(QFile::encodeName(path).toStdString());
    if (!opened.opened()) return QImage();
    QFile file;
    // The descriptor stays with `opened` (DontCloseHandle), so the file that was checked as
    // regular is the very one read.
    if (!file.open(opened.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return QImage();
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid()) {
        // A 1200x600 picture covers 240x144 at 288x144, so it is read at that size; a 200x100 one
        // would want 288x144, wider than itself, and is read as it is, never scaled up.
        const QSize wanted = size.scaled(BookmarkPictures::readSize(), Qt::KeepAspectRatioByExpanding);
        if (wanted.width() < size.width()) reader.setScaledSize(wanted);
    }
    return reader.read();
}

}  // namespace

// Every field is read and changed only under `mutex`, by the object and by its readers alike.
struct BookmarkPictures::Queue {
    std::mutex mutex;
    QString folder;
    std::deque<QString> waiting;  // newest request first
    QSet<QString> pending;        // waiting or being read
    // Readers started and not yet returned; never more than `readers`.
    int running = 0;
    bool closed = false;
};

QSize BookmarkPictures::readSize() { return QSize(240, 144); }

BookmarkPictures::BookmarkPictures(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), cache_(capacity), queue_(std::make_shared<Queue>()) {
    // Readers use the queue's own copy, since the object may be gone while they still run.
    queue_->folder = folder_;
}

BookmarkPictures::~BookmarkPictures() {
    // Readers finish the picture in hand and stop; what they send back finds no one.
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    queue_->waiting.clear();
    queue_->pending.clear();
}

// Returns the cached picture, or an empty Picture at once; the real one comes later through
// arrived().
BookmarkPictures::Picture BookmarkPictures::picture(const QString& thumbnail) {
    if (const Picture* known = cache_.object(thumbnail)) return *known;
    bool startReader = false;
    {
        std::lock_guard lock(queue_->mutex);
        // A repeated request while the name is still pending is not moved to the front again.
        if (queue_->pending.contains(thumbnail)) return {};
        queue_->waiting.push_front(thumbnail);
        queue_->pending.insert(thumbnail);
        // Rows long scrolled past: dropped, asked again if they come back on screen.
        while (int(queue_->waiting.size()) > queueLimit) {
            queue_->pending.remove(queue_->waiting.back());
            queue_->waiting.pop_back();
        }
        // The count goes up under the lock, before the start, so two callers cannot both go over
        // the limit; when it is full, the running readers pick the name up.
        if (queue_->running < readers) {
            ++queue_->running;
            startReader = true;
        }
    }
    if (startReader) {
        picturePool().start([queue = queue_, self = QPointer<BookmarkPictures>(this)] {
            for (;;) {
                QString thumbnail;
                {
                    std::lock_guard lock(queue->mutex);
                    // The count goes down under the same lock as the check, so picture() never
                    // counts on a reader that is about to stop.
                    if (queue->closed || queue->waiting.empty()) {
                        --queue->running;
                        return;
                    }
                    thumbnail = queue->waiting.front();
                    queue->waiting.pop_front();
                }
                const auto path = bookmarkPicturePath(queue->folder, thumbnail);
                // A name that bookmarkPicturePath refuses gives a null image and is cached as
                // missing.
                const QImage image = path ? readPicture(*path) : QImage();
                if (QCoreApplication* app = QCoreApplication::instance())
                    QMetaObject::invokeMethod(
                        app,
                        [self, thumbnail, image] {
                            // Runs on the application object's thread; an image that could not be
                            // read counts as missing.
                            if (self) self->accept(thumbnail, image, !image.isNull());
                        },
                        Qt::QueuedConnection);
            }
        });
    }
    return {};
}

// Only looks: unlike picture(), it never queues a read.
BookmarkPictures::Picture BookmarkPictures::peek(const QString& thumbnail) const {
    const Picture* known = cache_.object(thumbnail);
    return known ? *known : Picture{};
}

void BookmarkPictures::accept(const QString& thumbnail, const QImage& image, bool found) {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->pending.remove(thumbnail);
    }
    // The cache takes the new Picture as it is inserted.
    cache_.insert(thumbnail, new Picture{found ? State::shown : State::missing, image});
    emit arrived(thumbnail);
}

// Stores a picture given directly, scaled as a read one would be; a read still in flight for the
// same name replaces it when accept() runs.
void BookmarkPictures::insert(const QString& thumbnail, const QImage& image) {
    if (image.isNull()) {
        cache_.insert(thumbnail, new Picture{State::missing, QImage()});
        return;
    }
    const QSize wanted = image.size().scaled(readSize(), Qt::KeepAspectRatioByExpanding);
    const QImage scaled = wanted.width() < image.width()
                              ? image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              : image;
    cache_.insert(thumbnail, new Picture{State::shown, scaled});
}

// The next picture() call for the name reads the file again.
void BookmarkPictures::forget(const QString& thumbnail) { cache_.remove(thumbnail); }

}  // namespace qv::webpanels
