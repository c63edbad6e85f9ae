#pragma once

#include <utility>

#include "common/runtime/base/context.hpp"

namespace plugin {

// A child of `parent` cancelled by the console interrupt (Ctrl+C, Ctrl+Break). Its cancel
// function also stops watching the interrupt, after which the console's default handling
// applies again. One watch at a time per process.
std::pair<base::Context, base::CancelFunc> withConsoleInterrupt(const base::Context& parent);

}  // namespace plugin
