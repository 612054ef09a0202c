/* A host program as users write them against the installed packages, built with
 *   cc installed_host.c $(pkg-config --cflags --libs tz3usb)
 * It loads libTz3_Usb.so by name (as hosts of the original library do), binds the exports
 * it needs by name, opens camera 0 (an emulated one under TZ3_USB_SIM), asks the camera
 * for its type and closes it. It also links the library (pkg-config's -lTz3_Usb): the
 * export found by name must be the one the linker bound, so the name hosts load and the
 * SONAME lead to the same installed file. Exit code 0 when all of that worked. */
#define _GNU_SOURCE /* dladdr */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <tz3_usb.h>

typedef uint32_t (*OpenCamFunction)(uint32_t, void**);
typedef uint32_t (*CloseCamFunction)(void**);
typedef uint32_t (*ControlCommandFunction)(void*, const void*, uint32_t, void*, uint32_t);

int main(void) {
    void* library = dlopen("libTz3_Usb.so", RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "installed_host: %s\n", dlerror());
        return 1;
    }
    OpenCamFunction open_cam = (OpenCamFunction)dlsym(library, "Open_Cam");
    CloseCamFunction close_cam = (CloseCamFunction)dlsym(library, "Close_Cam");
    ControlCommandFunction control_command = (ControlCommandFunction)dlsym(library, "Control_Command");
    if (open_cam == NULL || close_cam == NULL || control_command == NULL) {
        fprintf(stderr, "installed_host: an export is missing\n");
        return 1;
    }
    Dl_info where;
    if (dladdr((void*)open_cam, &where) != 0) printf("installed_host: loaded %s\n", where.dli_fname);
    if (open_cam != &Open_Cam) {
        fprintf(stderr, "installed_host: libTz3_Usb.so by name is not the library linked by its SONAME\n");
        return 1;
    }

    void* handle = NULL;
    uint32_t error = open_cam(0, &handle);
    if (error != 0) {
        fprintf(stderr, "installed_host: Open_Cam(0) failed: 0x%08X\n", error);
        return 1;
    }
    /* GET_CAMERA_TYPE: its code, the telegram's size, and the checksum byte the library fills in. */
    unsigned char command[5] = {0x10, 0x01, 5, 0, 0};
    unsigned char response[32];
    memset(response, 0, sizeof response);
    error = control_command(handle, command, sizeof command, response, sizeof response);
    if (error == 0 && (response[0] != 0x90 || response[1] != 0x01)) error = 0xFFFFFFFFu; /* not its answer code */
    if (error != 0) {
        fprintf(stderr, "installed_host: GET_CAMERA_TYPE failed: 0x%08X\n", error);
        close_cam(&handle);
        return 1;
    }
    printf("installed_host: camera 0 opened, GET_CAMERA_TYPE answered\n");
    error = close_cam(&handle);
    if (error != 0) {
        fprintf(stderr, "installed_host: Close_Cam failed: 0x%08X\n", error);
        return 1;
    }
    dlclose(library);
    return 0;
}
