#pragma once
// A capture device that this library knows how to open: it makes the source element and the
// caps of each of its formats.
#include <QString>

#include <vector>

#include "capture/core/DeviceRecords.h"
#include "capture/gst/GstPtr.h"

namespace qv::gst {

class SourceDevice : public capture::CaptureDevice {
public:
    // A new source element (or bin with one source pad) for this device; null on failure.
    virtual ElementPtr createSource() const = 0;
    // The caps of format `index` without frame rate, e.g. "image/jpeg, width=1920, height=1080".
    QString formatCaps(size_t index) const { return index < capsOfFormats.size() ? capsOfFormats[index] : QString(); }
    QString capsOf(const capture::DeviceFormatRef& format) const;

    std::vector<QString> capsOfFormats;  // parallel to `formats`
};

// The name a session gives its microphone's source element, so that its errors and the end of its
// stream are told apart from the picture's; and whether `object` is that element or lies inside it.
inline constexpr const char* microphoneElementName = "microphone";
bool isWithinMicrophone(GstObject* object);

// Gives `pipeline` the system's monotonic clock for good. A pipeline otherwise takes the clock of
// a source that provides one (a sound server's microphone does), and a microphone chosen away or
// gone would take the pipeline's time with it: every live picture source would wait on a clock
// that no longer moves.
void keepSystemClock(GstElement* pipeline);

// Stops, from a thread of its own, the microphone source that `object` lies within, and keeps it
// stopped whatever the pipeline does next: a sound server's source that lost its server reports
// the loss for every piece of sound it fails to read, as long as it runs. Safe to call on the
// source's own streaming thread (where it reports); does nothing outside a microphone.
void stopMicrophoneOf(GstObject* object);

}  // namespace qv::gst
