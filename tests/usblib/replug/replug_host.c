/* A host program that streams images from camera 0 while the camera leaves the bus, as
 * a user's program meets a pulled cable: the images before the loss are the camera's,
 * the requests in flight and every later call on the old handle answer 0x80312006 (also
 * once the camera is back), and a new open reaches the camera that came back.
 *
 *   usblib_replug_host LIBRARY SERIAL BACK_FILE
 *
 * LIBRARY is loaded with dlopen (a name such as libTz3_Usb.so.1, or a path); SERIAL is
 * the camera's serial number. The camera must leave the bus by itself within the first
 * images (the emulated camera's fault rule 0615@N:unplug). The program cannot tell by
 * itself when the camera is back, since the library rightly hides it from the old handle:
 * once it has met the loss it waits until BACK_FILE exists (its caller makes it when it
 * sees the camera on the bus again). Images are the camera's default 640 x 480.
 * Prints each step; exit code 0 when everything held, 1 otherwise, 2 for wrong usage. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "usblib/include/tz3_usb.h"

enum {
    kWidth = 640,
    kHeight = 480,
    kImageBytes = kWidth * kHeight * 2,
    kQueued = 3,         /* requests waiting at once, as a streaming host keeps them */
    kMostImages = 64,    /* the camera must have left before this many */
    kImageWaitMs = 20000 /* far beyond an image's time: a bound against a hang only */
};
static const uint32_t kDeviceGone = 0x80312006u;

typedef uint32_t (*OpenCamFunction)(uint32_t, void**);
typedef uint32_t (*CloseCamFunction)(void**);
typedef uint32_t (*ControlCommandFunction)(void*, const void*, uint32_t, void*, uint32_t);
typedef uint32_t (*SetImageBufferFunction)(void*, void*, uint32_t, uint32_t, uint32_t, uint32_t, void*, uint32_t,
                                           uint32_t*);
typedef uint32_t (*GetImageQueuedFunction)(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void*, uint32_t);
typedef uint32_t (*CancelImagesFunction)(void*);
typedef uint32_t (*SetTimeoutsFunction)(void*, const uint32_t*, uint32_t);

static struct {
    OpenCamFunction openCam;
    CloseCamFunction closeCam;
    ControlCommandFunction controlCommand;
    SetImageBufferFunction setImageBuffer;
    GetImageQueuedFunction getImageQueued;
    CancelImagesFunction cancelImages;
    SetTimeoutsFunction setTimeouts;
} api;

static int Fail(const char* what, uint32_t word) {
    printf("usblib_replug_host: FAILED: %s (0x%08X)\n", what, word);
    return 1;
}

static void Pause(long milliseconds) {
    const struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* Pixel i of the camera's image m is ((i + 3m) AND 0x0FFF) x 16, 16-bit little-endian.
 * Returns the first pixel that differs, or -1. */
static long FirstWrongPixel(const uint8_t* image, uint32_t m) {
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
        const uint32_t expected = ((i + 3 * m) & 0x0FFFu) * 16u;
        if ((uint32_t)(image[2 * i] | (image[2 * i + 1] << 8)) != expected) return (long)i;
    }
    return -1;
}

/* GET_CAMERA_TYPE (code 0x0110, 5 bytes; the library fills in the checksum). The serial
 * number is at byte 8 of the answer. */
static uint32_t GetCameraType(void* handle, uint32_t* serial) {
    const unsigned char command[5] = {0x10, 0x01, 5, 0, 0};
    unsigned char answer[32];
    memset(answer, 0, sizeof answer);
    const uint32_t error = api.controlCommand(handle, command, sizeof command, answer, sizeof answer);
    if (error == 0 && serial != NULL) {
        *serial = (uint32_t)answer[8] | (uint32_t)answer[9] << 8 | (uint32_t)answer[10] << 16 |
                  (uint32_t)answer[11] << 24;
    }
    return error;
}

/* The library writes a request's status word until its event is signalled: the slots
 * live as long as the process, whatever path the program leaves by. */
static struct Slot {
    uint8_t* buffer;
    void* event;
    uint32_t status;
    uint32_t image; /* the camera's image number it should hold */
    int waiting;
} slots[kQueued];

