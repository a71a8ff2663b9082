/*
 * Keeps one process-wide table from class identifier to factory, creates media objects from it,
 * and passes log lines to one replaceable sink. The table and the sink are function-local statics,
 * built on first use and each guarded by a mutex of its own. Factories and sinks are copied out
 * under the lock and called after it is released.
 */
#include <map>
#include <mutex>

#include "media/MediaSdk.h"

namespace {

std::mutex& RegistryMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, MediaFactory>& Registry()
{
    static std::map<std::string, MediaFactory> r;
    return r;
}

} // namespace

void RegisterMediaClass(const std::string& clsid, MediaFactory factory)
{
    std::lock_guard lock(RegistryMutex());
    Registry()[clsid] = std::move(factory);
}

void UnregisterMediaClass(const std::string& clsid)
{
    std::lock_guard lock(RegistryMutex());
    Registry().erase(clsid);
}

void ClearMediaClasses()
{
    std::lock_guard lock(RegistryMutex());
    Registry().clear();
}

IMObjectPtr CreateMediaObjectRaw(const std::string& clsid)
{
    // The copy lets the factory run unlocked: one that registers or creates another class would
    // otherwise lock the same std::mutex twice on one thread.
    MediaFactory factory;
    {
        std::lock_guard lock(RegistryMutex());
        auto it = Registry().find(clsid);
        if (it == Registry().end())
            throw EMediaError("Class not registered: " + clsid);
        factory = it->second;
    }
    IMObjectPtr object = factory();
    if (!object)
        throw EMediaError("Class factory failed: " + clsid);
    return object;
}

namespace {

std::mutex& LogMutex()
{
    static std::mutex m;
    return m;
}

MediaLogSink& LogSink()
{
    static MediaLogSink sink;
    return sink;
}

} // namespace

void SetMediaLogSink(MediaLogSink sink)
{
    std::lock_guard lock(LogMutex());
    LogSink() = std::move(sink);
}

void MediaLog(const std::string& line)
{
    MediaLogSink sink;
    {
        std::lock_guard lock(LogMutex());
        sink = LogSink();
    }
    if (sink)
        sink(line);
}
