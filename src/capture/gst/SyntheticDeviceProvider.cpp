/*
 * Serves capture devices described in a JSON fixture instead of real hardware. The constructor
 * reads the fixture's cameras and microphones into SyntheticCamera and SyntheticMicrophone
 * records, filling each camera's formats, frame-rate ranges and, in the same order, the caps of
 * each format. When a session opens a device, createSource turns the record into a live GStreamer
 * test source built from a pipeline description. makeDeviceProvider uses the fixture only when the
 * environment variable names one, and falls back to a provider with no devices when the fixture
 * cannot be used.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <stdexcept>

#include "state/QtPrint.h"
#include "capture/gst/DeviceProviders.h"
#include "capture/gst/SourceDevice.h"

namespace qv::gst {

namespace {

// The raw or encoded caps a synthetic source gives for a four-character subtype.
QString capsForSubtype(const QString& subtype, int width, int height) {
    // Shared size suffix; for example, ("yuvs", 640, 480) gives "video/x-raw, format=(string)YUY2,
    // width=(int)640, height=(int)480".
    const QString size = QStringLiteral(", width=(int)%1, height=(int)%2").arg(width).arg(height);
    if (subtype == QLatin1String("jpeg")) return QStringLiteral("image/jpeg") + size;
    // Every subtype other than the three named ones, the default "420v" included, is given as
    // NV12.
    QString raw = QStringLiteral("NV12");
    if (subtype == QLatin1String("yuvs")) raw = QStringLiteral("YUY2");
    else if (subtype == QLatin1String("BGRA")) raw = QStringLiteral("BGRx");
    return QStringLiteral("video/x-raw, format=(string)%1").arg(raw) + size;
}

// One caps structure per listed range: a single rate, or every rate between two.
QString listedRatesCaps(const std::vector<capture::DeviceFormatRef>& formats) {
    // Rates come from frame durations as timescale over value, so the shortest duration is the
    // fastest rate: a duration of value 1 over timescale 30 gives "30/1". A range from 1/15 to
    // 1/30 becomes "[15/1, 30/1]", slowest first as GStreamer ranges need.
    QStringList structures;
    for (const auto& f : formats)
        for (const auto& r : f->frameRateRanges) {
            const QString fastest = QStringLiteral("%1/%2").arg(r->minFrameDuration.timescale).arg(r->minFrameDuration.value);
            const QString slowest = QStringLiteral("%1/%2").arg(r->maxFrameDuration.timescale).arg(r->maxFrameDuration.value);
            structures << QStringLiteral("video/x-raw, width=(int)%1, height=(int)%2, framerate=(fraction)%3")
                              .arg(f->width)
                              .arg(f->height)
                              .arg(fastest == slowest ? fastest : QStringLiteral("[%1, %2]").arg(slowest, fastest));
        }
    // Structures joined by "; " form a single caps that accepts any of them.
    return structures.join(QStringLiteral("; "));
}

// A video device whose source is videotestsrc with the fixture's pattern, optionally narrowed to
// the listed rates.
class SyntheticCamera : public SourceDevice {
public:
    QString pattern = QStringLiteral("smpte");
    bool listedRatesOnly = false;

    ElementPtr createSource() const override {
        ensureInitialized();
        // A motion-JPEG format is really encoded, so the decoding branch runs as with a webcam.
        bool anyJpeg = false;
        // A single JPEG format is enough to encode the whole source's output.
        for (const auto& f : formats) anyJpeg = anyJpeg || f->mediaSubtype == QLatin1String("jpeg");
        QString test = QStringLiteral("videotestsrc is-live=true pattern=%1").arg(pattern);
        // The filter sits before any encoder, so its raw caps constrain the test source's own
        // output.
        if (listedRatesOnly) test += QStringLiteral(" ! capsfilter caps=\"%1\"").arg(listedRatesCaps(formats));
        const QString description =
            anyJpeg ? test + QStringLiteral(" ! video/x-raw,format=I420 ! jpegenc quality=60") : test;
        GError* raw = nullptr;
        // TRUE ghosts the unlinked pads, so the bin exposes the last element's source pad.
        GstElement* bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &raw);
        // Owns any GError so it is freed on every return path, including when a bin was still
        // made.
        ErrorPtr error(raw);
        if (!bin) return nullptr;
        // The parsed bin starts with a floating reference; sinking it lets ElementPtr hold the
        // only reference.
        return ElementPtr(GST_ELEMENT(gst_object_ref_sink(bin)));
    }
};

class SyntheticMicrophone : public SourceDevice {
public:
    // The wave, and whatever follows it in a pipeline description ("sine num-buffers=130" ends
    // the stream, "sine ! identity error-after=130" fails it, "sine ! fakesink filesrc
    // location=/missing" gives a source that cannot start), as a camera's pattern does.
    QString wave = QStringLiteral("sine");
    // The wave text is pasted unquoted into the description, which is what lets it carry further
    // elements.
    ElementPtr createSource() const override {
        ensureInitialized();
        const QString description = QStringLiteral("audiotestsrc is-live=true volume=0.1 wave=%1").arg(wave);
        GError* raw = nullptr;
        GstElement* bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &raw);
        ErrorPtr error(raw);
        if (!bin) return nullptr;
        return ElementPtr(GST_ELEMENT(gst_object_ref_sink(bin)));
    }
};

capture::FrameRateRangeRef rangeFrom(const QJsonArray& pair) {
    // Rates as decimals; 29.97 and friends become their exact NTSC fractions.
    auto fraction = [](double rate, std::int32_t& num, std::int32_t& den) {
        if (std::abs(rate - std::round(rate)) < 1e-9) {
            num = std::int32_t(std::round(rate));
            den = 1;
            return;
        }
        const double ntsc = rate * 1001.0 / 1000.0;
        if (std::abs(ntsc - std::round(ntsc)) < 1e-3) {
            num = std::int32_t(std::round(ntsc)) * 1000;
            den = 1001;
            return;
        }
        num = std::int32_t(std::round(rate * 1000.0));
        den = 1000;
    };
    std::int32_t minNum, minDen, maxNum, maxDen;
    fraction(pair.at(0).toDouble(), minNum, minDen);
    fraction(pair.at(1).toDouble(), maxNum, maxDen);
    return std::make_shared<capture::FrameRateRange>(capture::FrameRateRange::fromRates(minNum, minDen, maxNum, maxDen));
}

}  // namespace

// Throws std::runtime_error when the file cannot be opened or is not a JSON object; missing
// "cameras" or "microphones" arrays simply yield no devices of that kind.
SyntheticDeviceProvider::SyntheticDeviceProvider(const QString& fixturePath) {
    QFile file(fixturePath);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + fixturePath.toStdString());
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) throw std::runtime_error(parseError.errorString().toStdString());
    const QJsonObject root = doc.object();
    for (const QJsonValue& value : root.value(QLatin1String("cameras")).toArray()) {
        const QJsonObject o = value.toObject();
        auto camera = std::make_shared<SyntheticCamera>();
        camera->kind = capture::CaptureDevice::Kind::Video;
        camera->localizedName = o.value(QLatin1String("name")).toString();
        camera->uniqueID = o.value(QLatin1String("uniqueID")).toString();
        // Absent keys take defaults: pattern "smpte", active format 0, all rates allowed.
        camera->pattern = o.value(QLatin1String("pattern")).toString(QStringLiteral("smpte"));
        camera->activeFormatIndex = o.value(QLatin1String("activeFormat")).toInt(0);
        camera->listedRatesOnly = o.value(QLatin1String("listedRatesOnly")).toBool(false);
        for (const QJsonValue& fv : o.value(QLatin1String("formats")).toArray()) {
            const QJsonObject f = fv.toObject();
            auto format = std::make_shared<capture::DeviceFormat>();
            format->mediaSubtype = f.value(QLatin1String("subtype")).toString(QStringLiteral("420v"));
            format->width = f.value(QLatin1String("width")).toInt();
            format->height = f.value(QLatin1String("height")).toInt();
            for (const QJsonValue& rv : f.value(QLatin1String("frameRates")).toArray())
                format->frameRateRanges.push_back(rangeFrom(rv.toArray()));
            // Pushed just before the format so capsOfFormats stays index-parallel to formats,
            // which formatCaps and capsOf rely on.
            camera->capsOfFormats.push_back(capsForSubtype(format->mediaSubtype, format->width, format->height));
            camera->formats.push_back(std::move(format));
        }
        cameras_.push_back(std::move(camera));
    }
    for (const QJsonValue& value : root.value(QLatin1String("microphones")).toArray()) {
        const QJsonObject o = value.toObject();
        auto mic = std::make_shared<SyntheticMicrophone>();
        mic->kind = capture::CaptureDevice::Kind::Audio;
        mic->localizedName = o.value(QLatin1String("name")).toString();
        mic->uniqueID = o.value(QLatin1String("uniqueID")).toString();
        mic->wave = o.value(QLatin1String("wave")).toString(QStringLiteral("sine"));
        mics_.push_back(std::move(mic));
    }
}

// The variable's value is the fixture path; when it is empty or unset, the real devices are
// listed.
std::unique_ptr<capture::DeviceProvider> makeDeviceProvider() {
    const QByteArray fixture = qgetenv(syntheticDevicesVariable);
    if (fixture.isEmpty()) return std::make_unique<MonitorDeviceProvider>();
    try {
        return std::make_unique<SyntheticDeviceProvider>(QString::fromLocal8Bit(fixture));
    } catch (const std::exception& e) {
        util::printLine(QStringLiteral("Synthetic devices unusable:"), QString::fromLocal8Bit(fixture), e.what());
        // A broken fixture gives no devices at all, so the real devices are not listed in its
        // place.
        struct Empty : capture::DeviceProvider {
            std::vector<capture::CaptureDeviceRef> videoDevices() override { return {}; }
            std::vector<capture::CaptureDeviceRef> audioDevices() override { return {}; }
        };
        return std::make_unique<Empty>();
    }
}

}  // namespace qv::gst
