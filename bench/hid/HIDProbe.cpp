// A USB camera that misbehaves, played by the scripted HID device.
//   Stopping: a device holds every write off for a second and 20 chunks are queued; stop() must
//   return within 2 s. Two links closed together (as the pairing panel closes its two) wait for
//   one held-off write, not one each.
//   Flooding: for 5 s the device sends about 900 button reports a second and every press costs
//   the main thread 2 ms; a 100 ms timer on the main thread must still fire at least 20 times
//   and the resident memory grow by less than 64 MiB.
// The reference beside each figure is what the device itself asks: one held-off write, and the
// main-thread time that handling every press would take.
//   qv_hid_probe [flood seconds]
#include "capture/hid/HIDCameraInfo.h"
#include "capture/hid/link/FakeHIDTransport.h"
#include "capture/hid/link/QVHIDDevice.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "support/ProcessUsage.h"
#include "support/QtWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono;
using qv::hid::QVHIDDevice;
using qv::hid::test::FakeHIDTransport;

constexpr std::uint16_t vendor = static_cast<std::uint16_t>(qv::hid::makerVendorID);
constexpr milliseconds heldFor{1000};
constexpr int queuedChunks = 20;
const QVHIDDevice::Options probeOptions{milliseconds(5), milliseconds(5), milliseconds(1000)};

double millisecondsSince(steady_clock::time_point start) {
    return duration<double, std::milli>(steady_clock::now() - start).count();
}

// A connected link to a device that holds every write off, with 20 chunks queued and the first
// of them held.
struct HeldOffLink {
    std::shared_ptr<FakeHIDTransport> device = std::make_shared<FakeHIDTransport>();
    std::unique_ptr<QVHIDDevice> link;
    const std::string path = "/dev/hidraw-held";

    bool begin() {
        device->plug(path, vendor, 25);
        device->holdWrites(path, heldFor);
        link = std::make_unique<QVHIDDevice>(device, probeOptions);
        link->setProductId(25);
        link->setReportSize(24);
        if (!link->start() || !qv::test::waitUntil([&] { return link->isConnected(); })) return false;
        const std::string text(queuedChunks * qv::hid::settingsCharactersPerChunk, 'x');
        link->sendSettings(qv::hid::QVHIDCommand::CMD_SET_CAMERA_SETTINGS, text);
        return qv::test::waitUntil([&] { return device->writesHeld(path) == 1; });
    }
};

bool probeStop() {
    HeldOffLink one;
    if (!one.begin()) {
        std::printf("stop: the scripted device never held a write\n");
        return false;
    }
    auto start = steady_clock::now();
    one.link->stop();
    const double alone = millisecondsSince(start);

    HeldOffLink first, second;
    if (!first.begin() || !second.begin()) return false;
    start = steady_clock::now();
    first.link->requestStop();
    second.link->requestStop();
    first.link->stop();
    second.link->stop();
    const double together = millisecondsSince(start);

    const bool ok = alone < 2000 && together < 2000;
    std::printf("stop() with %d held-off writes queued: %.0f ms (bound 2000 ms; one held-off write %lld ms; "
                "%d of %d written)\n",
                queuedChunks, alone, static_cast<long long>(heldFor.count()), one.device->writesBegun(one.path),
                queuedChunks);
    std::printf("two links stopped together: %.0f ms (%.2f held-off writes)\n", together, together / heldFor.count());
    return ok;
}

bool probeFlood(int seconds) {
    constexpr int reportsPerSecond = 900;
    constexpr auto pressCost = milliseconds(2);
    const std::string path = "/dev/hidraw-flood";
    auto device = std::make_shared<FakeHIDTransport>();
    device->plug(path, vendor, 44);
    QVHIDDevice link(device, probeOptions);
    qv::hid::HIDCameraInfo camera;
    camera.vendorID = vendor;
    camera.productID = 44;
    camera.reportSize = 1;
    camera.isHIDButtonSupported = true;
    link.setVemoCamera(camera);
    if (!link.start() || !qv::test::waitUntil([&] { return link.isConnected(); })) {
        std::printf("flood: the scripted device never connected\n");
        return false;
    }

    QObject owner;
    std::uint64_t handled = 0;
    qv::app::NotificationCenter::defaultCenter().addObserver(
        &owner, qv::app::notification::HIDButtonClicked, [&](const qv::app::Notification&) {
            ++handled;
            const auto until = steady_clock::now() + pressCost;  // the handler's own work
            while (steady_clock::now() < until) {
            }
        });
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });

    qv::test::spin(200);  // the first allocations of the event loop are not the flood's
    const double residentBefore = qv::test::statusMegabytes("VmRSS:");
    qv::test::resetPeakResident();

    std::atomic<bool> sent{false};
    std::atomic<std::uint64_t> queued{0};
    tick.start(100);
    std::thread sender([&] {
        const auto start = steady_clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        for (std::uint64_t i = 0;; ++i) {
            const auto at = start + duration_cast<steady_clock::duration>(duration<double>(double(i) / reportsPerSecond));
            if (at >= end) break;
            std::this_thread::sleep_until(at);
            device->queueInput(path, {0x05});
            ++queued;
        }
        sent = true;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (sent) loop.quit();
    });
    poll.start(10);
    loop.exec();
    tick.stop();
    const int ticksDuringFlood = ticks;
    sender.join();

    const auto drainStart = steady_clock::now();
    const bool drained = qv::test::waitUntil(
        [&] { return device->inputsRead(path) == queued && handled + link.droppedPresses() == queued; }, 30000);
    const double drainMs = millisecondsSince(drainStart);
    const double residentPeak = qv::test::statusMegabytes("VmHWM:");
    link.stop();

    const double growth = residentPeak - residentBefore;
    const int expectedTicks = seconds * 10;
    const bool ok = drained && ticksDuringFlood >= expectedTicks * 2 / 5 && growth < 64;
    std::printf("flood of %llu button reports in %d s: %llu read, %llu presses handled, %llu dropped; "
                "handling every press would take %.1f s of the main thread\n",
                static_cast<unsigned long long>(queued.load()), seconds,
                static_cast<unsigned long long>(device->inputsRead(path)), static_cast<unsigned long long>(handled),
                static_cast<unsigned long long>(link.droppedPresses()),
                double(queued.load()) * duration<double>(pressCost).count());
    std::printf("100 ms timer fired %d times of %d (bound %d); backlog drained %.0f ms after the last report; "
                "resident memory %.1f MiB before, peak %.1f MiB (grew %.1f MiB, bound 64)\n",
                ticksDuringFlood, expectedTicks, expectedTicks * 2 / 5, drainMs, residentBefore, residentPeak, growth);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool stopOk = probeStop();
    const bool floodOk = probeFlood(seconds);
    std::printf("%s\n", stopOk && floodOk ? "PASS" : "FAIL");
    return stopOk && floodOk ? 0 : 1;
}
