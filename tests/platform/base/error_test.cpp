/*
 * Exercises errors, results and the write loop that reports through them. Two small bodies defined
 * here, one with a code and an optional cause, one that reports a timeout, are wrapped by
 * wrapError and errorf into chains, which the tests walk with unwrap, is, as and timeout. Text and
 * chain are checked apart, since the same message can come with or without a cause behind it. A
 * writer that takes short pieces and can fail part way then drives writeAll.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "common/runtime/base/format.hpp"
#include "common/runtime/base/io.hpp"
#include "platform/base/error.hpp"
#include "platform/base/result.hpp"

namespace {

using base::Error;

// An error with an extra fact, the way a system error carries its code.
class CodeError final : public base::ErrorValue {
  public:
    // The cause defaults to an empty error: CodeError(3) ends its chain, while CodeError(9, e)
    // lets a search go on into e.
    explicit CodeError(int code, Error cause = {}) : code_(code), cause_(std::move(cause)) {}
    std::string message() const override { return "code " + std::to_string(code_); }
    // No cause has to be null, not a pointer to an empty error. The pointer leads into this
    // object, so it is good only while the body lives.
    const Error* cause() const override { return cause_ ? &cause_ : nullptr; }
    const char* typeName() const override { return "*CodeError"; }
    int code() const { return code_; }

  private:
    int code_;
    Error cause_;
};

// Says yes to both questions, so that a test can tell timeout(), which looks along the chain, from
// temporary(), which does not.
class TimeoutError final : public base::ErrorValue {
  public:
    std::string message() const override { return "i/o timeout"; }
    bool timeout() const override { return true; }
    bool temporary() const override { return true; }
};

Error codeError(int code) {
    return Error(std::make_shared<CodeError>(code));
}
Error timeoutError() {
    return Error(std::make_shared<TimeoutError>());
}

TEST(BaseErrorTest, EmptyMeansNoError) {
    const Error none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.message(), "");
    EXPECT_FALSE(none.unwrap());
    EXPECT_FALSE(none.timeout());
    EXPECT_FALSE(none.temporary());
    EXPECT_EQ(none.as<CodeError>(), nullptr);
    // Two empty errors match, though an empty and a real one match in neither direction.
    EXPECT_TRUE(none.is(Error()));
}

TEST(BaseErrorTest, FixedErrorsCompareByIdentityNotText) {
    const Error closed = base::newError("file has already been closed");
    // A second call with the same text makes another error, so code that wants to recognise one
    // has to keep and share a single value.
    const Error twin = base::newError("file has already been closed");
    const Error copy = closed;
    EXPECT_TRUE(closed);
    EXPECT_EQ(closed.message(), "file has already been closed");
    EXPECT_TRUE(copy.is(closed));
    EXPECT_EQ(copy, closed);
    EXPECT_FALSE(twin.is(closed));
    EXPECT_NE(twin, closed);
    EXPECT_FALSE(closed.is(Error()));
    EXPECT_FALSE(Error().is(closed));
}

TEST(BaseErrorTest, WrappedCausesFormAChain) {
    const Error root = base::newError("root");
    // wrapError takes the whole message as given and adds nothing from the cause, which is why
    // "root" is spelled out again.
    const Error mid = base::wrapError("mid: root", root);
    const Error top = base::wrapError("top: mid: root", mid);
    EXPECT_EQ(top.message(), "top: mid: root");
    EXPECT_EQ(top.unwrap(), mid);
    EXPECT_EQ(top.unwrap().unwrap(), root);
    EXPECT_FALSE(root.unwrap());
    EXPECT_TRUE(top.is(root));
    EXPECT_TRUE(top.is(mid));
    // The search begins at the error itself, not at its first cause.
    EXPECT_TRUE(top.is(top));
    // Causes do not know what wraps them.
    EXPECT_FALSE(root.is(top));
    // Same text as the root but a new error: this would match if messages were compared.
    EXPECT_FALSE(top.is(base::newError("root")));
    // Wrapping no error leaves a chain of one.
    EXPECT_FALSE(base::wrapError("alone", Error()).unwrap());
}

TEST(BaseErrorTest, ErrorfWrapsTheCauseOfPercentW) {
    const Error eof = base::endOfStream();
    const Error read = base::errorf("read body: %w", eof);
    // %d takes 7 and %w takes read, whose message already ends in that of eof. The direct cause is
    // therefore read, and eof is one step further.
    const Error top = base::errorf("send event %d: %w", 7, read);
    EXPECT_EQ(top.message(), "send event 7: read body: EOF");
    EXPECT_EQ(top.unwrap(), read);
    EXPECT_TRUE(top.is(eof));
    // A second call has to hand out the very same error, as a new one reading "EOF" would not
    // match.
    EXPECT_TRUE(top.is(base::endOfStream()));
}

TEST(BaseErrorTest, ErrorfWithoutPercentWKeepsNoCause) {
    const Error cause = base::newError("boom");
    struct Case {
        const char* format;
        const char* text;
    };
    const std::array cases = {
        Case{"failed: %v", "failed: boom"},
        Case{"failed: %s", "failed: boom"},
        Case{"failed: %q", "failed: \"boom\""},
    };
    for (const auto& c : cases) {
        // The text of the cause gets in under each of these verbs, but the link to it does not:
        // after this, nobody can find the cause by is().
        const Error e = base::errorf(c.format, cause);
        EXPECT_EQ(e.message(), c.text) << c.format;
        EXPECT_FALSE(e.unwrap()) << c.format;
        EXPECT_FALSE(e.is(cause)) << c.format;
    }
}

TEST(BaseErrorTest, ErrorfWrapsOnlyErrors) {
    // A %w given no error, or no error at all, prints a marker and wraps nothing.
    const Error text = base::errorf("x: %w", "plain");
    EXPECT_EQ(text.message(), "x: %!w(string=plain)");
    EXPECT_FALSE(text.unwrap());
    // An empty error has the right type for %w, yet it counts as no error and prints as <nil>.
    const Error nil = base::errorf("x: %w", Error());
    EXPECT_EQ(nil.message(), "x: %!w(<nil>)");
    EXPECT_FALSE(nil.unwrap());
    const Error missing = base::errorf("x: %w");
    EXPECT_EQ(missing.message(), "x: %!w(MISSING)");
    EXPECT_FALSE(missing.unwrap());
}

TEST(BaseErrorTest, ErrorfWithTwoPercentWWrapsTheFirst) {
    const Error a = base::newError("a");
    const Error b = base::newError("b");
    // Both texts are printed. The chain is checked for the first error alone.
    const Error e = base::errorf("%w and %w", a, b);
    EXPECT_EQ(e.message(), "a and b");
    EXPECT_TRUE(e.is(a));
}

TEST(BaseErrorTest, AsFindsTheFirstBodyOfItsTypeAlongTheChain) {
    const Error inner = codeError(2);
    const Error outer = base::errorf("open: %w", base::errorf("pipe: %w", inner));
    // The search passes two wrappers before it meets code 2. The result is a plain pointer into
    // that body, so an error that holds the body has to outlive it.
    const CodeError* found = outer.as<CodeError>();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->code(), 2);
    EXPECT_EQ(outer.as<TimeoutError>(), nullptr);

    // The nearest one wins, and the search goes on through a subclass's own cause.
    const Error nested = base::errorf(
        "y: %w", Error(std::make_shared<CodeError>(9, base::errorf("z: %w", codeError(5)))));
    ASSERT_NE(nested.as<CodeError>(), nullptr);
    // From the outside in, the chain is "y", code 9, "z", code 5, so 9 is met first.
    EXPECT_EQ(nested.as<CodeError>()->code(), 9);
    const Error timedOut = Error(std::make_shared<CodeError>(1, timeoutError()));
    // CodeError does not override timeout(), so the yes can come only from its cause.
    EXPECT_TRUE(timedOut.timeout());
    EXPECT_NE(timedOut.as<TimeoutError>(), nullptr);
}

TEST(BaseErrorTest, TimeoutIsFoundAnywhereInTheChain) {
    struct Case {
        const char* name;
        Error err;
        bool timeout;
    };
    const Error t = timeoutError();
    // Two rows set meaning against text: "plain" has the exact words of a timeout and "printed,
    // not wrapped" contains them, yet both are false because no body in their chains reports one.
    const Case cases[] = {
        {"itself", t, true},
        {"wrapped once", base::errorf("read: %w", t), true},
        {"wrapped twice", base::errorf("a: %w", base::wrapError("b", t)), true},
        {"printed, not wrapped", base::errorf("read: %v", t), false},
        {"plain", base::newError("i/o timeout"), false},
        {"other body", base::errorf("x: %w", codeError(1)), false},
        {"none", Error(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.err.timeout(), c.timeout) << c.name;
    // Temporary speaks for the outermost error only.
    EXPECT_TRUE(t.temporary());
    EXPECT_FALSE(base::errorf("read: %w", t).temporary());
}

TEST(BaseErrorTest, ErrorTypeNamesShowInMarkers) {
    // An error does not fit %d, so the marker shows typeName() and message(), joined by an equals
    // sign.
    EXPECT_EQ(base::format("%d", base::newError("e")), "%!d(*errors.errorString=e)");
    EXPECT_EQ(base::format("%d", base::errorf("w: %w", base::newError("e"))),
              "%!d(*fmt.wrapError=w: e)");
    EXPECT_EQ(base::format("%d", codeError(3)), "%!d(*CodeError=code 3)");
}

TEST(BaseResultTest, HoldsAValueOrAnError) {
    const base::Result<std::string> good(std::string("v"));
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value(), "v");
    EXPECT_FALSE(good.error());

    const Error e = base::newError("bad");
    const base::Result<std::string> bad(e);
    EXPECT_FALSE(bad.ok());
    EXPECT_FALSE(bad);
    // Compared by identity: the result hands back the error it was given, not one with the same
    // text.
    EXPECT_EQ(bad.error(), e);
}

// An empty error would make a result that says it succeeded yet holds no value: every build
// stops there instead of handing that on.
TEST(BaseResultDeathTest, EmptyErrorStopsTheProcess) {
    // The child runs the test program afresh instead of going on from a fork, which matters once
    // other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text is looked for in what the dying process writes to stderr, so a crash for another
    // reason does not pass.
    EXPECT_DEATH(base::Result<std::string>{Error()}, "result made from an empty error");
}

// A writer that takes at most `chunk` bytes a call and fails once `failAt` bytes are in.
class ChunkWriter : public base::Writer {
  public:
    ChunkWriter(size_t chunk, size_t failAt) : chunk_(chunk), failAt_(failAt) {}
    base::IoResult Write(std::span<const char> buffer) override {
        // Tested first, which also keeps the unsigned subtraction below from wrapping.
        if (data.size() >= failAt_) return {0, base::newError("broken pipe")};
        // With a chunk of 3 and failAt 7, the calls take 3, 3 and 1 bytes and the fourth is
        // refused.
        const size_t n = std::min({buffer.size(), chunk_, failAt_ - data.size()});
        data.append(buffer.data(), n);
        return {n, {}};
    }
    std::string data;

  private:
    size_t chunk_;
    size_t failAt_;
};

TEST(BaseWriteAllTest, LoopsOverShortWritesAndStopsAtAnError) {
    const std::string text = "0123456789abcdef";
    // The limit of 1000 is out of reach for 16 bytes, so this takes five calls of 3 and one of 1.
    ChunkWriter whole(3, 1000);
    const base::IoResult all = base::writeAll(whole, text);
    EXPECT_FALSE(all.err);
    EXPECT_EQ(all.count, text.size());
    EXPECT_EQ(whole.data, text);

    ChunkWriter broken(3, 7);
    const base::IoResult part = base::writeAll(broken, text);
    EXPECT_EQ(part.err.message(), "broken pipe");
    // The failing call itself reports 0; the count has to carry the 3 + 3 + 1 bytes taken before
    // it.
    EXPECT_EQ(part.count, 7u);
    EXPECT_EQ(broken.data, "0123456");

    // Takes nothing and reports no error. A loop that only looked at the error would never end, so
    // no progress has to become an error.
    ChunkWriter stuck(0, 1000);
    const base::IoResult none = base::writeAll(stuck, text);
    EXPECT_TRUE(none.err);
    EXPECT_EQ(none.count, 0u);
}

}  // namespace
