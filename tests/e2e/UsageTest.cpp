// Asking the programs what they are: `airlume --help`, `-h` and `--version`,
// `airlume-ctl --version`. The answer on standard output, exit status 0, and
// nothing written anywhere: no log, status, health or runtime-folder file.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

struct TAskCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* answer;  // a regular expression for the whole of standard output
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages instead of the struct's raw bytes.
void PrintTo(const TAskCase& c, std::ostream* os)
{
    *os << c.name;
}

class UsageTest : public ::testing::TestWithParam<TAskCase> {};

TEST_P(UsageTest, AnswersOnStandardOutputAndTouchesNoFile)
{
    const TAskCase& c = GetParam();
    // The child's home, configuration and runtime paths point at these three folders, so a file
    // written under one of them shows up in the check at the end.
    TTempDir home("airlume-home"), config("airlume-config"), run("airlume-run");
    std::vector<std::string> argv{std::string(AIRLUME_BINARY_DIR) + "/" + c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const TProcessResult r = RunProcess(argv, 30s,
                                        {"HOME=" + home.Path(), "XDG_CONFIG_HOME=" + config.Path(),
                                         "XDG_RUNTIME_DIR=" + run.Path(), "QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // regex_match has to cover the whole output, so a stray line before the answer fails the case;
    // the version patterns allow nothing after it either.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.answer))) << r.out;
    EXPECT_EQ(r.err, "");
    // The streamed text is evaluated only when the expectation fails, that is when the folder
    // holds an entry. Evaluated for an empty folder, it would dereference an end iterator.
    for (const TTempDir* folder : {&home, &config, &run})
        EXPECT_TRUE(std::filesystem::is_empty(folder->Path()))
            << folder->Path() << " holds " << std::filesystem::directory_iterator(folder->Path())->path();
}

// A dot does not match a line break in this regex syntax, so [\s\S] is used to skip over the lines
// between the parts that matter.
const char* const kUsage = "Usage: airlume <instance> <destination> <writer configuration> <sink> <type> <format>\n"
                           "[\\s\\S]*--version\n[\\s\\S]*";

INSTANTIATE_TEST_SUITE_P(Table, UsageTest, ::testing::Values(
    TAskCase{"Help", "airlume", {"--help"}, kUsage},
    TAskCase{"ShortHelp", "airlume", {"-h"}, kUsage},
    TAskCase{"HelpBeforeOtherWords", "airlume", {"--help", "/SHOWLOG"}, kUsage},
    TAskCase{"Version", "airlume", {"--version"}, "airlume [0-9]+\\.[0-9]+\\.[0-9]+\n"},
    TAskCase{"CtlVersion", "airlume-ctl", {"--version"}, "airlume-ctl [0-9]+\\.[0-9]+\\.[0-9]+\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both programs of one build say the same version.
TEST(Usage, TheProgramsOfOneBuildShareTheirVersion)
{
    const std::string bin = std::string(AIRLUME_BINARY_DIR) + "/";
    const TProcessResult publisher = RunProcess({bin + "airlume", "--version"}, 30s);
    const TProcessResult ctl = RunProcess({bin + "airlume-ctl", "--version"}, 30s);
    ASSERT_EQ(publisher.out.rfind("airlume ", 0), 0u) << publisher.out;
    ASSERT_EQ(ctl.out.rfind("airlume-ctl ", 0), 0u) << ctl.out;
    // "airlume " has 8 characters and "airlume-ctl " has 12, which leaves the version and its
    // newline on both sides. The two assertions above come first because substr throws when its
    // start lies past the end.
    EXPECT_EQ(publisher.out.substr(8), ctl.out.substr(12));
}

} // namespace
