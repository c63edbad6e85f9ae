#include "common/app/version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/recording_writer.hpp"

namespace {

TEST(VersionJSON, KeysOrderAndTimes) {
    app::Version v;
    v.Name = "malware-detection-plugin.exe";
    v.FileVersion = "1.0.64.0";
    v.ProductVersion = "1.0.64";
    v.BuildSHA = "4f2c";
    v.CompiledOn = base::Timestamp{1672823100, 0, 3600};
    v.RunningSince = base::Timestamp{1700000000, 120000000, -5 * 3600 - 1800};
    EXPECT_EQ(app::detail::versionJSON(v),
              R"({"name":"malware-detection-plugin.exe","file_version":"1.0.64.0",)"
              R"("product_version":"1.0.64","lastModifiedOn":"0001-01-01T00:00:00Z",)"
              R"("build_sha":"4f2c","compiled_on":"2023-01-04T10:05:00+01:00",)"
              R"("running_since":"2023-11-14T16:43:20.12-05:30"})");
}

// The record made from metadata: the file version from the fixed numbers, the product version
// from the text, the name from the file name, and no modification time.
TEST(VersionJSON, RecordOfTheMetadata) {
    app::Metadata m;
    m.StringFileInfo.Filename = "f.exe";
    m.StringFileInfo.ProductVersion = "text version";
    m.FixedFileInfo.FileVersion = {1, 2, 3, 4};
    m.FixedFileInfo.ProductVersion = {9, 9, 9, 9};
    m.BuildSHA = "abc";
    m.CompiledOn = base::Timestamp{10, 0, 0};
    m.RunningSince = base::Timestamp{20, 0, 0};
    EXPECT_EQ(app::detail::versionJSON(app::detail::versionOf(m)),
              R"({"name":"f.exe","file_version":"1.2.3.4","product_version":"text version",)"
              R"("lastModifiedOn":"0001-01-01T00:00:00Z","build_sha":"abc",)"
              R"("compiled_on":"1970-01-01T00:00:10Z","running_since":"1970-01-01T00:00:20Z"})");
}

TEST(WriteVersion, OneWriteOfTheRecord) {
    testsupport::Recorder w;
    ASSERT_FALSE(app::WriteVersion(w));
    auto v = app::CreateVersion();
    ASSERT_TRUE(v.ok());
    // The metadata is made once, so the record written is the one made now.
    EXPECT_EQ(w.writes(), std::vector<std::string>{app::detail::versionJSON(v.value())});
    EXPECT_NE(w.writes().front().back(), '\n');

    testsupport::Recorder broken;
    broken.failWith("pipe closed");
    base::Error err = app::WriteVersion(broken);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "pipe closed");
}

}  // namespace
