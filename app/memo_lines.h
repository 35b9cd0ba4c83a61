#pragma once
// The lines of the window's log memo. A line normally shows at once. While the lines are held
// (during an unpacking, which reports one line per replaced file, thousands in a second, with no
// event loop running to show them) they are kept and added in one edit when the window paints:
// the memo lays out and scrolls once per batch instead of once per line, and shows the same text.
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

namespace zul {

class MemoLines {
public:
    explicit MemoLines(QPlainTextEdit* memo = nullptr) : memo_(memo) {}

    // Adds `line` as the memo's last line (kept for the next flush while held).
    void append(const QString& line);
    // Puts `line` in place of the memo's last line; false when the memo is empty.
    bool replaceLast(const QString& line);

    // From now on lines are kept until flush() or release().
    void hold() { holding_ = true; }
    // Adds the kept lines to the memo, in one edit.
    void flush();
    // Adds the kept lines and shows later ones at once again.
    void release();

    // Holds the lines for as long as it lives. Its end releases them whatever ends the scope, an
    // exception included: a line kept back then would stay out of the memo, and so would every
    // later one, until the next unpacking.
    class Hold {
    public:
        explicit Hold(MemoLines& lines) : lines_(lines) { lines_.hold(); }
        ~Hold() { lines_.release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        MemoLines& lines_;
    };

private:
    QPlainTextEdit* memo_;
    bool holding_ = false;
    QStringList kept_;
};

}  // namespace zul
