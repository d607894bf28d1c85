#include "helpers/decoder/SafeSvg.h"

#include <QBuffer>
#include <QImageReader>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <array>

namespace qv::decoder {

namespace {

// The raster kinds a drawing may carry inside it (never another SVG, which could again name files).
constexpr std::array<const char*, 4> kInlineFormats{"png", "jpeg", "gif", "bmp"};

bool isHref(QStringView qualifiedName) {
    return qualifiedName == u"href" || qualifiedName.endsWith(u":href");
}

// What the SVG reader will decode for a data: address: the base64 text after the last
// "base64," (it ignores any other data: address). Empty where it will decode nothing.
QByteArray inlinePicture(QStringView href) {
    const QStringView value = href.trimmed();
    if (!value.startsWith(u"data")) return {};
    const qsizetype at = value.lastIndexOf(u"base64,");
    if (at < 0) return {};
    return QByteArray::fromBase64(value.mid(at + 7).toLatin1());
}

// The kind of a picture written into the drawing where it is one that may stay; empty otherwise.
QByteArray inlineFormat(QBuffer& buffer) {
    const QByteArray format = QImageReader::imageFormat(&buffer);
    for (const char* f : kInlineFormats)
        if (format == f) return format;
    return {};
}

struct Budget {
    qint64 left;
    QString error;
    bool over = false;

    // Counts a picture at the size its header declares; false (with the reason) past the budget.
    bool take(QBuffer& buffer, const QByteArray& format) {
        buffer.seek(0);
        QImageReader reader(&buffer, format);
        const QSize size = reader.size();
        if (!size.isValid() || size.isEmpty()) {
            error = QStringLiteral("a picture inside it declares no size");
            return false;
        }
        left -= qint64(size.width()) * size.height();
        if (left < 0) {
            error = QStringLiteral("the pictures inside it would take more than %1 MB decoded")
                        .arg(kSvgPicturePixelBudget * 4 / (1024 * 1024));
            over = true;
            return false;
        }
        return true;
    }
};

// Whether an href may stay: a name inside the drawing, or a raster picture written into it (which
// is then counted, and sets `refused` past the budget).
bool keepHref(QStringView value, Budget& budget, bool* refused) {
    if (value.trimmed().startsWith(u'#')) return true;
    QByteArray picture = inlinePicture(value);
    if (picture.isEmpty()) return false;
    QBuffer buffer(&picture);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = inlineFormat(buffer);
    if (format.isEmpty()) return false;
    if (!budget.take(buffer, format)) *refused = true;
    return true;
}

}  // namespace

SafeSvgResult safeSvg(const QByteArray& svg, qint64 pixelBudget) {
    SafeSvgResult result;
    if (svg.size() > kMaxSvgBytes) {
        result.error = QStringLiteral("the drawing is larger than %1 MB").arg(kMaxSvgBytes / (1024 * 1024));
        result.overBudget = true;
        return result;
    }
    QXmlStreamReader reader(svg);
    // Prefixes and namespace declarations pass through as written: the SVG reader looks names up
    // as they are written ("xlink:href").
    reader.setNamespaceProcessing(false);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    Budget budget{pixelBudget, {}};
    bool refused = false;
    while (!reader.atEnd() && !refused) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            writer.writeStartDocument();
            break;
        case QXmlStreamReader::DTD:            // its entities are expanded where they are used
        case QXmlStreamReader::EntityReference:  // one the reader could not resolve (an outside one)
        case QXmlStreamReader::ProcessingInstruction:
            break;
        case QXmlStreamReader::StartElement: {
            writer.writeStartElement(reader.qualifiedName().toString());
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute& a : attributes) {
                if (isHref(a.qualifiedName()) && !keepHref(a.value(), budget, &refused)) continue;
                writer.writeAttribute(a.qualifiedName().toString(), a.value().toString());
            }
            break;
        }
        case QXmlStreamReader::Invalid:
            break;
        default:
            writer.writeCurrentToken(reader);
            break;
        }
    }
    if (refused) {
        result.error = budget.error;
        result.overBudget = budget.over;
        return result;
    }
    if (reader.hasError()) {
        result.error = QStringLiteral("it is no valid SVG drawing (%1, line %2)")
                           .arg(reader.errorString())
                           .arg(reader.lineNumber());
        return result;
    }
    writer.writeEndDocument();
    result.document = std::move(out);
    return result;
}

}  // namespace qv::decoder
