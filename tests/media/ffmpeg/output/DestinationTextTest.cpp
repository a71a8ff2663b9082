// How a destination text names its destinations, what each one's options
// say, and that the masking splits a text exactly where the writer does.
#include <gtest/gtest.h>

#include "diagnostics/DestinationText.h"
#include "diagnostics/SecretMask.h"
#include "media/ffmpeg/output/DestinationSettings.h"

namespace {

// A text and the destinations expected from it, in order. The parts keep their brackets and
// escapes as written, so joined with "|" they give the text again.
struct TSplitCase {
    const char* text;
    std::vector<std::string> parts;
};

const TSplitCase kSplits[] = {
    {"rtmp://a/live/KEY", {"rtmp://a/live/KEY"}},
    {"/srv/rec", {"/srv/rec"}},
    {"rtmp://a/live/KEY|rtmp://b/live/KEY2", {"rtmp://a/live/KEY", "rtmp://b/live/KEY2"}},
    {"[f=flv]rtmp://a/live/KEY|[f=mpegts]srt://b:9000|/srv/backup",
     {"[f=flv]rtmp://a/live/KEY", "[f=mpegts]srt://b:9000", "/srv/backup"}},
    // A "|" before anything that begins no destination belongs to the key.
    {"rtmp://a/live/KE|Y", {"rtmp://a/live/KE|Y"}},
    {"rtmp://a/live/KEY|backup", {"rtmp://a/live/KEY|backup"}},
    // An escaped "]" does not close the brackets: the "|" after it is still inside.
    {"[x=a\\]|b]rtmp://a/live/KEY|/srv/rec", {"[x=a\\]|b]rtmp://a/live/KEY", "/srv/rec"}},
    // Inside brackets a "|" separates nothing.
    {"[f=flv:x=a|b]rtmp://a/live/KEY|/srv/rec", {"[f=flv:x=a|b]rtmp://a/live/KEY", "/srv/rec"}},
    {"srt://b:9000?streamid=KEY|/srv/rec", {"srt://b:9000?streamid=KEY", "/srv/rec"}},
    {"rec|rtmp://a/live/KEY", {"rec", "rtmp://a/live/KEY"}},
};

// Keeps the text of each destination only, so that a failed comparison prints plain strings.
std::vector<std::string> Texts(const std::vector<TDestinationText>& list)
{
    std::vector<std::string> texts;
    for (const auto& d : list)
        texts.push_back(d.text);
    return texts;
}

TEST(DestinationTextTest, SplitsWhereADestinationBegins)
{
    for (const auto& c : kSplits)
        EXPECT_EQ(Texts(SplitDestinations(c.text)), c.parts) << c.text;
}

TEST(DestinationTextTest, MaskingSplitsWhereTheWriterDoes)
{
    // Each destination masked on its own, joined again, is the whole text
    // masked: no key runs into the next destination, none escapes.
    for (const auto& c : kSplits) {
        // An empty `joined` marks the first part, which gets no "|" before it.
        std::string joined;
        for (const auto& part : SplitDestinations(c.text))
            joined += (joined.empty() ? "" : "|") + MaskStreamSecrets(part.text);
        EXPECT_EQ(MaskStreamSecrets(c.text), joined) << c.text;
        EXPECT_EQ(MaskStreamSecrets(c.text).find("KEY"), std::string::npos) << MaskStreamSecrets(c.text);
    }
}

// One destination in brackets answers true as well, since its options have to be read before it
// can be opened. A "|" alone is not enough: in "KE|Y" it is part of the key.
TEST(DestinationTextTest, SeveralOrBracketedIsRunAsDestinations)
{
    EXPECT_FALSE(NamesSeveralDestinations("rtmp://a/live/KEY"));
    EXPECT_FALSE(NamesSeveralDestinations("/srv/rec"));
    EXPECT_FALSE(NamesSeveralDestinations("rtmp://a/live/KE|Y"));
    EXPECT_TRUE(NamesSeveralDestinations("rtmp://a/live/KEY|/srv/rec"));
    EXPECT_TRUE(NamesSeveralDestinations("[f=flv]rtmp://a/live/KEY"));
}

// Here a bare name after "|" begins an output, where SplitDestinations would leave it with the
// text before it. A backslash or single quotes keep the "|" inside a name, and both stay in the
// part as written.
TEST(DestinationTextTest, TeeOutputsAreSplitAsTheTeeMuxerDoes)
{
    EXPECT_EQ(SplitTeeOutputs("a.mkv|[f=mpegts]udp://h:1"), (std::vector<std::string>{"a.mkv", "[f=mpegts]udp://h:1"}));
    EXPECT_EQ(SplitTeeOutputs("a\\|b.mkv|c.ts"), (std::vector<std::string>{"a\\|b.mkv", "c.ts"}));
    EXPECT_EQ(SplitTeeOutputs("'a|b.mkv'|c.ts"), (std::vector<std::string>{"'a|b.mkv'", "c.ts"}));
}

// A text of one destination and what is read from it. When `error` is set, the other fields are
// not compared.
struct TSettingsCase {
    const char* text;
    // True for the rtmp, rtmps and srt rows, false for folders, a file: URL among them.
    bool stream;
    // What follows the brackets; a file URL is reduced to its path.
    const char* target;
    // Named by f or format and given in lower case ("MOV" becomes "mov"); empty when the text
    // names none.
    const char* format;
    // What is left for the muxer or protocol once the format and onfail are taken out, in the
    // order written, with quotes and escapes resolved.
    std::vector<TWriterOption> options;
    const char* error;  // part of the error; nullptr when usable
};

// In the ca_file row the escaped ":" stays in the value, giving "/etc/x:y.pem"; the next ":" ends
// that option, and tls_verify loses its quotes to become "0". The rows with an error each break
// one rule, from a bracket left open to a quote left open.
const TSettingsCase kSettingsCases[] = {
    {"rtmp://a/live/KEY", true, "rtmp://a/live/KEY", "", {}, nullptr},
    {"/srv/rec/", false, "/srv/rec/", "", {}, nullptr},
    {"rec", false, "rec", "", {}, nullptr},
    {"file:///srv/rec", false, "/srv/rec", "", {}, nullptr},
    {"[f=mpegts]srt://b:9000", true, "srt://b:9000", "mpegts", {}, nullptr},
    {"[format=MOV]/srv/rec", false, "/srv/rec", "mov", {}, nullptr},
    {"[f=flv:onfail=ignore:flvflags=no_duration_filesize]rtmp://a/live/k", true, "rtmp://a/live/k", "flv",
     {{"flvflags", "no_duration_filesize"}}, nullptr},
    {"[ca_file=/etc/x\\:y.pem:tls_verify='0']rtmps://a/live/k", true, "rtmps://a/live/k", "",
     {{"ca_file", "/etc/x:y.pem"}, {"tls_verify", "0"}}, nullptr},
    {"[]rtmp://a/live/k", true, "rtmp://a/live/k", "", {}, nullptr},
    // An escaped bracket belongs to its value; the next one closes the options.
    {"[x=a\\]b:f=flv]rtmp://a/live/k", true, "rtmp://a/live/k", "flv", {{"x", "a]b"}}, nullptr},
    {"[f=flv", false, "", "", {}, "no closing ']'"},
    {"[f=flv]", false, "", "", {}, "no URL or folder follows"},
    {"[flv]rtmp://a/live/k", false, "", "", {}, "is not name=value"},
    {"[select=v]rtmp://a/live/k", false, "", "", {}, "the tee muxer's"},
    {"[video::bitrate=1M]rtmp://a/live/k", false, "", "", {}, "the encoder's"},
    {"[onfail=later]rtmp://a/live/k", false, "", "", {}, "neither ignore nor abort"},
    {"[x='open]rtmp://a/live/k", false, "", "", {}, "quote"},
};

TEST(DestinationTextTest, EachDestinationSaysWhatItIsAndWhatItTakes)
{
    for (const auto& c : kSettingsCases) {
        SCOPED_TRACE(c.text);
        const auto settingsList = ParseDestinations(c.text);
        // Must hold before front() is called, which needs a list that is not empty.
        ASSERT_EQ(settingsList.size(), 1u);
        const TDestinationSettings& s = settingsList.front();
        if (c.error) {
            EXPECT_NE(s.error.find(c.error), std::string::npos) << s.error;
            continue;
        }
        EXPECT_EQ(s.error, "");
        EXPECT_EQ(s.stream, c.stream);
        EXPECT_EQ(s.target, c.target);
        EXPECT_EQ(s.format, c.format);
        EXPECT_EQ(s.options, c.options);
    }
}

TEST(DestinationTextTest, AnErrorNamesTheDestinationWithItsKeyMasked)
{
    // The second destination is refused for its brackets while the first stays usable: errors
    // belong to one destination, not to the whole list.
    const auto settingsList = ParseDestinations("rtmp://a/live/GOOD|[nonsense]rtmp://b/live/SECRET");
    ASSERT_EQ(settingsList.size(), 2u);
    EXPECT_EQ(settingsList[0].error, "");
    EXPECT_NE(settingsList[1].error.find("rtmp://b/live/****"), std::string::npos) << settingsList[1].error;
    EXPECT_EQ(settingsList[1].error.find("SECRET"), std::string::npos) << settingsList[1].error;
    // The text for display keeps the brackets as written and masks the key alone.
    EXPECT_EQ(settingsList[1].shown, "[nonsense]rtmp://b/live/****");
    // No onfail was given here, so abort was not asked for; it takes an explicit onfail=abort, as
    // the next line shows.
    EXPECT_TRUE(settingsList[1].abortAsked == false);
    EXPECT_TRUE(ParseDestinations("[onfail=abort]rtmp://a/live/k").front().abortAsked);
}

} // namespace
