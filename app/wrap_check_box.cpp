/*
 * Paints a check box: the style's indicator, then the caption drawn word-wrapped beside it.
 */
#include "wrap_check_box.h"

#include <QPainter>
#include <QStyleOptionButton>

namespace zul {

TWrapCheckBox::TWrapCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

void TWrapCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // With the text cleared, the style measures and draws the indicator alone.
    option.text.clear();
    QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    // Centres the indicator vertically, so it stays level with wrapped lines of any count.
    indicator.moveTop((height() - indicator.height()) / 2);
    option.rect = indicator;
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
    // The text starts 4 pixels right of the indicator and fills the rest of the width.
    QRect textArea(indicator.right() + 4, 0, width() - indicator.right() - 4, height());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text());
}

}  // namespace zul
