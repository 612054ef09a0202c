#include "platform/closed_output.h"

namespace platform {

// A write to a pipe without a reader fails on Windows; no signal ends the program.
ScopedClosedOutputAsWriteError::ScopedClosedOutputAsWriteError() = default;
ScopedClosedOutputAsWriteError::~ScopedClosedOutputAsWriteError() = default;

}  // namespace platform
