// The system libraries the tree looks procedures up in, by name, as on Windows. Each module is a
// table of this library's own implementations.
#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/posix/testing.hpp"
#include "platform/win32/text.hpp"

namespace {

// One export. The name comes from the macro's stringized argument, a literal, so the view stays
// valid for the whole run.
struct Procedure {
    std::string_view name;
    FARPROC address;
};

// Through void*: the tables hold procedures of every signature, as Windows export tables do.
#define MDP_PROCEDURE(f)                                              \
    Procedure {                                                       \
#f, reinterpret_cast < FARPROC>(reinterpret_cast <void*>(&f)) \
    }

// A function can be found by name only if it has a row here. The search is linear, so the
// alphabetical order is for readers.
const Procedure kKernel32[] = {
    MDP_PROCEDURE(CancelIo),
    MDP_PROCEDURE(CancelIoEx),
    MDP_PROCEDURE(CloseHandle),
    MDP_PROCEDURE(ConnectNamedPipe),
    MDP_PROCEDURE(CreateEventW),
    MDP_PROCEDURE(CreateFileW),
    MDP_PROCEDURE(CreateIoCompletionPort),
    MDP_PROCEDURE(CreateNamedPipeW),
    MDP_PROCEDURE(DisconnectNamedPipe),
    MDP_PROCEDURE(FlushFileBuffers),
    MDP_PROCEDURE(FormatMessageW),
    MDP_PROCEDURE(FreeLibrary),
    MDP_PROCEDURE(GetComputerNameExW),
    MDP_PROCEDURE(GetEnvironmentVariableW),
    MDP_PROCEDURE(GetLastError),
    MDP_PROCEDURE(GetNamedPipeHandleStateW),
    MDP_PROCEDURE(GetNamedPipeInfo),
    MDP_PROCEDURE(GetOverlappedResult),
    MDP_PROCEDURE(GetProcAddress),
    MDP_PROCEDURE(GetQueuedCompletionStatus),
    MDP_PROCEDURE(LoadLibraryExW),
    MDP_PROCEDURE(LoadLibraryW),
    MDP_PROCEDURE(LocalAlloc),
    MDP_PROCEDURE(LocalFree),
    MDP_PROCEDURE(PostQueuedCompletionStatus),
    MDP_PROCEDURE(ReadFile),
    MDP_PROCEDURE(ResetEvent),
    MDP_PROCEDURE(SetConsoleCtrlHandler),
    MDP_PROCEDURE(SetEvent),
    MDP_PROCEDURE(SetFileCompletionNotificationModes),
    MDP_PROCEDURE(SetLastError),
    MDP_PROCEDURE(Sleep),
    MDP_PROCEDURE(WaitForSingleObject),
    MDP_PROCEDURE(WaitNamedPipeW),
    MDP_PROCEDURE(WriteFile),
};

const Procedure kAdvapi32[] = {
    MDP_PROCEDURE(ConvertStringSecurityDescriptorToSecurityDescriptorW),
    MDP_PROCEDURE(GetSecurityDescriptorLength),
};

const Procedure kWinmm[] = {
    MDP_PROCEDURE(timeBeginPeriod),
    MDP_PROCEDURE(timeEndPeriod),
};

#undef MDP_PROCEDURE

struct Module {
    HINSTANCE__ base;  // its address is the module handle
    std::string_view name;
    const Procedure* procedures;
    // Needed because procedures is a bare pointer that has lost the array's length.
    std::size_t count;
};

// Module handles point into this array, so its elements must stay in place. Names are lower case
// without the extension, the form moduleKey produces. The first two rows share one table but have
// different handles.
Module modules[] = {
    {{}, "kernel32", kKernel32, std::size(kKernel32)},
    {{}, "kernelbase", kKernel32, std::size(kKernel32)},
    {{}, "advapi32", kAdvapi32, std::size(kAdvapi32)},
    {{}, "winmm", kWinmm, std::size(kWinmm)},
};

struct Failures {
    std::mutex mu;
    // The transparent comparison lets GetProcAddress look up a string_view without building a
    // string.
    std::set<std::string, std::less<>> names;
};

Failures& failures() {
    // Never deleted, so a thread still running during static destruction can use it.
    static auto* f = new Failures;
    return *f;
}

// "C:\Windows\System32\KERNEL32.DLL" and "kernel32" both name kernel32.
std::string moduleKey(LPCWSTR file) {
    std::string name = win32::fromWide(file);
    // Either separator ends the folder part, and the folder itself is ignored.
    const std::size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    // The cast to unsigned char matters: tolower is undefined for negative values, which non-ASCII
    // bytes can have as plain char.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Tested after lowering, so .DLL matches too. The 12 characters of kernel32.dll become 8,
    // while a bare .dll is kept instead of becoming empty.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0)
        name.resize(name.size() - 4);
    return name;
}

}  // namespace

namespace win32::posix::testing {

// Makes GetProcAddress report this name as not found in every module until the failures are
// cleared. Addresses handed out earlier keep working.
void failProcedure(const std::string& name) {
    std::lock_guard lock(failures().mu);
    failures().names.insert(name);
}

void clearProcedureFailures() {
    std::lock_guard lock(failures().mu);
    failures().names.clear();
}

}  // namespace win32::posix::testing

extern "C" {

// Loads nothing from disk: it only matches the name against the table, and dwFlags is ignored.
// Repeated loads return the same handle, with no reference count.
HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (lpLibFileName == nullptr || hFile != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string key = moduleKey(lpLibFileName);
    for (Module& m : modules) {
        if (m.name == key) return &m.base;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    return LoadLibraryExW(lpLibFileName, nullptr, 0);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    const Module* module = nullptr;
    for (const Module& m : modules) {
        // The handle is only compared, never dereferenced, so a null or stray one ends in
        // ERROR_MOD_NOT_FOUND.
        if (&m.base == hModule) module = &m;
    }
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Small values are ordinals, which no table here has.
    if (reinterpret_cast<std::uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // Must follow the ordinal test, because this reads through the pointer; null is below 0x10000
    // and has been turned away too.
    const std::string_view name(lpProcName);
    {
        // Guards only the set of failures. The tables are constant, so the search below runs
        // without the lock.
        std::lock_guard lock(failures().mu);
        if (failures().names.count(name)) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
    }
    for (std::size_t i = 0; i < module->count; ++i) {
        if (module->procedures[i].name == name) return module->procedures[i].address;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

// The modules are static data, so there is nothing to unload, and procedure addresses remain valid
// afterwards.
BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    return TRUE;
}

}  // extern "C"
