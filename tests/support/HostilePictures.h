#pragma once
// Pictures someone could hand the teacher to crash or swell the program, made in a few kilobytes
// and little memory: a large flat PNG written a row at a time, a PNG whose header declares a size
// its data never holds, an SVG that draws itself, and an SVG drawing one large picture many times.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace qv::test {

namespace detail {

inline void putBigEndian(QByteArray& out, std::uint32_t v) {
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

inline void putChunk(QByteArray& out, const char* type, const QByteArray& data) {
    putBigEndian(out, std::uint32_t(data.size()));
    QByteArray typed = QByteArray(type, 4) + data;
    out += typed;
    putBigEndian(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
}

inline QByteArray pngHead(int width, int height) {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    putBigEndian(ihdr, std::uint32_t(width));
    putBigEndian(ihdr, std::uint32_t(height));
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));  // 8-bit RGB
    putChunk(png, "IHDR", ihdr);
    return png;
}

}  // namespace detail

// A whole, valid PNG of one colour, `width` x `height`, compressed a row at a time (a 5000 x 5000
// one is about 75 KB and never lies whole in memory).
inline QByteArray flatPng(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
    QByteArray png = detail::pngHead(width, height);
    std::vector<unsigned char> row(size_t(width) * 3 + 1);
    row[0] = 0;
    for (int x = 0; x < width; ++x) {
        row[size_t(x) * 3 + 1] = r;
        row[size_t(x) * 3 + 2] = g;
        row[size_t(x) * 3 + 3] = b;
    }
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray idat;
    std::vector<unsigned char> buffer(1 << 16);
    for (int y = 0; y < height; ++y) {
        z.next_in = row.data();
        z.avail_in = uInt(row.size());
        const int flush = y == height - 1 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            idat.append(reinterpret_cast<const char*>(buffer.data()), qsizetype(buffer.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    }
    deflateEnd(&z);
    detail::putChunk(png, "IDAT", idat);
    detail::putChunk(png, "IEND", {});
    return png;
}

// A PNG whose header declares `width` x `height` but whose data ends after a few rows' worth: its
// header reads, the picture never decodes.
inline QByteArray undecodablePng(int width, int height) {
    QByteArray png = detail::pngHead(width, height);
    QByteArray idat = flatPng(64, 64, 10, 20, 30);  // some compressed bytes, far too few
    detail::putChunk(png, "IDAT", idat.mid(40, 2000));
    detail::putChunk(png, "IEND", {});
    return png;
}

// An SVG drawing `count` copies, each 10 x 10, of one picture written into it as a data: address.
inline QByteArray svgDrawingOnePicture(const QByteArray& picture, int count) {
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                     "width=\"300\" height=\"30\">\n";
    const QByteArray href = "data:image/png;base64," + picture.toBase64();
    for (int i = 0; i < count; ++i)
        svg += "<image x=\"" + QByteArray::number(i * 10) + "\" y=\"0\" width=\"10\" height=\"10\" xlink:href=\"" +
               href + "\"/>\n";
    return svg + "</svg>\n";
}

// The three lines of an SVG that draws itself, to be saved under `name`.
inline QByteArray selfDrawingSvg(const QByteArray& name) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"200\" "
           "height=\"200\">\n<image width=\"200\" height=\"200\" xlink:href=\"" +
           name + "\"/>\n</svg>\n";
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace qv::test
