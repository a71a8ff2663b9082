// A real publisher's health file, and airlume-ctl's list and metrics read from it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "diagnostics/FileReplace.h"
#include "diagnostics/HealthFile.h"
#include "support/Exposition.h"
#include "support/HealthReader.h"
#include "support/Nginx.h"
#include "support/Publisher.h"

namespace {

using namespace std::chrono_literals;

// These tests run real publishers and hold what their health files say against what airlume-ctl
// prints. A publisher and airlume-ctl share nothing but the run folder, which both are given. A
// test usually starts a publisher, waits until its health file meets a condition, runs
// airlume-ctl, then ends the process and checks its exit status. The conditions matter: the file
// changes while it is being read, so exact figures are compared only where they stand still.
const std::string kMp4Config = "format='mp4' video::codec='libx264' audio::codec='aac'";

// gtest builds a new fixture for each test, so no record of an earlier publisher shows up in a
// later list. The publishers are locals of the test bodies and are therefore destroyed before
// these folders.
class HealthTest : public ::testing::Test {
protected:
    TTempDir run{"airlume-run"};
    TTempDir out{"airlume-rec"};
    TTempDir textfile{"airlume-textfile"};
};

// The health file is read before and after airlume-ctl runs, and the printed figures must fall
// between the two readings.
TEST_F(HealthTest, MetricsGiveTheFiguresOfTheRunningPublishersHealthFile)
{
    TPublisher publisher(run.Path());
    ASSERT_TRUE(publisher.Start({"0", out.Path(), kMp4Config, "test pattern", "OTHER", "240", "30p"}));
    // More than 30 pictures is over a second at 30p, enough for the processor time checked below
    // to have left zero.
    THealth before;
    ASSERT_TRUE(WaitHealth(publisher, 0, before, [](const THealth& h) { return h.framesIn > 30; }))
        << publisher.Log(0);
    EXPECT_EQ(before.state, kHealthRunning);
    EXPECT_EQ(before.pid, publisher.Pid());
    EXPECT_EQ(before.destination, out.Path());
    // 1 << 20 is 1 MiB. A figure given by mistake in pages or kilobytes would normally stay below
    // it.
    EXPECT_GT(before.residentBytes, 1 << 20);
    EXPECT_GT(before.cpuSeconds, 0);
    EXPECT_TRUE(before.lastError.empty()) << before.lastError;

    // This run has to stay between the two reads, or the range checked below no longer encloses
    // its figures.
    const TProcessResult metrics = RunAirlumeCtl(run.Path(), {"metrics"});
    THealth after;
    ASSERT_TRUE(ReadHealth(publisher, 0, after));
    ASSERT_EQ(metrics.exitCode, 0) << metrics.err;
    const TExposition e = ReadExposition(metrics.out);
    EXPECT_TRUE(e.problems.empty()) << ::testing::PrintToString(e.problems) << metrics.out;
    const std::map<std::string, std::string> labels = {{"instance", "0"}, {"destination", out.Path()}};
    EXPECT_EQ(e.Value("airlume_process_id", labels), publisher.Pid());
    EXPECT_EQ(e.Value("airlume_state", {{"instance", "0"}, {"state", "running"}}), 1);
    // The file is rewritten every second: what metrics read lies between the two reads around it.
    const std::pair<const char*, std::pair<double, double>> figures[] = {
        {"airlume_frames_in_total", {double(before.framesIn), double(after.framesIn)}},
        {"airlume_time_on_air_seconds", {before.timeOnAir, after.timeOnAir}},
        {"airlume_cpu_seconds_total", {before.cpuSeconds, after.cpuSeconds}},
        {"airlume_soft_restarts_total", {double(before.softRestarts), double(after.softRestarts)}},
        {"airlume_full_restarts_total", {double(before.fullRestarts), double(after.fullRestarts)}},
    };
    // These figures only grow. With 45 pictures before and 75 after, 45 to 75 passes; if the file
    // was not rewritten in between, both ends are equal and the value must match exactly.
    for (const auto& [name, range] : figures) {
        const double value = e.Value(name, labels);
        EXPECT_GE(value, range.first) << name;
        EXPECT_LE(value, range.second) << name;
    }

    // Compared with the second read, so at least one rewrite must have happened after it.
    THealth later;
    EXPECT_TRUE(WaitHealth(publisher, 0, later, [&](const THealth& h) { return h.written > after.written; }, 5s))
        << "the health file is rewritten every second";

    const TProcessResult json = RunAirlumeCtl(run.Path(), {"list", "--json"});
    // A plain text search, so it also fixes the order of the keys and the spacing between them.
    EXPECT_NE(json.out.find("\"health\": {\"state\": \"running\", \"pid\": " + std::to_string(publisher.Pid())),
              std::string::npos)
        << json.out;
    const TProcessResult table = RunAirlumeCtl(run.Path(), {"list"});
    EXPECT_NE(table.out.find("running"), std::string::npos) << table.out;

    // The option takes a folder; the name airlume.prom inside it is airlume-ctl's own choice.
    ASSERT_EQ(RunAirlumeCtl(run.Path(), {"metrics", "--textfile", textfile.Path()}).exitCode, 0);
    std::string prom, error;
    ASSERT_TRUE(ReadWholeFile(textfile.Path() + "/airlume.prom", prom, error)) << error;
    EXPECT_TRUE(ReadExposition(prom).problems.empty()) << prom;
    EXPECT_EQ(ReadExposition(prom).Value("airlume_process_id", labels), publisher.Pid());
    struct stat st {};
    ASSERT_EQ(stat((textfile.Path() + "/airlume.prom").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions; the last 4 is what lets other
    // users read the file.
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "node_exporter runs as a user of its own";

    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"stop", "--wait", "0"}).exitCode, 0);
    EXPECT_EQ(publisher.WaitExit(10s), 0);
}

