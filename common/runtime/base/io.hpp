#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "common/runtime/base/time_text.hpp"
#include "platform/base/error.hpp"
#include "platform/base/result.hpp"

namespace base {

// What a read or write did: bytes moved, and the error that stopped it (none on success). Not
// a Result: bytes moved before an error still count.
struct IoResult {
    size_t count = 0;
    Error err;
};

// The end-of-stream error: the same value everywhere, compare with `is`.
const Error& endOfStream();

class Reader {
  public:
    virtual ~Reader() = default;
    virtual IoResult Read(std::span<char> buffer) = 0;
};

class Writer {
  public:
    virtual ~Writer() = default;
    virtual IoResult Write(std::span<const char> buffer) = 0;
    // True when each write reaches the peer as a message of its own (a message-type pipe):
    // how output is split into writes is then visible to the peer. On a byte stream it is
    // not, and a writer may gather its pieces into one write.
    virtual bool keepsWriteBoundaries() const { return false; }
};

class Closer {
  public:
    virtual ~Closer() = default;
    virtual Error Close() = 0;
};

class WriteCloser : public Writer, public Closer {};

// An endpoint address: its network ("pipe", "unix") and its text.
class Addr {
  public:
    virtual ~Addr() = default;
    virtual std::string Network() const = 0;
    virtual std::string String() const = 0;
};

// A bidirectional byte stream. The zero Time removes a deadline.
class Conn : public Reader, public WriteCloser {
  public:
    virtual std::shared_ptr<const Addr> LocalAddr() const = 0;
    virtual std::shared_ptr<const Addr> RemoteAddr() const = 0;
    virtual Error SetDeadline(Time t) = 0;
    virtual Error SetReadDeadline(Time t) = 0;
    virtual Error SetWriteDeadline(Time t) = 0;
};

// The connected client, or why there is none.
using AcceptResult = Result<std::shared_ptr<Conn>>;

class Listener {
  public:
    virtual ~Listener() = default;
    // Waits for the next client; `Close` ends a pending wait with an error.
    virtual AcceptResult Accept() = 0;
    virtual Error Close() = 0;
    virtual std::shared_ptr<const base::Addr> Addr() const = 0;
};

// Writes the whole buffer, looping over short writes.
IoResult writeAll(Writer& w, std::span<const char> buffer);

}  // namespace base