/* Streams until a request fails; every image before must be the camera's next one.
 * Returns 0 with the number of good images and the failing word, or 1 (requests may
 * still be queued then: the caller cancels them). */
static int StreamUntilTheCameraLeaves(void* handle, uint32_t* goodImages, uint32_t* lostWord) {
    uint32_t queued = 0;
    for (int s = 0; s < kQueued; ++s) {
        slots[s].buffer = malloc(kImageBytes);
        slots[s].event = Tz3_Create_Event();
        if (slots[s].buffer == NULL || slots[s].event == NULL) return Fail("no memory or event for the images", 0);
    }
    for (int s = 0; s < kQueued; ++s) {
        slots[s].image = queued++;
        const uint32_t refused =
            api.setImageBuffer(handle, slots[s].event, 0, 0, 0, 0, slots[s].buffer, kImageBytes, &slots[s].status);
        if (refused != 0) return Fail("Set_Image_Buffer refused a request before the camera left", refused);
        slots[s].waiting = 1;
    }
    *goodImages = 0;
    *lostWord = 0;
    for (uint32_t done = 0;; ++done) {
        struct Slot* slot = &slots[done % kQueued];
        if (!slot->waiting) break; /* every request has ended */
        if (!Tz3_Wait_Event(slot->event, kImageWaitMs)) return Fail("an image request did not end within 20 s", 0);
        slot->waiting = 0;
        if (slot->status == 0 && *lostWord == 0) {
            const long wrong = FirstWrongPixel(slot->buffer, slot->image);
            if (wrong >= 0) {
                printf("usblib_replug_host: image %u differs from the camera's at pixel %ld\n", slot->image, wrong);
                return Fail("an image before the loss is not the camera's", 0);
            }
            ++*goodImages;
        } else if (slot->status == 0) {
            return Fail("a request queued behind the loss was served", 0);
        } else {
            printf("usblib_replug_host: request for image %u ended with 0x%08X\n", slot->image, slot->status);
            if (slot->status != kDeviceGone) return Fail("a request the loss ended has another word than 0x80312006",
                                                         slot->status);
            if (*lostWord == 0) *lostWord = slot->status;
        }
        /* Requests go on until the loss, then the ones in flight only end. */
        if (*lostWord == 0) {
            if (queued >= kMostImages) return Fail("the camera did not leave the bus while streaming", 0);
            slot->image = queued++;
            const uint32_t refused =
                api.setImageBuffer(handle, slot->event, 0, 0, 0, 0, slot->buffer, kImageBytes, &slot->status);
            if (refused != 0) {
                /* Refused at once: the loss was met by the call itself. */
                printf("usblib_replug_host: Set_Image_Buffer for image %u refused: 0x%08X\n", slot->image, refused);
                if (refused != kDeviceGone) return Fail("a request after the loss was refused with another word",
                                                        refused);
                *lostWord = refused;
            } else {
                slot->waiting = 1;
            }
        }
    }
    return 0;
}

/* Every call on a handle whose camera left answers 0x80312006. */
static int OldHandleAnswersDeviceGone(void* handle, const char* when) {
    char what[160];
    uint8_t* image = malloc(kImageBytes);
    const uint32_t command = GetCameraType(handle, NULL);
    const uint32_t grabbed = image != NULL ? api.getImageQueued(handle, 0, 0, 0, 0, 0, image, kImageBytes) : 0;
    free(image);
    printf("usblib_replug_host: old handle %s: GET_CAMERA_TYPE 0x%08X, Get_Image_Queued 0x%08X\n", when, command,
           grabbed);
    if (command != kDeviceGone || grabbed != kDeviceGone) {
        snprintf(what, sizeof what, "the old handle %s answers another word than 0x80312006", when);
        return Fail(what, command != kDeviceGone ? command : grabbed);
    }
    return 0;
}

