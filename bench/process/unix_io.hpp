// Blocking Unix-socket helpers of the process benchmarks: the same few calls serve the
// agent, the clients and the baselines, so both sides of every comparison pay the same.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace benchproc {

using Clock = std::chrono::steady_clock;

// A listening stream socket at `path` (an old file there is replaced); -1 on failure.
int listenUnix(const std::string& path);
// A connected stream socket whose reads give up after 30 s; -1 when nothing listens at
// `path` (yet).
int connectUnix(const std::string& path);

bool writeAll(int fd, std::string_view bytes);
// One HTTP message: the head up to its empty line, then a Content-Length body. False when
// the stream ends first.
bool readHttpMessage(int fd, std::string& message);
// Everything up to the end of the stream.
std::string readToEnd(int fd);

// One request per connection: connect, write, read the answer (one HTTP message, or
// everything up to the end of the stream), close. Empty on failure.
std::string exchange(const std::string& path, std::string_view request, bool toEnd);

void sleepFor(std::chrono::nanoseconds d);

}  // namespace benchproc
