// A recording's file takes its name only once the writer publishes it: before,
// nothing shows under the name, and a file never published leaves nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "media/ffmpeg/output/RecordingFile.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using EKind = TRecordingFile::EKind;

// Names in the folder, hidden ones included, sorted because a directory is listed in no fixed
// order.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opens without O_CREAT or O_TRUNC: the file must exist already, and writing starts at its
// beginning and leaves the rest in place. Two calls thus show whether OpenPath still leads to the
// same file after publishing.
void WriteThrough(const TRecordingFile& file, const std::string& text)
{
    const int fd = open(file.OpenPath().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << file.OpenPath();
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

// Matches ".<base>.<something>.partial", where 8 is the length of ".partial". The length is tested
// first because substr would otherwise start from a wrapped-around position.
bool IsHiddenName(const std::string& name, const std::string& base)
{
    return name.rfind("." + base + ".", 0) == 0 && name.size() > 8 && name.substr(name.size() - 8) == ".partial";
}

// Runs each test once per kind of unpublished file, in a temporary folder of its own.
class RecordingFileKinds : public ::testing::TestWithParam<EKind> {
protected:
    // Has to stay before `wanted`, whose initial value is made from it.
    TTempDir dir;
    std::string wanted = dir.File("2026_01_02_03_04_05.mp4");
    std::string error;
};

TEST_P(RecordingFileKinds, ShowsUnderItsNameOnlyOncePublished)
{
    TRecordingFile file;
    ASSERT_EQ(file.Create(wanted, error, GetParam()), 0) << error;
    EXPECT_EQ(file.Kind(), GetParam());
    EXPECT_EQ(file.Path(), wanted);
    EXPECT_FALSE(file.Published());
    const auto before = Entries(dir.Path());
    // An unnamed file exists without any entry in the folder; a hidden one has an entry, but under
    // another name.
    if (GetParam() == EKind::Unnamed) {
        EXPECT_TRUE(before.empty()) << before.front();
    } else {
        ASSERT_EQ(before.size(), 1u);
        EXPECT_TRUE(IsHiddenName(before[0], "2026_01_02_03_04_05.mp4")) << before[0];
    }
    // The ASSERTs in the helper leave the helper alone; this wrapper makes their failure end the
    // test too.
    ASSERT_NO_FATAL_FAILURE(WriteThrough(file, "header and a fragment"));
    ASSERT_EQ(file.Publish(error), 0) << error;
    EXPECT_TRUE(file.Published());
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"2026_01_02_03_04_05.mp4"});
    ASSERT_NO_FATAL_FAILURE(WriteThrough(file, "more"));
    file.Close();
    // The second write covers the first four bytes, "head" of "header", and the rest stays: "more"
    // + "er and a fragment".
    EXPECT_EQ(Content(wanted), "moreer and a fragment") << "the same file, written in place";
}

TEST_P(RecordingFileKinds, ANameTakenMeanwhileGivesTheNextFreeNumber)
{
    TRecordingFile file;
    ASSERT_EQ(file.Create(wanted, error, GetParam()), 0) << error;
    // Both names are taken after Create found the first one free, so the choice has to be made
    // again when publishing. With the plain name and _2 gone, _3 is next, and the files already
    // there keep their content.
    std::ofstream(wanted) << "an earlier recording";
    std::ofstream(dir.File("2026_01_02_03_04_05_2.mp4")) << "another";
    ASSERT_NO_FATAL_FAILURE(WriteThrough(file, "mine"));
    ASSERT_EQ(file.Publish(error), 0) << error;
    EXPECT_EQ(file.Path(), dir.File("2026_01_02_03_04_05_3.mp4"));
    file.Close();
    EXPECT_EQ(Content(wanted), "an earlier recording");
    EXPECT_EQ(Content(dir.File("2026_01_02_03_04_05_2.mp4")), "another");
    EXPECT_EQ(Content(dir.File("2026_01_02_03_04_05_3.mp4")), "mine");
}

TEST_P(RecordingFileKinds, ATakenNameAtTheStartIsNotMeant)
{
    std::ofstream(wanted) << "an earlier recording";
    TRecordingFile file;
    ASSERT_EQ(file.Create(wanted, error, GetParam()), 0) << error;
    // A name taken before the start is passed over in Create already, before anything is
    // published.
    EXPECT_EQ(file.Path(), dir.File("2026_01_02_03_04_05_2.mp4"));
}

TEST_P(RecordingFileKinds, NeverPublishedLeavesNothing)
{
    {
        // The object goes out of scope without Publish or Close, so its destructor has to do the
        // removing.
        TRecordingFile file;
        ASSERT_EQ(file.Create(wanted, error, GetParam()), 0) << error;
        ASSERT_NO_FATAL_FAILURE(WriteThrough(file, "a header only"));
    }
    EXPECT_TRUE(Entries(dir.Path()).empty()) << Entries(dir.Path()).front();
}

// The function gives the runs readable names in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Kinds, RecordingFileKinds, ::testing::Values(EKind::Unnamed, EKind::Hidden),
                         [](const auto& info) { return info.param == EKind::Unnamed ? "Unnamed" : "Hidden"; });

