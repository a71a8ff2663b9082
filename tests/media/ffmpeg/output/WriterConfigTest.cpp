/*
 * Checks how ParseWriterConfig turns a line of text into a TWriterConfig and how ParseBitrate
 * reads a number with an optional unit. Tables drive the tests: a good row is parsed into a fresh
 * config and compared field by field with the expected one. A bad row has to fail, name the
 * culprit in its error and leave the result as it was.
 */
#include <gtest/gtest.h>

#include "media/ffmpeg/output/WriterConfig.h"

namespace {

struct TGoodCase {
    const char* text;
    TWriterConfig expected;
};

// Starts from the default config, so a row states just the fields its text changes and the rest
// are checked against the defaults. The parameter is a plain function pointer, so the lambdas in
// the table can't capture anything.
TWriterConfig With(void (*fill)(TWriterConfig&))
{
    TWriterConfig c;
    fill(c);
    return c;
}

// Compares by hand, so a field added to TWriterConfig has to be added here too, or a wrong value
// in it goes unnoticed.
bool Same(const TWriterConfig& a, const TWriterConfig& b)
{
    return a.format == b.format && a.videoCodec == b.videoCodec && a.width == b.width && a.height == b.height &&
           a.videoBitrate == b.videoBitrate && a.gop == b.gop && a.preset == b.preset &&
           a.audioCodec == b.audioCodec && a.audioBitrate == b.audioBitrate && a.sampleRate == b.sampleRate &&
           a.channels == b.channels && a.videoOptions == b.videoOptions && a.audioOptions == b.audioOptions &&
           a.otherOptions == b.otherOptions && a.ignoredWords == b.ignoredWords;
}

const TGoodCase kGoodCases[] = {
    {"", TWriterConfig{}},
    {"format='mp4' video::codec='libx264' video::bitrate='3M' audio::codec='aac'", With([](TWriterConfig& c) {
         c.format = "mp4";
         c.videoCodec = "libx264";
         c.videoBitrate = 3000000;
         c.audioCodec = "aac";
     })},
    {"  FORMAT='FLV'   Video::Size='1280x720' ", With([](TWriterConfig& c) {
         // Names match in either case, and the format's value comes out in lower case: 'FLV' is
         // stored as "flv".
         c.format = "flv";
         c.width = 1280;
         c.height = 720;
     })},
    {"video::gop='50' video::preset='fast' audio::bitrate='96k' audio::samplerate='44100' audio::channels='1'",
     With([](TWriterConfig& c) {
         c.gop = 50;
         c.preset = "fast";
         // Units are decimal: 96k is 96 * 1000, not 96 * 1024.
         c.audioBitrate = 96000;
         c.sampleRate = 44100;
         c.channels = 1;
     })},
    // Extra command-line text: free words are kept aside, pairs after them still count.
    {"video::codec='mpeg4' -r 30 video::bitrate='3000k'", With([](TWriterConfig& c) {
         c.videoCodec = "mpeg4";
         c.videoBitrate = 3000000;
         c.ignoredWords = {"-r", "30"};
     })},
    // Unquoted assignments are free words, not pairs.
    {"-vf scale=640:360", With([](TWriterConfig& c) { c.ignoredWords = {"-vf", "scale=640:360"}; })},
    // Unknown names go to FFmpeg by target; a later pair wins.
    {"video::profile='main' audio::cutoff='18000' movflags='faststart' movflags='+frag_keyframe'",
     With([](TWriterConfig& c) {
         // The target before the colons picks the list and is cut from the key, so video::profile
         // is stored as "profile".
         c.videoOptions = {{"profile", "main"}};
         c.audioOptions = {{"cutoff", "18000"}};
         c.otherOptions = {{"movflags", "+frag_keyframe"}};
     })},
    // Quoted values keep blanks and the other kind of quote.
    {"video::x264-params=\"keyint=60 scenecut=0\" title='it\"s'", With([](TWriterConfig& c) {
         c.videoOptions = {{"x264-params", "keyint=60 scenecut=0"}};
         c.otherOptions = {{"title", "it\"s"}};
     })},
    {"audio::codec='none' format=''", With([](TWriterConfig& c) { c.audioCodec = "none"; })},
};

TEST(WriterConfigTest, ParsesPairsAndFreeWords)
{
    for (const auto& tc : kGoodCases) {
        TWriterConfig parsed;
        std::string error;
        // A row that doesn't parse ends the test, as there is nothing to compare; a mere mismatch
        // below lets the remaining rows run.
        ASSERT_TRUE(ParseWriterConfig(tc.text, parsed, error)) << tc.text << ": " << error;
        EXPECT_TRUE(Same(parsed, tc.expected)) << tc.text;
    }
}

struct TBadCase {
    const char* text;
    const char* mentions;  // the error must name the fault
};

// The expected text is mostly the pair's name; two rows look for the bad value itself ("3X",
// "0x720"), and pairs without a name look for the word "name".
const TBadCase kBadCases[] = {
    {"video::codec='libx264", "video::codec"},
    {"format='mp4' video::bitrate='fast'", "video::bitrate"},
    {"video::bitrate='-3M'", "video::bitrate"},
    {"video::bitrate='3X'", "3X"},
    {"video::size='1280'", "video::size"},
    {"video::size='0x720'", "0x720"},
    {"video::size='1280x720x3'", "video::size"},
    {"video::gop='0'", "video::gop"},
    {"video::gop='2s'", "video::gop"},
    {"audio::channels='9'", "audio::channels"},
    {"audio::samplerate='48kHz'", "audio::samplerate"},
    {"='mp4'", "name"},
    {"video::='x'", "name"},
    {"format='mp4'flv", "format"},
};

TEST(WriterConfigTest, RefusesMalformedPairsAndBadValuesByName)
{
    for (const auto& tc : kBadCases) {
        TWriterConfig parsed;
        // The marker shows a partial write: in "format='mp4' video::bitrate='fast'" the format is
        // good and comes first, so a parser filling the result as it goes would leave "mp4" here.
        parsed.format = "untouched";
        std::string error;
        EXPECT_FALSE(ParseWriterConfig(tc.text, parsed, error)) << tc.text;
        EXPECT_NE(error.find(tc.mentions), std::string::npos) << tc.text << " -> " << error;
        EXPECT_EQ(parsed.format, "untouched") << "a failed parse must leave the result alone: " << tc.text;
    }
}

TEST(WriterConfigTest, BitratesInEveryNotation)
{
    // A fraction is scaled before it becomes an integer: 2.5M gives 2500000 and 0.5k gives 500.
    const std::pair<const char*, int64_t> cases[] = {
        {"3000000", 3000000}, {"3000k", 3000000}, {"3000K", 3000000}, {"3M", 3000000},
        {"2.5M", 2500000},    {"128k", 128000},   {"1G", 1000000000}, {"0.5k", 500},
    };
    for (const auto& [text, bits] : cases) {
        int64_t parsed = 0;
        EXPECT_TRUE(ParseBitrate(text, parsed)) << text;
        EXPECT_EQ(parsed, bits) << text;
    }
    // A bitrate has to be a positive number with at most one unit letter right behind it. 1e300 is
    // a valid double but doesn't fit int64_t, and "nan" is text that a floating-point parser may
    // accept.
    for (const char* bad : {"", "M", "k3", "3 M", "3MB", "0", "-1", "1e300", "nan"}) {
        int64_t parsed = 0;
        EXPECT_FALSE(ParseBitrate(bad, parsed)) << bad;
    }
}

} // namespace
