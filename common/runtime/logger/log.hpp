#pragma once

#include <initializer_list>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "common/runtime/base/context.hpp"
#include "common/runtime/base/format.hpp"
#include "common/runtime/base/io.hpp"
#include "common/runtime/logger/level.hpp"
#include "platform/base/error.hpp"

namespace logger {

struct Event;
class Log;

// A message format together with the source line that wrote it: built implicitly from a
// string literal at the call site, so records name their caller without a stack walk.
struct Format {
    template <class S>
    requires std::convertible_to<const S&, std::string_view> Format(
        const S& text, std::source_location where = std::source_location::current())
        : text(text), location(where) {}
    // Spelled out so that the type is not trivially copyable: it is then passed by address to
    // every level operation instead of being copied onto the stack, which made even a
    // filtered record cost several nanoseconds.
    Format(const Format& other) : text(other.text), location(other.location) {}
    Format& operator=(const Format&) = default;

    std::string_view text;
    std::source_location location;
};

using Args = std::initializer_list<base::Arg>;

// Changes a logger made by `With`.
class Option {
  public:
    virtual ~Option() = default;
    virtual void apply(Log& logger) const = 0;
};

// The logging interface every component writes through. Records are fire-and-forget.
class Log {
  public:
    virtual ~Log() = default;

    virtual void Debug(std::string_view transaction, Format format, Args args = {}) = 0;
    virtual void DebugC(const base::Context& ctx, Format format, Args args = {}) = 0;
    virtual void DebugWithLevel(std::string_view transaction, int depth, Format format,
                                Args args = {}) = 0;
    virtual void Error(std::string_view transaction, std::string_view errorText, Format format,
                       Args args = {}) = 0;
    virtual void ErrorC(const base::Context& ctx, std::string_view errorText, Format format,
                        Args args = {}) = 0;
    virtual void ErrorWithLevel(std::string_view transaction, int depth, std::string_view errorText,
                                Format format, Args args = {}) = 0;
    virtual void Fatal(std::string_view transaction, std::string_view errorText, Format format,
                       Args args = {}) = 0;
    virtual void FatalC(const base::Context& ctx, std::string_view errorText, Format format,
                        Args args = {}) = 0;
    virtual void FatalWithLevel(std::string_view transaction, int depth, std::string_view errorText,
                                Format format, Args args = {}) = 0;
    virtual std::shared_ptr<base::WriteCloser> GetWriter() = 0;
    virtual void Info(std::string_view transaction, Format format, Args args = {}) = 0;
    virtual void InfoC(const base::Context& ctx, Format format, Args args = {}) = 0;
    virtual void InfoWithLevel(std::string_view transaction, int depth, Format format,
                               Args args = {}) = 0;
    // `where` names the line that called LogEvent; leave it to its default.
    virtual void LogEvent(const base::Context& ctx, const Event& event,
                          std::source_location where = std::source_location::current()) = 0;
    virtual logger::LogLevel LogLevel() = 0;
    virtual void SetWriter(std::shared_ptr<base::Writer> writer) = 0;
    virtual base::Error Sync() = 0;
    virtual void Trace(std::string_view transaction, Format format, Args args = {}) = 0;
    virtual void TraceC(const base::Context& ctx, Format format, Args args = {}) = 0;
    virtual void TraceWithLevel(std::string_view transaction, int depth, Format format,
                                Args args = {}) = 0;
    virtual void Warn(std::string_view transaction, Format format, Args args = {}) = 0;
    virtual void WarnC(const base::Context& ctx, Format format, Args args = {}) = 0;
    virtual void WarnWithLevel(std::string_view transaction, int depth, Format format,
                               Args args = {}) = 0;
    virtual std::shared_ptr<Log> With(std::span<const std::shared_ptr<Option>> options) = 0;
};

}  // namespace logger
