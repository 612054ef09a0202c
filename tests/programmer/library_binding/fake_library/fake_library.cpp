// The test build of "Tz3_Usb.dll": scripted through FakeLib_State(). Variants leave
// out one export (FAKE_LIBRARY_WITHOUT_OPEN_CAM, FAKE_LIBRARY_WITHOUT_SET_TIMEOUTS).
#include <algorithm>
#include <cstring>
#include <iterator>

#include "tests/programmer/library_binding/fake_library/fake_library_state.h"

namespace {

using fake_library::State;
State g_state;
int g_handleTokens[fake_library::kDevices];

void Record(char letter) {
    ++g_state.calls;
    if (g_state.traceLength < fake_library::kTraceLength) g_state.trace[g_state.traceLength++] = letter;
}

bool Present(uint32_t deviceNumber) {
    if (deviceNumber >= fake_library::kDevices || g_state.present[deviceNumber] == 0) return false;
    if (g_state.clock == nullptr) return true;
    // Wrap-safe: the camera is there once the clock has passed the arrival tick.
    return static_cast<int32_t>(g_state.clock() - g_state.arrivalTick) >= 0;
}

bool IsOpenHandle(const void* handle) {
    return g_state.openHandles > 0 && handle >= static_cast<const void*>(g_handleTokens) &&
           handle < static_cast<const void*>(g_handleTokens + fake_library::kDevices);
}

}  // namespace

extern "C" {

State* FakeLib_State() { return &g_state; }

void FakeLib_Reset() {
    g_state = State{};
    std::fill(std::begin(g_state.openFailureWords), std::end(g_state.openFailureWords), fake_library::kNotFound);
}

#ifndef FAKE_LIBRARY_WITHOUT_OPEN_CAM
uint32_t Open_Cam(uint32_t deviceNumber, void** handle) {
    Record('O');
    ++g_state.openCalls;
    if (g_state.openHandles > 0) {
        ++g_state.secondHandleRequests;
        return fake_library::kSecondHandle;
    }
    if (!Present(deviceNumber)) {
        const uint32_t k = std::min<uint32_t>(g_state.failedOpens++, 3);
        return g_state.openFailureWords[k];
    }
    *handle = &g_handleTokens[deviceNumber];
    ++g_state.openHandles;
    ++g_state.successfulOpens;
    return 0;
}
#endif

uint32_t Close_Cam(void** handle) {
    Record('C');
    ++g_state.closeCalls;
    if (handle == nullptr || !IsOpenHandle(*handle)) return fake_library::kNotFound;
    --g_state.openHandles;
    *handle = nullptr;
    return g_state.closeResult;
}

uint32_t Check_Device_Availability(uint32_t deviceNumber) {
    Record('A');
    return Present(deviceNumber) ? 0 : fake_library::kNotFound;
}

#ifndef FAKE_LIBRARY_WITHOUT_SET_TIMEOUTS
uint32_t Set_Timeouts(void* /*handle*/, const uint32_t* times, uint32_t lengthBytes) {
    Record('T');
    g_state.timeLimitBytes = lengthBytes;
    if (times != nullptr && lengthBytes >= sizeof(uint32_t)) g_state.timeLimit = times[0];
    return 0;
}
#endif

uint32_t Control_Command(void* handle, const void* command, uint32_t commandLength, void* response,
                         uint32_t responseLength) {
    Record('X');
    if (!IsOpenHandle(handle)) return fake_library::kNotFound;
    g_state.commandLength = commandLength;
    g_state.responseLength = responseLength;
    std::memcpy(g_state.command, command, std::min(commandLength, fake_library::kRecordBytes));
    std::memcpy(response, g_state.response, std::min(responseLength, fake_library::kRecordBytes));
    return g_state.controlResult;
}

// The programmer binds these but never calls them.
uint32_t Get_Camera_Error() {
    Record('?');
    return 0;
}
uint32_t Open_Cam_Ext(uint32_t, void**, uint32_t) {
    Record('?');
    return 0;
}
uint32_t Get_Generation_Count(void*, uint32_t*) {
    Record('?');
    return 0;
}
uint32_t Get_Pending_Buffer(void*, uint32_t*) {
    Record('?');
    return 0;
}
uint32_t Get_Image_Queued(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void*, uint32_t) {
    Record('?');
    return 0;
}
uint32_t Set_Image_Buffer(void*, void*, uint32_t, uint32_t, uint32_t, uint32_t, void*, uint32_t, uint32_t*) {
    Record('?');
    return 0;
}
uint32_t Cancel_Images(void*) {
    Record('?');
    return 0;
}

// Only request 6, what the camera is: the programmer asks nothing else of it.
uint32_t Driver_Status_Info(void* handle, uint32_t* info, uint32_t* lengthBytes) {
    if (!IsOpenHandle(handle)) return fake_library::kNotFound;
    if (info == nullptr || lengthBytes == nullptr || *lengthBytes < 4 || info[0] != 6) return 0xA0310001u;
    const uint32_t k = std::min<uint32_t>(g_state.successfulOpens == 0 ? 0 : g_state.successfulOpens - 1, 3);
    info[0] = g_state.cameraKindByOpen[k];
    return 0;
}

}  // extern "C"
