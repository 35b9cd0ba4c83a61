/*
 * Lines go to the memo at once or, while held, into kept_; flush() adds the kept ones in a single
 * appendPlainText edit and release() also stops the holding.
 */
#include "memo_lines.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace zul {

void MemoLines::append(const QString& line) {
    if (holding_) {
        kept_.append(line);
        return;
    }
    memo_->appendPlainText(line);
}

bool MemoLines::replaceLast(const QString& line) {
    // Flushing first makes the overwritten line the newest one, kept lines included, rather than
    // whatever showed before the hold.
    flush();
    QTextDocument* document = memo_->document();
    if (document->blockCount() == 0 || document->isEmpty()) return false;
    QTextCursor cursor(document->lastBlock());
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(line);
    return true;
}

void MemoLines::flush() {
    if (kept_.isEmpty()) return;
    // One paragraph per kept line: appendPlainText makes a block of each line of its text.
    memo_->appendPlainText(kept_.join(QLatin1Char('\n')));
    kept_.clear();
}

void MemoLines::release() {
    flush();
    holding_ = false;
}

}  // namespace zul
