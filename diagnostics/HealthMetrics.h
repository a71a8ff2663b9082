// The health of the running publishers in the Prometheus text exposition
// format (version 0.0.4): one airlume_* family per figure, each sample
// labelled with the publisher's instance and masked destination. A publisher
// of several destinations adds airlume_destination_* families, a sample per
// destination labelled with that destination alone.
#pragma once

#include <string>
#include <vector>

#include "diagnostics/HealthFile.h"

struct THealthSample {
    THealth health;
    double ageSeconds = 0;   // since the health file was written
};

std::string FormatHealthMetrics(const std::vector<THealthSample>& publishers);

// A label value as the format wants it: UTF-8, with backslash, double quote
// and line feed escaped.
std::string MetricLabelValue(const std::string& text);
