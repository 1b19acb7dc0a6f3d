#pragma once
// A forward-reading window over the lines of a data file: the script reads a
// data file line by line by number, and only a small stretch of it is kept.

#include <QFile>
#include <QString>
#include <QStringList>

// The bytes of the file's next line, without its CR LF or LF. A line longer
// than a script text may be raises EWizScriptRunError before more of it is
// read.
QByteArray ReadDataFileLine(QIODevice& file);

class TDataFileCache {
public:
    explicit TDataFileCache(int size = 25) : m_Size(size) {}
    ~TDataFileCache() { Close(); }
    TDataFileCache(const TDataFileCache&) = delete;
    TDataFileCache& operator=(const TDataFileCache&) = delete;

    // Opens the file and reads the first window; nothing when already open.
    // Raises EWizScriptRunError for an empty name or a file that cannot be read.
    void Open(const QString& name);
    bool IsOpen() const { return m_FileOpened; }
    bool Cached(int line) const { return line >= m_Start && line < m_Start + int(m_buffer.size()); }
    // The line when it is in the window, else an empty text.
    QString CachedLine(int line) const { return Cached(line) ? m_buffer[line - m_Start] : QString(); }
    // Moves the window forward so that it holds the line (when the file has
    // it). A line before the window raises: the file is only read forward.
    void Read(int line);
    void Close();

    int Start() const { return m_Start; }

private:
    bool ReadOneLine(QString& line);

    int m_Size;
    int m_Start = -1;
    QStringList m_buffer;
    bool m_FileOpened = false;
    QFile m_File;
};
