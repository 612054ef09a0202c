#pragma once
// A program whose reader goes away (`vrdmon-cli program | head -1`): by default POSIX
// ends it at the next write to that pipe (SIGPIPE), wherever it is, a camera write
// included. While a ScopedClosedOutputAsWriteError lives, such a write fails instead
// (EPIPE) and the program goes on; it tells from the stream's error state that its
// output was lost. On Windows the write fails already: there this changes nothing.
namespace platform {

class ScopedClosedOutputAsWriteError {
public:
    ScopedClosedOutputAsWriteError();
    ~ScopedClosedOutputAsWriteError();
    ScopedClosedOutputAsWriteError(const ScopedClosedOutputAsWriteError&) = delete;
    ScopedClosedOutputAsWriteError& operator=(const ScopedClosedOutputAsWriteError&) = delete;
};

}  // namespace platform
