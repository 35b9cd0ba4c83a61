// The window's controls: texts, geometry (pixels of the client area) and initial states.
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include "main_window.h"

namespace zul {
namespace {

// The window's fixed client size; the bottom stack starts at this height, and its heights
// (24+27+25+17+17+211 = 321) leave the top 71 pixels for the row of buttons and fields.
constexpr int kClientWidth = 826;
constexpr int kClientHeight = 392;

// The window font: a sans-serif font with CJK glyphs, 11 pixels high.
QFont windowFont(int pixelSize) {
    QFont font;
    const QStringList cjk = {QStringLiteral("WenQuanYi Zen Hei"),
                             QStringLiteral("Noto Sans CJK SC"),
                             QStringLiteral("Droid Sans Fallback")};
    // The first family of the list that is installed is taken; when none is, the default family
    // stays and only the sans-serif style hint applies.
    for (const QString& family : cjk) {
        if (QFontDatabase::hasFamily(family)) {
            font.setFamily(family);
            break;
        }
    }
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

// Sets the geometry and, only when fontPixels is not zero, a window font of that height; the
// widget comes back with its own type, so the result can be assigned to a typed member directly.
template <typename Widget>
Widget* place(Widget* widget, int left, int top, int width, int height, int fontPixels = 0) {
    widget->setGeometry(left, top, width, height);
    if (fontPixels) widget->setFont(windowFont(fontPixels));
    return widget;
}

// The range 0..100 matches the percentages that the unpacking's progress sets on the main and sub
// bars.
QProgressBar* progressBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

}  // namespace

void TfrmMain::buildControls() {
    setWindowTitle(QStringLiteral("软件更新"));
    setFont(windowFont(11));
    setFixedSize(kClientWidth, kClientHeight);
    setAutoFillBackground(true);
    setPalette(QPalette(QColor(0xF0, 0xF0, 0xF0)));

    btnUpdate = place(new QPushButton(QStringLiteral("更 新"), this), 8, 17, 65, 46, 16);
    edtUrl = place(new QLineEdit(QStringLiteral("17.2.100"), this), 170, 32, 103, 21);
    lblCaption = place(new QLabel(QStringLiteral("更新版本号:"), this), 170, 5, 103, 21, 16);
    btnTest = place(new QPushButton(QStringLiteral("检查更新"), this), 714, 8, 93, 46, 16);
    // The test, stop and Flyway buttons start hidden.
    btnTest->hide();
    cbIfResume = place(new QCheckBox(QStringLiteral("使用断点续传技术"), this), 391, 9, 129, 17);
    cbIfResume->setChecked(true);
    Label1 = place(new QLabel(QStringLiteral("分块数"), this), 392, 36, 36, 13);
    sePartCount = place(new TSpinEdit(2, 16, 5, this), 434, 32, 71, 22);
    LabeledEdit1 = place(new QLineEdit(this), 295, 32, 65, 21);
    LabeledEdit1->setReadOnly(true);
    LabeledEdit1Label = place(new QLabel(QStringLiteral("小版本号:"), this), 295, 6, 80, 19, 16);
    // The buddy ties the label to the read-only field, so the label's mnemonic moves focus there.
    LabeledEdit1Label->setBuddy(LabeledEdit1);
    btnStopDownload = place(new QPushButton(QStringLiteral("停止下载"), this), 79, 17, 75, 46, 13);
    btnStopDownload->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    btnStopDownload->hide();
    btnDownloadFlyway =
        place(new QPushButton(QStringLiteral("下载Flyway"), this), 614, 8, 85, 46, 15);
    btnDownloadFlyway->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    btnDownloadFlyway->hide();
    cbNeedCommit = place(new TWrapCheckBox(QStringLiteral("更新完成需确认"), this), 511, 8, 74, 41);

    // The bottom stack, from the bottom edge upwards, over the whole width.
    int y = kClientHeight;
    // Each call lays a widget directly above the previous one, so the order of calls is the order
    // from the bottom up: status at y 368, download bar 341, unpack panels 316, pbSub 299, pbMain
    // 282, memo 71.
    auto stack = [&](QWidget* widget, int height) {
        y -= height;
        widget->setGeometry(0, y, kClientWidth, height);
    };
    sbStatus = new TStatusPanels({{120, QStringLiteral("状态:")},
                                  {120, QStringLiteral("总大小(MB):0MB")},
                                  {120, QStringLiteral("已下载(MB):0MB")},
                                  {80, QStringLiteral("完成:0%")},
                                  {120, QStringLiteral("速度:0 KB/s")},
                                  {80, QStringLiteral("耗时:0:00")},
                                  {50, QStringLiteral("文件名:")}},
                                 this);
    stack(sbStatus, 24);
    stack(pbDown = createDownloadBar(), 27);
    sbRarProgress = new TStatusPanels({{200, QStringLiteral("进度1:已解包/总大小")},
                                       {200, QStringLiteral("进度2:文件已完成大小/文件总大小")},
                                       {150, QStringLiteral("文件名:")}},
                                      this);
    stack(sbRarProgress, 25);
    stack(pbSub = progressBar(this), 17);
    stack(pbMain = progressBar(this), 17);
    mmoMain = new QPlainTextEdit(this);
    // MemoLines is given the memo only after the memo exists; it is built before the memo is sized
    // into the stack.
    memoLines_ = MemoLines(mmoMain);
    mmoMain->setReadOnly(true);
    mmoMain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoMain->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette memoPalette = mmoMain->palette();
    memoPalette.setColor(QPalette::Base, QColor(0xA0, 0xA0, 0xA4));
    mmoMain->setPalette(memoPalette);
    stack(mmoMain, 211);

    tmrAutoRun = new QTimer(this);
    // Single-shot with an interval of 1000 ms: each start gives one timeout a second later.
    tmrAutoRun->setSingleShot(true);
    tmrAutoRun->setInterval(1000);
}

void TfrmMain::centreOnScreen() {
    // Without a primary screen the window stays where it is; otherwise the centre of the client
    // rect is moved to the centre of the screen's available area.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

}  // namespace zul
