// The pairing panel over scripted links: read-back rows, the taps that unlock the serial fields,
// "Pair" refused while a device or a serial is missing, the direct pairing's bytes, a dropped
// send reported, links that end with the panel and tell the bar nothing; and once over the real
// hidapi backend with no device attached.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "capture/hid/HIDReports.h"
#include "capture/hid/link/FakeHIDTransport.h"
#include "capture/hid/link/QVHIDDevice.h"
#include "pairing/KestrixConfigView.h"
#include "pairing/PairingTexts.h"
#include "state/NotificationCenter.h"
#include "state/Notifications.h"
#include "support/QtWait.h"

namespace qv::pairing {
namespace {

using hid::QVHIDDevice;
using hid::test::Bytes;
using hid::test::FakeHIDTransport;
namespace nt = app::notification;

// Both fake devices are plugged under this one vendor id; the number after it in each plug call
// differs per device and is passed through as it stands.
constexpr std::uint16_t vendor = 0x2C4A;
// The transport keys responders, recorded outputs, open connections and unplugging by these paths,
// so a device that is plugged back in must use the same path to be found again.
const std::string kCamera = "/dev/hidraw-camera";
const std::string kDongle = "/dev/hidraw-dongle";
// Short delays, with room for a busy machine to deliver the texts before the read-back.
const KestrixConfigView::Timing fastTiming{100, 1500, 600};

// Counts the entries of /proc/self/task, one per thread of this process on Linux;
// LinksEndWithThePanelAndTellTheBarNothing compares the count before and after five panels to show
// that their link threads end.
int threadCount() { return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// Each test plugs its devices into the fake transport before it opens the panel, because fakeLinks
// copies the transport pointer when open calls it; the cases test replaces transport before each
// open for the same reason.
class Panel : public ::testing::Test {
protected:
    // Watches the connect, disconnect and open-config notifications with owner as the observer,
    // and keeps their names in posted in the order they arrive.
    void SetUp() override {
        for (const char* name : {nt::HIDConnected, nt::HIDDisconnected, nt::OpenKestrixConfig})
            app::NotificationCenter::defaultCenter().addObserver(&owner, name, [this](const app::Notification& n) {
                // The whole vector is compared in CancelPostsOpenKestrixConfig, so one extra
                // notification of these three would fail that test.
                posted.push_back(n.name);
            });
    }
    // Members are destroyed in reverse order, so posted and owner would go before the panel;
    // resetting the panel here ends it while both still exist, and anything it posts on closing
    // still reaches posted.
    void TearDown() override { panel.reset(); }

    // Devices that answer a settings request with their text (or with all but its last chunk).
    void plugCamera(const std::string& text, bool complete = true) {
        transport->plug(kCamera, vendor, 25);
        transport->setResponder(kCamera, [text, complete](const Bytes& written) {
            std::vector<Bytes> answer;
            // Only the get-camera-settings request gets an answer, the text split into input
            // chunks tagged 'P'; every other report written gets an empty answer.
            if (written[0] == hid::QVHIDCommand::CMD_GET_CAMERA_SETTINGS) {
                answer = hid::test::settingsInputChunks('P', text);
                // With complete false the last chunk is withheld, so the text never arrives whole;
                // OnlyCompletelyReceivedTextsAreRead relies on this.
                if (!complete) answer.pop_back();
            }
            return answer;
        });
    }
    void plugDongle(const std::string& text) {
        transport->plug(kDongle, vendor, 22);
        transport->setResponder(kDongle, [text](const Bytes& written) {
            // Like the camera, but tagged 'Q', answering only the get-dongle-settings request, and
            // always with the whole text.
            return written[0] == hid::QVHIDCommand::CMD_GET_DONGLE_SETTINGS ? hid::test::settingsInputChunks('Q', text)
                                                                            : std::vector<Bytes>{};
        });
    }
    KestrixConfigView::LinkFactory fakeLinks() {
        return [t = transport] {
            // Each call builds a new device over the same transport, with 5 ms for both options,
            // so every link the panel makes sees the same plugged devices and scripted answers.
            return std::make_unique<QVHIDDevice>(t, QVHIDDevice::Options{std::chrono::milliseconds(5), std::chrono::milliseconds(5)});
        };
    }
    // Shows a new panel and waits for its read-back.
    void open(KestrixConfigView::LinkFactory links = {}) {
        // With no factory given, the fake links are used; RealHidapiBackendWithoutADevice passes a
        // factory that uses the device's default constructor instead.
        panel = std::make_unique<KestrixConfigView>(links ? links : fakeLinks(), fastTiming);
        panel->show();
        // The rows are read only after the read-back is done, so every test starts from a filled
        // panel or one that has given up, within 10 s.
        ASSERT_TRUE(test::waitUntil([&] { return panel->readBackDone(); }, 10000));
    }
    template <typename T>
    T* child(const char* name) const {
        return panel->findChild<T*>(name);
    }
    // Returns false both when no child has the name and when the child exists but is hidden.
    bool visible(const char* name) const {
        auto* w = panel->findChild<QWidget*>(name);
        return w && w->isVisible();
    }
    // The settings chunks written to a device (its requests left out).
    std::vector<Bytes> settingsWritten(const std::string& path) const {
        // Filters on the first byte of each report, the command: the get-settings requests from
        // the read-back are left out, so an empty result means no pairing text was written.
        std::vector<Bytes> out;
        for (const auto& o : transport->outputs(path))
            if (o.report[0] == hid::QVHIDCommand::CMD_SET_CAMERA_SETTINGS || o.report[0] == hid::QVHIDCommand::CMD_SET_DONGLE_SETTINGS)
                out.push_back(o.report);
        return out;
    }

    // Shared by every link the factory makes; swapping in a new transport gives the next panel
    // fresh devices and an empty output log.
    std::shared_ptr<FakeHIDTransport> transport = std::make_shared<FakeHIDTransport>();
    std::unique_ptr<KestrixConfigView> panel;
    QObject owner;
    std::vector<QString> posted;
};

// A P2P camera: ReadBackFillsTheRows expects its serial in cameraSN and "P2P" in the type row.
const std::string kCameraP2P = "camera_sn=KX2409A17\ntype=P2P\nwifi_ssid=KX2409A17\n";
// The receiver's values are quoted in the text, and the paired-camera row shows them with their
// quotes, as "\"OLD1\"".
const std::string kDongleText = "DONGLE_SN=DG0815\nCAMERA_HOST=\"OLD1\"\nWIFI_SSID=\"net\"\nWIFI_PASSWORD=\"pw\"\n";

TEST_F(Panel, ReadBackFillsTheRows) {
    plugCamera(kCameraP2P);
    plugDongle(kDongleText);
    open();
    EXPECT_TRUE(panel->isCameraConnected);
    EXPECT_TRUE(panel->isDongleConnected);
    EXPECT_EQ(child<QLineEdit>("cameraSN")->text(), "KX2409A17");
    EXPECT_EQ(child<QLineEdit>("dongleSN")->text(), "DG0815");
    EXPECT_EQ(child<QLabel>("pairedCamera")->text(), "\"OLD1\"");
    EXPECT_EQ(child<QLabel>("cameraType")->text(), "P2P");
    EXPECT_FALSE(visible("dongleMissing"));
    EXPECT_FALSE(visible("cameraMissing"));
    EXPECT_FALSE(child<QLineEdit>("cameraSN")->isEnabled()) << "serials are locked until the taps";
    // A P2P camera: only the serial and "Pair Type: " rows, even though the receiver holds Wi-Fi keys.
    int shownWifiRows = 0;
    for (auto* label : panel->findChildren<QLabel*>())
        if ((label->text() == "WiFi SSID: " || label->text() == "Password: ") && label->isVisible()) ++shownWifiRows;
    EXPECT_EQ(shownWifiRows, 0);
    EXPECT_TRUE(child<QPushButton>("Pair")->isEnabled());
    EXPECT_FALSE(visible("wifiSSID")) << "\"Direct\": no Wi-Fi fields";
    // The device rows' labels: one column 120 wide, each text whole (on two lines if need be).
    test::spin(50);
    // Every visible label with one of these texts must be exactly 120 wide, must need no more
    // width than that, and must be at least as tall as its text wrapped at 120, so a second line
    // is never cut off.
    for (const char* text : {"Serial #: ", "Paired Camera: ", "Pair Type: "}) {
        for (auto* label : panel->findChildren<QLabel*>()) {
            if (label->text() != text || !label->isVisible()) continue;
            EXPECT_EQ(label->width(), 120) << text;
            EXPECT_LE(label->minimumSizeHint().width(), 120) << text << " is cut";
            EXPECT_GE(label->height(), label->heightForWidth(120)) << text << " is cut";
        }
    }
    // scripts/screenshots keeps a picture of the filled panel.
    if (const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        test::spin(200);  // the nested rows settle
        EXPECT_TRUE(panel->grab().save(QDir(dir).filePath("pairing-read-back.png")));
    }
}

TEST_F(Panel, JoinCameraShowsItsWifiRows) {
    // A JOIN camera with SSID and password: together with the receiver's two Wi-Fi rows, that
    // makes four visible labels with these two texts.
    plugCamera("camera_sn=KX7\ntype=JOIN\nwifi_ssid=school\nwifi_password=pw9\n");
    plugDongle(kDongleText);
    open();
    int shownWifiRows = 0;
    for (auto* label : panel->findChildren<QLabel*>())
        if ((label->text() == "WiFi SSID: " || label->text() == "Password: ") && label->isVisible()) ++shownWifiRows;
    EXPECT_EQ(shownWifiRows, 4);
}

TEST_F(Panel, DeviceTextsAreShownAsTheyStandNeverAsMarkup) {
    // A JOIN camera shows every value row: the receiver's camera host, the camera's type, and
    // both devices' SSID and password.
    plugCamera("camera_sn=KX7\ntype=<b>JOIN</b>\nwifi_ssid=<i>net</i>\nwifi_password=&#87;&amp;\n");
    plugDongle("DONGLE_SN=DG1\nCAMERA_HOST=<h1>HOST</h1>\nWIFI_SSID=<u>s</u>\nWIFI_PASSWORD=<s>pw</s>\n");
    open();
    // One value for each shown row, each written so that rich text would draw it differently from
    // its plain characters.
    const std::vector<QString> texts = {"<h1>HOST</h1>", "<b>JOIN</b>", "<i>net</i>", "&#87;&amp;", "<u>s</u>", "<s>pw</s>"};
    test::spin(50);
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        QLabel* shown = nullptr;
        for (auto* label : panel->findChildren<QLabel*>())
            if (label->text() == text && label->isVisible()) shown = label;
        ASSERT_TRUE(shown);
        // As plain text every character is drawn on one line of the label's font: as markup the
        // entity would be one letter, the tags nothing, the heading two lines high.
        const QFontMetrics metrics = shown->fontMetrics();
        EXPECT_GE(shown->sizeHint().width(), metrics.horizontalAdvance(text));
        EXPECT_LT(shown->sizeHint().height(), 2 * metrics.height());
    }
    if (const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        test::spin(200);  // the nested rows settle
        EXPECT_TRUE(panel->grab().save(QDir(dir).filePath("pairing-device-markup.png")));
    }
}

TEST_F(Panel, NoDevicesShowsBothPromptsAndRefusesToPair) {
    // Nothing is plugged into the fresh transport, so both links find no device.
    open();
    EXPECT_TRUE(visible("dongleMissing"));
    EXPECT_TRUE(visible("cameraMissing"));
    EXPECT_EQ(child<QLabel>("dongleMissing")->text(), "Please make sure Dongle is connected.");
    EXPECT_EQ(child<QLabel>("cameraMissing")->text(), "Please make sure Camera is connected.");
    EXPECT_FALSE(visible("dongleSN"));
    EXPECT_FALSE(child<QPushButton>("Pair")->isEnabled());
}

TEST_F(Panel, FiveTapsInARowUnlockTheSerialFields) {
    // The loops below tap four times, pause, tap once, then tap four more; only the final run of 1
    // + 4 = 5 taps within the interval reaches the count.
    EXPECT_EQ(KestrixConfigView::serialUnlockTaps, 5);
    plugCamera(kCameraP2P);
    plugDongle(kDongleText);
    open();
    QWidget* title = child<QLabel>("dongleTitle");
    for (int i = 0; i < 4; ++i) QTest::mouseClick(title, Qt::LeftButton);
    EXPECT_FALSE(panel->isAdmin);
    // A pause breaks the row.
    test::spin(fastTiming.tapIntervalMs + 200);
    // After the pause this tap starts a new run of one.
    QTest::mouseClick(title, Qt::LeftButton);
    EXPECT_FALSE(panel->isAdmin);
    for (int i = 0; i < 4; ++i) QTest::mouseClick(title, Qt::LeftButton);
    EXPECT_TRUE(panel->isAdmin);
    EXPECT_TRUE(child<QLineEdit>("cameraSN")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>("dongleSN")->isEnabled());
}

TEST_F(Panel, DirectPairingWritesBothTextsAndShowsThePairedCamera) {
    plugCamera(kCameraP2P);
    plugDongle(kDongleText);
    open();
    // Both serials edited to values neither device reported: what is written is what was typed.
    panel->unlockSerialEditing();
    for (const auto& [field, typed] : {std::pair{"cameraSN", "KX3000B42"}, std::pair{"dongleSN", "DG4711"}}) {
        QLineEdit* edit = child<QLineEdit>(field);
        // Cleared first, since keyClicks adds to the serial that was read back.
        edit->clear();
        QTest::keyClicks(edit, typed);
    }
    QTest::mouseClick(child<QPushButton>("Pair"), Qt::LeftButton);

    // The expected camera chunks come from the same chunking helper, with only the typed serial
    // set, so the comparison is byte for byte.
    const auto cameraChunks = hid::makeSettingsChunks(hid::QVHIDCommand::CMD_SET_CAMERA_SETTINGS,
                                                      cameraP2PText({{hid::CameraSettingsKey::KEY_CAMERA_SN, "KX3000B42"}}));
    // The camera host and the SSID both take the typed camera serial, and the receiver's old host
    // and Wi-Fi values are replaced.
    const auto dongleChunks = hid::makeSettingsChunks(
        hid::QVHIDCommand::CMD_SET_DONGLE_SETTINGS,
        "DONGLE_SN=DG4711\nCAMERA_HOST=\"KX3000B42\"\nWIFI_SSID=\"KX3000B42\"\nWIFI_KEY_MGMT=\"WPA\"\nWIFI_PASSWORD=\"mosswren\"\n");
    // The counts are awaited first; then each chunk is compared by its index, which is printed on
    // a mismatch.
    ASSERT_TRUE(test::waitUntil([&] {
        return settingsWritten(kCamera).size() == cameraChunks.size() && settingsWritten(kDongle).size() == dongleChunks.size();
    }));
    for (std::size_t i = 0; i < cameraChunks.size(); ++i)
        EXPECT_EQ(settingsWritten(kCamera)[i], Bytes(cameraChunks[i].begin(), cameraChunks[i].end())) << i;
    for (std::size_t i = 0; i < dongleChunks.size(); ++i)
        EXPECT_EQ(settingsWritten(kDongle)[i], Bytes(dongleChunks[i].begin(), dongleChunks[i].end())) << i;
    // The paired row follows the receiver's new host, shown in quotes.
    ASSERT_TRUE(test::waitUntil([&] { return child<QLabel>("pairedCamera")->text() == "\"KX3000B42\""; }));
    // An empty status means that no refusal and no failed send was reported.
    EXPECT_TRUE(panel->status().isEmpty());
}

TEST_F(Panel, PairIsRefusedWhileADeviceOrASerialIsMissing) {
    struct Case {
        const char* name;
        bool camera, dongle;
        std::string cameraText;
        // When empty, the serial read back is kept; otherwise this text is typed over it.
        QString editedCameraSerial;  // empty: as read back
        const char* pairType;
    } cases[] = {
        {"no camera", false, true, kCameraP2P, "", "P2P"},
        {"no receiver", true, false, kCameraP2P, "", "P2P"},
        {"camera without serial", true, true, "type=P2P\n", "", "P2P"},
        {"serial with =", true, true, kCameraP2P, "KX=1", "P2P"},
        {"serial with a quote", true, true, kCameraP2P, "KX\"1", "P2P"},
        {"serial outside ASCII", true, true, kCameraP2P, QString::fromUtf8("KX\u00C41"), "P2P"},
        {"through WiFi without serial", true, true, "type=JOIN\nwifi_ssid=school\n", "", "JOIN"},
        {"through WiFi without receiver", true, false, kCameraP2P, "", "JOIN"},
    };
    // Each case gets a fresh transport and a fresh panel, reset at the end of the loop, so no
    // device or written chunk carries over into the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport = std::make_shared<FakeHIDTransport>();
        if (c.camera) plugCamera(c.cameraText);
        if (c.dongle) plugDongle(kDongleText);
        open();
        if (!c.editedCameraSerial.isEmpty()) {
            panel->unlockSerialEditing();
            child<QLineEdit>("cameraSN")->clear();
            QTest::keyClicks(child<QLineEdit>("cameraSN"), c.editedCameraSerial);
        }
        // Selects the pair type by clicking the button named after it, before the Pair button is
        // checked.
        panel->findChild<QPushButton*>(c.pairType)->click();
        EXPECT_FALSE(child<QPushButton>("Pair")->isEnabled());
        const QString before = child<QLabel>("pairedCamera")->text();
        // pair() is called directly even though the button is disabled, so the refusal is checked
        // in the method itself: a status is set, nothing is written, and the paired row keeps its
        // text.
        panel->pair();
        EXPECT_FALSE(panel->status().isEmpty()) << "the refusal is said in the panel";
        EXPECT_TRUE(visible("pairStatus"));
        test::spin(50);
        EXPECT_TRUE(settingsWritten(kCamera).empty());
        EXPECT_TRUE(settingsWritten(kDongle).empty());
        EXPECT_EQ(child<QLabel>("pairedCamera")->text(), before);
        panel.reset();
    }
}

TEST_F(Panel, ThroughWiFiPrintsTheJoinTextAndSendsNothing) {
    plugCamera("camera_sn=KX7\ntype=JOIN\nwifi_ssid=school\nwifi_password=pw9\n");
    plugDongle(kDongleText);
    open();
    // Choosing JOIN fills the Wi-Fi fields with the panel's own SSID and password, not with the
    // camera's.
    child<QPushButton>("JOIN")->click();
    EXPECT_TRUE(visible("wifiSSID"));
    EXPECT_EQ(child<QLineEdit>("wifiSSID")->text(), "Kestrix");
    EXPECT_EQ(child<QLineEdit>("wifiPassword")->text(), "mosswren");
    // The join text is printed, not sent: stdout is captured around the click, and the quoted text
    // with wifi_key_mgmt=WPA appended is looked for in it.
    testing::internal::CaptureStdout();
    child<QPushButton>("Pair")->click();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\"camera_sn=KX7\\ntype=JOIN\\nwifi_ssid=school\\nwifi_password=pw9\\nwifi_key_mgmt=WPA\\n\""),
              std::string::npos)
        << out;
    test::spin(50);
    EXPECT_TRUE(settingsWritten(kCamera).empty());
    EXPECT_TRUE(settingsWritten(kDongle).empty());
}

