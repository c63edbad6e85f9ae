/*
 * Connects console interrupts to a cancellable context: the latest watch leaves its cancel
 * function in a mutex-guarded global, and the one installed handler calls it.
 */
#include "src/cmd/plugin/interrupt.hpp"

#include <mutex>

#include "platform/win32/win32.hpp"

namespace plugin {
namespace {

std::mutex watchMutex;
base::CancelFunc watchedCancel;

BOOL WINAPI onConsoleEvent(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    base::CancelFunc cancel;
    {
        std::lock_guard lock(watchMutex);
        // Copied so that cancelling runs without watchMutex held.
        cancel = watchedCancel;
    }
    if (!cancel) return FALSE;
    // Cancelling again is harmless: an interrupt during the stop is absorbed.
    cancel();
    return TRUE;
}

}  // namespace

std::pair<base::Context, base::CancelFunc> withConsoleInterrupt(const base::Context& parent) {
    auto [ctx, cancel] = base::withCancel(parent);
    static std::once_flag installed;
    {
        std::lock_guard lock(watchMutex);
        watchedCancel = cancel;
    }
    // Runs after the store above, so the handler's first event already finds a cancel function.
    std::call_once(installed, [] { SetConsoleCtrlHandler(onConsoleEvent, TRUE); });
    return {ctx, cancel};
}

}  // namespace plugin
