#include "platform/win32/posix/detail/completion_port.hpp"

#include <chrono>

#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/posix/detail/pipe.hpp"

namespace win32::posix::detail {

void CompletionPort::post(const Packet& packet) {
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        packets_.push_back(packet);
    }
    cv_.notify_one();
}

bool CompletionPort::get(DWORD milliseconds, Packet& packet, bool& closed) {
    std::unique_lock lock(mu_);
    const auto ready = [&] { return closed_ || !packets_.empty(); };
    if (milliseconds == INFINITE) {
        cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
        closed = false;
        return false;
    }
    closed = closed_;
    if (closed_) return false;
    packet = packets_.front();
    packets_.pop_front();
    return true;
}

void CompletionPort::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        packets_.clear();
    }
    cv_.notify_all();
}

bool CompletionTarget::associate(std::shared_ptr<CompletionPort> port, ULONG_PTR key) {
    std::lock_guard lock(mu_);
    if (port_) return false;
    port_ = std::move(port);
    key_ = key;
    return true;
}

void CompletionTarget::setModes(UCHAR modes) {
    std::lock_guard lock(mu_);
    modes_ = modes;
}

std::shared_ptr<CompletionPort> CompletionTarget::portFor(bool immediateSuccess, ULONG_PTR& key) {
    std::lock_guard lock(mu_);
    if (immediateSuccess && (modes_ & FILE_SKIP_COMPLETION_PORT_ON_SUCCESS)) return nullptr;
    key = key_;
    return port_;
}

}  // namespace win32::posix::detail

using namespace win32::posix::detail;

extern "C" {

HANDLE WINAPI CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort,
                                     ULONG_PTR CompletionKey, DWORD NumberOfConcurrentThreads) {
    std::shared_ptr<CompletionPort> port;
    HANDLE portHandle = ExistingCompletionPort;
    if (ExistingCompletionPort != nullptr) {
        port = findHandleAs<CompletionPort>(ExistingCompletionPort);
        if (!port) return failHandle(ERROR_INVALID_PARAMETER, nullptr);
    }
    if (FileHandle == INVALID_HANDLE_VALUE) {
        if (port) return failHandle(ERROR_INVALID_PARAMETER, nullptr);
        return insertHandle(std::make_shared<CompletionPort>());
    }
    auto pipe = findHandleAs<PipeHandle>(FileHandle);
    if (!pipe) return failHandle(ERROR_INVALID_HANDLE, nullptr);
    if (!port) {
        port = std::make_shared<CompletionPort>();
        portHandle = insertHandle(port);
    }
    if (!pipe->target->associate(port, CompletionKey)) {
        if (ExistingCompletionPort == nullptr) CloseHandle(portHandle);
        return failHandle(ERROR_INVALID_PARAMETER, nullptr);
    }
    return portHandle;
}

BOOL WINAPI GetQueuedCompletionStatus(HANDLE CompletionPort, LPDWORD lpNumberOfBytesTransferred,
                                      PULONG_PTR lpCompletionKey, LPOVERLAPPED* lpOverlapped,
                                      DWORD dwMilliseconds) {
    auto port = findHandleAs<class CompletionPort>(CompletionPort);
    if (!port) {
        if (lpOverlapped) *lpOverlapped = nullptr;
        return failWith(ERROR_INVALID_HANDLE);
    }
    Packet packet;
    bool closed = false;
    if (!port->get(dwMilliseconds, packet, closed)) {
        if (lpOverlapped) *lpOverlapped = nullptr;
        return failWith(closed ? ERROR_ABANDONED_WAIT_0 : WAIT_TIMEOUT);
    }
    if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = packet.bytes;
    if (lpCompletionKey) *lpCompletionKey = packet.key;
    if (lpOverlapped) *lpOverlapped = packet.overlapped;
    if (packet.error != 0) return failWith(packet.error);
    return TRUE;
}

BOOL WINAPI PostQueuedCompletionStatus(HANDLE CompletionPort, DWORD dwNumberOfBytesTransferred,
                                       ULONG_PTR dwCompletionKey, LPOVERLAPPED lpOverlapped) {
    auto port = findHandleAs<class CompletionPort>(CompletionPort);
    if (!port) return failWith(ERROR_INVALID_HANDLE);
    port->post(Packet{dwNumberOfBytesTransferred, dwCompletionKey, lpOverlapped, 0});
    return TRUE;
}

BOOL WINAPI SetFileCompletionNotificationModes(HANDLE FileHandle, UCHAR Flags) {
    auto pipe = findHandleAs<PipeHandle>(FileHandle);
    if (!pipe) return failWith(ERROR_INVALID_HANDLE);
    if (Flags & ~(FILE_SKIP_COMPLETION_PORT_ON_SUCCESS | FILE_SKIP_SET_EVENT_ON_HANDLE)) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    pipe->target->setModes(Flags);
    return TRUE;
}

}  // extern "C"
