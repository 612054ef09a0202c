#include "platform/program_resource.h"

namespace platform {

// An ELF program has no resource section: what it carries sits in its own data.
std::span<const uint8_t> ProgramResource(const char* /*type*/, int /*id*/) { return {}; }

}  // namespace platform
