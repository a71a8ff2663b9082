/*
 * Carries the figures of a writer's destinations through named text attributes, in both
 * directions. DestinationAttribute answers a name from the figures, and WriterDestinations asks
 * for the same names and builds the list for the health file. Both count destinations from 1.
 * CutRecordingsInPlace uses the same interface to ask for new files, and the texts it and
 * WriterDestinations hand out go through Clean first.
 */
#include "media/WriterDestinations.h"

#include <cstdlib>

#include "diagnostics/PrintableText.h"
#include "diagnostics/SecretMask.h"

namespace {

constexpr const char* kPrefix = "stat::destination::";
// Bounds the loop in WriterDestinations, whose count is a number the writer gives as text.
constexpr size_t kMostDestinations = 64;  // more than a destination text ever names

std::string Clean(const std::string& text)
{
    return MaskStreamSecrets(PrintableText(text));
}

// The whole text must be a number: "12" gives 12, while "12x" and an empty text give 0.
int64_t Number(const std::string& text)
{
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    return text.empty() || *end != '\0' ? 0 : n;
}

} // namespace

std::string DestinationAttributeName(size_t n, const std::string& field)
{
    return kPrefix + std::to_string(n) + "::" + field;
}

bool DestinationAttribute(const std::vector<TDestinationFigures>& figures, const std::string& name,
                          std::string& value)
{
    if (name == "stat::destinations") {
        value = std::to_string(figures.size());
        return true;
    }
    const std::string prefix = kPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    char* end = nullptr;
    const unsigned long n = std::strtoul(name.c_str() + prefix.size(), &end, 10);
    // For "stat::destination::2::drops" n is 2, end points at "::drops" and the figures come from
    // index 1. Text without digits gives n = 0 and is refused here, before anything is indexed.
    if (n < 1 || n > figures.size() || std::string(end).compare(0, 2, "::") != 0)
        return false;
    const TDestinationFigures& f = figures[n - 1];
    const std::string field = end + 2;
    if (field == "name")
        value = f.name;
    else if (field == "state")
        value = f.state;
    else if (field == "frames_out")
        value = std::to_string(f.framesOut);
    else if (field == "drops")
        value = std::to_string(f.drops);
    else if (field == "reconnects")
        value = std::to_string(f.reconnects);
    else if (field == "error")
        value = f.error;
    else
        return false;
    return true;
}

// A null writer, or one without named values, makes Query raise and gives an empty list.
std::vector<TDestinationHealth> WriterDestinations(const IMFWriterPtr& writer)
{
    std::vector<TDestinationHealth> list;
    std::shared_ptr<IMNamedValues> values;
    try {
        values = Query<IMNamedValues>(writer);
    } catch (const EMediaError&) {
        return list;
    }
    std::string text;
    if (values->GetAttribute("stat::destinations", text) != M_OK)
        return list;
    const int64_t count = Number(text);
    for (int64_t n = 1; n <= count && n <= static_cast<int64_t>(kMostDestinations); ++n) {
        auto get = [&](const char* field) {
            std::string v;
            // A figure the writer does not give reads as empty text, or 0 where a number is
            // wanted; the destination still gets its entry.
            return values->GetAttribute(DestinationAttributeName(n, field), v) == M_OK ? v : std::string();
        };
        TDestinationHealth d;
        d.destination = Clean(get("name"));
        d.state = Clean(get("state"));
        d.framesSent = Number(get("frames_out"));
        d.drops = Number(get("drops"));
        d.reconnects = Number(get("reconnects"));
        d.lastError = Clean(get("error"));
        list.push_back(std::move(d));
    }
    return list;
}

bool CutRecordingsInPlace(const IMFWriterPtr& writer, std::string& now, std::string& refusal)
{
    std::shared_ptr<IMNamedValues> values;
    try {
        values = Query<IMNamedValues>(writer);
    } catch (const EMediaError&) {
        return false;
    }
    std::string count;
    // The order matters: the cut is requested only once the writer has reported at least one
    // destination. On false, now and refusal are unchanged.
    if (values->GetAttribute("stat::destinations", count) != M_OK || Number(count) < 1 ||
        values->SetAttribute("writer.new_file", "1") != M_OK)
        return false;
    // From here the cut has been accepted, so a failed read only empties its text and the result
    // stays true.
    if (values->GetAttribute("writer.new_file", refusal) != M_OK)
        refusal.clear();
    if (values->GetAttribute("writer.destination", now) != M_OK)
        now.clear();
    refusal = Clean(refusal);
    // Stream keys in this text are masked, so it serves for showing and not for opening the output
    // again.
    now = Clean(now);
    return true;
}
