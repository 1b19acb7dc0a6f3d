#include "gasmonitor/data_file_script_extension.h"

#include "platform/atomic_file.h"
#include "platform/automation.h"
#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/list_text.h"
#include "platform/windows1252.h"
#include "scripting/basic_script_engine.h"
#include "scripting/instruction_words.h"
#include "scripting/script_errors.h"
#include "scripting/script_text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <iterator>
#include <limits>
#include <unistd.h>

namespace {

const char* const kInstructions[] = {
    "ReadDataFileHeader", "WriteDataFileHeader", "SetDataFileName",    "GraphDataFile",      "WriteDataLine",
    "WriteLabelDefLine",  "ReadDataLineIndexed", "ReadDataLineAtTime", "AddToHeaderSection", "ReplaceInHeaderSection",
};
static_assert(std::size(kInstructions) == TDataFileScriptExtension::NumOwn, "one word per instruction");

const QString kEmptyName = QStringLiteral("Data file name empty. Set it with SetDataFileName");
const QString kHeaderMark = QStringLiteral("[Header]");
const QString kDataMark = QStringLiteral("[Data]");
const QString kComment = QStringLiteral("COMMENT");
// Lines searched for the data mark before a file counts as having none.
constexpr int kDataMarkSearchLines = 1000;

bool IsComment(const QString& line) {
    return line.startsWith(QLatin1String("//")) || line.startsWith(QLatin1Char(';'));
}

// Reads a text file's lines (CR LF or LF), Windows-1252 bytes as the host writes them.
class TLineReader {
public:
    explicit TLineReader(QFile& file) : m_File(file) {}
    bool AtEnd() const { return m_File.atEnd(); }
    QString Next() { return platform::FromWindows1252(ReadDataFileLine(m_File)); }

private:
    QFile& m_File;
};

QByteArray LineBytes(const QString& line) { return platform::ToWindows1252(line) + "\r\n"; }

QString BackupName(const QString& name) {
    const QFileInfo info(name);
    const QString file = info.fileName();
    const int dot = int(file.lastIndexOf(QLatin1Char('.')));
    const QString base = dot > 0 ? file.left(dot) : file;
    const QString folder = name.left(name.size() - file.size());
    return folder + base + QStringLiteral(".bak");
}

EWizScriptRunError CannotWrite(const QString& name) {
    return EWizScriptRunError(QStringLiteral("Unable to open data file for writing: %1").arg(name));
}

} // namespace

const TInstructionWords TDataFileScriptExtension::kWords(kInstructions);

TDataFileScriptExtension::TDataFileScriptExtension(TBasicScriptEngine* pBasicScriptEngine)
    : TExtensionLevel(pBasicScriptEngine) {}

TScriptValue TDataFileScriptExtension::ExecuteOwn(int Instruction, int /*NumParameters*/) {
    TBasicScriptEngine* e = GetEngine();
    TScriptValue result = e->AX;
    switch (Instruction) {
    case dfReadDataFileHeader:
        try {
            ReadDatafileHeader();
            result = TScriptValue(1);
        } catch (const std::exception&) {
            result = TScriptValue(0);
        }
        break;
    case dfWriteDataFileHeader: WriteDataFileHeader(); break;
    case dfSetDataFileName: SetDataFileName(e->GetParameter(0).AsText()); break;
    case dfGraphDataFile:
        if (!m_FileName.isEmpty())
            GraphDataFile(m_FileName);
        break;
    // A number given as the line is one item of a comma-separated line: '.'.
    case dfWriteDataLine: WriteDataLine(e->GetParameter(0).AsText(), lkData); break;
    case dfWriteLabelDefLine: WriteDataLine(e->GetParameter(0).AsText(), lkLabel); break;
    case dfReadDataLineIndexed: result = TScriptValue(ReadDataLineIndexed(e->GetParameter(0).AsInt32())); break;
    case dfAddToHeaderSection: AddToHeaderSection(e->GetParameter(0).AsText()); break;
    case dfReadDataLineAtTime:
    case dfReplaceInHeaderSection: break; // no action
    default: break;
    }
    return result;
}

void TDataFileScriptExtension::SetDataFileName(const QString& name) {
    if (name == m_FileName)
        return;
    m_FileName = name;
    m_NumFields = -1;
}

