#include "capture/gst/SourceDevice.h"

namespace qv::gst {

QString SourceDevice::capsOf(const capture::DeviceFormatRef& format) const {
    for (size_t i = 0; i < formats.size(); ++i)
        if (formats[i] == format) return formatCaps(i);
    return {};
}

bool isWithinMicrophone(GstObject* object) {
    bool found = false;
    for (GstObject* o = object ? GST_OBJECT(gst_object_ref(object)) : nullptr; o;) {
        gchar* name = gst_object_get_name(o);
        found = found || g_strcmp0(name, microphoneElementName) == 0;
        g_free(name);
        GstObject* parent = gst_object_get_parent(o);
        gst_object_unref(o);
        o = parent;
    }
    return found;
}

}  // namespace qv::gst
