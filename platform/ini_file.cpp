#include "platform/ini_file.h"

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/number_text.h"
#include "platform/windows1252.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace platform {
namespace {

// One line of the file as it stands: its bytes, its own ending, and what it
// means to a reader. Lines are edited one by one so every other byte stays.
struct Line {
    enum Kind { Other, Section, Key };
    QByteArray Content; // without the ending
    QByteArray Ending;  // "\r\n", "\n" or "" (last line without one)
    Kind Type = Other;
    QString Name;  // section or key name as written (trimmed)
    QString Value; // key value, trimmed and unquoted
};

struct IniText {
    bool Exists = false;
    QList<Line> Lines;
    QByteArray Eol = "\r\n"; // the ending new lines get
};

bool Same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

void Classify(Line& line, bool firstLine = false) {
    // The files are shared with the original programs: Windows-1252 bytes. A
    // UTF-8 byte order mark an editor left on the first line is no text; the
    // same three bytes on a later line are the code page's "ï»¿".
    QByteArrayView bytes(line.Content);
    if (firstLine && bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    const QString text = FromWindows1252(bytes.data(), bytes.size()).trimmed();
    line.Type = Line::Other;
    if (text.isEmpty() || text.startsWith(QLatin1Char(';')))
        return;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close > 0) {
            line.Type = Line::Section;
            line.Name = text.mid(1, close - 1).trimmed();
        }
        return;
    }
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return;
    const QString key = text.left(eq).trimmed();
    if (key.isEmpty())
        return;
    QString value = text.mid(eq + 1).trimmed();
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2);
    line.Type = Line::Key;
    line.Name = key;
    line.Value = value;
}

IniText Parse(const QByteArray& bytes) {
    IniText ini;
    ini.Exists = true;
    bool eolSeen = false;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', pos);
        Line line;
        if (nl < 0) {
            line.Content = bytes.mid(pos);
            pos = bytes.size();
        } else {
            qsizetype end = nl;
            if (end > pos && bytes.at(end - 1) == '\r')
                --end;
            line.Content = bytes.mid(pos, end - pos);
            line.Ending = bytes.mid(end, nl + 1 - end);
            pos = nl + 1;
            if (!eolSeen) {
                ini.Eol = line.Ending;
                eolSeen = true;
            }
        }
        Classify(line, ini.Lines.isEmpty());
        ini.Lines.append(line);
    }
    return ini;
}

// ---- One parse per state of a file ----
//
// The console reads some 170 keys of its configuration file one by one; each
// read parsing the whole file again made a large file take minutes. A file's
// text is parsed once and kept while the file's state stays the same.

// What tells one state of a file from another without reading it. Any change
// of the content moves the change time, which no program can set back; a
// replace also gives a new inode.
struct FileState {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{};
    timespec Changed{};
};

