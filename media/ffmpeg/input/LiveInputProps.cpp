/*
 * Converts the live input's settings from and to text. ApplyLiveInputProperty picks a parser and a
 * range by property name, and LiveInputPropertyText writes the same fields back in a form the
 * parsers accept. The parsers store a result only once the whole text has proved valid, so a
 * rejected value leaves the setting as it was. A new property needs a branch in both functions.
 */
#include "media/ffmpeg/input/LiveInputProps.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "media/TextCase.h"

namespace {

constexpr int kMaxWaitMs = 600000;
constexpr int kMaxChannelIndex = 63;

std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Case and surrounding blanks do not matter, so " Yes " is true. Any other word, the empty text
// included, is refused rather than taken as false.
bool ParseBool(const std::string& text, bool& value)
{
    std::string word = AsciiLower(Trim(text));
    if (word == "true" || word == "1" || word == "yes" || word == "on") {
        value = true;
        return true;
    }
    if (word == "false" || word == "0" || word == "no" || word == "off") {
        value = false;
        return true;
    }
    return false;
}

// Accepts a whole decimal number within low and high, both included.
bool ParseInt(const std::string& text, int low, int high, int& value)
{
    std::string digits = Trim(text);
    int parsed = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // The end check refuses trailing text such as "12ms", and ec reports numbers too large for an
    // int. A leading "+" is refused as well, since from_chars does not take one.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return false;
    if (parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// Order and duplicates are kept, because an item's position selects the source channel in
// AudioTap::MixInto. "1, 0" gives {1, 0} and so swaps the two.
bool ParseChannelList(const std::string& text, std::vector<int>& channels)
{
    std::vector<int> parsed;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        int channel = 0;
        // An empty item between commas fails here, so "0,,1" is refused as a whole. A comma at the
        // very end adds no item, and "0,1," still gives {0, 1}.
        if (!ParseInt(item, 0, kMaxChannelIndex, channel))
            return false;
        parsed.push_back(channel);
    }
    // An empty text yields no items and is an error, so this property cannot be used to clear the
    // list.
    if (parsed.empty())
        return false;
    channels = std::move(parsed);
    return true;
}

std::string Join(const std::vector<int>& values)
{
    std::string text;
    for (int v : values)
        text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

} // namespace

MResult ApplyLiveInputProperty(LiveInputSettings& s, const std::string& name,
                               const std::string& value, std::string& error)
{
    bool ok = false;
    if (name == "packer.thread_priority")
        ok = ParseInt(value, -20, 31, s.threadPriority);
    else if (name == "input.buffers")
        ok = ParseInt(value, 1, kMaxInputBuffers, s.buffers);
    else if (name == "ext_audio.wasapi_buffer_msec")
        ok = ParseInt(value, 0, kMaxWaitMs, s.extAudioBufferMs);
    else if (name == "no_signal.enabled")
        ok = ParseBool(value, s.noSignalEnabled);
    else if (name == "no_signal.max_wait_msec")
        ok = ParseInt(value, 0, kMaxWaitMs, s.noSignalMaxWaitMs);
    else if (name == "stabilize_fps")
        ok = ParseBool(value, s.stabilizeFps);
    else if (name == "no_signal.picture") {
        // Any text is accepted, also an empty one, so this branch cannot fail.
        s.noSignalPicture = value;
        ok = true;
    } else if (name == "ext_audio.insert_to_channels")
        ok = ParseChannelList(value, s.extAudioChannels);
    else {
        error = "unknown property '" + name + "'";
        return M_INVALIDARG;
    }
    if (!ok) {
        error = "property '" + name + "': unusable value '" + value + "'";
        return M_INVALIDARG;
    }
    return M_OK;
}

// For an unknown name `value` keeps what it held, so the caller must look at the result first.
bool LiveInputPropertyText(const LiveInputSettings& s, const std::string& name,
                           std::string& value)
{
    if (name == "packer.thread_priority")
        value = std::to_string(s.threadPriority);
    else if (name == "input.buffers")
        value = std::to_string(s.buffers);
    else if (name == "ext_audio.wasapi_buffer_msec")
        value = std::to_string(s.extAudioBufferMs);
    else if (name == "no_signal.enabled")
        value = s.noSignalEnabled ? "true" : "false";
    else if (name == "no_signal.max_wait_msec")
        value = std::to_string(s.noSignalMaxWaitMs);
    else if (name == "stabilize_fps")
        value = s.stabilizeFps ? "true" : "false";
    else if (name == "no_signal.picture")
        value = s.noSignalPicture;
    else if (name == "ext_audio.insert_to_channels")
        value = Join(s.extAudioChannels);
    else
        return false;
    return true;
}
