#include "support/RuntimeFixture.h"

#include "diagnostics/SecretMask.h"

namespace {

TEST(SecretMask, MasksStreamKeysQueriesAndPasswords)
{
    struct TCase { std::string in, out; };
    const TCase cases[] = {
        {"rtmp://host/live/abc123", "rtmp://host/live/****"},
        {"rtmps://live-api.example.com:443/rtmp/FB-1234?s_bl=1&a=secret", "rtmps://live-api.example.com:443/rtmp/****?****"},
        {"rtmp://host/live", "rtmp://host/live"},
        {"srt://127.0.0.1:9000?streamid=publish:key&passphrase=p", "srt://127.0.0.1:9000?****"},
        {"udp://127.0.0.1:1234", "udp://127.0.0.1:1234"},
        {"rtmp://user:pass@host/app/key", "rtmp://user:****@host/app/****"},
        {"/srv/recordings", "/srv/recordings"},
        {"", ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MaskStreamSecrets(c.in), c.out) << c.in;
}

struct TMaskCase { std::string in, out; };

// Each text masks as expected, and its masked form stays as it is.
void ExpectMasked(const std::vector<TMaskCase>& cases)
{
    for (const TMaskCase& c : cases) {
        EXPECT_EQ(MaskStreamSecrets(c.in), c.out) << c.in;
        EXPECT_EQ(MaskStreamSecrets(c.out), c.out) << "masking twice changes nothing: " << c.out;
    }
}

TEST(SecretMask, StreamKeysLeaveNoTraceWhateverTheShapeOfTheUrl)
{
    ExpectMasked({
        {"rtmp://host/live", "rtmp://host/live"},
        {"rtmp://host/live/KEY", "rtmp://host/live/****"},
        {"rtmp://host/app/inst/KEY", "rtmp://host/app/inst/****"},
        {"rtmp://host:1935/app/inst/sub/KEY", "rtmp://host:1935/app/inst/****"},
        {"rtmp://host/live/KEY/", "rtmp://host/live/****/"},
        {"rtmps://live-api-s.facebook.com:443/rtmp/FB-123-0-AbC", "rtmps://live-api-s.facebook.com:443/rtmp/****"},
        {"RTMPS://host/app/inst/KEY", "RTMPS://host/app/inst/****"},
        {"rtmp://user:PASS@host/app/KEY", "rtmp://user:****@host/app/****"},
        {"rtmp://user:P/A@SS@host/live", "rtmp://user:****@host/live"},
        {"rtmp://user@host/live", "rtmp://user@host/live"},
        {"rtmp://host/live?token=T", "rtmp://host/live?****"},
        {"rtmp://host/live#frag", "rtmp://host/live#****"},
        {"rtmp://host/live/KEY?a=1#b", "rtmp://host/live/****?****#****"},
        {"srt://127.0.0.1:9000?streamid=#!::r=live/KEY,m=publish&passphrase=PASSPHRASE", "srt://127.0.0.1:9000?****"},
        {"srt://127.0.0.1:9000", "srt://127.0.0.1:9000"},
        {"https://host/hls/KEY/index.m3u8", "https://host/hls/****"},
        {"file:///srv/media/promo.mp4", "file:///srv/media/promo.mp4"},
        {"/srv/recordings/2026_12_13", "/srv/recordings/2026_12_13"},
        {"Writer: cannot open rtmp://h/app/KEY: refused", "Writer: cannot open rtmp://h/app/****: refused"},
        {"from 'rtmp://h/app/KEY' and (rtmp://h/x/KEY2).", "from 'rtmp://h/app/****' and (rtmp://h/x/****)."},
    });
}

TEST(SecretMask, OptionsWhoseNamesCarryASecretLoseTheirValues)
{
    ExpectMasked({
        {"format='flv' video::codec='libx264' video::bitrate='3M'", "format='flv' video::codec='libx264' video::bitrate='3M'"},
        {"rtmp_playpath='KEY' rtmp_conn='S:a S:b'", "rtmp_playpath='****' rtmp_conn='****'"},
        {" passphrase='P' pbkeylen='16' streamid=\"#!::r=KEY\"", " passphrase='****' pbkeylen='16' streamid=\"****\""},
        {"srt_streamid=KEY latency=200", "srt_streamid=**** latency=200"},
        {"api_key=K x-api-key = 'K2' StreamKey=K3", "api_key=**** x-api-key = '****' StreamKey=****"},
        {"auth_token='T' access_token=T2 secret=S", "auth_token='****' access_token=**** secret=****"},
        {"password=P passwd=P2 user='me'", "password=**** passwd=**** user='me'"},
        {"headers='Authorization: Bearer T' cookies='c=1'", "headers='****' cookies='****'"},
        {"video::keyint_min='60' reconnect='1' reconnect_streamed='1'", "video::keyint_min='60' reconnect='1' reconnect_streamed='1'"},
        {"rtmp_tcurl='rtmp://h/app/KEY'", "rtmp_tcurl='rtmp://h/app/****'"},
        {"key=", "key="},
        {"rtmp_conn='unterminated KEY", "rtmp_conn='****"},
    });
}

TEST(SecretMask, EachOutputOfADestinationOfSeveralIsMaskedAsItsOwnUrl)
{
    ExpectMasked({
        {"rtmp://a/live/KEY1|rtmp://b/live/KEY2", "rtmp://a/live/****|rtmp://b/live/****"},
        {"rtmp://a/app/inst/KEY1|rtmps://b:443/rtmp/KEY2|srt://c:9000?passphrase=P3",
         "rtmp://a/app/inst/****|rtmps://b:443/rtmp/****|srt://c:9000?****"},
        {"[f=flv]rtmp://a/live/KEY1|[f=mpegts]srt://c:9000?streamid=KEY2",
         "[f=flv]rtmp://a/live/****|[f=mpegts]srt://c:9000?****"},
        {"[f=flv:onfail=ignore]rtmp://a/live/KEY1|[f=flv:onfail=ignore]rtmp://b/live/KEY2",
         "[f=flv:onfail=ignore]rtmp://a/live/****|[f=flv:onfail=ignore]rtmp://b/live/****"},
        {"srt://c:9000?passphrase=P1|rtmp://b/live/KEY2", "srt://c:9000?****|rtmp://b/live/****"},
        {"rtmp://u:PASS1@a/live/KEY1|rtmp://u:PASS2@b/live", "rtmp://u:****@a/live/****|rtmp://u:****@b/live"},
        {"rtmp://a/live/KEY1|/srv/recordings/copy.flv", "rtmp://a/live/****|/srv/recordings/copy.flv"},
        {"[f=flv:rtmp_playpath=KEY1]rtmp://a/live|rtmp://b/live/KEY2",
         "[f=flv:rtmp_playpath=****]rtmp://a/live|rtmp://b/live/****"},
        {"Writer: cannot open [f=flv]rtmp://a/live/KEY1|[f=flv]rtmp://b/live/KEY2: refused",
         "Writer: cannot open [f=flv]rtmp://a/live/****|[f=flv]rtmp://b/live/****: refused"},
        // A "|" that begins no output is part of the key, which goes whole.
        {"rtmp://a/live/KEY|PART", "rtmp://a/live/****"},
        {"srt://c:9000?cid=KEY|PART", "srt://c:9000?****"},
    });
}

TEST(SecretMask, TokensOnlyKeepsTheAddressAnOperatorNeeds)
{
    struct TCase { std::string in, out; };
    const TCase cases[] = {
        {"End FB: https://graph.example/v3.0/9876/live_videos?access_token=EAAtoken&end_live_video=true",
         "End FB: https://graph.example/v3.0/9876/live_videos?access_token=****&end_live_video=true"},
        {"DELETE FB: http://127.0.0.1:8080/v3.0/555?access_token=EAA", "DELETE FB: http://127.0.0.1:8080/v3.0/555?access_token=****"},
        {"https://u:PASS@graph.example/v3.0/1?access_token=T", "https://u:****@graph.example/v3.0/1?access_token=****"},
        {"https://graph.example/v3.0/1?x=1#FRAG", "https://graph.example/v3.0/1?x=1#****"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(MaskTokens(c.in), c.out) << c.in;
        EXPECT_EQ(MaskTokens(c.out), c.out) << c.out;
    }
}

TEST_F(TRuntimeTest, RecordingExtensionFromTheDetectTexts)
{
    struct TCase { std::string config, extension; };
    const TCase cases[] = {
        {"format='mp4' video::codec='libx264'", ".mp4"},
        {"FORMAT='MP4' VIDEO::CODEC='LIBX264'", ".mp4"},
        {"video::codec='mpeg4'", ".mp4"},
        {"video::codec='libx264' format='mov'", ".mov"},
        {"format='mov'", ".mov"},
        {"format='avi' video::codec='mjpeg'", ".avi"},
        {"", ".avi"},
        // A container named outright decides, even against the codec texts.
        {"format='mp4'", ".mp4"},
        {"format='MOV' video::codec='mjpeg'", ".mov"},
        {"format='avi' video::codec='libx264'", ".avi"},
        {"video::codec='libx264' format='mp4' format='avi'", ".avi"},
        {"pix_format='mp4' video::codec='mjpeg'", ".avi"},
    };
    TfrmAirlume& f = Prepare(0, dir.File("rec"));
    for (const TCase& c : cases)
        EXPECT_EQ(f.Broadcast().RecordingExtension(c.config), c.extension) << c.config;
    f.Settings().m_sMP4Detect4.clear();
    EXPECT_EQ(f.Broadcast().RecordingExtension("video::codec='libx264'"), ".avi") << "an empty detect text never matches";
}

TEST_F(TRuntimeTest, DestinationByInstance)
{
    struct TCase { int instance; bool recording; };
    for (TCase c : {TCase{0, true}, TCase{91, true}, TCase{1, false}, TCase{90, false}, TCase{-4, false}}) {
        const std::string dest = c.recording ? dir.File("rec") : "rtmp://127.0.0.1/live/key";
        TfrmAirlume& f = Prepare(c.instance, dest);
        EXPECT_EQ(f.Broadcast().IsRecordingInstance(), c.recording) << c.instance;
        const std::string opened = Current()->lastDestination;
        if (c.recording) {
            const std::string day = FormatDateTime("yyyy_mm_dd", clock.Now());
            EXPECT_EQ(opened.rfind(dest + "/" + day + "/" + day + "_", 0), 0u) << opened;
            EXPECT_TRUE(ExisteDiretorio(dest + "/" + day));
            EXPECT_EQ(f.View().Text(TLabel::Status1), opened);
        } else {
            EXPECT_EQ(opened, dest);
            EXPECT_EQ(f.View().Text(TLabel::Status1), "rtmp://127.0.0.1/live/****");
        }
        TearDown();
    }
}

TEST_F(TRuntimeTest, StatusLineShowsTheFileTheWriterReallyOpened)
{
    TfrmAirlume& f = Prepare(0, dir.File("rec"));
    const std::string renamed = dir.File("rec/taken_2.avi");
    Current()->attributes["writer.destination"] = renamed;
    f.Broadcast().OpenWriterProgram(true);
    EXPECT_EQ(f.View().Text(TLabel::Status1), renamed);
}

TEST_F(TRuntimeTest, TargetSizeTextIsRemovedFromTheConfiguration)
{
    struct TCase { std::string format, frame, config, expected; };
    const TCase cases[] = {
        {"720", "30p", "a=1 video::size='1280x720' b=2 VIDEO::SIZE='1280X720'", "a=1 b=2"},
        {"720", "30p", "video::size='1280x720' b=2", "video::size='1280x720' b=2"},
        {"720", "30p", "a=1 video::size='640x360'", "a=1 video::size='640x360'"},
        {"1080", "30p", "a=1 video::size='1920x1080'", "a=1"},
    };
    for (const TCase& c : cases) {
        TfrmAirlume& f = Prepare(5);
        f.Params().m_sFormatoOut = c.format;
        f.Settings().m_sFrame = c.frame;
        f.Broadcast().SelectVideoFormat();
        f.Params().m_sConfig = c.config;
        f.Broadcast().OpenWriterProgram(true);
        EXPECT_EQ(Current()->lastConfig, c.expected) << c.config;
        TearDown();
    }
}

TEST_F(TRuntimeTest, ExtrasFollowTheConfiguration)
{
    TfrmAirlume& f = Prepare(5);
    f.Params().m_sExtraParams = " -r 30";
    f.Settings().m_sLivePlayerExtra = " tune='zerolatency'";
    f.Broadcast().OpenWriterProgram(false);
    EXPECT_EQ(Writer(1)->lastConfig, "format='flv' -r 30 tune='zerolatency'");
    EXPECT_TRUE(LogHas(5, "Out Format: format='flv'"));
    EXPECT_TRUE(LogHas(5, "FrameRate: "));
    EXPECT_TRUE(LogHas(5, "Extra:  -r 30"));
}

TEST_F(TRuntimeTest, ClosingTwiceClosesOnceAndAFailedOpenLeavesItClosed)
{
    TfrmAirlume& f = Prepare(5);
    f.Broadcast().CloseWriterProgram();
    f.Broadcast().CloseWriterProgram();
    EXPECT_EQ(Writer(1)->closes.load(), 1);
    f.Broadcast().SetWriterAt(1, nullptr);
    EXPECT_THROW(f.Broadcast().OpenWriterProgram(true), EMediaError);
    EXPECT_TRUE(f.Broadcast().m_bWriterClosed.load());
}

} // namespace

namespace {

// A recording is named to the second it opens: two recordings in one minute
// must never share a name.
TEST_F(TRuntimeTest, RecordingNamesCarryTheSecond)
{
    struct TCase { double secondsAfterNoon; std::string day, stamp; };
    const TCase cases[] = {
        {7.5, "2025_12_09", "2025_12_09_12_00_07"},
        {59.5, "2025_12_09", "2025_12_09_12_00_59"},
        {3601.5, "2025_12_09", "2025_12_09_13_00_01"},
        {-43199.5, "2025_12_09", "2025_12_09_00_00_00"},
        {43199.5, "2025_12_09", "2025_12_09_23_59_59"},
    };
    for (const TCase& c : cases) {
        clock.Set(46000.5 + c.secondsAfterNoon / 86400.0);
        const std::string dest = dir.File("rec");
        Prepare(0, dest);
        const std::string opened = Current()->lastDestination;
        const std::string stem = dest + "/" + c.day + "/" + c.stamp;
        EXPECT_EQ(opened.substr(0, stem.size()), stem) << opened;
        EXPECT_EQ(opened.substr(stem.size(), 1), ".") << opened;
        TearDown();
    }
}

} // namespace
