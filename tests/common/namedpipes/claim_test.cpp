// How a listener claims its pipe's name, with a client that dials just as the name appears.
#include "common/namedpipes/detail/claim.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/text.hpp"
#include "tests/support/pipe_name.hpp"

namespace namedpipes::detail {
namespace {

HANDLE createInstance(const std::wstring& path) {
    return CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
}

TEST(PipeClaim, TheNameIsHeldByAnInstanceNoClientIsOfferedAndAClientThatCameFirstIsKept) {
    const std::wstring path = win32::toWide(testsupport::uniquePipeName("claim"));
    HANDLE first = createInstance(path);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
    // A client takes the instance that made the name before the listener claims it.
    HANDLE early = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(early, INVALID_HANDLE_VALUE) << GetLastError();
    int made = 0;
    auto claimed = claimName(path, first, [&]() -> base::Result<HANDLE> {
        ++made;
        return createInstance(path);
    });
    ASSERT_TRUE(claimed.ok()) << claimed.error().message();
    EXPECT_EQ(made, 1);
    // The early client's instance is the first accept's, its client there already.
    ASSERT_EQ(claimed->connected, first);
    EXPECT_FALSE(ConnectNamedPipe(first, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(early, "hi", 2, &n, nullptr)) << GetLastError();
    char buffer[2];
    ASSERT_TRUE(ReadFile(first, buffer, 2, &n, nullptr)) << GetLastError();
    EXPECT_EQ(std::string(buffer, n), "hi");
    // The holder keeps the name and takes no client: the next one finds every instance busy.
    HANDLE late = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    EXPECT_EQ(late, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    for (HANDLE h : {early, first, claimed->holder}) CloseHandle(h);
}

TEST(PipeClaim, WithoutAnEarlyClientTheFirstInstanceHoldsTheName) {
    const std::wstring path = win32::toWide(testsupport::uniquePipeName("claim-alone"));
    HANDLE first = createInstance(path);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
    auto claimed = claimName(path, first, [] { return base::Result<HANDLE>(nullptr); });
    ASSERT_TRUE(claimed.ok()) << claimed.error().message();
    EXPECT_EQ(claimed->holder, first);
    EXPECT_EQ(claimed->connected, nullptr);
    CloseHandle(first);
}

}  // namespace
}  // namespace namedpipes::detail