// Two parts of the address are secret, the last piece of the path and the query. Both must be
// masked, while server and application stay readable.
TEST_F(HealthTest, AnUnreachableServerShowsAsReconnectingWithItsErrorAndNoKey)
{
    TPublisher publisher(run.Path());
    const std::string url = "rtmp://127.0.0.1:9/live/secretKey123?token=abc";
    // A configuration the writer takes: one it refuses never reaches the server ("failing", below).
    ASSERT_TRUE(publisher.Start({"7", url, "format='flv' video::codec='libx264'", "test pattern", "OTHER", "240",
                                 "30p"}));
    THealth health;
    // Waiting for the error rather than for the state means the first failed connection has
    // already been recorded when the state is checked.
    ASSERT_TRUE(WaitHealth(publisher, 7, health, [](const THealth& h) { return !h.lastError.empty(); }))
        << publisher.Log(7);
    EXPECT_GT(health.lastErrorTime, 0);
    EXPECT_EQ(health.state, kHealthReconnecting);
    // The raw text is searched, not the parsed fields, so a key that slipped into any field would
    // be found.
    const std::string text = publisher.ReadFile(HealthFileName(7));
    EXPECT_EQ(text.find("secretKey123"), std::string::npos) << text;
    EXPECT_EQ(text.find("abc"), std::string::npos) << text;
    EXPECT_EQ(health.destination, "rtmp://127.0.0.1:9/live/****?****");
    const TProcessResult metrics = RunAirlumeCtl(run.Path(), {"metrics"});
    EXPECT_EQ(metrics.out.find("secretKey123"), std::string::npos) << metrics.out;
    publisher.Stop();
}

