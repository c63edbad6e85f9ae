/*
 * Checks the year of the instant's civil time before writing, so a refused instant leaves the
 * output text as it was.
 */
#include "src/model/json.hpp"

#include "common/runtime/base/json_writer.hpp"

namespace model {

base::Error appendJSONTime(std::string& out, const base::Timestamp& t) {
    const base::CivilTime civil = base::civilTime(t);
    if (civil.year < 0 || civil.year > 9999) {
        return base::newError("year outside of range [0,9999]");
    }
    base::JsonWriter(out).time(t);
    return {};
}

}  // namespace model
