#pragma once
// Message boxes that record what they were asked to show and answer Yes/No from a queue (Yes when
// the queue is empty).
#include <deque>
#include <string>
#include <vector>

#include "message_boxes.h"

namespace zul::test {

class RecordingMessageBoxes : public MessageBoxes {
public:
    struct Shown {
        std::string kind;  // "message", "questionOk", "yesNo", "error"
        std::u16string caption;
        std::u16string text;
    };
    std::vector<Shown> shown;
    std::deque<bool> answers;

    void showMessage(const std::u16string& caption, const std::u16string& text) override {
        shown.push_back({"message", caption, text});
    }
    void showQuestionOk(const std::u16string& caption, const std::u16string& text) override {
        shown.push_back({"questionOk", caption, text});
    }
    bool askYesNo(const std::u16string& caption, const std::u16string& text) override {
        shown.push_back({"yesNo", caption, text});
        if (answers.empty()) return true;
        bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void showError(const std::u16string& caption, const std::u16string& text) override {
        shown.push_back({"error", caption, text});
    }
};

}  // namespace zul::test
