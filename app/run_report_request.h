#pragma once
// Sends a run report: one GET of `url`, at most 5 s in all, the connection included, never asked
// again, its answer (an empty file) not read beyond 4 KiB and its failure not logged. Called
// after the window's run has ended and the caller has been started; needs the Qt application.
#include <QString>

namespace zul {

void sendRunReport(const QString& url);

}  // namespace zul
