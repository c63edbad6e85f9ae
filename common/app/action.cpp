#include "common/app/action.hpp"

#include "common/app/detail/shell.hpp"
#include "common/app/detail/stdout_writer.hpp"
#include "common/app/metadata.hpp"
#include "common/app/version.hpp"
#include "common/runtime/util/util.hpp"

namespace app {

base::Error Create(Execute run) {
    // A version text that failed to decode leaves empty fields; the shell runs all the same.
    const std::shared_ptr<const Metadata> m = GetMetadata().metadata;
    static detail::StdoutWriter stdoutWriter;

    detail::Application application;
    application.name = m->StringFileInfo.Filename;
    application.helpName = util::programName();
    application.usage = m->StringFileInfo.Description;
    application.version = m->StringFileInfo.ProductVersion;
    application.copyright = m->StringFileInfo.Copyright;
    application.commands.push_back(detail::Command{"Version",
                                                   {"Version"},
                                                   "Binary Version Information",
                                                   "",
                                                   m->StringFileInfo.ProductName,
                                                   [](const std::vector<std::string>&) {
                                                       base::Error err = WriteVersion(stdoutWriter);
                                                       stdoutWriter.Close();
                                                       return err;
                                                   }});
    application.action = std::move(run);
    return detail::runApplication(application, util::arguments(), stdoutWriter);
}

}  // namespace app
