// The process's one I/O completion port, and who takes its packets off. No thread is kept for
// that: a thread that waits for its own operation takes packets itself while no other waiter
// does (it holds the turn), leaves every other operation's result with that operation and wakes
// its thread, and when its own result has come gives the turn to a thread still waiting. One
// operation that waits therefore runs on one thread, and on Linux that thread also serves the
// emulation's readiness events while it waits.
#pragma once

#include <optional>

#include "common/runtime/base/io.hpp"
#include "common/runtime/base/signal.hpp"
#include "platform/base/error.hpp"
#include "platform/win32/win32.hpp"

namespace namedpipes::iocp {

// One started operation. The overlapped record comes first, so the pointer the port returns
// is the operation itself; the record stays at its address until its result is taken.
struct ioOperation {
    OVERLAPPED o{};
    // Both guarded by the port's turn lock: the result, left by whoever took the packet, and
    // the thread waiting for it.
    std::optional<base::IoResult> result;
    base::detail::Waiter* waiter = nullptr;
};

// Associates the handle with the process's completion port, made on first use; a failure to
// make it (no memory) is the caller's error, and the next use tries again.
base::Error associateWithCompletionPort(HANDLE handle);

// Waits until the operation's packet has been taken off the port and returns its result. When
// `expired` closes first, the operation on `file` is cancelled and the wait goes on for the
// result, which is the cancel's or one that came before it took effect; `cancelled` says
// whether the cancel was made.
base::IoResult awaitCompletion(ioOperation& op, HANDLE file, const base::Signal* expired,
                               bool& cancelled);

// Makes the thread that holds the turn look at its deadline again: called when a deadline
// passes, since that thread sleeps in the port and not on the deadline's signal.
void wakeCompletionTurn();

}  // namespace namedpipes::iocp
