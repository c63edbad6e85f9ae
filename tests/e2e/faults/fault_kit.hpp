// Hostile peers for the fault tests: agents whose answers are scripted per connection, a
// logger pipe whose reader stops reading, and a client that cannot hang a test.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/base/io.hpp"
#include "tests/e2e/plugin_run.hpp"
#include "tests/support/fake_agent.hpp"

namespace faults {

inline const std::string kShutdownRequest =
    "POST /malware/shutdown HTTP/1.1\r\nHost: plugin\r\nContent-Length: 0\r\n\r\n";
inline const std::string kShutdownAnswer =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\nX-Request-Id: "
    "\r\n\r\nSTOP NOW";

// Pipe names made before the peers that serve them. A test declares its agents first and the
// plugin run after them, so that on every way out of the test the plugin is gone (killed if
// need be) before an agent waits for the end of the plugin's connections.
struct PipeNames {
    std::string server, client, logger;
};
PipeNames freshPipeNames();
// A plugin run in its own directory that uses `names`.
std::unique_ptr<e2e::PluginRun> pluginRun(const PipeNames& names, const std::string& configJson,
                                          const std::string& events);

// Sends one raw request to a server pipe and reads the answer to its end. Keeps dialling while
// the pipe does not exist yet; every wait is bounded by the hang guard, so a plugin that never
// answers gives "<hang guard>" at the end of the text instead of a stuck test. A pipe that is
// still missing after `dialWithin` gives "dial failed: ...".
std::string askGuarded(const std::string& pipe, const std::string& request,
                       base::Duration dialWithin = testsupport::kHangGuard);

// Options for an agent that serves only the client pipe and hands every connection, once its
// request has been read, to `reply`.
testsupport::AgentOptions scripted(testsupport::Reply reply);

// A logger pipe at an absolute socket path whose reader takes the plugin's connection and
// reads nothing until told to, so the plugin's writes fill the socket buffer and block.
class StalledLogger {
  public:
    explicit StalledLogger(const std::string& socketPath);
    ~StalledLogger();

    // Waits until the plugin has connected and its records have stopped piling up in the
    // socket: a stable, non-empty backlog means its writer is blocked. False on the hang guard.
    bool waitUntilFull();
    // Bytes written by the plugin and not yet read.
    size_t backlog() const;
    // Reads everything up to the plugin's end of the stream (bounded by the hang guard).
    std::string drain();

  private:
    std::string path_;
    int listenFd_ = -1;
    int connFd_ = -1;
};

// The clients of a storm on a server pipe.
enum class ClientKind {
    NotFound,  // a whole request for a path without a route
    Garbage,   // bytes that are no request, then waits for the end of the stream
    Half,      // half a request line, then gone
    Silent,    // connects and sends nothing, waiting for the server to give up
};

inline const std::string kNotFoundRequest = "GET /other HTTP/1.1\r\nHost: plugin\r\n\r\n";
inline const std::string kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/plain\r\n"
    "Velmora-Plugin-Error-Code: ErrInvalidPluginPath\r\nX-Request-Id: \r\n\r\n"
    "ErrInvalidPluginPath";

// Runs every client on a thread of its own, all dialling at once, and returns what each one
// read up to the end of its stream ("<...>" marks an error other than the end of the stream).
std::vector<std::string> storm(const std::string& pipe, const std::vector<ClientKind>& kinds);

// Text between the first occurrence of `from` and the next line end.
std::string lineAfter(const std::string& text, const std::string& from);
// How many lines of `text` contain `part`.
size_t countLines(const std::string& text, const std::string& part);

}  // namespace faults
