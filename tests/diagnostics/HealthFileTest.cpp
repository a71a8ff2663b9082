// The health file's JSON and its Prometheus form: what a supervisor reads
// must survive any text a publisher was given, and scrape cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "diagnostics/HealthFile.h"
#include "diagnostics/HealthMetrics.h"
#include "support/ChildProcess.h"
#include "support/Exposition.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The counters from breaks to reconnects all hold different numbers, so two fields swapped while
// writing or reading would show. The exit code and the list of destinations keep their defaults
// for the tests that set them.
THealth Sample(const std::string& destination, const std::string& lastError)
{
    THealth h;
    h.state = kHealthReconnecting;
    h.pid = 4242;
    h.instance = 5;
    h.destination = destination;
    h.timeOnAir = 3723.5;
    h.framesIn = 111694;
    h.breaks = 3;
    h.overflows = 2;
    h.buffered = 7;
    h.softRestarts = 1;
    h.fullRestarts = 4;
    h.reconnects = 6;
    h.lastError = lastError;
    // An empty text means that no error has happened, and its time is then 0.
    h.lastErrorTime = lastError.empty() ? 0 : 1767225600;
    h.encoderLevel = 2;
    h.cpuSeconds = 12.25;
    h.residentBytes = 123456789;
    h.written = 1767225601;
    return h;
}

TEST(HealthJson, EveryFigureSurvivesTheRoundTrip)
{
    const std::string texts[] = {
        "rtmp://127.0.0.1/live/****",
        "quote \" and backslash \\ and tab\tend",
        "control \x01\x1f\x7f bytes",
        "UTF-8: câmera ✓ 🎥",
        "",
    };
    for (const std::string& text : texts) {
        const THealth h = Sample(text, text);
        THealth back;
        std::string error;
        const std::string json = FormatHealthJson(h);
        ASSERT_TRUE(ParseHealthJson(json, back, error)) << error << "\n" << json;
        // The first line feed found must be the last byte. A raw one inside a text would be found
        // earlier, and a missing one gives npos, so either case fails.
        EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line: " << json;
        EXPECT_EQ(back.state, h.state);
        EXPECT_EQ(back.destination, text);
        EXPECT_EQ(back.lastError, text);
        EXPECT_EQ(back.lastErrorTime, h.lastErrorTime);
        // Formatting the parsed copy again covers the figures not compared by name above: one lost
        // or changed on the way alters the text.
        EXPECT_EQ(FormatHealthJson(back), json);
    }
}

TEST(HealthJson, FiguresOfAnySizeReadBackAsWritten)
{
    // A figure from a broken clock must not make the whole file unreadable.
    struct TCase { double written, read; };
    // 0.0004 comes back as 0 because the written form is rounded to fewer decimals. At 1e14 a
    // double still resolves steps of about 0.016, so the quarter has to survive, and 1.7e308 lies
    // just below the largest double.
    const TCase cases[] = {{0.0, 0.0},     {0.0004, 0.0}, {-1.5, -1.5},    {1e14 + 0.25, 1e14 + 0.25},
                           {1e15, 1e15},   {3.5e20, 3.5e20}, {-9e78, -9e78}, {1.7e308, 1.7e308}};
    for (const auto& [seconds, read] : cases) {
        THealth h = Sample("x", "");
        h.timeOnAir = seconds;
        // The negated copy tries the opposite sign in every row. For 0.0 it is negative zero,
        // which EXPECT_DOUBLE_EQ treats as equal to zero, so only the text comparison at the end
        // notices a sign gained or lost.
        h.cpuSeconds = -seconds;
        THealth back;
        std::string error;
        const std::string json = FormatHealthJson(h);
        ASSERT_TRUE(ParseHealthJson(json, back, error)) << error << "\n" << json;
        EXPECT_DOUBLE_EQ(back.timeOnAir, read) << json;
        EXPECT_DOUBLE_EQ(back.cpuSeconds, -read) << json;
        EXPECT_EQ(FormatHealthJson(back), json);
    }
}

TEST(HealthJson, NoErrorYetIsNull)
{
    const std::string json = FormatHealthJson(Sample("x", ""));
    // The error and its time become null together; an empty string or a 0 would look like real
    // data to a reader.
    EXPECT_NE(json.find("\"last_error\": null, \"last_error_time\": null"), std::string::npos) << json;
}

