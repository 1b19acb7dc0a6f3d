#pragma once
// Files and folders that decide what the programs load or run (libraries,
// settings that name paths) must not be changeable by other users.

#include <QString>

namespace platform {

// Empty when the file or folder is owned by the process's user or root and
// not writable by group or others; else the reason in a sentence fragment
// ("the file /x is writable by other users").
QString UnsafeFileReason(const QString& path, bool isFolder);

} // namespace platform