void TDataFileScriptExtension::WriteDataLine(const QString& text, TLineKind kind) {
    if (m_NumFields == -1 && kind != lkLabel)
        throw EWizScriptRunError(QStringLiteral("The label definition line has to come first"));
    if (m_FileName.isEmpty())
        throw EWizScriptRunError(kEmptyName);
    QByteArray record;
    if (kind == lkLabel) {
        record = LineBytes(kDataMark) + LineBytes(QStringLiteral("Time (sec),") + text);
    } else {
        // The host's time count (the same as its time queries), always with a
        // decimal point: the time is an item of a comma-separated line.
        record = LineBytes(QString::asprintf("%12.2f", platform::SecondsSinceNewYear()) + QLatin1Char(',') + text);
    }
    // A line goes in whole or not at all, so a full disk leaves no torn line
    // for the next one to be glued to.
    if (platform::AppendRecord(m_FileName, record).Failed())
        throw CannotWrite(m_FileName);
    if (kind == lkLabel)
        m_NumFields = int(platform::ReadListText(text).size());
}

std::optional<QString> TDataFileScriptExtension::HeaderKey(const QStringList& items) {
    static const char* const kByFirstItem[] = {"TITLE",    "FILEOPENTIME",    "BYAPP",
                                               "DATATYPE", "FIELDGROUP",      "STARTGROUP",
                                               "TIMEMODE", "PLOT_APPEARANCE", "RECORDS"};
    if (items.isEmpty())
        return std::nullopt;
    const QString& first = items[0];
    for (const char* keyword : kByFirstItem) {
        if (first.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0)
            return first;
    }
    // Several axes coexist: an axis line is known by its first three items.
    if (first.compare(QLatin1String("STARTUPAXIS"), Qt::CaseInsensitive) == 0)
        return QStringList(items.mid(0, 3)).join(QString());
    if (first.compare(QLatin1String("INFO"), Qt::CaseInsensitive) == 0)
        return items.value(1);
    return std::nullopt;
}

void TDataFileScriptExtension::SetEntry(const QString& key, const QString& line) {
    auto it = m_DataFileHeader.find(key);
    if (it == m_DataFileHeader.end())
        m_DataFileHeader.emplace(key, line);
    else
        it->second = line;
}

