// The systemd template unit and the wrapper that turns /etc/airlume/<name>.conf
// into the publisher's command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/ChildProcess.h"
#include "support/Publisher.h"
#include "support/Requirement.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The shipped unit is checked with systemd-analyze, and the wrapper is run on configurations that
// WriteConf puts into a temporary folder. RunWrapper gives it that folder, the program to start
// and a runtime folder, then waits for its exit and returns status and output. With print_args as
// the program, the output is the parameter list itself, so quoting and expansion can be compared
// exactly. The last two tests start the real publisher and look at its recording, its log and its
// exit status.
const std::string kPackaging = std::string(AIRLUME_SOURCE_DIR) + "/packaging/";
const std::string kWrapper = kPackaging + "airlume-service";

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TProcessResult RunWrapper(const TTempDir& confDir, const std::string& name, const std::string& program,
                          const std::vector<std::string>& env = {})
{
    // The wrapper hands the destination over in the runtime folder: the test's own.
    std::vector<std::string> all{"AIRLUME_CONF_DIR=" + confDir.Path(), "AIRLUME_PROGRAM=" + program,
                                 "AIRLUME_CONNECTION_CHECK_URL=", "XDG_RUNTIME_DIR=" + confDir.File("run")};
    // The caller's entries go after the defaults and may repeat a name: the tests with the real
    // publisher give XDG_RUNTIME_DIR and AIRLUME_CONNECTION_CHECK_URL again.
    all.insert(all.end(), env.begin(), env.end());
    return RunProcess({kWrapper, name}, 60s, all);
}

void WriteConf(const TTempDir& dir, const std::string& name, const std::string& text)
{
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the wrapper starts. A second call with the same name replaces the text, which the
    // connection check test uses.
    std::ofstream(dir.Path() + "/" + name + ".conf", std::ios::binary) << text;
}

TEST(ServiceUnit, SystemdAnalyzeVerifiesIt)
{
    const std::string analyze = FindProgram("systemd-analyze");
    AIRLUME_REQUIRE(!analyze.empty(), "systemd-analyze (Debian package systemd) is not installed");
    // The unit as shipped, with its program where this tree keeps it (verify wants it to exist).
    TTempDir dir("airlume-unit");
    const std::string unit = std::regex_replace(ReadText(kPackaging + "airlume@.service"),
                                                std::regex("/usr/lib/airlume/airlume-service"), kWrapper);
    std::ofstream(dir.Path() + "/airlume@.service", std::ios::binary) << unit;
    // The file on disk is the template airlume@.service; naming the instance studio makes systemd
    // load the template with a real instance name. --man=no leaves out the check that the manual
    // pages exist.
    const TProcessResult result = RunProcess({analyze, "verify", "--man=no", dir.Path() + "/airlume@studio.service"}, 60s);
    EXPECT_TRUE(result.Succeeded()) << result.out << result.err;
    // A warning need not change the exit status, so silence is asked for as well.
    EXPECT_EQ(result.out + result.err, "");
}

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters and digits; the complaint is a part of the error text, not the whole of it.
struct TBadConf {
    const char* name;
    const char* text;
    const char* complaint;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TBadConf. Failures then show the row's name in place of its raw bytes.
void PrintTo(const TBadConf& c, std::ostream* os) { *os << c.name; }

class ServiceBadConf : public ::testing::TestWithParam<TBadConf> {};

TEST_P(ServiceBadConf, IsRefusedWithoutRunningThePublisher)
{
    TTempDir dir("airlume-conf");
    WriteConf(dir, "s", GetParam().text);
    const TProcessResult result = RunWrapper(dir, "s", std::string(AIRLUME_BINARY_DIR) + "/tests/print_args");
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find(GetParam().complaint), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "") << "the publisher was started";
}

// A configuration with the optional keys left out, which gives exactly six parameters. It ends in
// a newline so that a test can append another line.
const std::string kGood = "INSTANCE=5\nDESTINATION=x\nWRITER_CONFIG=y\nSINK=test pattern\nTYPE=OTHER\nFORMAT=720\n";

