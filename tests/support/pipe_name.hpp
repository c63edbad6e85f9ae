// Pipe names no other test, test program or concurrent run uses.
#pragma once

#include <atomic>
#include <string>

#include "tests/support/system.hpp"

namespace testsupport {

// \\.\pipe\mdp-<process>-<counter>-<tag>: the process identifier keeps test programs apart,
// the counter keeps the tests of one program apart.
inline std::string uniquePipeName(const std::string& tag) {
    static std::atomic<int> counter{0};
    return "\\\\.\\pipe\\mdp-" + std::to_string(processId()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + tag;
}

}  // namespace testsupport
