// Reading one HTTP request off a connection the way an agent does, for tests.
#pragma once

#include <string>

#include "common/runtime/base/io.hpp"

namespace testsupport {

// Reads one request: the head, then Content-Length bytes of body. Returns what arrived, also
// when the stream ends early.
inline std::string readRequest(base::Conn& conn) {
    std::string got;
    char buf[4096];
    size_t want = std::string::npos;
    while (got.size() < want) {
        base::IoResult r = conn.Read(buf);
        got.append(buf, r.count);
        if (r.err) break;
        const size_t headEnd = got.find("\r\n\r\n");
        if (want == std::string::npos && headEnd != std::string::npos) {
            const size_t at = got.find("Content-Length: ");
            want = headEnd + 4 + (at < headEnd ? std::stoul(got.substr(at + 16)) : 0);
        }
    }
    return got;
}

}  // namespace testsupport
