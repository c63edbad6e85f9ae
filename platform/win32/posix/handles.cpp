#include "platform/win32/posix/detail/handles.hpp"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/win32/posix/detail/drain.hpp"
#include "platform/win32/posix/detail/errors.hpp"

namespace win32::posix::detail {
namespace {

// Values are multiples of 4 as on Windows and never reused, so a stale handle is invalid rather
// than somebody else's object.
struct Table {
    std::shared_mutex mu;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects;
    std::uintptr_t next = 4;
};

Table& table() {
    static Table* t = new Table;  // outlives every thread that may still close handles at exit
    return *t;
}

}  // namespace

HANDLE insertHandle(std::shared_ptr<Object> object) {
    Table& t = table();
    std::unique_lock lock(t.mu);
    const std::uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> findHandle(HANDLE handle) {
    Table& t = table();
    std::shared_lock lock(t.mu);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<Object> takeHandle(HANDLE handle) {
    Table& t = table();
    std::unique_lock lock(t.mu);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end()) return nullptr;
    std::shared_ptr<Object> object = std::move(it->second);
    t.objects.erase(it);
    return object;
}

}  // namespace win32::posix::detail

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
    using namespace win32::posix::detail;
    retryParkedDrains();
    std::shared_ptr<Object> object = takeHandle(hObject);
    if (!object) return failWith(ERROR_INVALID_HANDLE);
    object->close();
    return TRUE;
}
