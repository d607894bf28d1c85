// The HID link over the scripted fake transport: matches, removals, replugs, buttons, settings
// round trips, retargeting and stopping; and devices that misbehave: writes held off, floods of
// presses, settings texts that never end, a device that cannot be read.
#include "FakeHIDTransport.h"

#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "capture/hid/SettingsText.h"
#include "capture/hid/link/QVHIDDevice.h"
#include "support/QtWait.h"

#include <QObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace qv::hid {
namespace {

using test::Bytes;
using test::FakeHIDTransport;
namespace note = app::notification;

// The fake's plug() takes 16-bit vendor IDs, so the maker's ID is cast once here and used for
// every plugged device and camera info.
constexpr std::uint16_t vendor = static_cast<std::uint16_t>(makerVendorID);
// Two 5 ms intervals keep the link's polling quick, so the waits in these tests stay short; the
// unreadable-device test passes a third value, a ten-minute pause, on top of these.
const QVHIDDevice::Options fast{std::chrono::milliseconds(5), std::chrono::milliseconds(5)};

// Button support is derived from the report size alone: camera(44, false, false, 1) is a
// button-only camera with one-byte reports, while the default size of 24 gives a camera without
// it.
HIDCameraInfo camera(std::int64_t productID, bool control, bool asr, int reportSize = 24) {
    HIDCameraInfo info;
    info.vendorID = vendor;
    info.productID = productID;
    info.reportSize = reportSize;
    info.isHIDControlSupported = control;
    info.isASRSupported = asr;
    info.isHIDButtonSupported = reportSize == 1;
    return info;
}

// Pads to 24 bytes with zeros. For example, {0x80, 0x02} becomes those two bytes followed by 22
// zeros, so it compares byte for byte with what the link writes or reads.
Bytes report24(Bytes head) {
    head.resize(24, 0);
    return head;
}

// Records the HID notifications in the order they are delivered on the main thread.
class Recorder {
public:
    // Observes the three HID notifications with owner_ as the observing object; each delivery
    // appends a copy to seen, so the order of seen is the order of delivery.
    Recorder() {
        for (const char* name : {note::HIDConnected, note::HIDDisconnected, note::HIDButtonClicked})
            app::NotificationCenter::defaultCenter().addObserver(&owner_, name, [this](const app::Notification& n) {
                seen.push_back(n);
            });
    }
    // Counts every delivery with that name over the recorder's whole life, not since some mark.
    int count(const char* name) const {
        return static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](const auto& n) { return n.name == name; }));
    }
    std::vector<QString> names() const {
        std::vector<QString> out;
        for (const auto& n : seen) out.push_back(n.name);
        return out;
    }
    // Reads the "button" value of click notifications only, in delivery order; connects and
    // disconnects are skipped.
    std::vector<int> buttons() const {
        std::vector<int> out;
        for (const auto& n : seen)
            if (n.name == note::HIDButtonClicked) out.push_back(n.userInfo.value("button").toInt());
        return out;
    }
    // Scans from the back, so it returns the newest notification of that name, or nullptr if there
    // is none; callers wait for one before dereferencing.
    const app::Notification* last(const char* name) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }
    // The count is cumulative, so a second connect must be awaited with n = 2, as the replug tests
    // do.
    bool waitFor(const char* name, int n = 1) {
        return qv::test::waitUntil([&] { return count(name) >= n; });
    }

    // Public so that tests can check that nothing at all arrived.
    std::vector<app::Notification> seen;

private:
    // Declared after seen, so it is destroyed before seen.
    QObject owner_;
};

// Members are built in declaration order: link takes the shared fake, and the recorder exists
// before the link can post anything.
class HIDLink : public ::testing::Test {
protected:
    std::shared_ptr<FakeHIDTransport> fake = std::make_shared<FakeHIDTransport>();
    Recorder recorder;
    std::unique_ptr<QVHIDDevice> link = std::make_unique<QVHIDDevice>(fake, fast);

    void TearDown() override {
        link.reset();  // stop and join before the recorder goes
        // The 20 ms spin lets any still-queued deliveries go out while the recorder, a fixture
        // member, still exists.
        qv::test::spin(20);
    }
};

