/*
 * Orders discovered cameras and microphones, and fills an own-brand camera's preferred format and
 * rate fields as it is placed. chooseFormat reads only those stored fields and clamps their
 * durations into the chosen format's own ranges. listedDurationAtLeast and clampInto work on plain
 * frame durations.
 */
#include "capture/core/DeviceChoice.h"

#include <cmath>

#include "state/QtPrint.h"

namespace qv::capture {

bool insertDiscoveredCamera(std::vector<VemoCamera>& cameras, VemoCamera camera) {
    if (camera.isQuorvane) {
        scanPreferredFormats(camera);
        // A Wendle camera always goes to the front, and another own-brand one goes second behind
        // an own-brand leader: plain A, then Wendle W, then plain B give W, B, A.
        const bool behindFront = !cameras.empty() && !camera.isWendle && cameras.front().isQuorvane;
        cameras.insert(cameras.begin() + (behindFront ? 1 : 0), std::move(camera));
        return true;
    }
    // Only cameras of other brands are filtered here; an own-brand camera is kept even without a
    // name.
    if (!camera.name || camera.name->contains(QLatin1String("AppCam"))) {
        const QString shown = camera.name ? QLatin1Char('"') + *camera.name + QLatin1Char('"') : QStringLiteral("nil");
        util::printLine(shown + QStringLiteral(" is a virtual camera."));
        return false;
    }
    cameras.push_back(std::move(camera));
    return true;
}

void insertDiscoveredMic(std::vector<VemoMic>& mics, VemoMic mic) {
    if (mic.isQuorvane) mics.insert(mics.begin(), std::move(mic));
    else mics.push_back(std::move(mic));
}

long long roundHalfAwayFromZero(double value) { return std::llround(value); }

void scanPreferredFormats(VemoCamera& camera) {
    if (!camera.camera) return;
    for (const DeviceFormatRef& format : camera.camera->formats) {
        // A later format of a width overwrites the field, so the last one wins. The range field
        // changes only when that format has a rate above 25, so it may still hold an earlier
        // format's range.
        if (format->mediaSubtype == QLatin1String("yuvs")) continue;
        DeviceFormatRef* formatField = nullptr;
        FrameRateRangeRef* rangeField = nullptr;
        if (format->width == 1920) {
            formatField = &camera.fullHDFmt;
            rangeField = &camera.fullHDFps;
        } else if (format->width == 1280) {
            formatField = &camera.hdFmt;
            rangeField = &camera.hdFps;
        } else if (format->width == 3840) {
            formatField = &camera.ultraHDFmt;
            rangeField = &camera.ultraHDFps;
        } else {
            continue;
        }
        *formatField = format;
        for (const FrameRateRangeRef& range : format->frameRateRanges) {
            // 25.5 rounds to 26 and is taken; 25.4 rounds to 25 and is passed over.
            if (roundHalfAwayFromZero(range->maxFrameRate) > 25) {
                *rangeField = range;
                break;
            }
        }
    }
}

namespace {

bool contains(const DeviceFormat& format, const FrameRateRangeRef& range) {
    for (const auto& r : format.frameRateRanges)
        if (r == range) return true;
    return false;
}

// The range of the format itself that serves a stored range: the stored one when it belongs to
// the format, else the format's own range with the highest rate above 25 frames per second.
FrameRateRangeRef ownRange(const DeviceFormat& format, const FrameRateRangeRef& stored) {
    if (!stored) return nullptr;
    if (contains(format, stored)) return stored;
    // A format without ranges yields null here; of equal highest rates the first listed is kept.
    FrameRateRangeRef best;
    for (const auto& r : format.frameRateRanges)
        if (!best || r->maxFrameRate > best->maxFrameRate) best = r;
    return best;
}

}  // namespace

FrameDuration clampInto(const FrameDuration& d, const FrameRateRange& range) {
    if (compare(d, range.minFrameDuration) < 0) return range.minFrameDuration;
    if (compare(d, range.maxFrameDuration) > 0) return range.maxFrameDuration;
    return d;
}

std::optional<FrameDuration> listedDurationAtLeast(const std::vector<FrameRateRangeRef>& ranges,
                                                 const FrameDuration& shortest) {
    std::optional<FrameDuration> within;   // the fastest rate not faster than the limit
    std::optional<FrameDuration> slowest;  // of all rates offered
    for (const FrameRateRangeRef& range : ranges) {
        // A range with a zero or negative part counts neither as within the limit nor as the
        // slowest.
        if (!range || range->minFrameDuration.value <= 0 || range->minFrameDuration.timescale <= 0 ||
            range->maxFrameDuration.value <= 0 || range->maxFrameDuration.timescale <= 0)
            continue;
        const FrameDuration nearest = clampInto(shortest, *range);
        // With the limit 1/30, a range 1/60...1/15 clamps it to 1/30 and qualifies, while a single
        // 1/60 stays shorter and counts only toward the slowest.
        if (compare(nearest, shortest) >= 0 && (!within || compare(nearest, *within) < 0)) within = nearest;
        if (!slowest || compare(range->maxFrameDuration, *slowest) > 0) slowest = range->maxFrameDuration;
    }
    return within ? within : slowest;
}

std::optional<FormatChoice> chooseFormat(const VemoCamera& camera, bool fullHD, bool ultraHD) {
    DeviceFormatRef format;
    FrameRateRangeRef range;
    if (fullHD && camera.fullHDFmt) {
        format = camera.fullHDFmt;
        range = camera.fullHDFps;
    } else if (ultraHD && camera.ultraHDFmt) {
        format = camera.ultraHDFmt;
        range = camera.ultraHDFps;
    } else if (camera.hdFmt) {
        format = camera.hdFmt;
        range = camera.hdFps;
    } else {
        return std::nullopt;
    }
    FormatChoice choice;
    choice.format = format;
    const FrameRateRangeRef own = ownRange(*format, range);
    // Then the choice carries the format alone, and hasFrameRate is false.
    if (!own) return choice;
    FrameDuration maxDuration = range->maxFrameDuration;
    FrameDuration minDuration = range->minFrameDuration;
    // Outside the Wendle line the shortest duration becomes the shorter of 1/30 and the stored
    // longest: 1/60...1/5 gives 1/30, a fixed 1/60 keeps 1/60.
    if (!camera.isWendle) {
        const FrameDuration thirtieth{1, 30};
        minDuration = compare(thirtieth, range->maxFrameDuration) < 0 ? thirtieth : range->maxFrameDuration;
    }
    choice.minFrameDuration = clampInto(minDuration, *own);
    choice.maxFrameDuration = clampInto(maxDuration, *own);
    return choice;
}

}  // namespace qv::capture
