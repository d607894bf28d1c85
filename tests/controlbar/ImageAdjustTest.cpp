// The Focus and Adjust popovers over a real HID link on the scripted transport: the exact report
// of every slider step and focus button, and the reset that sends one report and moves the
// sliders without sending their values.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <cmath>
#include <set>

#include "capture/hid/HIDReports.h"
#include "capture/hid/link/QVHIDDevice.h"
#include "capture/hid/link/FakeHIDTransport.h"
#include "controlbar/ControlBarView.h"
#include "controlbar/FakeCamera.h"
#include "controlbar/Popover.h"
#include "controlbar/QVImageButton.h"
#include "support/QtWait.h"

using namespace qv::controlbar;
using qv::hid::QVHIDDevice;
using qv::hid::test::Bytes;
using qv::hid::test::FakeHIDTransport;

namespace {

// Name under which the fake transport plugs the device and records its output reports.
const std::string kCamera = "camera";

// A bar whose image settings go through a link to a plugged fake camera.
struct LinkedBar : ::testing::Test {
    // Shared by the link and the test, so the test can plug, unplug and read what was written.
    std::shared_ptr<FakeHIDTransport> transport = std::make_shared<FakeHIDTransport>();
    std::unique_ptr<QVHIDDevice> link;
    qv::test::FakeCamera camera;
    std::unique_ptr<ControlBarView> view;

    void SetUp() override {
        // The device is plugged with the same vendor and product id the link is set to look for
        // below, so the link finds it and connects.
        transport->plug(kCamera, 0x2C4A, 41);
        // Both link timings are 5 ms, which keeps the waits in these tests short.
        link = std::make_unique<QVHIDDevice>(transport, QVHIDDevice::Options{std::chrono::milliseconds(5),
                                                                             std::chrono::milliseconds(5)});
        link->setVendorId(0x2C4A);
        link->setProductId(41);
        // Every report is 24 bytes, matching report() below.
        link->setReportSize(24);
        ASSERT_TRUE(link->start());
        ASSERT_TRUE(qv::test::waitUntil([&] { return link->isConnected(); }));
        // The view is built only after the link is connected, so no test starts against a link
        // still searching.
        view = std::make_unique<ControlBarView>([this]() -> CameraPort* { return &camera; });
        // The model reaches the link through this accessor each time, and the link is owned by the
        // fixture.
        view->model().setHIDLink([this]() -> QVHIDDevice& { return *link; });
    }
    // The view goes first because the model's accessor refers to the link, so the link must
    // outlive the view.
    void TearDown() override {
        view.reset();
        link.reset();
    }
    ControlBarModel& model() { return view->model(); }

