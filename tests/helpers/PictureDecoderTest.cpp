#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "helpers/PictureDecoder.h"
#include "helpers/Thumbnails.h"
#include "support/HostilePictures.h"
#include "support/ProcessUsage.h"
#include "support/QtWait.h"
#include "support/ScopedEnv.h"

using namespace qv::app;

namespace {

QByteArray pngOf(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray svgWithImage(const QByteArray& href) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" "
           "height=\"100\"><rect width=\"100\" height=\"100\" fill=\"white\"/><image width=\"100\" height=\"100\" "
           "xlink:href=\"" +
           href + "\"/></svg>";
}

int pixelsLike(const QImage& image, bool (*like)(QColor)) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += like(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}

bool reddish(QColor c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; }
bool greenish(QColor c) { return c.green() > 200 && c.red() < 80 && c.blue() < 80; }

// Pictures built to crash the decoder, swell it or hold it, each through the thumbnail maker: each
// comes back at once, with its own picture drawn safely or a reason, and the program's own memory
// never holds what they would decode to.
TEST(PictureDecoding, HostilePicturesCostTheirOwnThumbnailOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(qv::test::writeFile(dir.filePath("red.png"), pngOf(64, 64, Qt::red)));
    const QByteArray redSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                              "<rect width=\"10\" height=\"10\" fill=\"red\"/></svg>";
    struct Case {
        const char* what;
        const char* name;
        QByteArray bytes;  // empty: a FIFO
        bool image;        // a picture comes back
        bool placeholder;  // the plain placeholder stands for it
        const char* reason;
        int (*count)(const QImage&);  // what the picture shows, where it comes back
        bool some;                    // whether any pixel counted may be there
    };
    const Case cases[] = {
        {"an SVG that draws itself", "self.svg", qv::test::selfDrawingSvg("self.svg"), true, false, "", nullptr, false},
        {"an SVG drawing a 5000x5000 picture 30 times", "swell.svg",
         qv::test::svgDrawingOnePicture(qv::test::flatPng(5000, 5000, 0, 0, 255), 30), false, true, "MB decoded",
         nullptr, false},
        {"a FIFO named as a picture", "pipe.png", {}, false, false, "FIFO", nullptr, false},
        {"an SVG drawing another file", "other.svg", svgWithImage("red.png"), true, false, "",
         [](const QImage& i) { return pixelsLike(i, reddish); }, false},
        {"an SVG drawing a file by its address", "address.svg",
         svgWithImage(QUrl::fromLocalFile(dir.filePath("red.png")).toEncoded()), true, false, "",
         [](const QImage& i) { return pixelsLike(i, reddish); }, false},
        {"an SVG drawing an SVG written into it", "nested.svg",
         svgWithImage("data:image/svg+xml;base64," + redSvg.toBase64()), true, false, "",
         [](const QImage& i) { return pixelsLike(i, reddish); }, false},
        {"an SVG drawing a PNG that is an SVG", "disguised.svg",
         svgWithImage("data:image/png;base64," + redSvg.toBase64()), true, false, "",
         [](const QImage& i) { return pixelsLike(i, reddish); }, false},
        {"an SVG with a small picture written into it, which it keeps", "inline.svg",
         svgWithImage("data:image/png;base64," + pngOf(16, 16, Qt::green).toBase64()), true, false, "",
         [](const QImage& i) { return pixelsLike(i, greenish); }, true},
        {"a PNG declaring 20000x20000 that does not decode", "huge.png", qv::test::undecodablePng(20000, 20000),
         false, false, "huge.png", nullptr, false},
    };
    qv::test::resetPeakResident();
    const double before = qv::test::statusMegabytes("VmRSS:");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(c.name);
        if (c.bytes.isEmpty())
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            ASSERT_TRUE(qv::test::writeFile(path, c.bytes));
        QString error;
        bool placeholder = true;
        const std::optional<QImage> image = makeThumbnail(path, &error, &placeholder);
        EXPECT_EQ(image.has_value(), c.image) << error.toStdString();
        EXPECT_EQ(placeholder, c.placeholder) << error.toStdString();
        if (!c.image) {
            EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        }
        if (image) {
            EXPECT_LE(image->width(), thumbnailWidth);
            EXPECT_LE(image->height(), thumbnailHeight);
            if (c.count) {
                EXPECT_EQ(c.count(*image) > 0, c.some);
            }
        }
    }
    // The 5000x5000 picture alone is 100 MB decoded; thirty of them were 2.9 GB.
    EXPECT_LT(qv::test::statusMegabytes("VmHWM:") - before, 64) << "MB";
}

