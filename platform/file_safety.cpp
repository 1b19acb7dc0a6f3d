/*
 * Judges a path by one stat call: it passes only when its owner is the effective user or root and
 * no group or other write bit is set.
 */
#include "platform/file_safety.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString UnsafeFileReason(const QString& path, bool isFolder) {
    struct stat st {};
    // A path that cannot be examined also yields a reason, so it is refused.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("cannot examine %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    const QString what = isFolder ? QStringLiteral("folder") : QStringLiteral("file");
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return QStringLiteral("the %1 %2 belongs to another user").arg(what, path);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("the %1 %2 is writable by other users").arg(what, path);
    return QString();
}

} // namespace platform
