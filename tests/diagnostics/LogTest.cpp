#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "diagnostics/CommandLine.h"
#include "diagnostics/ConfigHome.h"
#include "diagnostics/DateTime.h"
#include "diagnostics/FileReplace.h"
#include "diagnostics/Log.h"
#include "support/Requirement.h"

namespace {

const std::string kSeparator(65, '-');

// The file's lines; false when a line end is not CR LF or the last line has none.
bool SplitCrLf(const std::string& content, std::vector<std::string>& lines)
{
    lines.clear();
    size_t from = 0;
    while (from < content.size()) {
        const size_t end = content.find("\r\n", from);
        if (end == std::string::npos)
            return false;
        lines.push_back(content.substr(from, end - from));
        from = end + 2;
    }
    for (const std::string& line : lines) {
        if (line.find_first_of("\r\n") != std::string::npos)
            return false;
    }
    return true;
}

std::vector<std::string> LogLines(const std::string& path)
{
    std::vector<std::string> lines;
    EXPECT_TRUE(SplitCrLf(ReadFileBytes(path), lines)) << "line ends of " << path;
    return lines;
}

std::string MessageOf(const std::string& stampedLine)
{
    const std::string marker = "] Executando..: ";
    const size_t at = stampedLine.find(marker);
    return at == std::string::npos || stampedLine[0] != '[' ? "<not stamped>"
                                                            : stampedLine.substr(at + marker.size());
}

std::string FileNamePartOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { SetCommandLine(std::vector<std::string>{"airlume", "3"}); }
    void TearDown() override
    {
        SetCommandLine(std::vector<std::string>{});
        SetShowLogHandler(nullptr);
    }

    TScopedConfigHome home_;
};

TEST_F(LogTest, FirstEntryCreatesFolderAndFileWithNoEmptyLine)
{
    ASSERT_FALSE(ExisteDiretorio(home_.Folder()));
    GravaLog("Airlume Start", ".LOG", "3");
    const std::string content = ReadFileBytes(home_.Folder() + "airlume3.LOG");
    std::vector<std::string> lines;
    ASSERT_TRUE(SplitCrLf(content, lines));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], kSeparator);
    EXPECT_EQ(MessageOf(lines[1]), "Airlume Start");
    EXPECT_EQ(FolderEntries(home_.Folder()), std::vector<std::string>{"airlume3.LOG"});
}

TEST_F(LogTest, StampIsTheUsersShortDateAndLongTime)
{
    const TDateTime before = NowDateTime();
    GravaLog("x", ".LOG", "3");
    const TDateTime after = NowDateTime();
    const std::string line = LogLines(home_.Folder() + "airlume3.LOG").at(1);
    ASSERT_EQ(line.front(), '[');
    const std::string stamp = line.substr(1, line.find(']') - 1);
    const std::string date = DateToStr(before, UserFormatSettings());
    ASSERT_TRUE(stamp.rfind(date, 0) == 0 || stamp.rfind(DateToStr(after, UserFormatSettings()), 0) == 0)
        << stamp;
    ASSERT_EQ(stamp[date.size()], '-') << stamp;
    TDateTime read = 0;
    ASSERT_TRUE(TryStrToDateTime(stamp.substr(0, date.size()) + " " + stamp.substr(date.size() + 1),
                                 UserFormatSettings(), read)) << stamp;
    EXPECT_GE(read, before - kOneSecond);
    EXPECT_LE(read, after + kOneSecond);
}

TEST_F(LogTest, NewestEntryFirstWithOneEmptyLineBetween)
{
    GravaLog("oldest", ".LOG", "3");
    GravaLog("middle", ".LOG", "3");
    GravaLog("newest", ".LOG", "3");
    const std::vector<std::string> lines = LogLines(home_.Folder() + "airlume3.LOG");
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], kSeparator);
    EXPECT_EQ(MessageOf(lines[1]), "newest");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], kSeparator);
    EXPECT_EQ(MessageOf(lines[4]), "middle");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], kSeparator);
    EXPECT_EQ(MessageOf(lines[7]), "oldest");
}

