// The unit's wrapper hands the destination to the publisher by reference, so
// that the stream key of /etc/airlume/<name>.conf is on no command line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/ChildProcess.h"
#include "support/Nginx.h"
#include "support/Publisher.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// Each test writes a configuration into a temporary folder, starts the wrapper script as a child
// process and checks both the command line it built and what it left on disk. Environment
// variables point the wrapper at the test's own configuration, program and runtime folder. Three
// tests put print_args in the publisher's place and read the parameters back from its output; the
// last one streams with the real publisher to a local RTMP server. GoogleTest builds a new fixture
// for each test, so no test sees the folders of another.
const std::string kWrapper = std::string(AIRLUME_SOURCE_DIR) + "/packaging/airlume-service";
const std::string kPrintArgs = std::string(AIRLUME_BINARY_DIR) + "/tests/print_args";
// The part of the configuration that stays the same: WriteConf puts INSTANCE and DESTINATION in
// front of it, so the destination is all that differs between tests.
const std::string kRest = "WRITER_CONFIG=format='flv' video::codec='libx264' audio::codec='aac'\n"
                          "SINK=test pattern\nTYPE=OTHER\nFORMAT=240\nFRAME_RATE=30p\n";

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ServiceDestination : public ::testing::Test {
protected:
    void WriteConf(const std::string& destination)
    {
        std::ofstream(conf.File("s.conf"), std::ios::binary) << "INSTANCE=5\nDESTINATION=" << destination << "\n"
                                                             << kRest;
    }
    TProcessResult Run(const std::string& runtime)
    {
        // An empty runtime argument still sets XDG_RUNTIME_DIR, to nothing, which is how the case
        // without a runtime folder is made.
        return RunProcess({kWrapper, "s"}, 60s,
                          {"AIRLUME_CONF_DIR=" + conf.Path(), "AIRLUME_PROGRAM=" + kPrintArgs,
                           "AIRLUME_CONNECTION_CHECK_URL=", "XDG_RUNTIME_DIR=" + runtime});
    }
    // The second parameter the publisher was given.
    static std::string Destination(const TProcessResult& result)
    {
        const size_t first = result.out.find('\n');
        const size_t second = result.out.find('\n', first + 1);
        // print_args writes one <value> a line, so the value starts two past the first newline and
        // ends before the closing bracket. For "<5>\n<@f>\n" first is 3 and second is 8, which
        // gives substr(5, 2), "@f". With no newline at all, first + 1 wraps to 0 and the second
        // search fails too, so the npos tests must come before the arithmetic.
        return first == std::string::npos || second == std::string::npos
                   ? ""
                   : result.out.substr(first + 2, second - first - 3);
    }
    static unsigned Mode(const std::string& path)
    {
        struct stat st {};
        // lstat reports on a link itself and not on its target. The mask drops the file type and
        // keeps the permission and special bits; a missing path gives 0, which matches neither
        // mode expected below.
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    TTempDir conf{"airlume-conf"};
    TTempDir run{"airlume-run"};
};

TEST_F(ServiceDestination, IsWrittenIntoAPrivateFileOfTheRuntimeFolder)
{
    const std::string folder = run.File("airlume-service");
    const std::string file = folder + "/s.destination";
    // The second round finds the file of the first already in place, so it covers replacing as
    // well as creating. Both keys end in KEY, so one search of the output finds either.
    for (const std::string destination : {"rtmp://127.0.0.1/live/FIRSTKEY", "rtmp://127.0.0.1/live/SECONDKEY"}) {
        WriteConf(destination);
        const TProcessResult result = Run(run.Path());
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(Destination(result), "@" + file);
        EXPECT_EQ(result.out.find("KEY"), std::string::npos) << "the key is on the command line:\n" << result.out;
        EXPECT_EQ(ReadText(file), destination + "\n") << "a new start hands over the new destination";
        EXPECT_EQ(Mode(folder), 0700u);
        EXPECT_EQ(Mode(file), 0600u);
        EXPECT_EQ(FilesBelow(folder), std::vector<std::string>{file}) << "nothing half-written is left";
    }
}

TEST_F(ServiceDestination, AReferenceInTheConfigurationIsPassedOnAsItIs)
{
    WriteConf("@/etc/airlume/s.key");
    const TProcessResult result = Run(run.Path());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Destination(result), "@/etc/airlume/s.key");
    // A value that is already a reference needs no file, so not even the folder is made.
    EXPECT_FALSE(std::filesystem::exists(run.File("airlume-service")));
}

TEST_F(ServiceDestination, IsNeverWrittenWhereAnotherCouldReadIt)
{
    WriteConf("rtmp://127.0.0.1/live/KEY");
    // No runtime folder at all.
    TProcessResult result = Run("");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("no XDG_RUNTIME_DIR"), std::string::npos) << result.err;
    // print_args prints a line for each parameter, so empty output shows that it never ran.
    EXPECT_EQ(result.out, "") << "the publisher was started";
    // Its folder a link to somewhere else: nothing is written there.
    TTempDir elsewhere("airlume-elsewhere");
    // symlink fails when the name exists, so this also shows that the first run made nothing in
    // the fixture's runtime folder.
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), run.File("airlume-service").c_str()), 0);
    result = Run(run.Path());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("is not a folder of this user"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(FilesBelow(elsewhere.Path()).empty());
}

TEST_F(ServiceDestination, ARealPublisherStreamsWithTheKeyOnNoCommandLine)
{
    TNginxRtmp server;
    ASSERT_TRUE(server.Start()) << server.LastError();
    WriteConf(server.Url("UNITKEY5521"));
    TTempDir home("airlume-home");
    TChildProcess wrapper;
    // Started in the background, because the publisher must still be running when its command line
    // is read from /proc.
    ASSERT_TRUE(wrapper.Start({kWrapper, "s"}, home.File("output.txt"),
                              {"AIRLUME_CONF_DIR=" + conf.Path(), "AIRLUME_PROGRAM=" + std::string(AIRLUME_BINARY_DIR) +
                                   "/airlume", "XDG_RUNTIME_DIR=" + run.Path(), "XDG_CONFIG_HOME=" + home.Path(),
                               "QT_QPA_PLATFORM=offscreen", "AIRLUME_CONNECTION_CHECK_URL=http://127.0.0.1:9/"}));
    // The steady clock keeps the wait at 30 seconds even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (server.BytesIn("UNITKEY5521") <= 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_GT(server.BytesIn("UNITKEY5521"), 0) << ReadText(home.File("airlume/airlume5.LOG"));
    // The wrapper has become the publisher (exec): its command line is the one ps shows.
    const std::string cmdline = ReadText("/proc/" + std::to_string(wrapper.Pid()) + "/cmdline");
    // The parameters in /proc cmdline are separated by NUL bytes; ReadText keeps them and find
    // searches past them. The text has to be read before Stop, as the entry goes away with the
    // process.
    EXPECT_NE(cmdline.find("@" + run.File("airlume-service/s.destination")), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("UNITKEY5521"), std::string::npos) << cmdline;
    EXPECT_EQ(wrapper.Stop(SIGTERM, 10s), 0);
    // Read after the stop, so that messages printed while ending are searched too.
    EXPECT_EQ(ReadText(home.File("output.txt")).find("UNITKEY5521"), std::string::npos);
}

} // namespace
