// Where \\.\pipe\ names live, and that no unprivileged user can take or block them for another.
// Each case runs in a helper process with empty /tmp and /run of its own, so the machine's real
// directories are never touched.
#include <pwd.h>

#include "tests/support/stdio_child.hpp"
#include "tests/support/win32_pipes.hpp"

namespace win32_test {
using namespace testsupport;
namespace {

struct NamespaceCase {
    const char* label;
    bool asNobody;
    std::vector<std::string> setup;
    DWORD created;
    std::string directory;  // of the socket file; "own" is the user's own directory
    std::string modeAndOwner;
};

void PrintTo(const NamespaceCase& c, std::ostream* os) {
    *os << c.label;
}

const NamespaceCase kCases[] = {
    {"RootCreatesTheSystemDirectory", false, {}, 0, "/run/mdp-pipes", "1777 0"},
    {"RootIgnoresPlantedDirectories",
     false,
     {"planted-shared", "planted-own"},
     0,
     "/run/mdp-pipes",
     "1777 0"},
    {"RootUsesTheSystemDirectory", false, {"system"}, 0, "/run/mdp-pipes", "1777 0"},
    {"RootRefusesASystemDirectoryNotOwnedByRoot",
     false,
     {"foreign-system"},
     ERROR_ACCESS_DENIED,
     "/run/mdp-pipes",
     "1777 1"},
    {"UserUsesTheSystemDirectory", true, {"system", "planted-own"}, 0, "/run/mdp-pipes", "1777 0"},
    {"UserWithoutTheSystemDirectoryCreatesItsOwn", true, {"planted-shared"}, 0, "own", "700 self"},
    {"UserReusesItsOwnDirectory", true, {"own"}, 0, "own", "700 self"},
    {"UserIgnoresASystemDirectoryNotOwnedByRoot", true, {"foreign-system"}, 0, "own", "700 self"},
    {"UserRefusesAPlantedOwnDirectory", true, {"planted-own"}, ERROR_ACCESS_DENIED, "own", "700 1"},
};

class PipeNamespace : public ::testing::TestWithParam<NamespaceCase> {};

TEST_P(PipeNamespace, IsChosenAndCheckedPerUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and another user";
    const NamespaceCase& c = GetParam();
    uid_t uid = 0;
    if (c.asNobody) {
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr || nobody->pw_uid == 0) GTEST_SKIP() << "no unprivileged nobody";
        uid = nobody->pw_uid;
    }
    std::vector<std::string> args = {"namespace", std::to_string(uid)};
    args.insert(args.end(), c.setup.begin(), c.setup.end());
    StdioChild child(WIN32_TEST_CHILD, args);
    ASSERT_TRUE(child.started());
    const std::string first = child.readLine();
    if (first.rfind("no mount namespace", 0) == 0) GTEST_SKIP() << first;
    EXPECT_EQ(first, "create " + std::to_string(c.created));
    const std::string own = "/tmp/.mdp-pipes-" + std::to_string(uid);
    const std::string dir = c.directory == "own" ? own : c.directory;
    EXPECT_EQ(child.readLine().rfind("path " + dir + "/probe-", 0), 0u);
    std::string modeAndOwner = c.modeAndOwner;
    if (const auto self = modeAndOwner.find("self"); self != std::string::npos) {
        modeAndOwner.replace(self, 4, std::to_string(uid));
    }
    EXPECT_EQ(child.readLine(), "dir " + modeAndOwner);
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeNamespace, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NamespaceCase>& info) {
                             return std::string(info.param.label);
                         });

// A private folder planted by another user, with that user's listener inside: the dial is refused
// with the folder and its owner named, and never reaches the listener.
TEST(PipeNamespaceDial, APlantedFolderIsRefusedBeforeTheDialGoesThroughIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and another user";
    StdioChild child(WIN32_TEST_CHILD, {"dial-planted", "4242"});
    ASSERT_TRUE(child.started());
    const std::string first = child.readLine();
    if (first.rfind("no mount namespace", 0) == 0) GTEST_SKIP() << first;
    EXPECT_EQ(first, "open 5");
    EXPECT_EQ(child.readLine(), "reason the pipe folder /tmp/.mdp-pipes-4242 is owned by user 1");
    EXPECT_EQ(child.readLine(), "reached no");
}

}  // namespace
}  // namespace win32_test
