#pragma once
// The calling process: its id, and what a library does in the child of a fork, where
// only the forking thread goes on and every other thread of the parent is gone.
#include <cstdint>

namespace platform {

// This process's id; a child of fork has another one than its parent.
uint32_t CurrentProcessId();

// `beforeFork` runs in the forking thread before each later fork, `afterFork` after it,
// in the parent and the child alike: a lock taken before is released after, so that the
// child never inherits it held by a thread it does not have. Nothing happens on Windows,
// which has no fork.
void AroundFork(void (*beforeFork)(), void (*afterFork)());

}  // namespace platform