TEST_F(Panel, ASendTheLinkDroppedIsReportedNotShownAsPaired) {
    plugCamera(kCameraP2P);
    plugDongle(kDongleText);
    open();
    // The camera goes away after the read-back, so the send to the camera fails while the receiver
    // still takes its text.
    transport->unplug(kCamera);
    ASSERT_TRUE(test::waitUntil([&] { return !panel->cameraLink().isConnected(); }));
    child<QPushButton>("Pair")->click();
    ASSERT_TRUE(test::waitUntil([&] { return panel->status().contains("camera did not take"); }));
    EXPECT_TRUE(visible("pairStatus"));
    // The receiver took its text and shows it; the camera keeps what it read back.
    ASSERT_TRUE(test::waitUntil([&] { return child<QLabel>("pairedCamera")->text() == "\"KX2409A17\""; }));
    EXPECT_FALSE(panel->status().contains("dongle"));
}

TEST_F(Panel, OnlyCompletelyReceivedTextsAreRead) {
    plugCamera(kCameraP2P, /*complete=*/false);
    plugDongle(kDongleText);
    open();
    EXPECT_TRUE(panel->isCameraConnected);
    EXPECT_TRUE(panel->cameraSN.isEmpty()) << "a text still missing its last chunk is not read";
    EXPECT_TRUE(panel->cameraSettings.empty());
    EXPECT_FALSE(child<QPushButton>("Pair")->isEnabled());
}

