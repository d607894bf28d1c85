#pragma once
// What the picture decoder does with one request: the picture file read scaled into a box. Runs
// inside quorvane-picture-decoder, a process of its own with limits on its memory and time, so
// that a decoder's crash or a picture built to swell costs that picture only. Never in the
// program itself.
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace qv::decoder {

struct DecodeResult {
    std::optional<QImage> image;  // Format_ARGB32_Premultiplied, within the box
    QString error;                // why there is none
    bool overBudget = false;      // refused for what decoding it would cost, not as damaged
};

// The picture at `path` (PNG, JPEG, GIF, BMP, SVG, ... told by its content, or the first page of
// a PDF) scaled to fit in `box`, keeping its proportions, never larger than it is, turned upright.
// The file is opened only where it is a regular file: a FIFO, socket or device is refused at
// once. An SVG is drawn without any reference out of it (see SafeSvg.h).
DecodeResult decodePictureFile(const QString& path, QSize box);

}  // namespace qv::decoder
