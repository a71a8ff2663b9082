/*
 * Builds the metrics text that describes a set of publishers. FormatHealthMetrics writes the state
 * family first, then walks the table from Families, and ends with AppendDestinationMetrics, which
 * does the same per destination. In both tables a row pairs a name, a type and a help text with a
 * function that picks one figure as a double, so a figure already in the sample needs just one
 * more row. The loops run over families outside and publishers inside, because the format wants
 * the samples of a family together under their header.
 */
#include "diagnostics/HealthMetrics.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "diagnostics/PrintableText.h"

namespace {

struct TFamily {
    const char* name;
    const char* type;
    const char* help;
    std::function<double(const THealthSample&)> value;
};

// Built on the first call and shared from then on; the order of the rows is the order in the
// output. The whole counts become double, which is exact up to 2^53.
const std::vector<TFamily>& Families()
{
    static const std::vector<TFamily> families = {
        {"airlume_process_id", "gauge", "Process id of the publisher.",
         [](const THealthSample& s) { return double(s.health.pid); }},
        {"airlume_time_on_air_seconds", "gauge", "Seconds since the broadcast started.",
         [](const THealthSample& s) { return s.health.timeOnAir; }},
        {"airlume_frames_in_total", "counter", "Frames the current writer has taken in; a new writer starts again at 0.",
         [](const THealthSample& s) { return double(s.health.framesIn); }},
        {"airlume_breaks_total", "counter", "Frames the current writer could not encode in time.",
         [](const THealthSample& s) { return double(s.health.breaks); }},
        {"airlume_overflows_total", "counter", "Frames the current writer dropped because its buffer was full.",
         [](const THealthSample& s) { return double(s.health.overflows); }},
        {"airlume_buffered_frames", "gauge", "Frames waiting in the writer's buffer.",
         [](const THealthSample& s) { return double(s.health.buffered); }},
        {"airlume_soft_restarts_total", "counter", "Gentle writer restarts since the start.",
         [](const THealthSample& s) { return double(s.health.softRestarts); }},
        {"airlume_full_restarts_total", "counter", "Full writer restarts since the start.",
         [](const THealthSample& s) { return double(s.health.fullRestarts); }},
        {"airlume_reconnects_total", "counter", "Times the output came back after it was lost.",
         [](const THealthSample& s) { return double(s.health.reconnects); }},
        {"airlume_last_error_timestamp_seconds", "gauge", "Unix time of the last error; 0 when there was none.",
         [](const THealthSample& s) { return double(s.health.lastErrorTime); }},
        {"airlume_encoder_level", "gauge", "Encoding health: 1 good, 2 fair, 3 poor, 0 not yet measured.",
         [](const THealthSample& s) { return double(s.health.encoderLevel); }},
        {"airlume_cpu_seconds_total", "counter", "User and system CPU time of the publisher process.",
         [](const THealthSample& s) { return s.health.cpuSeconds; }},
        {"airlume_resident_memory_bytes", "gauge", "Resident memory of the publisher process.",
         [](const THealthSample& s) { return double(s.health.residentBytes); }},
        {"airlume_status_age_seconds", "gauge", "Seconds since the publisher last wrote its health file.",
         [](const THealthSample& s) { return s.ageSeconds; }},
    };
    return families;
}

// Whole values below 1e15 lose the decimals: 3 gives "3", while 12.3456 gives "12.346". NaN and
// the infinities are spelled out first, as the format has its own words for them.
std::string SampleValue(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char text[64];
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Gives the labels without braces, so that the state family can add one more label before closing
// them.
std::string Labels(const THealth& h)
{
    return "instance=\"" + std::to_string(h.instance) + "\",destination=\"" + MetricLabelValue(h.destination) + "\"";
}

// To be called once per family, before its samples. The help text goes in unescaped, so it must
// hold no backslash or line feed.
void AppendHeader(std::string& out, const char* name, const char* type, const char* help)
{
    out += std::string("# HELP ") + name + " " + help + "\n";
    out += std::string("# TYPE ") + name + " " + type + "\n";
}

// A publisher of several destinations: each destination's own figures,
// labelled with the publisher's instance, that destination (masked) and its
// place in the list.
struct TDestinationFamily {
    const char* name;
    const char* type;
    const char* help;
    std::function<double(const TDestinationHealth&)> value;
};

// The state is not a row here: it needs a sample for each possible state, which
// AppendDestinationMetrics writes itself.
const std::vector<TDestinationFamily>& DestinationFamilies()
{
    static const std::vector<TDestinationFamily> families = {
        {"airlume_destination_frames_sent_total", "counter",
         "Pictures the destination has taken; a new writer starts again at 0.",
         [](const TDestinationHealth& d) { return double(d.framesSent); }},
        {"airlume_destination_drops_total", "counter",
         "Pictures the destination did not get: while it was down, or when it fell behind.",
         [](const TDestinationHealth& d) { return double(d.drops); }},
        {"airlume_destination_reconnects_total", "counter", "Times the destination came back after it was lost.",
         [](const TDestinationHealth& d) { return double(d.reconnects); }},
    };
    return families;
}

// Two destinations may look alike once masked (two keys on one server): the
// position in the list tells them apart.
std::string DestinationLabels(const THealth& h, size_t index)
{
    // Counted from 1, so the first destination gets index="1"; the index passed in must be below
    // the size of the list.
    return "instance=\"" + std::to_string(h.instance) + "\",destination=\"" +
           MetricLabelValue(h.destinations[index].destination) + "\",index=\"" + std::to_string(index + 1) + "\"";
}

void AppendDestinationMetrics(std::string& out, const std::vector<THealthSample>& publishers)
{
    // Without this check the headers would appear with no samples when no publisher lists
    // destinations.
    bool any = false;
    for (const THealthSample& s : publishers)
        any = any || !s.health.destinations.empty();
    if (!any)
        return;
    AppendHeader(out, "airlume_destination_state", "gauge",
                 "1 for what the destination is doing now, 0 for the other states.");
    // Two destinations give eight lines, four states each. The comparison is by text, so a state
    // outside kDestinationStates shows as 0 on all four.
    for (const THealthSample& s : publishers)
        for (size_t i = 0; i < s.health.destinations.size(); ++i)
            for (const char* state : kDestinationStates)
                out += "airlume_destination_state{" + DestinationLabels(s.health, i) + ",state=\"" + state + "\"} " +
                       (s.health.destinations[i].state == state ? "1" : "0") + "\n";
    for (const TDestinationFamily& family : DestinationFamilies()) {
        AppendHeader(out, family.name, family.type, family.help);
        for (const THealthSample& s : publishers)
            for (size_t i = 0; i < s.health.destinations.size(); ++i)
                out += std::string(family.name) + "{" + DestinationLabels(s.health, i) + "} " +
                       SampleValue(family.value(s.health.destinations[i])) + "\n";
    }
}

} // namespace

// PrintableText runs first, then one pass puts a backslash before each backslash and double quote:
// a"b becomes a\"b. A single pass keeps the added backslashes from being escaped again.
std::string MetricLabelValue(const std::string& text)
{
    std::string out;
    for (char c : PrintableText(text)) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

std::string FormatHealthMetrics(const std::vector<THealthSample>& publishers)
{
    std::string out;
    AppendHeader(out, "airlume_state", "gauge", "1 for what the broadcast is doing now, 0 for the other states.");
    // Each publisher gets one line per entry of kHealthStates, eleven in all, with 1 on the one
    // that matches. That keeps the series present when the state changes, so it drops to 0 instead
    // of vanishing.
    for (const THealthSample& s : publishers)
        for (const char* state : kHealthStates)
            out += "airlume_state{" + Labels(s.health) + ",state=\"" + state + "\"} " +
                   (s.health.state == state ? "1" : "0") + "\n";
    // An empty list still gives the headers of these families.
    for (const TFamily& family : Families()) {
        AppendHeader(out, family.name, family.type, family.help);
        for (const THealthSample& s : publishers)
            out += std::string(family.name) + "{" + Labels(s.health) + "} " + SampleValue(family.value(s)) + "\n";
    }
    AppendDestinationMetrics(out, publishers);
    return out;
}
