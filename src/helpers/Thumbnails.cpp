#include "helpers/Thumbnails.h"

#include <QFile>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>

#include <string>

#include "helpers/PictureDecoder.h"
#include "helpers/gst/MovieFrame.h"
#include "util/RegularFile.h"

namespace qv::app {

std::optional<QImage> makeThumbnail(const QString& path, QString* error, bool* placeholder) {
    // Reset first, so every early return leaves it false; only a failed decode can set it.
    if (placeholder) *placeholder = false;
    std::string notRegular;
    // Checked before the MIME lookup, so that neither it nor a decoder ever opens a FIFO, socket
    // or device.
    if (!util::isRegularFile(QFile::encodeName(path).toStdString(), true, &notRegular)) {
        if (error) *error = QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + QString::fromStdString(notRegular);
        return std::nullopt;
    }
    const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
    if (mime.startsWith("video/")) {
        // Generous: a recording is announced only with its thumbnail, and a busy machine may take
        // a while to decode the first frame.
        QString why;
        std::optional<QImage> frame = gst::grabMovieFrame(path, thumbnailWidth, thumbnailHeight, &why, 30000);
        if (!frame && error) *error = why;
        return frame;
    }
    // Pictures and PDFs are decoded by the decoder process: a file built to crash or swell costs
    // its own thumbnail only.
    DecodedPicture decoded = decodePicture(path, QSize(thumbnailWidth, thumbnailHeight));
    // On success `error` and `placeholder` are left as they were.
    if (!decoded.image) {
        if (error) *error = decoded.error;
        if (placeholder) *placeholder = decoded.placeholder;
    }
    return decoded.image;
}

QImage genericThumbnail() {
    QImage image(thumbnailWidth, thumbnailHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x5a, 0x5f, 0x66));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A sheet with its top-right corner folded over, and a few lines of text on it.
    const QRectF sheet(thumbnailWidth / 2.0 - 36, 16, 72, 112);
    const qreal fold = 20;
    QPainterPath outline;
    outline.moveTo(sheet.topLeft());
    outline.lineTo(sheet.right() - fold, sheet.top());
    outline.lineTo(sheet.right(), sheet.top() + fold);
    outline.lineTo(sheet.bottomRight());
    outline.lineTo(sheet.bottomLeft());
    outline.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xee, 0xee, 0xee));
    p.drawPath(outline);
    QPainterPath corner;
    corner.moveTo(sheet.right() - fold, sheet.top());
    corner.lineTo(sheet.right() - fold, sheet.top() + fold);
    corner.lineTo(sheet.right(), sheet.top() + fold);
    corner.closeSubpath();
    p.setBrush(QColor(0xb8, 0xb8, 0xb8));
    p.drawPath(corner);
    p.setPen(QPen(QColor(0x9a, 0x9a, 0x9a), 4, Qt::SolidLine, Qt::RoundCap));
    // Five lines at y = 56, 70, 84, 98 and 112; the last stops 30 short of the right edge instead
    // of 12.
    for (int i = 0; i < 5; ++i) {
        const qreal y = sheet.top() + 40 + i * 14;
        p.drawLine(QPointF(sheet.left() + 12, y), QPointF(sheet.right() - (i == 4 ? 30 : 12), y));
    }
    return image;
}

void thumbnailCompletion(const std::optional<QImage>& representation, ThumbnailRepresentationType,
                         const std::optional<QString>& error, const ThumbnailCompletion& completion) {
    // An error wins even where an image came with it.
    if (!representation || error) {
        completion(std::nullopt, error);
        return;
    }
    completion(representation, std::nullopt);
}

void generateThumbnail(const QString& path, ThumbnailCompletion completion) {
    // Made once on first use and kept for the program's life. With two threads, at most two
    // thumbnails are made at once; the rest wait in the pool's queue.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    pool->start([path, completion = std::move(completion)] {
        QString error;
        std::optional<QImage> image = makeThumbnail(path, &error);
        std::optional<QString> err;
        if (!image) err = error;
        thumbnailCompletion(image, ThumbnailRepresentationType::lowQualityThumbnail, err, completion);
    });
}

}  // namespace qv::app
