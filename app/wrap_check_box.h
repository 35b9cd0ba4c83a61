#pragma once
// A check box whose caption wraps within the box's width.
#include <QCheckBox>

namespace zul {

class TWrapCheckBox : public QCheckBox {
public:
    TWrapCheckBox(const QString& text, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace zul
