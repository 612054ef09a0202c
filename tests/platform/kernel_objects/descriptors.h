#pragma once
// The process's file descriptors as /proc/self/fd lists them, and a host started with its
// standard input closed (a daemon): descriptor 0 free, so that the next descriptor made
// anywhere in the process is 0.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

namespace tz3test {

// Every descriptor open now, but the one that reads the list.
inline std::set<int> OpenDescriptors() {
    std::set<int> open;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return open;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != dirfd(folder)) open.insert(fd);
    }
    closedir(folder);
    return open;
}

// The descriptors open now that were not in `before` and lack FD_CLOEXEC: a program the
// host starts would inherit them.
inline std::set<int> NewWithoutCloseOnExec(const std::set<int>& before) {
    std::set<int> inherited;
    for (const int fd : OpenDescriptors()) {
        const int flags = fcntl(fd, F_GETFD);
        if (before.count(fd) == 0 && flags >= 0 && (flags & FD_CLOEXEC) == 0) inherited.insert(fd);
    }
    return inherited;
}

// Closes descriptor 0 for the scope and gives the process its standard input back at
// the end (if it had one).
class StandardInputClosed {
public:
    StandardInputClosed() : saved_(fcntl(0, F_DUPFD_CLOEXEC, 3)) {
        if (saved_ >= 0) close(0);
    }
    ~StandardInputClosed() {
        if (saved_ < 0) return;
        // Whatever took descriptor 0 meanwhile (a leak) is replaced.
        dup2(saved_, 0);
        close(saved_);
    }
    StandardInputClosed(const StandardInputClosed&) = delete;
    StandardInputClosed& operator=(const StandardInputClosed&) = delete;

    // Whether descriptor 0 is free now.
    bool Free() const { return fcntl(0, F_GETFD) < 0; }

private:
    int saved_;
};

}  // namespace tz3test
