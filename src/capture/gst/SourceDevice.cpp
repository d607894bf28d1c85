#include "capture/gst/SourceDevice.h"

namespace qv::gst {

QString SourceDevice::capsOf(const capture::DeviceFormatRef& format) const {
    for (size_t i = 0; i < formats.size(); ++i)
        if (formats[i] == format) return formatCaps(i);
    return {};
}

namespace {

// The microphone element that `object` is or lies within, with a reference; null outside one.
GstElement* microphoneOf(GstObject* object) {
    for (GstObject* o = object ? GST_OBJECT(gst_object_ref(object)) : nullptr; o;) {
        gchar* name = gst_object_get_name(o);
        const bool found = g_strcmp0(name, microphoneElementName) == 0 && GST_IS_ELEMENT(o);
        g_free(name);
        if (found) return GST_ELEMENT(o);
        GstObject* parent = gst_object_get_parent(o);
        gst_object_unref(o);
        o = parent;
    }
    return nullptr;
}

}  // namespace

void keepSystemClock(GstElement* pipeline) {
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    gst_object_unref(clock);
}

void stopMicrophoneOf(GstObject* object) {
    GstElement* microphone = microphoneOf(object);
    if (!microphone) return;
    // The call holds its own reference to the element until it has run.
    gst_element_call_async(
        microphone,
        [](GstElement* element, gpointer) {
            gst_element_set_locked_state(element, TRUE);
            gst_element_set_state(element, GST_STATE_NULL);
        },
        nullptr, nullptr);
    gst_object_unref(microphone);
}

bool isWithinMicrophone(GstObject* object) {
    GstElement* microphone = microphoneOf(object);
    if (microphone) gst_object_unref(microphone);
    return microphone != nullptr;
}

}  // namespace qv::gst