static int WaitForFile(const char* path) {
    for (int i = 0; i < 1200; ++i) { /* two minutes */
        if (access(path, F_OK) == 0) return 1;
        Pause(100);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: usblib_replug_host LIBRARY SERIAL BACK_FILE\n");
        return 2;
    }
    const uint32_t expectedSerial = (uint32_t)strtoul(argv[2], NULL, 10);
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        printf("usblib_replug_host: %s\n", dlerror());
        return Fail("the library does not load", 0);
    }
    /* The POSIX way from dlsym's object pointer to a function pointer. */
    *(void**)&api.openCam = dlsym(library, "Open_Cam");
    *(void**)&api.closeCam = dlsym(library, "Close_Cam");
    *(void**)&api.controlCommand = dlsym(library, "Control_Command");
    *(void**)&api.setImageBuffer = dlsym(library, "Set_Image_Buffer");
    *(void**)&api.getImageQueued = dlsym(library, "Get_Image_Queued");
    *(void**)&api.cancelImages = dlsym(library, "Cancel_Images");
    *(void**)&api.setTimeouts = dlsym(library, "Set_Timeouts");
    if (!api.openCam || !api.closeCam || !api.controlCommand || !api.setImageBuffer || !api.getImageQueued ||
        !api.cancelImages || !api.setTimeouts) {
        return Fail("an export is missing", 0);
    }

    void* old = NULL;
    uint32_t error = api.openCam(0, &old);
    if (error != 0) return Fail("Open_Cam(0) before streaming", error);
    /* Command, image and transfer time-outs far above the defaults: the program is about
     * the camera leaving, not about a slow machine (an emulated one runs its USB stack
     * many times slower than a real one). */
    const uint32_t times[3] = {3000, 10000, 5000};
    error = api.setTimeouts(old, times, sizeof times);
    if (error != 0) return Fail("Set_Timeouts", error);
    uint32_t goodImages = 0;
    uint32_t lostWord = 0;
    if (StreamUntilTheCameraLeaves(old, &goodImages, &lostWord) != 0) {
        /* Every request ends before the cancel returns; then nothing refers to the slots. */
        api.cancelImages(old);
        api.closeCam(&old);
        return 1;
    }
    printf("usblib_replug_host: %u images were the camera's, then it left: 0x%08X\n", goodImages, lostWord);
    if (goodImages == 0) return Fail("the camera left before the first image: nothing was streaming", 0);
    if (OldHandleAnswersDeviceGone(old, "right after the loss") != 0) return 1;

    printf("usblib_replug_host: waiting for %s (the camera is back)\n", argv[3]);
    fflush(stdout);
    if (!WaitForFile(argv[3])) return Fail("the camera was not reported back within two minutes", 0);
    if (OldHandleAnswersDeviceGone(old, "with the camera back") != 0) return 1;
    error = api.closeCam(&old);
    printf("usblib_replug_host: Close_Cam of the old handle: 0x%08X\n", error);

    /* The camera is on the bus again, though the system may still be setting it up. */
    void* fresh = NULL;
    int tries = 0;
    while ((error = api.openCam(0, &fresh)) != 0 && ++tries < 150) Pause(200);
    if (error != 0) return Fail("Open_Cam(0) once the camera is back, for 30 s", error);
    uint32_t serial = 0;
    error = GetCameraType(fresh, &serial);
    if (error != 0) return Fail("GET_CAMERA_TYPE on the new handle", error);
    if (serial != expectedSerial) return Fail("the new handle reaches a camera with another serial number", serial);
    /* The camera came back restarted: its images count from 0 again. */
    uint8_t* image = malloc(kImageBytes);
    if (image == NULL) return Fail("no memory for an image", 0);
    error = api.getImageQueued(fresh, 0, 0, 0, 0, 0, image, kImageBytes);
    if (error != 0) return Fail("an image on the new handle", error);
    const long wrong = FirstWrongPixel(image, 0);
    free(image);
    if (wrong >= 0) {
        printf("usblib_replug_host: the first image after the return differs at pixel %ld\n", wrong);
        return Fail("the first image on the new handle is not the restarted camera's image 0", 0);
    }
    error = api.closeCam(&fresh);
    if (error != 0) return Fail("Close_Cam of the new handle", error);
    printf("usblib_replug_host: the new open reached camera %u and its image 0\n", serial);
    return 0;
}
