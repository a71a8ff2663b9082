/*
 * Keeps one mutex-guarded copy of the display state, so writing and reading threads need no
 * locking of their own. The setters for texts, gauges, icons and the no-signal flag store the
 * value, release the mutex, then call Changed, which runs the registered handler on the same
 * thread. Getters return copies.
 */
#include "diagnostics/StatusView.h"

void TStatusView::SetText(TLabel label, const std::string& text)
{
    {
        std::lock_guard lock(mutex_);
        texts_[static_cast<size_t>(label)] = text;
    }
    Changed();
}

std::string TStatusView::Text(TLabel label) const
{
    std::lock_guard lock(mutex_);
    return texts_[static_cast<size_t>(label)];
}

void TStatusView::SetGauge(int index, int width, uint32_t color)
{
    {
        std::lock_guard lock(mutex_);
        // An index other than 0 or 1 makes at() throw std::out_of_range, and Changed is not
        // reached.
        gauges_.at(index) = TGauge{width, color};
    }
    Changed();
}

TGauge TStatusView::Gauge(int index) const
{
    std::lock_guard lock(mutex_);
    return gauges_.at(index);
}

void TStatusView::SetNoSignalVisible(bool visible)
{
    {
        std::lock_guard lock(mutex_);
        noSignal_ = visible;
    }
    Changed();
}

bool TStatusView::NoSignalVisible() const
{
    std::lock_guard lock(mutex_);
    return noSignal_;
}

void TStatusView::SetIconVisible(TIcon icon, bool visible)
{
    {
        std::lock_guard lock(mutex_);
        icons_[static_cast<size_t>(icon)] = visible;
    }
    Changed();
}

bool TStatusView::IconVisible(TIcon icon) const
{
    std::lock_guard lock(mutex_);
    return icons_[static_cast<size_t>(icon)];
}

void TStatusView::SetEncodingLevel(int level)
{
    std::lock_guard lock(mutex_);
    level_ = level;
}

int TStatusView::EncodingLevel() const
{
    std::lock_guard lock(mutex_);
    return level_;
}

void TStatusView::SetOnChange(ChangeHandler handler)
{
    std::lock_guard lock(mutex_);
    onChange_ = std::move(handler);
}

void TStatusView::Changed()
{
    // Copied under the lock but called after it: the mutex is not recursive, so a handler that
    // calls Text or Gauge would otherwise deadlock.
    ChangeHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = onChange_;
    }
    if (handler)
        handler();
}
