// The update run: started by the timer of the automatic run or by "更 新".
#include "mainFrm.h"

namespace zul {

void TfrmMain::connectRunHandlers() {
    connect(btnUpdate, &QPushButton::clicked, this, [this] { guarded([this] { btnUpdateClick(); }); });
}

void TfrmMain::btnUpdateClick() {
    UpdateVersion = edtUrl->text();
    StartUpdate();
}

// The run itself (library check, updater check, download, unpacking, migration) comes with the
// update-run work; until then a started run does nothing.
void TfrmMain::StartUpdate() {}

QWidget* TfrmMain::createDownloadBar() { return new QWidget(this); }

}  // namespace zul
