#pragma once
// The Windows code page 1252: the bytes of the files that peers and earlier
// installations share (option configuration file, INI files, table files,
// data files, firmware files) and of the logs the host or another program
// reads (diagnostics log, trace log). Such files go through these functions,
// never through the process locale, so every byte reads and writes back as it
// was, whatever the settings of the machine.

#include <QByteArray>
#include <QString>

namespace platform {

// Every byte has a character: the five codes the code page leaves unassigned
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their value, as Windows reads them.
QString FromWindows1252(const QByteArray& bytes);
QString FromWindows1252(const char* data, qsizetype size);
// A character the code page lacks becomes '?', as Windows writes it.
QByteArray ToWindows1252(const QString& text);

// Text that may be either: UTF-8 when the bytes are valid UTF-8, else the
// Windows code page (scripts, and texts stored by earlier programs).
QString FromUtf8OrWindows1252(const QByteArray& bytes);

} // namespace platform
