#pragma once
// Data the build placed among the resources of the program's own file, found by its
// type and number: a resource tool can replace it in a finished program, without a
// rebuild. Programs of systems without resources (ELF) embed their data otherwise and
// find none here.
#include <cstdint>
#include <span>

namespace platform {

// Empty when the program has no such resource. The data lives as long as the program.
std::span<const uint8_t> ProgramResource(const char* type, int id);

}  // namespace platform