    // Collects the payload of every report the device received so far, in order, and checks each
    // one's report id.
    std::vector<Bytes> written() const {
        std::vector<Bytes> out;
        for (const auto& o : transport->outputs(kCamera)) {
            EXPECT_EQ(o.reportID, 0) << "reports travel with report id 0";
            out.push_back(o.report);
        }
        return out;
    }
    // Waits until `count` reports have reached the device and returns them.
    std::vector<Bytes> waitForReports(std::size_t count) {
        // Waits until at least count reports have arrived. The streamed count is only built if the
        // wait fails.
        EXPECT_TRUE(qv::test::waitUntil([&] { return written().size() >= count; })) << "only " << written().size();
        return written();
    }
    // Everything sent after the first `from` reports, up to a marker report that is sent now:
    // the link sends in order, so nothing else can still be on its way once the marker arrived.
    // The markers sent so far are left out (a marker from an earlier call is no report of the
    // program's); the one sent now is told by arriving after every report there was.
    std::vector<Bytes> sentSince(std::size_t from) {
        // Sends focus command 0x32 as a marker and waits until a report equal to it arrives after
        // every report there was before. Because the link sends in order, anything the program
        // sent earlier is already in the list.
        const std::size_t had = written().size();
        model().sendFocusCommand(0x32);
        EXPECT_TRUE(qv::test::waitUntil([&] {
            const auto all = written();
            return all.size() > had && all.back() == report(0x32, 0, 0);
        }));
        const auto all = written();
        // Recorded so that later calls skip this marker as well as their own.
        markers_.insert(all.size() - 1);
        std::vector<Bytes> out;
        for (std::size_t i = from; i < all.size(); ++i)
            if (!markers_.count(i)) out.push_back(all[i]);
        return out;
    }
    std::set<std::size_t> markers_;  // where the markers of sentSince arrived among the reports
    // A 24-byte report: the command code, then a 16-bit value as low and high byte, then zeros.
    static Bytes report(std::uint8_t code, std::uint8_t low, std::uint8_t high) {
        Bytes r(24, 0);
        r[0] = code;
        r[1] = low;
        r[2] = high;
        return r;
    }
};

// Each value is sent as a 16-bit little-endian two's complement. For example, -127 is 0xFF81, so
// low 0x81 and high 0xFF; 8500 is 0x2134; -512 is 0xFE00.
TEST_F(LinkedBar, EverySliderStepSendsItsExactReport) {
    struct Case {
        ImageSetting setting;
        int value;
        Bytes expected;
    } cases[] = {
        {ImageSetting::Brightness, -127, report(0x60, 0x81, 0xFF)},
        {ImageSetting::Brightness, 128, report(0x60, 0x80, 0x00)},
        {ImageSetting::Brightness, -1, report(0x60, 0xFF, 0xFF)},
        {ImageSetting::Contrast, 0, report(0x61, 0x00, 0x00)},
        {ImageSetting::Contrast, 255, report(0x61, 0xFF, 0x00)},
        {ImageSetting::Saturation, 200, report(0x62, 0xC8, 0x00)},
        {ImageSetting::Sharpness, 1, report(0x63, 0x01, 0x00)},
        {ImageSetting::Focus, 77, report(0x33, 0x4D, 0x00)},
        {ImageSetting::Exposure, -512, report(0x43, 0x00, 0xFE)},
        {ImageSetting::Exposure, 3072, report(0x43, 0x00, 0x0C)},
        {ImageSetting::Whitebalance, 8500, report(0x53, 0x34, 0x21)},
        {ImageSetting::Whitebalance, 2300, report(0x53, 0xFC, 0x08)},
        {ImageSetting::Whitebalance, 5001, report(0x53, 0x89, 0x13)},
    };
    std::size_t n = 0;
    for (const Case& c : cases) {
        QSlider* slider = view->imageSlider(c.setting);
        ASSERT_NE(slider, nullptr);
        slider->setValue(c.value);
        EXPECT_EQ(model().imageSetting(c.setting), c.value) << "the field follows the slider";
        // Each step adds exactly one report, so the n-th report must be this case's report.
        const auto all = waitForReports(++n);
        ASSERT_EQ(all.size(), n);
        // Compared as hex text, so a failure prints readable bytes.
        EXPECT_EQ(qv::hid::hexText(all.back()), qv::hid::hexText(c.expected)) << "value " << c.value;
    }
}

TEST_F(LinkedBar, SlidersCoverTheirClosedRangesAndStartAtTheDefaults) {
    // No report is written while the sliders are set to their defaults.
    for (const ImageSettingRow& row : imageSettingRows()) {
        QSlider* slider = view->imageSlider(row.setting);
        ASSERT_NE(slider, nullptr) << row.label;
        EXPECT_EQ(slider->minimum(), row.minimum) << row.label;
        EXPECT_EQ(slider->maximum(), row.maximum) << row.label;
        EXPECT_EQ(slider->value(), int(row.defaultValue)) << row.label;
        EXPECT_EQ(model().imageSetting(row.setting), row.defaultValue) << row.label;
    }
    // Rows are looked up by position, and index 4 must be Focus.
    EXPECT_STREQ(imageSettingRows()[4].label, "Focus") << "the focus row sits between sharpness and exposure";
    EXPECT_TRUE(written().empty()) << "building the popover sends nothing";
}

TEST_F(LinkedBar, DraggingSendsOneReportPerStepNotOneAtTheEnd) {
    QSlider* contrast = view->imageSlider(ImageSetting::Contrast);
    // Twelve single steps up from the contrast default of 128 must give twelve reports, 129
    // through 140, and not one report at the end.
    for (int i = 0; i < 12; ++i) contrast->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    const auto all = waitForReports(12);
    ASSERT_EQ(all.size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(all[std::size_t(i)], report(0x61, std::uint8_t(129 + i), 0));
}

TEST_F(LinkedBar, ValuesAreTruncatedTowardZero) {
    // The values -0.5, 127.9 and -0.7 are truncated to 0, 127 and 0. A negative fraction gives
    // 0x0000, not the 0xFFFF that -1 gives.
    model().setImageSetting(ImageSetting::Brightness, -0.5);
    model().setImageSetting(ImageSetting::Brightness, 127.9);
    model().setImageSetting(ImageSetting::Brightness, -0.7);
    const auto all = waitForReports(3);
    EXPECT_EQ(all[0], report(0x60, 0, 0));
    EXPECT_EQ(all[1], report(0x60, 127, 0));
    EXPECT_EQ(all[2], report(0x60, 0, 0));
    // Only the report is truncated; the model keeps the double it was given.
    EXPECT_DOUBLE_EQ(model().brightnessFactor, -0.7) << "the field keeps the value itself";
}

TEST_F(LinkedBar, FocusButtonsSendTheirOneShotCommandsAndMoveNoSlider) {
    // HID control must be allowed before the Focus popover and its buttons exist. The changed
    // signal makes the view rebuild.
    model().toggleModel.allowHIDControl = true;
    model().showPopoverFocus = true;
    view->show();
    emit model().changed();
    ASSERT_TRUE(qv::test::waitUntil([&] { return view->popover("Focus")->isVisible(); }));
    QVImageButton* autoFocus = view->button("toolbar_focus_af");
    QVImageButton* lock = view->button("toolbar_focus_afl");
    ASSERT_NE(autoFocus, nullptr);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(autoFocus->text(), "Auto");
    EXPECT_EQ(lock->text(), "Lock");
    QTest::mouseClick(autoFocus, Qt::LeftButton);
    QTest::mouseClick(lock, Qt::LeftButton);
    const auto all = waitForReports(2);
    ASSERT_EQ(all.size(), 2u);
    // Auto sends 0x31 and Lock sends 0x32, with no value. Lock's report is the same as the marker
    // used by sentSince.
    EXPECT_EQ(all[0], report(0x31, 0, 0));
    EXPECT_EQ(all[1], report(0x32, 0, 0));
    // Neither button moves the focus field or slider from its default of 128.
    EXPECT_EQ(model().focusFactor, 128);
    EXPECT_EQ(view->imageSlider(ImageSetting::Focus)->value(), 128);
}

TEST_F(LinkedBar, ResetSendsExactlyOneReportAndPutsTheSlidersBackSilently) {
    const std::pair<ImageSetting, int> moved[] = {
        {ImageSetting::Brightness, 50},  {ImageSetting::Contrast, 10},  {ImageSetting::Saturation, 20},
        {ImageSetting::Sharpness, 30},   {ImageSetting::Focus, 40},     {ImageSetting::Exposure, 900},
        {ImageSetting::Whitebalance, 7000},
    };
    // Moves each of the seven sliders, one report each, before the reset is pressed.
    for (const auto& [setting, value] : moved) view->imageSlider(setting)->setValue(value);
    const std::size_t before = waitForReports(7).size();
    ASSERT_EQ(before, 7u);

    auto* reset = view->findChild<QPushButton*>("resetToDefault");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->text(), "Reset to default");
    QTest::mouseClick(reset, Qt::LeftButton);

    // Everything sent after the seven slider reports, with the marker left out.
    const auto sent = sentSince(before);
    ASSERT_EQ(sent.size(), 1u) << "the reset command alone";
    // The reset is the single command 0x13 with no value.
    EXPECT_EQ(sent[0], report(0x13, 0, 0));
    // The camera's own defaults, as the reset leaves them on the device.
    const std::pair<ImageSetting, int> defaults[] = {
        {ImageSetting::Brightness, 0},  {ImageSetting::Contrast, 128}, {ImageSetting::Saturation, 128},
        {ImageSetting::Sharpness, 128}, {ImageSetting::Focus, 128},    {ImageSetting::Exposure, 0},
        {ImageSetting::Whitebalance, 5000},
    };
    for (const auto& [setting, value] : defaults) {
        EXPECT_EQ(model().imageSetting(setting), value) << int(setting);
        EXPECT_EQ(view->imageSlider(setting)->value(), value) << int(setting);
    }
    // Asking again after the sliders are back skips both markers, so any slider value sent by the
    // reset would show up here.
    EXPECT_EQ(sentSince(before).size(), 1u) << "putting the sliders back sent their values";
}

TEST_F(LinkedBar, WithoutADeviceTheSliderMovesAndNothingIsSent) {
    // Unplugging makes the link report disconnected; after that, slider moves must still update
    // the model.
    transport->unplug(kCamera);
    ASSERT_TRUE(qv::test::waitUntil([&] { return !link->isConnected(); }));
    view->imageSlider(ImageSetting::Saturation)->setValue(77);
    EXPECT_EQ(model().saturationFactor, 77);
    // Gives the event loop 50 ms to send anything it might.
    qv::test::spin(50);
    EXPECT_TRUE(written().empty());
}

TEST_F(LinkedBar, FocusAndAdjustComeAndGoWithHIDControlSettingsStays) {
    // With HID control not allowed, Focus and Adjust are absent while Settings is already there.
    EXPECT_EQ(view->button("toolbar_focus"), nullptr);
    EXPECT_EQ(view->button("toolbar_adjust"), nullptr);
    EXPECT_NE(view->button("toolbar_settings"), nullptr);
    model().toggleModel.allowHIDControl = true;
    emit model().changed();
    qv::test::spin(10);
    ASSERT_NE(view->button("toolbar_focus"), nullptr);
    ASSERT_NE(view->button("toolbar_adjust"), nullptr);
    // Order in the group: Focus, Adjust, Settings.
    view->show();
    qv::test::spin(20);
    QWidget* group = view->hidButtons();
    // Compares x positions in the group's own coordinates.
    const auto x = [&](const char* icon) { return view->button(icon)->mapTo(group, QPoint()).x(); };
    EXPECT_LT(x("toolbar_focus"), x("toolbar_adjust"));
    EXPECT_LT(x("toolbar_adjust"), x("toolbar_settings"));

    view->imageSlider(ImageSetting::Contrast)->setValue(99);
    model().showPopoverAdjust = true;
    emit model().changed();
    ASSERT_TRUE(qv::test::waitUntil([&] { return view->popover("Adjust")->isVisible(); }));
    // The device goes away: the buttons and the open popover go; the value stays, not re-sent.
    model().toggleModel.allowHIDControl = false;
    emit model().changed();
    qv::test::spin(10);
    EXPECT_EQ(view->button("toolbar_focus"), nullptr);
    EXPECT_FALSE(view->popover("Adjust")->isVisible());
    // The one report is the contrast value 99 sent earlier; it is the baseline for the check
    // below.
    const std::size_t before = waitForReports(1).size();
    model().toggleModel.allowHIDControl = true;
    emit model().changed();
    EXPECT_EQ(view->imageSlider(ImageSetting::Contrast)->value(), 99);
    // Turning control back on shows the kept value 99 and sends nothing at all.
    EXPECT_TRUE(sentSince(before).empty()) << "coming back sends nothing";
}

}  // namespace
