#pragma once

// In-memory connections and a listener for tests: a pair of byte queues with read
// deadlines, half-close, and a record of every write.

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "common/runtime/base/channel.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/base/time_text.hpp"

namespace testsupport {

class TimeoutError : public base::ErrorValue {
  public:
    std::string message() const override { return "i/o timeout"; }
    bool timeout() const override { return true; }
    bool temporary() const override { return true; }
};

inline const base::Error& errClosed() {
    static const base::Error e = base::newError("use of closed connection");
    return e;
}
inline const base::Error& errBroken() {
    static const base::Error e = base::newError("broken pipe");
    return e;
}
inline const base::Error& errListenerClosed() {
    static const base::Error e = base::newError("use of closed network connection");
    return e;
}

// One direction of a connection.
struct Pipe {
    std::mutex mutex;
    std::condition_variable cv;
    std::string data;
    bool writerDone = false;  // no more bytes will come
    bool readerGone = false;  // nobody reads any more
    base::Time deadline{};
};

class MemAddr : public base::Addr {
  public:
    std::string Network() const override { return "mem"; }
    std::string String() const override { return "mem"; }
};

class MemConn : public base::Conn {
  public:
    // `peerGone` is what a write gets once nobody reads: the text differs between the systems
    // a test plays.
    MemConn(std::shared_ptr<Pipe> in, std::shared_ptr<Pipe> out, base::Error peerGone = errBroken())
        : in_(std::move(in)), out_(std::move(out)), peerGone_(std::move(peerGone)) {}
    ~MemConn() override { std::ignore = Close(); }

    base::IoResult Read(std::span<char> buffer) override {
        std::unique_lock lock(in_->mutex);
        for (;;) {
            if (in_->readerGone) return {0, errClosed()};
            if (!in_->data.empty()) {
                size_t n = std::min(buffer.size(), in_->data.size());
                std::copy_n(in_->data.data(), n, buffer.data());
                in_->data.erase(0, n);
                return {n, {}};
            }
            if (in_->writerDone) return {0, base::endOfStream()};
            if (in_->deadline != base::Time{}) {
                if (base::Clock::now() >= in_->deadline) {
                    return {0, base::Error(std::make_shared<TimeoutError>())};
                }
                in_->cv.wait_until(lock, in_->deadline);
            } else {
                in_->cv.wait(lock);
            }
        }
    }

    base::IoResult Write(std::span<const char> buffer) override {
        {
            std::lock_guard lock(recordMutex_);
            writes_.emplace_back(buffer.data(), buffer.size());
        }
        std::lock_guard lock(out_->mutex);
        if (out_->writerDone) return {0, errClosed()};
        if (out_->readerGone) return {0, peerGone_};
        out_->data.append(buffer.data(), buffer.size());
        out_->cv.notify_all();
        return {buffer.size(), {}};
    }

    base::Error Close() override {
        {
            std::lock_guard lock(closeMutex_);
            if (closed_) return errClosed();
            closed_ = true;
        }
        closeWrite();
        std::lock_guard lock(in_->mutex);
        in_->readerGone = true;
        in_->cv.notify_all();
        return {};
    }

    // Ends the bytes this side sends; the peer reads the end of stream after them.
    void closeWrite() {
        std::lock_guard lock(out_->mutex);
        out_->writerDone = true;
        out_->cv.notify_all();
    }

    std::shared_ptr<const base::Addr> LocalAddr() const override {
        return std::make_shared<MemAddr>();
    }
    std::shared_ptr<const base::Addr> RemoteAddr() const override {
        return std::make_shared<MemAddr>();
    }
    base::Error SetDeadline(base::Time t) override { return SetReadDeadline(t); }
    base::Error SetReadDeadline(base::Time t) override {
        std::lock_guard lock(in_->mutex);
        in_->deadline = t;
        in_->cv.notify_all();
        return {};
    }
    base::Error SetWriteDeadline(base::Time) override { return {}; }

    bool closed() const {
        std::lock_guard lock(closeMutex_);
        return closed_;
    }
    std::vector<std::string> writes() const {
        std::lock_guard lock(recordMutex_);
        return writes_;
    }
    // Reads everything up to the end of stream (or an error).
    std::string readAll() {
        std::string out;
        char buf[1024];
        for (;;) {
            base::IoResult r = Read(buf);
            out.append(buf, r.count);
            if (r.err) return out;
        }
    }
    std::string writeText(std::string_view text) {
        base::IoResult r = base::writeAll(*this, std::span<const char>(text.data(), text.size()));
        return r.err.message();
    }

  private:
    std::shared_ptr<Pipe> in_, out_;
    base::Error peerGone_;
    mutable std::mutex closeMutex_;
    bool closed_ = false;
    mutable std::mutex recordMutex_;
    std::vector<std::string> writes_;
};

// Two connected ends; a write fails with `peerGone` once the other end is closed.
inline std::pair<std::shared_ptr<MemConn>, std::shared_ptr<MemConn>> memPipe(
    const base::Error& peerGone = errBroken()) {
    auto ab = std::make_shared<Pipe>();
    auto ba = std::make_shared<Pipe>();
    return {std::make_shared<MemConn>(ba, ab, peerGone),
            std::make_shared<MemConn>(ab, ba, peerGone)};
}

// A listener whose clients come from `dial`.
class MemListener : public base::Listener {
  public:
    // The client end of a new connection; the server end waits for Accept. `preload` is
    // sent before the server can see the connection.
    std::shared_ptr<MemConn> dial(std::string_view preload = {}) {
        auto [client, server] = memPipe();
        client->writeText(preload);
        {
            std::lock_guard lock(mutex_);
            accepted_.push_back(server);
        }
        queue_.send(server);
        return client;
    }
    // Makes the next Accept fail with `err` (once).
    void failNextAccept(base::Error err) { queue_.send(std::move(err)); }

    base::AcceptResult Accept() override {
        auto item = queue_.receive();
        if (!item) return errListenerClosed();
        if (auto* err = std::get_if<base::Error>(&*item)) return *err;
        return std::shared_ptr<base::Conn>(std::get<std::shared_ptr<MemConn>>(*item));
    }
    base::Error Close() override {
        if (!queue_.close()) return errListenerClosed();
        return {};
    }
    std::shared_ptr<const base::Addr> Addr() const override { return std::make_shared<MemAddr>(); }
    // Server ends handed out so far.
    std::vector<std::shared_ptr<MemConn>> serverEnds() const {
        std::lock_guard lock(mutex_);
        return accepted_;
    }

  private:
    using Item = std::variant<std::shared_ptr<MemConn>, base::Error>;
    base::Channel<Item> queue_{64};
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<MemConn>> accepted_;
};

}  // namespace testsupport
