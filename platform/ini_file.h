#pragma once
// INI files with the semantics of the Windows profile functions: section and
// key names without regard to case, the value is the text after the first '='
// (trimmed, one pair of enclosing double quotes removed), ';' lines are
// comments, lines that are none of these are ignored on reading. A write
// changes or appends only its own line and keeps every other byte of the file.
// Files are read with CR LF or LF endings; new lines are written with the
// file's own ending (CR LF for a new file). The text is Windows-1252 bytes,
// as the original programs wrote it, whatever the process locale.

#include <QString>
#include <QStringList>

namespace platform {

class TIniFile {
public:
    explicit TIniFile(const QString& fileName);
    const QString& FileName() const { return m_fileName; }

    // A missing file or key answers the default.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    qint32 ReadInteger(const QString& section, const QString& key, qint32 def) const; // not a number: def
    double ReadFloat(const QString& section, const QString& key,
                     double def) const;                                        // '.' or regional; not a number: def
    bool ReadBool(const QString& section, const QString& key, bool def) const; // integer != 0
    // Writes create the file and the section when missing. A section, key or
    // value holding CR or LF, a key holding '=' or starting with '[' or ';',
    // or a section holding ']' raises EIniFileException and writes nothing;
    // an unwritable file raises EIniFileException.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, qint32 value);
    void WriteFloat(const QString& section, const QString& key, double value); // '.'
    void WriteBool(const QString& section, const QString& key, bool value);

    // Adds the line "; <comment>" after the last non-blank line of the
    // section; nothing when the section is missing. Line breaks raise
    // EIniFileException.
    void AddComment(const QString& section, const QString& comment);

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QStringList ReadSections() const;
    QStringList ReadSection(const QString& section) const;       // key names
    QStringList ReadSectionValues(const QString& section) const; // "key=value" lines
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);

private:
    QString m_fileName;
};

// Refuses a key or value that a program's user (an operator, a script) hands
// on for a configuration file, before anything is written: a line break in
// either would end its line, and a key beginning with '[' would read back as
// a section header. A value may begin with '[' ("[1,2]"): it follows the '='.
// Raises EIniFileException "Invalid configuration key '<key>'" or
// "Invalid configuration value '<value>'".
void CheckConfigText(const QString& key, const QString& value);

} // namespace platform
