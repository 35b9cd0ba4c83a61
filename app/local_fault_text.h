#pragma once
// What a failure of the machine is called in the log: a full disk or a refused write is said as
// what it is, never as a code of the server.
#include <QString>

namespace zul {

// "磁盘空间不足" for a full disk or quota, "没有写入权限" for a refused write, "文件系统只读" for a
// read-only mount, else the system's own text for `error` (an errno value).
QString localFaultText(int error);

}  // namespace zul
