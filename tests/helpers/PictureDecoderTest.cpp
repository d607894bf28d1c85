#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <QCoreApplication>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "helpers/PictureDecoder.h"
#include "helpers/Thumbnails.h"
#include "state/Failures.h"
#include "support/HostilePictures.h"
#include "support/PrintedOutput.h"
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

// The text of /proc/<pid>/<what> (empty once the process is gone).
QByteArray procText(int pid, const char* what) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isZombie(int pid) { return procText(pid, "stat").contains(") Z "); }

// A PNG of 1280 x 720 with 16 bits a channel, as a scanner or a raw converter writes one.
bool writeDeepFrame(const QString& path) {
    QImage frame(1280, 720, QImage::Format_RGBA64);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            frame.setPixelColor(x, y, QColor::fromRgba64(quint16(x * 51), quint16(y * 91), quint16((x ^ y) * 37)));
    return frame.save(path, "PNG");
}

// What a link of /proc says (a descriptor's file, "socket:[...]", "pipe:[...]").
QString linkText(const QString& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n > 0 ? QString::fromLocal8Bit(buffer, n) : QString();
}

// Decoders that end themselves after every picture, that answer one picture twice or under
// another request's number, or that end when idle for a moment: each picture comes back as its own or, where its own answer was
// wrong, as the placeholder; no other picture pays, an ended decoder is never asked again, and
// every decoder that ended is collected at once (none stays a zombie). Each set of pictures goes
// first through several decoders side by side, then through one thread after another.
TEST(PictureDecoding, MisbehavingDecodersCostTheirOwnAnswerOnly) {
    struct Case {
        const char* mode;
        std::vector<const char*> names;
        const char* costly;  // the picture whose answer is wrong, or none
        bool allEnd;         // every decoder ends on its own
    };
    const Case cases[] = {
        {"decoder-ends-after-each", {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png"}, nullptr, true},
        {"decoder-ends-when-idle", {"a.png", "b.png", "c.png"}, nullptr, true},
        {"decoder-answers-twice", {"a.png", "twice.png", "b.png", "c.png"}, "twice.png", false},
        {"decoder-wrong-number", {"a.png", "wrong.png", "b.png", "c.png"}, "wrong.png", false},
    };
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        QTemporaryDir dir;
        const QString decoder = dir.filePath(QLatin1String(c.mode));
        ASSERT_TRUE(QFile::link(QStringLiteral(QV_TEST_DECODER), decoder));
        const QString pids = dir.filePath("pids");
        qv::test::ScopedEnv program("QV_PICTURE_DECODER", QFile::encodeName(decoder));
        qv::test::ScopedEnv pidFile("QV_TEST_DECODER_PIDS", QFile::encodeName(pids));
        std::vector<QString> paths;
        for (size_t i = 0; i < c.names.size(); ++i) {
            paths.push_back(dir.filePath(QLatin1String(c.names[i])));
            ASSERT_TRUE(qv::test::writeFile(paths.back(), pngOf(16, 16, colours[i])));
        }
        const auto check = [&](size_t i, const DecodedPicture& decoded) {
            SCOPED_TRACE(c.names[i]);
            if (c.costly && paths[i].endsWith(QLatin1String(c.costly))) {
                EXPECT_FALSE(decoded.image);
                EXPECT_TRUE(decoded.placeholder);
                EXPECT_TRUE(decoded.error.contains(QLatin1String(c.costly)) &&
                            decoded.error.contains("makes no sense"))
                    << decoded.error.toStdString();
                return;
            }
            ASSERT_TRUE(decoded.image) << decoded.error.toStdString();
            EXPECT_EQ(decoded.image->size(), QSize(8, 8));
            EXPECT_EQ(decoded.image->pixelColor(4, 4), colours[i]);
        };
        // Side by side: every thread waits at the door until all are there.
        std::mutex mutex;
        std::condition_variable arrived;
        size_t waiting = 0;
        setPictureDecodeHook([&](const QString&) {
            std::unique_lock lock(mutex);
            ++waiting;
            arrived.notify_all();
            arrived.wait(lock, [&] { return waiting >= paths.size(); });
        });
        std::vector<DecodedPicture> together(paths.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < paths.size(); ++i)
            threads.emplace_back([&, i] { together[i] = decodePicture(paths[i], QSize(8, 8)); });
        for (auto& t : threads) t.join();
        setPictureDecodeHook({});
        for (size_t i = 0; i < paths.size(); ++i) check(i, together[i]);
        for (int round = 0; round < 2; ++round)
            for (size_t i = 0; i < paths.size(); ++i) check(i, decodePicture(paths[i], QSize(8, 8)));
        QFile started(pids);
        ASSERT_TRUE(started.open(QIODevice::ReadOnly));
        for (const QByteArray& line : started.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            const int pid = line.toInt();
            // Gone once ended: collected, not left a zombie.
            EXPECT_TRUE(qv::test::waitUntil([&] { return c.allEnd ? procText(pid, "stat").isEmpty() : !isZombie(pid); },
                                            10000))
                << "decoder " << pid << ": " << procText(pid, "stat").left(40).toStdString();
        }
    }
}

// A decoder holds its socket and the standard output and error, nothing else of the program's:
// not even descriptors the program left open across a new program; and once a picture is done,
// nothing of its own but the one descriptor its event loop wakes on.
TEST(PictureDecoding, ADecoderHoldsNoDescriptorOfTheProgram) {
    QTemporaryDir dir;
    // A frame of 16 bits a channel, which the toolkit converts on threads of its own.
    const QString picture = dir.filePath("shot.png");
    ASSERT_TRUE(writeDeepFrame(picture));
    // A link of its own makes it a new decoder, started after these were opened.
    const QString decoder = dir.filePath("quorvane-picture-decoder");
    ASSERT_TRUE(QFile::link(pictureDecoderProgram(), decoder));
    int pipeEnds[2], sockets[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    const int file = ::open(QFile::encodeName(picture).constData(), O_RDONLY);
    ASSERT_GE(file, 0);
    const std::vector<int> ours = {pipeEnds[0], pipeEnds[1], sockets[0], sockets[1], file};
    std::set<QString> ourTargets;
    for (int fd : ours) ourTargets.insert(linkText(QStringLiteral("/proc/self/fd/%1").arg(fd)));
    {
        qv::test::ScopedEnv program("QV_PICTURE_DECODER", QFile::encodeName(decoder));
        const DecodedPicture decoded = decodePicture(picture, QSize(256, 144));
        ASSERT_TRUE(decoded.image) << decoded.error.toStdString();
        int found = 0;
        for (int pid : runningPictureDecoders()) {
            if (!procText(pid, "cmdline").startsWith(QFile::encodeName(decoder) + '\0')) continue;
            ++found;
            const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
            const auto openNow = [&] { return fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System); };
            // Waiting for its next picture, it holds no more than four (what it used for the
            // last one goes as it finishes).
            qv::test::waitUntil([&] { return openNow().size() <= 4; }, 10000);
            const QStringList open = openNow();
            QStringList targets;
            for (const QString& fd : open) targets << fd + "=" + linkText(fds.filePath(fd));
            EXPECT_LE(open.size(), 4) << targets.join(' ').toStdString();
            for (const QString& fd : open) {
                const QString target = linkText(fds.filePath(fd));
                EXPECT_FALSE(ourTargets.count(target)) << "descriptor " << fd.toStdString() << ": " << target.toStdString();
            }
            EXPECT_TRUE(linkText(fds.filePath("0")).startsWith("socket:")) << targets.join(' ').toStdString();
        }
        EXPECT_EQ(found, 1);
    }
    for (int fd : ours) ::close(fd);
}

// A decoder that cannot be started (missing, not a program, or not beside the program): every
// picture still comes back as the placeholder saying why and naming where the decoder was looked
// for, and that is printed once and shown once, however many pictures ask.
TEST(PictureDecoding, AMissingDecoderIsNamedOnceAndEveryPictureStandsAsAPlaceholder) {
    QTemporaryDir dir;
    const QString picture = dir.filePath("shot.png");
    ASSERT_TRUE(qv::test::writeFile(picture, pngOf(32, 18, Qt::green)));
    const QString notAProgram = dir.filePath("not-a-program");
    ASSERT_TRUE(qv::test::writeFile(notAProgram, "just text\n"));
    struct Case {
        const char* what;
        QByteArray setting;  // QV_PICTURE_DECODER; empty: none
        QString lookedAt;
    };
    const Case cases[] = {
        {"a path with nothing there", QFile::encodeName(dir.filePath("gone/decoder")), dir.filePath("gone/decoder")},
        {"a file that is no program", QFile::encodeName(notAProgram), notAProgram},
        {"none beside the program (the build's own is not looked for)", {},
         QCoreApplication::applicationDirPath() + "/quorvane-picture-decoder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qv::test::ScopedEnv program("QV_PICTURE_DECODER", c.setting);
        QStringList shown;
        setFailureDisplay([&](const QString& text) { shown << text; });
        std::string printed;
        {
            const qv::test::PrintedOutput output;
            std::vector<std::thread> threads;
            std::vector<DecodedPicture> decoded(4);
            for (size_t i = 0; i < decoded.size(); ++i)
                threads.emplace_back([&, i] { decoded[i] = decodePicture(picture, QSize(32, 18)); });
            for (auto& t : threads) t.join();
            for (const DecodedPicture& d : decoded) {
                EXPECT_FALSE(d.image);
                EXPECT_TRUE(d.placeholder);
                EXPECT_TRUE(d.error.contains("shot.png") && d.error.contains(c.lookedAt)) << d.error.toStdString();
            }
            EXPECT_TRUE(qv::test::waitUntil([&] { return !shown.isEmpty(); }, 5000));
            QCoreApplication::processEvents();
            printed = output.text();
        }
        setFailureDisplay({});
        int lines = 0;
        for (const QString& line : QString::fromStdString(printed).split('\n')) lines += line.contains(c.lookedAt);
        EXPECT_EQ(lines, 1) << printed;
        ASSERT_EQ(shown.size(), 1) << shown.join(" | ").toStdString();
        EXPECT_TRUE(shown[0].contains(c.lookedAt)) << shown[0].toStdString();
    }
}

// A decoder stays for picture after picture of a camera's or a scanner's size (here 16 bits a
// channel): what decoding one leaves reserved never takes it past the point where it ends itself.
TEST(PictureDecoding, ADecoderStaysForPictureAfterPictureOfAFewMegapixels) {
    QTemporaryDir dir;
    const QString picture = dir.filePath("frame16.png");
    ASSERT_TRUE(writeDeepFrame(picture));
    const QString decoder = dir.filePath("quorvane-picture-decoder");
    ASSERT_TRUE(QFile::link(pictureDecoderProgram(), decoder));
    qv::test::ScopedEnv program("QV_PICTURE_DECODER", QFile::encodeName(decoder));
    std::set<int> served;
    for (int i = 0; i < 4; ++i) {
        const DecodedPicture decoded = decodePicture(picture, QSize(3840, 3840));
        ASSERT_TRUE(decoded.image) << decoded.error.toStdString();
        EXPECT_EQ(decoded.image->size(), QSize(1280, 720));
        for (int pid : runningPictureDecoders())
            if (procText(pid, "cmdline").startsWith(QFile::encodeName(decoder) + '\0')) served.insert(pid);
    }
    EXPECT_EQ(served.size(), 1u);
}

}  // namespace
