#pragma once
// A stand-in for the interface library that the connection tests load by file name:
// the twelve exports with scripted answers, and a record of what the programmer
// asked. Tests reach both through the extra export FakeLib_State().
#include <cstdint>

namespace fake_library {

inline constexpr uint32_t kDevices = 16;
inline constexpr uint32_t kRecordBytes = 512;
inline constexpr uint32_t kTraceLength = 64;

struct State {
    // --- script ---
    uint32_t present[kDevices];  // 1: a camera with this device number is on the bus
    uint32_t (*clock)();         // when set, cameras come onto the bus once clock() reaches arrivalTick
    uint32_t arrivalTick;
    uint32_t openFailureWords[4];  // word of the k-th failed Open_Cam; the last one repeats
    uint32_t closeResult;
    uint32_t controlResult;
    uint8_t response[kRecordBytes];  // what Control_Command copies into the caller's response buffer
    // What Driver_Status_Info's request 6 says the camera is after the k-th successful
    // Open_Cam (0 real, 2 emulated on USB); the last one repeats.
    uint32_t cameraKindByOpen[4];

    // --- record ---
    uint32_t calls;  // of any of the twelve exports
    uint32_t openCalls;
    uint32_t failedOpens;
    uint32_t successfulOpens;
    uint32_t closeCalls;
    uint32_t openHandles;
    uint32_t secondHandleRequests;  // Open_Cam while a handle was still open
    uint32_t timeLimit;             // the 32-bit time of the last Set_Timeouts
    uint32_t timeLimitBytes;
    uint8_t command[kRecordBytes];  // the last Control_Command's command buffer
    uint32_t commandLength;
    uint32_t responseLength;
    // One letter per call, in order: O Open_Cam, C Close_Cam, A Check_Device_Availability,
    // T Set_Timeouts, X Control_Command, ? any other export.
    char trace[kTraceLength];
    uint32_t traceLength;
};

// Fake words; the layout is that of the real library's.
inline constexpr uint32_t kNotFound = 0x80312006u;
inline constexpr uint32_t kSecondHandle = 0xA0312002u;

}  // namespace fake_library

using FakeLibStateFn = fake_library::State* (*)();
using FakeLibResetFn = void (*)();
