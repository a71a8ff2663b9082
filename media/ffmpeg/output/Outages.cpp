/*
 * Keeps one process-wide map from destination text to the time it was lost, guarded by its own
 * mutex; a loss adds an entry and a return takes it out.
 */
#include "media/ffmpeg/output/Outages.h"

#include <map>
#include <mutex>

namespace {

struct TOutages {
    std::mutex mutex;
    std::map<std::string, TOutageClock::time_point> lostSince;
};

TOutages& Outages()
{
    static TOutages outages;
    return outages;
}

} // namespace

TOutageClock::time_point NoteDestinationLost(const std::string& destination, TOutageClock::time_point now)
{
    TOutages& o = Outages();
    std::lock_guard lock(o.mutex);
    // emplace leaves an existing entry alone: lost at 10 s and noted again at 40 s, it still gives
    // 10 s.
    return o.lostSince.emplace(destination, now).first->second;
}

std::optional<TOutageClock::duration> NoteDestinationBack(const std::string& destination,
                                                          TOutageClock::time_point now)
{
    TOutages& o = Outages();
    std::lock_guard lock(o.mutex);
    const auto it = o.lostSince.find(destination);
    if (it == o.lostSince.end())
        return std::nullopt;
    const TOutageClock::duration lost = now - it->second;
    o.lostSince.erase(it);
    return lost;
}
