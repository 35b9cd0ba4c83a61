#pragma once
// Modal message boxes behind one narrow interface. The program's implementation shows Qt
// dialogs; tests hand in their own answers.
#include <string>

namespace zul {

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // A plain box with one OK button.
    virtual void showMessage(const std::u16string& caption, const std::u16string& text) = 0;
    // A box with a question icon and one OK button.
    virtual void showQuestionOk(const std::u16string& caption, const std::u16string& text) = 0;
    // A Yes/No box with a question icon; true for Yes.
    virtual bool askYesNo(const std::u16string& caption, const std::u16string& text) = 0;
    // An error box (no owner window), one OK button.
    virtual void showError(const std::u16string& caption, const std::u16string& text) = 0;
    // Closes the box now waiting for an answer, if any, with its safe answer: No for a Yes/No
    // box, OK for the others. An unattended run that nobody answers ends this way.
    virtual void closeOpenBox() {}
};

}  // namespace zul
