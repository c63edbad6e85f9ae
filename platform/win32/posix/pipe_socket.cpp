#include "platform/win32/posix/detail/pipe_socket.hpp"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/win32/posix/detail/drain.hpp"
#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/posix/detail/overlapped.hpp"

namespace win32::posix::detail {
namespace {

// Sent out of band by DisconnectNamedPipe so the client can tell a disconnect from a close;
// ordinary readers never see it.
constexpr char kDisconnectMarker = 'D';
// SIOCOUTQ counts the buffer memory of unread data, hundreds of units for even one byte. The
// kernel wakes a writer while it still holds one unit of the buffer just read, so a count below
// this floor means the peer has read everything.
constexpr int kUnreadFloor = 64;

bool isWouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

// The next message's length without taking it (-1 with errno set), and whether it is the
// end of the stream: a message carries credentials, even an empty one; the end carries none.
struct MessagePeek {
    ssize_t length;
    bool endOfStream;
};

MessagePeek peekMessage(int fd) {
    char control[CMSG_SPACE(sizeof(struct ucred))];
    iovec iov{nullptr, 0};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof(control);
    const ssize_t length = recvmsg(fd, &m, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    return {length, length == 0 && m.msg_controllen == 0 && !(m.msg_flags & MSG_CTRUNC)};
}

}  // namespace

PipeSocket::PipeSocket(int fd, bool message, bool readModeMessage, bool server, bool emulatedPeer,
                       std::shared_ptr<CompletionTarget> target)
    : fd_(fd),
      message_(message),
      readModeMessage_(readModeMessage),
      server_(server),
      emulatedPeer_(emulatedPeer),
      target_(std::move(target)) {}

PipeSocket::~PipeSocket() {
    if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<PipeSocket> PipeSocket::open(int fd, bool message, bool readModeMessage,
                                             bool server, bool emulatedPeer,
                                             std::shared_ptr<CompletionTarget> target) {
    if (message) {
        // Credentials ride on every message, so an empty message is told from end of stream.
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof(one));
    }
    // Not registered yet: the reactor hears of the socket only when an operation has to wait.
    return std::shared_ptr<PipeSocket>(
        new PipeSocket(fd, message, readModeMessage, server, emulatedPeer, std::move(target)));
}

BOOL PipeSocket::read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
    OVERLAPPED local{};
    OVERLAPPED* o = overlapped ? overlapped : &local;
    beginOverlapped(o);
    if (done) *done = 0;
    std::unique_lock lock(mu_);
    if (closedError_ != 0) {
        failOverlapped(o, closedError_);
        return failWith(closedError_);
    }
    used_ = true;
    if (reads_.empty()) {
        const Step step = readStep(static_cast<char*>(buffer), size);
        if (!step.wouldBlock) {
            lock.unlock();
            if (step.error != 0 && step.error != ERROR_MORE_DATA) {
                failOverlapped(o, step.error);
                return failWith(step.error);
            }
            finishOverlapped(*target_, o, step.error, step.bytes, true);
            if (done) *done = step.bytes;
            return step.error ? failWith(step.error) : TRUE;
        }
    }
    reads_.push_back(Op{o, static_cast<char*>(buffer), size, 0, std::this_thread::get_id()});
    armLocked();
    lock.unlock();
    if (overlapped) return failWith(ERROR_IO_PENDING);
    waitOverlapped(o);
    if (done) *done = overlappedBytes(o);
    const DWORD error = overlappedError(o);
    return error ? failWith(error) : TRUE;
}

BOOL PipeSocket::write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
    OVERLAPPED local{};
    OVERLAPPED* o = overlapped ? overlapped : &local;
    beginOverlapped(o);
    if (done) *done = 0;
    Op op{o, const_cast<char*>(static_cast<const char*>(buffer)), size, 0,
          std::this_thread::get_id()};
    std::unique_lock lock(mu_);
    if (closedError_ != 0) {
        failOverlapped(o, closedError_);
        return failWith(closedError_);
    }
    used_ = true;
    // Only an idle queue may write at once: writes never overtake or interleave.
    if (writes_.empty()) {
        const Step step = writeStep(op);
        if (!step.wouldBlock) {
            lock.unlock();
            if (step.error != 0) {
                failOverlapped(o, step.error);
                return failWith(step.error);
            }
            finishOverlapped(*target_, o, 0, step.bytes, true);
            if (done) *done = step.bytes;
            return TRUE;
        }
    }
    writes_.push_back(op);
    armLocked();
    lock.unlock();
    if (overlapped) return failWith(ERROR_IO_PENDING);
    waitOverlapped(o);
    if (done) *done = overlappedBytes(o);
    const DWORD error = overlappedError(o);
    return error ? failWith(error) : TRUE;
}

