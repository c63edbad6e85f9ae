#include <optional>

#include "common/namedpipes/pipe.hpp"
#include "src/reporter/reporter.hpp"

namespace reporter {

DialFunc pipeDialer() {
    return [](const std::string& name,
              const base::Duration* timeout) -> base::Result<std::shared_ptr<base::Conn>> {
        const std::optional<base::Duration> bound =
            timeout ? std::optional<base::Duration>(*timeout) : std::nullopt;
        return namedpipes::GetPipeClient()->DialPipe(name, bound);
    };
}

}  // namespace reporter