TEST(HealthJson, TheExitCodeIsNullUntilTheProcessHasEnded)
{
    // An exit code of -1 stands for a process that has not ended and is written as null, which
    // must read back as -1. Code 0 is a real result and must not be confused with it. The closing
    // brace in each expected text also fixes exit_code as the last key.
    struct TCase { const char* state; int64_t exitCode; const char* json; };
    const TCase cases[] = {
        {kHealthRunning, -1, "\"exit_code\": null}"},
        {kHealthEnded, 0, "\"exit_code\": 0}"},
        {kHealthEnded, 1, "\"exit_code\": 1}"},
        {kHealthEnded, 137, "\"exit_code\": 137}"},
    };
    for (const TCase& c : cases) {
        THealth h = Sample("x", "");
        h.state = c.state;
        h.exitCode = c.exitCode;
        const std::string json = FormatHealthJson(h);
        EXPECT_NE(json.find(c.json), std::string::npos) << json;
        THealth back;
        std::string error;
        ASSERT_TRUE(ParseHealthJson(json, back, error)) << error;
        EXPECT_EQ(back.exitCode, c.exitCode);
        EXPECT_EQ(back.state, c.state);
    }
}

TEST(HealthJson, ReadsWhatOtherWritersMayProduce)
{
    THealth h;
    std::string error;
    // The two inputs differ only in the value of the unknown key. A simple value such as true is
    // skipped, so later writers may add keys, but a list under an unknown key makes the whole text
    // unreadable.
    ASSERT_TRUE(ParseHealthJson(
        R"( { "frames_in" : 1e3, "state":"no-signal", "future_key": [ignored], "destination":"a\u00e9\ud83c\udfa5\/b" } )",
        h, error) == false);
    ASSERT_TRUE(ParseHealthJson(
        R"( { "frames_in" : 1e3, "state":"no-signal", "future_key": true, "destination":"a\u00e9\ud83c\udfa5\/b" } )",
        h, error))
        << error;
    // A whole number may arrive in exponent form: 1e3 is 1000.
    EXPECT_EQ(h.framesIn, 1000);
    EXPECT_EQ(h.state, "no-signal");
    // The surrogate pair joins into one character: 0x10000 + (0x3c << 10) + 0x3a5 = 0x1F3A5, four
    // bytes in UTF-8. The single escape 00e9 takes two bytes, and an escaped slash is a plain
    // slash.
    EXPECT_EQ(h.destination, "a\xc3\xa9\xf0\x9f\x8e\xa5/b");
}

TEST(HealthJson, RefusesWhatIsNoFlatObject)
{
    // Beyond broken structure, the rows cover values of the wrong type, a number too large for a
    // double, an escape JSON does not have, half a surrogate pair on its own, and a raw line feed
    // inside a string. A complete object followed by more text is refused as well.
    const char* const bad[] = {
        "", "[]", "{", "{\"state\": \"running\"", "{\"state\" \"running\"}", "{\"state\": \"running\",}",
        "{\"state\": \"running\"} tail", "{\"state\": 5}", "{\"pid\": \"5\"}", "{\"pid\": 1e999}",
        "{\"state\": \"\\x41\"}", "{\"state\": \"\\ud800\"}", "{\"state\": \"\\udc00\"}", "{\"state\": \"a\nb\"}",
        "{state: 1}",
    };
    for (const char* text : bad) {
        THealth h;
        std::string error;
        EXPECT_FALSE(ParseHealthJson(text, h, error)) << text;
        // A refusal has to come with a reason, whichever check caught it.
        EXPECT_FALSE(error.empty()) << text;
    }
}

// A publisher of several destinations: one entry each, in order.
THealth WithDestinations(const std::string& text)
{
    // The given text ends up in the combined destination, in the second entry and in that entry's
    // error, so one awkward string tests the escaping in all three places.
    THealth h = Sample("rtmp://a/live/****|" + text, "");
    // The numbers in each entry are frames sent, drops and reconnects. The second one's 310 sent
    // and 590 dropped add up to the 900 the first one sent.
    h.destinations = {{"rtmp://a/live/****", kDestinationOpen, 900, 0, 0, ""},
                      {text, kDestinationReconnecting, 310, 590, 2, "cannot connect to " + text + ": refused"},
                      {"/srv/rec", kDestinationFailed, 0, 0, 0, "no room"}};
    return h;
}