TEST_F(LogTest, MessagesAreWrittenAsGiven)
{
    const struct {
        const char* message;
        std::vector<std::string> lines;  // after the separator
    } cases[] = {
        {"", {""}},
        {"Airlume end param: 30/07/2021 - 21:00:00", {"Airlume end param: 30/07/2021 - 21:00:00"}},
        {"first\nsecond\r\nthird\rfourth", {"first", "second", "third", "fourth"}},
        {"trailing break\n", {"trailing break", ""}},
        {"acentua\xC3\xA7\xC3\xA3o \xE2\x82\xAC", {"acentua\xC3\xA7\xC3\xA3o \xE2\x82\xAC"}},
    };
    int suffix = 100;
    for (const auto& c : cases) {
        const std::string name = std::to_string(++suffix);
        GravaLog(c.message, ".LOG", name);
        const std::vector<std::string> lines = LogLines(home_.Folder() + "airlume" + name + ".LOG");
        ASSERT_EQ(lines.size(), c.lines.size() + 1) << c.message;
        EXPECT_EQ(lines[0], kSeparator);
        EXPECT_EQ(MessageOf(lines[1]), c.lines[0]) << c.message;
        for (size_t i = 1; i < c.lines.size(); ++i)
            EXPECT_EQ(lines[i + 1], c.lines[i]) << c.message;
    }
    // The empty message ends in the fixed word, a colon and a blank.
    const std::vector<std::string> empty = LogLines(home_.Folder() + "airlume101.LOG");
    EXPECT_EQ(empty[1].substr(empty[1].size() - 16), "] Executando..: ");
}

TEST_F(LogTest, FileIsNamedByInstanceAndExtension)
{
    const struct {
        const char* extension;
        const char* suffix;
        const char* file;
    } cases[] = {
        {".LOG", "0", "airlume0.LOG"},  {".LOG", "12", "airlume12.LOG"}, {".log", "12", "airlume12.LOG"},
        {".Log", "12", "airlume12.LOG"}, {".dat", "12", "airlume12.dat"}, {".LOG", "../../x", "x.LOG"},
    };
    for (const auto& c : cases) {
        GravaLog(std::string("to ") + c.file, c.extension, c.suffix);
        EXPECT_TRUE(PathExists(home_.Folder() + c.file)) << c.file;
    }
    EXPECT_EQ(FolderEntries(home_.Folder()),
              (std::vector<std::string>{"airlume0.LOG", "airlume12.LOG", "airlume12.dat", "x.LOG"}));
    // ".log" and ".LOG" lines went to one file, newest first.
    const std::vector<std::string> lines = LogLines(home_.Folder() + "airlume12.LOG");
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(MessageOf(lines[1]), "to airlume12.LOG");
    EXPECT_EQ(LogFilePath("12"), home_.Folder() + "airlume12.LOG");
    EXPECT_EQ(LogFilePath("0"), home_.Folder() + "airlume0.LOG");
}