void TDataFileScriptExtension::ReadDatafileHeader() {
    if (m_FileName.isEmpty())
        throw EWizScriptRunError(kEmptyName);
    QFile file(m_FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EWizScriptRunError(QStringLiteral("Unable to open data file for reading: %1").arg(m_FileName));
    TLineReader reader(file);
    if (reader.AtEnd() || reader.Next() != kHeaderMark)
        return;
    QString previousKey;
    bool hasPrevious = false;
    bool dataFound = false;
    while (!reader.AtEnd()) {
        const QString line = TrimScriptText(reader.Next());
        if (line == kDataMark) {
            dataFound = true;
            break;
        }
        // The last line of a file without a data section is not a header line.
        if (reader.AtEnd() || line.isEmpty())
            continue;
        if (IsComment(line)) {
            SetEntry(kComment, QString());
            previousKey = kComment;
            hasPrevious = true;
            continue;
        }
        const std::optional<QString> known = HeaderKey(platform::ReadListText(line));
        const QString key = known ? *known : previousKey;
        if (!known && !hasPrevious)
            continue; // an unknown keyword with no entry before it
        SetEntry(key, key == kComment ? QString() : line);
        previousKey = key;
        hasPrevious = true;
    }
    if (dataFound && !reader.AtEnd())
        m_NumFields = int(platform::ReadListText(reader.Next()).size()) - 1;
}

void TDataFileScriptExtension::AddToHeaderSection(const QString& text) {
    const QString line = TrimScriptText(text);
    if (IsComment(line)) {
        SetEntry(kComment, QString());
        return;
    }
    const QStringList items = platform::ReadListText(line);
    const std::optional<QString> key = HeaderKey(items);
    if (!key)
        throw EWizScriptRunError(QStringLiteral("Unrecognized data file declaration: %1").arg(items.value(0)));
    SetEntry(*key, line);
}

QStringList TDataFileScriptExtension::HeaderLines() const {
    QStringList lines;
    for (const auto& [key, line] : m_DataFileHeader) {
        // A comment is only known to have been there: there is nothing to write.
        if (key.compare(kComment, Qt::CaseInsensitive) != 0 || !line.isEmpty())
            lines << line;
    }
    return lines;
}

void TDataFileScriptExtension::WriteDataFileHeader() {
    if (m_FileName.isEmpty())
        throw EWizScriptRunError(kEmptyName);
    QByteArray text = LineBytes(kHeaderMark);
    for (const QString& line : HeaderLines())
        text += LineBytes(line);

    const bool hadFile = QFileInfo(m_FileName).isFile();
    QByteArray bytes;
    if (hadFile) {
        QFile old(m_FileName);
        if (!old.open(QIODevice::ReadOnly))
            throw CannotWrite(m_FileName);
        bytes = old.readAll();
        if (old.error() != QFileDevice::NoError)
            throw CannotWrite(m_FileName);
        // Every line after the first "[Data]" is carried over with its bytes
        // as they are; only the line ends become CR LF.
        text += LineBytes(kDataMark);
        const QByteArray body = bytes.endsWith('\n') ? bytes.left(bytes.size() - 1) : bytes;
        bool inData = false;
        for (QByteArray line : body.split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (inData)
                text += line + "\r\n";
            else
                inData = line == kDataMark.toLatin1();
        }
    }

    // The backup is a second name for the old file, made before the new file
    // takes the name; a failure on the way leaves the data file as it was.
    const std::optional<QString> backup = hadFile ? MakeBackup(bytes) : std::nullopt;
    if (platform::ReplaceFile(m_FileName, text).Failed()) {
        if (backup) {
            m_Backups.erase(*backup);
            QFile::remove(*backup);
        }
        throw CannotWrite(m_FileName);
    }
}

std::optional<QString> TDataFileScriptExtension::MakeBackup(const QByteArray& content) {
    const QString backup = QFileInfo(BackupName(m_FileName)).absoluteFilePath();
    const QString own = QFileInfo(m_FileName).absoluteFilePath();
    // A file named like its own backup has none; a backup name that holds a
    // file this run did not make (the operator's, an earlier run's) is left
    // alone: the data lines are all in the new file anyway.
    if (backup == own)
        return std::nullopt;
    const bool ours = m_Backups.count(backup) > 0;
    const QFileInfo existing(backup);
    if ((existing.exists() || existing.isSymLink()) && !ours)
        return std::nullopt;
    if (!ours) {
        if (::link(QFile::encodeName(own).constData(), QFile::encodeName(backup).constData()) == 0) {
            m_Backups.insert(backup);
            return backup;
        }
        if (errno == EEXIST)
            return std::nullopt; // made by someone else just now: theirs
    }
    // Our own older backup gives way to a copy in one rename, so there is
    // never a moment without one; a file system without hard links gets a
    // copy as well.
    platform::AtomicFile::Options options;
    options.FollowLink = false;
    if (platform::ReplaceFile(backup, content, options).Failed())
        throw CannotWrite(m_FileName);
    m_Backups.insert(backup);
    // Only a backup this call made new goes again when the file cannot be
    // replaced.
    return ours ? std::nullopt : std::optional<QString>(backup);
}

void TDataFileScriptExtension::GraphDataFile(const QString& name) {
    QString path = name;
    if (QFileInfo(name).isRelative() && !name.contains(QLatin1Char('/')))
        path = QDir::currentPath() + QLatin1Char('/') + name;
    if (!QFileInfo::exists(path))
        throw EWizScriptRunError(QStringLiteral("File %1 does not exist. Nothing to view").arg(name));
    try {
        platform::AutomationObject host = platform::CreateOleObject(QStringLiteral("ZV.TESSARO.KYRO.1"));
        host.Call(QStringLiteral("DisplayGraph"), {0, path});
    } catch (const std::exception&) {
        // The graph is a courtesy; a host that is not there changes nothing.
    }
}

QString TDataFileScriptExtension::ReadDataLineIndexed(int n) {
    try {
        if (!m_Cache.IsOpen()) {
            m_Cache.Open(m_FileName);
            int mark = -1;
            for (int i = 0; i < kDataMarkSearchLines; ++i) {
                m_Cache.Read(i);
                if (!m_Cache.Cached(i))
                    break;
                if (m_Cache.CachedLine(i) == kDataMark) {
                    mark = i;
                    break;
                }
            }
            if (mark < 0) {
                m_Cache.Close();
                return QString();
            }
            m_DataLineNdx = mark + 1;
        }
        // A number past the lines any file can have asks for a line this
        // file does not have.
        const qint64 line = qint64(n) + m_DataLineNdx;
        if (line > std::numeric_limits<int>::max())
            return QString();
        m_Cache.Read(int(line));
        return m_Cache.CachedLine(int(line));
    } catch (...) {
        // A line that could not be read (too long) leaves the window
        // unknown: the next read starts from the file's beginning again.
        m_Cache.Close();
        throw;
    }
}