// Each case gets a fresh transport, recorder and device, so a connect from an earlier case cannot
// satisfy this case's waitFor, and the camera's two flags must reappear as allowHIDControl and
// allowASR.
TEST_F(HIDLink, MatchWithCameraPostsConnectedWithItsFlags) {
    struct Case {
        bool control, asr;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        // std::to_string of a bool gives "1" or "0", so the trace reads "10" for control without
        // ASR.
        SCOPED_TRACE(std::to_string(c.control) + std::to_string(c.asr));
        auto fresh = std::make_shared<FakeHIDTransport>();
        Recorder seen;
        QVHIDDevice device(fresh, fast);
        device.setVemoCamera(camera(41, c.control, c.asr));
        fresh->plug("/dev/hidraw3", vendor, 41);
        ASSERT_TRUE(device.start());
        ASSERT_TRUE(seen.waitFor(note::HIDConnected));
        EXPECT_TRUE(device.isConnected());
        const auto* connected = seen.last(note::HIDConnected);
        EXPECT_EQ(connected->userInfo.value("allowHIDControl"), QVariant(c.control));
        EXPECT_EQ(connected->userInfo.value("allowASR"), QVariant(c.asr));
    }
}

TEST_F(HIDLink, LinkWithoutCameraAnnouncesNothing) {
    // Only the ids and report size are set, with no camera info: the link opens the matching
    // device, but it must post no connection news.
    link->setProductId(22);
    link->setReportSize(24);
    fake->plug("/dev/hidraw1", vendor, 22);
    fake->plug("/dev/hidraw2", vendor, 41);  // another of the maker's devices: not ours
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(qv::test::waitUntil([&] { return link->isConnected(); }));
    EXPECT_EQ(fake->openConnections("/dev/hidraw2"), 0);
    // A short spin gives a wrongly posted notification time to arrive before its absence is
    // checked.
    qv::test::spin(50);
    EXPECT_EQ(recorder.count(note::HIDConnected), 0);

    fake->unplug("/dev/hidraw1");
    ASSERT_TRUE(qv::test::waitUntil([&] { return !link->isConnected(); }));
    qv::test::spin(30);
    EXPECT_EQ(recorder.count(note::HIDDisconnected), 0) << "only a camera's link tells the bar";
    EXPECT_EQ(recorder.count(note::HIDConnected), 0);
}

TEST_F(HIDLink, SendsReachOnlyAConnectedDeviceAndAReplugWorks) {
    link->setVemoCamera(camera(41, true, false));
    // Sent before start(); the final check of exactly two outputs shows it was never written
    // later.
    link->sendCommand(QVHIDCommand::CMD_BRIGHTNESS, 1);  // not started: dropped
    fake->plug("/dev/hidraw0", vendor, 41);
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(recorder.waitFor(note::HIDConnected));

    // -127 as a 16-bit value is 0xFF81 and is expected low byte first, as 0x81 0xFF after the
    // command byte; likewise -512 (0xFE00) becomes 0x00 0xFE below.
    link->setBrightness(-127);
    ASSERT_TRUE(qv::test::waitUntil([&] { return fake->outputs("/dev/hidraw0").size() == 1; }));

    fake->unplug("/dev/hidraw0");
    ASSERT_TRUE(recorder.waitFor(note::HIDDisconnected));
    link->setWhiteBalance(QVHIDCommand::CMD_WHITE_BALANCE, 5000);  // dropped
    link->sendReport(makeCommandReport(QVHIDCommand::CMD_RESET, 0));  // dropped

    // The same path plugged again is a new plug in the fake, so the old connection cannot be
    // reused and the link must open it anew, posting a second connect.
    fake->plug("/dev/hidraw0", vendor, 41);
    ASSERT_TRUE(recorder.waitFor(note::HIDConnected, 2));
    link->setExposure(QVHIDCommand::CMD_EXPOSURE, -512);
    ASSERT_TRUE(qv::test::waitUntil([&] { return fake->outputs("/dev/hidraw0").size() >= 2; }));
    // Time for a dropped send to surface, if it were in fact queued, before the outputs are
    // counted exactly.
    qv::test::spin(30);

    const auto outputs = fake->outputs("/dev/hidraw0");
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].reportID, 0);
    EXPECT_EQ(outputs[0].report, report24({0x60, 0x81, 0xFF}));
    EXPECT_EQ(outputs[1].report, report24({0x43, 0x00, 0xFE}));
    // Exactly one disconnect sits between the two connects: the unplug is announced once and the
    // replug announced again.
    EXPECT_EQ(recorder.names(), (std::vector<QString>{note::HIDConnected, note::HIDDisconnected, note::HIDConnected}));
}

