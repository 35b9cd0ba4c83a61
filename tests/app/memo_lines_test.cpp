// The memo's lines: held lines show only at a flush, in order, and the memo ends with exactly the
// text it would have shown line by line.
#include "memo_lines.h"

#include <gtest/gtest.h>

#include "window_fixture.h"

using namespace zul;

namespace {

QString memoText(const QPlainTextEdit& memo) {
    return memo.toPlainText();
}

}  // namespace

TEST(MemoLines, HeldLinesEndAsTheSameTextAsLinesShownAtOnce) {
    test::ensureQtApplication();
    const QStringList lines = {QStringLiteral("正在替换文件:a.so"), QString(),
                               QStringLiteral("two\nlines"), QStringLiteral("正在替换文件:b.so")};
    QPlainTextEdit direct;
    MemoLines directLines(&direct);
    for (const QString& line : lines) directLines.append(line);

    QPlainTextEdit held;
    MemoLines heldLines(&held);
    heldLines.append(QStringLiteral("before"));
    heldLines.hold();
    for (const QString& line : lines) heldLines.append(line);
    EXPECT_EQ(memoText(held), QStringLiteral("before"));  // nothing shows while held
    heldLines.flush();
    EXPECT_EQ(memoText(held), QStringLiteral("before\n") + memoText(direct));
    EXPECT_EQ(held.document()->blockCount(), direct.document()->blockCount() + 1);

    heldLines.append(QStringLiteral("after flush"));  // still held
    EXPECT_FALSE(memoText(held).endsWith(QStringLiteral("after flush")));
    heldLines.release();
    heldLines.append(QStringLiteral("released"));  // shows at once again
    EXPECT_TRUE(memoText(held).endsWith(QStringLiteral("after flush\nreleased")));
}

TEST(MemoLines, ReplacingTheLastLineTakesTheHeldLinesFirst) {
    test::ensureQtApplication();
    QPlainTextEdit memo;
    MemoLines lines(&memo);
    EXPECT_FALSE(lines.replaceLast(QStringLiteral("nothing to replace")));
    EXPECT_TRUE(memo.toPlainText().isEmpty());

    lines.hold();
    lines.append(QStringLiteral("first"));
    lines.append(QStringLiteral("下载进度:10%"));
    EXPECT_TRUE(lines.replaceLast(QStringLiteral("下载进度:20%")));
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("first\n下载进度:20%"));
}
