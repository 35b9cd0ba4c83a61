#pragma once
// The program's message boxes: modal Qt dialogs.
//
// Unattended runs (the end-to-end tests, the demo) can name a dialog script in the environment
// variable ZULUPDATE_DIALOG_SCRIPT. Every box is then still shown, with the same caption, text
// and buttons, and the script's next answer presses its button after a moment: "yes", "no" or
// "ok" (an exhausted script answers Yes/No boxes with "yes" and the others with "ok"); "wait"
// leaves the box to whoever else closes it (the countdown of an unattended run). Each box
// shown is appended to the script's file name + ".shown" as "kind<TAB>caption<TAB>text" with
// line breaks inside the text written as "\r" and "\n". Without the variable nothing of this
// exists and the operator answers.
#include <QString>
#include <deque>
#include <memory>

#include "message_boxes.h"

class QMessageBox;

namespace zul {

class DialogScript {
public:
    // From ZULUPDATE_DIALOG_SCRIPT; null when the variable is not set.
    static std::unique_ptr<DialogScript> fromEnvironment();
    explicit DialogScript(const QString& path);

    // Arms the box to be answered and records it.
    void answer(QMessageBox& box, const char* kind);

private:
    QString path_;
    std::deque<QString> answers_;
};

class QtMessageBoxes : public MessageBoxes {
public:
    explicit QtMessageBoxes(std::unique_ptr<DialogScript> script = DialogScript::fromEnvironment());
    ~QtMessageBoxes() override;

    void showMessage(const std::u16string& caption, const std::u16string& text) override;
    void showQuestionOk(const std::u16string& caption, const std::u16string& text) override;
    bool askYesNo(const std::u16string& caption, const std::u16string& text) override;
    void showError(const std::u16string& caption, const std::u16string& text) override;
    void closeOpenBox() override;

private:
    int run(QMessageBox& box, const char* kind);
    std::unique_ptr<DialogScript> script_;
    QMessageBox* open_ = nullptr;  // the innermost box waiting for an answer
};

}  // namespace zul
