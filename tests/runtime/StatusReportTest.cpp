// What reaches the log and the status file: every engine message, rate-limited;
// no secret; no line that a text from outside could forge.
#include "support/FormFixture.h"
#include "support/LogLines.h"
#include "support/Requirement.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::vector<std::string> kStream = {"5", "rtmp://127.0.0.1:1/live/key", "format='flv'", "test pattern",
                                          "OTHER", "720", "30p"};

TEST_F(TFormTest, EngineMessagesReachTheLogAtMostOnceAMinute)
{
    TfrmAirlume& f = MakeForm(kStream);
    f.Params().m_iInstance = 5;
    f.InstallMediaLog();
    for (int i = 0; i < 3; ++i) {
        MediaLog("Writer: disk full");
        clock.AdvanceMs(1000);
    }
    MediaLog("Sinks file line 4: no value; skipped");
    clock.AdvanceMs(57000);
    MediaLog("Writer: disk full");
    EXPECT_EQ(CountInLog(5, "Writer: disk full"), 2);
    EXPECT_EQ(CountInLog(5, "Writer: disk full (repeated 2 times)"), 1);
    EXPECT_EQ(CountInLog(5, "Sinks file line 4: no value; skipped"), 1);
}

TEST_F(TFormTest, EngineMessagesAreMaskedAndStayOneLine)
{
    TfrmAirlume& f = MakeForm(kStream);
    f.Params().m_iInstance = 5;
    f.InstallMediaLog();
    MediaLog("Writer: cannot open rtmp://127.0.0.1/app/inst/SECRETKEY: refused\r\n" + kLogSeparator +
             "\r\n[01/01/2026-00:00:00] Executando..: forged");
    MediaLog("Live input 'feed': cannot open srt://127.0.0.1:9000?passphrase=SECRETPASS&mode=caller");
    const std::string log = Log(5);
    EXPECT_NE(log.find("rtmp://127.0.0.1/app/inst/****: refused"), std::string::npos) << log;
    EXPECT_NE(log.find("srt://127.0.0.1:9000?****"), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    LogMessages(log);
}

TEST_F(TFormTest, StartUpInstallsTheEngineLogAndTheEndRemovesIt)
{
    TfrmAirlume& f = MakeForm(kStream);
    f.FormCreate();
    f.End().StopThreads();
    MediaLog("Writer: a message of the engine");
    EXPECT_TRUE(LogHas(5, "Executando..: Writer: a message of the engine"));
    TearDown();
    // The main object is gone: the engine's next message must not reach it.
    MediaLog("Writer: after the end");
    std::ifstream in(LogFilePath("5"), std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(log.find("after the end"), std::string::npos);
}

TEST_F(TFormTest, LogLinesCarryNoSecretAndNoForgedLine)
{
    TfrmAirlume& f = MakeForm(kStream);
    f.Params().m_iInstance = 5;
    f.Log().AddLog("Out Format: format='flv' rtmp_conn='S:SECRET1 S:SECRET2' rtmp_playpath=SECRET3 video::keyint_min='60'");
    f.Log().AddLog("Extra:  passphrase='SECRET4' srt_streamid=SECRET5 api_key=\"SECRET6\"");
    f.Log().AddLog("Dest.: rtmp://user:SECRET7@127.0.0.1/app/inst/SECRET8");
    f.Log().AddLog("Airlume end param: x\r\n" + kLogSeparator + "\r\n[01/01/2026-00:00:00] Executando..: forged");
    f.Log().AddLog("bad bytes \xFF\xFE here");
    const std::string log = Log(5);
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    EXPECT_NE(log.find("rtmp_conn='****'"), std::string::npos) << log;
    EXPECT_NE(log.find("video::keyint_min='60'"), std::string::npos) << "no secret in that name";
    EXPECT_NE(log.find("bad bytes \xEF\xBF\xBD\xEF\xBF\xBD here"), std::string::npos);
    LogMessages(log);
}

class StatusFileTest : public TFormTest {
protected:
    TfrmAirlume& Form()
    {
        TfrmAirlume& f = MakeForm(kStream);
        f.Params().m_iInstance = 5;
        return f;
    }
    std::string StatusPath() const { return ConfigFolder() + "Publisher5.dat"; }
    std::string Status() const
    {
        std::ifstream in(StatusPath(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

TEST_F(StatusFileTest, AlwaysSevenLinesWhateverTheTextsHold)
{
    TfrmAirlume& f = Form();
    f.Params().m_sTipo = "OTHER\r\nERRO\r\n\r\n";
    f.View().SetText(TLabel::TempoAtivo, "00:01\n00:02\rkey=x");
    f.Reporter().WriteStatusFile("OK");
    const std::vector<std::string> lines = CrLfLines(Status());
    ASSERT_EQ(lines.size(), 7u) << Status();
    EXPECT_EQ(lines[1], "OK");
    EXPECT_EQ(lines[2], std::to_string(getpid()));
    EXPECT_EQ(lines[4], "OTHER  ERRO    ");
    EXPECT_EQ(lines[5], "00:01 00:02 key=****");
}

TEST_F(StatusFileTest, APlantedLinkAtATemporaryNameIsNotFollowed)
{
    TfrmAirlume& f = Form();
    CriarDiretorio(ConfigFolder());
    const std::string victim = dir.File("victim");
    std::ofstream(victim) << "untouched";
    ASSERT_EQ(symlink(victim.c_str(), (StatusPath() + ".tmp").c_str()), 0);
    f.Reporter().WriteStatusFile("OK");
    f.Reporter().WriteStatusFile("ERRO");
    std::ifstream in(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "untouched");
    const std::vector<std::string> lines = CrLfLines(Status());
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], "ERRO");
    EXPECT_FALSE(LogHas(5, "GST - Error"));
}

TEST_F(StatusFileTest, AFolderOfAnotherUserGetsNoStatusFile)
{
    AIRLUME_REQUIRE(geteuid() == 0, "root (to hand a folder to another user)");
    TfrmAirlume& f = Form();
    CriarDiretorio(ConfigFolder());
    ASSERT_EQ(chown(ConfigFolder().c_str(), 65534, 65534), 0);
    testing::internal::CaptureStderr();
    f.Reporter().WriteStatusFile("OK");
    f.WaitForTasks(5000);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("belongs to another user"), std::string::npos);
    struct stat info {};
    EXPECT_NE(stat(StatusPath().c_str(), &info), 0);
    EXPECT_NE(stat(LogFilePath("5").c_str(), &info), 0);
}

} // namespace
