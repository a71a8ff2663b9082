// The SHOWLOG switch on a machine without a display: nobody could close a log
// window there, so the entries go to standard error and the broadcast runs.
#include <gtest/gtest.h>

#include "support/Publisher.h"

namespace {

using namespace std::chrono_literals;

TEST(ShowLogTest, WithoutADisplayEntriesGoToStandardErrorAndTheRecordingEnds)
{
    TTempDir out("airlume-showlog");
    TPublisher publisher;
    ASSERT_TRUE(publisher.Start({"0", out.Path(), "format='mp4' video::codec='libx264'", "test pattern", "OTHER",
                                 "360", "30p", "", "", EndTimeIn(4), "/SHOWLOG"}));
    EXPECT_EQ(publisher.WaitExit(30s), 0) << publisher.Log(0);
    EXPECT_TRUE(publisher.LogHas(0, "Airlume ended by time: "));
    EXPECT_NE(publisher.Status(0).find("\r\nOK\r\n"), std::string::npos) << "the heartbeat was written";
    ASSERT_EQ(FilesBelow(out.Path()).size(), 1u) << "it recorded";

    // Standard output and error of the child share one file beside the per-user folder.
    const std::string output = publisher.ReadFile("../stdout.txt");
    EXPECT_NE(output.find(std::string(65, '-') + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Airlume Start"), std::string::npos) << output;
    EXPECT_NE(output.find("Airlume ended by time: "), std::string::npos) << output;
    EXPECT_EQ(output.find('\r'), std::string::npos) << "plain line ends on a terminal";
}

} // namespace