// A stand-in for the decoder program, a shell script of `body`.
QString standIn(const QTemporaryDir& dir, const QByteArray& body) {
    const QString path = dir.filePath("decoder-stand-in");
    EXPECT_TRUE(qv::test::writeFile(path, "#!/bin/sh\n" + body));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

TEST(PictureDecoding, ADecoderThatCrashesCostsOnlyItsPicture) {
    QTemporaryDir dir;
    const QString picture = dir.filePath("shot.png");
    ASSERT_TRUE(qv::test::writeFile(picture, pngOf(320, 180, Qt::green)));
    {
        qv::test::ScopedEnv crashing("QV_PICTURE_DECODER", QFile::encodeName(standIn(dir, "kill -SEGV $$\n")));
        QString error;
        bool placeholder = false;
        EXPECT_FALSE(makeThumbnail(picture, &error, &placeholder));
        EXPECT_TRUE(placeholder);
        EXPECT_TRUE(error.contains("shot.png") && error.contains("Segmentation fault")) << error.toStdString();
    }
    // The program goes on: the next picture gets a decoder of its own.
    QString error;
    const std::optional<QImage> image = makeThumbnail(picture, &error);
    ASSERT_TRUE(image) << error.toStdString();
    EXPECT_EQ(image->size(), QSize(256, 144));
    EXPECT_GT(pixelsLike(*image, greenish), 256 * 144 / 2);
}

TEST(PictureDecoding, ADecoderPastItsTimeIsStoppedWithEverythingItStarted) {
    QTemporaryDir dir;
    const QString picture = dir.filePath("shot.png");
    ASSERT_TRUE(qv::test::writeFile(picture, pngOf(32, 18, Qt::green)));
    const QString pidFile = dir.filePath("helper.pid");
    qv::test::ScopedEnv holding("QV_PICTURE_DECODER",
                                QFile::encodeName(standIn(dir, "sleep 600 &\necho $! > \"" + QFile::encodeName(pidFile) +
                                                                   "\"\nwait\n")));
    setPictureDecodeTimeLimit(1500);
    QString error;
    bool placeholder = false;
    EXPECT_FALSE(makeThumbnail(picture, &error, &placeholder));
    setPictureDecodeTimeLimit(0);
    EXPECT_TRUE(placeholder);
    EXPECT_TRUE(error.contains("longer than")) << error.toStdString();
    QFile pids(pidFile);
    ASSERT_TRUE(pids.open(QIODevice::ReadOnly));
    const pid_t helper = pid_t(pids.readAll().trimmed().toInt());
    ASSERT_GT(helper, 0);
    // What the decoder started went with it (then its new parent collected it).
    EXPECT_TRUE(qv::test::waitUntil([&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(helper));
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    }, 20000));
}

// Threads share the decoders: each picture comes back as its own, whatever else is decoded at once.
TEST(PictureDecoding, ManyThreadsAtOnceEachGetTheirOwnPicture) {
    QTemporaryDir dir;
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};
    std::vector<QString> paths;
    for (int i = 0; i < 6; ++i) {
        paths.push_back(dir.filePath(QStringLiteral("p%1.png").arg(i)));
        ASSERT_TRUE(qv::test::writeFile(paths.back(), pngOf(640 + i, 360, colours[i])));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 6; ++k) {
                const int i = (t + k) % 6;
                DecodedPicture decoded = decodePicture(paths[size_t(i)], QSize(64, 64));
                if (!decoded.image || decoded.image->width() != 64 || decoded.image->height() > 36 ||
                    decoded.image->pixelColor(32, 17) != colours[i])
                {
                    ++wrong;
                    ADD_FAILURE() << paths[size_t(i)].toStdString() << " " << decoded.error.toStdString() << " "
                                  << (decoded.image ? decoded.image->width() : -1) << "x"
                                  << (decoded.image ? decoded.image->height() : -1) << " "
                                  << (decoded.image ? decoded.image->pixelColor(32, 17).name().toStdString() : "");
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
