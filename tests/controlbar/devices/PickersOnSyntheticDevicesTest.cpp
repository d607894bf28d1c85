// The Settings popover's pickers on the synthetic devices: the plain webcam chosen in the
// main-camera picker restarts the preview on it, and the line-in chosen in the microphone picker
// is what the next camera movie records.
#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QComboBox>

#include <cstdlib>
#include <string>

#include "BarOnDevices.h"

using namespace qv;
namespace nt = app::notification;

namespace {

// What a movie's sound track holds: its loudest 16-bit sample (-1 without any sample) and how its
// reading ended.
struct Loudness {
    int loudest = -1;
    long samples = 0;
    std::string ending;
};

// Reads the whole sound track, however long a busy machine takes to start the decoder (at most two
// minutes), up to its end or the decoder's error.
Loudness loudestSample(const QString& path) {
    gst_init(nullptr, nullptr);
    Loudness result;
    GError* error = nullptr;
    const QString description = QStringLiteral(
        "filesrc location=\"%1\" ! decodebin ! audioconvert ! audio/x-raw,format=S16LE ! appsink name=out sync=false")
                                    .arg(path);
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline) {
        result.ending = error ? error->message : "no reading pipeline";
        g_clear_error(&error);
        return result;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const gint64 deadline = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
    while (result.ending.empty()) {
        if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND / 10)) {
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const auto* samples = reinterpret_cast<const gint16*>(map.data);
                for (gsize i = 0; i < map.size / 2; ++i)
                    result.loudest = std::max(result.loudest, std::abs(int(samples[i])));
                result.samples += long(map.size / 2);
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        } else if (gst_app_sink_is_eos(GST_APP_SINK(sink))) {
            result.ending = "the end of the track";
        } else if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError* cause = nullptr;
            gst_message_parse_error(message, &cause, nullptr);
            result.ending = std::string("the decoder's error: ") + (cause ? cause->message : "?");
            g_clear_error(&cause);
            gst_message_unref(message);
        } else if (g_get_monotonic_time() > deadline) {
            result.ending = "two minutes without the end of the track";
        }
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return result;
}

class PickersOnDevices : public test::BarOnDevices {
protected:
    QComboBox* openPicker(const char* name) {
        bar->model().showPopoverSettings = true;
        emit bar->model().changed();
        EXPECT_TRUE(test::waitUntil([&] { return bar->popover("Settings")->isVisible(); }));
        for (auto* c : bar->popover("Settings")->findChildren<QComboBox*>(name))
            if (c->isVisibleTo(bar->popover("Settings"))) return c;
        return nullptr;
    }
    // Chooses the entry with that text as the presenter does.
    static void choose(QComboBox* picker, const QString& text) {
        const int index = picker->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    }
};

// Whether most of the picture is the webcam's black background (the own-brand camera shows
// colour bars).
bool mostlyDark(const QImage& image) {
    int dark = 0, total = 0;
    for (int y = 0; y < image.height(); y += 16)
        for (int x = 0; x < image.width(); x += 16, ++total) dark += qGray(image.pixel(x, y)) < 40;
    return total > 0 && dark * 10 > total * 7;
}

TEST_F(PickersOnDevices, PlainWebcamChosenInThePickerRestartsThePreviewOnIt) {
    ASSERT_EQ(controller()->curVemoCamera()->name, "Quorvane Pimlet V5");
    EXPECT_FALSE(mostlyDark(preview()->grab().toImage())) << "colour bars first";
    QComboBox* picker = openPicker("mainCameraPicker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->currentText(), "Quorvane Pimlet V5");
    choose(picker, "Plain USB Webcam");
    ASSERT_TRUE(test::waitUntil([&] { return started() == 2; }, 20000));
    EXPECT_EQ(received.back().userInfo.value("vemoCamera").value<capture::VemoCamera>().name, "Plain USB Webcam");
    const auto painted = preview()->framesPainted();
    ASSERT_TRUE(test::waitUntil([&] { return preview()->framesPainted() > painted + 3; }, 10000));
    ASSERT_TRUE(test::waitUntil([&] { return mostlyDark(preview()->grab().toImage()); }, 10000))
        << "the window shows the webcam's picture";

    // Choosing it again changes nothing.
    choose(openPicker("mainCameraPicker"), "Plain USB Webcam");
    test::spin(500);
    EXPECT_EQ(started(), 2);
}

TEST_F(PickersOnDevices, LineInChosenInThePickerIsRecordedByTheNextMovie) {
    // A small picture keeps the movie quick to write on a busy machine.
    app::applyResolution(QStringLiteral("720P@30fps"));
    ASSERT_EQ(controller()->curVemoMic()->name, "Synthetic Room Mic");
    choose(openPicker("microphonePicker"), "Synthetic Line In");
    ASSERT_TRUE(test::waitUntil([&] { return started() == 2; }, 20000));
    EXPECT_EQ(controller()->curVemoMic()->name, "Synthetic Line In");
    ASSERT_TRUE(test::waitUntil([&] { return controller()->hasSound(); }, 10000));

    bar->model().startRecording(controlbar::ControlBarModel::Recording::Movie);
    ASSERT_TRUE(bar->model().isRecording);
    const auto captured = controller()->framesCaptured();
    ASSERT_TRUE(test::waitUntil([&] { return controller()->framesCaptured() > captured + 15; }, 20000));
    bar->model().stopRecording();
    ASSERT_TRUE(test::waitUntil([&] {
        return std::any_of(received.begin(), received.end(), [](const app::Notification& n) { return n.name == nt::VideoRecorded; });
    }, 150000));  // a busy machine can take a minute to finish a movie file
    const QUrl url = std::find_if(received.begin(), received.end(), [](const app::Notification& n) {
                         return n.name == nt::VideoRecorded;
                     })->userInfo.value("url").toUrl();
    const Loudness sound = loudestSample(url.toLocalFile());
    EXPECT_GT(sound.loudest, 1000) << "the line-in's tone, not the room microphone's silence: " << sound.samples
                                   << " samples read until " << sound.ending;
}

}  // namespace