// Some rows lack required keys besides their own mistake, so each looks just for its own
// complaint. MissingSink is complete but for SINK, and InstanceNotANumber holds text that a shell
// would run if the value were evaluated.
INSTANTIATE_TEST_SUITE_P(Table, ServiceBadConf, ::testing::Values(
    TBadConf{"UnknownKey", "INSTANCE=5\nSTREAM=x\n", "unknown key STREAM"},
    TBadConf{"NotKeyValue", "INSTANCE 5\n", "not a KEY=value line"},
    TBadConf{"LowerCaseKey", "instance=5\n", "not a KEY=value line"},
    TBadConf{"Twice", "INSTANCE=5\nINSTANCE=6\n", "given twice"},
    TBadConf{"MissingSink", "INSTANCE=5\nDESTINATION=x\nWRITER_CONFIG=y\nTYPE=OTHER\nFORMAT=720\n", "SINK is missing"},
    TBadConf{"InstanceNotANumber", "INSTANCE=$(id)\nDESTINATION=x\nWRITER_CONFIG=y\nSINK=s\nTYPE=OTHER\nFORMAT=720\n",
             "INSTANCE is not a number"},
    TBadConf{"Empty", "", "INSTANCE is missing"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceWrapper, RefusesANameThatLeavesTheFolder)
{
    TTempDir dir("airlume-conf");
    // A path upwards, an empty name, a subfolder and a leading dot. /bin/echo ends with 0, so the
    // expected 2 cannot come from it.
    for (const std::string name : {"../etc/passwd", "", "a/b", ".hidden"}) {
        const TProcessResult result = RunWrapper(dir, name, "/bin/echo");
        EXPECT_EQ(result.exitCode, 2) << name << ": " << result.err;
    }
}

TEST(ServiceWrapper, PassesEveryValueAsOneParameterWithNothingExpanded)
{
    TTempDir dir("airlume-conf");
    TTempDir marker("airlume-marker");
    const std::string planted = marker.Path() + "/planted";
    // Mixes CR LF and LF line ends, a comment, an empty line and both kinds of quotes. If the
    // value of DESTINATION were ever expanded by a shell, touch would create the planted file,
    // whose absence is checked at the end.
    WriteConf(dir, "studio-a",
              "# comment\r\n\r\nINSTANCE=5\r\nDESTINATION=\"rtmp://h/live/$(touch " + planted + ")\"\n"
              "WRITER_CONFIG=format='flv' video::codec='libx264'\nSINK='test pattern'\nTYPE=OTHER\nFORMAT=2K DCI\n"
              "FRAME_RATE=\nFACEBOOK_MODE=\nEXTRAS=`id` ${HOME} *\nEND_TIME=\n");
    const TProcessResult result = RunWrapper(dir, "studio-a", std::string(AIRLUME_BINARY_DIR) + "/tests/print_args");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The destination by reference: the file holds it as written.
    const std::string handedOver = dir.File("run/airlume-service/studio-a.destination");
    // Quotes around a whole value are taken off, but those inside WRITER_CONFIG stay. The empty
    // FRAME_RATE and FACEBOOK_MODE still print <> because EXTRAS follows and must keep its
    // position; the empty END_TIME comes last and gives no parameter.
    EXPECT_EQ(result.out, "<5>\n<@" + handedOver + ">\n<format='flv' video::codec='libx264'>\n"
                          "<test pattern>\n<OTHER>\n<2K DCI>\n<>\n<>\n<`id` ${HOME} *>\n");
    EXPECT_EQ(ReadText(handedOver), "rtmp://h/live/$(touch " + planted + ")\n");
    EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST(ServiceWrapper, ConnectionCheckPageReachesThePublishersEnvironmentOnly)
{
    TTempDir dir("airlume-conf");
    // RunWrapper sets the variable to nothing, so the line in square brackets can only come from
    // this key. The angle brackets show that the key adds no parameter.
    WriteConf(dir, "s", kGood + "CONNECTION_CHECK_URL=http://192.0.2.7/probe\n");
    TProcessResult result = RunWrapper(dir, "s", std::string(AIRLUME_BINARY_DIR) + "/tests/print_args");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string x = "<@" + dir.File("run/airlume-service/s.destination") + ">\n";
    EXPECT_EQ(result.out, "<5>\n" + x + "<y>\n<test pattern>\n<OTHER>\n<720>\n[http://192.0.2.7/probe]\n");

    WriteConf(dir, "s", kGood + "CONNECTION_CHECK_URL=\n");
    result = RunWrapper(dir, "s", std::string(AIRLUME_BINARY_DIR) + "/tests/print_args");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // print_args treats an empty variable like an unset one, so this shows that no page is passed
    // on, not which of the two it was.
    EXPECT_EQ(result.out, "<5>\n" + x + "<y>\n<test pattern>\n<OTHER>\n<720>\n");
}

TEST(ServiceWrapper, StartsARealPublisherThatRecordsAndEndsOnTime)
{
    TTempDir dir("airlume-conf");
    TTempDir config("airlume-home");
    TTempDir out("airlume-rec");
    // Instance 0 records, so its destination is a folder. END_TIME lets the publisher end by
    // itself, which RunWrapper waits for within its 60 seconds.
    WriteConf(dir, "rec",
              "INSTANCE=0\nDESTINATION=" + out.Path() + "\nWRITER_CONFIG=format='mp4' video::codec='libx264' "
              "audio::codec='aac'\nSINK=test pattern\nTYPE=OTHER\nFORMAT=240\nFRAME_RATE=30p\nEND_TIME=" +
                  EndTimeIn(4) + "\n");
    const TProcessResult result = RunWrapper(
        dir, "rec", std::string(AIRLUME_BINARY_DIR) + "/airlume",
        {"XDG_CONFIG_HOME=" + config.Path(), "XDG_RUNTIME_DIR=" + config.Path() + "/run", "QT_QPA_PLATFORM=offscreen",
         "AIRLUME_CONNECTION_CHECK_URL=http://127.0.0.1:9/"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto files = FilesBelow(out.Path());
    // Must be an ASSERT, since the next line indexes the first file.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GT(std::filesystem::file_size(files[0]), 1000u);
    EXPECT_NE(ReadText(config.Path() + "/airlume/airlume0.LOG").find("Airlume Start"), std::string::npos);
}

// What the unit's Restart=on-failure reads: the publisher's own status comes
// through the wrapper, 2 for a stream that cannot start, 0 for an end on time.
TEST(ServiceWrapper, ThePublishersExitStatusReachesTheServiceManager)
{
    TTempDir dir("airlume-conf");
    TTempDir config("airlume-home");
    // The configuration has the keys and form the wrapper asks for, so it is the publisher that
    // turns down the destination.
    WriteConf(dir, "bad",
              "INSTANCE=5\nDESTINATION=not-a-url\nWRITER_CONFIG=format='flv' video::codec='libx264' "
              "audio::codec='aac'\nSINK=test pattern\nTYPE=OTHER\nFORMAT=240\nFRAME_RATE=30p\n");
    const TProcessResult result = RunWrapper(
        dir, "bad", std::string(AIRLUME_BINARY_DIR) + "/airlume",
        {"XDG_CONFIG_HOME=" + config.Path(), "XDG_RUNTIME_DIR=" + config.Path() + "/run", "QT_QPA_PLATFORM=offscreen",
         "AIRLUME_CONNECTION_CHECK_URL=http://127.0.0.1:9/"});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    // The wrapper's own refusals also end with 2, so the message is needed to tell that this one
    // came from the publisher.
    EXPECT_NE(result.err.find("a streaming instance sends to a URL"), std::string::npos) << result.err;
}

} // namespace
