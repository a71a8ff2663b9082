// What the window shows, kept apart from the widgets: worker threads write here
// and the window repaints from it on the UI thread. Tests and the status file
// read it from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

enum class TLabel {
    Status1,              // writer destination
    Status2,              // writer statistics
    Status3,              // thread breaks and restarts
    TempoAtivo,           // time on air
    PercentualEncoding,
    PercentualFramesDrop,
    FinishOutFormat,      // output format name
    Caption,              // window caption
    Count
};

enum class TIcon { Face, Youtube, Streaming, Record, Count };

struct TGauge {
    int width = 0;
    uint32_t color = 0x009B00;  // green, as designed
};

class TStatusView {
public:
    using ChangeHandler = std::function<void()>;

    void SetText(TLabel label, const std::string& text);
    std::string Text(TLabel label) const;

    void SetGauge(int index, int width, uint32_t color);  // 0 encoding, 1 drops
    TGauge Gauge(int index) const;

    void SetNoSignalVisible(bool visible);
    bool NoSignalVisible() const;

    void SetIconVisible(TIcon icon, bool visible);
    bool IconVisible(TIcon icon) const;

    // Health level kept with the encoding gauge: 1 good, 2 fair, 3 poor, 0 unknown.
    void SetEncodingLevel(int level);
    int EncodingLevel() const;

    // Called (on the writing thread) after every change; the window posts its repaint.
    void SetOnChange(ChangeHandler handler);

private:
    void Changed();

    mutable std::mutex mutex_;
    std::array<std::string, static_cast<size_t>(TLabel::Count)> texts_;
    std::array<TGauge, 2> gauges_{};
    std::array<bool, static_cast<size_t>(TIcon::Count)> icons_{};
    bool noSignal_ = false;
    int level_ = 0;
    ChangeHandler onChange_;
};
