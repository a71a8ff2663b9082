// Real publishers given their destination by reference (@FILE): the stream
// goes where the file says, and the key is nowhere a command line shows,
// while everything that names the destination (caption, replacement of an
// older publisher, airlume-ctl) works on what the file holds.
#include <gtest/gtest.h>

#include <fstream>

#include "diagnostics/HealthFile.h"
#include "support/Nginx.h"
#include "support/Publisher.h"

namespace {

using namespace std::chrono_literals;

// FLV serves the test that streams to the RTMP server; the tests whose destination is a path on
// disk use the MP4 string below.
const std::string kFlvConfig = "format='flv' video::codec='libx264' audio::codec='aac'";
const std::string kMp4Config = "format='mp4' video::codec='libx264' audio::codec='aac'";

// Copies until end of file instead of asking for a size first, which suits /proc entries, whose
// reported size is 0. A file that cannot be opened gives an empty string, so a caller looking for
// the absence of a text has to show as well that something was read.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Zero and negative counts both mean "keep waiting". The count is looked at before the deadline,
// so a stream that is already running gives true even with a timeout of zero.
bool WaitBytesIn(TNginxRtmp& server, const std::string& stream, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (server.BytesIn(stream) <= 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

class DestinationReferenceTest : public ::testing::Test {
protected:
    // The temporary stream closes at the end of the statement, so the content is written out
    // before a publisher is started on it. Binary mode keeps line ends and trailing blanks just as
    // the test spells them.
    void WriteDestination(const std::string& name, const std::string& content)
    {
        std::ofstream(files.File(name), std::ios::binary) << content;
    }

    // gtest builds a new fixture for each test, so no runtime file or recording carries over from
    // one test to the next. Publishers are locals of the test bodies and are gone before these
    // folders are.
    TTempDir run{"airlume-run"};
    TTempDir files{"airlume-dest"};
    TTempDir out{"airlume-rec"};
};

TEST_F(DestinationReferenceTest, StreamsWhereTheFileSaysWithTheKeyOutOfTheCommandLine)
{
    TNginxRtmp server;
    ASSERT_TRUE(server.Start()) << server.LastError();
    const std::string key = "FILEKEY7731";
    // A trailing blank, a CRLF and a second line surround the destination on purpose. If any of
    // them stayed in the URL, the stream name would no longer be the bare key and the wait for
    // bytes under that key would time out.
    WriteDestination("studio", server.Url(key) + " \r\n# the key of studio A\n");
    TPublisher publisher(run.Path());
    ASSERT_TRUE(publisher.Start({"5", "@" + files.File("studio"), kFlvConfig, "test pattern", "OTHER", "240", "30p"}));
    ASSERT_TRUE(WaitBytesIn(server, key, 30s)) << publisher.Log(5);
    ASSERT_TRUE(publisher.WaitControllable());

    // The arguments stand here separated by NUL bytes, which a std::string holds and searches like
    // other characters. Finding the reference first proves that the text was read and belongs to
    // this publisher; only then does the missing key mean something.
    const std::string cmdline = ReadText("/proc/" + std::to_string(publisher.Pid()) + "/cmdline");
    EXPECT_NE(cmdline.find("@" + files.File("studio")), std::string::npos);
    EXPECT_EQ(cmdline.find(key), std::string::npos) << "the key is in the process list";

    // The caption and the health file name the destination read, masked as ever.
    const std::string masked = server.Url("****");
    const TProcessResult list = RunAirlumeCtl(run.Path(), {"list"});
    EXPECT_NE(list.out.find("AmbreloTech Airlume - Stream: " + masked), std::string::npos) << list.out;
    EXPECT_NE(publisher.ReadFile(HealthFileName(5)).find("\"destination\": \"" + masked + "\""), std::string::npos)
        << publisher.ReadFile(HealthFileName(5));
    EXPECT_TRUE(publisher.LogHas(5, "Dest.: " + masked)) << publisher.Log(5);

    // airlume-ctl names the stream by the same file.
    const TProcessResult stop = RunAirlumeCtl(run.Path(), {"stop", "@" + files.File("studio")});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_EQ(publisher.WaitExit(10s), 0);
    // The log, the output and the health file are read again after the exit, so what the shutdown
    // wrote is searched too.
    for (const std::string& shown : {list.out + list.err, publisher.Log(5), publisher.Output(),
                                     publisher.ReadFile(HealthFileName(5))})
        EXPECT_EQ(shown.find(key), std::string::npos) << shown;
}

TEST_F(DestinationReferenceTest, ReplacesAnOlderPublisherOfTheSameDestinationHoweverItWasGiven)
{
    // "a" and "a-again" hold one path with different white space after it, so their publishers
    // match only if the trimmed content is compared, not the file names or the raw text. "b" is
    // the control.
    WriteDestination("a", out.File("a") + "\n");
    WriteDestination("a-again", out.File("a") + "\t\n");
    WriteDestination("b", out.File("b") + "\n");
    // The four share one runtime folder but get different instance numbers (91 to 94), so a
    // replacement can only come from the destination being the same.
    TPublisher byFile(run.Path()), other(run.Path()), byName(run.Path()), again(run.Path());
    ASSERT_TRUE(byFile.Start({"91", "@" + files.File("a"), kMp4Config, "test pattern", "OTHER", "240", "30p"}));
    ASSERT_TRUE(byFile.WaitControllable()) << byFile.Log(91);
    ASSERT_TRUE(other.Start({"93", "@" + files.File("b"), kMp4Config, "test pattern", "OTHER", "240", "30p"}));
    ASSERT_TRUE(other.WaitControllable()) << other.Log(93);

    // The same destination given as text replaces the one that read it from a file...
    ASSERT_TRUE(byName.Start({"92", out.File("a"), kMp4Config, "test pattern", "OTHER", "240", "30p"}));
    // Exit code 1 tells a replaced publisher from one stopped through airlume-ctl, which ends with
    // 0 as checked below.
    EXPECT_EQ(byFile.WaitExit(20s), 1) << byFile.Log(91);
    ASSERT_TRUE(byName.WaitControllable()) << byName.Log(92);
    // ...and is replaced in turn by one that reads it from another file.
    ASSERT_TRUE(again.Start({"94", "@" + files.File("a-again"), kMp4Config, "test pattern", "OTHER", "240", "30p"}));
    EXPECT_EQ(byName.WaitExit(20s), 1) << byName.Log(92);
    ASSERT_TRUE(again.WaitControllable()) << again.Log(94);
    EXPECT_TRUE(other.Running()) << "another destination is not touched";

    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"stop", "--wait", "94"}).exitCode, 0);
    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"stop", "--wait", "93"}).exitCode, 0);
    EXPECT_EQ(again.WaitExit(10s), 0);
    EXPECT_EQ(other.WaitExit(10s), 0);
}

