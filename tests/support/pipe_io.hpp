// Reads, writes and deadlines on connections, for the tests of anything that talks over one.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/runtime/base/io.hpp"
#include "common/runtime/base/time_text.hpp"
#include "tests/support/pipe_name.hpp"

namespace testsupport {

// Reads until `n` bytes or an error; returns what arrived.
inline std::string readExactly(base::Conn& conn, size_t n, base::Error* err = nullptr) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        base::IoResult r = conn.Read(std::span<char>(out.data() + got, n - got));
        got += r.count;
        if (r.err) {
            if (err) *err = r.err;
            break;
        }
    }
    out.resize(got);
    return out;
}

inline base::IoResult writeText(base::Conn& conn, const std::string& text) {
    return base::writeAll(conn, std::span<const char>(text.data(), text.size()));
}

// Runs `fn` on its own thread; the future holds its result.
template <class Fn>
auto runAsync(Fn fn) {
    return std::async(std::launch::async, std::move(fn));
}

// Writes `text` on one end and reads as much on the other; returns what arrived, or the
// write's error. The write has a thread of its own: a pipe without buffers (the zero config)
// holds every write on Windows until the peer has read it.
inline std::string transfer(base::Conn& from, base::Conn& to, const std::string& text) {
    auto written = runAsync([&] { return writeText(from, text); });
    std::string got = readExactly(to, text.size());
    const base::IoResult w = written.get();
    return w.err ? "write: " + w.err.message() : got;
}

inline base::Time fromNow(std::chrono::milliseconds d) {
    return base::Clock::now() + d;
}
inline base::Time longAgo() {
    return base::Clock::now() - std::chrono::hours(1);
}

}  // namespace testsupport
