/*
 * Describes this process's command line and hands it to the shell with `run` as the default
 * action. Names and texts come from the metadata and the process arguments. The shell then decides
 * whether help, the Version command or `run` is carried out, and its result is returned unchanged.
 * The shell and the Version command write through the same writer.
 */
#include "common/app/action.hpp"

#include "common/app/detail/shell.hpp"
#include "common/app/detail/stdout_writer.hpp"
#include "common/app/metadata.hpp"
#include "common/app/version.hpp"
#include "common/runtime/util/util.hpp"

namespace app {
namespace {

// The positional arguments the run function reads, with the defaults it applies.
const std::vector<std::pair<std::string, std::string>> kArguments = {
    {"CONFIG", "the configuration file (default: ./malware-detection_agent_plugin_cfg.json)"},
    {"UNUSED",
     "not read; give \"\" to reach the arguments after it (an empty argument "
     "selects its default)"},
    {"SERVER_PIPE",
     "the pipe the plugin serves, where the shutdown request arrives (default: "
     "\\\\.\\pipe\\CoreToMalware)"},
    {"CLIENT_PIPE", "the agent's pipe events are posted to (default: \\\\.\\pipe\\MalwareToCore)"},
    {"LOGGER_PIPE",
     "the agent's logger pipe, or none for standard error (default: "
     "\\\\.\\pipe\\logger)"},
};

}  // namespace

base::Error Create(Execute run) {
    // A version text that failed to decode leaves empty fields; the shell runs all the same.
    const std::shared_ptr<const Metadata> m = GetMetadata().metadata;
    // Static storage lets the Version lambda use the writer without capturing it.
    static detail::StdoutWriter stdoutWriter;

    detail::Application application;
    application.name = m->StringFileInfo.Filename;
    const std::vector<std::string>& args = util::arguments();
    // Help shows the program as it was typed; the program name stands in only when the argument
    // list is empty.
    application.helpName = args.empty() ? util::programName() : args.front();
    application.argsUsage = "[CONFIG] [UNUSED] [SERVER_PIPE] [CLIENT_PIPE] [LOGGER_PIPE|none]";
    application.arguments = kArguments;
    application.usage = m->StringFileInfo.Description;
    application.version = m->StringFileInfo.ProductVersion;
    application.copyright = m->StringFileInfo.Copyright;
    // The product name fills the category slot, so help lists Version under that heading, or among
    // the uncategorised commands when it is empty.
    application.commands.push_back(detail::Command{"Version",
                                                   {"Version"},
                                                   "Binary Version Information",
                                                   "",
                                                   m->StringFileInfo.ProductName,
                                                   [](const std::vector<std::string>&) {
                                                       base::Error err = WriteVersion(stdoutWriter);
                                                       // Close runs even after a failed write. The write
                                                       // error takes precedence; a failure seen only on
                                                       // closing is still reported.
                                                       base::Error closed = stdoutWriter.Close();
                                                       return err ? err : closed;
                                                   }});
    application.action = std::move(run);
    // The list is passed whole, with the program name at index 0, which the shell skips.
    return detail::runApplication(application, util::arguments(), stdoutWriter);
}

}  // namespace app
