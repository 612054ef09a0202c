#pragma once
// tz3src: a live GStreamer source of a TZ3 camera's images through the interface
// library, loaded by file name. Each image is a GRAY16_LE buffer (the camera's 12-bit
// values in the high bits of 16, as the library delivers them), stamped with the
// running time at which it arrived and numbered in GST_BUFFER_OFFSET.
#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_TZ3_SRC (gst_tz3_src_get_type())
G_DECLARE_FINAL_TYPE(GstTz3Src, gst_tz3_src, GST, TZ3_SRC, GstPushSrc)

G_END_DECLS
