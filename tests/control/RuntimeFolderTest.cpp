/*
 * Checks which folders are accepted for runtime files and where that folder is looked for. Each
 * table row puts something at a path in a fresh temporary folder, and one test body compares the
 * answer and the error text of PrepareRuntimeFolder with the row. The path test changes the
 * environment variable and puts it back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "control/RuntimeFolder.h"
#include "support/TempDir.h"
#include "support/Requirement.h"

namespace {

struct TFolderCase {
    const char* name;
    // Called with a path where nothing exists yet.
    std::function<void(const std::string& path)> arrange;
    bool accepted;
    // Set where arrange gives the folder to another user, which takes root.
    bool needsRoot;
};

void PrintTo(const TFolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class RuntimeFolder : public ::testing::TestWithParam<TFolderCase> {};

TEST_P(RuntimeFolder, IsUsedOnlyWhenItIsThisUsersAlone)
{
    const TFolderCase& c = GetParam();
    AIRLUME_REQUIRE(!c.needsRoot || geteuid() == 0, "root (to give a folder to another user)");
    TTempDir dir("airlume-run");
    const std::string path = dir.File("airlume");
    c.arrange(path);
    std::string error;
    EXPECT_EQ(PrepareRuntimeFolder(path, error), c.accepted) << error;
    // The error text is empty exactly when the folder is accepted, so a refusal comes with a
    // reason.
    EXPECT_EQ(error.empty(), c.accepted) << error;
    if (c.accepted) {
        struct stat st {};
        // lstat does not follow links, so a link to a folder would not pass as a folder here.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

// The writable rows call chmod after mkdir because the umask cuts the mode given to mkdir: with
// 022, 0770 would become 0750 and the row would not test group writing.
INSTANTIATE_TEST_SUITE_P(Table, RuntimeFolder, ::testing::Values(
    TFolderCase{"MissingIsCreatedPrivate", [](const std::string&) {}, true, false},
    TFolderCase{"OwnPrivateFolder", [](const std::string& p) { mkdir(p.c_str(), 0700); }, true, false},
    TFolderCase{"GroupWritable", [](const std::string& p) { mkdir(p.c_str(), 0700); chmod(p.c_str(), 0770); }, false, false},
    TFolderCase{"WorldWritable", [](const std::string& p) { mkdir(p.c_str(), 0700); chmod(p.c_str(), 0777); }, false, false},
    TFolderCase{"SymbolicLinkToAPrivateFolder",
                [](const std::string& p) { mkdir((p + "-real").c_str(), 0700); symlink((p + "-real").c_str(), p.c_str()); },
                false, false},
    TFolderCase{"PlainFile", [](const std::string& p) { std::ofstream(p) << "x"; }, false, false},
    TFolderCase{"OtherUsersFolder",
                [](const std::string& p) { mkdir(p.c_str(), 0700); [[maybe_unused]] int r = chown(p.c_str(), 65534, 65534); },
                false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RuntimeFolderPath, FollowsXdgRuntimeDirElseTmpPerUser)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied, as the pointer from getenv may not outlast the setenv calls below; saved then only
    // tells whether the variable was set.
    const std::string restore = saved ? saved : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(RuntimeFolderPath(), "/run/user/1234/airlume");
    // A variable that is set but empty counts as unset.
    setenv("XDG_RUNTIME_DIR", "", 1);
    EXPECT_EQ(RuntimeFolderPath(), "/tmp/airlume-" + std::to_string(geteuid()));
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(RuntimeFolderPath(), "/tmp/airlume-" + std::to_string(geteuid()));
    if (saved)
        setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
}

} // namespace
