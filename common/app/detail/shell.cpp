/*
 * Parses the command line in up to two passes and answers with help, the version or an action. The
 * first pass reads global flags up to the first word. If that word names a command, a second pass
 * looks for the command's own flags among its arguments; otherwise the words go to the
 * application's action. Both passes read single arguments through parseOne. Flag errors are
 * printed with the matching help and returned, while errors from actions are returned without
 * being printed here.
 */
#include "common/app/detail/shell.hpp"

#include <algorithm>
#include <utility>

#include "common/runtime/base/bool_text.hpp"
#include "common/runtime/base/format.hpp"

namespace app::detail {
namespace {

// A boolean switch. Both spellings are stored without minuses, and parseOne accepts either one
// after one or two minuses, so -help and --h work too.
struct Flag {
    std::string name;
    std::string alias;
    std::string usage;
};

const Flag kHelpFlag{"help", "h", "show help"};
const Flag kVersionFlag{"version", "v", "print the version"};

void print(base::Writer& out, std::string_view text) {
    base::writeAll(out, std::span<const char>(text.data(), text.size()));
}

struct Parsed {
    // Has the order of the flag list given to the parser. In Shell::run index 0 is help and 1 is
    // version; in runCommand index 0 is help.
    std::vector<bool> set;          // per known flag
    std::vector<std::string> rest;  // arguments that are not flags
};

// What parseOne found, valid only when it returns no error. Flag means the argument is used up,
// NotFlag leaves it to the caller, and End stands for "--", which neither caller keeps.
enum class Step { Flag, NotFlag, End };

// Reads one argument as a flag. "--" ends the flags; "-" and words are not flags.
base::Error parseOne(const std::string& arg, const std::vector<Flag>& flags, Parsed& parsed,
                     Step& step) {
    // The length test also lets an empty argument through as a word, so "" can hold a position
    // among the arguments.
    if (arg.size() < 2 || arg[0] != '-') {
        step = Step::NotFlag;
        return {};
    }
    size_t minuses = 1;
    if (arg[1] == '-') {
        minuses = 2;
        if (arg.size() == 2) {
            step = Step::End;
            return {};
        }
    }
    std::string name = arg.substr(minuses);
    // Rejects forms such as "---x" and "--=x", which have no usable name after the minuses.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
        return base::errorf("bad flag syntax: %s", arg);
    }
    std::string value;
    // The first equals sign splits, so "--help=a=b" has the value "a=b". The value is copied out
    // before name is cut.
    const size_t eq = name.find('=');
    const bool hasValue = eq != std::string::npos;
    if (hasValue) {
        value = name.substr(eq + 1);
        name.resize(eq);
    }
    for (size_t i = 0; i < flags.size(); ++i) {
        if (name != flags[i].name && name != flags[i].alias) continue;
        // A bare flag means on; a value that parseBool reads as false turns it off. The result is
        // assigned, so the last of several repeats wins.
        bool on = true;
        if (hasValue && !base::parseBool(value, on)) {
            return base::errorf("invalid boolean value %q for -%s: parse error", value, name);
        }
        parsed.set[i] = on;
        step = Step::Flag;
        return {};
    }
    return base::errorf("flag provided but not defined: -%s", name);
}

// Global flags: up to the first argument that is not one.
base::Error parseLeading(const std::vector<std::string>& args, size_t from,
                         const std::vector<Flag>& flags, Parsed& parsed) {
    parsed.set.assign(flags.size(), false);
    size_t i = from;
    for (; i < args.size(); ++i) {
        Step step;
        if (auto err = parseOne(args[i], flags, parsed, step)) return err;
        if (step == Step::End) {
            // Steps over "--" so that it does not reach rest.
            ++i;
            break;
        }
        if (step == Step::NotFlag) break;
    }
    // Everything from the first word on is kept as it is, even if it looks like a flag: after the
    // program name, "cfg -v" leaves both in rest and version unset.
    parsed.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return {};
}

// A command's flags: anywhere among its arguments, until "--".
base::Error parseAnywhere(const std::vector<std::string>& args, size_t from,
                          const std::vector<Flag>& flags, Parsed& parsed) {
    // Only set is reset. Words are appended to rest, so the caller passes a fresh Parsed.
    parsed.set.assign(flags.size(), false);
    for (size_t i = from; i < args.size(); ++i) {
        Step step;
        if (auto err = parseOne(args[i], flags, parsed, step)) return err;
        if (step == Step::End) {
            // Arguments behind "--" are taken over unread, so a command can receive words that
            // start with a minus.
            parsed.rest.insert(parsed.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                               args.end());
            break;
        }
        // Words are collected while the scan goes on: "a -h b" gives the words a and b with help
        // set.
        if (step == Step::NotFlag) parsed.rest.push_back(args[i]);
    }
    return {};
}

std::string names(const Command& c) {
    std::string out = c.name;
    for (const auto& a : c.aliases) out += ", " + a;
    return out;
}

std::string flagText(const Flag& f) {
    return "--" + f.name + ", -" + f.alias;
}

// Rows of two columns, the second aligned.
void appendTable(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows,
                 std::string_view indent) {
    size_t width = 0;
    for (const auto& [left, right] : rows) width = std::max(width, left.size());
    for (const auto& [left, right] : rows) {
        out += indent;
        out += left;
        // Pads to the widest left cell plus two spaces. "--help, -h" (10) and "--version, -v" (13)
        // get 5 and 2, so both right cells start 15 bytes after the indent.
        out.append(width - left.size() + 2, ' ');
        out += right;
        out += '\n';
    }
}

// Keeps references to the application and the writer, so both must outlive it. The help command's
// lambda captures `this`; a copied or moved Shell would still call the first object.
class Shell {
  public:
    Shell(const Application& app, base::Writer& out) : app_(app), out_(out) {
        commands_ = app.commands;
        // Added last, so an application command with the same name or alias is found first.
        commands_.push_back(
            Command{"help",
                    {"h"},
                    "Shows a list of commands or help for one command",
                    "[command]",
                    "",
                    [this](const std::vector<std::string>& args) { return helpAction(args); }});
    }

