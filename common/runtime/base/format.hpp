#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/error.hpp"

namespace base {

// One formatter argument, held by reference for the length of the call.
class Arg {
  public:
    enum class Kind { Nil, Bool, Int, Uint, Float, Text, Err, Printer };
    // Writes a value for %v (plain = true) or %+v (plain = false: with field names).
    using PrintFn = std::function<void(std::string& out, bool withFieldNames)>;

    Arg(std::nullptr_t) : kind_(Kind::Nil) {}
    Arg(bool v) : kind_(Kind::Bool), i_(v) {}
    Arg(char v) : kind_(Kind::Int), i_(v), type_("int32") {}
    template <std::signed_integral T>
    Arg(T v) : kind_(Kind::Int), i_(v), type_("int") {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) Arg(T v) : kind_(Kind::Uint), u_(v), type_("uint") {}
    Arg(double v) : kind_(Kind::Float), f_(v), type_("float64") {}
    Arg(float v) : kind_(Kind::Float), f_(v), type_("float32") {}
    Arg(std::string_view v) : kind_(Kind::Text), s_(v), type_("string") {}
    Arg(const std::string& v) : kind_(Kind::Text), s_(v), type_("string") {}
    Arg(const char* v) : kind_(Kind::Text), s_(v ? v : ""), type_("string") {}
    Arg(const Error& e) : kind_(e ? Kind::Err : Kind::Nil), err_(&e) {}
    // Anything with `std::string String() const` prints through it.
    template <class T>
    requires requires(const T& t) {
        { t.String() } -> std::convertible_to<std::string>;
    }
    Arg(const T& v)
        : kind_(Kind::Printer),
          print_([&v](std::string& out, bool) { out += v.String(); }),
          type_("value") {}
    static Arg printer(PrintFn fn, const char* typeName = "struct") {
        Arg a(nullptr);
        a.kind_ = Kind::Printer;
        a.print_ = std::move(fn);
        a.type_ = typeName;
        return a;
    }

    Kind kind() const { return kind_; }
    int64_t asInt() const { return i_; }
    uint64_t asUint() const { return u_; }
    double asFloat() const { return f_; }
    std::string_view asText() const { return s_; }
    const Error& asError() const { return *err_; }
    const PrintFn& printFn() const { return print_; }
    const char* typeName() const;

  private:
    Kind kind_;
    int64_t i_ = 0;
    uint64_t u_ = 0;
    double f_ = 0;
    std::string_view s_;
    const Error* err_ = nullptr;
    PrintFn print_;
    const char* type_ = "";
};

// printf-style formatting with the verbs %v %+v %s %d %q %w %x %X %t %f %g %e %c and %%,
// flags (- + # 0 blank), width and precision. A verb without an argument prints
// "%!v(MISSING)", a verb that does not fit its argument "%!d(string=x)", and unused
// arguments "%!(EXTRA type=value)": nothing is ever read that was not given.
std::string sprintf(std::string_view format, std::span<const Arg> args);
// As sprintf; the argument of the first %w becomes the wrapped cause of the result.
Error errorfArgs(std::string_view format, std::span<const Arg> args);

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
    const Arg list[] = {Arg(args)..., Arg(nullptr)};
    return sprintf(fmt, std::span<const Arg>(list, sizeof...(A)));
}

template <class... A>
Error errorf(std::string_view fmt, const A&... args) {
    const Arg list[] = {Arg(args)..., Arg(nullptr)};
    return errorfArgs(fmt, std::span<const Arg>(list, sizeof...(A)));
}

// Double-quoted text with backslash escapes for quotes, backslashes, control characters and
// invalid UTF-8 (the %q form).
std::string quote(std::string_view text);

}  // namespace base
