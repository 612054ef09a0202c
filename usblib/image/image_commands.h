#pragma once
// The library's own image and USB-interface telegrams, sent through Control_Command.
#include <cstdint>

namespace tz3usb {

// CANCEL_IMAGE_TRANSFER: ends an image transfer running in the camera.
uint32_t Send_Cancel_Image(void* handle);
// READ_IMAGES_FROM_SEGMENT: asks for images first..last of a camera memory segment.
uint32_t Send_Read_Images_from_Segment(void* handle, uint32_t segment, uint32_t first, uint32_t last);
// REQUEST_IMAGE: asks for a new image.
uint32_t Send_Request_Image(void* handle);
// The image command of a transfer: a new image when `first` is 0, else image `first`
// of the segment.
uint32_t AskForImage(void* handle, uint32_t segment, uint32_t first);
// The camera's USB interface parameter (1: 12-bit packed image data). Get answers
// 0x8031101E when the camera answers for another parameter set.
uint32_t Get_USB_Interface_Params(void* handle, uint32_t* value);
uint32_t Set_USB_Interface_Params(void* handle, uint16_t value);

}  // namespace tz3usb
