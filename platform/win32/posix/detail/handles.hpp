// The process's handle table: every HANDLE is a key to a shared object.
#pragma once

#include <memory>

#include "platform/win32/posix/api.hpp"

namespace win32::posix::detail {

class Object {
  public:
    virtual ~Object() = default;
    // CloseHandle: the handle is already out of the table; release what the object holds.
    virtual void close() {}
};

HANDLE insertHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> findHandle(HANDLE handle);
// Removes the handle from the table; the caller closes the object.
std::shared_ptr<Object> takeHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> findHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(findHandle(handle));
}

}  // namespace win32::posix::detail