BOOL PipeSocket::flush() {
    std::unique_lock lock(mu_);
    DWORD error = 0;
    bool waited = false;
    for (;;) {
        if (closedError_ != 0) {
            error = closedError_;
            break;
        }
        if (peerDisconnected_) {
            error = ERROR_PIPE_NOT_CONNECTED;
            break;
        }
        if (writes_.empty()) {
            int unread = 0;
            if (ioctl(fd_, SIOCOUTQ, &unread) != 0) {
                error = errnoToError(errno);
                break;
            }
            if (unread < kUnreadFloor) break;
        }
        // Each read by the peer wakes the reactor, which notifies here.
        if (!waited && flushers_++ == 0) armLocked();
        waited = true;
        if (armFailure_ != 0) {
            error = armFailure_;
            break;
        }
        flushCv_.wait(lock);
    }
    if (waited && --flushers_ == 0) armLocked();
    return error ? failWith(error) : TRUE;
}

int PipeSocket::cancel(const OVERLAPPED* overlapped, std::optional<std::thread::id> thread) {
    std::lock_guard lock(mu_);
    int count = 0;
    for (std::deque<Op>* queue : {&reads_, &writes_}) {
        for (auto it = queue->begin(); it != queue->end();) {
            const bool match = (overlapped == nullptr || it->overlapped == overlapped) &&
                               (!thread || it->thread == *thread);
            if (!match) {
                ++it;
                continue;
            }
            Op op = *it;
            it = queue->erase(it);
            finish(op, Step{false, ERROR_OPERATION_ABORTED, op.done}, false);
            ++count;
        }
    }
    return count;
}

void PipeSocket::close() {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    closedError_ = ERROR_INVALID_HANDLE;
    abortAllLocked(ERROR_OPERATION_ABORTED);
    // The peer gets a clean end of stream, not a reset; the drain takes the registration.
    drainAndClose(fd_, message_, reactorId_);
    reactorId_ = 0;
    fd_ = -1;
    flushCv_.notify_all();
}

