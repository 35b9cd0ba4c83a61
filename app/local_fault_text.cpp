/*
 * Turns an errno value into a log text. A full disk, a refused write and a read-only mount each
 * get a fixed phrase, and any other value gets the system's own description.
 */
#include "local_fault_text.h"

#include <cerrno>
#include <cstring>

namespace zul {

QString localFaultText(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("磁盘空间不足");
        case EACCES:
        case EPERM:
            return QStringLiteral("没有写入权限");
        case EROFS:
            return QStringLiteral("文件系统只读");
        default:
            return QStringLiteral("本机文件错误(") + QString::fromLocal8Bit(std::strerror(error)) +
                   QLatin1Char(')');
    }
}

}  // namespace zul
