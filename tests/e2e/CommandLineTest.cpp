// Command-line texts read the same whatever the user's language and however
// the year is written.
#include <gtest/gtest.h>

#include "support/BuiltLocale.h"
#include "support/Probe.h"
#include "support/Publisher.h"
#include "support/Requirement.h"

namespace {

using namespace std::chrono_literals;

TEST(CommandLine, CatalogueRatesDoNotDependOnTheUsersLanguage)
{
    // The locale is built for the test, so the machine need not have it installed.
    TBuiltLocale brazil("pt_BR.UTF-8", "pt_BR");
    AIRLUME_REQUIRE(brazil.Ready(), "the pt_BR locale (package locales)");
    TTempDir out("airlume-rec");
    TPublisher publisher;
    // LOCPATH tells the C library where to find the built locale, and LC_ALL overrides any other
    // locale setting inherited from the environment.
    publisher.SetEnv("LOCPATH=" + brazil.Path());
    publisher.SetEnv("LC_ALL=pt_BR.UTF-8");
    publisher.SetEnv("LANG=pt_BR.UTF-8");
    ASSERT_TRUE(publisher.Start({"0", out.Path(),
                                 "format='mp4' video::codec='libx264' video::preset='ultrafast' "
                                 "video::bitrate='2.5M' audio::codec='aac'",
                                 "test pattern", "OTHER", "1440", "59.94p", "", "", EndTimeIn(6)}));
    EXPECT_EQ(publisher.WaitExit(30s), 0) << publisher.Log(0);
    // The end time is logged in the user's own form, day first.
    EXPECT_TRUE(publisher.LogHas(0, "Airlume end param: ")) << publisher.Log(0);
    EXPECT_TRUE(publisher.LogHas(0, "FrameRate: 59.94p"));
    auto files = FilesBelow(out.Path());
    ASSERT_EQ(files.size(), 1u) << publisher.Log(0);
    TProbeResult probe = ProbeMedia(files[0]);
    ASSERT_TRUE(probe.ok) << probe.error;
    const TProbeStream* video = probe.Find("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 2560);
    EXPECT_EQ(video->height, 1440);
    // 60000/1001 is about 59.9401, so the tolerance of 0.05 also rejects an exact 60, which is
    // 0.06 away.
    EXPECT_NEAR(video->nominalRate, 60000.0 / 1001, 0.05) << "a comma locale must not read 59.94 as 59 or 30";
}

TEST(CommandLine, TwoDigitYearInTheEndTimeIsOfThisCentury)
{
    TTempDir out("airlume-rec");
    TPublisher publisher;
    const std::string end = EndTimeIn(6);  // yyyy-mm-dd hh:nn:ss
    const auto start = std::chrono::steady_clock::now();
    // Dropping two characters turns a year such as 2031 into 31 and leaves the rest of the time
    // intact.
    ASSERT_TRUE(publisher.Start({"0", out.Path(), "format='mp4' video::codec='libx264' audio::codec='aac'",
                                 "test pattern", "OTHER", "480", "30p", "", "", end.substr(2)}));
    // WaitExit gives -1 while the process still runs. A year taken from another century would lie
    // in the past and end the publisher at once.
    EXPECT_EQ(publisher.WaitExit(3s), -1) << "ended before its time: " << publisher.Log(0);
    EXPECT_EQ(publisher.WaitExit(20s), 0);
    // The end time holds whole seconds, so up to one of the six may be lost to rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(publisher.LogHas(0, "Airlume ended by time: ")) << publisher.Log(0);
    // The first four characters are the full year, which the publisher was not given.
    EXPECT_NE(publisher.Log(0).find(end.substr(0, 4)), std::string::npos) << "the full year is logged";
}

} // namespace