    base::Error run(const std::vector<std::string>& args) {
        Parsed parsed;
        // Index 0 is the program name, so parsing starts at 1.
        if (auto err = parseLeading(args, 1, {kHelpFlag, kVersionFlag}, parsed)) {
            print(out_, base::format("Incorrect Usage. %s\n\n", err.message()));
            print(out_, appHelp());
            return err;
        }
        // Help is tested before version and both before any command, so "-v -h" prints only the
        // help.
        if (parsed.set[0]) {
            print(out_, appHelp());
            return {};
        }
        if (parsed.set[1]) {
            print(out_, base::format("%v version %v\n", app_.name, app_.version));
            return {};
        }
        if (!parsed.rest.empty()) {
            // A first word equal to a command's name or alias selects that command, even after
            // "--". Otherwise the action receives all the words, the first included.
            if (const Command* c = find(parsed.rest.front())) return runCommand(*c, parsed.rest);
        }
        return app_.action(parsed.rest);
    }

  private:
    // Returns the first match in list order, or null. The pointer goes into commands_, which does
    // not change after construction.
    const Command* find(const std::string& name) const {
        for (const Command& c : commands_) {
            if (c.name == name) return &c;
            if (std::find(c.aliases.begin(), c.aliases.end(), name) != c.aliases.end()) return &c;
        }
        return nullptr;
    }

    // args[0] is the command's name.
    base::Error runCommand(const Command& c, const std::vector<std::string>& args) {
        Parsed parsed;
        if (auto err = parseAnywhere(args, 1, {kHelpFlag}, parsed)) {
            print(out_, base::format("Incorrect Usage: %s\n", err.message()));
            print(out_, commandHelp(c));
            return err;
        }
        // Help wins over the action wherever it stands before "--", so the command does not run.
        if (parsed.set[0]) {
            print(out_, commandHelp(c));
            return {};
        }
        return c.action(parsed.rest);
    }

    base::Error helpAction(const std::vector<std::string>& args) {
        if (args.empty()) {
            print(out_, appHelp());
            return {};
        }
        const Command* c = find(args.front());
        // An unknown topic is only returned as an error; nothing is printed for it here.
        if (!c) return base::errorf("No help topic for '%s'", args.front());
        print(out_, commandHelp(*c));
        return {};
    }

    // Sections whose text is empty are left out. Each later section starts with its own blank
    // line, so omitting one leaves no gap.
    std::string appHelp() const {
        std::string out = "NAME:\n   " + app_.name;
        if (!app_.usage.empty()) out += " - " + app_.usage;
        out += "\n\nUSAGE:\n";
        if (!app_.argsUsage.empty()) out += "   " + app_.helpName + " " + app_.argsUsage + "\n";
        out +=
            "   " + app_.helpName + " [global options] command [command options] [arguments...]\n";
        if (!app_.arguments.empty()) {
            out += "\nARGUMENTS:\n";
            appendTable(out, app_.arguments, "   ");
        }
        if (!app_.version.empty()) out += "\nVERSION:\n   " + app_.version + "\n";

        // Commands without a category first, then each category in name order.
        std::vector<std::string> categories;
        for (const Command& c : commands_) {
            if (std::find(categories.begin(), categories.end(), c.category) == categories.end()) {
                categories.push_back(c.category);
            }
        }
        // The empty string sorts before the others, which puts uncategorised commands first
        // without a special case.
        std::sort(categories.begin(), categories.end());
        out += "\nCOMMANDS:\n";
        for (const std::string& category : categories) {
            std::vector<std::pair<std::string, std::string>> rows;
            for (const Command& c : commands_) {
                // Rows keep the order of commands_, so the built-in help comes last within its
                // group. Each group is aligned by itself.
                if (c.category == category) rows.emplace_back(names(c), c.usage);
            }
            if (category.empty()) {
                appendTable(out, rows, "   ");
            } else {
                out += "\n   " + category + ":\n";
                appendTable(out, rows, "     ");
            }
        }
        out += "\nGLOBAL OPTIONS:\n";
        appendTable(
            out,
            {{flagText(kHelpFlag), kHelpFlag.usage}, {flagText(kVersionFlag), kVersionFlag.usage}},
            "   ");
        if (!app_.copyright.empty()) out += "\nCOPYRIGHT:\n   " + app_.copyright + "\n";
        return out;
    }

    std::string commandHelp(const Command& c) const {
        const std::string helpName = app_.helpName + " " + c.name;
        std::string out = "NAME:\n   " + helpName + " - " + c.usage + "\n\nUSAGE:\n   " + helpName +
                          " [command options] " +
                          (c.argsUsage.empty() ? "[arguments...]" : c.argsUsage) + "\n";
        if (!c.category.empty()) out += "\nCATEGORY:\n   " + c.category + "\n";
        out += "\nOPTIONS:\n";
        appendTable(out, {{flagText(kHelpFlag), kHelpFlag.usage}}, "   ");
        return out;
    }

    // Borrowed, unlike commands_, which is a copy so that help can be added without changing the
    // application.
    const Application& app_;
    base::Writer& out_;
    std::vector<Command> commands_;
};

}  // namespace

base::Error runApplication(const Application& app, const std::vector<std::string>& args,
                           base::Writer& out) {
    // The shell lives only for this call, which is long enough for the help lambda that points
    // back to it.
    Shell shell(app, out);
    return shell.run(args);
}

}  // namespace app::detail
