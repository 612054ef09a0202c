/* The camera's USB interface library, libTz3_Usb.so (Tz3_Usb.dll on Windows).
 *
 * Programs load the library by file name and bind these exports by name. Every export
 * returns a 32-bit error word, 0 for success. A camera is opened by its device number
 * (0 to 31) and addressed afterwards by the handle that the open returns. Callers own
 * every buffer they pass; an image buffer and its status word must stay valid until
 * the request's event is signalled.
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
 * answer buffer with a non-zero length, an image buffer, time-outs, parameters, status
 * info, a count) is refused with 0xA0312001 and nothing is done.
 *
 * The error callback (Enable_Error_Messages) runs on the thread that met the error,
 * often the library's image thread of the device. From it a host may call any export,
 * Close_Cam of that device included: the close returns at once and the image thread
 * frees the device as it ends. It must not wait there for anything that waits for the
 * image thread (an image request's event, Get_Image_Queued, Cancel_Images).
 *
 * A camera that leaves the bus (unplugged, restarted) takes its open with it: from then
 * on every call on its handle returns 0x80312006, also once a camera is back at that
 * place, and Check_Device_Availability of its device number says 0x80312006 while the
 * handle is open. The host closes the handle and opens the device anew, which reaches
 * the camera that is there now.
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

#if defined(_WIN32)
#define TZ3_USB_API __declspec(dllexport)
#else
#define TZ3_USB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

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
TZ3_USB_API uint32_t Open_Cam(uint32_t deviceNumber, void** handle);
TZ3_USB_API uint32_t Open_Cam_Ext(uint32_t deviceNumber, void** handle, uint32_t ignored);
TZ3_USB_API uint32_t Close_Cam(void** handle);
TZ3_USB_API uint32_t Check_Device_Availability(uint32_t deviceNumber);
TZ3_USB_API uint32_t Get_Generation_Count(void* handle, uint32_t* count);
TZ3_USB_API uint32_t Get_Camera_Error(void);

/* Placeholders: three values, all ignored; they return 0. */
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
 * Control_Command returns 0, the camera's own error word for an error answer, or:
 *   0x80312006  handle unknown or device not available (the camera left the bus)
 *   0xA0312001  command longer than 512 bytes (nothing sent)
 *   0xA0312002  device mutex abandoned or unusable
 *   0xA0312005  time-out waiting for the device mutex or for the answer
 *   0x80312008  answer with a wrong size or checksum
 *   0x8031200C  answer with the wrong code
 *   0x80312012  sound answer longer than responseLength (and longer than 9 bytes):
 *               the response buffer is left untouched
 * Unless the result is 0 or the camera's error word, the response buffer holds no answer. */
TZ3_USB_API uint32_t Control_Command(void* handle, const void* command, uint32_t commandLength, void* response,
                                     uint32_t responseLength);
TZ3_USB_API uint32_t Set_Timeouts(void* handle, const uint32_t* times, uint32_t lengthBytes);

/* Image requests. A request's status word (Set_Image_Buffer) receives its error word when
 * its event is signalled; Get_Image_Queued returns the first failed image's word with
 * 0x310000 set. 0x80312018 (image lost in transfer): the image's data came but the
 * camera's end-of-image message did not, for instance because the camera sends a larger
 * image than the buffer holds; the buffer's contents are not a whole image of their own.
 * 0x80312010: cancelled or closed; 0xA0312005: a block timed out; 0x80312006: the camera
 * left the bus. A request that races Cancel_Images is either cancelled or served.
 *
 * A buffer larger than the camera's image (a host that sizes its buffers for the whole
 * sensor) is fine: the request finishes as soon as the camera has ended the image, with
 * status 0 and the image in the buffer's first bytes; the rest of the buffer holds no
 * image data (left as it was; 0xFF bytes with the packed setting). With the packed
 * setting (parameter [4] = 1) the camera sends 3 bytes for every 2 pixels, an odd last
 * pixel in a 3-byte group of its own, and the library unpacks them into 16-bit pixels.
 * No wait in an image is without limit: a block waits at most the transfer time-out
 * (a new image's first block twice that, for the exposure), a segment image's block the
 * image time-out; Get_Image_Queued waits at most the image time-out per image. */
TZ3_USB_API uint32_t Set_Image_Buffer(void* handle, void* event, uint32_t segment, uint32_t firstImage,
                                      uint32_t lastImage, uint32_t reserved, void* buffer, uint32_t size,
                                      uint32_t* status);
TZ3_USB_API uint32_t Get_Pending_Buffer(void* handle, uint32_t* count);
TZ3_USB_API uint32_t Cancel_Images(void* handle);
TZ3_USB_API uint32_t Get_Image_Queued(void* handle, uint32_t ignored, uint32_t segment, uint32_t firstImage,
                                      uint32_t lastImage, uint32_t reserved, void* buffer, uint32_t length);

/* Transfer parameters: [0] packets per request, [1] camera-link clock in Hz, [2] its T
 * byte, [3] alternate setting (0 bulk, 1 isochronous), [4] USB interface parameter
 * (1: 12-bit packed); lengthBytes says how many are given. A change of the alternate
 * setting waits for an image in flight to end; the images queued after it use the new
 * image endpoint. */
TZ3_USB_API uint32_t Get_Transfer_Parameters(void* handle, uint32_t* parameters, int32_t lengthBytes);
TZ3_USB_API uint32_t Set_Transfer_Parameters(void* handle, const uint32_t* parameters, int32_t lengthBytes);

/* Logging and status. */
TZ3_USB_API uint32_t Enable_Message_Log(uint32_t mask, const char* fileName);
/* The registration greets the chosen outputs at once with "Errormessages will appear".
 * While a thread runs the callback, the error lines raised on that thread (by exports
 * the callback calls, or by a registration made from the callback, its greeting
 * included) are not handed to the callback again; they still go to the log file and the
 * other outputs. So a callback may register itself or another callback without
 * recursing: the new callback gets the lines raised after the registration, except those
 * of that thread before the running callback returns. */
TZ3_USB_API uint32_t Enable_Error_Messages(uint32_t flags, ErrorMessageCallback callback);
/* info[0] on entry is the request; *lengthBytes the room in info, in bytes (a read given
 * less than 4 bytes reads nothing and sets *lengthBytes to the room it needs). 1 reads the image counter and
 * error counter into info[0] and info[1]; 2 reads 0; 4 sets them from info[1] and
 * info[2]; 5 reads the device's open count; 6 reads what the camera is: 0 a real
 * camera, 1 the emulated camera of TZ3_USB_SIM, 2 the emulated camera served on a real
 * USB stack by tz3-usbip-camera. Another request returns 0xA0310001. */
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