TEST_F(LogTest, OlderContentKeepsItsLinesWithCrLfEnds)
{
    ASSERT_TRUE(CriarDiretorio(home_.Folder()));
    const struct {
        const char* older;
        std::vector<std::string> kept;
    } cases[] = {
        {"unix line\nsecond\n", {"unix line", "second"}},
        {"no end at all", {"no end at all"}},
        {"mac\rlines\r", {"mac", "lines"}},
        {"binary \x01\x7f\xff bytes\r\n", {"binary \x01\x7f\xff bytes"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const std::string path = home_.Folder() + "airlume3.LOG";
        WriteFileBytes(path, c.older);
        GravaLog("new", ".LOG", "3");
        const std::vector<std::string> lines = LogLines(path);
        const size_t expected = c.kept.empty() ? 2 : 3 + c.kept.size();
        ASSERT_EQ(lines.size(), expected) << c.older;
        EXPECT_EQ(MessageOf(lines[1]), "new");
        for (size_t i = 0; i < c.kept.size(); ++i)
            EXPECT_EQ(lines[3 + i], c.kept[i]);
    }
}

TEST_F(LogTest, LogPathThatIsAFolderDropsTheEntry)
{
    ASSERT_TRUE(CriarDiretorio(home_.Folder() + "airlume3.LOG"));
    GravaLog("lost", ".LOG", "3");
    EXPECT_TRUE(ExisteDiretorio(home_.Folder() + "airlume3.LOG"));
    EXPECT_EQ(FolderEntries(home_.Folder()), std::vector<std::string>{"airlume3.LOG"});
}

TEST_F(LogTest, FolderThatCannotBeCreatedDropsTheEntry)
{
    // Tests run as root, so a read-only folder would not stop us; a regular
    // file where a parent folder should be does.
    WriteFileBytes(home_.Scratch("plainfile"), "x");
    setenv("XDG_CONFIG_HOME", home_.Scratch("plainfile/config").c_str(), 1);
    GravaLog("lost", ".LOG", "3");
    EXPECT_EQ(ReadFileBytes(home_.Scratch("plainfile")), "x");
    EXPECT_FALSE(PathExists(home_.Scratch("plainfile/config/airlume/airlume3.LOG")));
}

TEST_F(LogTest, ManyThreadsLoseAndTearNoEntry)
{
    constexpr int kThreads = 4;
    constexpr int kEntries = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEntries; ++i)
                GravaLog("thread " + std::to_string(t) + " entry " + std::to_string(i), ".LOG", "3");
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::string> lines = LogLines(home_.Folder() + "airlume3.LOG");
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEntries * 3 - 1));
    std::set<std::string> messages;
    for (size_t i = 0; i < lines.size(); i += 3) {
        EXPECT_EQ(lines[i], kSeparator);
        messages.insert(MessageOf(lines[i + 1]));
        if (i + 2 < lines.size()) {
            EXPECT_EQ(lines[i + 2], "");
        }
    }
    EXPECT_EQ(messages.size(), static_cast<size_t>(kThreads * kEntries));
    EXPECT_EQ(FolderEntries(home_.Folder()), std::vector<std::string>{"airlume3.LOG"});
}

TEST_F(LogTest, AnotherProcessWritingTheSameLogLosesNoEntry)
{
    constexpr int kEntries = 60;
    GravaLog("first", ".LOG", "3");  // folder and file exist for both
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < kEntries; ++i)
            GravaLog("child " + std::to_string(i), ".LOG", "3");
        _exit(0);
    }
    for (int i = 0; i < kEntries; ++i)
        GravaLog("parent " + std::to_string(i), ".LOG", "3");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<std::string> lines = LogLines(home_.Folder() + "airlume3.LOG");
    std::set<std::string> messages;
    for (size_t i = 1; i < lines.size(); i += 3)
        messages.insert(MessageOf(lines[i]));
    EXPECT_EQ(messages.size(), static_cast<size_t>(2 * kEntries + 1));
    EXPECT_EQ(lines.size(), static_cast<size_t>((2 * kEntries + 1) * 3 - 1));
}

TEST_F(LogTest, ShowLogSwitchShowsEveryEntryEvenWhenTheWriteFails)
{
    std::vector<std::pair<std::string, std::string>> shown;
    SetShowLogHandler([&](const std::string& caption, const std::string& entry) {
        shown.emplace_back(caption, entry);
    });
    GravaLog("not shown", ".LOG", "3");
    EXPECT_TRUE(shown.empty());

    SetCommandLine(std::vector<std::string>{"airlume", "3", "-showlog"});
    GravaLog("shown", ".LOG", "3");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first,
              "Foi gerado um erro (Para desativar, retire o par\xC3\xA2metro /SHOWLOG ao iniciar a aplica\xC3\xA7\xC3\xA3o)");
    const std::string file = ReadFileBytes(home_.Folder() + "airlume3.LOG");
    EXPECT_EQ(shown[0].second, file.substr(0, shown[0].second.size()));
    EXPECT_EQ(MessageOf(shown[0].second.substr(67, shown[0].second.size() - 69)), "shown");

    ASSERT_TRUE(CriarDiretorio(home_.Folder() + "airlume4.LOG"));
    GravaLog("write fails", ".LOG", "4");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[1].second.find("Executando..: write fails\r\n"), std::string::npos);
}

