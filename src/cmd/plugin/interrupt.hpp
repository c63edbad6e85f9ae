#pragma once

#include <utility>

#include "common/runtime/base/context.hpp"

namespace plugin {

// A child of `parent` cancelled by the console interrupt (Ctrl+C, Ctrl+Break). Once the watch
// is made the handler stays for the life of the process, also after cancelling: an interrupt
// while the process stops must not let the console's default action kill it half way. One
// watch at a time per process; a later watch replaces the earlier one.
std::pair<base::Context, base::CancelFunc> withConsoleInterrupt(const base::Context& parent);

}  // namespace plugin
