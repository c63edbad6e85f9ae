#include "common/app/detail/stdout_writer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if __has_include(<unistd.h>)
#include <unistd.h>
#else
#include <io.h>
#define close _close
#define fileno _fileno
#endif

#include "common/runtime/base/format.hpp"

namespace app::detail {

base::IoResult StdoutWriter::Write(std::span<const char> buffer) {
    const size_t n = std::fwrite(buffer.data(), 1, buffer.size(), stdout);
    if (std::fflush(stdout) != 0 || n != buffer.size()) {
        return {n, base::errorf("write /dev/stdout: %s", std::strerror(errno))};
    }
    return {n, {}};
}

base::Error StdoutWriter::Close() {
    std::fflush(stdout);
    if (close(fileno(stdout)) != 0) {
        return base::errorf("close /dev/stdout: %s", std::strerror(errno));
    }
    return {};
}

}  // namespace app::detail
