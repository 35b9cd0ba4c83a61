/*
 * Builds the part-count spin box on top of QAbstractSpinBox's own line edit, whose text is the
 * only copy of the value. value() parses that text, setValue and stepping rewrite it, and every
 * change of the text reaches onChange.
 */
#include "spin_edit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QWheelEvent>

namespace zul {

TSpinEdit::TSpinEdit(int minimum, int maximum, int value, QWidget* parent)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum) {
    lineEdit()->setText(QString::number(value));
    // Connected after the first text is set, so the initial value is not reported.
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] {
        if (onChange) onChange();
    });
}

int TSpinEdit::value() const {
    bool ok = false;
    // "+5" reads as 5, while "1,5", "" or "--1" pass validate but are no integer, so they read as
    // the minimum.
    int parsed = lineEdit()->text().toInt(&ok, 10);
    return ok ? parsed : minimum_;
}

void TSpinEdit::setValue(int value) {
    value = std::clamp(value, minimum_, maximum_);
    QString text = QString::number(value);
    // Only a changed text is written, so onChange stays silent when a step at a limit changes
    // nothing.
    if (lineEdit()->text() != text) lineEdit()->setText(text);
}

QString TSpinEdit::text() const {
    return lineEdit()->text();
}

void TSpinEdit::stepBy(int steps) {
    setValue(value() + steps);
}

QValidator::State TSpinEdit::validate(QString& input, int&) const {
    const QString separator = QLocale::system().decimalPoint();
    for (QChar c : input) {
        bool allowed =
            c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-') || separator.contains(c);
        if (!allowed) return QValidator::Invalid;
    }
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
    return StepUpEnabled | StepDownEnabled;
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
    int current = value();
    // Text that is no integer reads as the minimum, which lies inside the limits, so it is left as
    // typed.
    if (current < minimum_ || current > maximum_) setValue(current);
    QAbstractSpinBox::focusOutEvent(event);
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        event->ignore();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void TSpinEdit::wheelEvent(QWheelEvent* event) {
    event->ignore();
}

}  // namespace zul
