#include "platform/system/stdio.hpp"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>

#include "platform/win32/win32.hpp"

namespace sys {

std::FILE* openFile(const std::string& path, const char* mode) {
    // The narrow C runtime would take the path in the ANSI code page; paths here are UTF-8.
    const std::string narrowMode(mode);
    const std::wstring wideMode(narrowMode.begin(), narrowMode.end());
    return ::_wfopen(pathFromUTF8(path).c_str(), wideMode.c_str());
}

void setInvalidNameError() {
    _doserrno = ERROR_INVALID_NAME;
    errno = EINVAL;
}

void setBinaryStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool closeStandardOutput() {
    std::fflush(stdout);
    return _close(_fileno(stdout)) == 0;
}

}  // namespace sys