TEST_F(DestinationReferenceTest, AFileThatCannotBeUsedEndsTheStartAsAMissingDestination)
{
    WriteDestination("empty", "\n");
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and here
    // nobody does.
    ASSERT_EQ(mkfifo(files.File("fifo").c_str(), 0600), 0);
    const struct {
        std::string file;
        std::string reason;
    } cases[] = {
        {files.File("missing"), "No such file or directory"},
        {files.File("empty"), "its first line holds no destination"},
        {files.File("fifo"), "it is a FIFO, not a file"},   // nobody writes into it: the start must not hang
    };
    for (const auto& c : cases) {
        TPublisher publisher(run.Path());
        ASSERT_TRUE(publisher.Start({"91", "@" + c.file, kMp4Config, "test pattern", "OTHER", "240", "30p"}));
        // The time limit is part of the check: a start stuck on the FIFO fails here instead of
        // blocking the test run.
        EXPECT_EQ(publisher.WaitExit(15s), 2) << c.file;  // a missing destination
        // The line carries the path of the file, so a line from an earlier case, which ran under
        // the same instance number, cannot satisfy a later one.
        const std::string line = "Destination file not read: " + c.file + ": " + c.reason;
        EXPECT_TRUE(publisher.LogHas(91, line)) << publisher.Log(91);
        EXPECT_NE(publisher.Output().find("airlume: " + line), std::string::npos) << publisher.Output();
        // The line ends on both sides make this match a whole line of the status file, not a part
        // of some longer text.
        EXPECT_NE(publisher.Status(91).find("\r\nERRO\r\n"), std::string::npos) << publisher.Status(91);
        EXPECT_FALSE(publisher.LogHas(91, "Dest.:")) << "no writer was opened";
    }
    EXPECT_TRUE(FilesBelow(out.Path()).empty());
}

} // namespace
