// The Debian package built by scripts/package, unpacked into a scratch root
// and run from there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/ChildProcess.h"
#include "support/Requirement.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AIRLUME_REQUIRE(!FindProgram("dpkg-deb").empty() && !FindProgram("dpkg-shlibdeps").empty(),
                        "dpkg-deb and dpkg-shlibdeps (Debian packages dpkg, dpkg-dev) are needed");
        const TProcessResult built =
            RunProcess({std::string(AIRLUME_SOURCE_DIR) + "/scripts/package", out.Path()}, 300s);
        ASSERT_TRUE(built.Succeeded()) << built.out << built.err;
        deb = built.out.substr(0, built.out.find('\n'));
        ASSERT_TRUE(std::filesystem::exists(deb)) << built.out;
        const TProcessResult unpacked = RunProcess({"dpkg-deb", "-x", deb, root.Path()}, 60s);
        ASSERT_TRUE(unpacked.Succeeded()) << unpacked.err;
    }

    TTempDir out{"airlume-deb"};
    TTempDir root{"airlume-root"};
    TTempDir home{"airlume-home"};
    std::string deb;
};

TEST_F(PackageTest, UnpackedProgramsRunFromTheScratchRoot)
{
    const TProcessResult help = RunProcess({root.Path() + "/usr/bin/airlume-ctl", "--help"}, 30s);
    EXPECT_TRUE(help.Succeeded()) << help.err;
    EXPECT_NE(help.out.find("Usage: airlume-ctl list"), std::string::npos) << help.out;
    // Without parameters the publisher is instance 99 and ends at once, leaving its log.
    const TProcessResult publisher = RunProcess(
        {root.Path() + "/usr/bin/airlume"}, 60s,
        {"XDG_CONFIG_HOME=" + home.Path(), "XDG_RUNTIME_DIR=" + home.Path(), "QT_QPA_PLATFORM=offscreen",
         "AIRLUME_CONNECTION_CHECK_URL=http://127.0.0.1:9/"});
    EXPECT_EQ(publisher.exitCode, 0) << publisher.err;
    EXPECT_TRUE(std::filesystem::exists(home.Path() + "/airlume/airlume99.LOG"));
}

TEST_F(PackageTest, HoldsTheUnitManPagesAndTheDistributionsDependencies)
{
    for (const char* path : {"/lib/systemd/system/airlume@.service", "/usr/lib/airlume/airlume-service",
                             "/usr/share/man/man1/airlume.1.gz", "/usr/share/man/man1/airlume-ctl.1.gz",
                             "/usr/share/man/man8/airlume-service.8.gz", "/usr/share/doc/airlume/example.conf"})
        EXPECT_TRUE(std::filesystem::exists(root.Path() + path)) << path;
    const TProcessResult depends = RunProcess({"dpkg-deb", "-f", deb, "Depends"}, 30s);
    EXPECT_NE(depends.out.find("libavcodec"), std::string::npos) << depends.out;
    EXPECT_NE(depends.out.find("libqt6widgets6"), std::string::npos) << depends.out;

    const std::string analyze = FindProgram("systemd-analyze");
    if (!analyze.empty()) {
        // The unit as unpacked, its program where the scratch root holds it.
        std::ifstream in(root.Path() + "/lib/systemd/system/airlume@.service");
        std::stringstream unit;
        unit << in.rdbuf();
        TTempDir units("airlume-units");
        std::ofstream(units.Path() + "/airlume@.service")
            << std::regex_replace(unit.str(), std::regex("ExecStart=/"), "ExecStart=" + root.Path() + "/");
        const TProcessResult verified =
            RunProcess({analyze, "verify", "--man=no", units.Path() + "/airlume@a.service"}, 60s);
        EXPECT_TRUE(verified.Succeeded()) << verified.out << verified.err;
    }
}

TEST_F(PackageTest, LintianFindsNoError)
{
    const std::string lintian = FindProgram("lintian");
    if (lintian.empty())
        GTEST_SKIP() << "lintian is not installed";
    const TProcessResult result = RunProcess({lintian, "--no-tag-display-limit", deb}, 300s);
    EXPECT_EQ(result.out.find("E: "), std::string::npos) << result.out;
}

} // namespace
