// Helpers shared by the pipe transport tests.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/runtime/base/io.hpp"
#include "common/runtime/base/time_text.hpp"

namespace namedpipes::testing {

// A pipe name no other test process uses.
inline std::string uniquePipeName(const std::string& tag) {
    static std::atomic<int> counter{0};
    return "\\\\.\\pipe\\mdp-np-" + std::to_string(getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + tag;
}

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

inline base::Time fromNow(std::chrono::milliseconds d) { return base::Clock::now() + d; }
inline base::Time longAgo() { return base::Clock::now() - std::chrono::hours(1); }

// Runs `fn` on its own thread; the future holds its result.
template <class Fn>
auto runAsync(Fn fn) {
    return std::async(std::launch::async, std::move(fn));
}

}  // namespace namedpipes::testing
