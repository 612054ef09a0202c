#include "platform/program_resource.h"

#include <windows.h>

namespace platform {

std::span<const uint8_t> ProgramResource(const char* type, int id) {
    // The program's own file: a library asking for its own resources would need its module.
    const HMODULE program = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceA(program, MAKEINTRESOURCEA(id), type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(program, found);
    const DWORD size = SizeofResource(program, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) return {};
    return {static_cast<const uint8_t*>(data), size};
}

}  // namespace platform
