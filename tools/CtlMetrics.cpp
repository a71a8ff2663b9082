// airlume-ctl metrics: the publishers' health files as Prometheus metrics,
// for a scrape through node_exporter's textfile collector or any script.
#include <sys/stat.h>

#include <cstdio>

#include "diagnostics/FileReplace.h"
#include "tools/Ctl.h"

namespace {

constexpr const char* kTextfileName = "airlume.prom";

int WriteTextfile(const std::string& folder, const std::string& text)
{
    const std::string path = folder + (folder.empty() || folder.back() != '/' ? "/" : "") + kTextfileName;
    const bool existed = PathExists(path);
    std::string error;
    if (!ReplaceFileContents(path, text, error)) {
        std::fprintf(stderr, "airlume-ctl: cannot write %s: %s\n", path.c_str(), error.c_str());
        return kExitNoPublisher;
    }
    // The collector runs as a user of its own: a new file is made readable to
    // it once; later replacements keep these bits.
    if (!existed && chmod(path.c_str(), 0644) != 0)
        std::fprintf(stderr, "airlume-ctl: %s stays readable to its owner only\n", path.c_str());
    return kExitDone;
}

} // namespace

bool HealthMetricsText(std::string& text)
{
    std::vector<TPublisherRecord> publishers, gone;
    if (!RunningPublishers(publishers, &gone))
        return false;
    std::vector<THealthSample> samples;
    for (const TPublisherRecord& publisher : publishers) {
        THealthSample sample;
        if (ReadPublisherHealth(publisher, sample))
            samples.push_back(sample);
    }
    // A publisher killed or crashed says "gone" until the next one starts and
    // clears its record, rather than the state it last wrote.
    for (const TPublisherRecord& publisher : gone)
        samples.push_back(GoneHealth(publisher));
    text = FormatHealthMetrics(samples);
    return true;
}

int MetricsCommand(const std::string& textfileFolder)
{
    std::string text;
    if (!HealthMetricsText(text))
        return kExitNoPublisher;
    if (!textfileFolder.empty())
        return WriteTextfile(textfileFolder, text);
    std::fputs(text.c_str(), stdout);
    return kExitDone;
}
