/*
 * Turns questions about media into ffprobe and ffmpeg command lines and their text output into
 * values. ProbeMedia parses a JSON report through ReadStream, while the packet functions ask for
 * bare CSV lines that need no parser. PacketTimes returns sorted times, which is the order
 * CheckTimeline needs to find gaps. DecodeMedia and PullStream hand back the process result
 * itself, so their callers judge success.
 */
#include "support/Probe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

double ParseRate(const std::string& text)
{
    // Rates come as fractions: "30000/1001" gives about 29.97. An unknown rate written "0/0" gives
    // 0 instead of a division by zero.
    auto slash = text.find('/');
    if (slash == std::string::npos)
        return std::atof(text.c_str());
    double num = std::atof(text.substr(0, slash).c_str());
    double den = std::atof(text.substr(slash + 1).c_str());
    return den > 0 ? num / den : 0;
}

// ffprobe writes durations as decimal text ("5.000000").
double ParseDuration(const QJsonObject& object)
{
    auto value = object.value("duration");
    // An absent value is not a string either, so it also ends as -1, which keeps "unknown" apart
    // from a real length of zero.
    if (!value.isString())
        return -1;
    bool ok = false;
    double seconds = value.toString().toDouble(&ok);
    return ok ? seconds : -1;
}

TProbeStream ReadStream(const QJsonObject& s)
{
    TProbeStream stream;
    stream.codecType = s.value("codec_type").toString().toStdString();
    stream.codecName = s.value("codec_name").toString().toStdString();
    stream.width = s.value("width").toInt();
    stream.height = s.value("height").toInt();
    stream.avgFrameRate = s.value("avg_frame_rate").toString().toStdString();
    stream.frameRate = ParseRate(stream.avgFrameRate);
    stream.nominalRate = ParseRate(s.value("r_frame_rate").toString().toStdString());
    // ffprobe writes the sample rate as a JSON string but width, height and channels as numbers;
    // calling toInt directly on the string would give 0.
    stream.sampleRate = s.value("sample_rate").toString().toInt();
    stream.channels = s.value("channels").toInt();
    stream.duration = ParseDuration(s);
    return stream;
}

std::string Tail(const std::string& text, size_t max = 2000)
{
    return text.size() > max ? text.substr(text.size() - max) : text;
}

} // namespace

const TProbeStream* TProbeResult::Find(const std::string& codecType) const
{
    for (const auto& s : streams)
        if (s.codecType == codecType)
            return &s;
    return nullptr;
}

TProbeResult ProbeMedia(const std::string& pathOrUrl, std::chrono::milliseconds timeout)
{
    TProbeResult result;
    auto run = RunProcess({"ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_format",
                           pathOrUrl},
                          timeout);
    if (!run.Succeeded()) {
        // The order matters: the exit code is only meaningful once the program has started and
        // ended by itself.
        result.error = !run.started ? run.error
                       : run.timedOut ? "ffprobe timed out: " + Tail(run.err)
                                      : "ffprobe failed (" + std::to_string(run.exitCode) + "): " + Tail(run.err);
        return result;
    }
    QJsonParseError parseError;
    auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &parseError);
    if (doc.isNull()) {
        result.error = "ffprobe output is not JSON: " + parseError.errorString().toStdString();
        return result;
    }
    auto root = doc.object();
    for (const auto& s : root.value("streams").toArray())
        result.streams.push_back(ReadStream(s.toObject()));
    auto format = root.value("format").toObject();
    result.formatName = format.value("format_name").toString().toStdString();
    result.duration = ParseDuration(format);
    // Set last, so every early return above leaves ok false with error filled in.
    result.ok = true;
    return result;
}

int CountVideoPackets(const std::string& path, std::chrono::milliseconds timeout)
{
    const TProcessResult r = RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                         "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path},
                                        timeout);
    // atoi stops at the first character that is not a digit, so the line end after the count does
    // no harm.
    return r.Succeeded() && !r.out.empty() ? std::atoi(r.out.c_str()) : -1;
}

TProcessResult DecodeMedia(const std::string& path, bool strict, std::chrono::milliseconds timeout)
{
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error"};
    if (strict)
        argv.push_back("-xerror");
    for (const char* arg : {"-i", path.c_str(), "-f", "null", "-"})
        argv.emplace_back(arg);
    return RunProcess(argv, timeout);
}

std::vector<double> VideoPacketTimes(const std::string& path, std::chrono::milliseconds timeout)
{
    return PacketTimes(path, "v:0", timeout);
}

std::vector<double> PacketTimes(const std::string& path, const std::string& stream, std::chrono::milliseconds timeout)
{
    const TProcessResult r = RunProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                         "packet=pts_time", "-of", "csv=p=0", path},
                                        timeout);
    // A failed run is not reported separately: it gives whatever times were printed, possibly
    // none, and CheckTimeline does not call an empty list continuous.
    std::vector<double> times;
    std::stringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line != "N/A")
            times.push_back(std::strtod(line.c_str(), nullptr));
    std::sort(times.begin(), times.end());
    return times;
}

bool FirstPictureIsKeyframe(const std::string& path, std::chrono::milliseconds timeout)
{
    // The interval "%+#1" makes ffprobe stop after one packet, so a long file is not read through.
    // Its flags begin with K for a keyframe, and rfind at position 0 tests just that prefix.
    const TProcessResult r = RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals",
                                         "%+#1", "-show_entries", "packet=flags", "-of", "csv=p=0", path},
                                        timeout);
    return r.Succeeded() && r.out.rfind("K", 0) == 0;
}

TTimeline CheckTimeline(const std::vector<double>& times, double rate)
{
    TTimeline t;
    t.pictures = times.size();
    if (times.empty())
        return t;
    t.first = times.front();
    t.last = times.back();
    for (size_t i = 1; i < times.size(); ++i) {
        // At 25 frames a second the limit is 1.5 / 25 = 0.06 s: a step of 0.04 passes and one of
        // 0.08, a single lost picture, is a gap. A longer hole still counts once. The rate must be
        // above zero.
        const double step = times[i] - times[i - 1];
        if (step < 1e-6)
            ++t.repeats;
        else if (step > 1.5 / rate)
            ++t.gaps;
    }
    return t;
}

// The -rw_timeout value is in microseconds, so a silent server ends the pull after ten seconds. A
// live stream arrives in real time, so timeout has to exceed the seconds asked for plus the
// analysis.
TProcessResult PullStream(const std::string& url, double seconds, const std::string& outPath,
                          std::chrono::milliseconds timeout)
{
    // A live stream has no end to probe to: a little more than one keyframe
    // interval of analysis (two seconds by default) is enough.
    return RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-rw_timeout", "10000000", "-analyzeduration",
                       "3000000", "-i", url, "-t", std::to_string(seconds), "-c", "copy", "-f", "flv", outPath},
                      timeout);
}