bool operator==(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool operator==(const FileState& a, const FileState& b) {
    return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size && a.Modified == b.Modified &&
           a.Changed == b.Changed;
}

std::optional<FileState> StateOf(const QString& fileName) {
    struct stat st {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return std::nullopt;
    return FileState{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The kernel's own clock, not the program's (tests replace that one): it is
// compared with the times the kernel stamps on files.
timespec KernelNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// A file changed shortly before it was read may change again within the same
// tick of its time stamps, and the same size: its state then looks unchanged.
// Such a file is compared byte for byte at every read until its last change
// lies this far back (coarse kernel clocks, file systems with 1-2 s stamps).
constexpr time_t kRacySeconds = 2;

struct CachedFile {
    FileState State;
    timespec ReadAt{}; // when the bytes were known to be the file's
    QByteArray Bytes;
    std::shared_ptr<const IniText> Text;
    quint64 LastUse = 0;

    bool Trusted() const {
        return State.Changed.tv_sec < ReadAt.tv_sec - kRacySeconds ||
               (State.Changed.tv_sec == ReadAt.tv_sec - kRacySeconds && State.Changed.tv_nsec < ReadAt.tv_nsec);
    }
};

// A few files at a time: the console's, a back-end's, a wizard's.
constexpr qsizetype kCachedFiles = 8;

class IniCache {
public:
    std::shared_ptr<const IniText> Load(const QString& fileName) {
        const QString key = QFileInfo(fileName).absoluteFilePath();
        const std::optional<FileState> state = StateOf(fileName);
        std::lock_guard lock(m_mutex);
        if (!state) {
            m_files.remove(key);
            return std::make_shared<const IniText>();
        }
        auto it = m_files.find(key);
        if (it != m_files.end() && it->State == *state && it->Trusted()) {
            it->LastUse = ++m_uses;
            return it->Text;
        }
        const timespec readAt = KernelNow();
        const QByteArray bytes = ReadBytes(fileName);
        if (it != m_files.end() && it->Bytes == bytes) {
            it->State = *state;
            it->ReadAt = readAt;
            it->LastUse = ++m_uses;
            return it->Text;
        }
        auto text = std::make_shared<const IniText>(Parse(bytes));
        Keep(key, CachedFile{*state, readAt, bytes, text, 0});
        return text;
    }

    // The text this process has just written: no need to read it back.
    void Written(const QString& fileName, const QByteArray& bytes, const IniText& ini) {
        const QString key = QFileInfo(fileName).absoluteFilePath();
        const timespec readAt = KernelNow();
        const std::optional<FileState> state = StateOf(fileName);
        std::lock_guard lock(m_mutex);
        if (!state) {
            m_files.remove(key);
            return;
        }
        Keep(key, CachedFile{*state, readAt, bytes, std::make_shared<const IniText>(ini), 0});
    }

private:
    static QByteArray ReadBytes(const QString& fileName) {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            throw EIniFileException(QStringLiteral("Cannot read %1: %2").arg(fileName, file.errorString()));
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw EIniFileException(QStringLiteral("Cannot read %1: %2").arg(fileName, file.errorString()));
        return bytes;
    }

    void Keep(const QString& key, CachedFile file) {
        file.LastUse = ++m_uses;
        m_files.insert(key, std::move(file));
        while (m_files.size() > kCachedFiles) {
            auto oldest = m_files.begin();
            for (auto it = m_files.begin(); it != m_files.end(); ++it)
                if (it->LastUse < oldest->LastUse)
                    oldest = it;
            m_files.erase(oldest);
        }
    }

    std::mutex m_mutex;
    QHash<QString, CachedFile> m_files;
    quint64 m_uses = 0;
};

// Never destroyed: a thread of a library (the pump library reads its
// settings) may still read a file while the process exits.
IniCache& Cache() {
    static IniCache* const cache = new IniCache;
    return *cache;
}

std::shared_ptr<const IniText> Load(const QString& fileName) { return Cache().Load(fileName); }

void Store(const QString& fileName, const IniText& ini) {
    QByteArray bytes;
    for (const Line& line : ini.Lines) {
        bytes += line.Content;
        bytes += line.Ending;
    }
    if (const auto written = ReplaceFile(fileName, bytes); written.Failed())
        throw EIniFileException(QStringLiteral("Cannot write %1: %2").arg(fileName, written.Reason()));
    Cache().Written(fileName, bytes, ini);
}

// Index of the first section line with this name; -1 when missing.
qsizetype FindSection(const IniText& ini, const QString& section, qsizetype from = 0) {
    for (qsizetype i = from; i < ini.Lines.size(); ++i)
        if (ini.Lines[i].Type == Line::Section && Same(ini.Lines[i].Name, section))
            return i;
    return -1;
}

// One past the last line of the section that starts at index start.
qsizetype SectionEnd(const IniText& ini, qsizetype start) {
    qsizetype i = start + 1;
    while (i < ini.Lines.size() && ini.Lines[i].Type != Line::Section)
        ++i;
    return i;
}

// The key lines of the first section with this name, first occurrence of each key.
QList<const Line*> SectionKeys(const IniText& ini, const QString& section) {
    QList<const Line*> keys;
    const qsizetype start = FindSection(ini, section);
    if (start < 0)
        return keys;
    QSet<QString> seen;
    const qsizetype end = SectionEnd(ini, start);
    for (qsizetype i = start + 1; i < end; ++i) {
        const Line& line = ini.Lines[i];
        if (line.Type != Line::Key)
            continue;
        const QString folded = line.Name.toCaseFolded();
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        keys.append(&line);
    }
    return keys;
}

const Line* FindKey(const IniText& ini, const QString& section, const QString& key) {
    for (const Line* line : SectionKeys(ini, section))
        if (Same(line->Name, key))
            return line;
    return nullptr;
}

Line MakeLine(const QString& text, const QByteArray& eol) {
    Line line;
    line.Content = ToWindows1252(text);
    line.Ending = eol;
    Classify(line);
    return line;
}

// A line without an ending gets the file's ending before anything follows it.
void Terminate(IniText& ini, qsizetype index) {
    if (index >= 0 && index < ini.Lines.size() && ini.Lines[index].Ending.isEmpty())
        ini.Lines[index].Ending = ini.Eol;
}

void Refuse(const QString& what) { throw EIniFileException(what); }

bool HasLineBreak(const QString& s) { return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')); }

void CheckWrite(const QString& section, const QString& key, const QString& value) {
    if (HasLineBreak(section) || section.contains(QLatin1Char(']')))
        Refuse(QStringLiteral("Invalid INI section name '%1'").arg(section));
    const QString trimmedKey = key.trimmed();
    if (HasLineBreak(key) || key.contains(QLatin1Char('=')) || trimmedKey.isEmpty() ||
        trimmedKey.startsWith(QLatin1Char('[')) || trimmedKey.startsWith(QLatin1Char(';')))
        Refuse(QStringLiteral("Invalid INI key name '%1'").arg(key));
    if (HasLineBreak(value))
        Refuse(QStringLiteral("Invalid INI value for '%1': line breaks are not allowed").arg(key));
}

} // namespace

void CheckConfigText(const QString& key, const QString& value) {
    // Lines are read trimmed: a blank before the '[' does not help.
    if (HasLineBreak(key) || key.trimmed().startsWith(QLatin1Char('[')))
        throw EIniFileException(QStringLiteral("Invalid configuration key '%1'").arg(key));
    if (HasLineBreak(value))
        throw EIniFileException(QStringLiteral("Invalid configuration value '%1'").arg(value));
}

TIniFile::TIniFile(const QString& fileName) : m_fileName(fileName) {}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const auto ini = Load(m_fileName);
    const Line* line = FindKey(*ini, section, key);
    return line ? line->Value : def;
}

qint32 TIniFile::ReadInteger(const QString& section, const QString& key, qint32 def) const {
    const QString text = ReadString(section, key, QString());
    if (text.isEmpty())
        return def;
    return TryParseInt(text).value_or(def);
}

double TIniFile::ReadFloat(const QString& section, const QString& key, double def) const {
    const QString text = ReadString(section, key, QString());
    if (text.isEmpty())
        return def;
    return TryParseDoubleDotOrRegional(text).value_or(def);
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& keyName, const QString& value) {
    CheckWrite(section, keyName, value);
    // Readers take a key's name without the blanks around it: so does the
    // match here, or a second line would be appended and readers would keep
    // the old value.
    const QString key = keyName.trimmed();
    IniText ini = *Load(m_fileName);
    const qsizetype start = FindSection(ini, section);
    if (start < 0) {
        // A new section at the end of the file, a blank line before it.
        if (!ini.Lines.isEmpty()) {
            Terminate(ini, ini.Lines.size() - 1);
            if (!ini.Lines.last().Content.trimmed().isEmpty())
                ini.Lines.append(MakeLine(QString(), ini.Eol));
        }
        ini.Lines.append(MakeLine(QLatin1Char('[') + section + QLatin1Char(']'), ini.Eol));
        ini.Lines.append(MakeLine(key + QLatin1Char('=') + value, ini.Eol));
        Store(m_fileName, ini);
        return;
    }
    const qsizetype end = SectionEnd(ini, start);
    for (qsizetype i = start + 1; i < end; ++i) {
        Line& line = ini.Lines[i];
        if (line.Type == Line::Key && Same(line.Name, key)) {
            const QByteArray ending = line.Ending;
            line = MakeLine(line.Name + QLatin1Char('=') + value, ending);
            Store(m_fileName, ini);
            return;
        }
    }
    // A new key after the last non-blank line of the section.
    qsizetype last = end - 1;
    while (last > start && ini.Lines[last].Content.trimmed().isEmpty())
        --last;
    Terminate(ini, last);
    ini.Lines.insert(last + 1, MakeLine(key + QLatin1Char('=') + value, ini.Eol));
    Store(m_fileName, ini);
}

void TIniFile::AddComment(const QString& section, const QString& comment) {
    if (HasLineBreak(section) || section.contains(QLatin1Char(']')))
        Refuse(QStringLiteral("Invalid INI section name '%1'").arg(section));
    if (HasLineBreak(comment))
        Refuse(QStringLiteral("Invalid INI comment: line breaks are not allowed"));
    IniText ini = *Load(m_fileName);
    const qsizetype start = FindSection(ini, section);
    if (start < 0)
        return;
    const qsizetype end = SectionEnd(ini, start);
    qsizetype last = end - 1;
    while (last > start && ini.Lines[last].Content.trimmed().isEmpty())
        --last;
    Terminate(ini, last);
    ini.Lines.insert(last + 1, MakeLine(QStringLiteral("; ") + comment, ini.Eol));
    Store(m_fileName, ini);
}

void TIniFile::WriteInteger(const QString& section, const QString& key, qint32 value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteFloat(const QString& section, const QString& key, double value) {
    // The file is shared with other programs and machines: a decimal point.
    WriteString(section, key, FormatGeneralDot(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString& section) const { return FindSection(*Load(m_fileName), section) >= 0; }

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    return FindKey(*Load(m_fileName), section, key) != nullptr;
}

QStringList TIniFile::ReadSections() const {
    const IniText ini = *Load(m_fileName);
    QStringList names;
    QSet<QString> seen;
    for (const Line& line : ini.Lines) {
        if (line.Type != Line::Section)
            continue;
        const QString folded = line.Name.toCaseFolded();
        if (!seen.contains(folded)) {
            seen.insert(folded);
            names << line.Name;
        }
    }
    return names;
}

QStringList TIniFile::ReadSection(const QString& section) const {
    const IniText ini = *Load(m_fileName);
    QStringList names;
    for (const Line* line : SectionKeys(ini, section))
        names << line->Name;
    return names;
}

QStringList TIniFile::ReadSectionValues(const QString& section) const {
    const IniText ini = *Load(m_fileName);
    QStringList lines;
    for (const Line* line : SectionKeys(ini, section))
        lines << line->Name + QLatin1Char('=') + line->Value;
    return lines;
}

void TIniFile::EraseSection(const QString& section) {
    IniText ini = *Load(m_fileName);
    bool changed = false;
    // Every section of that name goes, so no later duplicate shows up instead.
    for (qsizetype start = FindSection(ini, section); start >= 0; start = FindSection(ini, section, start)) {
        ini.Lines.remove(start, SectionEnd(ini, start) - start);
        changed = true;
    }
    if (changed)
        Store(m_fileName, ini);
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
    IniText ini = *Load(m_fileName);
    bool changed = false;
    // Every occurrence goes, so no later duplicate shows up instead.
    for (qsizetype start = FindSection(ini, section); start >= 0; start = FindSection(ini, section, start + 1)) {
        for (qsizetype i = SectionEnd(ini, start) - 1; i > start; --i) {
            if (ini.Lines[i].Type == Line::Key && Same(ini.Lines[i].Name, key)) {
                ini.Lines.removeAt(i);
                changed = true;
            }
        }
    }
    if (changed)
        Store(m_fileName, ini);
}

} // namespace platform
