/*
 * Drops repeated log lines, either against a process-wide set guarded by a mutex or against the
 * one line a filter remembers, unlocked.
 */
#include "media/ffmpeg/common/LogOnce.h"

#include <mutex>
#include <set>

#include "media/MediaSdk.h"

void MediaLogOnce(const std::string& line)
{
    static std::mutex mutex;
    static std::set<std::string> logged;
    {
        std::lock_guard lock(mutex);
        if (!logged.insert(line).second)
            return;
    }
    MediaLog(line);
}

void TLastLineFilter::Log(const std::string& line)
{
    if (line == last_)
        return;
    last_ = line;
    MediaLog(line);
}
