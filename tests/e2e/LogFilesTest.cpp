// The log and the status file of a real publisher: the engine's reasons in the
// log, no secret, no forged line, full logs archived, a private folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/LogLines.h"
#include "support/Publisher.h"
#include "support/Requirement.h"

namespace {

using namespace std::chrono_literals;

int CountMessages(const std::string& log, const std::function<bool(const std::string&)>& match)
{
    int n = 0;
    for (const std::string& message : LogMessages(log))
        n += match(message);
    return n;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(LogFiles, TheEngineTellsWhyARecordingFailsOnceAMinute)
{
    TTempDir out("airlume-rec");
    TPublisher publisher;
    ASSERT_TRUE(publisher.Start({"0", out.Path(), "format='mp4' video::codec='nosuchcodec'", "test pattern", "OTHER",
                                 "720", "30p", "", "", EndTimeIn(8)}));
    EXPECT_EQ(publisher.WaitExit(30s), 0);
    const std::string log = publisher.Log(0);
    // The writer is opened again and again; its reason is in the log once.
    EXPECT_GE(CountMessages(log, [](const std::string& m) { return Has(m, "Restart Writer"); }), 2) << log;
    EXPECT_EQ(CountMessages(log, [](const std::string& m) {
                  return Has(m, "nosuchcodec") && m.rfind("Out Format: ", 0) != 0;
              }),
              1)
        << log;
}

TEST(LogFiles, NoSecretOfTheUrlOrTheOptionsReachesTheLogOrTheStatusFile)
{
    TPublisher publisher;
    ASSERT_TRUE(publisher.Start({"5", "rtmp://publisher:SECRETPASS@127.0.0.1:1/app/inst/SECRETKEY",
                                 "format='flv' rtmp_conn='S:SECRETCONN' video::keyint_min='60'", "test pattern",
                                 "OTHER", "720", "30p", "", "rtmp_playpath='SECRETPLAY' streamid=SECRETID",
                                 EndTimeIn(6)}));
    EXPECT_NE(publisher.WaitExit(30s), -1);
    const std::string log = publisher.Log(5);
    EXPECT_FALSE(Has(log, "SECRET")) << log;
    EXPECT_FALSE(Has(publisher.Status(5), "SECRET"));
    EXPECT_TRUE(Has(log, "Out Format: format='flv' rtmp_conn='****' video::keyint_min='60'")) << log;
    EXPECT_TRUE(Has(log, "Extra:  rtmp_playpath='****' streamid=****")) << log;
    EXPECT_TRUE(Has(log, "Dest.: rtmp://publisher:****@127.0.0.1:1/app/inst/****")) << log;
}

TEST(LogFiles, LineBreaksInParametersForgeNoLogLineAndNoStatusLine)
{
    TTempDir out("airlume-rec");
    TPublisher publisher;
    const std::string forged = "\r\n" + kLogSeparator + "\r\n[01/01/2026-00:00:00] Executando..: forged\r\n";
    ASSERT_TRUE(publisher.Start({"0", out.Path(), "format='mp4'" + forged, "test pattern", "OTHER\r\nERRO\r\n",
                                 "720", "30p", "", "x='1'" + forged + "\xFF", EndTimeIn(5)}));
    EXPECT_EQ(publisher.WaitExit(30s), 0);
    const std::string log = publisher.Log(0);
    for (const std::string& message : LogMessages(log))
        EXPECT_NE(message, "forged");
    EXPECT_TRUE(Has(log, "Extra:  x='1'  " + kLogSeparator + "  [01/01/2026-00:00:00] Executando..: forged  \xEF\xBF\xBD"))
        << log;
    const std::vector<std::string> status = CrLfLines(publisher.Status(0));
    ASSERT_EQ(status.size(), 7u) << publisher.Status(0);
    EXPECT_EQ(status[4], "OTHER  ERRO  ");
}

TEST(LogFiles, AFullLogIsArchivedWholeAndTheNewOneStartsSmall)
{
    TPublisher publisher;
    std::filesystem::create_directories(publisher.ConfigFolder());
    const std::string entry = kLogSeparator + "\r\n[13/12/2026-10:00:00] Executando..: an older entry\r\n";
    std::string full = entry;
    while (full.size() <= (3u << 20))
        full += "\r\n" + entry;
    std::ofstream(publisher.ConfigFolder() + "airlume99.LOG", std::ios::binary) << full;

    ASSERT_TRUE(publisher.Start({}));  // no parameters: instance 99, which ends at once
    EXPECT_EQ(publisher.WaitExit(30s), 2);

    std::vector<std::string> archives;
    for (const auto& item : std::filesystem::directory_iterator(publisher.ConfigFolder()))
        if (item.path().filename().string().rfind("airlume99-", 0) == 0)
            archives.push_back(item.path().filename().string());
    ASSERT_EQ(archives.size(), 1u);
    // airlume99-yyyy_mm_dd_hh_nn_ss.LOG
    EXPECT_EQ(archives[0].size(), std::string("airlume99-2026_12_13_12_00_00.LOG").size()) << archives[0];
    EXPECT_EQ(archives[0].substr(archives[0].size() - 4), ".LOG");
    EXPECT_TRUE(publisher.ReadFile(archives[0]) == full) << "the archive is the old log, byte for byte";
    const std::string log = publisher.Log(99);
    EXPECT_LT(log.size(), 4096u);
    const std::vector<std::string> messages = LogMessages(log);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Airlume Start");
}

TEST(LogFiles, AStatusFileNeverFollowsALinkPlantedAtItsTemporaryName)
{
    TPublisher publisher;
    TTempDir elsewhere("airlume-victim");
    const std::string victim = elsewhere.File("victim");
    std::ofstream(victim) << "untouched";
    std::filesystem::create_directories(publisher.ConfigFolder());
    std::filesystem::create_symlink(victim, publisher.ConfigFolder() + "Publisher99.dat.tmp");

    ASSERT_TRUE(publisher.Start({}));
    EXPECT_EQ(publisher.WaitExit(30s), 2);  // no parameters
    std::ifstream in(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "untouched");
    EXPECT_EQ(CrLfLines(publisher.Status(99)).size(), 7u);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(publisher.ConfigFolder() +
                                                                                  "Publisher99.dat")));
}

TEST(LogFiles, AFolderOfAnotherUserIsRefusedAndTheProcessStillEnds)
{
    AIRLUME_REQUIRE(geteuid() == 0, "root (to hand a folder to another user)");
    TPublisher publisher;
    std::filesystem::create_directories(publisher.ConfigFolder());
    ASSERT_EQ(chown(publisher.ConfigFolder().c_str(), 65534, 65534), 0);

    ASSERT_TRUE(publisher.Start({}));
    EXPECT_EQ(publisher.WaitExit(30s), 2);  // no parameters
    EXPECT_TRUE(Has(publisher.Output(), publisher.ConfigFolder() + " belongs to another user")) << publisher.Output();
    EXPECT_TRUE(std::filesystem::is_empty(publisher.ConfigFolder())) << "nothing is written into it";
}

TEST(LogFiles, TheUserFolderIsCreatedPrivate)
{
    TPublisher publisher;
    ASSERT_TRUE(publisher.Start({}));
    EXPECT_EQ(publisher.WaitExit(30s), 2);  // no parameters
    struct stat info {};
    ASSERT_EQ(stat(publisher.ConfigFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

} // namespace