TEST_F(HIDLink, ButtonReportsOfBothFormsBecomeNotifications) {
    // A button-only camera sends one-byte reports.
    link->setVemoCamera(camera(44, false, false, 1));
    fake->plug("/dev/hidraw0", vendor, 44);
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(recorder.waitFor(note::HIDConnected));
    // Of these six one-byte reports, only four become clicks, 0x07 and 0x02 giving none; the spin
    // after the wait for four shows that no more arrive.
    for (std::uint8_t b : {0x05, 0x07, 0x02, 0x03, 0x06, 0x04}) fake->queueInput("/dev/hidraw0", {b});
    ASSERT_TRUE(recorder.waitFor(note::HIDButtonClicked, 4));
    qv::test::spin(30);
    EXPECT_EQ(recorder.buttons(), (std::vector<int>{5, 3, 6, 4}));

    // A camera with 24-byte reports sets a button bit after 0x80.
    auto fresh = std::make_shared<FakeHIDTransport>();
    Recorder seen;
    QVHIDDevice device(fresh, fast);
    device.setVemoCamera(camera(41, true, true, 24));
    fresh->plug("/dev/hidraw5", vendor, 41);
    ASSERT_TRUE(device.start());
    ASSERT_TRUE(seen.waitFor(note::HIDConnected));
    // In 24-byte reports the second byte after 0x80 selects the click: 0x02 gives button 3 and
    // 0x01 gives button 5, while 0x03 and a first byte of 0x81 give nothing.
    fresh->queueInput("/dev/hidraw5", report24({0x80, 0x03}));  // no button
    fresh->queueInput("/dev/hidraw5", report24({0x81, 0x01}));  // not a button report
    fresh->queueInput("/dev/hidraw5", report24({0x80, 0x02}));
    fresh->queueInput("/dev/hidraw5", report24({0x80, 0x01}));
    ASSERT_TRUE(seen.waitFor(note::HIDButtonClicked, 2));
    qv::test::spin(30);
    EXPECT_EQ(seen.buttons(), (std::vector<int>{3, 5}));
}

TEST_F(HIDLink, SettingsRequestAnsweredByChunksEndsInTheSerialNumber) {
    const std::string cameraText = "camera_sn=KX2041-0007\ntype=P2P\nwifi_ssid=KX2041-0007\nwifi_key_mgmt=WPA\n";
    link->setProductId(25);
    link->setReportSize(24);
    // The responder answers only a write equal to the command byte followed by 23 zeros, with the
    // camera ('P') chunks of the whole text; any other write gets no answer. It is set before the
    // plug.
    fake->setResponder("/dev/hidraw7", [&](const Bytes& written) {
        return written == report24({QVHIDCommand::CMD_GET_CAMERA_SETTINGS}) ? test::settingsInputChunks('P', cameraText)
                                                                             : std::vector<Bytes>{};
    });
    fake->plug("/dev/hidraw7", vendor, 25);
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(qv::test::waitUntil([&] { return link->isConnected(); }));
    // Nothing has been requested yet, so no text is visible.
    EXPECT_EQ(link->kestrixCameraSettings(), "");

    // The answer comes only if makeSettingsRequest writes exactly the bytes the responder compares
    // against.
    link->sendReport(makeSettingsRequest(QVHIDCommand::CMD_GET_CAMERA_SETTINGS));
    ASSERT_TRUE(qv::test::waitUntil([&] { return !link->kestrixCameraSettings().empty(); }));
    // Only the whole text is ever visible.
    EXPECT_EQ(link->kestrixCameraSettings(), cameraText);
    // 'P' chunks fill only the camera text; the receiver's text stays empty.
    EXPECT_EQ(link->kestrixDongleSettings(), "");
    const CameraSettings settings = parseCameraSettings(link->kestrixCameraSettings());
    EXPECT_EQ(settings.at(CameraSettingsKey::KEY_CAMERA_SN), "KX2041-0007");
    EXPECT_EQ(settings.at(CameraSettingsKey::KEY_TYPE), "P2P");
}

