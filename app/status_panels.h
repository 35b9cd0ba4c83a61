#pragma once
// A status bar of fixed-width text panels, left to right; the last panel takes what is left.
#include <QLabel>
#include <QWidget>
#include <vector>

namespace zul {

class TStatusPanels : public QWidget {
public:
    struct Panel {
        int width;
        QString text;
    };
    TStatusPanels(const std::vector<Panel>& panels, QWidget* parent);

    int panelCount() const { return static_cast<int>(labels_.size()); }
    QString panelText(int index) const { return labels_.at(index)->text(); }
    void setPanelText(int index, const QString& text) { labels_.at(index)->setText(text); }
    int panelWidth(int index) const { return widths_.at(index); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<QLabel*> labels_;
    std::vector<int> widths_;
};

}  // namespace zul