void PipeSocket::disconnect() {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    closedError_ = ERROR_PIPE_NOT_CONNECTED;
    abortAllLocked(ERROR_PIPE_NOT_CONNECTED);
    reactorRemove(fd_, reactorId_);
    if (!message_) {
        const char marker = kDisconnectMarker;
        send(fd_, &marker, 1, MSG_OOB | MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    ::close(fd_);
    fd_ = -1;
    flushCv_.notify_all();
}

int PipeSocket::detach() {
    std::lock_guard lock(mu_);
    if (fd_ < 0 || used_) return -1;
    reactorRemove(fd_, reactorId_);
    const int fd = fd_;
    fd_ = -1;
    closedError_ = ERROR_INVALID_HANDLE;
    return fd;
}

bool PipeSocket::peerGone() {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return true;
    if (!rest_.empty()) return false;
    if (message_) return peekMessage(fd_).endOfStream;
    char c;
    return recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void PipeSocket::onEvents(std::uint32_t) {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    if (armed_ & EPOLLONESHOT) armed_ = 0;  // the event disarmed it
    pumpLocked();
    armLocked();
}

// Arms the registration for what is queued: one-shot and level-triggered while operations wait,
// so a socket with nothing pending never wakes the reactor; edge-triggered on every change of
// the send queue while a flush waits for the peer to read.
void PipeSocket::armLocked() {
    if (fd_ < 0) return;
    std::uint32_t want = 0;
    // A client's reads also wake for the disconnect marker, which comes out of band.
    if (!reads_.empty()) want |= EPOLLIN | EPOLLRDHUP | (server_ ? 0u : std::uint32_t{EPOLLPRI});
    if (!writes_.empty()) want |= EPOLLOUT;
    if (flushers_ > 0) {
        want |= EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLPRI | EPOLLET;
    } else if (want != 0) {
        want |= EPOLLONESHOT;
    }
    if (want == armed_) return;
    if (want == 0) {
        // Only an edge-triggered registration stays armed by itself; a spent one-shot is left.
        if (armed_ & EPOLLET) {
            reactorRemove(fd_, reactorId_);
            reactorId_ = 0;
        }
        armed_ = 0;
        return;
    }
    if (reactorId_ == 0) {
        reactorId_ = reactorAdd(fd_, want, weak_from_this());
        armFailure_ = 0;
        if (reactorId_ == 0) {
            // Nothing would ever wake what waits: it fails now, with the cause.
            armFailure_ = errnoToError(errno);
            armed_ = 0;
            abortAllLocked(armFailure_);
            flushCv_.notify_all();
            return;
        }
    } else {
        reactorModify(fd_, reactorId_, want);
    }
    armed_ = want;
}

void PipeSocket::pumpLocked() {
    while (!reads_.empty()) {
        Op& op = reads_.front();
        const Step step = readStep(op.buffer, op.size);
        if (step.wouldBlock) break;
        Op finished = op;
        reads_.pop_front();
        finish(finished, step, false);
    }
    while (!writes_.empty()) {
        const Step step = writeStep(writes_.front());
        if (step.wouldBlock) break;
        Op finished = writes_.front();
        writes_.pop_front();
        finish(finished, step, false);
    }
    flushCv_.notify_all();
}

PipeSocket::Step PipeSocket::readStep(char* buffer, DWORD size) {
    if (!rest_.empty()) {
        const std::size_t n = std::min<std::size_t>(size, rest_.size() - restOffset_);
        std::memcpy(buffer, rest_.data() + restOffset_, n);
        restOffset_ += n;
        if (restOffset_ == rest_.size()) {
            rest_.clear();
            restOffset_ = 0;
            return Step{false, 0, static_cast<DWORD>(n)};
        }
        return Step{false, readModeMessage_ ? DWORD{ERROR_MORE_DATA} : 0, static_cast<DWORD>(n)};
    }
    const Step step = message_ ? readMessage(buffer, size) : readStream(buffer, size);
    // A closing peer only shuts its write side and drains (drain.hpp): once its end of stream
    // is read, writes fail as they would to a closed pipe.
    if (step.error == ERROR_BROKEN_PIPE) readEnded_ = true;
    return step;
}

PipeSocket::Step PipeSocket::readStream(char* buffer, DWORD size) {
    // Only a client of this emulation's server can be disconnected by its peer, so only its
    // reads look for the marker.
    int atMark = 0;
    if (!server_ && emulatedPeer_ && !peerDisconnected_ && ioctl(fd_, SIOCATMARK, &atMark) == 0 &&
        atMark && takeDisconnectMarker()) {
        peerDisconnected_ = true;
    }
    if (peerDisconnected_) return Step{false, ERROR_PIPE_NOT_CONNECTED, 0};
    for (;;) {
        char probe;
        // A zero-byte read completes once data is there, without taking any.
        const ssize_t n = size == 0 ? recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT)
                                    : recv(fd_, buffer, size, MSG_DONTWAIT);
        if (n > 0) return Step{false, 0, size == 0 ? 0 : static_cast<DWORD>(n)};
        if (n == 0) return Step{false, ERROR_BROKEN_PIPE, 0};
        if (errno == EINTR) continue;
        if (isWouldBlock(errno)) return Step{true};
        if (errno == ECONNRESET) return Step{false, ERROR_BROKEN_PIPE, 0};
        return Step{false, errnoToError(errno), 0};
    }
}

PipeSocket::Step PipeSocket::readMessage(char* buffer, DWORD size) {
    for (;;) {
        const auto [length, endOfStream] = peekMessage(fd_);
        if (length < 0) {
            if (errno == EINTR) continue;
            if (isWouldBlock(errno)) return Step{true};
            if (errno == ECONNRESET) return Step{false, ERROR_BROKEN_PIPE, 0};
            return Step{false, errnoToError(errno), 0};
        }
        if (endOfStream) return Step{false, ERROR_BROKEN_PIPE, 0};
        if (static_cast<std::size_t>(length) <= size) {
            const ssize_t n = recv(fd_, buffer, size, MSG_DONTWAIT);
            if (n < 0) return Step{false, errnoToError(errno), 0};
            return Step{false, 0, static_cast<DWORD>(n)};
        }
        // Larger than the buffer: keep the rest for the next reads instead of losing it.
        rest_.resize(static_cast<std::size_t>(length));
        const ssize_t n = recv(fd_, rest_.data(), rest_.size(), MSG_DONTWAIT);
        if (n < 0) {
            rest_.clear();
            return Step{false, errnoToError(errno), 0};
        }
        rest_.resize(static_cast<std::size_t>(n));
        restOffset_ = 0;
        if (rest_.empty()) return Step{false, 0, 0};
        return readStep(buffer, size);
    }
}

PipeSocket::Step PipeSocket::writeStep(Op& op) {
    if (peerDisconnected_) return Step{false, ERROR_PIPE_NOT_CONNECTED, op.done};
    if (readEnded_) return Step{false, ERROR_NO_DATA, op.done};
    // A peer of this emulation shuts its write side only when its handle closes: from then on
    // writes fail at once, as on Windows, instead of feeding its drain. A plain Unix peer may
    // shut its side and go on reading, so it keeps getting what is written.
    if (emulatedPeer_ && peerShutDown()) return Step{false, peerClosedWriteError(), op.done};
    constexpr int flags = MSG_DONTWAIT | MSG_NOSIGNAL;
    if (message_) {
        for (;;) {
            const ssize_t n = send(fd_, op.buffer, op.size, flags);
            if (n >= 0) return Step{false, 0, static_cast<DWORD>(n)};
            if (errno == EINTR) continue;
            if (isWouldBlock(errno)) return Step{true};
            if (errno == EPIPE || errno == ECONNRESET) {
                return Step{false, peerClosedWriteError(), 0};
            }
            if (errno == EMSGSIZE) {
                // A message must fit the send buffer whole; grow it once for this size.
                int current = 0;
                socklen_t len = sizeof(current);
                getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &current, &len);
                const long long want = static_cast<long long>(op.size) + 65536;
                if (current < want && want < (1ll << 30)) {
                    const int value = static_cast<int>(want);
                    if (setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &value, sizeof(value)) != 0) {
                        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &value, sizeof(value));
                    }
                    int now = 0;
                    getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &now, &len);
                    if (now > current) continue;
                }
                return Step{false, ERROR_INVALID_PARAMETER, 0};
            }
            return Step{false, errnoToError(errno), 0};
        }
    }
    while (op.done < op.size) {
        const ssize_t n = send(fd_, op.buffer + op.done, op.size - op.done, flags);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (isWouldBlock(errno)) return Step{true};
            if (errno == EPIPE || errno == ECONNRESET) {
                return Step{false, peerClosedWriteError(), op.done};
            }
            return Step{false, errnoToError(errno), op.done};
        }
        op.done += static_cast<DWORD>(n);
    }
    return Step{false, 0, op.done};
}

DWORD PipeSocket::peerClosedWriteError() {
    if (!message_ && takeDisconnectMarker()) peerDisconnected_ = true;
    return peerDisconnected_ ? DWORD{ERROR_PIPE_NOT_CONNECTED} : DWORD{ERROR_NO_DATA};
}

bool PipeSocket::peerShutDown() const {
    pollfd p{fd_, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP));
}

bool PipeSocket::takeDisconnectMarker() {
    char c = 0;
    return recv(fd_, &c, 1, MSG_OOB | MSG_DONTWAIT) == 1 && c == kDisconnectMarker;
}

void PipeSocket::abortAllLocked(DWORD error) {
    for (std::deque<Op>* queue : {&reads_, &writes_}) {
        while (!queue->empty()) {
            Op op = queue->front();
            queue->pop_front();
            finish(op, Step{false, error, op.done}, false);
        }
    }
}

void PipeSocket::finish(Op& op, const Step& step, bool immediate) {
    finishOverlapped(*target_, op.overlapped, step.error, step.bytes, immediate);
}

}  // namespace win32::posix::detail
