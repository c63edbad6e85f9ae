/*
 * Identifies the processor from an environment variable and maps it to the name of a profile file.
 * NewProcessor reads the variable, parseProcessorData scans it into a Processor, and profileOf
 * looks up the four parsed fields in a fixed table. The match is exact: a combination that is not
 * listed gives empty text, not the nearest entry.
 */
#include "src/cpuinfo/cpu_info.hpp"

#include <map>
#include <tuple>

#include "common/runtime/base/format.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/win32.hpp"
#include "src/cpuinfo/scan.hpp"

namespace cpuinfo {
namespace {

// The scan ends with the format, so in "Intel64 Family 6 Model 142 Stepping 10, GenuineIntel" the
// comma and what follows it are ignored.
constexpr std::string_view kProcessorFormat = "%s Family %d Model %d Stepping %d";

using Key = std::tuple<std::string, int64_t, int64_t, int64_t>;

// The table is built on the first call and lives until the process ends, so the returned reference
// stays valid. Keys are architecture, family, model, stepping.
const std::map<Key, std::string>& profiles() {
    static const std::map<Key, std::string> table = {
        {{"Intel64", 6, 142, 10}, "tdt_rsw_g3010.profile"},
        {{"Intel64", 6, 158, 10}, "tdt_rsw_g3010.profile"},
        {{"Intel64", 6, 158, 12}, "tdt_rsw_g3010.profile"},
        {{"Intel64", 6, 158, 13}, "tdt_rsw_g3010.profile"},
        {{"Intel64", 6, 142, 12}, "tdt_rsw_g3010.profile"},
        {{"Intel64", 6, 165, 1}, "tdt_rsw_g3010.profile"},
        {{"Intel64", 6, 166, 1}, "tdt_rsw_g3010.profile"},
        {{"Intel64", 6, 125, 1}, "tdt_rsw_g3020.profile"},
        {{"Intel64", 6, 126, 1}, "tdt_rsw_g3020.profile"},
        {{"Intel64", 6, 140, 1}, "tdt_rsw_g3020.profile"},
        {{"Intel64", 6, 141, 1}, "tdt_rsw_g3020.profile"},
        {{"Intel64", 6, 167, 1}, "tdt_rsw_g3020.profile"},
    };
    return table;
}

// The variable's value; an unset variable reads as empty text.
std::string environmentVariable(const wchar_t* name) {
    std::wstring buffer(256, L'\0');
    for (;;) {
        // On success the count leaves out the terminator; when the buffer is too small it includes
        // it. A value of 300 characters first returns 301, the buffer grows to 301, and the next
        // call returns 300, which fits. Looping also covers a value that grows between calls.
        const DWORD n =
            GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return win32::fromWide(buffer);
        }
        buffer.resize(n);  // n is the size needed, terminator included
    }
}

}  // namespace

std::string Processor::String() const {
    // The short form does not parse back with kProcessorFormat, which meets the end of the input
    // where it needs "Stepping".
    if (Stepping != 0) {
        return base::format("%s Family %d Model %d Stepping %d", Architecture, Family, Model,
                            Stepping);
    }
    return base::format("%s Family %d Model %d", Architecture, Family, Model);
}

std::string Processor::Profile() const {
    return profileOf(this);
}

std::string profileOf(const Processor* processor) {
    if (!processor) return {};
    const auto& table = profiles();
    auto it = table.find(
        Key{processor->Architecture, processor->Family, processor->Model, processor->Stepping});
    return it == table.end() ? std::string() : it->second;
}

base::Result<std::unique_ptr<Processor>> parseProcessorData(std::string_view data,
                                                            std::string_view format) {
    if (data.empty()) return base::newError("processor data is empty");
    auto p = std::make_unique<Processor>();
    // The targets must be listed in the order of the format's verbs. If the scan fails, the partly
    // filled record is dropped with p.
    if (auto err =
            detail::scan(data, format, {&p->Architecture, &p->Family, &p->Model, &p->Stepping})) {
        return err;
    }
    return p;
}

base::Result<std::unique_ptr<Processor>> NewProcessor() {
    auto parsed =
        parseProcessorData(environmentVariable(L"PROCESSOR_IDENTIFIER"), kProcessorFormat);
    if (!parsed.ok()) return base::errorf("parse processor data: %v", parsed.error());
    return parsed;
}

}  // namespace cpuinfo
