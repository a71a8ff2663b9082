// The writer's configuration text: name='value' pairs such as
//   format='mp4' video::codec='libx264' video::size='1280x720' video::bitrate='3M'
// with free words (extra command-line text such as "-r 30") mixed in.
// Known names become fields; every other pair is kept for FFmpeg, which decides
// whether an encoder, the container or the protocol takes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TWriterOption {
    std::string name;
    std::string value;
    bool operator==(const TWriterOption&) const = default;
};

struct TWriterConfig {
    std::string format;          // container; empty: chosen from the destination
    std::string videoCodec;      // as written; empty: libx264
    int width = 0;               // 0: the size of the frames pushed
    int height = 0;
    int64_t videoBitrate = 0;    // bits per second; 0: the encoder's own rate control
    int gop = 0;                 // frames between keyframes; 0: two seconds
    std::string preset;          // empty: veryfast where the encoder has presets
    std::string audioCodec;      // empty: aac; "none": no audio
    int64_t audioBitrate = 0;    // 0: 128 kb/s
    int sampleRate = 0;          // 0: 48 kHz
    int channels = 0;            // 0: stereo

    std::vector<TWriterOption> videoOptions;  // video::<name> pairs not known here
    std::vector<TWriterOption> audioOptions;  // audio::<name> pairs not known here
    std::vector<TWriterOption> otherOptions;  // plain <name> pairs not known here
    std::vector<std::string> ignoredWords;    // free words, in order
};

// Parses the text. A malformed pair (unclosed quote, no name, text glued to the
// closing quote) or a bad value of a known name fails with a message that names it;
// free words are collected, not fatal. Names are compared in lower case; a later
// pair overrides an earlier one.
bool ParseWriterConfig(const std::string& text, TWriterConfig& config, std::string& error);

// Says once in the log which free words a configuration holds (they do nothing).
void LogIgnoredWordsOnce(const std::vector<std::string>& words);

// "3000000", "3000k", "3M", "2.5M", "128K" -> bits per second (> 0).
bool ParseBitrate(const std::string& text, int64_t& bitsPerSecond);
// "1280x720" -> 1280, 720 (both 1 to 16384).
bool ParseFrameSize(const std::string& text, int& width, int& height);
