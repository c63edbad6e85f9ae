// SDDL: the subset understood here is a DACL of allow entries,
//   D:[P][AI][AR](A;flags;rights;;;trustee)...
// flags from OI CI NP IO ID SA FA; rights from GA GR GW GX FA FR FW FX RC SD WD WO or a 0x number;
// trustees SY and BA (root), OW and CO (the creating user), WD (everyone). SID strings are refused.
// The result is a Windows self-relative descriptor, byte for byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/posix/detail/errors.hpp"
#include "platform/win32/posix/detail/security.hpp"

namespace win32::posix::detail {
namespace {

constexpr WORD kSelfRelative = 0x8000;
constexpr WORD kDaclPresent = 0x0004;
constexpr WORD kDaclProtected = 0x1000;
constexpr WORD kDaclAutoInherited = 0x0400;
constexpr WORD kDaclAutoInheritReq = 0x0100;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kAclHeaderSize = 8;
constexpr BYTE kAccessAllowed = 0;

struct Sid {
    BYTE authority;
    std::vector<DWORD> subs;
};

enum class Trustee { Root, Owner, Everyone, Other };

struct Named {
    std::string_view code;
    DWORD value;
};

constexpr Named kRights[] = {
    {"GA", 0x10000000}, {"GR", 0x80000000}, {"GW", 0x40000000}, {"GX", 0x20000000},
    {"FA", 0x001F01FF}, {"FR", 0x00120089}, {"FW", 0x00120116}, {"FX", 0x001200A0},
    {"RC", 0x00020000}, {"SD", 0x00010000}, {"WD", 0x00040000}, {"WO", 0x00080000},
};
constexpr Named kAceFlags[] = {{"OI", 0x01}, {"CI", 0x02}, {"NP", 0x04}, {"IO", 0x08},
                               {"ID", 0x10}, {"SA", 0x40}, {"FA", 0x80}};

bool sidFor(std::string_view code, Sid& sid) {
    if (code == "SY")
        sid = {5, {18}};
    else if (code == "BA")
        sid = {5, {32, 544}};
    else if (code == "OW")
        sid = {3, {4}};
    else if (code == "CO")
        sid = {3, {0}};
    else if (code == "WD")
        sid = {1, {0}};
    else
        return false;
    return true;
}

// Two-letter codes one after the other, or one hexadecimal number.
bool parseCodes(std::string_view text, const Named* table, std::size_t count, DWORD& value) {
    value = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string digits(text.substr(2));
        char* end = nullptr;
        const unsigned long long v = std::strtoull(digits.c_str(), &end, 16);
        if (*end != '\0' || v > 0xFFFFFFFFull) return false;
        value = static_cast<DWORD>(v);
        return true;
    }
    if (text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const std::string_view code = text.substr(i, 2);
        bool found = false;
        for (std::size_t k = 0; k < count; ++k) {
            if (table[k].code == code) {
                value |= table[k].value;
                found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

void put16(std::vector<BYTE>& out, std::size_t at, WORD v) {
    out[at] = static_cast<BYTE>(v);
    out[at + 1] = static_cast<BYTE>(v >> 8);
}
void put32(std::vector<BYTE>& out, std::size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<BYTE>(v >> (8 * i));
}
WORD get16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
DWORD get32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

void appendAce(std::vector<BYTE>& out, BYTE flags, DWORD mask, const Sid& sid) {
    const std::size_t sidSize = 8 + 4 * sid.subs.size();
    const std::size_t at = out.size();
    out.resize(at + 8 + sidSize);
    out[at] = kAccessAllowed;
    out[at + 1] = flags;
    put16(out, at + 2, static_cast<WORD>(8 + sidSize));
    put32(out, at + 4, mask);
    out[at + 8] = 1;  // SID revision
    out[at + 9] = static_cast<BYTE>(sid.subs.size());
    out[at + 15] = sid.authority;  // 48-bit big-endian authority
    for (std::size_t i = 0; i < sid.subs.size(); ++i) put32(out, at + 16 + 4 * i, sid.subs[i]);
}

// Parses the text into a descriptor, or returns the Win32 code of the refusal.
DWORD parseSddl(std::string_view text, std::vector<BYTE>& out) {
    if (text.empty()) {
        // A descriptor that says nothing: no owner, group or ACL at all.
        out.assign(kHeaderSize, 0);
        out[0] = 1;  // revision
        put16(out, 2, kSelfRelative);
        return ERROR_SUCCESS;
    }
    if (text.substr(0, 2) != "D:") return ERROR_INVALID_PARAMETER;
    text.remove_prefix(2);
    WORD control = kSelfRelative | kDaclPresent;
    while (!text.empty() && text[0] != '(') {
        if (text.substr(0, 2) == "AI")
            control |= kDaclAutoInherited, text.remove_prefix(2);
        else if (text.substr(0, 2) == "AR")
            control |= kDaclAutoInheritReq, text.remove_prefix(2);
        else if (text[0] == 'P')
            control |= kDaclProtected, text.remove_prefix(1);
        else
            return ERROR_INVALID_PARAMETER;
    }
    out.assign(kHeaderSize + kAclHeaderSize, 0);
    WORD aces = 0;
    while (!text.empty()) {
        if (text[0] != '(') return ERROR_INVALID_PARAMETER;
        const std::size_t close = text.find(')');
        // An entry cut short or missing a field is a malformed ACL, as Windows reports it.
        if (close == std::string_view::npos) return ERROR_INVALID_ACL;
        const std::string_view ace = text.substr(1, close - 1);
        text.remove_prefix(close + 1);
        std::vector<std::string_view> fields;
        std::size_t start = 0;
        for (;;) {
            const std::size_t semi = ace.find(';', start);
            fields.push_back(ace.substr(start, semi - start));
            if (semi == std::string_view::npos) break;
            start = semi + 1;
        }
        if (fields.size() != 6) return ERROR_INVALID_ACL;
        if (fields[0] != "A") return ERROR_INVALID_ACL;
        DWORD flags = 0;
        DWORD mask = 0;
        if (!parseCodes(fields[1], kAceFlags, std::size(kAceFlags), flags)) {
            return ERROR_INVALID_ACL;
        }
        if (fields[2].empty() || !parseCodes(fields[2], kRights, std::size(kRights), mask)) {
            return ERROR_INVALID_ACL;
        }
        if (!fields[3].empty() || !fields[4].empty()) return ERROR_INVALID_ACL;
        Sid sid;
        if (!sidFor(fields[5], sid)) return ERROR_INVALID_SID;
        appendAce(out, static_cast<BYTE>(flags), mask, sid);
        ++aces;
        // The ACL's size is a 16-bit field: a larger one would be read back as a short one.
        if (out.size() - kHeaderSize > 0xFFFF) return ERROR_INVALID_ACL;
    }
    out[0] = 1;  // revision
    put16(out, 2, control);
    put32(out, 16, kHeaderSize);  // the DACL follows the header
    out[kHeaderSize] = 2;         // ACL revision
    put16(out, kHeaderSize + 2, static_cast<WORD>(out.size() - kHeaderSize));
    put16(out, kHeaderSize + 4, aces);
    return ERROR_SUCCESS;
}

Trustee trusteeOf(const BYTE* sid) {
    const BYTE count = sid[1];
    const BYTE authority = sid[7];
    const auto sub = [&](int i) { return get32(sid + 8 + 4 * i); };
    if (authority == 5 && count == 1 && sub(0) == 18) return Trustee::Root;
    if (authority == 5 && count == 2 && sub(0) == 32 && sub(1) == 544) return Trustee::Root;
    if (authority == 3 && count == 1 && (sub(0) == 4 || sub(0) == 0)) return Trustee::Owner;
    if (authority == 1 && count == 1 && sub(0) == 0) return Trustee::Everyone;
    return Trustee::Other;
}

}  // namespace

bool AccessPolicy::allows(uid_t uid) const {
    return everyone || (root && uid == 0) || (owner && uid == ownerUid);
}

AccessPolicy policyFor(const void* descriptor, uid_t creator) {
    AccessPolicy policy;
    policy.ownerUid = creator;
    const auto* sd = static_cast<const BYTE*>(descriptor);
    // A new pipe whose descriptor has no DACL gets the default security, as on Windows.
    if (descriptor == nullptr || !(get16(sd + 2) & kDaclPresent)) {
        policy.owner = true;
        policy.root = true;
        return policy;
    }
    const DWORD daclOffset = get32(sd + 16);
    if (daclOffset == 0) {
        policy.everyone = true;  // a null DACL: no restriction, as on Windows
        return policy;
    }
    const BYTE* acl = sd + daclOffset;
    const WORD count = get16(acl + 4);
    const BYTE* ace = acl + kAclHeaderSize;
    for (WORD i = 0; i < count; ++i) {
        const WORD size = get16(ace + 2);
        // Any access granted admits the peer: a socket cannot be half opened.
        if (ace[0] == kAccessAllowed && get32(ace + 4) != 0) {
            switch (trusteeOf(ace + 8)) {
                case Trustee::Root:
                    policy.root = true;
                    break;
                case Trustee::Owner:
                    policy.owner = true;
                    break;
                case Trustee::Everyone:
                    policy.everyone = true;
                    break;
                case Trustee::Other:
                    break;
            }
        }
        ace += size;
    }
    return policy;
}

}  // namespace win32::posix::detail

using namespace win32::posix::detail;

extern "C" {

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
    PSECURITY_DESCRIPTOR* SecurityDescriptor, PULONG SecurityDescriptorSize) {
    if (StringSecurityDescriptor == nullptr || SecurityDescriptor == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    if (StringSDRevision != SDDL_REVISION_1) return failWith(ERROR_UNKNOWN_REVISION);
    std::string text;
    for (const wchar_t* p = StringSecurityDescriptor; *p; ++p) {
        if (*p > 0x7E) return failWith(ERROR_INVALID_PARAMETER);
        if (*p != L' ') text += static_cast<char>(*p);
    }
    std::vector<BYTE> bytes;
    const DWORD error = parseSddl(text, bytes);
    if (error != ERROR_SUCCESS) return failWith(error);
    void* memory = LocalAlloc(LMEM_FIXED, bytes.size());
    if (memory == nullptr) return failWith(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(memory, bytes.data(), bytes.size());
    *SecurityDescriptor = memory;
    if (SecurityDescriptorSize) *SecurityDescriptorSize = static_cast<ULONG>(bytes.size());
    return TRUE;
}

DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    const auto* sd = static_cast<const BYTE*>(pSecurityDescriptor);
    if (sd == nullptr) return 0;
    // Self-relative: the end of the furthest part.
    DWORD length = kHeaderSize;
    for (const std::size_t field : {4u, 8u}) {  // owner, group SIDs
        const DWORD offset = get32(sd + field);
        if (offset != 0) length = std::max<DWORD>(length, offset + 8 + 4 * sd[offset + 1]);
    }
    for (const std::size_t field : {12u, 16u}) {  // SACL, DACL
        const DWORD offset = get32(sd + field);
        if (offset != 0) length = std::max<DWORD>(length, offset + get16(sd + offset + 2));
    }
    return length;
}

}  // extern "C"