TEST_F(HIDLink, SettingsTextsGoOutAsChunksAndUncarriableTextsAreRefusedWhole) {
    link->setProductId(22);
    fake->plug("/dev/hidraw1", vendor, 22);
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(qv::test::waitUntil([&] { return link->isConnected(); }));

    // 13 characters in the first line and 17 in the second; the expected list from
    // makeSettingsChunks must also hold three chunks, since outputs[0..2] are compared.
    const std::string text = "DONGLE_SN=D1\nCAMERA_HOST=\"S1\"\n";  // 30 characters: 3 chunks
    EXPECT_TRUE(link->sendSettings(QVHIDCommand::CMD_SET_DONGLE_SETTINGS, text));
    ASSERT_TRUE(qv::test::waitUntil([&] { return fake->outputs("/dev/hidraw1").size() == 3; }));
    const auto expected = makeSettingsChunks(QVHIDCommand::CMD_SET_DONGLE_SETTINGS, text);
    const auto outputs = fake->outputs("/dev/hidraw1");
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(outputs[k].report, Bytes(expected[k].begin(), expected[k].end()));

    // One character outside ASCII near the end: not even the first chunk goes out.
    EXPECT_FALSE(link->sendSettings(QVHIDCommand::CMD_SET_DONGLE_SETTINGS, "DONGLE_SN=D1\nWIFI_SSID=Caf\xC3\xA9\n"));
    // A text too long for the chunks is refused the same way.
    EXPECT_FALSE(link->sendSettings(QVHIDCommand::CMD_SET_CAMERA_SETTINGS, std::string(3585, 'x')));
    qv::test::spin(50);
    // Still the first text's three chunks alone: neither refused text wrote anything during the
    // spin.
    EXPECT_EQ(fake->outputs("/dev/hidraw1").size(), 3u);
}

