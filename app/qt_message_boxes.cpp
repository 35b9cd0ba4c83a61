/*
 * Shows modal Qt message boxes through run(), which keeps the running box in open_ for
 * closeOpenBox() and puts back the outer one when exec() returns. When ZULUPDATE_DIALOG_SCRIPT
 * names a file, each box is first logged to that path plus ".shown" and then answered from the
 * file's next line.
 */
#include "qt_message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <utility>

namespace zul {
namespace {

QString escapedText(QString text) {
    // Line breaks become a literal \r and \n, so each box stays on one tab-separated line of the
    // .shown file.
    text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return text;
}

}  // namespace

std::unique_ptr<DialogScript> DialogScript::fromEnvironment() {
    QString path = qEnvironmentVariable("ZULUPDATE_DIALOG_SCRIPT");
    return path.isEmpty() ? nullptr : std::make_unique<DialogScript>(path);
}

DialogScript::DialogScript(const QString& path) : path_(path) {
    QFile file(path);
    // A file that cannot be opened gives no answers; blank lines are dropped and the rest are
    // trimmed and lowercased.
    if (file.open(QIODevice::ReadOnly))
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty()) answers_.push_back(line.trimmed().toLower());
}

void DialogScript::answer(QMessageBox& box, const char* kind) {
    QFile shown(path_ + QStringLiteral(".shown"));
    if (shown.open(QIODevice::Append))
        shown.write((QString::fromLatin1(kind) + QLatin1Char('\t') + box.windowTitle() +
                     QLatin1Char('\t') + escapedText(box.text()) + QLatin1Char('\n'))
                        .toUtf8());
    // Once the answers run out the reply is empty, which still clicks Ok or Yes; only "wait"
    // leaves the box open for something else to close.
    QString reply = answers_.empty() ? QString() : answers_.front();
    if (!answers_.empty()) answers_.pop_front();
    if (reply == QLatin1String("wait")) return;
    QMessageBox::StandardButton button = QMessageBox::Ok;
    // The reply matters only on a box with a Yes button: "no" picks No and anything else picks
    // Yes, while other boxes get Ok.
    if (box.standardButtons() & QMessageBox::Yes)
        button = reply == QLatin1String("no") ? QMessageBox::No : QMessageBox::Yes;
    // The click is delayed 300 ms and tied to the box, so it fires inside the loop that exec()
    // starts and is dropped if the box is destroyed first.
    QTimer::singleShot(300, &box, [&box, button] { box.button(button)->click(); });
}

QtMessageBoxes::QtMessageBoxes(std::unique_ptr<DialogScript> script) : script_(std::move(script)) {}

QtMessageBoxes::~QtMessageBoxes() = default;

int QtMessageBoxes::run(QMessageBox& box, const char* kind) {
    if (script_) script_->answer(box, kind);
    QMessageBox* outer = std::exchange(open_, &box);
    const int answer = box.exec();
    open_ = outer;
    return answer;
}

void QtMessageBoxes::closeOpenBox() {
    if (!open_) return;
    // A Yes/No box is closed with No and any other box with Ok, so askYesNo returns false for a
    // box closed this way.
    const bool yesNo = (open_->standardButtons() & QMessageBox::No) != 0;
    open_->button(yesNo ? QMessageBox::No : QMessageBox::Ok)->click();
}

void QtMessageBoxes::showMessage(const std::u16string& caption, const std::u16string& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdU16String(caption),
                    QString::fromStdU16String(text), QMessageBox::Ok, QApplication::activeWindow());
    run(box, "message");
}

void QtMessageBoxes::showQuestionOk(const std::u16string& caption, const std::u16string& text) {
    QMessageBox box(QMessageBox::Question, QString::fromStdU16String(caption),
                    QString::fromStdU16String(text), QMessageBox::Ok, QApplication::activeWindow());
    run(box, "questionOk");
}

bool QtMessageBoxes::askYesNo(const std::u16string& caption, const std::u16string& text) {
    QMessageBox box(QMessageBox::Question, QString::fromStdU16String(caption),
                    QString::fromStdU16String(text), QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    return run(box, "yesNo") == QMessageBox::Yes;
}

void QtMessageBoxes::showError(const std::u16string& caption, const std::u16string& text) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdU16String(caption),
                    QString::fromStdU16String(text), QMessageBox::Ok, nullptr);
    run(box, "error");
}

}  // namespace zul
