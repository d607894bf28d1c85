#pragma once
// An SVG drawing made safe to draw: nothing in it may reach outside it, and what it holds may not
// decode to more than a budget. Qt's SVG reader loads every <image> it names, also another file,
// the drawing itself (which then loads itself again, until the stack runs out) or a picture that
// is again an SVG; and it decodes each picture on its own terms, so that thirty references to
// one large picture cost thirty times its decoded size.
#include <QByteArray>
#include <QString>

#include <optional>

namespace qv::decoder {

// The most pixels the pictures written into one drawing may decode to, all together (256 MB).
inline constexpr qint64 kSvgPicturePixelBudget = 64LL * 1024 * 1024;

// The most bytes an SVG file may have to be drawn.
inline constexpr qint64 kMaxSvgBytes = 32LL * 1024 * 1024;

struct SafeSvgResult {
    std::optional<QByteArray> document;  // the drawing to hand to the SVG reader
    QString error;                       // why there is none
    bool overBudget = false;             // refused because of what it would cost, not as damaged
};

// The drawing `svg` written again without any reference out of it: every href (xlink:href or
// plain) that is not a "#name" inside the drawing or a data: address of a PNG, JPEG, GIF or BMP
// picture is left out, and so are the document type (with its entities, already expanded) and
// anything the XML reader could not resolve. The pictures written into it are counted at the
// sizes their headers declare; past `pixelBudget` all together, or where one declares no size,
// the drawing is refused.
SafeSvgResult safeSvg(const QByteArray& svg, qint64 pixelBudget = kSvgPicturePixelBudget);

}  // namespace qv::decoder
