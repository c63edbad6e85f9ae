/*
 * Joins two ends of an in-process connection through a pair of shared byte streams, so code
 * written for base::Conn can run without a real transport. The streams are crossed: what one end
 * appends to its out_ the other takes from its in_. Each stream has its own lock, and its two
 * flags tell one end that the other has closed.
 */
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/runtime/base/io.hpp"

namespace testing_support {

// One direction of an in-memory connection: unbounded, so writes never block.
struct MemoryStream {
    std::mutex mutex;
    std::condition_variable cv;
    // Bytes written and not yet read; reads take them from the front.
    std::string data;
    bool writerClosed = false;
    bool readerClosed = false;
};

class MemoryAddr : public base::Addr {
  public:
    std::string Network() const override { return "memory"; }
    std::string String() const override { return "memory"; }
};

// One end of an in-memory connection. Closing it ends the peer's reads with end of stream
// once the peer has read what was written, and makes the peer's writes fail.
class MemoryConn : public base::Conn {
  public:
    MemoryConn(std::shared_ptr<MemoryStream> in, std::shared_ptr<MemoryStream> out)
        : in_(std::move(in)), out_(std::move(out)) {}

    // Blocks until there are bytes or one side has closed. This end's own close wins even over
    // pending bytes, while a close by the peer shows only once data is empty. With "hello"
    // pending, a buffer of 3 gets "hel" and the next read "lo".
    base::IoResult Read(std::span<char> buffer) override {
        std::unique_lock lock(in_->mutex);
        in_->cv.wait(lock,
                     [&] { return !in_->data.empty() || in_->writerClosed || in_->readerClosed; });
        if (in_->readerClosed) return {0, base::newError("read on closed connection")};
        if (in_->data.empty()) return {0, base::endOfStream()};
        const size_t n = std::min(buffer.size(), in_->data.size());
        std::copy_n(in_->data.begin(), n, buffer.begin());
        in_->data.erase(0, n);
        return {n, {}};
    }
    // Takes the whole buffer or nothing; there are no partial writes.
    base::IoResult Write(std::span<const char> buffer) override {
        std::lock_guard lock(out_->mutex);
        if (out_->writerClosed) return {0, base::newError("write on closed connection")};
        if (out_->readerClosed) return {0, base::newError("The pipe is being closed.")};
        out_->data.append(buffer.data(), buffer.size());
        out_->cv.notify_all();
        return {buffer.size(), {}};
    }
    // The locks are taken one after the other, never together: the peer holds the same two streams
    // in opposite roles, so nesting them could deadlock when both ends close at once.
    base::Error Close() override {
        bool first;
        {
            std::lock_guard lock(in_->mutex);
            first = !in_->readerClosed;
            in_->readerClosed = true;
            // Wakes a Read of this same end that is blocked in another thread.
            in_->cv.notify_all();
        }
        {
            std::lock_guard lock(out_->mutex);
            out_->writerClosed = true;
            out_->cv.notify_all();
        }
        // A repeated close changes nothing but reports an error.
        return first ? base::Error() : base::newError("close of closed connection");
    }
    bool closed() const {
        std::lock_guard lock(in_->mutex);
        return in_->readerClosed;
    }
    std::shared_ptr<const base::Addr> LocalAddr() const override {
        return std::make_shared<MemoryAddr>();
    }
    std::shared_ptr<const base::Addr> RemoteAddr() const override {
        return std::make_shared<MemoryAddr>();
    }
    // Deadlines are accepted and ignored, so a Read with nothing to take waits for a write or a
    // close.
    base::Error SetDeadline(base::Time) override { return {}; }
    base::Error SetReadDeadline(base::Time) override { return {}; }
    base::Error SetWriteDeadline(base::Time) override { return {}; }

  private:
    std::shared_ptr<MemoryStream> in_;
    std::shared_ptr<MemoryStream> out_;
};

// Two connected ends.
inline std::pair<std::shared_ptr<MemoryConn>, std::shared_ptr<MemoryConn>> memoryPipe() {
    auto ab = std::make_shared<MemoryStream>();
    auto ba = std::make_shared<MemoryStream>();
    return {std::make_shared<MemoryConn>(ba, ab), std::make_shared<MemoryConn>(ab, ba)};
}

}  // namespace testing_support
