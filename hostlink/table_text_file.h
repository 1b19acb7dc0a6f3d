#pragma once
// Line access to the text files of the calibration tables, Windows-1252 bytes
// as the original programs wrote them: read with CR LF or LF endings,
// written with CR LF (the peers that read them expect it).

#include <QString>
#include <QStringList>

// Raises EInOutError when the file cannot be read. A final line ending does
// not add an empty line.
QStringList ReadTableTextFile(const QString& fileName);
// Replaces the file as a whole (nothing half-written is left on failure);
// raises EInOutError when it cannot be written.
void WriteTableTextFile(const QString& fileName, const QStringList& lines);
