#include "common/app/version.hpp"

#include <gtest/gtest.h>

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

TEST(VersionJSON, FilledFromMetadata) {
    app::Metadata m;
    m.StringFileInfo.Filename = "f.exe";
    m.StringFileInfo.ProductVersion = "text version";
    m.FixedFileInfo.FileVersion = {1, 2, 3, 4};
    m.FixedFileInfo.ProductVersion = {9, 9, 9, 9};
    m.BuildSHA = "abc";
    m.CompiledOn = base::Timestamp{10, 0, 0};
    m.RunningSince = base::Timestamp{20, 0, 0};
    const app::Version v = app::detail::versionOf(m);
    EXPECT_EQ(v.Name, "f.exe");
    EXPECT_EQ(v.FileVersion, "1.2.3.4");
    EXPECT_EQ(v.ProductVersion, "text version");
    EXPECT_TRUE(v.LastModifiedOn.isZero());
    EXPECT_EQ(v.BuildSHA, "abc");
    EXPECT_EQ(v.CompiledOn, m.CompiledOn);
    EXPECT_EQ(v.RunningSince, m.RunningSince);
}

class RecordingWriter : public base::Writer {
  public:
    base::IoResult Write(std::span<const char> b) override {
        ++writes;
        if (fail) return {0, base::newError("pipe closed")};
        text.append(b.data(), b.size());
        return {b.size(), {}};
    }
    std::string text;
    int writes = 0;
    bool fail = false;
};

TEST(WriteVersion, OneWriteOfTheRecord) {
    RecordingWriter w;
    ASSERT_FALSE(app::WriteVersion(w));
    EXPECT_EQ(w.writes, 1);
    auto v = app::CreateVersion();
    ASSERT_TRUE(v.ok());
    // Same record apart from nothing: the metadata is made once.
    EXPECT_EQ(w.text, app::detail::versionJSON(v.value()));
    EXPECT_NE(w.text.back(), '\n');

    RecordingWriter broken;
    broken.fail = true;
    base::Error err = app::WriteVersion(broken);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "pipe closed");
}

}  // namespace
