#include <gst/gst.h>

#include "CameraFixture.h"
#include "capture/gst/CameraSession.h"
#include "capture/gst/DeviceProviders.h"
#include "capture/gst/SourceDevice.h"

using namespace qv::capture;
using qv::capture::test::CameraWindow;

namespace {

// A microphone whose source cannot start: it reads a file that does not exist.
class BrokenMicrophone : public qv::gst::SourceDevice {
public:
    qv::gst::ElementPtr createSource() const override {
        GstElement* src = gst_element_factory_make("filesrc", nullptr);
        if (!src) return nullptr;
        g_object_set(src, "location", "/nonexistent/quorvane-test-microphone", nullptr);
        return qv::gst::ElementPtr(GST_ELEMENT(gst_object_ref_sink(src)));
    }
};

// The device list's only microphone: one of kind `Microphone`, under the given name.
template <class Microphone>
std::vector<CaptureDeviceRef> oneMicrophone(const QString& name, const QString& uniqueID) {
    auto mic = std::make_shared<Microphone>();
    mic->kind = CaptureDevice::Kind::Audio;
    mic->localizedName = name;
    mic->uniqueID = uniqueID;
    return {mic};
}

// The synthetic camera with a microphone that fails.
class WithBrokenMicrophone : public DeviceProvider {
public:
    WithBrokenMicrophone() : synthetic_(QStringLiteral(QV_TEST_SOURCE_DIR "/no-microphone.json")) {}
    std::vector<CaptureDeviceRef> videoDevices() override { return synthetic_.videoDevices(); }
    std::vector<CaptureDeviceRef> audioDevices() override {
        return oneMicrophone<BrokenMicrophone>(QStringLiteral("Broken Line In"), QStringLiteral("test:broken"));
    }

private:
    qv::gst::SyntheticDeviceProvider synthetic_;
};

// A microphone that fails a moment after it starts, beside the camera whose stream ends after 2 s.
class MicrophoneThatFails : public DeviceProvider {
public:
    MicrophoneThatFails() : synthetic_(QStringLiteral(QV_TEST_FIXTURES_DIR "/stopping-cameras.json")) {}
    std::vector<CaptureDeviceRef> videoDevices() override { return {synthetic_.videoDevices().at(1)}; }
    std::vector<CaptureDeviceRef> audioDevices() override {
        struct Failing : qv::gst::SourceDevice {
            qv::gst::ElementPtr createSource() const override {
                GstElement* bin = gst_parse_bin_from_description(
                    "audiotestsrc is-live=true volume=0.1 ! identity error-after=10", TRUE, nullptr);
                if (!bin) return nullptr;
                return qv::gst::ElementPtr(GST_ELEMENT(gst_object_ref_sink(bin)));
            }
        };
        return oneMicrophone<Failing>(QStringLiteral("Failing Line In"), QStringLiteral("test:failing"));
    }

private:
    qv::gst::SyntheticDeviceProvider synthetic_;
};

}  // namespace

// The microphone's failure leaves the picture running, and is not what the camera area says
// once the camera itself stops.
TEST_F(CameraWindow, AMicrophoneThatFailsIsNotTakenForTheCameraStopping) {
    open(std::make_unique<MicrophoneThatFails>());
    ASSERT_TRUE(qv::test::waitUntil([&] { return !controller()->cameraStoppedCause().isEmpty(); }, 20000));
    EXPECT_EQ(controller()->cameraStoppedCause().toStdString(), "its stream ended");
    // Nor the camera's for the microphone's: each says its own.
    EXPECT_EQ(controller()->microphoneStoppedCause().toStdString(), "Failed after iterations as requested.");
}

TEST_F(CameraWindow, AMicrophoneThatCannotStartLeavesThePictureRunning) {
    testing::internal::CaptureStdout();
    open(std::make_unique<WithBrokenMicrophone>());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("The microphone could not be started: the camera runs without sound."), std::string::npos)
        << printed;
    EXPECT_TRUE(controller()->isSessionRunning());
    EXPECT_FALSE(controller()->hasSound());
    ASSERT_EQ(controller()->vemoMics().size(), 1u);
    // The window says why, in the source's own words, and the camera is not said to have stopped.
    ASSERT_TRUE(qv::test::waitUntil([&] { return !controller()->microphoneStoppedCause().isEmpty(); }, 10000));
    EXPECT_EQ(controller()->microphoneStoppedText().toStdString(), "The microphone stopped: Resource not found.");
    EXPECT_TRUE(controller()->cameraStoppedCause().isEmpty());
}