TEST(HealthJson, EachDestinationSurvivesTheRoundTrip)
{
    for (const std::string& text : {std::string("[f=flv]rtmp://b/live/****"), std::string("quote \" back \\ \x01 ✓")}) {
        const THealth h = WithDestinations(text);
        THealth back;
        std::string error;
        const std::string json = FormatHealthJson(h);
        ASSERT_TRUE(ParseHealthJson(json, back, error)) << error << "\n" << json;
        EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line: " << json;
        // The loop below indexes both lists, so a wrong count has to end the test here.
        ASSERT_EQ(back.destinations.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const TDestinationHealth& want = h.destinations[i];
            const TDestinationHealth& got = back.destinations[i];
            EXPECT_EQ(got.destination, want.destination);
            EXPECT_EQ(got.state, want.state);
            EXPECT_EQ(got.framesSent, want.framesSent);
            EXPECT_EQ(got.drops, want.drops);
            EXPECT_EQ(got.reconnects, want.reconnects);
            EXPECT_EQ(got.lastError, want.lastError);
        }
        EXPECT_EQ(FormatHealthJson(back), json);
    }
    // One destination: its figures are the publisher's, and the key is left out.
    EXPECT_EQ(FormatHealthJson(Sample("rtmp://a/live/****", "")).find("destinations"), std::string::npos);
}

