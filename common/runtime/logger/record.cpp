/*
 * Turns each log call into one record, written as a line of text or as JSON objects. The level
 * operations, generated by two macros, drop filtered levels first; log then loads a settings
 * snapshot, formats the message and calls output or outputC, which resolve the caller and choose
 * the form. Text goes straight to the current writer, JSON to the backend held in the snapshot.
 * LogEvent joins at that last step with an event already filled in, and does no level filtering of
 * its own.
 */
#include "common/runtime/base/format.hpp"
#include "common/runtime/logger/caller.hpp"
#include "common/runtime/logger/detail/logger_impl.hpp"

namespace logger::detail {

namespace {

// The line a record names: the call site itself, or a recorded frame further out.
Caller resolveCaller(const std::source_location& callSite, int extra) {
    // The depth is the configured one plus the call's own: 1 and 2 look up recorded frame 3, while
    // 0 or less names the line that wrote the format.
    if (extra <= 0) return {callSite.file_name(), callSite.line()};
    if (const std::source_location* outer = CallerFrame::recorded(extra)) {
        return {outer->file_name(), outer->line()};
    }
    // No frame is recorded that far out; formatFileName prints the empty caller as a placeholder.
    return {};
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

void formatFileName(std::string& out, const Caller& caller) {
    if (caller.file.empty()) {
        // Keeps the file:line: shape of a known caller, such as main.cpp:42:, so the column is
        // there in either case.
        out += "????:0:";
        return;
    }
    out += shortPath(caller.file);
    out += ':';
    out += std::to_string(caller.line);
    out += ':';
}

void loggerImpl::log(const logger::LogLevel& level, std::string_view transaction,
                     const base::Context* ctx, int depth, std::string_view errorText,
                     const Format& format, Args args) {
    // One snapshot serves the whole record, so an update halfway through cannot switch its form or
    // its backend.
    const std::shared_ptr<const loggerSettings> s = settings_.load();
    std::string message;
    const std::span<const base::Arg> list(args.begin(), args.size());
    // Tests the pointer, not the length. With "disk full" and the format "cannot write %s" the
    // message starts "disk full cannot write"; an empty but non-null error text still leaves its
    // leading space.
    if (errorText.data() != nullptr) {
        std::string joined;
        joined.reserve(errorText.size() + 1 + format.text.size());
        joined.append(errorText).append(1, ' ').append(format.text);
        message = base::sprintf(joined, list);
    } else {
        message = base::sprintf(format.text, list);
    }
    if (ctx) {
        outputC(*s, *ctx, depth, level, std::move(message), format);
    } else {
        output(*s, depth, transaction, level, std::move(message), format);
    }
}

void loggerImpl::output(const loggerSettings& s, int depth, std::string_view transaction,
                        const logger::LogLevel& level, std::string message, const Format& format) {
    const Caller caller = resolveCaller(format.location, s.extraDepth + depth);
    if (s.json) {
        std::map<std::string, Value> map;
        // Data that is set but empty gives an empty map, while no data at all gives a null pointer
        // below.
        if (data_ && !data_->data.empty()) map.emplace(data_->key, data_->data);
        LogContent content = structureLogData(std::move(message), data_ ? &map : nullptr,
                                              ctx_ ? &*ctx_ : nullptr, transaction);
        jsonFormat(s, caller, level, content);
        return;
    }
    textFormat(s, caller, transaction, level.name, message);
}

// The context of the call takes the place of the stored ctx_, and the transaction is passed empty.
// Text records do not print the context, so their transaction column is blank.
void loggerImpl::outputC(const loggerSettings& s, const base::Context& ctx, int depth,
                         const logger::LogLevel& level, std::string message, const Format& format) {
    const Caller caller = resolveCaller(format.location, s.extraDepth + depth);
    if (s.json) {
        std::map<std::string, Value> map;
        if (data_ && !data_->data.empty()) map.emplace(data_->key, data_->data);
        LogContent content = structureLogData(std::move(message), data_ ? &map : nullptr, &ctx, "");
        jsonFormat(s, caller, level, content);
        return;
    }
    textFormat(s, caller, "", level.name, message);
}

void loggerImpl::textFormat(const loggerSettings& s, const Caller& caller,
                            std::string_view transaction, std::string_view levelName,
                            std::string_view message) {
    // The columns are time, host, service, transaction, caller, level and message. An empty
    // transaction still gets both its spaces.
    const base::Time now = base::Clock::now();
    std::string line;
    // The 96 is an allowance for time, caller, level and separators; a longer line just makes the
    // string grow.
    line.reserve(96 + hostName_.size() + s.serviceName.size() + transaction.size() +
                 message.size());
    base::appendSlashedMicros(line, now);
    line += ' ';
    line += hostName_;
    line += ' ';
    line += s.serviceName;
    line += ' ';
    line += transaction;
    line += ' ';
    formatFileName(line, caller);
    line += ' ';
    line += levelName;
    line += ' ';
    line += message;
    // A message that already ends in a line feed gets no second one, and an empty message still
    // ends its line.
    if (message.empty() || message.back() != '\n') line += '\n';
    // The whole line goes out in a single Write, whose result is dropped: a failed write does not
    // reach the code that logged.
    if (auto writer = writer_.load()) writer->Write(line);
}

void loggerImpl::jsonFormat(const loggerSettings& s, const Caller& caller,
                            const logger::LogLevel& level, LogContent& content) {
    content.Event.Date = base::utcTimestamp(base::Clock::now());
    // Level names are padded to six columns for text records; here "INFO  " becomes "INFO".
    content.Event.LogLevel = std::string(trimBlanks(level.name));
    if (!s.backend) return;
    // These four wrap locals and members by reference to the current call: write receives their
    // addresses, which are valid only until this method returns.
    const ObjectOf event(content.Event);
    const ObjectOf host(host_);
    const ObjectOf service(s.service);
    const ObjectOf resource(content.Resource);
    s.backend->write(
        backendLevelFor(level), "", caller,
        {{"Event", &event}, {"Host", &host}, {"Service", &service}, {"Resource", &resource}});
}

void loggerImpl::LogEvent(const base::Context& ctx, const Event& event,
                          std::source_location where) {
    const std::shared_ptr<const loggerSettings> s = settings_.load();
    LogContent content;
    // A copy, because jsonFormat overwrites the date and level name, and the caller's event is
    // const.
    content.Event = event;
    content.Resource = getResourceFromContext(&ctx, "");
    const Caller caller = resolveCaller(where, s->extraDepth);
    // Only the name comes from the event; the order and the empty value are fillers, so this level
    // equals none of the seven constants.
    const logger::LogLevel level{0, event.LogLevel, ""};
    if (s->json) {
        jsonFormat(*s, caller, level, content);
        return;
    }
    // In text form the entire content, marshalled to JSON, becomes the message of the line;
    // plainText steps in when marshalling fails. The event keeps its own date here.
    auto json = marshalJSON(content);
    const std::string text = json ? std::move(json.value()) : plainText(content);
    textFormat(*s, caller, "", event.LogLevel, text);
}

// Each use defines three methods: the plain one, the C form with a context and the WithLevel form
// with a depth. The filter comes first, so a dropped record costs no formatting. The {} passed as
// error text has a null data pointer, which log reads as "no error text".
#define MDP_LEVEL_OPERATIONS(Name, LEVEL)                                                    \
    void loggerImpl::Name(std::string_view transaction, Format format, Args args) {          \
        if (filtered(LEVEL)) return;                                                         \
        log(LEVEL, transaction, nullptr, 0, {}, format, args);                               \
    }                                                                                        \
    void loggerImpl::Name##C(const base::Context& ctx, Format format, Args args) {           \
        if (filtered(LEVEL)) return;                                                         \
        log(LEVEL, {}, &ctx, 0, {}, format, args);                                           \
    }                                                                                        \
    void loggerImpl::Name##WithLevel(std::string_view transaction, int depth, Format format, \
                                     Args args) {                                            \
        if (filtered(LEVEL)) return;                                                         \
        log(LEVEL, transaction, nullptr, depth, {}, format, args);                           \
    }

// As above, but with an error text that nonNull keeps from being null. nonNull is defined after
// this macro yet before its first use, which is where the name is looked up.
#define MDP_ERROR_LEVEL_OPERATIONS(Name, LEVEL)                                                    \
    void loggerImpl::Name(std::string_view transaction, std::string_view errorText, Format format, \
                          Args args) {                                                             \
        if (filtered(LEVEL)) return;                                                               \
        log(LEVEL, transaction, nullptr, 0, nonNull(errorText), format, args);                     \
    }                                                                                              \
    void loggerImpl::Name##C(const base::Context& ctx, std::string_view errorText, Format format,  \
                             Args args) {                                                          \
        if (filtered(LEVEL)) return;                                                               \
        log(LEVEL, {}, &ctx, 0, nonNull(errorText), format, args);                                 \
    }                                                                                              \
    void loggerImpl::Name##WithLevel(std::string_view transaction, int depth,                      \
                                     std::string_view errorText, Format format, Args args) {       \
        if (filtered(LEVEL)) return;                                                               \
        log(LEVEL, transaction, nullptr, depth, nonNull(errorText), format, args);                 \
    }

namespace {
// Error forms always join the error text in front, even an empty one; a null data pointer
// is what tells the other forms apart.
std::string_view nonNull(std::string_view text) {
    return text.data() ? text : "";
}
}  // namespace

// OFF gets no operations. Fatal takes the same path as Error and differs only in its level.
MDP_LEVEL_OPERATIONS(Trace, TRACE)
MDP_LEVEL_OPERATIONS(Debug, DEBUG)
MDP_LEVEL_OPERATIONS(Info, INFO)
MDP_LEVEL_OPERATIONS(Warn, WARN)
MDP_ERROR_LEVEL_OPERATIONS(Error, ERROR)
MDP_ERROR_LEVEL_OPERATIONS(Fatal, FATAL)

#undef MDP_LEVEL_OPERATIONS
#undef MDP_ERROR_LEVEL_OPERATIONS

}  // namespace logger::detail
