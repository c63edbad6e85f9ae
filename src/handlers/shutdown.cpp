#include "src/handlers/shutdown.hpp"

#include "src/entity/context.hpp"

namespace handlers {

protocol::HandleRoute NewShutdown(base::Context ctx, base::CancelFunc cancel,
                                  std::shared_ptr<logger::Log> log) {
    return [ctx = std::move(ctx), cancel = std::move(cancel), log = std::move(log)](
               protocol::Request&) -> base::Result<std::shared_ptr<protocol::Response>> {
        // A request carries no transaction identifier of its own; the process's one keeps
        // every record of a run under the same identifier.
        std::string transaction = entity::GetTransactionContextValue(ctx);
        log->Info(transaction, "Received shutdown call, shutting down the plugin");
        auto response =
            protocol::CreateSuccessResponse("STOP NOW", "", "", protocol::StatusOK, transaction);
        if (cancel) cancel();
        return response;
    };
}

}  // namespace handlers
