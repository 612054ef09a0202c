/* A Windows host program as the library's users write them: it loads Tz3_Usb.dll by
 * name, opens camera 0, checks that the device mutex and the shared block exist while
 * the camera is open, asks the camera's type, takes an image through Get_Image_Queued
 * and one through Set_Image_Buffer with a Windows event, and returns from main without
 * Close_Cam. Exit code 0 once all that worked; any other code names the failed step. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "usblib/include/tz3_usb.h"

enum { kImageBytes = 640 * 480 * 2 };

typedef uint32_t (*OpenCamFn)(uint32_t, void**);
typedef uint32_t (*ControlCommandFn)(void*, const void*, uint32_t, void*, uint32_t);
typedef uint32_t (*GetImageQueuedFn)(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void*, uint32_t);
typedef uint32_t (*SetImageBufferFn)(void*, void*, uint32_t, uint32_t, uint32_t, uint32_t, void*, uint32_t,
                                     uint32_t*);

static int NamedObjectsExist(void) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "VEQ_USB_COM__0");
    HANDLE block = OpenFileMappingA(FILE_MAP_READ, FALSE, "TZ3_USB_DLL");
    const int both = mutex != NULL && block != NULL;
    if (mutex != NULL) CloseHandle(mutex);
    if (block != NULL) CloseHandle(block);
    return both;
}

int main(void) {
    static uint8_t image[kImageBytes];
    static uint32_t status;
    HMODULE library = LoadLibraryA("Tz3_Usb.dll");
    OpenCamFn openCam;
    ControlCommandFn controlCommand;
    GetImageQueuedFn getImageQueued;
    SetImageBufferFn setImageBuffer;
    void* handle = NULL;
    void* event;
    uint8_t command[5] = {0x10, 0x01, 5, 0, 0}; /* GET_CAMERA_TYPE */
    uint8_t answer[64] = {0};

    if (library == NULL) return 2;
    openCam = (OpenCamFn)(void (*)(void))GetProcAddress(library, "Open_Cam");
    controlCommand = (ControlCommandFn)(void (*)(void))GetProcAddress(library, "Control_Command");
    getImageQueued = (GetImageQueuedFn)(void (*)(void))GetProcAddress(library, "Get_Image_Queued");
    setImageBuffer = (SetImageBufferFn)(void (*)(void))GetProcAddress(library, "Set_Image_Buffer");
    if (openCam == NULL || controlCommand == NULL || getImageQueued == NULL || setImageBuffer == NULL) return 3;
    if (NamedObjectsExist()) return 4; /* nothing of the camera's before it is opened */
    if (openCam(0, &handle) != 0) return 5;
    if (!NamedObjectsExist()) return 6;
    if (controlCommand(handle, command, sizeof command, answer, sizeof answer) != 0) return 7;
    if (answer[0] != 0x90 || answer[1] != 0x01) return 8; /* its answer code */
    if (getImageQueued(handle, 0, 0, 0, 0, 0, image, sizeof image) != 0) return 9;
    event = Tz3_Create_Event();
    if (event == NULL) return 10;
    if (setImageBuffer(handle, event, 0, 0, 0, 0, image, sizeof image, &status) != 0) return 11;
    if (!Tz3_Wait_Event(event, 10000)) return 12;
    if (status != 0) return 13;
    /* No Close_Cam and no FreeLibrary: the process's end must close the camera. */
    return 0;
}
