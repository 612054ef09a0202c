#pragma once
// What the interface library says about an error it met, in its own words: it hands
// each error line of its log to a callback a host installs (Enable_Error_Messages), e.g.
// which named object stood in the way of a camera's open, whose it is and what to do.
// The library's word for such a failure ("Handle is invalid") says none of that.
#include <string>
#include <string_view>

#include "platform/shared_library.h"

namespace vrdmon {

// Asks the bound library for its error lines (nothing when it lacks the export). Lines
// may come from any of the library's threads.
void ListenToLibraryErrorMessages(const platform::SharedLibrary& module);

// Forgets the lines heard so far: what follows belongs to the next call into the library.
void ForgetLibraryErrorMessages();

// The first error line the library reported since the last Forget, without its log
// prefix (the "ERROR" mark, the time, the handle); empty when there was none.
std::string FirstLibraryErrorMessage();

// A log line without that prefix (the line itself when it has none).
std::string WithoutLogPrefix(std::string_view line);

}  // namespace vrdmon
