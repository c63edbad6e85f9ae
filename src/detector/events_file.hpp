#pragma once

#include <cstddef>
#include <string>

#include "platform/base/error.hpp"
#include "src/detector/queue.hpp"

namespace detector {

// A line and its line feed must fit in the line reader's buffer.
inline constexpr size_t kMaxLineBuffer = 65536;

// Not a Result: the lines read before an error are still emitted.
struct ReadEventsResult {
    queue events;
    base::Error err;
};

// Reads the events file: one event per line (LF or CRLF), up to the first empty line. Bytes are
// taken as they are (no character-set conversion, no byte-order mark removal). Always returns
// a queue; on a read error or a line too long it holds the lines before the failing one and
// the error is "file scan: %w". A file that cannot be opened gives "open data file: %w".
ReadEventsResult readEvents(const std::string& path);

}  // namespace detector
