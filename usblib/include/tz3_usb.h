/* The camera's USB interface library, libTz3_Usb.so (Tz3_Usb.dll on Windows).
 *
 * Programs load the library by file name and bind these exports by name. Every export
 * returns a 32-bit error word, 0 for success; the library's own words are named below
 * (TZ3_USB_E_...). A camera is opened by its device number (0 to 31) and addressed
 * afterwards by the handle that the open returns. Callers own every buffer they pass; an
 * image buffer and its status word must stay valid until the request's event is signalled.
 *
 * Ownership. The library keeps none of the host's pointers beyond the call but an image
 * request's (Set_Image_Buffer's event, buffer and status word, until it signals that
 * event) and the error callback (until it is replaced). Every other buffer, array and
 * file name is used during the call only (Get_Image_Queued's but in one case, see there).
 * The host creates and closes its events (the helpers below serve); the library signals
 * and resets them, never closes one. A handle is the library's: the host hands it back
 * unchanged and ends it with Close_Cam. The text that the error callback receives is the
 * library's and lives until the callback returns.
 *
 * Events on Linux: the event given to Set_Image_Buffer is an eventfd file descriptor
 * (made with eventfd(0, EFD_NONBLOCK), though one without EFD_NONBLOCK serves too)
 * carried in the void* argument. The library signals it by writing 1 and resets it by
 * reading it empty, never waiting; the host waits for it with
 * poll or select. On Windows it is an event handle (CreateEvent); the library signals
 * it with SetEvent. The inline helpers below create, wait for and close such an event
 * on either system.
 *
 * Threads. Every export may be called from any thread. Calls on different devices never
 * wait for one another, except that opens and closes are taken one at a time across the
 * process (only for the moment they change the device table, not for their transfers).
 * On one device:
 *   - Control_Command, Set_Timeouts, Set_Image_Buffer, Get_Pending_Buffer, Cancel_Images,
 *     Get_Transfer_Parameters, Set_Transfer_Parameters, Driver_Status_Info and
 *     Get_Generation_Count may overlap; commands take turns on the device mutex.
 *   - Get_Image_Queued calls are taken one at a time: a second call waits until the
 *     first has returned, then runs. Each returns its own images in its own buffer.
 *   - Close_Cam may overlap any call but an open of the same device: a call that began
 *     before it ends before the device is freed (the close waits for it, with time
 *     limits), and a call that follows it returns 0x80312006.
 *   - Open_Cam / Open_Cam_Ext and Close_Cam of the same device must not be called from
 *     several threads at once. Where they are, one of them proceeds and the others
 *     return 0x80312006 (close) or 0xA0312002 (open); nothing crashes.
 *
 * Pointers. A NULL pointer where the export needs memory (a handle's place, a command or
 * answer buffer with a non-zero length, an image buffer with a non-zero size, an event,
 * the time-outs or parameters that the length covers, status info or its length,
 * Get_Generation_Count's count) is refused with 0xA0312001 and nothing is done. A NULL
 * status word (Set_Image_Buffer) or count (Get_Pending_Buffer) is not refused: nothing
 * is written there.
 *
 * A system that fails the library itself (memory exhausted, a thread, event or mutex
 * refused) is answered with 0xA0312002 by Open_Cam, Open_Cam_Ext, Control_Command,
 * Set_Image_Buffer, Get_Image_Queued and Get/Set_Transfer_Parameters, with 0xA0312005 by
 * Cancel_Images and with 0x80312006 by the other exports that take a handle or device.
 * The lists below leave these out.
 *
 * The error callback (Enable_Error_Messages) runs on the thread that met the error,
 * often the library's image thread of the device. From it a host may call any export,
 * Close_Cam of that device included: the close returns at once and the image thread
 * frees the device as it ends. It must not wait there for anything that waits for the
 * image thread (an image request's event, Get_Image_Queued, Cancel_Images).
 *
 * A camera that leaves the bus (unplugged, restarted) takes its open with it: from then
 * on every call on its handle returns 0x80312006, also once a camera is back at that
 * place, but for those that need no camera: Close_Cam closes the handle, Cancel_Images
 * cancels its requests, Driver_Status_Info and Get_Generation_Count answer (0). And
 * Check_Device_Availability of its device number says 0x80312006 while the handle is
 * open. The host closes the handle and opens the device anew, which reaches the camera
 * that is there now.
 *
 * Faults on the wire never hand over earlier data. After a command or an image request
 * that failed (time-out, spoiled or lost answer), whatever the camera still sends for it
 * (a late answer, the image, its end-of-image message) is dropped; a later call gets its
 * own answer and its own image.
 *
 * fork. A child of fork has none of the library's threads. There every call on a
 * handle opened by the parent returns 0x80312006 at once (Close_Cam too), and the child
 * may open cameras anew, as a process of its own; the parent's cameras keep working in
 * the parent. A camera already opened by the parent is still the parent's: the child's
 * open of the same camera takes turns with it as any other process's would.
 *
 * Unload (dlclose, FreeLibrary, the process's end) closes every camera still open. A
 * thread of the library that does not end within its time limit at a close (one second,
 * after its transfers were cancelled) is left to run on, and the library then stays
 * loaded to the end of the process (the log says so; a later dlclose or FreeLibrary
 * leaves it loaded). At the unload the same holds on Windows; on Linux, where nothing
 * keeps a library whose unload has begun, the unload waits for such a thread up to a
 * minute. Once a host has closed every camera, no thread of the library runs, and the
 * unload meets none. The one wait the library cannot shorten is the host's own error
 * callback: a host unloads the library only once no callback of its can still be running
 * (on Linux an unload gives such a callback that minute, then unmaps the code it would
 * return to).
 */
