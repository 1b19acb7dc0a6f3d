/*
 * Reads table text files as raw bytes, splits them into lines by hand and decodes each line as
 * Windows-1252. Writing encodes each line, appends CR LF and hands the whole buffer to a single
 * file replacement.
 */
#include "hostlink/table_text_file.h"

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/windows1252.h"

#include <QFile>

QStringList ReadTableTextFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EInOutError(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, file.errorString()));
    QStringList lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        // Example: for "ab\r\ncd" the first pass finds LF at 3, so next is 4 and the CR before it
        // is dropped, giving "ab". The second pass finds no LF and takes "cd" up to the end.
        const qsizetype next = end < 0 ? bytes.size() : end + 1;
        if (end < 0)
            end = bytes.size();
        qsizetype stop = end;
        if (stop > start && bytes[stop - 1] == '\r')
            --stop;
        lines << platform::FromWindows1252(bytes.constData() + start, stop - start);
        start = next;
    }
    return lines;
}

void WriteTableTextFile(const QString& fileName, const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += platform::ToWindows1252(line);
        bytes += "\r\n";
    }
    if (const auto written = platform::ReplaceFile(fileName, bytes); written.Failed())
        throw EInOutError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, written.Reason()));
}
