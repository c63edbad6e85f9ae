#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "common/plugin/protocol/http/route_table.hpp"
#include "common/plugin/protocol/model.hpp"
#include "common/runtime/base/context.hpp"
#include "common/runtime/base/duration.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/base/signal.hpp"
#include "common/runtime/logger/log.hpp"

namespace server {

// Answers the agent's requests on a listener: one connection at a time, one request per
// connection, dispatched to the first route whose path template matches.
class Server {
  public:
    // A client gets this long to deliver its request head, and this many bytes for it.
    static constexpr base::Duration kDefaultRequestHeadTimeout{10 * base::Duration::Second};
    static constexpr size_t kRequestHeadLimit = 1 << 20;

    Server(std::shared_ptr<logger::Log> log, std::vector<std::shared_ptr<protocol::Route>> routes);

    // Serves connections on its own accept thread until `ctx` is done, then closes the
    // listener and returns without waiting for that thread; see acceptLoopDone. A loop that
    // could not get memory or a thread closes the listener and throws its failure from here.
    void Serve(const base::Context& ctx, std::shared_ptr<base::Listener> listener);

    // One request and its response. The end of the stream before any byte is no error.
    base::Error handleRequest(base::Reader& reader, base::Writer& writer);

    // Closed when the accept loop has ended and its last connection is closed. Once `ctx` is
    // done the loop ends at once, but for a request already read, which is answered first:
    // the process waits on this, so that its stop answers the agent's shutdown request whole
    // and leaves no instance of the server pipe open (on Linux, no socket file behind).
    base::Signal acceptLoopDone() const { return loopDone_; }

    // Zero or less: no time bound.
    void setRequestHeadTimeout(base::Duration d) { state_->headTimeout = d; }

  private:
    // The connection the accept loop is serving, as the stop sees it. The stop cuts its reads:
    // a request still arriving, or a client that has sent nothing, does not hold the process,
    // while a request already read goes on to its answer.
    class Exchange {
      public:
        // The loop has accepted `conn`; cut at once when the stop has come.
        void begin(std::shared_ptr<base::Conn> conn);
        // The loop is done with the connection; true when the stop cut its reads.
        bool end();
        // The stop: cuts the reads of the connection being served and of every later one.
        void stop();

      private:
        std::mutex mutex_;
        std::shared_ptr<base::Conn> conn_;
        bool stopped_ = false;
        bool cut_ = false;
    };

    // What the accept thread shares with the server; it may outlive the Server itself.
    struct State {
        std::shared_ptr<logger::Log> log;
        // The routes' router, built once for every request the server answers.
        std::shared_ptr<const protocol::http::RouteTable> table;
        base::Duration headTimeout = kDefaultRequestHeadTimeout;
        std::shared_ptr<Exchange> exchange = std::make_shared<Exchange>();
    };
    static base::Error handle(const State& state, base::Reader& reader, base::Writer& writer);
    // `stop` is the done signal of Serve's context: it ends a pause after a failed accept.
    static void acceptLoop(std::shared_ptr<const State> state,
                           std::shared_ptr<base::Listener> listener, std::string transaction,
                           base::Signal stop, base::Signal done);

    std::shared_ptr<State> state_;
    base::Signal loopDone_;
};

// Dispatches a request to its route: 404 without one, 500 when the handler fails, else the
// handler's response unchanged.
std::shared_ptr<protocol::Response> process(protocol::Request& request);

}  // namespace server
