// Stream keys, passwords and tokens leave no trace in what the publisher writes.
#include <gtest/gtest.h>

#include <string>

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

// A destination shown on its own is masked to its end, whatever its key holds.
TEST(SecretMask, ADestinationIsMaskedWholeWhateverItsKeyHolds)
{
    struct TCase { std::string in, out; };
    const TCase cases[] = {
        {"rtmp://host/live/a b c", "rtmp://host/live/****"},
        {"rtmp://host/live/a\tb", "rtmp://host/live/****"},
        {"rtmp://host/live/a\x01\x7f b", "rtmp://host/live/****"},
        {"rtmp://host/live/it's \"quoted\"", "rtmp://host/live/****"},
        {"rtmp://host/live/k<e>y", "rtmp://host/live/****"},
        {"srt://h:9000?streamid=a b&passphrase=c d", "srt://h:9000?****"},
        {"rtmp://u:p w@host/live/k", "rtmp://u:****@host/live/****"},
        {"rtmp://a/live/k 1|[f=flv:pass=x y]rtmp://b/live/k 2|/srv/rec", "rtmp://a/live/****|[f=flv:pass=****]rtmp://b/live/****|/srv/rec"},
        {"/srv/rec ordings", "/srv/rec ordings"},
        {"rtmp://host/live", "rtmp://host/live"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(MaskDestination(c.in), c.out) << c.in;
        EXPECT_EQ(MaskDestination(c.out), c.out) << c.out;
    }
}

// Once the process knows its destination, every text that quotes it (a log
// line, an engine's message, the health file) hides all of the key.
TEST(SecretMask, AKnownDestinationIsMaskedWholeWhereverItStands)
{
    const std::string destination = "rtmp://127.0.0.1/live/kn0wn key\twith 'all' \"sorts\"";
    RememberDestination(destination);
    const std::string lines[] = {
        "Dest.: " + destination,
        "Writer: cannot connect to " + destination + ": Connection refused",
        "[" + destination + "]",
        "Writer: cannot connect to rtmp://127.0.0.1/live/kn0wn key with 'all' \"sorts\": refused",  // made printable
    };
    for (const std::string& line : lines) {
        const std::string shown = MaskStreamSecrets(line);
        for (const char* part : {"kn0wn", "key", "all", "sorts"})
            EXPECT_EQ(shown.find(part), std::string::npos) << part << " in " << shown;
        EXPECT_NE(shown.find("rtmp://127.0.0.1/live/****"), std::string::npos) << shown;
        EXPECT_EQ(MaskStreamSecrets(shown), shown);
    }
    // Other texts mask as before.
    EXPECT_EQ(MaskStreamSecrets("rtmp://other/live/k x"), "rtmp://other/live/**** x");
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

} // namespace
