// The last moments of a closed connection's socket.
#pragma once

#include <cstdint>

namespace win32::posix::detail {

// Shuts the write side at once, so the peer reads everything written and then the end of the
// stream; then reads and throws away what the peer still sends, on the thread serving the
// reactor, until the peer closes or a bound in bytes or time passes, and closes the socket.
// Linux would turn a close with unread bytes into a reset. Never blocks the caller. A peer
// that has sent nothing more is read once again by the next pipe call (retryParkedDrains)
// before its socket is registered with the reactor. `message`:
// a SOCK_SEQPACKET socket with SO_PASSCRED, where an empty message is not the end.
// `reactorId`: the socket's registration with the reactor, if it has one; the drain takes it.
// Drains hold at most half the descriptors the process may open; beyond that the oldest are
// closed at once.
void drainAndClose(int fd, bool message, std::uint64_t reactorId);

// Reads each drain left by a close since the last call once more: closes it when its peer has
// closed, or registers it with the reactor. Every pipe call makes it first; it costs nothing
// while no drain waits for it.
void retryParkedDrains();

// The process is out of descriptors: the oldest half of the drains are closed, so that a new
// connection can be taken. False when none was waiting.
bool drainsGiveWay();

}  // namespace win32::posix::detail
