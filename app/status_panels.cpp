/*
 * Lays labels out side by side in the widget, each panel at its set width and the last one
 * stretched over the rest.
 */
#include "status_panels.h"

namespace zul {

TStatusPanels::TStatusPanels(const std::vector<Panel>& panels, QWidget* parent) : QWidget(parent) {
    for (const Panel& panel : panels) {
        auto* label = new QLabel(panel.text, this);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setIndent(2);
        labels_.push_back(label);
        widths_.push_back(panel.width);
    }
}

void TStatusPanels::resizeEvent(QResizeEvent*) {
    int x = 0;
    for (size_t i = 0; i < labels_.size(); ++i) {
        bool last = i + 1 == labels_.size();
        int width = last ? std::max(widths_[i], this->width() - x) : widths_[i];
        // Each label is 2 pixels narrower than its slot and sits 1 pixel in from the top and
        // bottom.
        labels_[i]->setGeometry(x, 1, width - 2, height() - 2);
        x += width;
    }
}

}  // namespace zul
