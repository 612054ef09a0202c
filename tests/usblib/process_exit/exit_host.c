/* A host program that opens two cameras and ends without Close_Cam, as a careless host
 * does: it loads the library with dlopen (never dlclose) and returns from main.
 *
 *   exit_host LIBRARY open      two cameras open
 *   exit_host LIBRARY queued    ... and camera 0 with image requests queued behind an
 *                               image command that the camera answers late; TRACE is the
 *                               camera's trace file, watched until the command arrived.
 * Exit code 0 once it has set everything up; any other code names the step that failed. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "usblib/include/tz3_usb.h"

enum { kImageBytes = 640 * 480 * 2, kQueued = 3 };

static int TraceHas(const char* path, const char* text) {
    char line[256];
    int found = 0;
    FILE* trace = fopen(path, "r");
    if (trace == NULL) return 0;
    while (!found && fgets(line, sizeof line, trace) != NULL) found = strstr(line, text) != NULL;
    fclose(trace);
    return found;
}

/* Waits until the camera received an image request, so that the image thread is inside
 * the late command when main returns. Gives up after about ten seconds. */
static int WaitForImageCommand(const char* trace) {
    const struct timespec pause = {0, 10 * 1000 * 1000};
    for (int i = 0; i < 1000; ++i) {
        if (TraceHas(trace, " 0615 ")) return 1;
        nanosleep(&pause, NULL);
    }
    return 0;
}

static int QueueImages(void* library, void* handle, const char* trace) {
    typedef uint32_t (*SetTimeouts)(void*, const uint32_t*, uint32_t);
    typedef uint32_t (*SetImageBuffer)(void*, void*, uint32_t, uint32_t, uint32_t, uint32_t, void*, uint32_t,
                                       uint32_t*);
    SetTimeouts setTimeouts;
    SetImageBuffer setImageBuffer;
    /* Command time-outs far longer than the camera's delay: the image thread waits. */
    const uint32_t times[3] = {60000, 60000, 60000};
    /* Buffers, statuses and events stay valid to the end of the process. */
    static uint32_t status[kQueued];
    static void* buffers[kQueued];
    /* The POSIX way from dlsym's object pointer to a function pointer. */
    *(void**)&setTimeouts = dlsym(library, "Set_Timeouts");
    *(void**)&setImageBuffer = dlsym(library, "Set_Image_Buffer");
    if (setTimeouts == NULL || setImageBuffer == NULL) return 10;
    if (setTimeouts(handle, times, sizeof times) != 0) return 11;
    for (int i = 0; i < kQueued; ++i) {
        void* event = Tz3_Create_Event();
        buffers[i] = malloc(kImageBytes);
        if (buffers[i] == NULL || event == NULL) return 12;
        if (setImageBuffer(handle, event, 0, 0, 0, 0, buffers[i], kImageBytes, &status[i]) != 0) return 13;
    }
    return WaitForImageCommand(trace) ? 0 : 14;
}

int main(int argc, char** argv) {
    typedef uint32_t (*OpenCam)(uint32_t, void**);
    void* library;
    OpenCam openCam;
    void* handles[2] = {NULL, NULL};
    if (argc < 3) return 64;
    library = dlopen(argv[1], RTLD_NOW);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    *(void**)&openCam = dlsym(library, "Open_Cam");
    if (openCam == NULL) return 3;
    for (uint32_t n = 0; n < 2; ++n) {
        if (openCam(n, &handles[n]) != 0) return 4;
    }
    if (strcmp(argv[2], "queued") == 0) return argc < 4 ? 64 : QueueImages(library, handles[0], argv[3]);
    return 0;
}
