/*
 * Checks the command-line, text, number and folder helpers, mostly through tables of inputs with
 * their expected results. The command line, the executable's path and the environment are state of
 * the whole process that these helpers read, so a test sets them first and resets them afterwards,
 * by a scoped object or by hand. The folder tests work on real directories and compare real
 * permission bits.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "diagnostics/CommandLine.h"
#include "diagnostics/Utilitario.h"
#include "diagnostics/ConfigHome.h"
#include "support/Requirement.h"

namespace {

// Leaves an empty command line behind on destruction; it does not bring back the arguments that
// were set before.
class TScopedCommandLine {
public:
    explicit TScopedCommandLine(const std::vector<std::string>& args) { SetCommandLine(args); }
    ~TScopedCommandLine() { SetCommandLine(std::vector<std::string>{}); }
};

TEST(CommandLine, CountsParametersAfterTheExecutable)
{
    // Four arguments give a count of 3, because index 0 is the executable. An index past the end
    // or below zero is answered with an empty text instead of an error.
    TScopedCommandLine line({"/usr/bin/airlume", "3", "rtmp://127.0.0.1/live/x", ""});
    EXPECT_EQ(ParamCount(), 3);
    EXPECT_EQ(ParamStr(0), "/usr/bin/airlume");
    EXPECT_EQ(ParamStr(2), "rtmp://127.0.0.1/live/x");
    EXPECT_EQ(ParamStr(3), "");
    EXPECT_EQ(ParamStr(4), "");
    EXPECT_EQ(ParamStr(-1), "");
}

TEST(CommandLine, TakesArgvUpToTheFirstNull)
{
    // Writable arrays are used because argv holds pointers to non-const char, which string
    // literals cannot supply.
    char exe[] = "airlume", one[] = "7";
    char* argv[] = {exe, one, nullptr};
    SetCommandLine(2, argv);
    EXPECT_EQ(ParamCount(), 1);
    EXPECT_EQ(ParamStr(1), "7");
    SetCommandLine(0, nullptr);
    EXPECT_EQ(ParamCount(), 0);
}

TEST(ExisteParametro, AcceptsTheSwitchInAnyOfItsForms)
{
    const struct {
        const char* parameter;
        bool matches;
    } cases[] = {
        {"/SHOWLOG", true},  {"-SHOWLOG", true},   {"SHOWLOG", true},    {"showlog", true},
        {"--ShowLog", true}, {"/SHOW-LOG", true},  {" /showlog\t", true}, {"SHOW/LOG-", true},
        {"SHOWLOGS", false}, {"/SHOWLOG=1", false}, {"/SHOW LOG", false}, {"", false},
        {"/", false},        {"SHOWLO", false},    {"\xC3\x9ASHOWLOG", false},
    };
    // Slashes and hyphens are ignored wherever they stand, so SHOW/LOG- matches, and so is white
    // space around the parameter, but a space inside it is kept and breaks the match. What remains
    // must equal the whole name: SHOWLOGS and SHOWLO both fail. The name asked for is treated the
    // same way, hence the second check with /showlog.
    for (const auto& c : cases) {
        TScopedCommandLine line({"airlume", "3", c.parameter});
        EXPECT_EQ(ExisteParametro("SHOWLOG"), c.matches) << "[" << c.parameter << "]";
        EXPECT_EQ(ExisteParametro("/showlog"), c.matches) << "[" << c.parameter << "]";
    }
}

TEST(ExisteParametro, NeverLooksAtTheExecutable)
{
    // The matching text stands at index 0 alone, so a search that began there would wrongly
    // succeed.
    TScopedCommandLine line({"SHOWLOG", "3"});
    EXPECT_FALSE(ExisteParametro("SHOWLOG"));
    TScopedCommandLine empty({});
    EXPECT_FALSE(ExisteParametro("SHOWLOG"));
}

TEST(SubstituirTexto, ReplacesLeftToRightWithoutRescanning)
{
    const struct {
        const char* text;
        const char* find;
        const char* replacement;
        bool ignoreCase;
        const char* expected;
    } cases[] = {
        {"a-b-c", "-", "", true, "abc"},
        {"aaa", "a", "aa", false, "aaaaaa"},
        {"aaaa", "aa", "a", false, "aa"},
        {"Hello hello HELLO", "hello", "x", true, "x x x"},
        {"Hello hello HELLO", "hello", "x", false, "Hello x HELLO"},
        {"abc", "", "x", false, "abc"},
        {"", "a", "b", false, ""},
        {"caf\xC3\xA9 CAF\xC3\xA9", "caf", "t", true, "t\xC3\xA9 t\xC3\xA9"},
        {"x//y", "/", "\\", false, "x\\\\y"},
    };
    // Replaced text is not searched again: in aaaa each pair aa becomes one a, giving aa, which is
    // not reduced further. For the same reason aaa with a replaced by aa stops at six letters.
    // Ignoring case also leaves the bytes of accented letters as they were.
    for (const auto& c : cases)
        EXPECT_EQ(SubstituirTexto(c.text, c.find, c.replacement, c.ignoreCase), c.expected) << c.text;
}

TEST(TextHelpers, TrimAndCaseTouchOnlyWhatTheySay)
{
    // Control characters such as \x01 are trimmed along with blanks, while the inner space stays.
    // The next check guards UTF-8 bytes, which are negative where char is signed and would be cut
    // by a plain comparison with the space.
    EXPECT_EQ(TrimText(" \t\r\n x y \x01"), "x y");
    EXPECT_EQ(TrimText("\xC3\xA9 "), "\xC3\xA9");
    EXPECT_EQ(TrimText("   "), "");
    // Just the letters a to z change case; the two bytes of an accented letter pass through, so
    // the text stays valid UTF-8.
    EXPECT_EQ(UpperAscii("abc-\xC3\xA9z"), "ABC-\xC3\xA9Z");
    EXPECT_EQ(LowerAscii("ABC-\xC3\x89Z"), "abc-\xC3\x89z");
}

TEST(StrToFloatDefault, ReadsOnlyWholeNumbersWithTheGivenSeparator)
{
    const struct {
        const char* text;
        char separator;
        double expected;  // NAN: the default
    } cases[] = {
        {"2.5", '.', 2.5},   {"2,5", ',', 2.5},   {"2,5", '.', NAN},   {"2.5", ',', NAN},
        {"", '.', NAN},      {"abc", '.', NAN},   {"-3", '.', -3},     {"+4.", '.', 4},
        {".5", '.', 0.5},    {"1e3", '.', 1000},  {"1.5E-2", '.', 0.015}, {"1e", '.', NAN},
        {" 7 ", '.', 7},     {"7x", '.', NAN},    {"1.000.000", '.', NAN}, {"inf", '.', NAN},
        {"nan", '.', NAN},   {"1e999", '.', NAN}, {"0x10", '.', NAN},  {".", '.', NAN},
        {"-", '.', NAN},
    };
    for (const auto& c : cases) {
        // The default -99 is not among the expected numbers, so getting it back proves that the
        // text was refused. Overflow counts as refusal too: 1e999 gives the default, not infinity.
        const double got = StrToFloatDefault(c.text, -99, c.separator);
        // NAN compares unequal to everything, itself included, so these rows need a branch of
        // their own.
        if (std::isnan(c.expected))
            EXPECT_EQ(got, -99) << c.text;
        else
            EXPECT_DOUBLE_EQ(got, c.expected) << c.text;
    }
}

TEST(FloatToStr, WritesTheShortestFormThatReadsBack)
{
    const struct {
        double value;
        char separator;
        const char* expected;
    } cases[] = {
        {2.5, ',', "2,5"}, {2.5, '.', "2.5"}, {0.1, '.', "0.1"}, {100, '.', "100"},
        {-3.25, ',', "-3,25"}, {1.0 / 3.0, '.', "0.333333333333333"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloatToStr(c.value, c.separator), c.expected);
        // One third is written with 15 digits and reads back about 3e-16 too small, so the round
        // trip is compared with a tolerance instead of for equality.
        EXPECT_NEAR(StrToFloatDefault(FloatToStr(c.value, c.separator), -1, c.separator), c.value, 1e-14);
    }
}

TEST(TryStrToInt, ReadsWholeDecimal32BitIntegers)
{
    const struct {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"0", true, 0},   {"12", true, 12}, {"-7", true, -7},  {"+7", true, 7},
        {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0}, {"", false, 0}, {"-", false, 0}, {"+-1", false, 0},
        {" 1", false, 0}, {"1 ", false, 0}, {"1a", false, 0}, {"0x1F", false, 0}, {"$1F", false, 0},
    };
    for (const auto& c : cases) {
        // The 42 shows that a refused text leaves the variable untouched. 2147483648 is one above
        // the largest 32-bit value and must be refused, not wrapped to a negative number.
        int value = 42;
        EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 42) << c.text;
        EXPECT_EQ(StrToIntDef(c.text, 99), c.ok ? c.value : 99) << c.text;
    }
}

TEST(Folders, CreateEveryMissingLevel)
{
    TTempDir temp;
    const std::string deep = temp.File("one/two/three");
    EXPECT_FALSE(ExisteDiretorio(deep));
    EXPECT_TRUE(CriarDiretorio(deep));
    EXPECT_TRUE(ExisteDiretorio(temp.File("one")));
    EXPECT_TRUE(ExisteDiretorio(temp.File("one/two")));
    EXPECT_TRUE(ExisteDiretorio(deep));
    // Creating a folder that exists is a success, and a trailing slash does no harm.
    EXPECT_TRUE(CriarDiretorio(deep + "/"));  // already there

    // A link to a folder counts as the folder.
    ASSERT_EQ(symlink(deep.c_str(), temp.File("link").c_str()), 0);
    EXPECT_TRUE(ExisteDiretorio(temp.File("link")));

    // A plain file is not a folder, and nothing can be created below it, so the call has to report
    // failure.
    WriteFileBytes(temp.File("file"), "x");
    EXPECT_FALSE(ExisteDiretorio(temp.File("file")));
    EXPECT_FALSE(CriarDiretorio(temp.File("file/below")));
    EXPECT_FALSE(CriarDiretorio(""));
    EXPECT_FALSE(ExisteDiretorio(""));
}

TEST(Folders, UserFolderIsNamedAfterTheExecutableAndPrivate)
{
    TScopedConfigHome home;
    EXPECT_EQ(ExecutableName(), "airlume");
    EXPECT_EQ(ExecutableDir(), home.BinFolder());
    EXPECT_EQ(PastaEspecial(CSIDL_APPDATA), home.Home());
    EXPECT_EQ(PastaEspecial(5), "");

    const std::string folder = PastaConfigUsuario();
    EXPECT_EQ(folder, home.Folder());
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The mask removes the file-type bits that st_mode also carries; what is left must give access
    // to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_EQ(PastaConfigUsuario("Studiora"), home.Home() + "/Studiora/");
    EXPECT_TRUE(ExisteDiretorio(home.Home() + "/Studiora"));
}

TEST(Folders, OnlyAFolderOfOurOwnThatOthersCannotWriteTakesOurFiles)
{
    TScopedConfigHome home;
    const std::string folder = PastaConfigUsuario();
    EXPECT_TRUE(PastaConfigPropria(folder));

    // Write permission for others on a folder of ours is taken away.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    // This check also changes the folder: it clears the write bits of group and others, turning
    // 0777 into 0755, and then accepts it. Read access is left alone.
    EXPECT_TRUE(PastaConfigPropria(folder));
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    EXPECT_FALSE(PastaConfigPropria(home.Scratch("missing/")));
    WriteFileBytes(home.Scratch("plain"), "x");
    EXPECT_FALSE(PastaConfigPropria(home.Scratch("plain")));

    // Giving a folder away needs root, so this part comes last and the checks above also run for
    // an ordinary user.
    AIRLUME_REQUIRE(geteuid() == 0, "root (to hand a folder to another user)");
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    // Capturing has to begin before the call whose message is wanted.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(PastaConfigPropria(folder));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("belongs to another user"), std::string::npos);
}

TEST(Folders, ExecutableNameDropsOnlyTheLastExtension)
{
    const struct {
        const char* path;
        const char* name;
        const char* dir;
    } cases[] = {
        {"/opt/airlume/airlume", "airlume", "/opt/airlume/"},
        {"/opt/v1.2/airlume.bin", "airlume", "/opt/v1.2/"},
        {"/opt/v1.2/my.air.lume", "my.air", "/opt/v1.2/"},
        {"/opt/x/.hidden", ".hidden", "/opt/x/"},
    };
    // The extension starts at the last dot of the file name: my.air.lume becomes my.air. Dots in
    // the folder, as in v1.2, do not count, and neither does a leading dot, so .hidden stays
    // whole.
    for (const auto& c : cases) {
        SetExecutablePathForTests(c.path);
        EXPECT_EQ(ExecutableName(), c.name);
        EXPECT_EQ(ExecutableDir(), c.dir);
    }
    // Ends the override, which would otherwise stay in force for later tests; the path must then
    // be absolute again.
    SetExecutablePathForTests("");
    EXPECT_EQ(ExecutablePath().front(), '/');
}

TEST(Folders, RelativeConfigHomeFallsBackToHome)
{
    TScopedConfigHome home;
    const char* oldHome = std::getenv("HOME");
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    setenv("HOME", home.Scratch("home").c_str(), 1);
    EXPECT_EQ(PastaEspecial(CSIDL_APPDATA), home.Scratch("home") + "/.config");
    EXPECT_EQ(PastaConfigUsuario(), home.Scratch("home") + "/.config/airlume/");
    EXPECT_TRUE(ExisteDiretorio(home.Scratch("home") + "/.config/airlume"));
    // A HOME that was not set is removed again, since setting it to an empty value would be a
    // different state.
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

} // namespace
