/*
 * Publishes the build namespace's constants as assignable string views in namespace app.
 */
#include "build_info.hpp"
#include "build_stamp.hpp"
#include "common/app/metadata.hpp"

namespace app {

std::string_view VersionInfo = build::kVersionInfo;
std::string_view BuildCommitSHA = build::kCommitSHA;
std::string_view CompiledOn = build::kCompiledOn;

}  // namespace app
