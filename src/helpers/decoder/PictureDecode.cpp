#include "helpers/decoder/PictureDecode.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPdfDocument>
#include <QSvgRenderer>

#include <algorithm>

#include "helpers/decoder/SafeSvg.h"
#include "helpers/decoder/ScaledPng.h"
#include "util/RegularFile.h"

namespace qv::decoder {

namespace {

DecodeResult failed(const QString& path, const QString& why, bool overBudget = false) {
    DecodeResult result;
    result.error = QStringLiteral("Cannot read the picture ") + path + QStringLiteral(": ") + why;
    result.overBudget = overBudget;
    return result;
}

DecodeResult decoded(QImage image) {
    DecodeResult result;
    result.image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return result;
}

// The size a picture of `stored` size is shown at in `box`: never larger than it is.
QSize fittedSize(QSize stored, QSize box) {
    if (stored.width() <= box.width() && stored.height() <= box.height()) return stored;
    return stored.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage fitted(const QImage& image, QSize box) {
    const QSize size = fittedSize(image.size(), box);
    if (size == image.size()) return image;
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A raster picture read at the box's size: the reader decodes it scaled (a JPEG at a fraction of
// its size), so a photo of any size is read without the whole picture in memory.
DecodeResult rasterPicture(const QString& path, QFile& file, const QByteArray& format, QSize box) {
    QImageReader reader(&file, format);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    // Qt's PNG reader decodes the whole of a 16-bit picture even when asked for a smaller size,
    // and refuses one past its allocation limit: a PNG whose whole decode could pass 128 MB (or a
    // lower limit) at 8 bytes a pixel is read a row at a time instead.
    const int limitMb = QImageReader::allocationLimit();
    const qint64 wholeDecodeMax = qint64(limitMb > 0 ? std::min(limitMb, 128) : 128) * 1024 * 1024;
    if (format == "png" && stored.isValid() && qint64(stored.width()) * stored.height() * 8 > wholeDecodeMax) {
        QString why;
        std::optional<QImage> image = app::readScaledPng(path, box, &why);
        if (!image) {
            DecodeResult result;
            result.error = why;
            return result;
        }
        return decoded(fitted(*image, box));
    }
    if (stored.isValid()) {
        // The scaled size is that of the stored picture, before the reader turns it upright.
        QSize upright = box;
        if (reader.transformation() & QImageIOHandler::TransformationRotate90) upright.transpose();
        if (stored.width() > upright.width() || stored.height() > upright.height())
            reader.setScaledSize(fittedSize(stored, upright));
    }
    QImage image = reader.read();
    if (image.isNull()) return failed(path, reader.errorString());
    return decoded(fitted(image, box));
}

DecodeResult svgPicture(const QString& path, QFile& file, QSize box) {
    const QByteArray bytes = file.read(kMaxSvgBytes + 1);
    const SafeSvgResult safe = safeSvg(bytes);
    if (!safe.document) return failed(path, safe.error, safe.overBudget);
    QSvgRenderer renderer(*safe.document);
    if (!renderer.isValid()) return failed(path, QStringLiteral("it is no SVG drawing that can be drawn"));
    QSize size = renderer.defaultSize();
    if (size.isEmpty()) size = box;
    const QSize target = size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return failed(path, QStringLiteral("out of memory"), true);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(target)));
    painter.end();
    return decoded(image);
}

DecodeResult pdfPicture(const QString& path, QSize box) {
    QPdfDocument pdf;
    if (pdf.load(path) != QPdfDocument::Error::None || pdf.pageCount() < 1)
        return failed(path, QStringLiteral("it is no PDF that can be read"));
    const QSize page = pdf.pagePointSize(0).toSize();
    if (page.isEmpty()) return failed(path, QStringLiteral("its first page has no size"));
    const QSize size = page.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QImage image = pdf.render(0, size);
    if (image.isNull()) return failed(path, QStringLiteral("its first page cannot be drawn"));
    return decoded(image);
}

}  // namespace

DecodeResult decodePictureFile(const QString& path, QSize box) {
    util::RegularFile opened = util::openRegularFile(QFile::encodeName(path).toStdString());
    if (!opened.opened()) return failed(path, QString::fromStdString(opened.error));
    QFile file;
    if (!file.open(opened.fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return failed(path, file.errorString());
    opened.fd.release();
    if (file.peek(5) == "%PDF-") return pdfPicture(path, box);
    const QByteArray format = QImageReader::imageFormat(&file);
    if (format.isEmpty()) return failed(path, QStringLiteral("it is no picture of a kind this program reads"));
    if (format == "svg") return svgPicture(path, file, box);
    if (format == "svgz") return failed(path, QStringLiteral("compressed SVG drawings are not shown"));
    return rasterPicture(path, file, format, box);
}

}  // namespace qv::decoder
