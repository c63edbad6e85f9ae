/*
 * Returns a dial function that looks up the pipe client at each dial, not when it is made.
 */
#include "common/namedpipes/pipe.hpp"
#include "src/reporter/reporter.hpp"

namespace reporter {

DialFunc pipeDialer() {
    return [](const std::string& name,
              base::Duration timeout) -> base::Result<std::shared_ptr<base::Conn>> {
        return namedpipes::GetPipeClient()->DialPipe(name, timeout);
    };
}

}  // namespace reporter
