// The Debian package built by scripts/package: unpacked into a scratch root
// and run from there, and installed, removed and purged there by dpkg.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/Requirement.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

struct TBuiltPackage {
    std::string deb;
    std::string failure;
};

// The package of the build under test, made into the folder. No test builds:
// the programs are this build's own (the test program depends on them).
TBuiltPackage PackageBuildUnderTest(const std::string& folder)
{
    const std::string build = AIRLUME_BINARY_DIR;
    for (const char* program : {"/airlume", "/airlume-ctl"})
        if (!std::filesystem::exists(build + program))
            return TBuiltPackage{"", build + program + " is not built"};
    const TProcessResult result = RunProcess({std::string(AIRLUME_SOURCE_DIR) + "/scripts/package", folder}, 300s,
                                             {"AIRLUME_BUILD_DIR=" + build});
    const std::string deb = result.out.substr(0, result.out.find('\n'));
    if (!result.Succeeded() || !std::filesystem::exists(deb))
        return TBuiltPackage{"", result.out + result.err};
    return TBuiltPackage{deb, ""};
}

// Making the package takes a while: one run of this program makes it once.
const TBuiltPackage& BuiltPackage()
{
    static TTempDir out{"airlume-deb"};
    static const TBuiltPackage built = PackageBuildUnderTest(out.Path());
    return built;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The help of airlume-ctl, and the publisher started without parameters: it is
// instance 99, ends at once and leaves its log.
void ExpectProgramsRun(const std::string& root, const TTempDir& home)
{
    const TProcessResult help = RunProcess({root + "/usr/bin/airlume-ctl", "--help"}, 30s);
    EXPECT_TRUE(help.Succeeded()) << help.err;
    EXPECT_NE(help.out.find("Usage: airlume-ctl list"), std::string::npos) << help.out;
    const TProcessResult publisher = RunProcess(
        {root + "/usr/bin/airlume"}, 60s,
        {"XDG_CONFIG_HOME=" + home.Path(), "XDG_RUNTIME_DIR=" + home.Path(), "QT_QPA_PLATFORM=offscreen",
         "AIRLUME_CONNECTION_CHECK_URL=http://127.0.0.1:9/"});
    EXPECT_EQ(publisher.exitCode, 2) << "no parameters: " << publisher.err;
    EXPECT_NE(publisher.err.find("Essential parameters are missing: no instance number"), std::string::npos)
        << publisher.err;
    EXPECT_TRUE(std::filesystem::exists(home.Path() + "/airlume/airlume99.LOG"));
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AIRLUME_REQUIRE(!FindProgram("dpkg-deb").empty() && !FindProgram("dpkg-shlibdeps").empty(),
                        "dpkg-deb and dpkg-shlibdeps (Debian packages dpkg, dpkg-dev) are needed");
        ASSERT_EQ(BuiltPackage().failure, "");
        deb = BuiltPackage().deb;
        const TProcessResult unpacked = RunProcess({"dpkg-deb", "-x", deb, root.Path()}, 60s);
        ASSERT_TRUE(unpacked.Succeeded()) << unpacked.err;
    }

    TTempDir root{"airlume-root"};
    TTempDir home{"airlume-home"};
    std::string deb;
};

TEST_F(PackageTest, UnpackedProgramsRunFromTheScratchRoot)
{
    ExpectProgramsRun(root.Path(), home);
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
    // TLS servers are checked against the system's authorities.
    EXPECT_NE(depends.out.find("ca-certificates"), std::string::npos) << depends.out;

    const std::string analyze = FindProgram("systemd-analyze");
    if (!analyze.empty()) {
        // The unit as unpacked, its program where the scratch root holds it.
        const std::string unit = ReadText(root.Path() + "/lib/systemd/system/airlume@.service");
        TTempDir units("airlume-units");
        std::ofstream(units.Path() + "/airlume@.service")
            << std::regex_replace(unit, std::regex("ExecStart=/"), "ExecStart=" + root.Path() + "/");
        const TProcessResult verified =
            RunProcess({analyze, "verify", "--man=no", units.Path() + "/airlume@a.service"}, 60s);
        EXPECT_TRUE(verified.Succeeded()) << verified.out << verified.err;
    }
}

