/*
 * Writes byte buffers to the C stdout or stderr stream and flushes them at once; the same stream
 * number picks both the stream and the mutex held meanwhile.
 */
#include "common/runtime/logger/detail/std_stream.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace logger::detail {

namespace {

// Number 1 means standard output and any other number standard error, here and in stream() alike.
std::mutex& streamMutex(int which) {
    static std::mutex out;
    static std::mutex err;
    return which == 1 ? out : err;
}

std::FILE* stream(int which) {
    return which == 1 ? stdout : stderr;
}

}  // namespace

base::IoResult StdStream::Write(std::span<const char> buffer) {
    std::lock_guard lock(streamMutex(which_));
    std::FILE* f = stream(which_);
    const size_t n = std::fwrite(buffer.data(), 1, buffer.size(), f);
    // The flush is tested first, so it runs even after a short fwrite.
    if (std::fflush(f) != 0 || n != buffer.size()) {
        return {n, base::newError(std::strerror(errno))};
    }
    return {n, {}};
}

base::Error StdStream::Sync() {
    std::lock_guard lock(streamMutex(which_));
    if (std::fflush(stream(which_)) != 0) return base::newError(std::strerror(errno));
    return {};
}

const std::shared_ptr<StdStream>& StdStream::output() {
    static const auto s = std::make_shared<StdStream>(1);
    return s;
}

const std::shared_ptr<StdStream>& StdStream::error() {
    static const auto s = std::make_shared<StdStream>(2);
    return s;
}

}  // namespace logger::detail
