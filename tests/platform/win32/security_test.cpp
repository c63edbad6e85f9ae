// SDDL conversion: the texts accepted and refused, and the descriptor's bytes.
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/win32_pipes.hpp"

namespace win32_test {
using namespace testsupport;
namespace {

TEST(Win32Sddl, TextsAreParsedOrRefusedWithTheWindowsCodes) {
    struct Case {
        const wchar_t* text;
        DWORD error;
        DWORD length;
    };
    const Case cases[] = {
        {L"D:P(A;OICI;GA;;;SY)", 0, 48},
        {L"D:(A;;GA;;;SY)(A;;GA;;;BA)", 0, 20 + 8 + 20 + 24},
        {L"D:AI(A;;FRFW;;;WD)(A;OICI;0x1F01FF;;;OW)", 0, 20 + 8 + 20 + 20},
        {L"D:P(A;;GA;;;CO)", 0, 48},
        {L"D:", 0, 28},
        {L"", 0, 20},  // a descriptor without a DACL
        {L"not sddl at all", ERROR_INVALID_PARAMETER, 0},
        {L"D:P(A;OICI;GA;;;SY", ERROR_INVALID_ACL, 0},
        {L"D:P(A;OICI;GA;;SY)", ERROR_INVALID_ACL, 0},
        {L"D:(A;;XY;;;SY)", ERROR_INVALID_ACL, 0},
        {L"D:(A;ZZ;GA;;;SY)", ERROR_INVALID_ACL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win32::fromWide(c.text));
        const Converted r = convert(c.text);
        EXPECT_EQ(r.ok != FALSE, c.error == 0);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.bytes.size(), c.length);
    }
}

TEST(Win32Sddl, AnAclTooLargeForItsSizeFieldIsRefused) {
    // An ACL's size is a 16-bit field: 3,276 entries of 20 bytes fit in it, one more does not.
    // A wrapped size would make every reader of the descriptor take it for a short one.
    for (const int entries : {3276, 3277}) {
        std::wstring text = L"D:";
        for (int i = 0; i < entries; ++i) text += L"(A;;GA;;;WD)";
        SCOPED_TRACE(entries);
        const Converted r = convert(text.c_str());
        const bool fits = entries == 3276;
        EXPECT_EQ(r.ok != FALSE, fits);
        EXPECT_EQ(r.error, fits ? 0u : DWORD{ERROR_INVALID_ACL});
        EXPECT_EQ(r.bytes.size(), fits ? 20u + 8u + 20u * entries : 0u);
    }
}

TEST(Win32Sddl, SystemOnlyDescriptorHasTheWindowsLayout) {
    const Converted r = convert(L"D:P(A;OICI;GA;;;SY)");
    ASSERT_TRUE(r.ok);
    const std::vector<unsigned char> expected = {
        0x01, 0x00, 0x04, 0x90,  // revision, control: self-relative, protected, DACL
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0,  // no owner, group or SACL
        0x14, 0,    0,    0,                                            // DACL at 20
        0x02, 0x00, 0x1C, 0x00, 0x01, 0x00, 0x00, 0x00,  // ACL: revision 2, 28 bytes, 1 entry
        0x00, 0x03, 0x14, 0x00, 0x00, 0x00, 0x00, 0x10,  // allow, OI|CI, 20 bytes, GENERIC_ALL
        0x01, 0x01, 0,    0,    0,    0,    0,    0x05, 0x12, 0, 0, 0,  // S-1-5-18
    };
    EXPECT_EQ(r.bytes, expected);
}

}  // namespace
}  // namespace win32_test
