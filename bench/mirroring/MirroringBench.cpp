// Mirroring another program's window that grows to 16000 x 16000 (the colour-windows helper, on
// the display in DISPLAY) while the control bar is used. The page's requests are played as the
// whiteboard page makes them: the next picture is asked for a second after each reply (again
// after 3 s without one), through the bridge's WebViewController, on the X11 window system with
// the window picked; the board is 2560 x 1440 device pixels.
//
// Control bar presses: a press on Zoom is queued on the main thread, as one from the X server is,
// and timed until its popover shows; the popover is closed again and the next press follows
// 300 ms later. First without mirroring (the reference), then while the window is mirrored and
// grows, step by step, from 400 x 300 to 16000 x 16000, and some seconds at that size.
//
//   qv_mirroring_bench <seconds at the largest size>
//
// Prints "rest_mb=... peak_mb=... reference_press_ms=... mirrored_press_ms=... replies=...
// last_picture=WxH" (press times: the longest of each phase; peak: the resident memory's peak
// while mirrored).
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>

#include "controlbar/ControlBarView.h"
#include "controlbar/FakeCamera.h"
#include "controlbar/Popover.h"
#include "controlbar/QVImageButton.h"
#include "support/ProcessUsage.h"
#include "support/QtWait.h"
#include "support/colourwindows/ColourWindowsProcess.h"
#include "webpanels/PickedTunnelWindows.h"
#include "webpanels/WebViewController.h"
#include "webpanels/x11/X11TunnelWindows.h"

namespace {

using namespace qv;

// The longest time from a queued press on Zoom to its popover on screen, pressing for `ms`.
qint64 longestPress(controlbar::ControlBarView& bar, int ms, const std::function<void()>& between = {}) {
    qint64 longest = 0;
    QElapsedTimer span;
    span.start();
    controlbar::Popover* zoom = nullptr;
    while (span.elapsed() < ms) {
        QElapsedTimer press;
        press.start();
        QMetaObject::invokeMethod(
            &bar, [&bar] { QTest::mouseClick(bar.button(QStringLiteral("toolbar_zoom")), Qt::LeftButton); },
            Qt::QueuedConnection);
        if (!test::waitUntil([&] { return (zoom = bar.popover(QStringLiteral("Zoom"))) && zoom->isVisible(); }, 300000)) {
            std::fprintf(stderr, "the Zoom popover never showed\n");
            std::exit(1);
        }
        longest = std::max(longest, press.elapsed());
        zoom->hide();
        test::waitUntil([&] { return !zoom->isVisible(); }, 10000);
        if (between) between();
        test::spin(300);
    }
    return longest;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <seconds at the largest size>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const int holdSeconds = std::max(1, QString::fromLatin1(argv[1]).toInt());

    test::FakeCamera camera;
    controlbar::ControlBarView bar([&camera]() -> controlbar::CameraPort* { return &camera; });
    bar.show();

    test::ColourWindowsProcess other;
    const std::uint32_t window = other.open(QStringLiteral("3080c0"), {100, 100, 400, 300}, QStringLiteral("Growing"));
    if (!window) {
        std::fprintf(stderr, "the other program's window did not open\n");
        return 1;
    }

    auto picked = std::make_shared<webpanels::PickedTunnelWindows>(webpanels::x11::makeX11TunnelWindowSystem());
    webpanels::WebViewController board;
    board.setTunnelWindowSystem(picked);
    board.setPictureBound([] { return QSize(2560, 1440); });
    int replies = 0;
    QSize lastPicture;
    QElapsedTimer asked;
    bool mirroring = false;
    board.setScriptEvaluator([&](const QString& script) {
        ++replies;
        const int start = script.indexOf(QLatin1String("base64,"));
        if (start > 0) {
            const QByteArray jpeg = QByteArray::fromBase64(script.mid(start + 7).chopped(2).toLatin1());
            lastPicture = QImage::fromData(jpeg, "JPEG").size();
        }
        asked.invalidate();
        QTimer::singleShot(1000, &board, [&] {
            if (!mirroring) return;
            asked.start();
            board.renderTunnel(window);
        });
    });
    QTimer again;  // a reply that never comes is asked for again
    QObject::connect(&again, &QTimer::timeout, [&] {
        if (mirroring && asked.isValid() && asked.elapsed() > 3000) {
            asked.start();
            board.renderTunnel(window);
        }
    });
    again.start(100);

    // The reference: the same presses, nothing mirrored.
    test::spin(1000);
    const qint64 reference = longestPress(bar, 4000);
    malloc_trim(0);
    test::spin(500);
    const double rest = test::statusMegabytes("VmRSS:");
    test::resetPeakResident();

    picked->pick(window, other.pid());
    mirroring = true;
    asked.start();
    board.renderTunnel(window);
    // Grows in steps, one per press, to 16000 x 16000.
    const QSize sizes[] = {{800, 600}, {1600, 1200}, {3200, 2400}, {6400, 4800}, {9600, 7200},
                           {12800, 9600}, {16000, 12000}, {16000, 16000}};
    std::size_t step = 0;
    const qint64 growing = longestPress(bar, 8 * 700, [&] {
        if (step < std::size(sizes)) other.resize(window, sizes[step++]);
    });
    while (step < std::size(sizes)) other.resize(window, sizes[step++]);
    const qint64 held = longestPress(bar, holdSeconds * 1000);
    const double peak = test::statusMegabytes("VmHWM:");
    mirroring = false;
    std::printf("rest_mb=%.1f peak_mb=%.1f reference_press_ms=%lld mirrored_press_ms=%lld replies=%d last_picture=%dx%d "
                "window=%dx%d\n",
                rest, peak, static_cast<long long>(reference), static_cast<long long>(std::max(growing, held)), replies,
                lastPicture.width(), lastPicture.height(), other.geometry(window).width(), other.geometry(window).height());
    return 0;
}
