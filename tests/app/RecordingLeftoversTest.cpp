// A recording killed before it held anything playable may leave a hidden file
// where the file system has no unnamed files: the next start of a recording
// into the same folder removes those of its earlier days that no process holds.
#include "support/RuntimeFixture.h"

#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

TEST_F(TRuntimeTest, TheFirstOpenRemovesWhatKilledRecordingsLeftInTheDayFolders)
{
    const std::string dest = dir.File("rec");
    const std::string abandoned = dest + "/2026_01_01/.2026_01_01_23_59_58.mp4.0badf00d.partial";
    const std::string held = dest + "/2026_01_02/.2026_01_02_10_00_00.mp4.12345678.partial";
    const std::vector<std::string> kept = {
        held,
        dest + "/2026_01_01/2026_01_01_23_00_00.mp4",
        dest + "/notes/.x.mp4.0badf00d.partial",   // not a day folder
        dest + "/2026_01_01/.hidden",
    };
    for (const std::string& path : std::vector<std::string>{abandoned, held, kept[1], kept[2], kept[3]}) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "x";
    }
    // A live recording holds its hidden file locked.
    const int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);

    Prepare(0, dest);
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    for (const std::string& path : kept)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    close(fd);
}

} // namespace
