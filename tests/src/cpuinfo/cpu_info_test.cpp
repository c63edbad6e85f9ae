/*
 * Tests how a processor description is read into a Processor, written back as text and matched to
 * a profile name. parseProcessorData is first given strings directly; the NewProcessor tests then
 * go through the PROCESSOR_IDENTIFIER environment variable. That variable is shared by the whole
 * process, so ScopedIdentifier changes it for one scope at a time.
 */
#include "src/cpuinfo/cpu_info.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/system.hpp"

namespace {

// Read like a scanf format: one word, then fixed words that must match, with three integers
// between and after them. Input beyond the last number is left unread, which is why ",
// GenuineIntel" does no harm.
constexpr const char* kFormat = "%s Family %d Model %d Stepping %d";

// text and profile are the expected results of String() and Profile().
struct Identified {
    const char* data;
    cpuinfo::Processor want;
    const char* text;
    const char* profile;
};

TEST(Processor, IdentifiesAndLooksUpProfile) {
    // The lookup needs an exact match. Model 142 has a profile at stepping 10 but none at 11, and
    // "intel64" in lower case finds none although its numbers are listed.
    const Identified cases[] = {
        {"Intel64 Family 6 Model 142 Stepping 10, GenuineIntel",
         {"Intel64", 6, 142, 10},
         "Intel64 Family 6 Model 142 Stepping 10",
         "tdt_rsw_g3010.profile"},
        {"Intel64 Family 6 Model 140 Stepping 1, GenuineIntel",
         {"Intel64", 6, 140, 1},
         "Intel64 Family 6 Model 140 Stepping 1",
         "tdt_rsw_g3020.profile"},
        {"Intel64 Family 6 Model 167 Stepping 1",
         {"Intel64", 6, 167, 1},
         "Intel64 Family 6 Model 167 Stepping 1",
         "tdt_rsw_g3020.profile"},
        {"Intel64 Family 6 Model 166 Stepping 1",
         {"Intel64", 6, 166, 1},
         "Intel64 Family 6 Model 166 Stepping 1",
         "tdt_rsw_g3010.profile"},
        // Identified, but not in the table.
        {"Intel64 Family 6 Model 142 Stepping 11, GenuineIntel",
         {"Intel64", 6, 142, 11},
         "Intel64 Family 6 Model 142 Stepping 11",
         ""},
        {"intel64 Family 6 Model 142 Stepping 10",
         {"intel64", 6, 142, 10},
         "intel64 Family 6 Model 142 Stepping 10",
         ""},
        // A zero stepping is left out of the text.
        {"AMD64 Family 23 Model 49 Stepping 0, AuthenticAMD",
         {"AMD64", 23, 49, 0},
         "AMD64 Family 23 Model 49",
         ""},
        // Runs of blanks match one blank; signs are read.
        {"  Intel64   Family\t6 Model +142  Stepping -3",
         {"Intel64", 6, 142, -3},
         "Intel64 Family 6 Model 142 Stepping -3",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        auto p = cpuinfo::parseProcessorData(c.data, kFormat);
        ASSERT_TRUE(p.ok()) << p.error().message();
        EXPECT_EQ(*p.value(), c.want);
        EXPECT_EQ(p.value()->String(), c.text);
        EXPECT_EQ(p.value()->Profile(), c.profile);
    }
}

TEST(Processor, ScanErrors) {
    // The message tells where reading stopped. A wrong fixed word, even one that differs only in
    // case, is a mismatch, and input that ends early is an EOF. A lone "-" has a sign but no
    // digits. In "142Stepping" the number is read, but the blank due after it is not there.
    const std::pair<const char*, const char*> cases[] = {
        {"", "processor data is empty"},
        {"Intel64 Model 6 Family 142 Stepping 10", "input does not match format"},
        {"Intel64 family 6 Model 142 Stepping 10", "input does not match format"},
        {"Intel64 Family 6 Model 142", "unexpected EOF"},
        {"Intel64 Family 6 Model 142 ", "unexpected EOF"},
        {"Intel64", "unexpected EOF"},
        {"Intel64 Family six Model 142 Stepping 10", "expected integer"},
        {"Intel64 Family 6 Model - Stepping 10", "expected integer"},
        {"Intel64 Family 6 Model 142Stepping 10", "expected space in input to match format"},
    };
    for (const auto& [data, want] : cases) {
        SCOPED_TRACE(data);
        auto p = cpuinfo::parseProcessorData(data, kFormat);
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error().message(), want);
    }
}

TEST(Processor, EqualityAndAbsentProfile) {
    const cpuinfo::Processor a{"Intel64", 6, 142, 10};
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(a, (cpuinfo::Processor{"Intel64", 6, 142, 10}));
    EXPECT_NE(a, (cpuinfo::Processor{"Intel64", 6, 142, 12}));
    EXPECT_NE(a, (cpuinfo::Processor{"INTEL64", 6, 142, 10}));
    // A null pointer gives the same empty text as a processor without a profile.
    EXPECT_EQ(cpuinfo::profileOf(nullptr), "");
    EXPECT_EQ(cpuinfo::profileOf(&a), "tdt_rsw_g3010.profile");
}

// Sets PROCESSOR_IDENTIFIER for one test and puts the old value back.
class ScopedIdentifier {
  public:
    explicit ScopedIdentifier(const char* value) {
        // The old value is copied before the variable changes, because a change may invalidate the
        // pointer from getenv. If old_ stays empty, the variable was not set, and the destructor
        // removes it again.
        if (const char* old = std::getenv("PROCESSOR_IDENTIFIER")) old_ = old;
        testsupport::setEnv("PROCESSOR_IDENTIFIER", value);
    }
    ~ScopedIdentifier() {
        if (old_) {
            testsupport::setEnv("PROCESSOR_IDENTIFIER", old_->c_str());
        } else {
            testsupport::unsetEnv("PROCESSOR_IDENTIFIER");
        }
    }

  private:
    std::optional<std::string> old_;
};

TEST(NewProcessor, ReadsTheEnvironment) {
    // The object needs a name: an unnamed temporary would put the old value back at the end of
    // this statement, before NewProcessor reads the variable.
    ScopedIdentifier id("Intel64 Family 6 Model 158 Stepping 13, GenuineIntel");
    auto p = cpuinfo::NewProcessor();
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(*p.value(), (cpuinfo::Processor{"Intel64", 6, 158, 13}));
    EXPECT_EQ(p.value()->Profile(), "tdt_rsw_g3010.profile");
}

TEST(NewProcessor, WrapsTheCauseAsText) {
    {
        ScopedIdentifier id("");
        auto p = cpuinfo::NewProcessor();
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error().message(), "parse processor data: processor data is empty");
        // The cause is only written into the message, so there is nothing to unwrap, unlike the
        // errors of config::New.
        EXPECT_FALSE(p.error().unwrap());
    }
    {
        // The text ends after the model number, before the word Stepping that the format asks for.
        ScopedIdentifier id("x86 Family 6 Model 1");
        auto p = cpuinfo::NewProcessor();
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error().message(), "parse processor data: unexpected EOF");
    }
}

}  // namespace