TEST(RecordingFile, AFolderThatCannotBeWrittenSaysWhy)
{
    TRecordingFile file;
    std::string error;
    // Failure is a negative result, and the text names the path that could not be created.
    EXPECT_LT(file.Create("/no/such/folder/a.mp4", error), 0);
    EXPECT_NE(error.find("/no/such/folder/a.mp4"), std::string::npos) << error;
}

// The child half of the next test: holds a hidden recording until it is killed.
TEST(RecordingFileChild, DISABLED_HoldHiddenUntilKilled)
{
    // The parent test passes both paths through the environment. Being disabled, this half is
    // skipped in an ordinary run, where it would not end.
    const char* path = std::getenv("AIRLUME_HIDDEN_TEST_OUTPUT");
    const char* marker = std::getenv("AIRLUME_HIDDEN_TEST_MARKER");
    ASSERT_TRUE(path && marker);
    TRecordingFile file;
    std::string error;
    ASSERT_EQ(file.Create(path, error, EKind::Hidden), 0) << error;
    WriteThrough(file, "a header only");
    // Written after the hidden file exists, so a parent that sees the marker can count on finding
    // that file.
    std::ofstream(marker) << "ready\n";
    for (;;)
        std::this_thread::sleep_for(1s);
}

// Where the file system has no unnamed files, a recording killed before it had
// its name leaves a hidden file: the next recording in that folder removes it,
// once no process holds it, and never one that a live recording holds.
TEST(RecordingFile, AKilledRecordingsHiddenFileGoesWithTheNextRecordingThere)
{
    TTempDir dir;
    const std::string day = dir.File("2026_01_02");
    std::filesystem::create_directory(day);
    // The marker and the child's log lie outside the day's folder, so the entries counted there
    // are recordings alone.
    const std::string marker = dir.File("ready");
    char self[4096] = {};
    // The test program starts itself as the child. readlink adds no closing zero, so the buffer is
    // zeroed and its last byte left out.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    TChildProcess child;
    ASSERT_TRUE(child.Start({self, "--gtest_filter=RecordingFileChild.DISABLED_HoldHiddenUntilKilled",
                             "--gtest_also_run_disabled_tests"},
                            dir.File("child.log"),
                            {"AIRLUME_HIDDEN_TEST_OUTPUT=" + day + "/2026_01_02_03_04_05.mp4",
                             "AIRLUME_HIDDEN_TEST_MARKER=" + marker}))
        << child.Error();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Also ends when the child dies early; its log then goes into the failure message.
    while (!std::filesystem::exists(marker) && child.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(marker)) << Content(dir.File("child.log"));
    const auto held = Entries(day);
    ASSERT_EQ(held.size(), 1u);

    std::string error;
    // Swept directly here, and again by the Create below: the child still holds its file, so both
    // must pass over it.
    RemoveAbandonedRecordings(day);
    TRecordingFile beside;
    ASSERT_EQ(beside.Create(day + "/2026_01_02_03_04_06.mp4", error, EKind::Hidden), 0) << error;
    EXPECT_EQ(Entries(day).size(), 2u) << "a live recording's file stays";

    // SIGKILL cannot be caught, so no destructor runs in the child and its hidden file stays
    // behind, now held by nobody.
    EXPECT_EQ(child.Stop(SIGKILL), 128 + SIGKILL);
    TRecordingFile next;
    // Being unnamed, this recording adds no entry itself. What is left in the folder shows only
    // what its Create removed.
    ASSERT_EQ(next.Create(day + "/2026_01_02_03_04_07.mp4", error, EKind::Unnamed), 0) << error;
    const auto left = Entries(day);
    ASSERT_EQ(left.size(), 1u) << "the killed one's file is gone, the live one's stays";
    EXPECT_TRUE(IsHiddenName(left[0], "2026_01_02_03_04_06.mp4")) << left[0];
    // Closing without publishing removes a hidden file too, so the folder ends up empty.
    beside.Close();
    next.Close();
    EXPECT_TRUE(Entries(day).empty());
}

TEST(RecordingFile, TheSweepLeavesEverythingElse)
{
    TTempDir dir;
    // Each name lacks a part of the pattern: the leading dot, the ".partial" at the end, or both.
    // The folder made below does fit it but is no file, and stays as well.
    for (const char* name : {"2026_01_02_03_04_05.mp4", ".hidden", "notes.partial", ".keep.partial.txt"})
        std::ofstream(dir.File(name)) << "kept";
    std::filesystem::create_directory(dir.File(".folder.partial"));
    std::ofstream(dir.File(".2026_01_02_03_04_05.mp4.0badf00d.partial")) << "abandoned";
    RemoveAbandonedRecordings(dir.Path());
    // The abandoned recording is the one entry gone. Names with a dot sort first, then digits,
    // then letters.
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{".folder.partial", ".hidden", ".keep.partial.txt",
                                                             "2026_01_02_03_04_05.mp4", "notes.partial"}));
}

} // namespace
