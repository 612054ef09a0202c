/* A host program as users write them against the installed packages, built with
 *   cc installed_host.c $(pkg-config --cflags --libs tz3usb)
 * or on Windows, with the header of the installation's include folder, as
 *   x86_64-w64-mingw32-gcc (or i686-w64-mingw32-gcc) -I<folder>/include installed_host.c
 * It loads the library by name (libTz3_Usb.so; Tz3_Usb.dll from its own folder, as hosts
 * of the original library do), binds the exports it needs by name, opens camera 0 (an
 * emulated one under TZ3_USB_SIM), asks the camera for its type and closes it. On Linux it
 * also links the library (pkg-config's -lTz3_Usb): the export found by name must be the
 * one the linker bound, so the name hosts load and the SONAME lead to the same installed
 * file. Exit code 0 when all of that worked. */
#ifdef _WIN32
#include <windows.h>
#else
#define _GNU_SOURCE /* dladdr */
#include <dlfcn.h>
#endif
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <tz3_usb.h>

typedef uint32_t (*OpenCamFunction)(uint32_t, void**);
typedef uint32_t (*CloseCamFunction)(void**);
typedef uint32_t (*ControlCommandFunction)(void*, const void*, uint32_t, void*, uint32_t);

#ifdef _WIN32
#define LIBRARY_NAME "Tz3_Usb.dll"
static void* LoadByName(void) { return (void*)LoadLibraryW(L"Tz3_Usb.dll"); }
static void* Export(void* library, const char* name) { return (void*)GetProcAddress((HMODULE)library, name); }
static void Unload(void* library) { FreeLibrary((HMODULE)library); }
/* Nothing is linked on Windows: hosts bind the DLL by name only. */
static int LinkedIsLoaded(void* open_cam) { return open_cam != NULL; }
#else
#define LIBRARY_NAME "libTz3_Usb.so"
static void* LoadByName(void) { return dlopen("libTz3_Usb.so", RTLD_NOW | RTLD_LOCAL); }
static void* Export(void* library, const char* name) { return dlsym(library, name); }
static void Unload(void* library) { dlclose(library); }
static int LinkedIsLoaded(void* open_cam) {
    Dl_info where;
    if (dladdr(open_cam, &where) != 0) printf("installed_host: loaded %s\n", where.dli_fname);
    return open_cam == (void*)&Open_Cam;
}
#endif

int main(void) {
    void* library = LoadByName();
    if (library == NULL) {
        fprintf(stderr, "installed_host: %s cannot be loaded\n", LIBRARY_NAME);
        return 1;
    }
    OpenCamFunction open_cam = (OpenCamFunction)Export(library, "Open_Cam");
    CloseCamFunction close_cam = (CloseCamFunction)Export(library, "Close_Cam");
    ControlCommandFunction control_command = (ControlCommandFunction)Export(library, "Control_Command");
    if (open_cam == NULL || close_cam == NULL || control_command == NULL) {
        fprintf(stderr, "installed_host: an export is missing\n");
        return 1;
    }
    if (!LinkedIsLoaded((void*)open_cam)) {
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
    Unload(library);
    return 0;
}
