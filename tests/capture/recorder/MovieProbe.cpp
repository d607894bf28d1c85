/*
 * Reads recorded MP4 files the way a player would, for tests. It combines a raw walk over
 * top-level box headers, GStreamer's discoverer for duration and stream caps, and a shared pull
 * loop. That loop sets a filesrc's location in a parsed pipeline ending in an appsink and hands
 * each sample to a callback. The packet readers take encoded buffers straight from qtdemux and
 * stop once the pipeline reports an error, so a file still being written yields what its whole
 * fragments hold. The decoding readers go through h264parse and avdec_h264 and end on end of
 * stream or on silence. GStreamer is initialised on first use.
 */
#include "MovieProbe.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>

#include <QFile>
#include <QUrl>

namespace qv::test {

namespace {

// Each box starts with a 32-bit big-endian size and a four-letter type; the walk jumps by that
// size, so a 24-byte box at offset 0 leads to the next header at offset 24.
QStringList readTopLevelBoxes(const QString& path) {
    QStringList boxes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return boxes;
    const qint64 size = file.size();
    qint64 offset = 0;
    while (offset + 8 <= size) {
        file.seek(offset);
        // Sixteen bytes are read so a 64-bit size, if announced, is already at hand.
        const QByteArray header = file.read(16);
        if (header.size() < 8) break;
        quint64 boxSize = (quint64(quint8(header[0])) << 24) | (quint64(quint8(header[1])) << 16) |
                          (quint64(quint8(header[2])) << 8) | quint64(quint8(header[3]));
        // The type is listed before its size is checked, so a box cut short at the end of the file
        // still shows up.
        boxes << QString::fromLatin1(header.mid(4, 4));
        // A size of 1 means the real size follows in bytes 8 to 15; with fewer bytes read, boxSize
        // stays 1 and the check below ends the walk.
        if (boxSize == 1 && header.size() == 16) {
            boxSize = 0;
            for (int i = 8; i < 16; ++i) boxSize = (boxSize << 8) | quint8(header[i]);
        }
        // Sizes below 8, including 0, would not move the offset past the header, so the walk stops
        // there.
        if (boxSize < 8) break;
        offset += qint64(boxSize);
    }
    return boxes;
}

// Runs `description` (with a filesrc named "src" and an appsink named "sink") over `path` and
// hands every sample to `take` until the end of the stream, or until no sample comes for `wait`.
// With `endAtError` it also ends once the pipeline fails (a file still being written ends in a
// fragment not yet whole), after the samples that came before the failure: for pipelines where
// nothing stands between the demuxer and the sink, which has each sample before any failure.
template <typename Take>
void pullAll(const QString& path, const char* description, Take take, GstClockTime wait = 10 * GST_SECOND,
             bool endAtError = false) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description, &error);
    // A description that does not parse leaves the callback uncalled, so callers return their
    // empty defaults.
    if (error) {
        g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        return;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    const QByteArray location = QFile::encodeName(path);
    g_object_set(src, "location", location.constData(), nullptr);
    gst_object_unref(src);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // With endAtError, the wait is cut into 50 ms slices so the bus can be checked for an error
    // between them. A 10 s wait thus becomes up to 200 short pulls.
    const GstClockTime step = endAtError ? 50 * GST_MSECOND : wait;
    bool failed = false;
    // `waited` is reset on every sample, so `wait` bounds the silence after the last sample, not
    // the whole run.
    for (GstClockTime waited = 0; waited < wait;) {
        // Once failed, pulls no longer block: only samples already queued are drained, and the
        // first empty pull ends the loop.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), failed ? 0 : step);
        if (sample) {
            take(sample);
            gst_sample_unref(sample);
            waited = 0;
            continue;
        }
        if (failed || !endAtError || gst_app_sink_is_eos(GST_APP_SINK(sink))) break;
        if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            gst_message_unref(message);
            failed = true;  // what came before is taken, then the pull ends
            continue;
        }
        waited += step;
    }
    gst_object_unref(bus);
    gst_object_unref(sink);
    // The pipeline is brought to NULL before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

}  // namespace

