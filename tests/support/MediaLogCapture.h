// Collects what the media engine reports through MediaLog while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "media/MediaSdk.h"

// Installs itself as the MediaLog sink on construction and removes the sink on destruction,
// keeping each line under a mutex. The sink captures this, so copying is disabled. Count, Has and
// All work on the copy that Lines takes; they must not hold the mutex themselves, because it is
// not recursive and Lines locks it.
class TMediaLogCapture {
public:
    TMediaLogCapture()
    {
        SetMediaLogSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~TMediaLogCapture() { SetMediaLogSink(nullptr); }
    TMediaLogCapture(const TMediaLogCapture&) = delete;
    TMediaLogCapture& operator=(const TMediaLogCapture&) = delete;

    std::vector<std::string> Lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Lines that hold the text.
    int Count(const std::string& part)
    {
        int n = 0;
        for (const auto& line : Lines())
            n += line.find(part) != std::string::npos;
        return n;
    }
    bool Has(const std::string& part) { return Count(part) > 0; }
    std::string All()
    {
        std::string text;
        for (const auto& line : Lines())
            text += line + "\n";
        return text;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};
