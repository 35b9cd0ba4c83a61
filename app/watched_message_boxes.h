#pragma once
// The window's message boxes, passed on to the program's own, with a word to the window before
// each box waits and after it is answered: an unattended run counts down while a box waits and
// closes it with its safe answer when nobody came.
#include <functional>

#include "message_boxes.h"

namespace zul {

class WatchedMessageBoxes : public MessageBoxes {
public:
    WatchedMessageBoxes(MessageBoxes* boxes, std::function<void(const std::u16string& text)> shown,
                        std::function<void()> answered)
        : boxes_(boxes), shown_(std::move(shown)), answered_(std::move(answered)) {}

    bool waiting() const { return depth_ > 0; }

    void showMessage(const std::u16string& caption, const std::u16string& text) override {
        watch(text, [&] { boxes_->showMessage(caption, text); });
    }
    void showQuestionOk(const std::u16string& caption, const std::u16string& text) override {
        watch(text, [&] { boxes_->showQuestionOk(caption, text); });
    }
    bool askYesNo(const std::u16string& caption, const std::u16string& text) override {
        bool yes = false;
        watch(text, [&] { yes = boxes_->askYesNo(caption, text); });
        return yes;
    }
    void showError(const std::u16string& caption, const std::u16string& text) override {
        watch(text, [&] { boxes_->showError(caption, text); });
    }
    void closeOpenBox() override {
        if (depth_ > 0) boxes_->closeOpenBox();
    }

private:
    void watch(const std::u16string& text, const std::function<void()>& show) {
        if (!boxes_) return;
        ++depth_;
        struct Done {
            WatchedMessageBoxes& boxes;
            ~Done() {
                --boxes.depth_;
                if (boxes.answered_) boxes.answered_();
            }
        } done{*this};
        if (shown_) shown_(text);
        show();
    }

    MessageBoxes* boxes_;
    std::function<void(const std::u16string&)> shown_;
    std::function<void()> answered_;
    int depth_ = 0;
};

}  // namespace zul