TEST(HealthJson, RefusesDestinationsThatAreNoListOfFlatObjects)
{
    // The value must be a list, its entries objects, and their fields simple values of the right
    // type. The rows also include a trailing comma and a list that is never closed.
    const char* const bad[] = {
        R"({"destinations": {}})",
        R"({"destinations": [1]})",
        R"({"destinations": [{"state": 5}]})",
        R"({"destinations": [{"frames_sent": "9"}]})",
        R"({"destinations": [{"state": "open"},]})",
        R"({"destinations": [{"state": "open"})",
        R"({"destinations": [{"inner": [1]}]})",
    };
    for (const char* text : bad) {
        THealth h;
        std::string error;
        EXPECT_FALSE(ParseHealthJson(text, h, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    THealth h;
    std::string error;
    // An empty list is valid and means the same as leaving the key out.
    EXPECT_TRUE(ParseHealthJson(R"({"destinations": [], "state": "running"})", h, error)) << error;
    EXPECT_TRUE(h.destinations.empty());
}

TEST(HealthMetrics, OneFamilyPerFigureWithInstanceAndDestination)
{
    // The number beside each health record is the age of the status in seconds, which comes out as
    // airlume_status_age_seconds. The second destination carries quotes, a backslash and a line
    // feed, the characters a label value cannot hold as they are.
    std::vector<THealthSample> two = {{Sample("rtmp://h/live/****", "boom"), 1.5},
                                      {Sample("/srv/rec \"quoted\" \\ back\nslash", ""), 0}};
    two[1].health.instance = 0;
    two[1].health.state = kHealthRunning;
    const TExposition e = ReadExposition(FormatHealthMetrics(two));
    EXPECT_TRUE(e.problems.empty()) << ::testing::PrintToString(e.problems);
    for (const auto& [name, type] : e.types) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(name.rfind("airlume_", 0), 0u) << name;
        EXPECT_TRUE(e.helps.count(name) && !e.helps.at(name).empty()) << name;
    }
    const std::map<std::string, std::string> first = {{"instance", "5"}, {"destination", "rtmp://h/live/****"}};
    // Quotes and the backslash read back unchanged, but the line feed has become a blank.
    const std::map<std::string, std::string> second = {{"instance", "0"},
                                                       {"destination", "/srv/rec \"quoted\" \\ back slash"}};
    const std::pair<const char*, double> figures[] = {
        {"airlume_process_id", 4242},           {"airlume_time_on_air_seconds", 3723.5},
        {"airlume_frames_in_total", 111694},    {"airlume_breaks_total", 3},
        {"airlume_overflows_total", 2},         {"airlume_buffered_frames", 7},
        {"airlume_soft_restarts_total", 1},     {"airlume_full_restarts_total", 4},
        {"airlume_reconnects_total", 6},        {"airlume_last_error_timestamp_seconds", 1767225600},
        {"airlume_encoder_level", 2},           {"airlume_cpu_seconds_total", 12.25},
        {"airlume_resident_memory_bytes", 123456789}, {"airlume_status_age_seconds", 1.5},
    };
    for (const auto& [name, value] : figures)
        EXPECT_DOUBLE_EQ(e.Value(name, first), value) << name;
    EXPECT_TRUE(std::isfinite(e.Value("airlume_frames_in_total", second))) << "escaped destination read back";
    // The state is spread over one series per possible state, with 1 for the current one and 0 for
    // the others, so a query can select by label.
    EXPECT_EQ(e.Value("airlume_state", {{"instance", "5"}, {"state", "reconnecting"}}), 1);
    EXPECT_EQ(e.Value("airlume_state", {{"instance", "5"}, {"state", "running"}}), 0);
    EXPECT_EQ(e.Value("airlume_state", {{"instance", "0"}, {"state", "running"}}), 1);
}

TEST(HealthMetrics, EachDestinationHasItsOwnSeries)
{
    // Two destinations that look alike once masked stay apart by their place in the list.
    THealth h = WithDestinations("rtmp://a/live/****");
    const TExposition e = ReadExposition(FormatHealthMetrics({{h, 0}}));
    EXPECT_TRUE(e.problems.empty()) << ::testing::PrintToString(e.problems);
    // The index label counts from 1, so 2 is the second entry, with 310 sent, 590 dropped and 2
    // reconnects. Its destination text equals that of the first entry here; without the index the
    // two would share one set of labels, which the format does not allow.
    const std::pair<const char*, double> figures[] = {{"airlume_destination_frames_sent_total", 310},
                                                      {"airlume_destination_drops_total", 590},
                                                      {"airlume_destination_reconnects_total", 2}};
    for (const auto& [name, value] : figures)
        EXPECT_DOUBLE_EQ(e.Value(name, {{"instance", "5"}, {"index", "2"}}), value) << name;
    EXPECT_DOUBLE_EQ(e.Value("airlume_destination_frames_sent_total", {{"index", "1"}}), 900);
    EXPECT_EQ(e.Value("airlume_destination_state", {{"index", "2"}, {"state", "reconnecting"}}), 1);
    EXPECT_EQ(e.Value("airlume_destination_state", {{"index", "2"}, {"state", "open"}}), 0);
    EXPECT_EQ(e.Value("airlume_destination_state", {{"index", "3"}, {"state", "failed"}}), 1);
    // A publisher of one destination adds no such family.
    EXPECT_EQ(FormatHealthMetrics({{Sample("rtmp://a/live/****", ""), 0}}).find("airlume_destination_"),
              std::string::npos);
}

TEST(HealthMetrics, EveryStateHasASampleAndOnlyTheCurrentOneIsOne)
{
    for (const char* current : kHealthStates) {
        THealth h = Sample("x", "");
        h.state = current;
        const TExposition e = ReadExposition(FormatHealthMetrics({{h, 0}}));
        EXPECT_TRUE(e.problems.empty()) << ::testing::PrintToString(e.problems);
        // Walking the whole list for every current state shows that no state is left out and that
        // exactly one series is 1. Wrapping one side in std::string makes the comparison look at
        // the text; two plain pointers would compare addresses.
        for (const char* state : kHealthStates)
            EXPECT_EQ(e.Value("airlume_state", {{"instance", "5"}, {"state", state}}),
                      std::string(state) == current ? 1 : 0)
                << current << " / " << state;
    }
}

TEST(HealthMetrics, NobodyRunningGivesHeadersOnly)
{
    // With nobody to report on, the output must still be well formed while holding no sample at
    // all.
    const TExposition e = ReadExposition(FormatHealthMetrics({}));
    EXPECT_TRUE(e.problems.empty()) << ::testing::PrintToString(e.problems);
    EXPECT_TRUE(e.samples.empty());
}

// The strict reading above is ours; the format's own checker has the last word where it is installed.
TEST(HealthMetrics, PromtoolAcceptsTheOutput)
{
    const std::string promtool = FindProgram("promtool");
    // Without the tool the test counts as skipped, so a machine that lacks it does not fail the
    // suite.
    if (promtool.empty())
        GTEST_SKIP() << "promtool (Debian package prometheus) is not installed";
    TTempDir dir("airlume-prom");
    const std::string path = dir.Path() + "/airlume.prom";
    // The temporary stream closes at the end of this statement, so the text is complete on disk
    // before promtool is started on it.
    std::ofstream(path, std::ios::binary)
        << FormatHealthMetrics({{Sample("rtmp://h/live/****", "boom"), 1.5}, {Sample("/srv/\"rec\"", ""), 0}});
    // Two samples of instance 5 with different destinations: distinct series.
    const TProcessResult result = RunProcess({promtool, "check", "metrics"}, 30s, {}, path);
    EXPECT_TRUE(result.Succeeded()) << result.out << result.err;
    // promtool can print remarks about names or help texts, so silence is demanded in addition to
    // a successful exit.
    EXPECT_EQ(result.out + result.err, "") << "promtool warns";
}

} // namespace
