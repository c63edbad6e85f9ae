// Waiting for a file to appear, for tests on Linux whose peer announces itself only by
// creating a file (a Unix socket it binds).
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

namespace testsupport {

// True once `file` exists; false when it has not appeared within `guard`.
inline bool waitForFile(const std::filesystem::path& file, std::chrono::nanoseconds guard) {
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) return false;
    ::inotify_add_watch(fd, file.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
    // Looked for after the watch is in place, so no creation goes unseen.
    bool found = std::filesystem::exists(file);
    const auto end = std::chrono::steady_clock::now() + guard;
    while (!found) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char events[4096];
        // The events only wake the wait; whether the file is there is looked at below.
        if (::read(fd, events, sizeof events) < 0 && errno != EAGAIN && errno != EINTR) break;
        found = std::filesystem::exists(file);
    }
    ::close(fd);
    return found;
}

}  // namespace testsupport
