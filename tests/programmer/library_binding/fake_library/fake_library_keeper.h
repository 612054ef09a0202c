#pragma once
// The scripted stand-in for the interface library, loaded for a whole test and reset,
// with the programmer pointed at it: the programmer's own binding then meets the same
// library, with the same script, however often it binds and unbinds. Needs FAKE_LIBS_DIR.
#include <filesystem>

#include "platform/shared_library.h"
#include "programmer/library_binding/camera_connection.h"
#include "tests/programmer/library_binding/fake_library/fake_library_state.h"
#include "tests/support/beside_this_program.h"

namespace tz3test {

class FakeLibraryKeeper {
public:
    FakeLibraryKeeper() = default;
    ~FakeLibraryKeeper() {
        vrdmon::SetInterfaceLibraryDirectory({});
        library_.Unload();
    }
    FakeLibraryKeeper(const FakeLibraryKeeper&) = delete;
    FakeLibraryKeeper& operator=(const FakeLibraryKeeper&) = delete;

    // The stand-in with all exports; false (see LastError) when it cannot be loaded.
    bool Load() {
        const auto folder = std::filesystem::path(FAKE_LIBS_DIR) / "complete";
        vrdmon::SetInterfaceLibraryDirectory(folder);
        if (!library_.Load(vrdmon::kInterfaceLibraryName, folder)) return false;
        reinterpret_cast<FakeLibResetFn>(library_.FindExport("FakeLib_Reset"))();
        state_ = reinterpret_cast<FakeLibStateFn>(library_.FindExport("FakeLib_State"))();
        return state_ != nullptr;
    }
    const std::string& LastError() const { return library_.LastError(); }
    fake_library::State& State() { return *state_; }

private:
    platform::SharedLibrary library_;
    fake_library::State* state_ = nullptr;
};

}  // namespace tz3test
