// Control_Command against a misbehaving camera: whatever the fuzzer's bytes say is what
// the camera answers, chunk by chunk on the control-in endpoint, to one command.
//
// Input: response room of the caller (2 bytes, little-endian, up to 519), the command's
// code (2 bytes), then the answer chunks, each a 2-byte length (up to 1023) and its bytes.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "protocol/telegram.h"
#include "tests/usblib/command/scripted_bus.h"
#include "usblib/frame/library_load.h"
#include "usblib/include/tz3_usb.h"

namespace {

using tz3test::Bytes;

constexpr uint32_t kLargestRoom = 520;       // a little more than the library's 512-byte buffer
// The scripted camera answers at once or never: a read that finds no answer gives up
// without waiting, so a silent camera costs no time.
constexpr uint32_t kCommandTimeoutMs = 0;

tz3test::CameraScript g_script;
void* g_handle = nullptr;
std::string g_folder;

uint16_t TakeU16(const uint8_t*& data, size_t& size) {
    uint16_t value = 0;
    if (size >= 2) {
        value = protocol::ReadU16(data);
        data += 2;
        size -= 2;
    } else if (size == 1) {
        value = *data;
        data += 1;
        size = 0;
    }
    return value;
}

std::vector<Bytes> Chunks(const uint8_t* data, size_t size) {
    std::vector<Bytes> chunks;
    while (size > 0) {
        const size_t length = std::min<size_t>(TakeU16(data, size) & 0x3FF, size);
        chunks.emplace_back(data, data + length);
        data += length;
        size -= length;
    }
    return chunks;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Runs before the library's own objects are destroyed: they were made before it was
// registered. The camera is closed and the library unloaded as a host that ends cleanly
// does, so no image thread is left waiting at exit.
void Unload() {
    if (g_handle != nullptr) Close_Cam(&g_handle);
    tz3usb::LibraryUnload();
    if (!g_folder.empty()) nftw(g_folder.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A settings folder of its own without a log file: nothing is logged.
    char folder[] = "/tmp/tz3_control_fuzzer.XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    g_folder = folder;
    setenv("TZ3_USB_DATA_DIR", folder, 1);
    if (!tz3usb::LibraryLoad(std::make_unique<tz3test::ScriptedBus>(g_script, 1, "fuzz"), "")) std::abort();
    if (Open_Cam(0, &g_handle) != 0) std::abort();
    const uint32_t timeouts[] = {kCommandTimeoutMs};
    Set_Timeouts(g_handle, timeouts, sizeof timeouts);
    // One ordinary exchange first, so that whatever the library makes on first use
    // exists before Unload is registered.
    const Bytes command = tz3test::Telegram(protocol::code::GET_CAMERA_TYPE, 5);
    uint8_t answer[16];
    if (Control_Command(g_handle, command.data(), static_cast<uint32_t>(command.size()), answer, sizeof answer) != 0) {
        std::abort();
    }
    std::atexit(Unload);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t room = TakeU16(data, size) % kLargestRoom;
    const uint16_t code = TakeU16(data, size);
    {
        std::lock_guard<std::mutex> guard(g_script.lock);
        g_script.controlIn.clear();
        g_script.written.clear();
        auto chunks = std::make_shared<std::vector<Bytes>>(Chunks(data, size));
        // Only the first command written gets these answers.
        g_script.respond = [chunks](const Bytes&) { return std::exchange(*chunks, {}); };
    }
    const Bytes command = tz3test::Telegram(code, 13);
    // Exactly the room the caller says it has: a byte written past it is a fault.
    const std::unique_ptr<uint8_t[]> response(new uint8_t[room]);
    Control_Command(g_handle, command.data(), static_cast<uint32_t>(command.size()), response.get(), room);
    return 0;
}