TEST_F(PackageTest, TheSameBuildGivesTheSamePackageByteForByte)
{
    TTempDir again("airlume-deb-again");
    const TBuiltPackage second = PackageBuildUnderTest(again.Path());
    ASSERT_EQ(second.failure, "");
    EXPECT_EQ(std::filesystem::path(second.deb).filename(), std::filesystem::path(deb).filename());
    const std::string first = ReadText(deb);
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(first == ReadText(second.deb)) << "the two packages differ: compare them with diffoscope or "
                                                  "dpkg-deb --fsys-tarfile ... | tar -tv --full-time";
}

TEST_F(PackageTest, ProgramsBearTheCommitsTime)
{
    const TProcessResult commit = RunProcess({"git", "-C", AIRLUME_SOURCE_DIR, "log", "-1", "--format=%ct"}, 30s);
    if (!commit.Succeeded())
        GTEST_SKIP() << "the source tree is not a git repository";
    const long long commitTime = std::stoll(commit.out);
    struct stat st {};
    ASSERT_EQ(stat((root.Path() + "/usr/bin/airlume").c_str(), &st), 0);
    EXPECT_EQ(static_cast<long long>(st.st_mtime), commitTime) << "dpkg-deb -x keeps the package's times";
}

TEST_F(PackageTest, LintianFindsNoError)
{
    const std::string lintian = FindProgram("lintian");
    AIRLUME_REQUIRE(!lintian.empty(), "lintian (Debian package lintian) is not installed");
    const TProcessResult result = RunProcess({lintian, "--tag-display-limit", "0", deb}, 300s);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("E: "), std::string::npos) << result.out;
}

// Every path below a folder, relative to it.
std::set<std::string> Tree(const std::string& folder)
{
    std::set<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        paths.insert(std::filesystem::relative(entry.path(), folder).string());
    return paths;
}

bool Exists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// What the machine running the test would show if the package's maintainer
// scripts had run on it instead of on the scratch root.
std::string HostTraces()
{
    const TProcessResult user = RunProcess({"getent", "passwd", "airlume"}, 30s);
    return "user:" + user.out + " etc:" + std::to_string(Exists("/etc/airlume")) +
           " srv:" + std::to_string(Exists("/srv/airlume"));
}

