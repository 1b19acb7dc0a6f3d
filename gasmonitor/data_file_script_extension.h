#pragma once
// Script extension "DataFileScript": lets a wizard write data files in the
// host's layout (a "[Header]" of keyword lines, then "[Data]", a label line
// and comma-separated data lines whose first column is the time in seconds
// since the start of the year), read a file's header and data lines back,
// and ask the host application to show a file as a graph.

#include "gasmonitor/data_file_cache.h"
#include "scripting/instruction_words.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <set>

class TDataFileScriptExtension : public TExtensionLevel<TDataFileScriptExtension, TNullScriptExtension> {
public:
    // The own words, in number order; prefixed, since the operations behind
    // them carry the plain names.
    enum {
        dfReadDataFileHeader,
        dfWriteDataFileHeader,
        dfSetDataFileName,
        dfGraphDataFile,
        dfWriteDataLine,
        dfWriteLabelDefLine,
        dfReadDataLineIndexed,
        dfReadDataLineAtTime,
        dfAddToHeaderSection,
        dfReplaceInHeaderSection,
        NumOwn
    };
    enum TLineKind { lkLabel, lkData };

    explicit TDataFileScriptExtension(TBasicScriptEngine* pBasicScriptEngine);

    static const TInstructionWords kWords;

    // The operations behind the instructions (raise EWizScriptRunError).
    void SetDataFileName(const QString& name);
    void WriteDataLine(const QString& text, TLineKind kind);
    void ReadDatafileHeader();
    void AddToHeaderSection(const QString& line);
    // Writes the header in memory in front of the file's data lines. The old
    // file keeps its data under the backup name (its extension replaced by
    // ".bak") unless that name holds a file this run did not make; the new
    // file takes the name in one rename, so any failure leaves the old one.
    void WriteDataFileHeader();
    void GraphDataFile(const QString& name);
    QString ReadDataLineIndexed(int n);

    // The header in memory, one line per entry in key order (comment entries
    // have no line).
    QStringList HeaderLines() const;
    int NumFields() const { return m_NumFields; }

private:
    friend TExtensionLevel;
    TScriptValue ExecuteOwn(int Instruction, int NumParameters);
    struct TKeyLess {
        bool operator()(const QString& a, const QString& b) const {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        }
    };
    // Answers the key the line is stored under, or nothing when its keyword
    // is not one of the header keywords.
    static std::optional<QString> HeaderKey(const QStringList& items);
    void SetEntry(const QString& key, const QString& line);
    // Gives the present file (its content as read) its backup name (see
    // WriteDataFileHeader); answers the backup when this call made a new one.
    std::optional<QString> MakeBackup(const QByteArray& content);

    TDataFileCache m_Cache{25};
    int m_NumFields = -1;
    // Each entry keeps its line as written, so values with blanks or quotes
    // come back unchanged.
    std::map<QString, QString, TKeyLess> m_DataFileHeader;
    int m_DataLineNdx = 0;
    QString m_FileName;
    // Backups this run made (absolute paths): only these may be replaced.
    std::set<QString> m_Backups;
};
