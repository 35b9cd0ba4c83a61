/*
 * Keeps the segments of a progress bar and paints them with a delay. AddSegment, SetPosition and
 * Clear change the segment list and then call changed(). changed() starts a single-shot timer, and
 * its timeout calls update(), so every change made within one 100 ms interval leads to a single
 * repaint. paintEvent draws the frame and then fills each segment by its progress.
 */
#include "multi_progress_bar.h"

#include <QPainter>
#include <algorithm>
#include <stdexcept>

namespace zul {
namespace {

constexpr int kRepaintIntervalMs = 100;

// Share of a segment that is filled, 0..1.
double filledShare(const TMultiProgressBar::Segment& segment) {
    // A segment whose span is zero or negative is shown empty, which also avoids dividing by zero.
    if (segment.span <= 0) return 0.0;
    // For example, start 100, span 50 and position 125 give 0.5; positions outside the range are
    // clamped to 0 or 1.
    const double done = static_cast<double>(segment.position - segment.start) / segment.span;
    return std::clamp(done, 0.0, 1.0);
}

}  // namespace

TMultiProgressBar::TMultiProgressBar(QWidget* parent) : QWidget(parent), repaintTimer_(this) {
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setInterval(kRepaintIntervalMs);
    connect(&repaintTimer_, &QTimer::timeout, this, [this] { update(); });
}

int TMultiProgressBar::AddSegment(int64_t StartPos, int64_t ASpan, int64_t InitPos,
                                  const QColor& colour) {
    segments_.push_back({StartPos, ASpan, InitPos, colour});
    changed();
    // The index is the segment's place in segments_ and stays valid until Clear().
    return static_cast<int>(segments_.size()) - 1;
}

void TMultiProgressBar::SetPosition(int SegmentIndex, int64_t NewValue) {
    if (SegmentIndex < 0 || SegmentIndex >= static_cast<int>(segments_.size())) {
        throw std::out_of_range("MultiProgressBar.SetPosition: Index out of range");
    }
    segments_[static_cast<size_t>(SegmentIndex)].position = NewValue;
    changed();
}

void TMultiProgressBar::Clear() {
    segments_.clear();
    changed();
}

// The first change after a paint arms the timer; later ones ride along with it.
void TMultiProgressBar::changed() {
    if (!repaintTimer_.isActive()) repaintTimer_.start();
}

void TMultiProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The outline is one pixel smaller so that the pen's right and bottom edges stay inside the
    // widget.
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    double total = 0;
    for (const Segment& segment : segments_)
        total += static_cast<double>(std::max<int64_t>(segment.span, 0));
    // The frame is still drawn when every span is zero or negative.
    if (total <= 0 || inner.width() <= 0) return;
    // Edges are rounded from the running sum, so the segments tile the bar without gaps.
    double before = 0;
    for (const Segment& segment : segments_) {
        // With an inner width of 100 and three spans of 1, the edges fall at 0, 33, 67 and 100.
        const int left = inner.left() + static_cast<int>(before / total * inner.width() + 0.5);
        before += static_cast<double>(std::max<int64_t>(segment.span, 0));
        const int right = inner.left() + static_cast<int>(before / total * inner.width() + 0.5);
        const int filled = static_cast<int>(filledShare(segment) * (right - left) + 0.5);
        if (filled > 0) painter.fillRect(left, inner.top(), filled, inner.height(), segment.colour);
    }
}

}  // namespace zul
