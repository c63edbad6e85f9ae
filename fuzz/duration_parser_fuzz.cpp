// Parses a duration text as the configuration does; whatever parses prints as text that
// parses back to the same value.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/runtime/base/duration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = base::parseDuration(text);
    if (!parsed.ok()) {
        // Every refusal quotes what it refused.
        if (parsed.error().message().rfind("time: ", 0) != 0) std::abort();
        return 0;
    }
    const std::string printed = parsed.value().String();
    auto again = base::parseDuration(printed);
    if (!again.ok() || again.value() != parsed.value()) std::abort();
    if (again.value().String() != printed) std::abort();
    return 0;
}
