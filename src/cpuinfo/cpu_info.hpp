#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace cpuinfo {

// A processor as the system's processor identifier names it.
struct Processor {
    std::string Architecture;
    int64_t Family = 0;
    int64_t Model = 0;
    int64_t Stepping = 0;

    friend bool operator==(const Processor&, const Processor&) = default;

    // "Intel64 Family 6 Model 142 Stepping 10"; the stepping is left out when it is 0.
    std::string String() const;
    // The detection profile file of this processor, or empty text when it has none.
    std::string Profile() const;
};

// The processor of this machine, from the PROCESSOR_IDENTIFIER environment variable.
base::Result<std::unique_ptr<Processor>> NewProcessor();

// Reads a processor identifier with a scanning format filling Architecture, Family, Model
// and Stepping in that order.
base::Result<std::unique_ptr<Processor>> parseProcessorData(std::string_view data,
                                                            std::string_view format);

// The profile of `processor`; empty text for an absent one.
std::string profileOf(const Processor* processor);

}  // namespace cpuinfo
