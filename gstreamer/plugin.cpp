// libgsttz3.so: the plugin that holds tz3src.
#include <gst/gst.h>

#include "gstreamer/tz3_src.h"
#include "tz3/version.h"

namespace {

gboolean PluginInit(GstPlugin* plugin) {
    return gst_element_register(plugin, "tz3src", GST_RANK_NONE, GST_TYPE_TZ3_SRC);
}

}  // namespace

// The plugin description's source module.
#define PACKAGE "vrd-utility"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tz3, "TZ3 camera images through the camera's USB interface library",
                  PluginInit, TZ3_VERSION_STRING, "Proprietary", "VRD Utility", "https://veq.example/")
