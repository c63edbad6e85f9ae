#include <mutex>
#include <string>

#include "common/runtime/util/util.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/win32.hpp"

namespace util {
namespace {

std::mutex hostMutex;
std::string hostName;  // empty until a lookup succeeds

// The physical DNS host name, or empty text when the system cannot give it.
std::string lookUpHostname() {
    std::wstring buffer(256, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        if (GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer.data(), &size)) {
            buffer.resize(size);  // on success, size excludes the terminator
            return win32::fromWide(buffer);
        }
        // Too small: size now holds what is needed, terminator included.
        if (GetLastError() != ERROR_MORE_DATA || size <= buffer.size()) break;
        buffer.assign(size, L'\0');
    }
    return {};
}

}  // namespace

std::string Hostname(std::string_view fallback) {
    std::lock_guard lock(hostMutex);
    if (hostName.empty()) hostName = lookUpHostname();
    return hostName.empty() ? std::string(fallback) : hostName;
}

}  // namespace util
