// The archive list filled from a save folder, as the program fills it when it starts.
//   qv_library_bench make <images folder> <count> <width> <height>
//       writes <count> snapshot-like PNGs, a second apart in modification time, newest last
//   qv_library_bench fill <save folder> <count>
//       shows the archive list in a window on the save folder ("<save folder>/Quorvane/images"
//       and ".../videos") and prints one line: "rows=N last_row_ms=T stall_ms=S", T from showing
//       the list to its last row, S the longest time the main thread did not come back to its
//       event loop (a 5 ms timer's largest gap beyond its 5 ms) while the list filled.
//   qv_library_bench make-photos <images folder> <count> <distinct>
//       writes <distinct> photo-like JPEGs of 4000 x 3000 (smooth light and shade under a fine
//       grain, as a camera takes them) and hard links to them up to <count> names
//   qv_library_bench photos <save folder> <count>
//       shows the archive list on the save folder and prints one line: "rows=N all_ms=T
//       decoders=D peak_mb=M", T from showing the list to the moment every row shows its own
//       picture, D the decoders the program runs side by side, M the largest resident memory of
//       the program and its decoders together, sampled every 20 ms.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

#include <unistd.h>

#include "helpers/PictureDecoder.h"
#include "helpers/Thumbnails.h"
#include "library/ArchiveListView.h"
#include "library/ThumbnailList.h"
#include "state/AppState.h"

namespace {

QImage snapshot(int index, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient ground(0, 0, width, height);
    ground.setColorAt(0, QColor::fromHsv(index * 37 % 360, 90, 200));
    ground.setColorAt(1, QColor::fromHsv((index * 37 + 120) % 360, 160, 90));
    p.fillRect(image.rect(), ground);
    p.setPen(QPen(Qt::white, width / 200));
    for (int i = 0; i < 12; ++i) p.drawLine(0, height * i / 12, width, height * (i + index % 5) / 12);
    p.setFont(QFont(QStringLiteral("Sans"), height / 10));
    p.drawText(image.rect(), Qt::AlignCenter, QString::number(index));
    return image;
}

int make(const QString& folder, int count, int width, int height) {
    QDir().mkpath(folder);
    const auto now = std::filesystem::file_time_type::clock::now();
    QList<int> indexes;
    for (int i = 0; i < count; ++i) indexes << i;
    QtConcurrent::blockingMap(indexes, [&](int i) {
        const QString path = QDir(folder).filePath(QStringLiteral("20260301_%1.png").arg(i, 6, 10, QLatin1Char('0')));
        snapshot(i, width, height).save(path, "PNG");
        std::error_code ec;
        std::filesystem::last_write_time(path.toStdString(), now - std::chrono::seconds(count - i), ec);
    });
    return 0;
}

// A window holding the archive list, not yet shown, on the save folder; the window is up and
// settled when it returns.
qv::library::ArchiveListView* listInWindow(const QString& saveFolder, QWidget& window) {
    auto folders = std::make_shared<qv::app::FolderLocations>(qv::app::FolderLocations::forSaveFolder(saveFolder));
    QDir().mkpath(folders->imagesFolderURL);
    QDir().mkpath(folders->videosFolderURL);
    qv::app::setFolderLocations(folders);
    window.resize(1280, 800);
    window.setStyleSheet(QStringLiteral("background: #202020;"));
    auto* list = new qv::library::ArchiveListView(&window);
    list->collapseDelayMs = 3600 * 1000;
    list->hide();
    window.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return list;
}

int fill(const QString& saveFolder, int count) {
    QWidget window;
    qv::library::ArchiveListView* list = listInWindow(saveFolder, window);

    // The stall meter: a 5 ms timer whose gaps show how long the main thread was away.
    QElapsedTimer clock;
    qint64 lastTick = 0, longest = 0;
    QTimer meter;
    meter.setTimerType(Qt::PreciseTimer);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    qint64 lastRow = -1;
    QObject::connect(list, &qv::library::ArchiveListView::fileListChanged, [&] {
        if (lastRow < 0 && int(list->fileList().size()) == count) lastRow = clock.nsecsElapsed();
    });

    clock.start();
    meter.start(5);
    list->move(0, (window.height() - list->height()) / 2);
    list->show();  // the load starts as the list appears
    while (lastRow < 0 && clock.elapsed() < 600000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    meter.stop();
    const double stallMs = std::max<qint64>(0, longest - 5000000) / 1e6;
    std::printf("rows=%d last_row_ms=%.0f stall_ms=%.1f\n", int(list->fileList().size()), lastRow / 1e6, stallMs);
    return lastRow < 0 ? 1 : 0;
}

// A picture as a camera takes it: light and shade that change slowly, colour, and a fine grain
// over everything (which is what makes a photo's JPEG large).
QImage photo(int index, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(quint32(index) * 7919u + 17u);
    // Each channel's light is a wave across times a wave down, kept as a row and a column.
    std::vector<float> across[3], down[3];
    for (int k = 0; k < 3; ++k) {
        const double fx = 1 + random.bounded(5.0), fy = 1 + random.bounded(5.0), phase = random.bounded(6.28);
        for (int x = 0; x < width; ++x) across[k].push_back(float(std::sin(fx * 6.28 * x / width + phase)));
        for (int y = 0; y < height; ++y) down[k].push_back(float(std::cos(fy * 6.28 * y / height + phase)));
    }
    std::uint32_t grain = quint32(index) * 2654435761u + 1u;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            int c[3];
            for (int k = 0; k < 3; ++k) {
                const float wave = across[k][size_t(x)] * down[k][size_t(y)];
                grain = grain * 1664525u + 1013904223u;
                c[k] = std::clamp(int(128 + 90 * wave + int(grain >> 27) - 16), 0, 255);
            }
            line[x] = qRgb(c[0], c[1], c[2]);
        }
    }
    return image;
}