TEST_F(LogTest, AHandlerThatThrowsDoesNotReachTheCaller)
{
    SetCommandLine(std::vector<std::string>{"airlume", "3", "/SHOWLOG"});
    SetShowLogHandler([](const std::string&, const std::string&) { throw std::runtime_error("no window"); });
    EXPECT_NO_THROW(GravaLog("entry", ".LOG", "3"));
    EXPECT_EQ(LogLines(home_.Folder() + "airlume3.LOG").size(), 2u);
}

} // namespace

namespace {

// A log of whole entries, at least the given size.
std::string EntriesOfSize(size_t bytes)
{
    const std::string entry = kSeparator + "\r\n[13/12/2026-10:00:00] Executando..: older entry\r\n";
    std::string content = entry;
    while (content.size() < bytes)
        content += "\r\n" + entry;
    return content;
}

// A log of whole entries and a last line of padding, exactly the given size.
std::string LogOfExactSize(size_t bytes)
{
    std::string content = EntriesOfSize(bytes - 200);
    content += std::string(bytes - content.size() - 2, 'x') + "\r\n";
    return content;
}

// The archives of airlume3.LOG in the folder.
std::vector<std::string> Archives(const std::string& folder)
{
    std::vector<std::string> names;
    for (const std::string& name : FolderEntries(folder))
        if (name.rfind("airlume3-", 0) == 0)
            names.push_back(name);
    return names;
}

TEST_F(LogTest, AFullLogMovesWholeToADatedArchiveAndANewOneBegins)
{
    ASSERT_TRUE(CriarDiretorio(home_.Folder()));
    const std::string path = home_.Folder() + "airlume3.LOG";
    const std::string full = EntriesOfSize(kLogArchiveBytes + 1);
    WriteFileBytes(path, full);
    const TDateTime before = NowDateTime();
    GravaLog("first of the new log", ".LOG", "3");
    const TDateTime after = NowDateTime();

    const std::vector<std::string> archives = Archives(home_.Folder());
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(ReadFileBytes(home_.Folder() + archives[0]), full) << "the archive is the old log, byte for byte";
    EXPECT_TRUE(archives[0] == FileNamePartOf(LogArchivePath(path, before, 1)) ||
                archives[0] == FileNamePartOf(LogArchivePath(path, after, 1)))
        << archives[0];
    const std::vector<std::string> lines = LogLines(path);
    ASSERT_EQ(lines.size(), 2u) << "the new log holds the new entry only";
    EXPECT_EQ(MessageOf(lines[1]), "first of the new log");

    // The new log grows again in the usual layout.
    GravaLog("second", ".LOG", "3");
    EXPECT_EQ(LogLines(path).size(), 5u);
    EXPECT_EQ(Archives(home_.Folder()).size(), 1u);
}

TEST_F(LogTest, ALogUpToTheLimitStaysWhereItIs)
{
    ASSERT_TRUE(CriarDiretorio(home_.Folder()));
    const std::string path = home_.Folder() + "airlume3.LOG";
    const std::string content = LogOfExactSize(kLogArchiveBytes);
    ASSERT_EQ(content.size(), kLogArchiveBytes);
    WriteFileBytes(path, content);
    GravaLog("kept together", ".LOG", "3");
    EXPECT_TRUE(Archives(home_.Folder()).empty());
    const std::string now = ReadFileBytes(path);
    EXPECT_EQ(now.substr(now.size() - content.size()), content);
}

// The figure the README gives operators, written out rather than taken from
// the constant, so a change of the threshold cannot pass unnoticed.
TEST_F(LogTest, TheThresholdIsTheOneMebibyteTheReadmeGives)
{
    const struct {
        size_t size;
        bool archived;
    } rows[] = {{1'048'576, false}, {1'048'577, true}};
    ASSERT_TRUE(CriarDiretorio(home_.Folder()));
    const std::string path = home_.Folder() + "airlume3.LOG";
    for (const auto& row : rows) {
        for (const std::string& name : Archives(home_.Folder()))
            std::filesystem::remove(home_.Folder() + name);
        const std::string content = LogOfExactSize(row.size);
        ASSERT_EQ(content.size(), row.size);
        WriteFileBytes(path, content);
        GravaLog("next entry", ".LOG", "3");
        EXPECT_EQ(Archives(home_.Folder()).size(), row.archived ? 1u : 0u) << row.size << " bytes";
    }
}

TEST_F(LogTest, ATakenArchiveNameIsNeverReplaced)
{
    ASSERT_TRUE(CriarDiretorio(home_.Folder()));
    const std::string path = home_.Folder() + "airlume3.LOG";
    // Both names of this second and the next are taken, so whichever second
    // the archive falls in, it needs a further name.
    const TDateTime now = NowDateTime();
    std::vector<std::string> taken;
    for (TDateTime when : {now, now + kOneSecond}) {
        for (int n : {1, 2}) {
            taken.push_back(LogArchivePath(path, when, n));
            WriteFileBytes(taken.back(), "older archive " + std::to_string(n));
        }
    }
    const std::string full = EntriesOfSize(kLogArchiveBytes + 1000);
    WriteFileBytes(path, full);
    GravaLog("new", ".LOG", "3");

    for (size_t i = 0; i < taken.size(); ++i)
        EXPECT_EQ(ReadFileBytes(taken[i]), "older archive " + std::to_string(i % 2 + 1)) << taken[i];
    const std::vector<std::string> archives = Archives(home_.Folder());
    ASSERT_EQ(archives.size(), taken.size() + 1);
    int withTheOldLog = 0;
    for (const std::string& name : archives)
        withTheOldLog += ReadFileBytes(home_.Folder() + name) == full;
    EXPECT_EQ(withTheOldLog, 1);
    EXPECT_EQ(LogLines(path).size(), 2u);
}

TEST_F(LogTest, TwoProcessesCrossingTheArchiveLimitLoseNoEntry)
{
    constexpr int kEntries = 60;
    ASSERT_TRUE(CriarDiretorio(home_.Folder()));
    const std::string path = home_.Folder() + "airlume3.LOG";
    WriteFileBytes(path, EntriesOfSize(kLogArchiveBytes - 2000));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < kEntries; ++i)
            GravaLog("child " + std::to_string(i) + std::string(100, '.'), ".LOG", "3");
        _exit(0);
    }
    for (int i = 0; i < kEntries; ++i)
        GravaLog("parent " + std::to_string(i) + std::string(100, '.'), ".LOG", "3");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::vector<std::string> files = Archives(home_.Folder());
    ASSERT_EQ(files.size(), 1u);
    files.push_back("airlume3.LOG");
    std::set<std::string> messages;
    for (const std::string& file : files) {
        const std::vector<std::string> lines = LogLines(home_.Folder() + file);
        for (size_t i = 1; i < lines.size(); i += 3)
            if (MessageOf(lines[i]) != "older entry")
                messages.insert(MessageOf(lines[i]));
    }
    EXPECT_EQ(messages.size(), static_cast<size_t>(2 * kEntries));
}

