/*
 * Exercises replacing a file's contents as a whole, looking at the folder from outside after each
 * call. It checks that links planted at likely temporary names are left alone, that permissions
 * are kept or start out private, and that a failure names the path.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diagnostics/ConfigHome.h"
#include "diagnostics/FileReplace.h"

namespace {

// The two entries every folder has are skipped, and a folder that cannot be opened counts as 0.
int EntriesIn(const std::string& folder)
{
    int n = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            n += std::string(entry->d_name) != "." && std::string(entry->d_name) != "..";
        closedir(dir);
    }
    return n;
}

// The mask drops the file type and keeps the permission bits; a failed stat gives 0.
mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(FileReplace, PlantedLinksBesideTheFileAreNotFollowed)
{
    TTempDir dir("airlume-replace");
    const std::string path = dir.File("Publisher5.dat");
    const std::string victim = dir.File("victim");
    WriteFileBytes(victim, "untouched");
    // Names a writer with a fixed or guessable temporary name would use.
    const std::string planted[] = {path + ".tmp", dir.File(".Publisher5.dat.tmp"),
                                   dir.File(".Publisher5.dat." + std::to_string(getpid()) + ".0.tmp")};
    for (const std::string& link : planted)
        ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0) << link;

    std::string error;
    // The first round creates the file and the later two replace it.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ReplaceFileContents(path, "dump " + std::to_string(i) + "\r\n", error)) << error;
    EXPECT_EQ(ReadFileBytes(victim), "untouched");
    EXPECT_EQ(ReadFileBytes(path), "dump 2\r\n");
    // The five are the file, the victim and the three links.
    EXPECT_EQ(EntriesIn(dir.Path()), 5) << "no temporary file is left behind";
    for (const std::string& link : planted) {
        // lstat examines the link itself, where stat would report the victim.
        struct stat info {};
        ASSERT_EQ(lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << link;
    }
}

TEST(FileReplace, ANewFileIsPrivateAnOldOneKeepsItsMode)
{
    TTempDir dir("airlume-replace");
    std::string error;
    ASSERT_TRUE(ReplaceFileContents(dir.File("new"), "x", error)) << error;
    EXPECT_EQ(ModeOf(dir.File("new")), 0600u);

    WriteFileBytes(dir.File("old"), "before");
    // An explicit chmod sets the mode regardless of the umask, and 0640 differs from the 0600
    // given to new files.
    ASSERT_EQ(chmod(dir.File("old").c_str(), 0640), 0);
    ASSERT_TRUE(ReplaceFileContents(dir.File("old"), "after", error)) << error;
    EXPECT_EQ(ModeOf(dir.File("old")), 0640u);
    EXPECT_EQ(ReadFileBytes(dir.File("old")), "after");
}

TEST(FileReplace, AFolderThatIsNotThereIsAnErrorThatNamesThePath)
{
    TTempDir dir("airlume-replace");
    std::string error;
    EXPECT_FALSE(ReplaceFileContents(dir.File("missing/file"), "x", error));
    EXPECT_NE(error.find(dir.File("missing/")), std::string::npos) << error;
}

} // namespace