int makePhotos(const QString& folder, int count, int distinct) {
    QDir().mkpath(folder);
    const auto now = std::filesystem::file_time_type::clock::now();
    QList<int> indexes;
    for (int i = 0; i < distinct; ++i) indexes << i;
    const auto name = [&](int i) { return QDir(folder).filePath(QStringLiteral("20260301_%1.jpg").arg(i, 6, 10, QLatin1Char('0'))); };
    QtConcurrent::blockingMap(indexes, [&](int i) { photo(i, 4000, 3000).save(name(i), "JPEG", 90); });
    for (int i = distinct; i < count; ++i)
        if (::link(QFile::encodeName(name(i % distinct)).constData(), QFile::encodeName(name(i)).constData()) != 0) return 1;
    for (int i = 0; i < count; ++i) {
        std::error_code ec;
        std::filesystem::last_write_time(name(i).toStdString(), now - std::chrono::seconds(count - i), ec);
    }
    return 0;
}

// Resident memory in kB of a process (0 once it is gone).
long residentKb(const QString& pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// This process's resident memory and its picture decoders', in kB.
long residentWithDecodersKb() {
    long total = residentKb(QStringLiteral("self"));
    for (int pid : qv::app::runningPictureDecoders()) total += residentKb(QString::number(pid));
    return total;
}

int photos(const QString& saveFolder, int count) {
    QWidget window;
    qv::library::ArchiveListView* list = listInWindow(saveFolder, window);

    long peakKb = 0;
    QTimer meter;
    QObject::connect(&meter, &QTimer::timeout, [&] { peakKb = std::max(peakKb, residentWithDecodersKb()); });
    qint64 done = -1;
    QElapsedTimer clock;
    QObject::connect(list, &qv::library::ArchiveListView::loadFinished, [&] { done = clock.nsecsElapsed(); });
    clock.start();
    meter.start(20);
    list->move(0, (window.height() - list->height()) / 2);
    list->show();
    while (done < 0 && clock.elapsed() < 1200000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    meter.stop();
    int own = 0;
    const QImage placeholder = qv::app::genericThumbnail();
    for (const auto& item : list->fileList()) own += item->thumbnailImage && *item->thumbnailImage != placeholder;
    std::printf("rows=%d own=%d all_ms=%.0f decoders=%d peak_mb=%.0f\n", int(list->fileList().size()), own, done / 1e6,
                qv::app::pictureDecoderCount(), peakKb / 1024.0);
    return done < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("make") && argc == 6)
        return make(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (mode == QLatin1String("fill") && argc == 4) return fill(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    if (mode == QLatin1String("make-photos") && argc == 5)
        return makePhotos(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == QLatin1String("photos") && argc == 4) return photos(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    std::fprintf(stderr,
                 "usage: %s make <folder> <count> <width> <height> | fill <save folder> <count> | make-photos <folder> "
                 "<count> <distinct> | photos <save folder> <count>\n",
                 argv[0]);
    return 2;
}
