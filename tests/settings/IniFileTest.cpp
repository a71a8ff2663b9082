/*
 * Checks TIniFile against real files in a scratch folder, mostly by writing exact bytes, calling
 * one reader or writer and comparing the value or the whole file afterwards. Reads fall back to
 * the caller's default when the file, section, key or number is unusable, whereas failed writes
 * raise EIniFileError. A write changes the file at once and leaves foreign lines as they are.
 * HoldCopy switches reads to a snapshot until ForgetCopy, while writes still go to the file on
 * disk. The last test runs several processes against one file to check that writes do not lose
 * each other's keys.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "settings/IniFile.h"
#include "settings/SettingsHome.h"

namespace {

class IniFileTest : public ::testing::Test {
protected:
    TSettingsHome home;
    // Initialised from home, so it must stay declared after it; members are built in declaration
    // order.
    std::string path = home.Scratch("test.ini");
};

// Neither constructing the object nor a failed look-up may create the file. The first write
// creates it, with its section header and CR LF line ends.
TEST_F(IniFileTest, ReadsNothingAndCreatesNothingUntilTheFirstWrite)
{
    TIniFile ini(path);
    EXPECT_FALSE(ini.ValueExists("Config", "Key"));
    EXPECT_EQ(ini.ReadString("Config", "Key", "fallback"), "fallback");
    EXPECT_EQ(ini.ReadInteger("Config", "Key", 7), 7);
    EXPECT_FALSE(FileExists(path));

    ini.WriteString("Config", "Key", "value");
    EXPECT_EQ(ReadBytes(path), "[Config]\r\nKey=value\r\n");
}

TEST_F(IniFileTest, KeepsTheLayoutOfLinesItDoesNotChange)
{
    const std::string before =
        "; written by hand\n"
        "[First]\r\n"
        "Alpha = 1\r\n"
        "Beta=2\r\n"
        "\r\n"
        "[Config]\n"
        "Width=10\n"
        "Caption=old\n"
        "\n"
        "[Last]\r\n"
        "Omega=z";
    WriteBytes(path, before);
    TIniFile ini(path);

    // The key is matched without regard to case, but the file's spelling "Caption" and that line's
    // bare LF stay; only the value changes.
    ini.WriteString("Config", "caption", "new");
    // A new key goes after the section's last key and before the blank line that follows it. It
    // ends in CR LF even among lines that end in LF.
    ini.WriteString("Config", "Height", "20");
    ini.WriteString("First", "Gamma", "3");
    // The file's last line has no line end, so one must be added first, or the new header would be
    // glued to "Omega=z".
    ini.WriteString("Added", "One", "1");

    EXPECT_EQ(ReadBytes(path),
              "; written by hand\n"
              "[First]\r\n"
              "Alpha = 1\r\n"
              "Beta=2\r\n"
              "Gamma=3\r\n"
              "\r\n"
              "[Config]\n"
              "Width=10\n"
              "Caption=new\n"
              "Height=20\r\n"
              "\n"
              "[Last]\r\n"
              "Omega=z\r\n"
              "[Added]\r\n"
              "One=1\r\n");
}

TEST_F(IniFileTest, FindsSectionsAndKeysWithoutRegardToCase)
{
    WriteBytes(path, "[Config]\r\nFrameRate3=Auto\r\n");
    TIniFile ini(path);
    for (const char* section : {"Config", "CONFIG", "config"}) {
        for (const char* key : {"FrameRate3", "framerate3", "FRAMERATE3"}) {
            EXPECT_TRUE(ini.ValueExists(section, key)) << section << "/" << key;
            EXPECT_EQ(ini.ReadString(section, key, ""), "Auto") << section << "/" << key;
        }
    }
    // A name that is only the beginning of a stored key is no match.
    EXPECT_FALSE(ini.ValueExists("Config", "FrameRate"));
    EXPECT_FALSE(ini.ValueExists("Other", "FrameRate3"));
}

TEST_F(IniFileTest, ReadsIntegersByTheFileRules)
{
    struct TCase {
        const char* stored;
        int expected;
    };
    // The default passed is 0, so most rows expecting 0 mean the text was refused. The whole text
    // must be a number: "12abc" is not read as 12, though surrounding spaces are allowed.
    // Hexadecimal takes a full 32-bit pattern, so $FFFFFFFF is -1, while decimal 2147483648
    // exceeds the largest int and is refused.
    const TCase cases[] = {
        {"42", 42},       {"-12", -12},       {"+5", 5},          {"0x1F", 31},
        {"0X1f", 31},     {"$1F", 31},        {"$FFFFFFFF", -1},  {"0x7fffffff", 2147483647},
        {"abc", 0},       {"", 0},            {"0x", 0},          {"$", 0},
        {"12abc", 0},     {"2147483648", 0},  {"0x123456789", 0}, {"  42  ", 42},
        {"1.5", 0},       {"0xZZ", 0},
    };
    for (const TCase& c : cases) {
        WriteBytes(path, std::string("[Config]\r\nValue=") + c.stored + "\r\n");
        EXPECT_EQ(TIniFile(path).ReadInteger("Config", "Value", 0), c.expected) << c.stored;
    }
}

TEST_F(IniFileTest, ReadsBooleansAsIntegers)
{
    struct TCase {
        const char* stored;
        bool expected;
    };
    // The value is read as an integer and anything but zero is true. The words "true" and "yes"
    // are not integers, so they yield the default, false here.
    const TCase cases[] = {{"1", true},      {"2", true},      {"-1", true},  {"0x10", true},
                           {"0", false},     {"true", false},  {"yes", false}, {"", false}};
    for (const TCase& c : cases) {
        WriteBytes(path, std::string("[Config]\r\nValue=") + c.stored + "\r\n");
        EXPECT_EQ(TIniFile(path).ReadBool("Config", "Value", false), c.expected) << c.stored;
    }
}

TEST_F(IniFileTest, WritesAndReadsDoublesWithTheGivenSeparator)
{
    struct TCase {
        double value;
        char separator;
        const char* text;
    };
    const TCase cases[] = {{2.5, ',', "2,5"},
                           {2.5, '.', "2.5"},
                           {-0.125, ',', "-0,125"},
                           {1.0 / 3.0, '.', "0.333333333333333"},
                           {1e20, '.', "1e+20"},
                           {0, ',', "0"}};
    for (const TCase& c : cases) {
        // Every row overwrites the same key, so the text read back belongs to this row's value and
        // separator.
        TIniFile ini(path);
        ini.WriteFloat("Config", "Value", c.value, c.separator);
        EXPECT_EQ(ini.ReadString("Config", "Value", ""), c.text);
        // Fifteen significant digits come back as the same number to 1e-15.
        EXPECT_NEAR(ini.ReadFloat("Config", "Value", -1, c.separator), c.value,
                    std::abs(c.value) * 1e-15);
    }
    // The other separator than the one in use is not a number.
    WriteBytes(path, "[Config]\r\nValue=2.5\r\n");
    EXPECT_EQ(TIniFile(path).ReadFloat("Config", "Value", -1, ','), -1);
}

TEST_F(IniFileTest, CutsValuesReadBackTo2047Characters)
{
    TIniFile ini(path);
    ini.WriteString("Config", "Long", std::string(5000, 'x'));
    EXPECT_EQ(ini.ReadString("Config", "Long", ""), std::string(2047, 'x'));

    // Characters, not bytes: a two-byte letter is not split.
    ini.WriteString("Config", "Long", std::string(2046, 'x') + "\xC3\xA7\xC3\xA7");
    EXPECT_EQ(ini.ReadString("Config", "Long", ""), std::string(2046, 'x') + "\xC3\xA7");
}

TEST_F(IniFileTest, KeepsAValueWithLineBreaksOnItsOneLine)
{
    TIniFile ini(path);
    ini.WriteString("Config", "Caption", "one\r\n[Injected]\nKey=1");
    // Each CR or LF becomes one space, so CR LF leaves two. Written raw, the value would have
    // opened a section of its own and added a key to it.
    EXPECT_EQ(ReadBytes(path), "[Config]\r\nCaption=one  [Injected] Key=1\r\n");
    EXPECT_FALSE(ini.SectionExists("Injected"));
}

TEST_F(IniFileTest, ReadsAroundDamage)
{
    WriteBytes(path, std::string("garbage line\r\n\x01\x02\xff\xfe", 8) +
                         std::string("\0\0\r\n", 4) +
                         "[broken\r\n"
                         "=no key\r\n"
                         "[Config]\r\n"
                         "no equals sign\r\n"
                         "Good=1\r\n"
                         "Binary=\x7f\x80\r\n"
                         "[Config]\r\n"
                         "Second=2\r\n");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("Config", "Good", -1), 1);
    EXPECT_EQ(ini.ReadString("Config", "Binary", ""), "\x7f\x80");
    // A line without an equals sign is passed over and does not become a key with an empty value.
    EXPECT_FALSE(ini.ValueExists("Config", "no equals sign"));
    EXPECT_FALSE(ini.ValueExists("Config", ""));
    // The first section of the name is the one read and written.
    EXPECT_FALSE(ini.ValueExists("Config", "Second"));

    ini.WriteInteger("Config", "Good", 5);
    EXPECT_EQ(ini.ReadInteger("Config", "Good", -1), 5);
    // The line with the zero bytes must survive the write, since lines that are not understood are
    // kept. The explicit length is needed because a plain literal would end at the first zero.
    EXPECT_NE(ReadBytes(path).find(std::string("\0\0\r\n", 4)), std::string::npos);
}

TEST_F(IniFileTest, RaisesAnErrorNamingTheFileItCannotWrite)
{
    // A regular file stands where a parent folder is needed, so the path cannot be made whatever
    // rights the user running the test has.
    WriteBytes(home.Scratch("plain"), "a file, not a folder");
    const std::string unwritable = home.Scratch("plain/sub/test.ini");
    TIniFile ini(unwritable);
    try {
        ini.WriteString("Config", "Key", "value");
        FAIL() << "no error";
    } catch (const EIniFileError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + unwritable);
    }

    // A folder where the file should be is no file either.
    mkdir(path.c_str(), 0755);
    EXPECT_THROW(TIniFile(path).WriteString("Config", "Key", "value"), EIniFileError);
    // Reading is milder than writing: the same folder counts as a file without values and raises
    // nothing.
    EXPECT_FALSE(TIniFile(path).ValueExists("Config", "Key"));
}

TEST_F(IniFileTest, ReadsAndKeepsAByteOrderMark)
{
    WriteBytes(path, "\xEF\xBB\xBF[Config]\r\nWriterBuffers=7\r\n");
    TIniFile ini(path);
    // If the mark were taken as part of the first line, the section would not be found, and the
    // write below would append a second [Config].
    EXPECT_TRUE(ini.SectionExists("Config"));
    EXPECT_EQ(ini.ReadInteger("Config", "WriterBuffers", -1), 7);
    ini.WriteString("Config", "FrameRate3", "25p");
    EXPECT_EQ(ReadBytes(path), "\xEF\xBB\xBF[Config]\r\nWriterBuffers=7\r\nFrameRate3=25p\r\n")
        << "one section, the mark kept where it was";
}

TEST_F(IniFileTest, RefusesAFileLargerThanOneMebibyte)
{
    const std::string head = "[Config]\r\nWriterBuffers=7\r\n";
    struct TCase { size_t size; bool taken; };
    for (const TCase c : {TCase{TIniFile::kMaxFileSize, true}, TCase{TIniFile::kMaxFileSize + 1, false}}) {
        std::string content = head;
        // Comment lines fill the file without adding keys, and the remaining zero to two bytes are
        // semicolons, so the size hits the limit, or one byte above it, exactly.
        while (content.size() + 3 <= c.size)
            content += ";\r\n";
        content.append(c.size - content.size(), ';');
        WriteBytes(path, content);
        TIniFile ini(path);
        std::string error;
        EXPECT_EQ(ini.HoldCopy(error), c.taken) << c.size;
        EXPECT_EQ(ini.ReadInteger("Config", "WriterBuffers", -1), c.taken ? 7 : -1) << c.size;
        EXPECT_EQ(error, c.taken ? "" : path + " is larger than 1 MiB");
        ini.ForgetCopy();
        // The limit must also hold for a read straight from the file, not only for the held copy.
        EXPECT_EQ(ini.ReadInteger("Config", "WriterBuffers", -1), c.taken ? 7 : -1) << c.size;
        if (!c.taken) {
            // A writer that took the oversized file for an empty one would replace its contents
            // with this single key, so the write must fail instead.
            EXPECT_THROW(ini.WriteString("Config", "Key", "value"), EIniFileError);
            EXPECT_EQ(ReadBytes(path), content) << "a file too large to read is never rewritten from a part";
        }
    }
}

TEST_F(IniFileTest, AnswersFromTheCopyItHoldsAndWritesThrough)
{
    WriteBytes(path, "[Config]\r\nA=1\r\n");
    TIniFile ini(path);
    std::string error;
    ASSERT_TRUE(ini.HoldCopy(error));
    WriteBytes(path, "[Config]\r\nA=2\r\nB=3\r\n");  // another process changes the file
    EXPECT_EQ(ini.ReadInteger("Config", "A", -1), 1) << "read once";
    EXPECT_FALSE(ini.ValueExists("Config", "B"));
    // The write has to start from the file as it is now, not from the held copy, which would bring
    // back A=1 and lose B. The new value goes into the copy as well, as the next read shows.
    ini.WriteString("Config", "C", "4");
    EXPECT_EQ(ReadBytes(path), "[Config]\r\nA=2\r\nB=3\r\nC=4\r\n") << "writes keep the other process's keys";
    EXPECT_EQ(ini.ReadInteger("Config", "C", -1), 4);
    ini.ForgetCopy();
    // With the copy dropped, the other process's value becomes visible.
    EXPECT_EQ(ini.ReadInteger("Config", "A", -1), 2);
}

TEST_F(IniFileTest, TakesNothingFromAFifoAndDoesNotWait)
{
    // An ordinary open for reading waits until somebody opens the other end of a FIFO. Nobody does
    // here, so a reader that did not guard against this would hang the test.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    TIniFile ini(path);
    std::string error;
    EXPECT_FALSE(ini.HoldCopy(error));
    EXPECT_EQ(error, path + " is a FIFO, not a file");
    EXPECT_EQ(ini.ReadString("Config", "Key", "fallback"), "fallback");
}

// Several processes write different keys of one file at the same time; every
// key of every process must be there at the end.
TEST_F(IniFileTest, ProcessesWritingDifferentKeysKeepEachOthersValues)
{
    constexpr int kProcesses = 4;
    constexpr int kKeys = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            // Each child has its own TIniFile, so what keeps the 160 keys together must work
            // between processes. Each write has to read, change and replace the file without
            // another process writing in between.
            TIniFile ini(path);
            for (int k = 0; k < kKeys; ++k) {
                try {
                    ini.WriteInteger("Config", "P" + std::to_string(p) + "K" + std::to_string(k), k);
                } catch (...) {
                    // The exception must not leave the child's loop, or the forked copy would
                    // carry on running the test program; it is reported through the exit status
                    // instead.
                    ++failures;
                }
            }
            // _exit skips the destructors and exit handlers inherited from the parent, which are
            // the parent's to run.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        // All children must have ended before the file is read, and a child killed by a signal
        // counts as a failure too.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TIniFile ini(path);
    for (int p = 0; p < kProcesses; ++p) {
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "P" + std::to_string(p) + "K" + std::to_string(k);
            EXPECT_EQ(ini.ReadInteger("Config", key, -1), k) << key;
        }
    }
}

} // namespace
