/*
 * Checks how version JSON, a commit text, a build time and a start time become application
 * metadata. Most cases call buildMetadata with fixed inputs, so times compare exactly, and they
 * watch two separate outputs: the returned error for JSON that does not decode, and the `diag`
 * text for a bad build time. The last case goes through GetMetadata, which takes no inputs.
 */
#include "common/app/metadata.hpp"

#include <gtest/gtest.h>

namespace {

using app::detail::buildMetadata;

// The keys "major" and "MINOR" differ in case from the others on purpose of the test: they must
// still fill their fields. "Comments" has no expectation below and must not cause an error.
constexpr const char* kInfo = R"({
  "FixedFileInfo": {"FileVersion": {"Major": 1, "Minor": 0, "Patch": 64, "Build": 0},
                    "ProductVersion": {"major": 2, "MINOR": 3, "Patch": 4, "Build": 5},
                    "FileType": "01"},
  "StringFileInfo": {"FileDescription": "Scanner", "LegalCopyright": "(c) Us",
                     "OriginalFilename": "scan.exe", "ProductVersion": "1.0.64",
                     "ProductName": "Scan Product", "Comments": "ignored"},
  "VarFileInfo": {"Translation": {"LangID": "0409"}}
})";

base::Time at(int64_t unixSeconds) {
    return base::Time(std::chrono::seconds(unixSeconds));
}

TEST(SymanticVersion, String) {
    EXPECT_EQ((app::SymanticVersion{1, 0, 64, 0}).String(), "1.0.64.0");
    EXPECT_EQ((app::SymanticVersion{}).String(), "0.0.0.0");
    EXPECT_EQ((app::SymanticVersion{-1, 22, 333, 4444}).String(), "-1.22.333.4444");
}

TEST(BuildMetadata, DecodesTheVersionText) {
    std::string diag;
    auto r =
        buildMetadata(kInfo, "0123abc", "Wed, 04 Jan 2023 09:05:00 +0100", at(1700000000), diag);
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(diag, "");
    const app::Metadata& m = *r.metadata;
    EXPECT_EQ(m.FixedFileInfo.FileVersion, (app::SymanticVersion{1, 0, 64, 0}));
    // The numeric product version and the text one further down are separate fields and hold
    // different values here, so mixing them up fails the test.
    EXPECT_EQ(m.FixedFileInfo.ProductVersion, (app::SymanticVersion{2, 3, 4, 5}));
    EXPECT_EQ(m.FixedFileInfo.FileType, "01");
    EXPECT_EQ(m.StringFileInfo.Description, "Scanner");
    EXPECT_EQ(m.StringFileInfo.Copyright, "(c) Us");
    EXPECT_EQ(m.StringFileInfo.Filename, "scan.exe");
    EXPECT_EQ(m.StringFileInfo.ProductVersion, "1.0.64");
    EXPECT_EQ(m.StringFileInfo.ProductName, "Scan Product");
    EXPECT_EQ(m.BuildSHA, "0123abc");
    EXPECT_EQ(m.CompiledOn.unixSeconds, 1672819500);  // 08:05 UTC
    // The zone of the build text is kept beside the instant: +0100 is 3600 seconds.
    EXPECT_EQ(m.CompiledOn.offsetSeconds, 3600);
    EXPECT_EQ(m.RunningSince.unixSeconds, 1700000000);
}

TEST(BuildMetadata, BadBuildTimeIsReportedAndReplaced) {
    // An empty text, another date format and the expected format without its zone offset.
    for (const char* compiled : {"", "2023-01-04T09:05:00Z", "Wed, 04 Jan 2023 09:05:00"}) {
        SCOPED_TRACE(compiled);
        std::string diag;
        auto r = buildMetadata(kInfo, "", compiled, at(1700000000), diag);
        EXPECT_FALSE(r.err);
        ASSERT_FALSE(diag.empty());
        // Finding the prefix at position 0 means the text starts with it; the next check allows a
        // single newline, at the very end.
        EXPECT_EQ(diag.rfind("parsing time \"", 0), 0u) << diag;
        EXPECT_EQ(diag.find('\n'), diag.size() - 1) << "one line";
        // The start time passed in stands in for the build time that did not parse.
        EXPECT_EQ(r.metadata->CompiledOn.unixSeconds, 1700000000);
    }
}

TEST(BuildMetadata, VersionTextThatDoesNotDecode) {
    // The flag tells whether fields around the mismatch are expected to be filled; in the third
    // case "1" is a text where a number belongs, so the version stays 0.0.0.0.
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"{", false},
        {R"({"FixedFileInfo":{"FileVersion":{"Major":"1"}}})", false},
        // Fields before and after a mismatch are still filled.
        {R"({"StringFileInfo":{"OriginalFilename":"a.exe","ProductName":7,"ProductVersion":"9"}})",
         true},
    };
    for (const auto& [text, partial] : cases) {
        SCOPED_TRACE(text);
        std::string diag;
        auto r = buildMetadata(text, "sha", "Wed, 04 Jan 2023 09:05:00 +0000", at(0), diag);
        EXPECT_TRUE(r.err);
        // Metadata comes back together with the error, so the commit text is still available.
        ASSERT_TRUE(r.metadata);
        EXPECT_EQ(r.metadata->BuildSHA, "sha");
        EXPECT_EQ(r.metadata->FixedFileInfo.FileVersion.String(), "0.0.0.0");
        EXPECT_EQ(r.metadata->StringFileInfo.Filename, partial ? "a.exe" : "");
        EXPECT_EQ(r.metadata->StringFileInfo.ProductVersion, partial ? "9" : "");
    }
}

TEST(GetMetadata, MadeOnceFromTheBuildTexts) {
    auto first = app::GetMetadata();
    auto second = app::GetMetadata();
    ASSERT_TRUE(first.metadata);
    EXPECT_EQ(first.metadata, second.metadata);
    EXPECT_FALSE(second.err);
    // This build's own version text decodes.
    EXPECT_FALSE(first.err) << first.err.message();
    EXPECT_FALSE(first.metadata->StringFileInfo.Filename.empty());
    EXPECT_EQ(first.metadata->BuildSHA, app::BuildCommitSHA);
}

}  // namespace
