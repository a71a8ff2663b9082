// The harness that starts the publisher must hand it the test's environment,
// not the developer's: a caller's XDG_CONFIG_HOME would send test logs into
// the real per-user folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/ChildProcess.h"

TEST(ChildProcessEnv, TestValueReplacesCallersValue)
{
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string previous = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/callers/own/config", 1);

    TProcessResult r = RunProcess({"printenv", "XDG_CONFIG_HOME"}, std::chrono::seconds(10),
                                  {"XDG_CONFIG_HOME=/test/temp/config"});

    if (saved)
        setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(r.Succeeded()) << r.error;
    EXPECT_EQ(r.out, "/test/temp/config\n");
}

TEST(ChildProcessEnv, CallersOtherVariablesPass)
{
    setenv("AIRLUME_HARNESS_PROBE", "kept", 1);
    TProcessResult r = RunProcess({"printenv", "AIRLUME_HARNESS_PROBE"}, std::chrono::seconds(10),
                                  {"XDG_CONFIG_HOME=/test/temp/config"});
    unsetenv("AIRLUME_HARNESS_PROBE");
    ASSERT_TRUE(r.Succeeded()) << r.error;
    EXPECT_EQ(r.out, "kept\n");
}