MovieFacts probeMovie(const QString& path) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    MovieFacts facts;
    // Boxes are listed even when the discoverer cannot read the file.
    facts.topLevelBoxes = readTopLevelBoxes(path);
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
    if (!discoverer) {
        facts.error = error ? QString::fromUtf8(error->message) : QStringLiteral("no discoverer");
        if (error) g_error_free(error);
        return facts;
    }
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri.constData(), &error);
    if (error) {
        facts.error = QString::fromUtf8(error->message);
        g_error_free(error);
    }
    // `readable` is set only for a fully successful discovery; an error message may still be kept
    // alongside a partial result.
    if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
        facts.readable = true;
        facts.duration = double(gst_discoverer_info_get_duration(info)) / double(GST_SECOND);
        GList* videos = gst_discoverer_info_get_video_streams(info);
        if (videos) {
            // Only the first video stream and, below, the first audio stream are described.
            auto* video = GST_DISCOVERER_VIDEO_INFO(videos->data);
            facts.width = int(gst_discoverer_video_info_get_width(video));
            facts.height = int(gst_discoverer_video_info_get_height(video));
            GstCaps* caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(video));
            facts.videoCodec = QString::fromUtf8(gst_structure_get_name(gst_caps_get_structure(caps, 0)));
            gst_caps_unref(caps);
        }
        gst_discoverer_stream_info_list_free(videos);
        GList* audios = gst_discoverer_info_get_audio_streams(info);
        if (audios) {
            GstCaps* caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(audios->data));
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            facts.audioCodec = QString::fromUtf8(gst_structure_get_name(s));
            // audioMpegVersion stays 0 when the caps carry no mpegversion.
            gst_structure_get_int(s, "mpegversion", &facts.audioMpegVersion);
            gst_caps_unref(caps);
        }
        gst_discoverer_stream_info_list_free(audios);
    }
    if (info) gst_discoverer_info_unref(info);
    g_object_unref(discoverer);
    return facts;
}

// The result is the latest decoded frame's time plus its duration; a last frame at 3.40 s lasting
// 0.04 s gives 3.44. It ends after 5 s without a new frame, since errors do not end this pull.
double playableVideoSeconds(const QString& path) {
    double end = 0;
    pullAll(
        path,
        "filesrc name=src ! qtdemux name=demux demux.video_0 ! h264parse ! avdec_h264 ! "
        "appsink name=sink sync=false",
        [&](GstSample* sample) {
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (buffer && GST_BUFFER_PTS_IS_VALID(buffer)) {
                GstClockTime t = GST_BUFFER_PTS(buffer);
                if (GST_BUFFER_DURATION_IS_VALID(buffer)) t += GST_BUFFER_DURATION(buffer);
                end = std::max(end, double(t) / double(GST_SECOND));
            }
        },
        5 * GST_SECOND);
    return end;
}

namespace {

// Hands each encoded packet with a presentation time of the file's first `media` track to `take`.
template <typename Take>
void eachPacket(const QString& path, const char* media, Take take) {
    // Builds a pad name such as "demux.video_0", the demuxer's first track of that kind.
    const QByteArray description = QByteArray("filesrc name=src ! qtdemux name=demux demux.") + media +
                                   "_0 ! appsink name=sink sync=false";
    pullAll(
        path, description.constData(),
        [&](GstSample* sample) {
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (buffer && GST_BUFFER_PTS_IS_VALID(buffer)) take(buffer);
        },
        10 * GST_SECOND, /*endAtError=*/true);
}

}  // namespace

std::vector<double> packetTimes(const QString& path, const char* media) {
    std::vector<double> times;
    // Times stay in the order the demuxer delivers them, unsorted.
    eachPacket(path, media, [&](GstBuffer* buffer) { times.push_back(double(GST_BUFFER_PTS(buffer)) / double(GST_SECOND)); });
    return times;
}

double trackEnd(const QString& path, const char* media) {
    GstClockTime end = 0;
    eachPacket(path, media, [&](GstBuffer* buffer) {
        // A packet without a duration ends at its own time, so a packet at 2.0 s adds nothing
        // beyond 2.0.
        const GstClockTime duration = GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0;
        end = std::max(end, GST_BUFFER_PTS(buffer) + duration);
    });
    return double(end) / double(GST_SECOND);
}

std::vector<DecodedFrame> decodedFrames(const QString& path, double from, double to) {
    std::vector<DecodedFrame> frames;
    pullAll(path,
            "filesrc name=src ! qtdemux name=demux demux.video_0 ! h264parse ! avdec_h264 ! videoconvert ! "
            "video/x-raw,format=RGB ! appsink name=sink sync=false",
            [&](GstSample* sample) {
                GstBuffer* buffer = gst_sample_get_buffer(sample);
                if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return;
                const double time = double(GST_BUFFER_PTS(buffer)) / double(GST_SECOND);
                // The range is half-open: a frame at exactly `to` is left out.
                if (time < from || time >= to) return;
                const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
                int width = 0, height = 0;
                gst_structure_get_int(s, "width", &width);
                gst_structure_get_int(s, "height", &height);
                GstMapInfo map;
                if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
                // Each row is padded to a multiple of four bytes: a width of 641 gives 1923 bytes,
                // padded to 1924.
                const int stride = (width * 3 + 3) & ~3;  // GStreamer's RGB rows are 4-byte aligned
                // The copy is needed because the QImage only wraps the mapped memory, which is
                // unmapped on the next line.
                frames.push_back({time, QImage(map.data, width, height, stride, QImage::Format_RGB888).copy()});
                gst_buffer_unmap(buffer, &map);
            });
    return frames;
}

}  // namespace qv::test
