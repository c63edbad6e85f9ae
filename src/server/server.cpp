#include "src/server/server.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "common/namedpipes/system_error.hpp"
#include "common/plugin/protocol/http/server.hpp"
#include "common/runtime/base/format.hpp"
#include "src/entity/context.hpp"
#include "src/server/errors.hpp"

namespace server {

namespace {

// The pauses between accepts while the process is short of descriptors or memory.
constexpr std::chrono::milliseconds kFirstAcceptPause{10};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

const base::Error& errNoResponse() {
    static const base::Error err = base::newError("handler returned no response");
    return err;
}

}  // namespace

Server::Server(std::shared_ptr<logger::Log> log,
               std::vector<std::shared_ptr<protocol::Route>> routes)
    : state_(std::make_shared<State>()) {
    state_->log = std::move(log);
    state_->table = std::make_shared<const protocol::http::RouteTable>(routes);
}

void Server::Serve(const base::Context& ctx, std::shared_ptr<base::Listener> listener) {
    std::string transaction = entity::GetTransactionContextValue(ctx);
    // The accept thread gets its own copy of the settings, fixed from here on.
    std::shared_ptr<const State> state = std::make_shared<State>(*state_);
    // A loop that ran out of memory or threads ends Serve with that failure, so that whoever
    // runs the server stops the process the orderly way.
    struct LoopFailure {
        std::exception_ptr error;  // written before `failed` closes
        base::Signal failed;
    };
    auto failure = std::make_shared<LoopFailure>();
    std::thread([state, listener, transaction, stop = ctx.done(), done = loopDone_,
                 failure]() mutable {
        try {
            acceptLoop(std::move(state), std::move(listener), std::move(transaction), stop, done);
        } catch (...) {
            failure->error = std::current_exception();
            failure->failed.close();
            done.close();
        }
    }).detach();

    base::waitAny({ctx.done(), failure->failed});
    // Closing the listener is what ends the accept loop: its pending Accept fails; a client it
    // is serving keeps it only while its request, already read, is answered.
    state->exchange->stop();
    (void)listener->Close();
    if (failure->failed.isClosed()) std::rethrow_exception(failure->error);
    state->log->Info(transaction, "Plugin server: received done signal, terminating controller");
}

void Server::acceptLoop(std::shared_ptr<const State> state,
                        std::shared_ptr<base::Listener> listener, std::string transaction,
                        base::Signal stop, base::Signal done) {
    logger::Log& log = *state->log;
    std::chrono::milliseconds pause{0};
    for (;;) {
        base::AcceptResult accepted = listener->Accept();
        if (!accepted.ok() || !accepted.value()) {
            base::Error err = accepted.ok() ? base::newError("no connection") : accepted.error();
            // A client that came and went costs neither the agent its shutdown route nor a
            // record that would read as the server having stopped.
            if (err.temporary()) continue;
            // Out of descriptors or memory: tried again after a growing pause, recorded once
            // until an accept succeeds, and a stop still ends the wait.
            if (namedpipes::shortOfResources(err) && !stop.isClosed()) {
                if (pause.count() == 0) {
                    log.Error(transaction, err.message(), "Unable accept connection, trying again");
                }
                pause = std::clamp(pause * 2, kFirstAcceptPause, kLongestAcceptPause);
                stop.waitFor(pause);
                continue;
            }
            log.Error(transaction, err.message(), "Unable accept connection");
            break;
        }
        pause = std::chrono::milliseconds{0};
        base::Conn& conn = *accepted.value();
        if (state->headTimeout.count() > 0) {
            // A silent client would otherwise hold the only accept thread for ever.
            (void)conn.SetReadDeadline(
                base::Clock::now() +
                std::chrono::duration_cast<base::Clock::duration>(state->headTimeout.chrono()));
        }
        state->exchange->begin(accepted.value());
        base::Error err;
        try {
            err = handle(*state, conn, conn);
        } catch (...) {
            // The client gets the end of the stream, not a connection nobody serves.
            state->exchange->end();
            (void)conn.Close();
            throw;
        }
        // A client the stop let go before its request was in is no failure to report.
        if (state->exchange->end()) err = {};
        if (err) log.Error(transaction, err.message(), "Failed to handle request");
        if (base::Error closeErr = conn.Close()) {
            log.Error(transaction, closeErr.message(), "Failed to close connection");
        }
    }
    // Whoever waits for the loop may tear everything down at once: let go of the shared
    // parts first, so nothing of this thread outlives the signal but its own frame.
    listener.reset();
    state.reset();
    done.close();
}

base::Error Server::handleRequest(base::Reader& reader, base::Writer& writer) {
    return handle(*state_, reader, writer);
}

void Server::Exchange::begin(std::shared_ptr<base::Conn> conn) {
    std::lock_guard lock(mutex_);
    conn_ = std::move(conn);
    cut_ = stopped_;
    if (cut_) (void)conn_->SetReadDeadline(base::Clock::now());
}

bool Server::Exchange::end() {
    std::lock_guard lock(mutex_);
    conn_.reset();
    return cut_;
}

void Server::Exchange::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (!conn_ || cut_) return;
    // A deadline in the past fails the pending read and every later one; the answer's writes
    // are not touched.
    cut_ = true;
    (void)conn_->SetReadDeadline(base::Clock::now());
}

base::Error Server::handle(const State& state, base::Reader& reader, base::Writer& writer) {
    protocol::http::ReadLimits limits;
    limits.maxHead = kRequestHeadLimit;
    protocol::http::serverHTTP http(reader, writer, limits);
    http.UseRoutes(state.table);
    auto request = http.ReceiveRequest();
    if (!request.ok()) {
        // The client went away without sending anything.
        if (request.error().is(base::endOfStream())) return {};
        return base::errorf("receive request: %w", request.error());
    }
    auto response = process(**request);
    if (base::Error err = http.SendResponse(*response)) {
        return base::errorf("send response: %w", err);
    }
    return {};
}

std::shared_ptr<protocol::Response> process(protocol::Request& request) {
    if (!request.Route) {
        return protocol::CreateErrorResponse(protocol::StatusNotFound, "", ErrInvalidPluginPath());
    }
    if (!request.Route->Handle) {
        return protocol::CreateErrorResponse(protocol::StatusInternalServerError, "",
                                             errNoResponse());
    }
    auto result = request.Route->Handle(request);
    if (!result.ok()) {
        return protocol::CreateErrorResponse(protocol::StatusInternalServerError, "",
                                             result.error());
    }
    if (!result.value()) {
        return protocol::CreateErrorResponse(protocol::StatusInternalServerError, "",
                                             errNoResponse());
    }
    return result.value();
}

}  // namespace server
