#pragma once

#include <memory>

#include "common/plugin/protocol/model.hpp"
#include "common/runtime/base/context.hpp"
#include "common/runtime/logger/log.hpp"

namespace handlers {

// The shutdown route: logs the call, answers 200 "STOP NOW" and cancels the process context
// as it returns, before the answer is written. Never fails.
protocol::HandleRoute NewShutdown(base::Context ctx, base::CancelFunc cancel,
                                  std::shared_ptr<logger::Log> log);

}  // namespace handlers
