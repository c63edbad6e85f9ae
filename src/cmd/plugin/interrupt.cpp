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
        cancel = watchedCancel;
    }
    if (!cancel) return FALSE;
    cancel();
    return TRUE;
}

}  // namespace

std::pair<base::Context, base::CancelFunc> withConsoleInterrupt(const base::Context& parent) {
    auto [ctx, cancelCtx] = base::withCancel(parent);
    {
        std::lock_guard lock(watchMutex);
        watchedCancel = cancelCtx;
    }
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    base::CancelFunc cancel = [cancelCtx] {
        {
            std::lock_guard lock(watchMutex);
            if (watchedCancel) {
                watchedCancel = nullptr;
                SetConsoleCtrlHandler(onConsoleEvent, FALSE);
            }
        }
        cancelCtx();
    };
    return {ctx, cancel};
}

}  // namespace plugin
