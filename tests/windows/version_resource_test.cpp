// The version resource inside malware-detection-plugin.exe, read back through the system's
// version API and compared with the VersionInfo JSON the build used.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/win32/win32.hpp"
#include "version_info_json.hpp"

namespace {

// Reads the version resource of the built program and holds it against the JSON in
// kVersionInfoJson. SetUp parses the JSON and loads the whole resource into block_, then each test
// asks query for one part of it and compares that with the matching JSON fields. The fixed numeric
// block, the translation pair and the text table are checked separately, as each has its own
// layout. The helpers convert the JSON's UTF-8 texts and hexadecimal fields to the forms the
// system's API returns.
std::wstring widen(const std::string& s) {
    // MultiByteToWideChar fails on a length of zero, so empty text is answered first.
    if (s.empty()) return {};
    // A call without a buffer returns the length needed. As the byte count is passed explicitly,
    // no terminator is counted and the string gets its exact size.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// A hexadecimal text field ("01", "040004"), or the fallback when the JSON leaves it out.
uint32_t hexField(const nlohmann::json& object, const std::string& key, uint32_t fallback) {
    if (!object.contains(key)) return fallback;
    // Base 16 turns "040004" into 0x40004; stoul throws on text that is not a number, which fails
    // the test.
    return static_cast<uint32_t>(std::stoul(object.at(key).get<std::string>(), nullptr, 16));
}

class VersionResource : public ::testing::Test {
  protected:
    void SetUp() override {
        info_ = nlohmann::json::parse(kVersionInfoJson);
        const std::wstring path = widen(MDP_PLUGIN_PATH);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        // A size of 0 means failure. A fatal failure in SetUp also keeps the test body from
        // running on an empty block.
        ASSERT_GT(size, 0u) << "no version resource in " << MDP_PLUGIN_PATH << ", error "
                            << GetLastError();
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block_.data()));
    }

    // The value at a sub-block path, or nullptr when the resource does not hold it.
    const void* query(const std::wstring& subBlock, UINT& length) {
        // The pointer received points into block_, so it holds only while block_ is neither
        // resized nor destroyed. The length is in bytes for binary values and in characters for
        // texts.
        void* value = nullptr;
        length = 0;
        if (!VerQueryValueW(block_.data(), subBlock.c_str(), &value, &length)) return nullptr;
        return value;
    }

    nlohmann::json info_;
    std::vector<unsigned char> block_;
};

TEST_F(VersionResource, FixedInfoCarriesTheNumericVersionsAndFileType) {
    UINT length = 0;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(query(L"\\", length));
    ASSERT_NE(fixed, nullptr);
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);

    const auto& ffi = info_.at("FixedFileInfo");
    const struct {
        const char* key;
        DWORD ms, ls;
    } versions[] = {
        {"FileVersion", fixed->dwFileVersionMS, fixed->dwFileVersionLS},
        {"ProductVersion", fixed->dwProductVersionMS, fixed->dwProductVersionLS},
    };
    for (const auto& v : versions) {
        const auto& want = ffi.at(v.key);
        EXPECT_EQ(int{HIWORD(v.ms)}, want.at("Major").get<int>()) << v.key;
        EXPECT_EQ(int{LOWORD(v.ms)}, want.at("Minor").get<int>()) << v.key;
        EXPECT_EQ(int{HIWORD(v.ls)}, want.at("Patch").get<int>()) << v.key;
        EXPECT_EQ(int{LOWORD(v.ls)}, want.at("Build").get<int>()) << v.key;
    }
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    // Together with the line above, this also fails when the JSON itself asks for another type
    // than an application.
    EXPECT_EQ(fixed->dwFileType, hexField(ffi, "FileType", VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, hexField(ffi, "FileOS", VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileFlagsMask, hexField(ffi, "FileFlagsMask", VS_FFI_FILEFLAGSMASK));
}

TEST_F(VersionResource, TranslationIsUsEnglishUnicode) {
    UINT length = 0;
    const auto* pairs = static_cast<const WORD*>(query(L"\\VarFileInfo\\Translation", length));
    ASSERT_NE(pairs, nullptr);
    // The length is in bytes here, so one pair of language and code page makes 4.
    ASSERT_EQ(length, 2 * sizeof(WORD)) << "exactly one translation";
    // The same pair, written as hexadecimal digits, names the text table 040904B0 that the tests
    // below query.
    EXPECT_EQ(pairs[0], 0x0409);
    EXPECT_EQ(pairs[1], 0x04B0);
}

TEST_F(VersionResource, StringTableHoldsTheNonEmptyTexts) {
    const auto& texts = info_.at("StringFileInfo");
    int present = 0;
    for (const char* key : {"FileDescription", "LegalCopyright", "OriginalFilename",
                            "ProductVersion", "ProductName"}) {
        // A key missing from the JSON is treated like an empty text.
        const std::string want = texts.value(key, "");
        UINT length = 0;
        const auto* got = static_cast<const wchar_t*>(
            query(L"\\StringFileInfo\\040904B0\\" + widen(key), length));
        if (want.empty()) {
            EXPECT_TRUE(got == nullptr || length == 0) << key << " should be left out";
            continue;
        }
        ++present;
        ASSERT_NE(got, nullptr) << key << " missing";
        EXPECT_EQ(std::wstring(got), widen(want)) << key;
    }
    // Without this count, a JSON with only empty texts would pass the loop without one comparison.
    EXPECT_GT(present, 0) << "the VersionInfo JSON should name the program";
}

TEST_F(VersionResource, ExplorerTextsNameTheMakerAndTheFileVersion) {
    const auto& version = info_.at("FixedFileInfo").at("FileVersion");
    std::string dotted;
    for (const char* part : {"Major", "Minor", "Patch", "Build"}) {
        dotted += (dotted.empty() ? "" : ".") + std::to_string(version.at(part).get<int>());
    }
    UINT length = 0;
    const auto* fileVersion =
        static_cast<const wchar_t*>(query(L"\\StringFileInfo\\040904B0\\FileVersion", length));
    ASSERT_NE(fileVersion, nullptr) << "FileVersion missing";
    EXPECT_EQ(std::wstring(fileVersion), widen(dotted));
    const auto* company =
        static_cast<const wchar_t*>(query(L"\\StringFileInfo\\040904B0\\CompanyName", length));
    ASSERT_NE(company, nullptr) << "CompanyName missing";
    // The length includes the terminator, so more than 1 means at least one character.
    EXPECT_GT(length, 1u);
}

}  // namespace