// The package installed by dpkg into a scratch root with a database of its
// own. No shell lives in that root, so dpkg runs the maintainer scripts from
// outside (--force-script-chrootless) with DPKG_ROOT naming the root; they act
// on that root alone, and the machine running the test keeps its users and
// folders. The libraries are the machine's (--force-depends), and the log of
// dpkg stays in the scratch folder.
class PackageInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AIRLUME_REQUIRE(!FindProgram("dpkg").empty() && !FindProgram("dpkg-shlibdeps").empty(),
                        "dpkg and dpkg-shlibdeps (Debian packages dpkg, dpkg-dev) are needed");
        ASSERT_EQ(BuiltPackage().failure, "");
        // A root as a system has it: the folders the scripts write into exist.
        for (const char* folder : {"etc", "srv", "var/lib/dpkg/updates", "var/lib/dpkg/info"})
            std::filesystem::create_directories(root.File(folder));
        std::ofstream(root.File("var/lib/dpkg/status"));
        before = Tree(root.Path());
        hostBefore = HostTraces();
    }

    void TearDown() override
    {
        if (!hostBefore.empty()) {
            EXPECT_EQ(HostTraces(), hostBefore) << "the maintainer scripts changed the machine";
        }
    }

    TProcessResult Dpkg(const std::vector<std::string>& action)
    {
        std::vector<std::string> argv{"dpkg", "--root=" + root.Path(), "--log=" + log.File("dpkg.log"),
                                      "--force-not-root", "--force-script-chrootless", "--force-depends"};
        argv.insert(argv.end(), action.begin(), action.end());
        // dpkg wants ldconfig and start-stop-daemon on its PATH, even as a user.
        const char* path = std::getenv("PATH");
        return RunProcess(argv, 120s, {"PATH=" + std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin"});
    }

    std::string Status()
    {
        return RunProcess({"dpkg-query", "--admindir=" + root.File("var/lib/dpkg"), "-W", "-f=${Status}", "airlume"}, 30s)
            .out;
    }

    void Install()
    {
        const TProcessResult installed = Dpkg({"--install", BuiltPackage().deb});
        ASSERT_TRUE(installed.Succeeded()) << installed.out << installed.err;
        ASSERT_EQ(Status(), "install ok installed");
    }

    TTempDir root{"airlume-dpkg-root"};
    TTempDir log{"airlume-dpkg-log"};
    TTempDir home{"airlume-home"};
    std::set<std::string> before;
    std::string hostBefore;
};

TEST_F(PackageInstallTest, InstallsRunsAndPurgesWithoutTrace)
{
    ASSERT_NO_FATAL_FAILURE(Install());
    ExpectProgramsRun(root.Path(), home);
    const TProcessResult verified = Dpkg({"--verify", "airlume"});
    EXPECT_TRUE(verified.Succeeded() && verified.out.empty()) << verified.out << verified.err;
    // The scripts made the user and the folders in the scratch root.
    const std::string users = ReadText(root.File("etc/passwd"));
    EXPECT_NE(users.find("airlume:"), std::string::npos) << users;
    struct stat recordings {};
    ASSERT_EQ(stat(root.File("srv/airlume").c_str(), &recordings), 0);
    EXPECT_EQ(recordings.st_mode & 07777, 0750u);
    EXPECT_TRUE(std::filesystem::is_directory(root.File("etc/airlume")));

    const TProcessResult removed = Dpkg({"--remove", "airlume"});
    ASSERT_TRUE(removed.Succeeded()) << removed.out << removed.err;
    EXPECT_EQ(Status(), "deinstall ok config-files");
    EXPECT_FALSE(Exists(root.File("usr/bin/airlume")));
    const TProcessResult purged = Dpkg({"--purge", "airlume"});
    ASSERT_TRUE(purged.Succeeded()) << purged.out << purged.err;
    EXPECT_EQ(Status(), "");

    // Left: the root as it was, the system user (Debian keeps system users, so
    // what they own keeps an owner) and the records of dpkg itself, none of
    // them about the package.
    const std::set<std::string> kept{"etc/passwd", "etc/group", "etc/shadow", "etc/gshadow", "etc/.pwd.lock"};
    for (const std::string& path : Tree(root.Path())) {
        if (before.count(path) || kept.count(path))
            continue;
        EXPECT_TRUE(path.rfind("var/lib/dpkg/", 0) == 0 && path.find("airlume") == std::string::npos)
            << "left behind: " << path;
    }
    for (const std::string& path : before)
        EXPECT_TRUE(Exists(root.File(path))) << "removed from the root: " << path;
    const std::string logged = ReadText(log.File("dpkg.log"));
    EXPECT_NE(logged.find("purge airlume"), std::string::npos) << logged;
}

TEST_F(PackageInstallTest, PurgeKeepsRecordingsAndStreamDescriptions)
{
    ASSERT_NO_FATAL_FAILURE(Install());
    std::ofstream(root.File("srv/airlume/2026-01-01_studio.mp4")) << "recording";
    std::ofstream(root.File("etc/airlume/studio.conf")) << "INSTANCE=5\n";
    const TProcessResult purged = Dpkg({"--purge", "airlume"});
    ASSERT_TRUE(purged.Succeeded()) << purged.out << purged.err;
    EXPECT_EQ(Status(), "");
    EXPECT_TRUE(Exists(root.File("srv/airlume/2026-01-01_studio.mp4")));
    EXPECT_TRUE(Exists(root.File("etc/airlume/studio.conf")));
    EXPECT_FALSE(Exists(root.File("usr/bin/airlume")));
}

} // namespace