TEST_F(Panel, LinksEndWithThePanelAndTellTheBarNothing) {
    plugCamera(kCameraP2P);
    plugDongle(kDongleText);
    open();  // warm-up: the first panel may start threads of Qt's own
    panel.reset();
    // Counted after the warm-up, so only threads that outlive a panel make the count differ at the
    // end.
    const int before = threadCount();
    for (int i = 0; i < 5; ++i) {
        open();
        EXPECT_TRUE(panel->cameraLink().isRunning());
        // Exactly one open connection to the camera per panel, and none once the panel is reset.
        EXPECT_EQ(transport->openConnections(kCamera), 1);
        transport->unplug(kDongle);  // the receiver goes away while the panel is open
        ASSERT_TRUE(test::waitUntil([&] { return !panel->dongleLink().isConnected(); }));
        // Plugged back under the same path, so that the next open finds a receiver.
        plugDongle(kDongleText);
        panel.reset();
        EXPECT_EQ(transport->openConnections(kCamera), 0);
    }
    EXPECT_EQ(threadCount(), before);
    test::spin(50);
    EXPECT_TRUE(std::none_of(posted.begin(), posted.end(), [](const QString& n) {
        return n == nt::HIDConnected || n == nt::HIDDisconnected;
    })) << "the bar hears nothing of the panel's links";
}

TEST_F(Panel, CancelPostsOpenKestrixConfig) {
    open();
    child<QPushButton>("Cancel")->click();
    // The whole list is compared: Cancel posts exactly this one notification and no connect or
    // disconnect.
    EXPECT_EQ(posted, std::vector<QString>{nt::OpenKestrixConfig});
}

TEST_F(Panel, RealHidapiBackendWithoutADevice) {
    testing::internal::CaptureStdout();
    // A factory using the default constructor opens the real backend; with nothing attached, both
    // prompts show and Pair stays disabled.
    open([] { return std::make_unique<QVHIDDevice>(); });
    EXPECT_TRUE(visible("dongleMissing"));
    EXPECT_TRUE(visible("cameraMissing"));
    EXPECT_FALSE(child<QPushButton>("Pair")->isEnabled());
    // pair() still runs with no devices; the captured output must not report any output that was
    // sent.
    panel->pair();
    test::spin(50);
    panel.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Sent output"), std::string::npos) << out;
    // The program goes on: the event loop still runs.
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    EXPECT_TRUE(test::waitUntil([&] { return ran; }));
}

}  // namespace
}  // namespace qv::pairing
