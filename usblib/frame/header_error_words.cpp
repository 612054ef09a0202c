// The error words the public header names for host programs are the library's own: a
// header whose words drift from them does not build.
#include "protocol/error_words.h"
#include "usblib/include/tz3_usb.h"

namespace usb = protocol::usb;

static_assert(TZ3_USB_E_UNKNOWN_STATUS_REQUEST == usb::kUnknownStatusRequest);
static_assert(TZ3_USB_E_IMAGE_QUEUE_TIMEOUT == usb::kImageQueueTimeout);
static_assert(TZ3_USB_E_WRONG_PARAMETER == usb::kWrongParameter);
static_assert(TZ3_USB_E_OPEN_OR_MUTEX == usb::kOpenOrMutex);
static_assert(TZ3_USB_E_LOG_FILE_OPEN == usb::kLogFileOpen);
static_assert(TZ3_USB_E_TIMEOUT == usb::kTimeout);
static_assert(TZ3_USB_E_DEVICE_NOT_FOUND == usb::kDeviceNotFound);
static_assert(TZ3_USB_E_CHECKSUM_OR_SIZE == usb::kChecksumOrSize);
static_assert(TZ3_USB_E_WRONG_RESPONSE_CODE == usb::kWrongResponseCode);
static_assert(TZ3_USB_E_CANCELLED == usb::kCancelled);
static_assert(TZ3_USB_E_RESPONSE_BUFFER_TOO_SMALL == usb::kResponseBufferTooSmall);
static_assert(TZ3_USB_E_IMAGE_LOST == usb::kImageLost);
