#include "gasmonitor/data_file_cache.h"

#include "platform/errors.h"
#include "platform/windows1252.h"
#include "scripting/script_errors.h"
#include "scripting/script_value.h"

#include <algorithm>

void TDataFileCache::Open(const QString& name) {
    if (m_FileOpened)
        return;
    if (name.isEmpty())
        throw EWizScriptRunError(QStringLiteral("Data file name empty. Set it with SetDataFileName"));
    m_File.setFileName(name);
    if (!m_File.open(QIODevice::ReadOnly))
        throw EWizScriptRunError(
            QStringLiteral("Unable to open data file (%1) for reading: %2").arg(name, m_File.errorString()));
    m_FileOpened = true;
    m_Start = 0;
    m_buffer.clear();
    QString line;
    while (int(m_buffer.size()) < m_Size && ReadOneLine(line))
        m_buffer << line;
}

QByteArray ReadDataFileLine(QIODevice& file) {
    // In pieces, up to the longest text and its line end: a longer line is
    // cut there and found too long. (A line read with a size limit takes a
    // buffer of the limit's size for every line, and reads a line longer
    // than the device's buffer a byte at a time.)
    QByteArray bytes;
    while (bytes.size() <= kMaxScriptTextLength + 2) {
        const QByteArray ahead = file.peek(4096);
        if (ahead.isEmpty())
            break;
        const qsizetype end = ahead.indexOf('\n');
        bytes += file.read(end < 0 ? ahead.size() : end + 1);
        if (end >= 0)
            break;
    }
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    CheckScriptTextLength(bytes.size());
    return bytes;
}

bool TDataFileCache::ReadOneLine(QString& line) {
    if (m_File.atEnd())
        return false;
    const QByteArray bytes = ReadDataFileLine(m_File);
    // Data files are Windows-1252 bytes, as the host writes them.
    line = platform::FromWindows1252(bytes);
    return true;
}

void TDataFileCache::Read(int line) {
    if (!m_FileOpened)
        throw EInOutError(QStringLiteral("Attempted to read without an open file!"));
    if (Cached(line))
        return;
    if (line < m_Start)
        throw Exception(QStringLiteral("Cache'd read backwards not implemented yet"));
    if (m_File.atEnd())
        return;
    // The window moves so that the line sits a little past its middle; a
    // request far ahead skips the lines between. It never moves back: a
    // window that ended with the file holds fewer lines, and the file may
    // have grown since (a wizard reads back what it writes).
    const int newStart = std::max(line - 12, m_Start);
    const int drop = newStart - m_Start;
    QString text;
    if (drop >= int(m_buffer.size())) {
        for (int skip = drop - int(m_buffer.size()); skip > 0; --skip) {
            if (!ReadOneLine(text))
                break;
        }
        m_buffer.clear();
    } else {
        m_buffer.remove(0, drop);
    }
    m_Start = newStart;
    while (int(m_buffer.size()) < m_Size && ReadOneLine(text))
        m_buffer << text;
}

void TDataFileCache::Close() {
    m_buffer.clear();
    m_FileOpened = false;
    if (m_File.isOpen())
        m_File.close();
}