TEST_F(HIDLink, DiagnosticLines) {
    ::testing::internal::CaptureStdout();
    {
        // Built in an inner scope so that its destruction, and any lines it prints then, come
        // before the captured output is read.
        QVHIDDevice device(fake, fast);
        device.setVemoCamera(camera(41, true, true));
        fake->plug("/dev/hidraw0", vendor, 41);
        ASSERT_TRUE(device.start());
        ASSERT_TRUE(qv::test::waitUntil([&] { return device.isConnected(); }));
        // 128 is 0x0080, written low byte first: 0x61 0x80 0x00 and zeros, which is the "Sent
        // output" line expected below.
        device.setContrast(128);
        // Refused for its non-ASCII character, so the single output awaited next is the contrast
        // report alone.
        device.sendSettings(QVHIDCommand::CMD_SET_CAMERA_SETTINGS, "wifi_ssid=\xC3\xA9\n");
        ASSERT_TRUE(qv::test::waitUntil([&] { return fake->outputs("/dev/hidraw0").size() == 1; }));
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Searching for the line with its newline makes a match end where the printed line ends.
    const auto position = [&](const std::string& line) { return out.find(line + "\n"); };
    const std::vector<std::string> lines = {
        "\"Init Hid Device\"", std::to_string(makerVendorID) + " 41", "HID Device connected", "true",
        "\"Sent output: 61 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \""};
    for (const std::string& line : lines)
        EXPECT_NE(position(line), std::string::npos) << line << " in\n" << out;
    // The refused text is named, and no chunk of it is announced as sent.
    EXPECT_NE(out.find("Settings text not sent:"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sent output: 91"), std::string::npos) << out;
}

TEST_F(HIDLink, RepeatedStartsKeepOneReaderAndDeliverEachPressOnce) {
    link->setVemoCamera(camera(41, true, true));
    fake->plug("/dev/hidraw0", vendor, 41);
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(recorder.waitFor(note::HIDConnected));
    // Every further start() with the same camera re-announces it, bringing the connect count to 2
    // + i at step i, six in all, yet the open connection and its reader must stay single.
    for (int i = 0; i < 5; ++i) {  // every reconfiguration of the main camera starts the link again
        link->setVemoCamera(camera(41, true, true));
        ASSERT_TRUE(link->start());
        ASSERT_TRUE(recorder.waitFor(note::HIDConnected, 2 + i));  // and the camera is announced again
    }
    EXPECT_EQ(fake->openConnections("/dev/hidraw0"), 1);
    EXPECT_EQ(recorder.count(note::HIDDisconnected), 0);

    // With two open connections the fake would hand this report to both; one click after a 100 ms
    // spin shows a single reader.
    fake->queueInput("/dev/hidraw0", report24({0x80, 0x04}));
    ASSERT_TRUE(recorder.waitFor(note::HIDButtonClicked));
    qv::test::spin(100);
    EXPECT_EQ(recorder.buttons(), std::vector<int>{4});
}

TEST_F(HIDLink, RetargetingToAnotherCameraLetsTheFirstGo) {
    link->setVemoCamera(camera(41, true, true));
    fake->plug("/dev/hidraw0", vendor, 41);
    fake->plug("/dev/hidraw1", vendor, 44);
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(recorder.waitFor(note::HIDConnected));

    // Retargeting to camera 44 must close the connection to 41, post a disconnect and then a
    // connect with the new camera's flags, all false.
    link->setVemoCamera(camera(44, false, false, 1));
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(recorder.waitFor(note::HIDConnected, 2));
    EXPECT_EQ(fake->openConnections("/dev/hidraw0"), 0);
    EXPECT_EQ(fake->openConnections("/dev/hidraw1"), 1);
    EXPECT_EQ(recorder.names(), (std::vector<QString>{note::HIDConnected, note::HIDDisconnected, note::HIDConnected}));
    EXPECT_EQ(recorder.last(note::HIDConnected)->userInfo.value("allowHIDControl"), QVariant(false));

    // The report to the old camera must not be heard; only the new camera's 0x06, as button 6,
    // arrives.
    fake->queueInput("/dev/hidraw0", {0x05});  // the old camera is no longer heard
    fake->queueInput("/dev/hidraw1", {0x06});
    ASSERT_TRUE(recorder.waitFor(note::HIDButtonClicked));
    qv::test::spin(50);
    EXPECT_EQ(recorder.buttons(), std::vector<int>{6});
}

TEST_F(HIDLink, ZeroIdsNeverStartOrMatch) {
    // A zero-id device is plugged so that a zero-id listing would have something to find.
    fake->plug("/dev/hidraw9", 0, 0);
    // A camera info left at its defaults, which start() refuses.
    HIDCameraInfo unreadable;  // a camera whose ids could not be read
    link->setVemoCamera(unreadable);
    EXPECT_FALSE(link->start());
    EXPECT_FALSE(link->isRunning());

    link->setVendorId(vendor);
    link->setProductId(0);
    EXPECT_FALSE(link->start());
    EXPECT_FALSE(link->isRunning());
    qv::test::spin(30);
    // A refused start lists nothing: the fake records every enumerate() call, and none was made.
    EXPECT_TRUE(fake->enumerations().empty());

    // A running link pointed at zero ids lets its device go and lists nothing any more.
    link->setVemoCamera(camera(41, true, true));
    fake->plug("/dev/hidraw0", vendor, 41);
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(recorder.waitFor(note::HIDConnected));
    // Pointing a running link at an unusable camera makes start() fail, closes the open connection
    // and posts a disconnect; any listing recorded must have had non-zero ids.
    link->setVemoCamera(unreadable);
    EXPECT_FALSE(link->start());
    ASSERT_TRUE(recorder.waitFor(note::HIDDisconnected));
    EXPECT_EQ(fake->openConnections("/dev/hidraw0"), 0);
    for (const auto& [v, p] : fake->enumerations()) EXPECT_TRUE(v != 0 && p != 0);
}

TEST_F(HIDLink, StopJoinsAndClosesQuietlyAndTheLinkCanStartAgain) {
    link->setProductId(25);
    fake->plug("/dev/hidraw4", vendor, 25);
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(qv::test::waitUntil([&] { return link->isConnected(); }));

    // stop() returns only when the link is idle and closed, since the state is checked right after
    // it, with no wait.
    link->stop();
    EXPECT_FALSE(link->isRunning());
    EXPECT_FALSE(link->isConnected());
    EXPECT_EQ(fake->openConnections("/dev/hidraw4"), 0);
    // Dropped rather than kept for later: after the restart the fake holds no output.
    link->sendReport(makeSettingsRequest(QVHIDCommand::CMD_GET_CAMERA_SETTINGS));  // dropped
    qv::test::spin(30);
    EXPECT_EQ(recorder.count(note::HIDDisconnected), 0);  // closing a panel is no unplug

    ASSERT_TRUE(link->start());
    ASSERT_TRUE(qv::test::waitUntil([&] { return link->isConnected(); }));
    EXPECT_EQ(fake->openConnections("/dev/hidraw4"), 1);
    EXPECT_TRUE(fake->outputs("/dev/hidraw4").empty());
}

TEST_F(HIDLink, SettingsTextsSurviveARemoval) {
    link->setProductId(22);
    fake->plug("/dev/hidraw1", vendor, 22);
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(qv::test::waitUntil([&] { return link->isConnected(); }));
    // Receiver ('Q') chunks fill the receiver's text, which must outlive the unplug that follows.
    for (const Bytes& chunk : test::settingsInputChunks('Q', "DONGLE_SN=D77\n")) fake->queueInput("/dev/hidraw1", chunk);
    ASSERT_TRUE(qv::test::waitUntil([&] { return link->kestrixDongleSettings() == "DONGLE_SN=D77\n"; }));
    fake->unplug("/dev/hidraw1");
    ASSERT_TRUE(qv::test::waitUntil([&] { return !link->isConnected(); }));
    EXPECT_EQ(link->kestrixDongleSettings(), "DONGLE_SN=D77\n");
}

TEST_F(HIDLink, ALinkWithoutACameraPostsNoConnectionNews) {
    // The pairing panel's receiver link: its device coming and going must not reach the bar,
    // which would hide the controls of a main camera that is still connected.
    link->setProductId(22);
    fake->plug("/dev/hidraw1", vendor, 22);
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(qv::test::waitUntil([&] { return link->isConnected(); }));
    fake->unplug("/dev/hidraw1");
    ASSERT_TRUE(qv::test::waitUntil([&] { return !link->isConnected(); }));
    fake->plug("/dev/hidraw1", vendor, 22);
    ASSERT_TRUE(qv::test::waitUntil([&] { return link->isConnected(); }));
    qv::test::spin(30);
    EXPECT_EQ(recorder.count(note::HIDDisconnected), 0);
    EXPECT_EQ(recorder.count(note::HIDConnected), 0);
}

TEST_F(HIDLink, SettingsSendReportsWhetherTheDeviceTookEveryChunk) {
    std::atomic<int> outcomes{0};
    std::atomic<bool> result{false};
    // Each sendSettings call must end in exactly one call of this callback; outcomes counts the
    // calls and result keeps the last flag.
    const auto record = [&](bool delivered) {
        result = delivered;
        ++outcomes;
    };
    // Not connected: dropped, and said so.
    link->setProductId(25);
    // Accepted, since true is returned, though the link is not even started; the callback then
    // reports it as not delivered.
    ASSERT_TRUE(link->sendSettings(QVHIDCommand::CMD_SET_CAMERA_SETTINGS, "camera_sn=S1\ntype=P2P\n", record));
    ASSERT_TRUE(qv::test::waitUntil([&] { return outcomes == 1; }));
    EXPECT_FALSE(result);

    fake->plug("/dev/hidraw5", vendor, 25);
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(qv::test::waitUntil([&] { return link->isConnected(); }));
    const std::string text = "camera_sn=S1\ntype=P2P\nwifi_ssid=S1\n";
    ASSERT_TRUE(link->sendSettings(QVHIDCommand::CMD_SET_CAMERA_SETTINGS, text, record));
    ASSERT_TRUE(qv::test::waitUntil([&] { return outcomes == 2; }));
    EXPECT_TRUE(result);
    EXPECT_EQ(fake->outputs("/dev/hidraw5").size(), makeSettingsChunks(QVHIDCommand::CMD_SET_CAMERA_SETTINGS, text).size());

    // A text the chunks cannot carry is refused and reported as not delivered.
    EXPECT_FALSE(link->sendSettings(QVHIDCommand::CMD_SET_CAMERA_SETTINGS, "", record));
    ASSERT_TRUE(qv::test::waitUntil([&] { return outcomes == 3; }));
    EXPECT_FALSE(result);

    // Queued but never written because the link stops: reported once, as not delivered.
    link->stop();
    // Accepted after stop(), but the callback reports false once; the spin and the count of 4
    // catch a second call.
    EXPECT_TRUE(link->sendSettings(QVHIDCommand::CMD_SET_CAMERA_SETTINGS, text, record));
    ASSERT_TRUE(qv::test::waitUntil([&] { return outcomes == 4; }));
    EXPECT_FALSE(result);
    qv::test::spin(30);
    EXPECT_EQ(outcomes, 4);
}

// Waits, without running the event loop (as a main thread busy elsewhere would), until the
// device's connections have read `count` input reports.
bool readWithoutEventLoop(const FakeHIDTransport& fake, const std::string& path, std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fake.inputsRead(path) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(HIDLink, StopWaitsForTheWriteInProgressAloneAndDropsTheRest) {
    const std::string path = "/dev/hidraw6";
    link->setProductId(25);
    fake->plug(path, vendor, 25);
    // Each write then waits for releaseWrites() or a second, which gives the test a window in
    // which exactly one chunk is in flight.
    fake->holdWrites(path, std::chrono::seconds(1));  // every write takes a second
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(qv::test::waitUntil([&] { return link->isConnected(); }));

    std::atomic<int> outcomes{0};
    std::atomic<bool> result{true};
    const std::string text(20 * settingsCharactersPerChunk, 'x');  // 20 chunks
    ASSERT_TRUE(link->sendSettings(QVHIDCommand::CMD_SET_CAMERA_SETTINGS, text, [&](bool delivered) {
        result = delivered;
        ++outcomes;
    }));
    ASSERT_TRUE(qv::test::waitUntil([&] { return fake->writesHeld(path) == 1; }));
    // The stop is asked for while the first chunk is held; that write then ends.
    link->requestStop();
    fake->releaseWrites(path, 1);
    link->stop();
    EXPECT_EQ(fake->writesBegun(path), 1) << "the writer went on after the stop";
    EXPECT_FALSE(link->isRunning());
    EXPECT_EQ(outcomes, 1);
    EXPECT_FALSE(result) << "a text cut short by a stop is not delivered";
}

TEST_F(HIDLink, AFloodOfPressesCostsTheMainThreadASmallBacklog) {
    const std::string path = "/dev/hidraw0";
    link->setVemoCamera(camera(44, false, false, 1));
    fake->plug(path, vendor, 44);
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(recorder.waitFor(note::HIDConnected));
    int handled = 0;
    QObject owner;
    // A second observer that costs 2 ms per press; both it and the recorder receive the same
    // deliveries, so after the flood the recorder's count equals handled.
    app::NotificationCenter::defaultCenter().addObserver(&owner, note::HIDButtonClicked, [&](const app::Notification&) {
        ++handled;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a press that costs 2 ms
    });

    constexpr std::uint64_t flood = 3000;
    for (std::uint64_t i = 0; i < flood; ++i) fake->queueInput(path, {0x05});
    // All 3000 reports are read while the main thread runs no events, so the presses back up.
    ASSERT_TRUE(readWithoutEventLoop(*fake, path, flood));
    ::testing::internal::CaptureStdout();
    // The 20 second limit covers the handled presses at 2 ms each; presses beyond the backlog's
    // capacity are counted as dropped instead.
    ASSERT_TRUE(qv::test::waitUntil([&] { return handled + link->droppedPresses() >= flood; }, 20000))
        << handled << " handled, " << link->droppedPresses() << " dropped";
    qv::test::spin(30);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Exactly the backlog's capacity is delivered, the rest dropped, and the printed line names
    // the dropped count, flood minus handled.
    EXPECT_EQ(static_cast<std::size_t>(handled), PressBacklog::defaultCapacity);
    EXPECT_EQ(handled + link->droppedPresses(), flood);
    EXPECT_NE(out.find("HID button presses dropped while the program was busy: " + std::to_string(flood - handled) + "\n"),
              std::string::npos)
        << out;

    // Once the backlog has drained, a press is delivered again, in order.
    fake->queueInput(path, {0x03});
    fake->queueInput(path, {0x06});
    // The recorder's count here is handled plus the two new presses, which must come last and in
    // order, as 3 then 6.
    ASSERT_TRUE(recorder.waitFor(note::HIDButtonClicked, handled + 2));
    const std::vector<int> buttons = recorder.buttons();
    EXPECT_EQ(std::vector<int>(buttons.end() - 2, buttons.end()), (std::vector<int>{3, 6}));
}

TEST_F(HIDLink, ASettingsTextThatNeverEndsIsDroppedAndTheNextIsRead) {
    const std::string path = "/dev/hidraw1";
    link->setProductId(22);
    fake->plug(path, vendor, 22);
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(qv::test::waitUntil([&] { return link->isConnected(); }));

    ::testing::internal::CaptureStdout();
    std::uint64_t queued = 0;
    const auto queue = [&](const Bytes& report) {
        fake->queueInput(path, report);
        ++queued;
    };
    // Index 0 opens a text that is never marked last.
    queue(test::settingsInputChunk('Q', 0, "DONGLE_SN=D1\nX", false));
    // 999 more chunks whose indexes cycle through 1..255 (i = 254 gives 255, i = 255 gives 1
    // again), none of them last.
    for (int i = 1; i < 1000; ++i) queue(test::settingsInputChunk('Q', static_cast<std::uint8_t>(1 + i % 255), "=ABCDEFGHIJKLM", false));
    // Closes nothing: by this chunk the text has already been dropped, so the receiver's text
    // stays empty.
    queue(test::settingsInputChunk('Q', 7, "=end\n", true));  // far too late
    // queued counts every report, so the wait ends once the link has read all of them.
    ASSERT_TRUE(qv::test::waitUntil([&] { return fake->inputsRead(path) == queued; }));
    EXPECT_EQ(link->kestrixDongleSettings(), "");

    const std::string text = "DONGLE_SN=D2\nCAMERA_HOST=\"S\"\n";
    // The next whole text is read normally after the drop.
    for (const Bytes& chunk : test::settingsInputChunks('Q', text)) queue(chunk);
    ASSERT_TRUE(qv::test::waitUntil([&] { return link->kestrixDongleSettings() == text; }));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Settings text dropped: it ran past 256 chunks without its last one\n"), std::string::npos) << out;
}

TEST_F(HIDLink, ADeviceThatCannotBeReadIsOpenedAgainOnlyAfterAPause) {
    const std::string path = "/dev/hidraw2";
    // The third value, ten minutes, is the pause before a device whose reads failed is opened
    // again.
    QVHIDDevice device(fake, {std::chrono::milliseconds(5), std::chrono::milliseconds(5), std::chrono::minutes(10)});
    device.setVemoCamera(camera(41, true, true));
    fake->plug(path, vendor, 41);
    fake->breakReads(path, true);
    ASSERT_TRUE(device.start());
    // Each failed open connects and then disconnects, so two disconnects mean two opens.
    ASSERT_TRUE(recorder.waitFor(note::HIDDisconnected, 2));
    const std::size_t scans = fake->enumerations().size();
    // Forty more listings, about 200 ms at 5 ms each, must bring no third open, because the pause
    // has not passed.
    ASSERT_TRUE(qv::test::waitUntil([&] { return fake->enumerations().size() >= scans + 40; }));
    // Tried again once at once (it might have been unplugged and come back), then only after
    // its pause.
    EXPECT_EQ(fake->opens(path), 2) << "listed every 5 ms";
    EXPECT_EQ(recorder.count(note::HIDConnected), 2);

    // Unplugged and plugged again, it is a new device: opened at once.
    fake->unplug(path);
    const std::size_t unplugged = fake->enumerations().size();
    ASSERT_TRUE(qv::test::waitUntil([&] { return fake->enumerations().size() > unplugged; }));
    fake->breakReads(path, false);
    fake->plug(path, vendor, 41);
    ASSERT_TRUE(recorder.waitFor(note::HIDConnected, 3));
    // Plugged again with working reads, it is opened at once despite the pause, and its press is
    // delivered.
    EXPECT_EQ(fake->opens(path), 3);
    fake->queueInput(path, {0x04});
    ASSERT_TRUE(recorder.waitFor(note::HIDButtonClicked));
}

}  // namespace
}  // namespace qv::hid

namespace qv::hid {
namespace {

TEST(HIDLinkShared, SharedLinkStartsOutIdleWithTheDefaultIds) {
    // The same object is returned on each call; it starts out idle with no camera, the maker's
    // vendor ID, product 41 and 64-byte reports.
    QVHIDDevice& shared = QVHIDDevice::shared();
    EXPECT_EQ(&shared, &QVHIDDevice::shared());
    EXPECT_FALSE(shared.isRunning());
    EXPECT_FALSE(shared.isConnected());
    EXPECT_FALSE(shared.vemoCamera());
    EXPECT_EQ(shared.vendorId(), makerVendorID);
    EXPECT_EQ(shared.productId(), 41);
    EXPECT_EQ(shared.reportSize(), 64);
}

TEST(HIDLinkShared, LinkOverHidapiWaitsQuietlyWithoutItsDeviceAndStops) {
    Recorder recorder;
    // Built with the program's own transport rather than the fake; with no matching device, it
    // runs but stays unconnected.
    QVHIDDevice device;  // the program's own transport
    device.setVemoCamera(camera(41, true, true));
    ASSERT_TRUE(device.start());
    qv::test::spin(100);
    EXPECT_TRUE(device.isRunning());
    EXPECT_FALSE(device.isConnected());
    device.setBrightness(10);  // dropped: nothing to send to
    device.stop();
    EXPECT_FALSE(device.isRunning());
    qv::test::spin(20);
    // Neither start() nor stop() posted anything, since no device was ever connected.
    EXPECT_TRUE(recorder.seen.empty());
}

}  // namespace
}  // namespace qv::hid
