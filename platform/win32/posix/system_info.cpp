/*
 * Answers a few Win32 system queries with Linux calls: host names from gethostname, variables from
 * getenv, the processor text from CPUID and delays from nanosleep. Names and values are handled as
 * narrow strings and widened only just before they are copied out. The two text queries report a
 * short buffer differently: the computer name fails with ERROR_MORE_DATA and stores the needed
 * size, while the environment query returns the needed size as its result. The functions here
 * share no state and need no order of calls.
 */
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/text.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// The text Windows puts in PROCESSOR_IDENTIFIER, from CPUID:
// "Intel64 Family 6 Model 142 Stepping 10, GenuineIntel".
std::string processorIdentifier() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // An unsupported leaf yields empty text, which GetEnvironmentVariableW turns into a variable
    // that is not found.
    if (!__get_cpuid(0, &a, &b, &c, &d)) return {};
    char vendor[13] = {};
    // CPUID leaf 0 spells the vendor in the order EBX, EDX, ECX. The thirteenth byte stays zero
    // and ends the string for strcmp and snprintf.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    if (!__get_cpuid(1, &a, &b, &c, &d)) return {};
    const unsigned stepping = a & 0xF;
    unsigned model = (a >> 4) & 0xF;
    unsigned family = (a >> 8) & 0xF;
    const bool intel = std::strcmp(vendor, "GenuineIntel") == 0;
    if (family == 0xF) family += (a >> 20) & 0xFF;
    // The extended model bits form the high digit. For EAX 0x806EA on an Intel part the stepping
    // is 10, the family 6, and the model 14 + (8 << 4) = 142.
    if (family >= 0xF || (intel && family == 0x6)) model += ((a >> 16) & 0xF) << 4;
#if defined(__x86_64__)
    const char* arch = intel ? "Intel64" : "AMD64";
#else
    const char* arch = "x86";
#endif
    char text[128];
    std::snprintf(text, sizeof(text), "%s Family %u Model %u Stepping %u, %s", arch, family, model,
                  stepping, vendor);
    return text;
#else
    return {};
#endif
}

// Copies a name with the Windows size convention: too small asks for the size with the NUL.
BOOL copyName(const std::wstring& name, LPWSTR buffer, LPDWORD size) {
    // The size goes in as the buffer's capacity and comes out without the NUL on success: "pc"
    // needs 3 and reports 2. A null buffer is the way to ask for the size, whatever *size holds.
    if (buffer == nullptr || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::wmemcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}

}  // namespace

extern "C" {

BOOL WINAPI GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, LPWSTR lpBuffer, LPDWORD nSize) {
    using win32::posix::detail::failWith;
    if (nSize == nullptr) return failWith(ERROR_INVALID_PARAMETER);
    char host[256] = {};
    // The last byte is kept out of the call, so the text ends in a NUL even if a long name is cut
    // without one.
    if (gethostname(host, sizeof(host) - 1) != 0) {
        return failWith(win32::posix::detail::errnoToError(errno));
    }
    const std::string full = host;
    const std::size_t dot = full.find('.');
    // "a.b.c" gives the label "a" and the domain "b.c". Without a dot, find returns npos, so the
    // label is the whole name and the domain is empty.
    const std::string label = full.substr(0, dot);
    const std::string domain = dot == std::string::npos ? std::string() : full.substr(dot + 1);
    std::string name;
    switch (NameType) {
        case ComputerNameNetBIOS:
        case ComputerNamePhysicalNetBIOS:
            // A NetBIOS name has at most 15 characters. The cut is made on the narrow text, so it
            // counts bytes.
            name = label.substr(0, 15);
            for (char& ch : name)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            break;
        case ComputerNameDnsHostname:
        case ComputerNamePhysicalDnsHostname:
            name = label;
            break;
        case ComputerNameDnsDomain:
        case ComputerNamePhysicalDnsDomain:
            name = domain;
            break;
        case ComputerNameDnsFullyQualified:
        case ComputerNamePhysicalDnsFullyQualified:
            name = full;
            break;
        default:
            return failWith(ERROR_INVALID_PARAMETER);
    }
    return copyName(win32::toWide(name), lpBuffer, nSize);
}

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
    if (lpName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string name = win32::fromWide(lpName);
    std::string value;
    // A value set in the environment wins over the computed one.
    if (const char* v = std::getenv(name.c_str())) {
        value = v;
    } else if (strcasecmp(name.c_str(), "PROCESSOR_IDENTIFIER") == 0) {
        // Windows always sets it; here it is made the way Windows makes it.
        value = processorIdentifier();
        if (value.empty()) {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return 0;
        }
    } else {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const std::wstring wide = win32::toWide(value);
    // The caller tells the outcomes apart by comparing the result with nSize: for "abc", a size of
    // 3 returns 4 and copies nothing, while a size of 4 returns 3.
    if (lpBuffer == nullptr || nSize < wide.size() + 1) return static_cast<DWORD>(wide.size() + 1);
    std::wmemcpy(lpBuffer, wide.c_str(), wide.size() + 1);
    return static_cast<DWORD>(wide.size());
}

// Linux timers already have fine resolution; there is nothing to raise.
MMRESULT WINAPI timeBeginPeriod(UINT uPeriod) {
    return uPeriod == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT uPeriod) {
    return uPeriod == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    // tv_nsec must stay below one second, hence the split: 2500 ms becomes 2 s and 500000000 ns.
    timespec ts{static_cast<time_t>(dwMilliseconds / 1000),
                static_cast<long>((dwMilliseconds % 1000) * 1000000L)};
    // nanosleep writes the time left into ts when a signal interrupts it, so the next round sleeps
    // only the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // extern "C"
