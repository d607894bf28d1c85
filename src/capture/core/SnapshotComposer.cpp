#include "capture/core/SnapshotComposer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QTransform>

#include <cmath>
#include <cstring>

#include "util/NewFile.h"

namespace qv::capture {

QImage rotatedImage(const QImage& image, double degrees) {
    if (!std::isfinite(degrees)) return image;
    const long long whole = static_cast<long long>(std::trunc(degrees));
    if (whole % 360 == 0) return image;
    QTransform turn;
    turn.rotate(-double(whole));  // screen y grows downwards: negative is counter-clockwise
    return image.transformed(turn, Qt::SmoothTransformation);
}

QImage invertedImage(const QImage& image) {
    QImage out = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    out.invertPixels(QImage::InvertRgb);
    return out;
}

QRectF aspectFitRect(const QSizeF& aspect, const QRectF& bounds) {
    if (aspect.isEmpty() || bounds.isEmpty()) return QRectF(bounds.center(), QSizeF(0, 0));
    const QSizeF size = aspect.scaled(bounds.size(), Qt::KeepAspectRatio);
    return QRectF(bounds.x() + (bounds.width() - size.width()) / 2, bounds.y() + (bounds.height() - size.height()) / 2,
                  size.width(), size.height());
}

QImage composeSnapshot(const SnapshotLayers& layers) {
    const double cw = layers.containerSize.width();
    const double ch = layers.containerSize.height();
    if (!std::isfinite(cw) || !std::isfinite(ch)) return {};
    const int width = static_cast<int>(std::trunc(cw));
    const int height = static_cast<int>(std::trunc(ch));
    if (width <= 0 || height <= 0) return {};
    QImage bitmap(width, height, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull()) return {};
    bitmap.fill(Qt::transparent);

    // Drawing positions below are given with the origin at the bottom-left corner; this turns a
    // rectangle of that kind into the image's top-left coordinates.
    auto flipped = [height](const QRectF& r) { return QRectF(r.x(), height - r.y() - r.height(), r.width(), r.height()); };

    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (layers.photo && !layers.photo->isNull() && layers.previewFrame) {
        const QImage photo =
            rotatedImage(*layers.photo, layers.mirrorHorizontal ? layers.rotation : -layers.rotation);
        const QRectF& p = *layers.previewFrame;
        const QRectF bounds = photo.width() > photo.height() ? p : QRectF(p.y(), p.x(), p.height(), p.width());
        const QRectF r = aspectFitRect(QSizeF(photo.size()), bounds);
        painter.drawImage(flipped(r), photo);
    }
    if (layers.boardImage && !layers.boardImage->isNull()) {
        const QImage& board = *layers.boardImage;
        painter.drawImage(flipped(QRectF(QPointF(0, 0), QSizeF(board.size()))), board);
    }
    if (layers.browser && !layers.browser->image.isNull()) {
        const auto& b = *layers.browser;
        const QImage page = b.invert && !isShownOnScreen(b.image) ? invertedImage(b.image) : b.image;
        const double y = ch - b.containerFrame.y() - b.containerFrame.height() + 10;
        painter.setOpacity(b.opacity);
        painter.drawImage(flipped(QRectF(QPointF(b.containerFrame.x(), y), QSizeF(page.size()))), page);
    }
    painter.end();
    return bitmap;
}

QString makeCaptureFileName(const QString& extension, const QDateTime& now) {
    return now.toString(QStringLiteral("yyyyMMdd_HHmmss")) + extension;
}

CaptureNameReservations& CaptureNameReservations::shared() {
    static CaptureNameReservations reservations;
    return reservations;
}

QString CaptureNameReservations::reserve(const QString& folder, const QString& extension, const QDateTime& now) {
    const QString stem = makeCaptureFileName(QString(), now);
    const QDir dir(folder);
    // A folder removed while the program runs is made again for every capture, as at the start.
    dir.mkpath(QStringLiteral("."));
    std::lock_guard lock(mutex_);
    for (int n = 0;; ++n) {
        const QString name = n == 0 ? stem + extension : stem + QLatin1Char('_') + QString::number(n) + extension;
        const QString path = dir.absoluteFilePath(name);
        if (held_.contains(path) || QFileInfo::exists(path)) continue;
        held_.insert(path);
        return path;
    }
}

void CaptureNameReservations::release(const QString& path) {
    std::lock_guard lock(mutex_);
    held_.remove(path);
}

QString writePngFile(const QImage& image, const QString& path, QString* written) {
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.setQuality(80);  // zlib level 1: a fraction of the default level's time, slightly larger files
        if (!writer.write(image)) return writer.errorString();
    }
    const std::string wanted = QFile::encodeName(path).toStdString();
    std::string taken;
    int failure = 0;
    // Where the file system allows, the picture is written into a file with no name, which takes
    // its name (or the next free one) only when whole: a run killed meanwhile leaves nothing.
    const size_t slash = wanted.rfind('/');
    if (const util::UniqueFd unnamed =
            util::createUnnamedIn(slash == std::string::npos ? std::string() : wanted.substr(0, slash), &failure);
        unnamed.valid()) {
        failure = util::writeAll(unnamed.get(), png.constData(), size_t(png.size()));
        if (failure == 0) failure = util::nameToFreeName(unnamed.get(), wanted, &taken);
        if (failure == 0) {
            if (written) *written = QFile::decodeName(QByteArray::fromStdString(taken));
            return {};
        }
        // Without /proc the file cannot be named: it is made under a hidden name below instead.
        if (failure != ENOENT) return QString::fromLocal8Bit(std::strerror(failure));
    }
    std::string made;
    const util::UniqueFd fd = util::createHiddenBeside(wanted, ".", &made, &failure);
    if (!fd.valid()) return QString::fromLocal8Bit(std::strerror(failure));
    // Written through the descriptor, so a refusal names its cause ("No space left on device");
    // then, never over a file already at the name, the next free one is taken.
    failure = util::writeAll(fd.get(), png.constData(), size_t(png.size()));
    if (failure == 0) failure = util::renameToFreeName(made, wanted, &taken);
    if (failure != 0) {
        util::removeIfFileAt(fd.get(), made);
        return QString::fromLocal8Bit(std::strerror(failure));
    }
    if (written) *written = QFile::decodeName(QByteArray::fromStdString(taken));
    return {};
}

}  // namespace qv::capture
