// The picture-in-picture and document cameras beside a running main camera (synthetic devices:
// the main camera at 640 x 360, the second one at 320 x 240).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include <string>

#include "capture/CameraFixture.h"
#include "capture/DocCamController.h"
#include "capture/PIPController.h"
#include "capture/core/DeviceChoice.h"
#include "capture/gst/DeviceProviders.h"
#include "support/PrintedOutput.h"
#include "support/TestPictures.h"

namespace qv::capture::test {

class SecondCameras : public CameraWindow {
protected:
    void openWith(const char* fixture) {
        open(std::make_unique<gst::SyntheticDeviceProvider>(QString::fromUtf8(fixture)));
        app::sharedCameraController = controller();
    }
    void TearDown() override {
        DocCamController::setWhiteboardScriptRunner({});
        CameraWindow::TearDown();
    }
    // A panel's content in a window of its own, as the root view shows it.
    template <typename Panel>
    std::unique_ptr<Panel> showPanel() {
        auto panel = std::make_unique<Panel>();
        panel->show();
        return panel;
    }
};

TEST_F(SecondCameras, PictureInPictureShowsTheSecondCameraAndStopsWhenClosed) {
    openWith(QV_TEST_SOURCE_DIR "/recorder-devices.json");
    auto panel = showPanel<PIPViewController>();
    PIPController* pip = panel->pipController();
    ASSERT_TRUE(qv::test::waitUntil([&] { return panel->previewView()->framesPainted() > 2; }, 10000));
    EXPECT_EQ(pip->curVemoCamera()->name, "Synthetic Second Camera");
    EXPECT_FALSE(pip->sharesMainCamera());
    EXPECT_EQ(pip->latestFrame()->size(), QSize(320, 240));  // its own pipeline's frames
    EXPECT_EQ(panel->previewView()->size(), QSize(320, 240));
    panel->resize(640, 480);
    EXPECT_EQ(panel->previewView()->size(), QSize(640, 480));

    // Closing stops the session at once; no frame arrives afterwards.
    pip->stop();
    EXPECT_FALSE(pip->isRunning());
    const auto frames = pip->framesReceived();
    qv::test::spin(300);
    EXPECT_EQ(pip->framesReceived(), frames);
    panel->hide();
    EXPECT_EQ(panel->pipController(), nullptr);
    EXPECT_TRUE(controller()->isSessionRunning());  // the main camera goes on
}

TEST_F(SecondCameras, APictureInPictureCameraThatStopsSaysWhyInItsPanel) {
    openWith(QV_TEST_SOURCE_DIR "/recorder-devices.json");
    gst::SyntheticDeviceProvider stopping(QStringLiteral(QV_TEST_FIXTURES_DIR "/stopping-cameras.json"));
    const auto cameras = stopping.videoDevices();
    struct Case {
        std::size_t camera;
        const char* text;
    };
    const Case cases[] = {{0, "The camera stopped sending pictures: Failed after iterations as requested."},
                          {1, "The camera stopped sending pictures: its stream ended"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        controller()->setCurPipCamera(VemoCamera(cameras.at(c.camera)));
        auto panel = showPanel<PIPViewController>();
        PIPController* pip = panel->pipController();
        ASSERT_TRUE(qv::test::waitUntil([&] { return panel->previewView()->framesPainted() > 2; }, 10000));
        EXPECT_TRUE(pip->stoppedText().isEmpty());
        ASSERT_TRUE(qv::test::waitUntil([&] { return !pip->stoppedText().isEmpty(); }, 20000));
        EXPECT_EQ(pip->stoppedText(), c.text);
        EXPECT_FALSE(pip->isRunning());
        // The panel shows the words, not the last (coloured) picture nor a black square.
        qv::test::spin(50);
        const QImage shown = panel->previewView()->grab().toImage();
        qv::test::saveTestPicture(shown, QStringLiteral("pip-camera-stopped-%1.png").arg(c.camera));
        EXPECT_TRUE(showsWordsAlone(shown));
        panel->hide();
    }
    EXPECT_TRUE(controller()->isSessionRunning());  // the main camera goes on
}

// The main camera fails after 90 pictures (3 s). On a busy machine it may have failed before the
// panel is shown: the panel then says so from the start, as it does when it fails later.
TEST_F(SecondCameras, TheMainCameraLentToThePanelSaysThereTooThatItStopped) {
    openWith(QV_TEST_FIXTURES_DIR "/stopping-cameras.json");
    controller()->setCurPipCamera(controller()->curVemoCamera());
    auto panel = showPanel<PIPViewController>();
    PIPController* pip = panel->pipController();
    const auto seen = [&] {
        return "the panel painted " + std::to_string(panel->previewView()->framesPainted()) + " pictures and says \"" +
               pip->stoppedText().toStdString() + "\"; the main camera says \"" +
               controller()->cameraStoppedText().toStdString() + "\"";
    };
    ASSERT_TRUE(qv::test::waitUntil(
        [&] { return panel->previewView()->framesPainted() > 2 || !controller()->cameraStoppedText().isEmpty(); },
        10000))
        << seen();
    ASSERT_TRUE(pip->sharesMainCamera());
    ASSERT_TRUE(qv::test::waitUntil([&] { return !pip->stoppedText().isEmpty(); }, 20000)) << seen();
    EXPECT_EQ(pip->stoppedText(), controller()->cameraStoppedText()) << seen();
    ::testing::AssertionResult words = ::testing::AssertionFailure();
    EXPECT_TRUE(qv::test::waitUntil([&] {
                                        words = showsWordsAlone(panel->previewView()->grab().toImage());
                                        return static_cast<bool>(words);
                                    },
                                    10000))
        << words.message() << "; " << seen();
}

TEST_F(SecondCameras, TheMainCameraChosenForThePanelLendsItsFrames) {
    openWith(QV_TEST_SOURCE_DIR "/recorder-devices.json");
    controller()->setCurPipCamera(controller()->curVemoCamera());
    auto panel = showPanel<PIPViewController>();
    ASSERT_TRUE(qv::test::waitUntil([&] { return panel->previewView()->framesPainted() > 2; }, 10000));
    EXPECT_TRUE(panel->pipController()->sharesMainCamera());
    EXPECT_EQ(panel->pipController()->latestFrame()->size(), QSize(640, 360));
}

TEST_F(SecondCameras, WithOneCameraThePanelReportsNoCameraAndShowsNothing) {
    openWith(QV_TEST_SOURCE_DIR "/one-camera.json");
    std::unique_ptr<PIPViewController> panel;
    // Said once the panel's camera queue has found none and handed that back to the main thread.
    const std::string printed = qv::test::printedUntil(
        "noCamerasAvailable", [&] { panel = showPanel<PIPViewController>(); }, 10000);
    EXPECT_NE(printed.find("noCamerasAvailable"), std::string::npos) << printed;
    EXPECT_EQ(panel->previewView()->framesPainted(), 0u);
}

TEST_F(SecondCameras, DocumentCameraFramesReachTheWhiteboardAsJpegDataUrls) {
    openWith(QV_TEST_SOURCE_DIR "/recorder-devices.json");
    QStringList scripts;
    DocCamController::setWhiteboardScriptRunner([&](const QString& script, QObject*) { scripts << script; });
    app::setDocCamSampleBuffer(nullptr);
    EXPECT_EQ(docCamFrameDataURL(), "");

    auto panel = showPanel<DocCamViewController>();
    EXPECT_EQ(scripts, QStringList{"showTunnelWindow(-100, '', 'Document Camera')"});
    ASSERT_TRUE(qv::test::waitUntil([&] { return app::docCamSampleBuffer() != nullptr; }, 10000));
    const QString url = docCamFrameDataURL();
    ASSERT_TRUE(url.startsWith("data:image/jpeg;base64,"));
    QByteArray jpeg = QByteArray::fromBase64(url.mid(int(strlen("data:image/jpeg;base64,"))).toLatin1());
    QBuffer buffer(&jpeg);
    QImageReader reader(&buffer, "jpeg");
    EXPECT_EQ(reader.read().size(), QSize(320, 240));

    // Closing stops the session; the last frame stays for the whiteboard.
    panel->hide();
    EXPECT_EQ(panel->docCamController(), nullptr);
    const auto kept = app::docCamSampleBuffer();
    qv::test::spin(300);
    EXPECT_EQ(app::docCamSampleBuffer(), kept);
    EXPECT_NE(kept, nullptr);
}

// A maker's camera of doc-cameras.json (a camera of its own, beside the main one).
VemoCamera docCamera(const char* fixture, std::size_t index) {
    gst::SyntheticDeviceProvider devices{QString::fromUtf8(fixture)};
    VemoCamera camera(devices.videoDevices().at(index));
    scanPreferredFormats(camera);
    return camera;
}

TEST_F(SecondCameras, ADocumentCameraShowsItsPictureWhicheverOrderItListsItsRatesIn) {
    openWith(QV_TEST_SOURCE_DIR "/recorder-devices.json");
    // Both refuse any rate their 1280-wide format does not list (33 per second among them).
    for (const std::size_t index : {1u, 2u}) {
        const VemoCamera camera = docCamera(QV_TEST_FIXTURES_DIR "/doc-cameras.json", index);
        SCOPED_TRACE(camera.name->toStdString());
        controller()->setCurDocCamera(camera);
        app::setDocCamSampleBuffer(nullptr);
        auto panel = showPanel<DocCamViewController>();
        ASSERT_TRUE(qv::test::waitUntil([&] {
            const auto frame = app::docCamSampleBuffer();
            return frame && frame->size() == QSize(1280, 720);
        }, 15000)) << DocCamController::wordsShown().toStdString();
        // Running once its start is through: the first pictures may come a moment before that.
        EXPECT_TRUE(qv::test::waitUntil([&] { return panel->docCamController()->isRunning(); }, 15000))
            << DocCamController::wordsShown().toStdString();
        EXPECT_EQ(DocCamController::wordsShown(), "");
        panel->hide();
    }
}

TEST_F(SecondCameras, ADocumentCameraWithoutPicturesSaysWhyInTheWhiteboardsWindow) {
    openWith(QV_TEST_SOURCE_DIR "/recorder-devices.json");
    struct Case {
        const char* fixture;
        std::size_t camera;
        const char* words;  // the start of what the window shows
    };
    const Case cases[] = {
        // Its picture is not the size its format lists: it cannot start, and says so in words.
        {QV_TEST_FIXTURES_DIR "/doc-cameras.json", 3,
         "The document camera cannot start: the camera does not give pictures of the size it lists, 1280 x 720"},
        // Its device cannot be opened: the cause its source gave.
        {QV_TEST_FIXTURES_DIR "/doc-cameras.json", 4, "The document camera cannot start: Resource not found."},
        // It starts, then stops.
        {QV_TEST_FIXTURES_DIR "/stopping-cameras.json", 0,
         "The camera stopped sending pictures: Failed after iterations as requested."},
        {QV_TEST_FIXTURES_DIR "/stopping-cameras.json", 1, "The camera stopped sending pictures: its stream ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        controller()->setCurDocCamera(docCamera(c.fixture, c.camera));
        auto panel = showPanel<DocCamViewController>();
        ASSERT_TRUE(qv::test::waitUntil([&] { return !DocCamController::wordsShown().isEmpty(); }, 20000));
        EXPECT_TRUE(DocCamController::wordsShown().startsWith(QString::fromUtf8(c.words)))
            << DocCamController::wordsShown().toStdString();
        // Never caps text.
        EXPECT_FALSE(DocCamController::wordsShown().contains("video/")) << DocCamController::wordsShown().toStdString();
        // The window is sent the words in place of a picture: white on black, no camera colours.
        const auto shown = app::docCamSampleBuffer();
        ASSERT_TRUE(shown);
        EXPECT_TRUE(showsWordsAlone(*shown));
        EXPECT_TRUE(docCamFrameDataURL().startsWith("data:image/jpeg;base64,"));
        qv::test::saveTestPicture(*shown, QStringLiteral("doc-camera-words-%1.png").arg(c.camera));
        panel->hide();
    }
    // A camera that works again replaces the words with its pictures.
    controller()->setCurDocCamera(docCamera(QV_TEST_FIXTURES_DIR "/doc-cameras.json", 2));
    auto panel = showPanel<DocCamViewController>();
    EXPECT_EQ(DocCamController::wordsShown(), "");
    ASSERT_TRUE(qv::test::waitUntil([&] {
        const auto frame = app::docCamSampleBuffer();
        return frame && frame->size() == QSize(1280, 720);
    }, 15000));
}

// The document camera's frame-rate cap, through a controller that shows its choice.
class DocCamFormat : public DocCamController {
public:
    DocCamFormat() : DocCamController(std::nullopt) {}
    using DocCamController::chooseFormat;
};

TEST(DocCamFormatChoice, TheMakersCamerasRunTheirHdFormatAtMost33FramesPerSecond) {
    auto hd = std::make_shared<DeviceFormat>();
    hd->width = 1280;
    hd->height = 720;
    struct Case {
        int maxRate;
        FrameDuration expected;
    } cases[] = {{60, {1, 33}}, {30, {1, 30}}, {33, {1, 33}}};
    DocCamFormat controller;
    for (const Case& c : cases) {
        VemoCamera camera;
        camera.hdFmt = hd;
        camera.hdFps = std::make_shared<FrameRateRange>(FrameRateRange::fromRates(5, 1, c.maxRate, 1));
        DeviceFormatRef format;
        std::optional<FrameDuration> duration;
        controller.chooseFormat(camera, format, duration);
        EXPECT_EQ(format, hd);
        ASSERT_TRUE(duration) << c.maxRate;
        EXPECT_EQ(*duration, c.expected) << c.maxRate;
    }
    VemoCamera plain;  // not one of the maker's: keeps its own format
    DeviceFormatRef format;
    std::optional<FrameDuration> duration;
    controller.chooseFormat(plain, format, duration);
    EXPECT_EQ(format, nullptr);
    EXPECT_FALSE(duration);
}

TEST(DocCamFormatChoice, TheRateIsOneTheFormatListsNotFasterThan33PerSecondWhereItCanBe) {
    auto rate = [](int fps) { return std::make_shared<FrameRateRange>(FrameRateRange::fromRates(fps, 1, fps, 1)); };
    auto range = [](int slowest, int fastest) {
        return std::make_shared<FrameRateRange>(FrameRateRange::fromRates(slowest, 1, fastest, 1));
    };
    struct Case {
        const char* listed;
        std::vector<FrameRateRangeRef> ranges;
        FrameDuration expected;
    };
    const Case cases[] = {
        {"60 then 30", {rate(60), rate(30)}, {1, 30}},
        {"30 then 60", {rate(30), rate(60)}, {1, 30}},
        {"60, 15, 30", {rate(60), rate(15), rate(30)}, {1, 30}},
        {"one rate below", {rate(25)}, {1, 25}},
        {"33 exactly", {rate(60), rate(33)}, {1, 33}},
        {"a range over 33", {range(5, 60)}, {1, 33}},
        {"a range below 33", {range(5, 30)}, {1, 30}},
        {"only rates above 33: the slowest", {rate(60), rate(50)}, {1, 50}},
        {"only a range above 33: its slowest", {range(40, 60)}, {1, 40}},
        {"one rate above 33", {rate(60)}, {1, 60}},
        {"NTSC rates", {std::make_shared<FrameRateRange>(FrameRateRange::fromRates(60000, 1001, 60000, 1001)),
                        std::make_shared<FrameRateRange>(FrameRateRange::fromRates(30000, 1001, 30000, 1001))},
         {1001, 30000}},
    };
    DocCamFormat controller;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        auto hd = std::make_shared<DeviceFormat>();
        hd->width = 1280;
        hd->height = 720;
        hd->frameRateRanges = c.ranges;
        VemoCamera camera;
        camera.hdFmt = hd;
        camera.hdFps = c.ranges.front();  // as the scan stores it: the first listed
        DeviceFormatRef format;
        std::optional<FrameDuration> duration;
        controller.chooseFormat(camera, format, duration);
        EXPECT_EQ(format, hd);
        ASSERT_TRUE(duration);
        EXPECT_EQ(*duration, c.expected) << duration->value << "/" << duration->timescale;
    }
}

}  // namespace qv::capture::test
