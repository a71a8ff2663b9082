// The widget the preview paints into: a child that covers the window it was
// given, so the host keeps its own painting and needs no code of ours.
#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <functional>
#include <vector>

class PreviewSurface final : public QWidget {
    Q_OBJECT
public:
    // UI thread only.
    explicit PreviewSurface(QWidget* host);
    ~PreviewSurface() override;

    // Runs first thing in the destructor, while the object is still whole.
    void SetOnDestroyed(std::function<void()> callback) { onDestroyed_ = std::move(callback); }

    // UI thread: the picture to show, and the channel levels to draw over it
    // (empty: no bars).
    void ShowPicture(const QImage& picture, const std::vector<float>& levelsDb);
    void Clear();

    // Any thread: the room for a picture, and whether it can be seen at all.
    QSize BoxSize() const { return {boxWidth_.load(), boxHeight_.load()}; }
    bool OnScreen() const { return onScreen_.load(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FollowHost();
    void PaintLevels(class QPainter& painter);

    std::function<void()> onDestroyed_;
    QImage picture_;
    std::vector<float> levelsDb_;
    std::atomic<int> boxWidth_{0};
    std::atomic<int> boxHeight_{0};
    std::atomic<bool> onScreen_{false};
};
