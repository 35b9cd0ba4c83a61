#pragma once
// TMultiProgressBar: a progress bar made of segments, one per part of a download.
// Segments lie side by side in the order added; each takes a share of the width equal to its
// span divided by the sum of all spans, and is filled from its left edge by
// (position - start) / span. Changes are painted at most about ten times a second, so a busy
// download cannot flood the window with repaints.
#include <QColor>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace zul {

class TMultiProgressBar : public QWidget {
public:
    struct Segment {
        int64_t start = 0;
        int64_t span = 0;
        int64_t position = 0;
        QColor colour;
    };

    explicit TMultiProgressBar(QWidget* parent = nullptr);

    // Returns the index of the new segment.
    int AddSegment(int64_t StartPos, int64_t ASpan, int64_t InitPos, const QColor& colour);
    // Throws std::out_of_range("MultiProgressBar.SetPosition: Index out of range") for an
    // index the bar does not have.
    void SetPosition(int SegmentIndex, int64_t NewValue);
    void Clear();

    const std::vector<Segment>& segments() const { return segments_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed();

    std::vector<Segment> segments_;
    QTimer repaintTimer_;  // a child of the bar, so that tests can find it
};

}  // namespace zul
