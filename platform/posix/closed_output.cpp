#include "platform/closed_output.h"

#include <signal.h>

namespace platform {
namespace {

struct sigaction g_previous;

}  // namespace

ScopedClosedOutputAsWriteError::ScopedClosedOutputAsWriteError() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_previous);
}

ScopedClosedOutputAsWriteError::~ScopedClosedOutputAsWriteError() { sigaction(SIGPIPE, &g_previous, nullptr); }

}  // namespace platform
