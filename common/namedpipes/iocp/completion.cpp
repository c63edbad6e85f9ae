#include "common/namedpipes/iocp/completion.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <tuple>
#include <vector>

#include "common/namedpipes/detail/lazy_proc.hpp"
#include "common/namedpipes/iocp/errors.hpp"
#include "common/namedpipes/system_error.hpp"

namespace namedpipes::iocp {
namespace {

[[noreturn]] void fatal(const char* what, const base::Error& err) {
    std::fprintf(stderr, "fatal: %s: %s\n", what, err.message().c_str());
    std::abort();
}

std::mutex portInitMutex;
std::atomic<HANDLE> ioCompletionPort{nullptr};

base::Error ensurePort() {
    if (ioCompletionPort.load(std::memory_order_acquire) != nullptr) return {};
    std::lock_guard lock(portInitMutex);
    if (ioCompletionPort.load(std::memory_order_relaxed) != nullptr) return {};
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0xFFFFFFFF);
    if (port == nullptr) return lastError();
    // Deadlines are kept by timers: at the default tick of about 16 ms they would come late.
    static detail::LazyProc timeBeginPeriodProc(L"winmm.dll", "timeBeginPeriod");
    timeBeginPeriodProc.as<MMRESULT(WINAPI*)(UINT)>()(1);
    ioCompletionPort.store(port, std::memory_order_release);
    return {};
}

// A packet that carries no operation: posted when a deadline passes, so that the thread taking
// packets looks at its own deadline.
OVERLAPPED deadlineKick{};

// The deadline one wait watches, and the cancel of its operation once that has passed.
struct Expiry {
    const base::Signal* signal;
    HANDLE file;
    ioOperation& op;
    bool cancelled = false;

    bool watched() const { return signal != nullptr && !cancelled; }
    bool due() const { return watched() && signal->isClosed(); }
    void cancel() {
        cancelled = true;
        detail::cancelIoEx(file, &op.o);
    }
};

class Turn {
  public:
    base::IoResult await(Expiry& expiry) {
        ioOperation& op = expiry.op;
        base::detail::Waiter waiter;
        if (expiry.signal != nullptr) expiry.signal->attach(&waiter);
        std::unique_lock lock(mu_);
        op.waiter = &waiter;
        waiting_.push_back(&op);
        while (!op.result) {
            if (expiry.due()) {
                lock.unlock();
                expiry.cancel();
                lock.lock();
            } else if (!held_) {
                held_ = true;
                lock.unlock();
                takePackets(expiry);
                lock.lock();
                held_ = false;
            } else {
                lock.unlock();
                waiter.sleep(nullptr);
                lock.lock();
            }
        }
        std::erase(waiting_, &op);
        op.waiter = nullptr;
        // The turn is free: the leaving holder, or a thread woken to take it whose result had
        // come meanwhile, passes it on.
        if (!held_) passOnLocked();
        base::IoResult r = std::move(*op.result);
        lock.unlock();
        if (expiry.signal != nullptr) expiry.signal->detach(&waiter);
        return r;
    }

    // Whether the thread taking packets watches a deadline: only then does a deadline that
    // passes post a packet to wake it.
    bool watchesDeadline() const { return watchingDeadline_.load(); }

  private:
    // Takes packets off the port until the operation's own has come.
    void takePackets(Expiry& expiry) {
        const HANDLE port = ioCompletionPort.load(std::memory_order_acquire);
        // Set before the deadline is looked at: a deadline passing after the look sees it set.
        watchingDeadline_ = expiry.watched();
        for (;;) {
            if (expiry.due()) {
                watchingDeadline_ = false;
                expiry.cancel();
            }
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED overlapped = nullptr;
            base::Error err;
            if (!GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE)) {
                err = lastError();
            }
            if (overlapped == nullptr) fatal("waiting on the completion port", err);
            if (overlapped == &deadlineKick) continue;
            auto* done = reinterpret_cast<ioOperation*>(overlapped);
            std::lock_guard lock(mu_);
            done->result = base::IoResult{bytes, std::move(err)};
            if (done == &expiry.op) {
                watchingDeadline_ = false;
                return;
            }
            // An operation whose thread has not come to wait yet finds its result when it does.
            if (done->waiter != nullptr) done->waiter->wake();
        }
    }

    // Wakes one thread whose operation still waits for its packet, to take the turn.
    void passOnLocked() {
        for (ioOperation* other : waiting_) {
            if (!other->result) {
                other->waiter->wake();
                return;
            }
        }
    }

    std::atomic<bool> watchingDeadline_{false};
    std::mutex mu_;
    bool held_ = false;
    std::vector<ioOperation*> waiting_;
};

Turn& turn() {
    static auto* t = new Turn;  // outlives every thread that may still wait at exit
    return *t;
}

}  // namespace

base::Error associateWithCompletionPort(HANDLE handle) {
    if (base::Error err = ensurePort()) return err;
    if (CreateIoCompletionPort(handle, ioCompletionPort.load(std::memory_order_acquire), 0,
                               0xFFFFFFFF) == nullptr) {
        return lastError();
    }
    return {};
}

base::IoResult awaitCompletion(ioOperation& op, HANDLE file, const base::Signal* expired,
                               bool& cancelled) {
    Expiry expiry{expired, file, op};
    base::IoResult r = turn().await(expiry);
    cancelled = expiry.cancelled;
    return r;
}

void wakeCompletionTurn() {
    if (!turn().watchesDeadline()) return;
    if (HANDLE port = ioCompletionPort.load(std::memory_order_acquire)) {
        // Without memory for the packet the deadline is seen with the next packet instead.
        std::ignore = PostQueuedCompletionStatus(port, 0, 0, &deadlineKick);
    }
}

}  // namespace namedpipes::iocp
