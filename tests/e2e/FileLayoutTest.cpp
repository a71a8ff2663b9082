// The two files other programs read, as a real run in the user's own language
// leaves them: the status file's seven lines and the log's stamped entries.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <sstream>

#include "support/BuiltLocale.h"
#include "support/Publisher.h"
#include "support/Requirement.h"

namespace {

using namespace std::chrono_literals;

// The text split at CR LF; a bare LF or CR leaves the rest in one piece, so a
// wrong line end shows as a line that does not match.
std::vector<std::string> CrLfLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 2;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::string TodayAs(const char* pattern)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, pattern, &local);
    return text;
}

class FileLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        AIRLUME_REQUIRE(brazil.Ready(), "the pt_BR locale (package locales)");
        publisher.SetEnv("LOCPATH=" + brazil.Path());
        publisher.SetEnv("LC_ALL=pt_BR.UTF-8");
        publisher.SetEnv("LANG=pt_BR.UTF-8");
        ASSERT_TRUE(publisher.Start({"0", out.Path(), "format='mp4' video::codec='libx264' audio::codec='aac'",
                                     "test pattern", "OTHER", "360", "30p", "", "", EndTimeIn(6)}));
    }

    // The status file once the status thread has written it (start-up writes
    // it first, before there is a time on air), read while the broadcast runs.
    std::string RunningStatus()
    {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        std::string status;
        while (std::chrono::steady_clock::now() < deadline) {
            status = publisher.Status(0);
            const std::vector<std::string> lines = CrLfLines(status);
            if (lines.size() == 7 && lines[1] == "OK" && !lines[5].empty())
                return status;
            std::this_thread::sleep_for(50ms);
        }
        return status;
    }

    TBuiltLocale brazil{"pt_BR.UTF-8", "pt_BR"};
    TTempDir out{"airlume-rec"};
    TPublisher publisher;
};

TEST_F(FileLayout, StatusFileHasSevenCrLfLinesOfTheirForms)
{
    const std::string status = RunningStatus();
    ASSERT_EQ(status.size() >= 2 ? status.substr(status.size() - 2) : "", "\r\n") << status;
    const std::vector<std::string> lines = CrLfLines(status);
    ASSERT_EQ(lines.size(), 7u) << status;
    const std::string pid = std::to_string(publisher.Pid());
    struct TField { const char* name; std::regex form; };
    const TField fields[] = {
        {"time", std::regex(R"(\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?)")},
        {"status word", std::regex("OK")},
        {"process id", std::regex(pid)},
        {"window handle", std::regex(R"(\d+)")},
        {"type", std::regex("OTHER")},
        {"time on air", std::regex(R"(\d{1,2}:\d{2}:\d{2})")},
        {"encoding level", std::regex("[0-3]")},  // 0 before the first measure
    };
    for (size_t i = 0; i < 7; ++i)
        EXPECT_TRUE(std::regex_match(lines[i], fields[i].form)) << fields[i].name << ": [" << lines[i] << "]";
    EXPECT_EQ(lines[0].substr(0, 10), TodayAs("%Y-%m-%d")) << "the status time is always year first";
    EXPECT_EQ(publisher.WaitExit(30s), 0);
}

TEST_F(FileLayout, LogEntriesAreStampedDayFirstInTheUsersLanguage)
{
    ASSERT_EQ(publisher.WaitExit(30s), 0) << publisher.Log(0);
    const std::vector<std::string> lines = CrLfLines(publisher.Log(0));
    ASSERT_GE(lines.size(), 2u);
    const std::regex stamped(R"(\[(\d{2}/\d{2}/\d{4})-\d{2}:\d{2}:\d{2}\] Executando\.\.: .*)");
    const std::string today = TodayAs("%d/%m/%Y");
    int entries = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != std::string(65, '-'))
            continue;
        ASSERT_LT(i + 1, lines.size());
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i + 1], m, stamped)) << "[" << lines[i + 1] << "]";
        // A run across midnight would give yesterday's date on its first entries.
        EXPECT_TRUE(m[1] == today || i > 0) << m[1];
        ++entries;
    }
    EXPECT_GE(entries, 5);
    EXPECT_NE(lines.back().find("Airlume Start"), std::string::npos) << "the first entry lies at the bottom";
}

} // namespace
