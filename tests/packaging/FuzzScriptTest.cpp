// The fuzzers are built by a script of their own, outside the build: a source
// that moves between folders must not leave it broken until someone next
// fuzzes. Every target is built here (not run; bench/fuzz runs them).
#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/Requirement.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

TEST(FuzzScript, BuildsEveryTarget)
{
    AIRLUME_REQUIRE(RunProcess({"clang++", "--version"}, 30s).Succeeded(), "clang++ (package clang)");
    TTempDir out("airlume-fuzz");
    const TProcessResult result = RunProcess({std::string(AIRLUME_SOURCE_DIR) + "/bench/fuzz", "--build-only"}, 280s,
                                             {"AIRLUME_FUZZ_DIR=" + out.Path()});
    EXPECT_TRUE(result.Succeeded()) << result.error << result.out << result.err;
    EXPECT_NE(result.out.find("fuzz: every target builds"), std::string::npos) << result.out << result.err;
}

} // namespace