TEST_F(LogTest, ArchiveNamesCarryTheTimeAndANumberWhenTaken)
{
    const TDateTime when = EncodeDateTime(2026, 12, 13, 12, 0, 0);
    EXPECT_EQ(LogArchivePath("/c/airlume5.LOG", when, 1), "/c/airlume5-2026_12_13_12_00_00.LOG");
    EXPECT_EQ(LogArchivePath("/c/airlume5.LOG", when, 2), "/c/airlume5-2026_12_13_12_00_00_2.LOG");
    EXPECT_EQ(LogArchivePath("/c/airlume12.LOG", EncodeDateTime(2027, 1, 2, 3, 4, 5), 11),
              "/c/airlume12-2027_01_02_03_04_05_11.LOG");
}

TEST_F(LogTest, AFolderOfAnotherUserGetsNoEntry)
{
    AIRLUME_REQUIRE(geteuid() == 0, "root (to hand a folder to another user)");
    ASSERT_TRUE(CriarDiretorio(home_.Folder()));
    ASSERT_EQ(chown(home_.Folder().c_str(), 65534, 65534), 0);
    testing::internal::CaptureStderr();
    GravaLog("not here", ".LOG", "3");
    GravaLog("nor here", ".LOG", "3");
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(FolderEntries(home_.Folder()).empty());
    EXPECT_NE(told.find(home_.Folder() + " belongs to another user (uid 65534)"), std::string::npos) << told;
    EXPECT_EQ(told.find("belongs"), told.rfind("belongs")) << "told once: " << told;
}

} // namespace
