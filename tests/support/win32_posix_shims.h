#pragma once
// The few POSIX calls the tests use for their environment and scratch folders, on
// Windows. Included into every test program of a Windows build.
#if defined(_WIN32) && defined(__cplusplus)
#include <direct.h>
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The C runtime removes a variable set to "": a test that needs a variable present but
// empty cannot express that on Windows, and such tests say so where they run.
inline int setenv(const char* name, const char* value, int overwrite) {
    if (overwrite == 0 && getenv(name) != nullptr) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// A new folder named after `pattern`, whose last six characters are XXXXXX.
inline char* mkdtemp(char* pattern) {
    const size_t length = strlen(pattern);
    char* const tail = pattern + length - 6;
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        snprintf(tail, 7, "%06u", static_cast<unsigned>((_getpid() * 7919u + attempt * 104729u) % 1000000u));
        if (_mkdir(pattern) == 0) return pattern;
    }
    return nullptr;
}

// popen and pclose come from the C runtime's headers (as macros for _popen and _pclose).
#endif
