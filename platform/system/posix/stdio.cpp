/*
 * Opens files and closes standard output through the C library and POSIX calls, with path bytes
 * passed on unchanged.
 */
#include "platform/system/stdio.hpp"

#include <unistd.h>

#include <cerrno>

namespace sys {

std::FILE* openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

void setInvalidNameError() {
    errno = EINVAL;
}

void setBinaryStandardStreams() {}

bool closeStandardOutput() {
    std::fflush(stdout);
    return ::close(fileno(stdout)) == 0;
}

}  // namespace sys