#ifndef TZ3_USB_H
#define TZ3_USB_H

#include <stdint.h>

/* How the exports are declared. On Windows a program compiled against this header imports
 * them from Tz3_Usb.dll; only the library's own code, compiled with TZ3_USB_BUILDING_LIBRARY
 * defined, exports them. Binding them by name (GetProcAddress, decltype(&Open_Cam)) works
 * either way. */
#if defined(_WIN32)
#if defined(TZ3_USB_BUILDING_LIBRARY)
#define TZ3_USB_API __declspec(dllexport)
#else
#define TZ3_USB_API __declspec(dllimport)
#endif
#else
#define TZ3_USB_API __attribute__((visibility("default")))
#endif

/* The library's error words. A word holds a code in bits 0-11, a layer in bits 12-15, a
 * device in bits 16-23 (0x31 for this library) and flags: bit 29 common, bit 30 warning,
 * bit 31 error. Control_Command also passes on the camera's own word of an error answer
 * (device 0x00, 0x80001006 for an unknown command for instance), and so may an image
 * request's status word. */
#define TZ3_USB_E_UNKNOWN_STATUS_REQUEST 0xA0310001u    /* Driver_Status_Info: no such request */
#define TZ3_USB_E_IMAGE_QUEUE_TIMEOUT 0xA0310005u       /* Get_Image_Queued: an image was late */
#define TZ3_USB_E_WRONG_PARAMETER 0xA0312001u           /* a parameter refused: nothing done */
#define TZ3_USB_E_OPEN_OR_MUTEX 0xA0312002u             /* open refused; device mutex; system */
#define TZ3_USB_E_LOG_FILE_OPEN 0xA0312004u             /* Enable_Message_Log: file unusable */
#define TZ3_USB_E_TIMEOUT 0xA0312005u                   /* a wait ran out */
#define TZ3_USB_E_DEVICE_NOT_FOUND 0x80312006u          /* no such camera or handle; camera gone */
#define TZ3_USB_E_CHECKSUM_OR_SIZE 0x80312008u          /* an answer of wrong size or checksum */
#define TZ3_USB_E_WRONG_RESPONSE_CODE 0x8031200Cu       /* an answer to another command */
#define TZ3_USB_E_CANCELLED 0x80312010u                 /* image request cancelled or closed */
#define TZ3_USB_E_RESPONSE_BUFFER_TOO_SMALL 0x80312012u /* a sound answer longer than the room */
#define TZ3_USB_E_IMAGE_LOST 0x80312018u                /* no end-of-image message */

