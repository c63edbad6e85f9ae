// One connected pipe socket and its overlapped reads and writes, driven by the reactor.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/win32/posix/detail/completion_port.hpp"
#include "platform/win32/posix/detail/reactor.hpp"

namespace win32::posix::detail {

class PipeSocket : public Reactive, public std::enable_shared_from_this<PipeSocket> {
  public:
    // Takes ownership of a connected non-blocking socket. `server`: the server end of a pipe,
    // whose peer never disconnects it. `emulatedPeer`: the other end is this emulation too, so
    // its end of stream means its handle is closed.
    static std::shared_ptr<PipeSocket> open(int fd, bool message, bool readModeMessage, bool server,
                                            bool emulatedPeer,
                                            std::shared_ptr<CompletionTarget> target);
    ~PipeSocket() override;

    // ReadFile and WriteFile on this connection, Windows results and last error.
    BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped);
    BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped);
    // Returns once the peer has read everything written.
    BOOL flush();
    // Completes matching pending operations with ERROR_OPERATION_ABORTED: one record, or all
    // (null); only the given thread's when `thread` is set. Returns how many.
    int cancel(const OVERLAPPED* overlapped, std::optional<std::thread::id> thread);
    // CloseHandle: aborts what is pending and hands the socket to a drain (drain.hpp).
    void close();
    // DisconnectNamedPipe: aborts what is pending, tells the peer (ERROR_PIPE_NOT_CONNECTED on
    // its side) and closes the socket without draining.
    void disconnect();
    // Gives the socket back, unregistered, if no read or write ever used it; else -1.
    int detach();
    // The peer has closed and left nothing to read: a client that came and went.
    bool peerGone();
    bool message() const { return message_; }
    bool emulatedPeer() const { return emulatedPeer_; }

    void onEvents(std::uint32_t events) override;

  private:
    struct Op {
        OVERLAPPED* overlapped;
        char* buffer;
        DWORD size;
        DWORD done;
        std::thread::id thread;
    };
    struct Step {
        bool wouldBlock = false;
        DWORD error = 0;
        DWORD bytes = 0;
    };

    PipeSocket(int fd, bool message, bool readModeMessage, bool server, bool emulatedPeer,
               std::shared_ptr<CompletionTarget> target);
    void pumpLocked();
    void armLocked();
    Step readStep(char* buffer, DWORD size);
    Step readStream(char* buffer, DWORD size);
    Step readMessage(char* buffer, DWORD size);
    Step writeStep(Op& op);
    DWORD peerClosedWriteError();
    bool peerShutDown() const;
    bool takeDisconnectMarker();
    void abortAllLocked(DWORD error);
    void finish(Op& op, const Step& step, bool immediate);

    std::mutex mu_;
    std::condition_variable flushCv_;
    int fd_;
    const bool message_;
    const bool readModeMessage_;
    const bool server_;
    const bool emulatedPeer_;
    const std::shared_ptr<CompletionTarget> target_;
    std::uint64_t reactorId_ = 0;  // registered on the first operation that has to wait
    std::uint32_t armed_ = 0;      // the events the registration waits for now
    DWORD armFailure_ = 0;         // why the last registration was refused, 0 when it was not
    int flushers_ = 0;             // threads waiting in flush()
    std::deque<Op> reads_;
    std::deque<Op> writes_;
    std::vector<char> rest_;  // the unread part of a message larger than a read buffer
    std::size_t restOffset_ = 0;
    DWORD closedError_ = 0;  // non-zero once closed or disconnected: what new operations get
    bool peerDisconnected_ = false;
    bool readEnded_ = false;  // a read met the peer's end of stream
    bool sndbufRaised_ = false;
    bool used_ = false;  // a read or write has been issued
};

}  // namespace win32::posix::detail
