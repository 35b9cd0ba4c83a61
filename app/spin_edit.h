#pragma once
// The part-count box: a spin edit whose text is not held within its limits while the operator
// types (only digits, "+", "-" and the decimal separator can be typed), whose arrows and up and
// down keys step within the limits (Page Up, Page Down and the mouse wheel do not step it), and
// which is brought into its limits when it loses the focus.
// Its value is the text read as a decimal integer, or the minimum when the text is no integer.
// Every change of the text, typed or set, is reported through onChange.
#include <QAbstractSpinBox>
#include <functional>

namespace zul {

class TSpinEdit : public QAbstractSpinBox {
public:
    TSpinEdit(int minimum, int maximum, int value, QWidget* parent);

    int value() const;
    // Sets the value held within the limits.
    void setValue(int value);
    QString text() const;

    std::function<void()> onChange;

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int minimum_;
    int maximum_;
};

}  // namespace zul