// A publisher killed outright cannot say so: airlume-ctl finds its process
// gone (pid and start time) and says "gone" rather than the "running" the
// publisher last wrote, until the next publisher clears its record.
TEST_F(HealthTest, AKilledPublisherIsGoneInListAndMetrics)
{
    TPublisher publisher(run.Path());
    ASSERT_TRUE(publisher.Start({"0", out.Path(), kMp4Config, "test pattern", "OTHER", "240", "30p"}));
    THealth health;
    ASSERT_TRUE(WaitHealth(publisher, 0, health, [](const THealth& h) { return h.state == kHealthRunning; }))
        << publisher.Log(0);
    // Killed before airlume-ctl could reach it, the publisher might leave no record for list to
    // report.
    ASSERT_TRUE(publisher.WaitControllable());
    // Kept now, because the checks below need it after the process has ended.
    const pid_t pid = publisher.Pid();
    publisher.Signal(SIGKILL);
    // This also reaps the child. Until its parent waits for it, a killed process remains as a
    // zombie and its pid still exists. The status is ignored, since a killed process has no exit
    // code of its own to judge.
    publisher.WaitExit(5s);
    ASSERT_TRUE(ReadHealth(publisher, 0, health));
    EXPECT_EQ(health.state, kHealthRunning) << "what the file says; a dead process writes nothing";

    const TProcessResult table = RunAirlumeCtl(run.Path(), {"list"});
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_NE(table.out.find(std::to_string(pid)), std::string::npos) << table.out;
    // The spaces make this match a whole table column, not part of a longer word.
    EXPECT_NE(table.out.find(" gone "), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find("running"), std::string::npos) << table.out;
    const TProcessResult json = RunAirlumeCtl(run.Path(), {"list", "--json"});
    EXPECT_NE(json.out.find("\"health\": {\"state\": \"gone\", \"pid\": " + std::to_string(pid)), std::string::npos)
        << json.out;
    // The state is one series per state name: the current one is 1 and the others are 0, so both
    // must change together.
    const TExposition e = ReadExposition(RunAirlumeCtl(run.Path(), {"metrics"}).out);
    EXPECT_TRUE(e.problems.empty()) << ::testing::PrintToString(e.problems);
    EXPECT_EQ(e.Value("airlume_state", {{"instance", "0"}, {"state", "gone"}}), 1);
    EXPECT_EQ(e.Value("airlume_state", {{"instance", "0"}, {"state", "running"}}), 0);
    EXPECT_EQ(e.Value("airlume_process_id", {{"instance", "0"}}), pid);
    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"stop", "0"}).exitCode, 1) << "nothing to stop";

    // The same run folder and the same instance number, so this start meets the dead publisher's
    // record.
    TPublisher next(run.Path());
    ASSERT_TRUE(next.Start({"0", out.Path(), kMp4Config, "test pattern", "OTHER", "240", "30p"}));
    ASSERT_TRUE(next.WaitControllable());
    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"list"}).out.find(" gone "), std::string::npos) << "its record is cleared";
    next.Signal(SIGTERM);
    EXPECT_EQ(next.WaitExit(10s), 0);
}

// Every orderly end leaves "ended" and the exit code as the health file's last
// word, never "ending" or "running".
struct TEndCase {
    // Names the test case and also selects the action in the test body. A name that matches no
    // branch there starts no ending, and the wait for the exit runs out.
    const char* name;
    // Expected twice: from the process itself and in its health file.
    int exitCode;
};

// gtest finds this by argument lookup and shows the name in place of the struct's raw bytes.
void PrintTo(const TEndCase& c, std::ostream* os)
{
    *os << c.name;
}

// HealthTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class HealthEnd : public HealthTest, public ::testing::WithParamInterface<TEndCase> {};

// Brings a publisher to the running state, ends it in the way the case names, and reads the health
// file only after the exit, when nothing can rewrite it.
TEST_P(HealthEnd, TheLastWordIsEndedWithTheExitCode)
{
    const TEndCase& c = GetParam();
    const std::string name = c.name;
    TPublisher publisher(run.Path()), second(run.Path());
    // For EndTime the start, the running state and the control check must all fit before the end
    // time, which is four seconds away.
    ASSERT_TRUE(publisher.Start({"0", out.Path(), kMp4Config, "test pattern", "OTHER", "240", "30p", "", "",
                                 name == "EndTime" ? EndTimeIn(4) : ""}));
    THealth health;
    ASSERT_TRUE(WaitHealth(publisher, 0, health, [](const THealth& h) { return h.state == kHealthRunning; }))
        << publisher.Log(0);
    ASSERT_TRUE(publisher.WaitControllable());
    const pid_t pid = publisher.Pid();
    if (name == "Sigterm") {
        publisher.Signal(SIGTERM);
    } else if (name == "CtlStop") {
        EXPECT_EQ(RunAirlumeCtl(run.Path(), {"stop", "0"}).exitCode, 0);
    } else if (name == "Replaced") {
        // Nothing is sent to the first publisher: the start of the second, in the same run and
        // recording folders, must end it.
        ASSERT_TRUE(second.Start({"91", out.Path(), kMp4Config, "test pattern", "OTHER", "240", "30p"}));
    }
    EXPECT_EQ(publisher.WaitExit(30s), c.exitCode) << publisher.Log(0);
    ASSERT_TRUE(ReadHealth(publisher, 0, health));
    EXPECT_EQ(health.state, kHealthEnded);
    EXPECT_EQ(health.exitCode, c.exitCode);
    EXPECT_EQ(health.pid, pid);
    // The replacing publisher is still running and has to be ended as well.
    if (name == "Replaced") {
        second.Signal(SIGTERM);
        EXPECT_EQ(second.WaitExit(10s), 0);
    }
}

