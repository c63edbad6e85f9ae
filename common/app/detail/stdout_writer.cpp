/*
 * Sends bytes to the C stream stdout and flushes after each write, so a caller learns of a failed
 * flush from the write that met it.
 */
#include "common/app/detail/stdout_writer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/runtime/base/format.hpp"
#include "platform/system/stdio.hpp"

namespace app::detail {

base::IoResult StdoutWriter::Write(std::span<const char> buffer) {
    const size_t n = std::fwrite(buffer.data(), 1, buffer.size(), stdout);
    // On a failed flush, n is what stdio accepted, which can be more than reached the descriptor.
    if (std::fflush(stdout) != 0 || n != buffer.size()) {
        return {n, base::errorf("write /dev/stdout: %s", std::strerror(errno))};
    }
    return {n, {}};
}

base::Error StdoutWriter::Close() {
    if (!sys::closeStandardOutput()) {
        return base::errorf("close /dev/stdout: %s", std::strerror(errno));
    }
    return {};
}

}  // namespace app::detail
