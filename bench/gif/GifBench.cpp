// The GIF benchmark's helper.
//   qv_gif_bench export OUT.gif INTERVAL FRAME...   writes the GIF with our encoder
//   qv_gif_bench psnr GIF FRAME...                  mean PSNR of the decoded frames against FRAME...
//   qv_gif_bench undecodable-lead FOLDER            exports frames led by a PNG declaring
//       20000 x 20000 that never decodes, then 8 snapshots of 640 x 480, and prints the GIF's size,
//       its frames, the frames named as skipped and the process's peak memory; status 1 unless it
//       is a 640 x 480 GIF of 8 frames with the first named as skipped, under 1 GiB
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/GifDecode.h"
#include "library/GifEncoder.h"
#include "support/HostilePictures.h"
#include "support/ProcessUsage.h"

namespace {

int undecodableLead(const QString& folder) {
    std::vector<qv::library::GifFrameInput> frames;
    const QString huge = folder + QStringLiteral("/huge.png");
    if (!qv::test::writeFile(huge, qv::test::undecodablePng(20000, 20000))) return 2;
    frames.push_back({huge, QStringLiteral("huge.png")});
    for (int i = 0; i < 8; ++i) {
        QImage shot(640, 480, QImage::Format_RGB32);
        shot.fill(QColor::fromHsv(i * 40, 200, 220));
        const QString path = folder + QStringLiteral("/shot%1.png").arg(i);
        if (!shot.save(path)) return 2;
        frames.push_back({path, QStringLiteral("shot%1.png").arg(i)});
    }
    const QString target = folder + QStringLiteral("/out.gif");
    const auto result = qv::library::writeGif(target, frames);
    const auto gif = qv::test::decodeGif(target);
    const QSize size = gif.frames.empty() ? QSize() : gif.frames.front().size();
    const double peak = qv::test::statusMegabytes("VmHWM:");
    std::printf("ok=%d size=%dx%d frames=%zu skipped=%s peak_mb=%.0f\n", int(result.ok), size.width(), size.height(),
                gif.frames.size(), result.skipped.join(',').toLocal8Bit().constData(), peak);
    const bool met = result.ok && size == QSize(640, 480) && gif.frames.size() == 8 &&
                     result.skipped == QStringList({QStringLiteral("huge.png")}) && peak < 1024;
    return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "undecodable-lead") == 0) return undecodableLead(QString::fromLocal8Bit(argv[2]));
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s export OUT.gif INTERVAL FRAME... | psnr GIF FRAME...\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "export") == 0) {
        std::vector<qv::library::GifFrameInput> frames;
        for (int i = 4; i < argc; ++i) frames.push_back({QString::fromLocal8Bit(argv[i]), QString::fromLocal8Bit(argv[i])});
        qv::library::GifEncoderOptions options;
        options.intervalSeconds = std::atof(argv[3]);
        // For trying other settings by hand: QV_GIF_SPEED, QV_GIF_THREADS, QV_GIF_DITHER.
        if (const char* v = std::getenv("QV_GIF_SPEED")) options.speed = std::atoi(v);
        if (const char* v = std::getenv("QV_GIF_THREADS")) options.threads = std::atoi(v);
        if (const char* v = std::getenv("QV_GIF_DITHER")) options.dithering = float(std::atof(v));
        const auto result = qv::library::writeGif(QString::fromLocal8Bit(argv[2]), frames, options);
        if (!result.ok) {
            std::fprintf(stderr, "export failed: %s\n", result.error.toLocal8Bit().constData());
            return 1;
        }
        return 0;
    }
    if (std::strcmp(argv[1], "psnr") == 0) {
        const auto gif = qv::test::decodeGif(QString::fromLocal8Bit(argv[2]));
        const int expected = argc - 3;
        if (!gif.ok || int(gif.frames.size()) != expected) {
            std::fprintf(stderr, "%s: %zu frames decoded, %d expected\n", argv[2], gif.frames.size(), expected);
            return 1;
        }
        double sum = 0;
        for (int i = 0; i < expected; ++i) {
            QImage source(QString::fromLocal8Bit(argv[3 + i]));
            if (source.size() != gif.frames[size_t(i)].size())
                source = source.scaled(gif.frames[size_t(i)].size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            sum += qv::test::psnr(gif.frames[size_t(i)], source);
        }
        std::printf("%.2f\n", sum / expected);
        return 0;
    }
    return 2;
}