// An end that was asked for leaves 0; being replaced by another publisher leaves 1.
INSTANTIATE_TEST_SUITE_P(Table, HealthEnd, ::testing::Values(
    TEndCase{"Sigterm", 0},
    TEndCase{"CtlStop", 0},
    TEndCase{"EndTime", 0},
    TEndCase{"Replaced", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A configuration no part of FFmpeg takes is refused at the open: the first
// health file already says "failing" and why, not "reconnecting".
TEST_F(HealthTest, ARefusedConfigurationIsFailingWithItsReasonFromTheFirstHealthFile)
{
    TPublisher publisher(run.Path());
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/live/secretKey";
    ASSERT_TRUE(publisher.Start({"7", url, "format='flv' video::codec='libx264' no_such_option='1'", "test pattern",
                                 "OTHER", "240", "30p"}));
    THealth first;
    // The condition asks only for this process's pid, not for a state, so a wrong first state is
    // caught here instead of being waited out.
    ASSERT_TRUE(WaitHealth(publisher, 7, first, [&](const THealth& h) { return h.pid == publisher.Pid(); }))
        << publisher.Log(7);
    EXPECT_EQ(first.state, kHealthFailing);
    EXPECT_NE(first.lastError.find("no_such_option"), std::string::npos) << first.lastError;
    EXPECT_EQ(first.lastError.find("secretKey"), std::string::npos) << first.lastError;
    THealth later;
    // Passing means the wait ran out, so this line takes the full 8 seconds, during which the file
    // is rewritten about eight times.
    EXPECT_FALSE(WaitHealth(publisher, 7, later, [](const THealth& h) { return h.state != kHealthFailing; }, 8s))
        << "it stays failing: " << later.state;
    publisher.Signal(SIGTERM);
    // A failing output does not change the status of an end by signal.
    EXPECT_EQ(publisher.WaitExit(10s), 0);
}

// No picture has reached the output: "starting", not "running".
TEST_F(HealthTest, NothingWrittenYetIsStarting)
{
    TPublisher publisher(run.Path());
    ASSERT_TRUE(publisher.Start({"0", out.Path(), kMp4Config, "no such camera", "OTHER", "240", "30p"}));
    ASSERT_TRUE(publisher.WaitLog(0, "Sink 'no such camera' not found", 30s)) << publisher.Log(0);
    THealth health;
    // Time on air counts on without pictures, so a value above 3 shows that the state has lasted
    // and was not just caught at start-up.
    ASSERT_TRUE(WaitHealth(publisher, 0, health, [&](const THealth& h) { return h.timeOnAir > 3; }))
        << publisher.Log(0);
    EXPECT_EQ(health.state, kHealthStarting);
    EXPECT_EQ(health.framesIn, 0);
    publisher.Signal(SIGTERM);
    EXPECT_EQ(publisher.WaitExit(10s), 0);
}

// Separates the exit codes: 0 for a valid request even when there is nothing to report, 2 for a
// wrong command line, 1 for a correct one that could not be carried out.
TEST_F(HealthTest, MetricsOfNobodyAndUsage)
{
    const TProcessResult none = RunAirlumeCtl(run.Path(), {"metrics"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(ReadExposition(none.out).problems.empty()) << none.out;
    EXPECT_TRUE(ReadExposition(none.out).samples.empty()) << none.out;
    // The option lacks its folder here; the next two lines give it to a command that does not take
    // it, and give metrics an instance number it does not accept.
    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"metrics", "--textfile"}).exitCode, 2);
    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"list", "--textfile", textfile.Path()}).exitCode, 2);
    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"metrics", "5"}).exitCode, 2);
    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"metrics", "--textfile", textfile.Path() + "/missing/folder"}).exitCode, 1);
}

} // namespace