#ifdef __cplusplus
extern "C" {
#endif

/* The error callback's type (Enable_Error_Messages). */
typedef void (*ErrorMessageCallback)(const char* text);

/* Device table and frame. */
/* A device number is a place, not a camera: device n is the n-th camera on the bus now.
 * When a camera leaves the bus (unplugged, restarting), the cameras behind it move down
 * one number, and a camera that comes back takes its place again. A camera is open once
 * in a process: an open whose number now names a camera already open here under another
 * number returns 0xA0312002 (the log names the camera's serial number and that number).
 * A host that must reach one camera finds it by its serial number: it opens the device
 * numbers in turn, sends GET_CAMERA_TYPE (code 0x0110, 5 bytes) and reads the serial
 * number, 32 bits little-endian, at byte 8 of the answer, and closes the others. After a
 * lost camera it does so again rather than reopen the number it had. */
/* Open_Cam opens device deviceNumber (0 to 31) and writes its handle to *handle, which is
 * NULL on entry. A non-NULL *handle asks for a reopen: it must be the handle of this device
 * number's open. A reopen, and an open of a device number that is open here already (which
 * writes that same handle), count the open once more; each counted open takes a Close_Cam of
 * its own, the last of which releases the device. A handle is opaque, never a pointer to
 * read; one that was closed is never handed out again in the process.
 * A fresh open sets the time-outs and transfer parameters to their defaults (see
 * Set_Timeouts, Get_Transfer_Parameters), drops what the image endpoint still held, asks the
 * camera for its camera-link set-up (setting bit 2 of its L byte where it is clear) and its
 * USB interface parameter, and where the camera answers that, cancels an image transfer of
 * an earlier session; a camera that answers none of it is opened all the same. Returns 0 or:
 *   0xA0312001  handle is NULL
 *   0x80312006  deviceNumber above 31 (*handle is set to NULL); no camera at that number;
 *               the camera cannot be opened (busy or not permitted: the log says why) or
 *               has no bulk control endpoints; the camera of this number's open handle
 *               left the bus (close that handle first)
 *   0xA0312002  another thread opens or closes this device number; a reopen with a handle
 *               that is not this number's open handle; the camera is open here under
 *               another number (see above)
 * On the other failures *handle is left as it was. */
TZ3_USB_API uint32_t Open_Cam(uint32_t deviceNumber, void** handle);
/* Open_Cam; the third value is ignored (Open_Cam passes 0). */
TZ3_USB_API uint32_t Open_Cam_Ext(uint32_t deviceNumber, void** handle, uint32_t ignored);
/* Takes one counted open of *handle. The last one releases the device: its image thread
 * ends, every request still queued is finished with 0x80312010 and its event signalled,
 * the device mutex and the device are given up, and *handle is set to NULL. When the close
 * returns (from any thread but the device's own image thread, see the error callback) the
 * host may free the buffers and events of its requests; should the image thread not end in
 * time (see Unload) a request it still serves keeps its buffer. An earlier close leaves
 * *handle, which serves the opens still counted. A camera that left the bus is closed as
 * any other. Returns 0 or:
 *   0xA0312001  handle is NULL
 *   0x80312006  *handle is no open handle (NULL, closed, being closed, or the parent's
 *               after fork) */
TZ3_USB_API uint32_t Close_Cam(void** handle);
/* Whether a camera is at device number deviceNumber now: 0 if so, else 0x80312006, which
 * it also returns while this process holds that number open and the camera of that open
 * has left the bus. For a number open here, the result also sets whether the open handle
 * is served: after 0x80312006 its calls return 0x80312006 (as for a camera that left the
 * bus, see there) until a later check of the number returns 0. */
TZ3_USB_API uint32_t Check_Device_Availability(uint32_t deviceNumber);
/* *count receives how many cameras are on the bus now (0 to 255), whichever camera the
 * handle is; any open handle serves. Returns 0 or:
 *   0xA0312001  count is NULL
 *   0x80312006  handle unknown (*count is set to 0) */
TZ3_USB_API uint32_t Get_Generation_Count(void* handle, uint32_t* count);
/* The camera error word: no operation sets it; returns 0. */
TZ3_USB_API uint32_t Get_Camera_Error(void);

/* Placeholders, for hosts that bind every name: each takes three values, ignores them,
 * does nothing and returns 0. */
TZ3_USB_API uint32_t Set_Image_Parameters(uint32_t, uint32_t, uint32_t);
TZ3_USB_API uint32_t Get_Byterate_Data(uint32_t, uint32_t, uint32_t);
TZ3_USB_API uint32_t Set_Driver_Event(uint32_t, uint32_t, uint32_t);
TZ3_USB_API uint32_t Save_Protocol(uint32_t, uint32_t, uint32_t);
TZ3_USB_API uint32_t Set_Protocol(uint32_t, uint32_t, uint32_t);
TZ3_USB_API uint32_t Get_Protocol(uint32_t, uint32_t, uint32_t);
TZ3_USB_API uint32_t Camera_Debug_Info(uint32_t, uint32_t, uint32_t);

/* Command telegrams. The command holds the telegram with its size field set; its
 * checksum byte is completed here. The response receives at most responseLength bytes
 * of the answer, without its checksum byte. times: [0] command, [1] image, [2]
 * transfer, in milliseconds; lengthBytes says how many are given (4, 8 or 12).
 * Control_Command takes commandLength bytes (at most 512) of command, which it does not
 * change: when the size field S (bytes 2-3, little-endian, 1 to 512) is at most
 * commandLength + 1, S bytes go out with the checksum as byte S - 1, so that the caller
 * may leave that byte out; otherwise the bytes go out as given.
 * Control_Command returns 0, the camera's own error word for an error answer, or:
 *   0x80312006  handle unknown or device not available (the camera left the bus), or
 *               the device was closed while the command ran
 *   0xA0312001  command longer than 512 bytes (nothing sent); command or response NULL
 *               with a non-zero length
 *   0xA0312002  device mutex abandoned or unusable
 *   0xA0312005  time-out waiting for the device mutex or for the answer
 *   0x80312008  answer with a wrong size or checksum
 *   0x8031200C  answer with the wrong code
 *   0x80312012  sound answer longer than responseLength (and longer than 9 bytes):
 *               the response buffer is left untouched
 * Unless the result is 0 or the camera's error word, the response buffer holds no answer
 * (it may hold other bytes: after a time-out, the command's). */
TZ3_USB_API uint32_t Control_Command(void* handle, const void* command, uint32_t commandLength,
                                     void* response, uint32_t responseLength);
/* Set_Timeouts: from lengthBytes 4 on the command time-out, from 8 also the image time-out,
 * from 12 also the transfer time-out; less than 4 sets nothing. The command time-out (200
 * at an open) bounds a command's send and its answer each, an image's end-of-image message
 * twice it and the wait for the device mutex three times it. The image time-out (3000)
 * bounds Get_Image_Queued's wait per image and each block of an image read from a segment;
 * the transfer time-out (1000) each block of a new image (its first block twice that).
 * 0xFFFFFFFF as the image or the transfer time-out waits without limit. Returns 0 or:
 *   0x80312006  handle unknown or device not available
 *   0xA0312001  times is NULL while lengthBytes is 4 or more */
TZ3_USB_API uint32_t Set_Timeouts(void* handle, const uint32_t* times, uint32_t lengthBytes);

/* Image requests. A request's status word (Set_Image_Buffer) receives its error word when
 * its event is signalled; Get_Image_Queued returns the first failed image's word with
 * 0x310000 set. 0x80312018 (image lost in transfer): the image's data came but the
 * camera's end-of-image message did not, for instance because the camera sends a larger
 * image than the buffer holds; the buffer's contents are not a whole image of their own.
 * 0x80312010: cancelled or closed; 0xA0312005: a block timed out; 0x80312006: the camera
 * left the bus. A request that races Cancel_Images is either cancelled or served.
 * The status word may also be 0xA0312001 (over bulk, an image of more than 2000 blocks of
 * the packets per request), 0x80312006 when the alternate setting offers no image
 * endpoint, 0xA0312002 for a failure of the system, or what Control_Command returned for
 * the image's request to the camera (the camera's error word, 0xA0312005, 0x80312008,
 * 0x8031200C, 0x80312012, 0xA0312002).
 *
 * A buffer larger than the camera's image (a host that sizes its buffers for the whole
 * sensor) is fine: the request finishes as soon as the camera has ended the image, with
 * status 0 and the image in the buffer's first bytes; the rest of the buffer holds no
 * image data (left as it was; 0xFF bytes with the packed setting). With the packed
 * setting (parameter [4] = 1) the camera sends 3 bytes for every 2 pixels, an odd last
 * pixel in a 3-byte group of its own, and the library unpacks them into 16-bit pixels.
 * No wait in an image is without limit (unless the host sets one, see Set_Timeouts): a
 * block waits at most the transfer time-out (a new image's first block twice that, for the
 * exposure), a segment image's block the image time-out; Get_Image_Queued waits at most the
 * image time-out per image. */
/* Set_Image_Buffer queues a request for one image into buffer (size bytes) and returns;
 * the device's image thread serves the requests in turn, writes each one's word to *status
 * (set to 0 here) and then signals its event.
 *   event       the host's event (see Events), reset here as the request is queued: a host
 *               that shares one event among requests loses the signal of one that ended
 *               before it queued the next
 *   firstImage  0: a new image (the camera exposes one); n > 0: image n stored in the
 *               camera's segment, and lastImage must be n too (lastImage is ignored for 0)
 *   segment     the segment of firstImage n (its low 16 bits go to the camera); ignored
 *               for a new image
 *   reserved    ignored
 *   status      may be NULL: the word is then not kept
 * Returns 0 (queued) or:
 *   0x80312006  handle unknown or device not available
 *   0xA0312001  buffer NULL with a non-zero size; event NULL; firstImage neither 0 nor
 *               lastImage; 32 requests of the device pending already */
TZ3_USB_API uint32_t Set_Image_Buffer(void* handle, void* event, uint32_t segment,
                                      uint32_t firstImage, uint32_t lastImage, uint32_t reserved,
                                      void* buffer, uint32_t size, uint32_t* status);
/* *count receives how many image requests of the device are pending, queued or in transfer
 * (Get_Image_Queued's own included): 0 to 32. A NULL count is not refused; the call then
 * only tells whether the handle is served. Returns 0 or:
 *   0x80312006  handle unknown or device not available */
TZ3_USB_API uint32_t Get_Pending_Buffer(void* handle, uint32_t* count);
/* Ends the image in transfer and finishes every pending request of the device,
 * Get_Image_Queued's too, with 0x80312010, each event signalled; a camera that answered
 * the USB interface query at the open is told to drop the images it has not sent. Returns
 * once the image thread has done so; requests queued after that are served. Returns 0 or:
 *   0x80312006  handle unknown
 *   0xA0312005  the image thread did not do so within 5 seconds (it does when it can) */
TZ3_USB_API uint32_t Cancel_Images(void* handle);
/* Get_Image_Queued reads the images firstImage to lastImage into buffer, through the
 * device's request queue (behind the host's own requests), and returns when they have all
 * come or one failed. Each image i takes length / (lastImage - firstImage + 1) bytes, at
 * that multiple of the buffer, and is asked for as Set_Image_Buffer's firstImage = i would
 * be: 0 a new image, i > 0 image i of the segment. The second value is ignored; reserved is
 * passed on and ignored too. The buffer is written during the call only, but after a
 * 0xA0310005 whose cancel the image thread did not carry out within 5 seconds, where an
 * image still in transfer may write it later. Returns 0 or:
 *   0x80312006  handle unknown or device not available
 *   0xA0312001  buffer NULL with a non-zero length; lastImage before firstImage, or less
 *               than one byte per image; the device's queue full (32 requests)
 *   0xA0310005  an image did not come within the image time-out: every pending request of
 *               the device is then cancelled (Cancel_Images), the host's own too
 *   word | 0x310000  the status word of the first image that failed, the library's device
 *               set in it (the images before it are in the buffer) */
TZ3_USB_API uint32_t Get_Image_Queued(void* handle, uint32_t ignored, uint32_t segment,
                                      uint32_t firstImage, uint32_t lastImage, uint32_t reserved,
                                      void* buffer, uint32_t length);

/* Transfer parameters: [0] packets per request, [1] camera-link clock in Hz, [2] its T
 * byte, [3] alternate setting (0 bulk, 1 isochronous), [4] USB interface parameter
 * (1: 12-bit packed); lengthBytes says how many are given. A change of the alternate
 * setting waits for an image in flight to end; the images queued after it use the new
 * image endpoint.
 * lengthBytes is signed (int32_t) in both, unlike the other lengths, and stays so: hosts
 * bind these exports with that type. It covers [k] from 4 * (k + 1) bytes on; a length
 * below 4, a negative one included, covers nothing.
 * An open sets [0] to 64, [3] to the setting of the image endpoint it found (0: bulk) and
 * [4] to 0. [2] holds the T byte last taken: from the camera's answer whenever either call
 * reads or sets [1] (or an open sets the camera link up), or as given to
 * Set_Transfer_Parameters; 0 from an open until then.
 * Get_Transfer_Parameters reads [1] from the camera (GET_CL_CONFIGURATION), 0 when the
 * camera does not answer; the others are the library's. Returns 0 or:
 *   0x80312006  handle unknown or device not available
 *   0xA0312001  parameters NULL, or lengthBytes below 4
 * Set_Transfer_Parameters sets what lengthBytes covers, in order; below 4 it sets nothing
 * and returns 0. [1] goes to the camera at once (SET_CL_CONFIGURATION, with the camera's L
 * and D bytes and the T byte held so far), and the clock and T byte it answers are kept;
 * [2] is only held, for the next call that sets [1]; [4] goes to the camera
 * (SET_USB_INTERFACE_PARAMS, its low 16 bits) and is kept also when the camera refuses it.
 * Returns 0 or:
 *   0x80312006  handle unknown or device not available
 *   0xA0312001  parameters NULL; [0] is 0 (nothing set); [3] above 1 or a setting the
 *               device lacks ([0] to [2] are set already, [4] is not)
 *   0xA0312002  the device refused the alternate setting ([4] is not set)
 *   the word of the camera command that failed, as Control_Command returns it: that of
 *               [4] when [4] is given (a failure of [1]'s is then not returned), else
 *               that of [1] */
TZ3_USB_API uint32_t Get_Transfer_Parameters(void* handle, uint32_t* parameters,
                                             int32_t lengthBytes);
TZ3_USB_API uint32_t Set_Transfer_Parameters(void* handle, const uint32_t* parameters,
                                             int32_t lengthBytes);

/* Logging and status. */
/* Enable_Message_Log writes the lines of the kinds that mask names to the file fileName (a
 * path; relative ones from the current folder; NULL or "" is tz3_USB.log), appended, the
 * file made (mode 0600 on Linux) when missing. The bits of mask:
 *   0x00001  errors; the only lines that also go to Enable_Error_Messages' outputs
 *   0x00002  opens and closes, the endpoints and camera-link values an open finds, unload
 *   0x00004  each image transfer: size, cancel, retries, time taken
 *   0x00008  the steps of an open, of the image queue and of the image thread
 *   0x00040  control transfers that completed
 *   0x02000  no kind of line: each line shows the milliseconds since the previous one
 *   0x10000  fine detail for tracing a fault
 *   0x20000  the values set with Set_Timeouts
 *   0x40000  each block of a bulk image transfer: always added by this call
 *   0x80000  the progress of the image queue
 * At load the mask is 0x9, or what the settings file TZ3_Usb_param.ini of the settings
 * folder says ("logging=0x2009"). The new mask holds from the call on, also where the file
 * cannot be used; the log file until then is closed. Mask 0 instead ends the log file (its
 * last line names fileName, or tz3_USB.log) and Enable_Error_Messages' output 0x8, and
 * keeps the mask: error lines still go to the other outputs. Returns 0 or:
 *   0xA0312004  the file cannot be used (a name of 500 bytes or more; not a regular file,
 *               a symbolic link, another user's, or no permission): no file then */
TZ3_USB_API uint32_t Enable_Message_Log(uint32_t mask, const char* fileName);
/* Enable_Error_Messages chooses, for the whole process, where error lines go besides the
 * log file; each call replaces the last one's flags and callback. The bits of flags:
 *   0x1  show error lines at all: without it none is shown, whatever else is set
 *   0x2  on standard error (in place of a message box: a library assumes no windows)
 *   0x4  to callback, if it is not NULL
 *   0x8  on standard output, until Enable_Message_Log with mask 0
 * So 1 alone shows nothing, and 5 hands every error line to the callback. Error lines are
 * made only while the logging mask has bit 0x1, as the default 0x9 has. The callback's
 * text is a line without its line end, at most 497 characters: "ERROR", the time of day
 * (hh:mm:ss.mmm), the milliseconds since the previous line with mask bit 0x2000, a handle
 * in hexadecimal (1 for most lines of no device) and the message. It is valid until the
 * callback returns: a host that keeps it copies it. The callback may run on several
 * threads at once, and may still run on a thread that took it before a call replaced it.
 * Returns 0.
 * The registration greets the chosen outputs at once with "Errormessages will appear".
 * While a thread runs the callback, the error lines raised on that thread (by exports
 * the callback calls, or by a registration made from the callback, its greeting
 * included) are not handed to the callback again; they still go to the log file and the
 * other outputs. So a callback may register itself or another callback without
 * recursing: the new callback gets the lines raised after the registration, except those
 * of that thread before the running callback returns. */
TZ3_USB_API uint32_t Enable_Error_Messages(uint32_t flags, ErrorMessageCallback callback);
/* Driver_Status_Info: info[0] on entry is the request (info holds that word whatever
 * *lengthBytes says); *lengthBytes is the room in info, in bytes.
 *   request  on return                                                 room
 *   1        info[0] the image counter, info[1] the error counter      4, 8 for both
 *   2        info[0] 0                                                 4
 *   4        sets the image counter from info[1], the error counter    8, 12 for both
 *            from info[2]
 *   5        info[0] the open count of the handle                      4
 *   6        info[0] what the camera is: 0 a real camera, 1 the        4
 *            emulated camera of TZ3_USB_SIM, 2 the emulated camera
 *            served on a real USB stack by tz3-usbip-camera
 * A read given less than 4 bytes reads nothing and sets *lengthBytes to the room it needs
 * (8 for request 1); request 4 with less than 8 sets nothing; otherwise *lengthBytes is
 * left as it is. The counters belong to the device number and live while the library is
 * loaded (an open does not reset them): the image counter counts the images read over the
 * bulk image endpoint once the camera took their request, the error counter those that
 * failed; isochronous images are not counted. Returns 0 or:
 *   0x80312006  handle unknown
 *   0xA0312001  info or lengthBytes NULL
 *   0xA0310001  another request */
TZ3_USB_API uint32_t Driver_Status_Info(void* handle, uint32_t* info, uint32_t* lengthBytes);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#if defined(_WIN32)
/* The kernel parts only: <windows.h> would define user-interface macros (MessageBox,
 * GetMessage ...) that rename a host program's own functions of the same name. */
#include <windef.h>
#include <winbase.h>

/* An event for Set_Image_Buffer; NULL when the system refuses. */
static inline void* Tz3_Create_Event(void) { return (void*)CreateEventW(NULL, TRUE, FALSE, NULL); }

/* Waits until the event is signalled and resets it: 1 signalled, 0 time-out or error.
 * timeoutMs 0xFFFFFFFF waits without limit. */
static inline int Tz3_Wait_Event(void* event, uint32_t timeoutMs) {
    if (WaitForSingleObject((HANDLE)event, (DWORD)timeoutMs) != WAIT_OBJECT_0) return 0;
    ResetEvent((HANDLE)event);
    return 1;
}

static inline void Tz3_Close_Event(void* event) { CloseHandle((HANDLE)event); }
#else
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

/* An event for Set_Image_Buffer; NULL when the system refuses. Never a standard
 * descriptor: in a program that closed them (a daemon) a new one could be 0, the NULL
 * handle, or 1 or 2, which would receive what the program prints. Such a one is held
 * while the next is made, which then comes above it. */
static inline void* Tz3_Create_Event(void) {
    int held[3];
    int heldCount = 0;
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    while (fd >= 0 && fd <= 2) {
        held[heldCount++] = fd;
        fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    while (heldCount > 0) close(held[--heldCount]);
    return fd < 0 ? (void*)0 : (void*)(intptr_t)fd;
}

/* Waits until the event is signalled and resets it: 1 signalled, 0 time-out or error.
 * timeoutMs 0xFFFFFFFF waits without limit. A signal handler that interrupts the wait
 * (one installed without SA_RESTART) does not end it: it goes on for the time left. */
static inline int Tz3_Wait_Event(void* event, uint32_t timeoutMs) {
    struct pollfd pfd;
    uint64_t value;
    uint64_t nowUs;
    uint64_t deadlineUs = 0;
    uint64_t leftMs;
    int wait;
    int ready;
#if defined(CLOCK_MONOTONIC)
    struct timespec now;
#endif
    pfd.fd = (int)(intptr_t)event;
    pfd.events = POLLIN;
    pfd.revents = 0;
    wait = timeoutMs == 0xFFFFFFFFu ? -1 : timeoutMs > (uint32_t)INT_MAX ? INT_MAX : (int)timeoutMs;
    for (;;) {
        if (timeoutMs != 0xFFFFFFFFu) {
#if defined(CLOCK_MONOTONIC)
            clock_gettime(CLOCK_MONOTONIC, &now);
            nowUs = (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u;
#else
            /* A strict ISO C build hides the POSIX clock: the calendar clock's whole
             * seconds, and a second more, as the wait may have begun up to one after
             * its reading. An interrupted wait then ends up to two seconds late. */
            nowUs = (uint64_t)time((time_t*)0) * 1000000u;
            if (deadlineUs == 0) nowUs += 1000000u;
#endif
            if (deadlineUs == 0) {
                deadlineUs = nowUs + (uint64_t)timeoutMs * 1000u;
            } else {
                leftMs = deadlineUs > nowUs ? (deadlineUs - nowUs + 999u) / 1000u : 0u;
                wait = leftMs > (uint64_t)INT_MAX ? INT_MAX : (int)leftMs;
            }
        }
        ready = poll(&pfd, 1, wait);
        if (ready >= 0 || errno != EINTR) break;
    }
    if (ready <= 0) return 0;
    while (read(pfd.fd, &value, sizeof value) == (ssize_t)sizeof value) {
    }
    return 1;
}

static inline void Tz3_Close_Event(void* event) { close((int)(intptr_t)event); }
#endif

#endif /* TZ3_USB_H */
