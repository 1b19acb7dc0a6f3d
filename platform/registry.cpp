/*
 * Keeps a Windows-style registry as UTF-8 text files, one per hive, in a folder of the user's own.
 * Every operation rereads the hive file. Reads parse it into a Hive map of keys by case-folded
 * path. Changes go through ModifyHive, which takes the hive's lock file, reloads the hive, applies
 * the change and replaces the file atomically, or through RewriteValues, which may patch bytes in
 * place. RegistryStore works on explicit key paths, and TRegistry adds an open key that its value
 * calls use, where empty means the hive's root. Any failure is thrown as ERegistryException.
 */
#include "platform/registry.h"

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/number_text.h"

#include <QDir>
#include <QMap>
#include <QScopeGuard>
#include <QStringView>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Hive file format (UTF-8 text, one file per hive, "HKLM.hive" / "HKCU.hive"):
//
//   QUELVO-REGISTRY 1
//   [SOFTWARE\Veltrane\He3\Configuration]
//   "OptionDir"=str:"C:\\Quelvo\\Options"
//   "State"=dword:104
//   "Blob"=hex:01ff7a
//
// A key line holds the full path; its segments are separated by '\' and a
// '%', a control character or a non-printable character inside a segment is
// written as %HH (UTF-8 bytes). Value names and strings are double-quoted with
// \\, \", \n, \r, \t and \xHH escapes. Every key is listed, also an empty one.

namespace platform {
namespace {

// Must be the first non-empty line of a hive file: ParseHive rejects any other first line, and
// SerialiseHive writes it first.
const char* const kHeader = "QUELVO-REGISTRY 1";

struct NamedValue {
    QString Name;
    RegValue Value;
};

// Path keeps the case of whoever created the key first, and FindValue matches names ignoring case,
// so a later write with other case updates the existing entry.
struct KeyData {
    QString Path;             // as first written
    QList<NamedValue> Values; // in the order written
};

// One hive in memory; keys by case-folded path.
struct Hive {
    // Keyed by Fold(Normalise(path)), with the empty string for the root. Because a path sorts
    // before every longer path it prefixes, each parent comes before its children.
    QMap<QString, KeyData> Keys;
};

// Both sides of every key and value-name comparison are folded, so "Software" and "SOFTWARE" meet.
QString Fold(const QString& s) { return s.toCaseFolded(); }

QStringList Segments(const QString& key) {
    QStringList parts = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts;
}

QString Normalise(const QString& key) { return Segments(key).join(QLatin1Char('\\')); }

QString HiveFileName(RegHive hive) {
    return hive == RegHive::LocalMachine ? QStringLiteral("HKLM.hive") : QStringLiteral("HKCU.hive");
}

// Reads errno when called, so a caller must take it before any other system call can overwrite it,
// as HiveLock does.
QString ErrnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// ParseError never leaves this file; every failure surfaces as ERegistryException through here.
[[noreturn]] void Fail(const QString& message) { throw ERegistryException(message); }

// Other users must not be able to change what the registry says (it names
// folders and libraries the programs load).
void CheckOwnership(const struct stat& st, const QString& path, bool isFolder) {
    // Compared with the effective user id, the owner of the files this process creates.
    if (st.st_uid != geteuid())
        Fail(QStringLiteral("Registry %1 %2 is owned by another user")
                 .arg(isFolder ? QStringLiteral("folder") : QStringLiteral("file"), path));
    // Only write bits for group or others fail; read access for others is allowed.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        Fail(QStringLiteral("Registry %1 %2 is writable by other users")
                 .arg(isFolder ? QStringLiteral("folder") : QStringLiteral("file"), path));
}

// Checks the root folder; false when it does not exist yet.
bool CheckRoot(const QString& root) {
    struct stat st {};
    // stat follows a link, so a root given as a link is checked through its target.
    if (::stat(QFile::encodeName(root).constData(), &st) != 0) {
        // A missing folder is not an error: readers see empty hives, and writers create it through
        // EnsureRoot.
        if (errno == ENOENT)
            return false;
        Fail(QStringLiteral("Cannot access registry folder %1: %2").arg(root, ErrnoText()));
    }
    if (!S_ISDIR(st.st_mode))
        Fail(QStringLiteral("Registry folder %1 is not a folder").arg(root));
    CheckOwnership(st, root, true);
    return true;
}

void EnsureRoot(const QString& root) {
    if (CheckRoot(root))
        return;
    // Create every missing folder with mode 0700.
    const QString abs = QDir(root).absolutePath();
    const QStringList parts = abs.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    // Walks down from /: for /home/u/.config/r it tries /home, /home/u, /home/u/.config and
    // /home/u/.config/r. EEXIST is ignored, so only missing folders are made, and existing ones
    // keep their owner and mode.
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
            Fail(QStringLiteral("Cannot create registry folder %1: %2").arg(path, ErrnoText()));
    }
    // Rechecks the finished root, since mkdir tolerated a folder that another process may have
    // created meanwhile with another owner or mode.
    CheckRoot(root);
}

// ---- text escaping ----

void AppendHexByte(QString& out, char prefix, unsigned char b) {
    // b >> 4 picks the high digit and b & 15 the low one, so the byte 0x7A is written as prefix,
    // '7', 'A'.
    static const char digits[] = "0123456789ABCDEF";
    out += QLatin1Char(prefix);
    out += QLatin1Char(digits[b >> 4]);
    out += QLatin1Char(digits[b & 15]);
}

// Control characters, DEL and anything Qt reports as not printable must be escaped, so that each
// key or value stays on one line.
bool NeedsEscape(QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F || !c.isPrint(); }

QString EscapeSegment(const QString& seg) {
    QString out;
    for (qsizetype i = 0; i < seg.size(); ++i) {
        const QChar c = seg.at(i);
        // '%' is escaped as well because it marks escapes: a segment "50%" is written "50%25".
        // Surrogate halves pass through as they are, so a pair stays whole rather than each half
        // being converted to UTF-8 alone.
        if (c == QLatin1Char('%') || (NeedsEscape(c) && !c.isSurrogate())) {
            // One %HH per UTF-8 byte, so a character beyond ASCII can take several, and
            // UnescapeSegment gathers them back before decoding.
            for (unsigned char b : QString(c).toUtf8())
                AppendHexByte(out, '%', b);
        } else {
            out += c;
        }
    }
    return out;
}

// Used for value names and string data. The five common escapes get letters, and any other
// character that needs escaping becomes one \xHH per UTF-8 byte, e.g. U+0007 becomes \x07.
QString Quote(const QString& s) {
    QString out = QStringLiteral("\"");
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '"': out += QStringLiteral("\\\""); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default:
            if (NeedsEscape(c) && !c.isSurrogate()) {
                for (unsigned char b : QString(c).toUtf8()) {
                    out += QLatin1Char('\\');
                    AppendHexByte(out, 'x', b);
                }
            } else {
                out += c;
            }
        }
    }
    out += QLatin1Char('"');
    return out;
}

// Reads the byte of "HH" at pos; -1 when malformed.
int HexByteAt(QStringView s, qsizetype pos) {
    // Both digit positions must lie inside the view: in "ab%4" only one character follows '%', so
    // the answer is -1.
    if (pos + 1 >= s.size())
        return -1;
    const int hi = HexDigit(s.at(pos)), lo = HexDigit(s.at(pos + 1));
    // Digit values hi and lo give hi*16+lo, e.g. 7 and 10 give 122; either one negative makes the
    // answer -1.
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Thrown by the parsing helpers and caught only in ParseHive, which turns it into a corrupt-file
// error naming the line.
class ParseError {};

QString UnescapeSegment(QStringView seg) {
    QString out;
    // Bytes of consecutive %HH escapes are decoded together, so a multi-byte UTF-8 character
    // written as several escapes comes back as one character.
    QByteArray pending; // UTF-8 bytes of %HH runs
    auto flush = [&] {
        if (!pending.isEmpty()) {
            out += QString::fromUtf8(pending);
            pending.clear();
        }
    };
    for (qsizetype i = 0; i < seg.size(); ++i) {
        if (seg.at(i) == QLatin1Char('%')) {
            const int b = HexByteAt(seg, i + 1);
            if (b < 0)
                throw ParseError();
            pending += char(b);
            // Skips the two hex digits; the loop's ++i then moves past them.
            i += 2;
        } else {
            // A plain character ends a byte run, and the pending bytes are decoded first so that
            // order is kept.
            flush();
            out += seg.at(i);
        }
    }
    flush();
    return out;
}

// Parses a quoted text starting at pos; pos ends after the closing quote.
QString Unquote(QStringView s, qsizetype& pos) {
    if (pos >= s.size() || s.at(pos) != QLatin1Char('"'))
        throw ParseError();
    ++pos;
    QString out;
    QByteArray pending;
    auto flush = [&] {
        if (!pending.isEmpty()) {
            out += QString::fromUtf8(pending);
            pending.clear();
        }
    };
    while (pos < s.size()) {
        const QChar c = s.at(pos);
        if (c == QLatin1Char('"')) {
            flush();
            ++pos;
            return out;
        }
        if (c != QLatin1Char('\\')) {
            flush();
            out += c;
            ++pos;
            continue;
        }
        // A backslash as the last character has nothing to escape.
        if (pos + 1 >= s.size())
            throw ParseError();
        const QChar e = s.at(pos + 1);
        if (e == QLatin1Char('x')) {
            const int b = HexByteAt(s, pos + 2);
            if (b < 0)
                throw ParseError();
            pending += char(b);
            // Consumes the backslash, the x and two digits.
            pos += 4;
            continue;
        }
        // Any other escape ends a \x byte run just as a plain character does.
        flush();
        switch (e.unicode()) {
        case '\\': out += QLatin1Char('\\'); break;
        case '"': out += QLatin1Char('"'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 't': out += QLatin1Char('\t'); break;
        default: throw ParseError();
        }
        pos += 2;
    }
    // The end of the line came before the closing quote.
    throw ParseError();
}

QByteArray ParseHex(QStringView s) {
    // An odd length leaves half a byte. An empty text is allowed and gives no bytes.
    if (s.size() % 2 != 0)
        throw ParseError();
    QByteArray out;
    out.reserve(s.size() / 2);
    for (qsizetype i = 0; i < s.size(); i += 2) {
        const int b = HexByteAt(s, i);
        if (b < 0)
            throw ParseError();
        out += char(b);
    }
    return out;
}

// ---- hive model ----

KeyData* FindKey(Hive& hive, const QString& key) {
    auto it = hive.Keys.find(Fold(Normalise(key)));
    return it == hive.Keys.end() ? nullptr : &it.value();
}

const KeyData* FindKey(const Hive& hive, const QString& key) {
    auto it = hive.Keys.constFind(Fold(Normalise(key)));
    return it == hive.Keys.cend() ? nullptr : &it.value();
}

// Creates the key and its missing parents; existing parents keep their case.
KeyData& MakeKey(Hive& hive, const QString& key) {
    const QStringList segs = Segments(key);
    QString path;
    KeyData* data = nullptr;
    for (const QString& seg : segs) {
        // Each prefix is looked up or added in turn: for Software\New where SOFTWARE exists, the
        // first step finds SOFTWARE, and the stored new key becomes SOFTWARE\New.
        path = path.isEmpty() ? seg : path + QLatin1Char('\\') + seg;
        const QString folded = Fold(path);
        auto it = hive.Keys.find(folded);
        if (it == hive.Keys.end())
            it = hive.Keys.insert(folded, KeyData{path, {}});
        // Continues from the stored case of an existing prefix, so new children inherit it.
        path = it->Path;
        data = &it.value();
    }
    // An empty or separator-only path has no segments and means the root entry under the empty
    // key.
    if (!data) {
        // Values written with no key open live in the root of the hive.
        auto it = hive.Keys.find(QString());
        if (it == hive.Keys.end())
            it = hive.Keys.insert(QString(), KeyData{});
        data = &it.value();
    }
    return *data;
}

qsizetype FindValue(const KeyData& key, const QString& name) {
    // A linear scan comparing folded names; the list keeps the order values were written in.
    const QString folded = Fold(name);
    for (qsizetype i = 0; i < key.Values.size(); ++i)
        if (Fold(key.Values[i].Name) == folded)
            return i;
    return -1;
}

Hive ParseHive(const QByteArray& bytes, const QString& fileName) {
    Hive hive;
    const QString text = QString::fromUtf8(bytes);
    const QStringList lines = text.split(QLatin1Char('\n'));
    KeyData* current = nullptr;
    bool headerSeen = false;
    int lineNo = 0;
    try {
        for (QString line : lines) {
            ++lineNo;
            // A trailing carriage return is dropped, so files with CRLF line ends read the same.
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            // Blank lines are skipped everywhere, also before the header.
            if (line.isEmpty())
                continue;
            if (!headerSeen) {
                if (line != QLatin1String(kHeader))
                    throw ParseError();
                headerSeen = true;
                continue;
            }
            if (line.startsWith(QLatin1Char('['))) {
                if (!line.endsWith(QLatin1Char(']')) || line.size() < 2)
                    throw ParseError();
                const QStringView body = QStringView(line).mid(1, line.size() - 2);
                QStringList segs;
                // An empty body, "[]", is the root key. Otherwise every segment must be non-empty,
                // so two adjacent separators make the file corrupt, unlike paths passed to the
                // API.
                for (QStringView seg : body.isEmpty() ? QList<QStringView>() : body.split(QLatin1Char('\\'))) {
                    if (seg.isEmpty())
                        throw ParseError();
                    segs << UnescapeSegment(seg);
                }
                // MakeKey creates parents that are listed later or not at all, and a repeated key
                // line reopens the existing entry.
                current = &MakeKey(hive, segs.join(QLatin1Char('\\')));
                continue;
            }
            // A value line before any key line is corrupt.
            if (!current)
                throw ParseError();
            const QStringView view(line);
            qsizetype pos = 0;
            // The quoted name comes first; pos then points at the '=' of the type tag.
            const QString name = Unquote(view, pos);
            QStringView rest = view.mid(pos);
            RegValue value;
            if (rest.startsWith(QLatin1String("=str:"))) {
                value.Type = RegValueType::String;
                qsizetype p = 5;
                value.String = Unquote(rest, p);
                // Nothing may follow the closing quote of the string.
                if (p != rest.size())
                    throw ParseError();
            } else if (rest.startsWith(QLatin1String("=dword:"))) {
                value.Type = RegValueType::Integer;
                bool ok = false;
                // "=dword:104" gives 104; negatives are accepted, and text that is not an int
                // fails.
                value.Integer = rest.mid(7).toInt(&ok);
                if (!ok)
                    throw ParseError();
            } else if (rest.startsWith(QLatin1String("=hex:"))) {
                value.Type = RegValueType::Binary;
                value.Binary = ParseHex(rest.mid(5));
            } else {
                throw ParseError();
            }
            // A name that appears twice in one key keeps its first position but takes the later
            // line's name and value.
            const qsizetype at = FindValue(*current, name);
            if (at >= 0)
                current->Values[at] = NamedValue{name, value};
            else
                current->Values.append(NamedValue{name, value});
        }
    } catch (const ParseError&) {
        // lineNo counts every physical line, blank ones included.
        Fail(QStringLiteral("Registry file %1 is corrupt (line %2)").arg(fileName, QString::number(lineNo)));
    }
    // A file of blank lines only is read as an empty hive.
    if (!headerSeen && !bytes.trimmed().isEmpty())
        Fail(QStringLiteral("Registry file %1 is corrupt (line 1)").arg(fileName));
    return hive;
}

QByteArray SerialiseHive(const Hive& hive) {
    QString out = QLatin1String(kHeader) + QLatin1Char('\n');
    // Iterates in folded-path order, so the output order does not depend on the order keys were
    // created in.
    for (const KeyData& key : hive.Keys) {
        out += QLatin1Char('[');
        // Each stored segment is escaped on its own; the root has no segments and is written as
        // "[]".
        const QStringList segs = Segments(key.Path);
        for (qsizetype i = 0; i < segs.size(); ++i) {
            if (i)
                out += QLatin1Char('\\');
            out += EscapeSegment(segs[i]);
        }
        out += QStringLiteral("]\n");
        for (const NamedValue& v : key.Values) {
            out += Quote(v.Name);
            switch (v.Value.Type) {
            case RegValueType::String: out += QStringLiteral("=str:") + Quote(v.Value.String); break;
            case RegValueType::Integer: out += QStringLiteral("=dword:") + QString::number(v.Value.Integer); break;
            case RegValueType::Binary:
                // toHex writes two digits per byte; an empty value gives a bare "=hex:".
                out += QStringLiteral("=hex:") + QString::fromLatin1(v.Value.Binary.toHex());
                break;
            }
            out += QLatin1Char('\n');
        }
    }
    return out.toUtf8();
}

// ---- files ----

QString HivePath(RegHive hive) { return RegistryRoot() + QLatin1Char('/') + HiveFileName(hive); }

// The hive file's bytes; nothing when the folder or the file does not exist.
// With writable, the file is opened for writing too and handed over there
// (the caller closes it).
std::optional<QByteArray> ReadHiveFile(RegHive which, int* writable = nullptr) {
    const QString root = RegistryRoot();
    // The root's owner and mode are checked before the file is opened.
    if (!CheckRoot(root))
        return std::nullopt;
    const QString path = HivePath(which);
    // O_NOFOLLOW makes open fail when the hive file is a symbolic link. O_RDWR is used only when
    // the caller wants the descriptor for an in-place write.
    const int fd = ::open(QFile::encodeName(path).constData(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // A missing file is an empty hive, not an error.
        if (errno == ENOENT)
            return std::nullopt;
        Fail(QStringLiteral("Cannot read registry file %1: %2").arg(path, ErrnoText()));
    }
    struct stat st {};
    QByteArray bytes;
    try {
        if (::fstat(fd, &st) != 0)
            Fail(QStringLiteral("Cannot read registry file %1: %2").arg(path, ErrnoText()));
        if (!S_ISREG(st.st_mode))
            Fail(QStringLiteral("Registry file %1 is not a regular file").arg(path));
        CheckOwnership(st, path, false);
        // Reads in 64 KiB pieces until end of file, and retries a read that a signal interrupted.
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                Fail(QStringLiteral("Cannot read registry file %1: %2").arg(path, ErrnoText()));
            }
            if (n == 0)
                break;
            bytes.append(buf, n);
        }
    } catch (...) {
        ::close(fd);
        // The descriptor is closed on every failure before the exception leaves, so a caller
        // asking for a writable descriptor never receives one after a failure.
        throw;
    }
    if (writable)
        *writable = fd;
    else
        ::close(fd);
    return bytes;
}

// Reads the hive; an empty hive when the folder or the file does not exist.
Hive LoadHive(RegHive which) {
    const std::optional<QByteArray> bytes = ReadHiveFile(which);
    // The path is passed only so that a corrupt-file message can name it.
    return bytes ? ParseHive(*bytes, HivePath(which)) : Hive{};
}

// Writes the bytes that differ between the file's old and new content in
// place, when both have one length and the difference lies within one page:
// the kernel takes such a write whole or not at all, also from a program
// killed meanwhile. Answers false when the file must be replaced instead.
bool OverwriteInPlace(int fd, const QByteArray& old, const QByteArray& now) {
    // A different length, or no open descriptor, means the whole file must be replaced.
    if (fd < 0 || old.size() != now.size())
        return false;
    qsizetype first = 0;
    while (first < now.size() && now[first] == old[first])
        ++first;
    // Identical content needs no write and counts as done.
    if (first == now.size())
        return true;
    qsizetype last = now.size() - 1;
    // No bound check is needed: some byte differs, so this scan stops at or after first.
    while (now[last] == old[last])
        --last;
    const qsizetype page = ::sysconf(_SC_PAGESIZE);
    // With a 4096-byte page, a difference spanning bytes 4090 to 4100 crosses pages 0 and 1 and is
    // refused, while one from 10 to 20 is written in place.
    if (page <= 0 || first / page != last / page)
        return false;
    const size_t length = size_t(last - first + 1);
    ssize_t n;
    do
        n = ::pwrite(fd, now.constData() + first, length, first);
    while (n < 0 && errno == EINTR);
    // A short write counts as failure. The caller then replaces the whole file, whose full content
    // also covers any bytes already written.
    return n == ssize_t(length);
}

// Replaces the hive file atomically: temporary file, fsync, rename.
void StoreHive(RegHive which, const Hive& hive) {
    const QString path = HivePath(which);
    AtomicFile::Options options;
    // Mode 0600 passes the ownership check that readers apply.
    options.Mode = 0600;
    options.FollowLink = false;
    if (const auto written = ReplaceFile(path, SerialiseHive(hive), options); written.Failed())
        Fail(QStringLiteral("Cannot write registry file %1: %2").arg(path, written.Reason()));
}

// Holds the exclusive lock of one hive for the life of the object.
class HiveLock {
public:
    explicit HiveLock(RegHive which) {
        // The lock lives in a separate file beside the hive, because the hive is replaced by
        // rename and a lock on the old file would not cover its successor.
        const QString path = HivePath(which) + QStringLiteral(".lock");
        // Created when missing, with mode 0600, and never removed.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            Fail(QStringLiteral("Cannot lock registry file %1: %2").arg(path, ErrnoText()));
        // flock blocks until any other holder, in this process or another, closes its descriptor;
        // a signal only restarts the wait.
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                // Taken before close, which may change errno.
                const QString err = ErrnoText();
                ::close(m_fd);
                Fail(QStringLiteral("Cannot lock registry file %1: %2").arg(path, err));
            }
        }
    }
    ~HiveLock() { ::close(m_fd); } // closing releases the lock
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

private:
    int m_fd = -1;
};

// Re-reads the hive under the lock, applies the change and stores the hive
// when the change says it changed something.
bool ModifyHive(RegHive which, const std::function<bool(Hive&)>& change) {
    // The folder must exist before the lock file can be created in it.
    EnsureRoot(RegistryRoot());
    HiveLock lock(which);
    // Loaded only once the lock is held, so two writers never start from the same old content and
    // lose each other's change.
    Hive hive = LoadHive(which);
    // A change answering false leaves the file untouched.
    if (!change(hive))
        return false;
    StoreHive(which, hive);
    return true;
}

} // namespace

// An environment variable overrides the root first; otherwise it is a folder under
// XDG_CONFIG_HOME, or else one under ~/.config. The environment is read on every call.
QString RegistryRoot() {
    const QString env = qEnvironmentVariable("QUELVO_REGISTRY");
    if (!env.isEmpty())
        return env;
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty())
        return xdg + QStringLiteral("/quelvo/registry");
    return QDir::homePath() + QStringLiteral("/.config/quelvo/registry");
}

// ---- RegistryStore ----

RegistryStore::RegistryStore(RegHive hive) : m_hive(hive) {}

bool RegistryStore::KeyExists(const QString& key) const {
    // The root of the hive exists even before any folder or file does.
    if (Normalise(key).isEmpty())
        return true; // the root of the hive
    // Each query reloads the file, so it sees changes made by other processes.
    const Hive hive = LoadHive(m_hive);
    return FindKey(hive, key) != nullptr;
}

void RegistryStore::CreateKey(const QString& key) {
    if (Normalise(key).isEmpty())
        return;
    // Answers false when the key already exists, so the file is not rewritten.
    ModifyHive(m_hive, [&](Hive& hive) {
        if (FindKey(hive, key))
            return false;
        MakeKey(hive, key);
        return true;
    });
}

bool RegistryStore::DeleteKey(const QString& key) {
    const QString folded = Fold(Normalise(key));
    if (folded.isEmpty())
        return false; // the root of a hive cannot be deleted
    return ModifyHive(m_hive, [&](Hive& hive) {
        if (!hive.Keys.contains(folded))
            return false;
        // The trailing separator keeps siblings out: deleting a removes a and a\b but not ab.
        const QString prefix = folded + QLatin1Char('\\');
        // erase answers the next iterator, so the walk continues past removed entries.
        for (auto it = hive.Keys.begin(); it != hive.Keys.end();) {
            if (it.key() == folded || it.key().startsWith(prefix))
                it = hive.Keys.erase(it);
            else
                ++it;
        }
        return true;
    });
}

// A missing key and a missing value both answer nothing.
std::optional<RegValue> RegistryStore::ReadValue(const QString& key, const QString& name) const {
    const Hive hive = LoadHive(m_hive);
    const KeyData* data = FindKey(hive, key);
    if (!data)
        return std::nullopt;
    const qsizetype at = FindValue(*data, name);
    if (at < 0)
        return std::nullopt;
    return data->Values[at].Value;
}

void RegistryStore::WriteValue(const QString& key, const QString& name, const RegValue& value) {
    WriteValues(key, {{name, value}});
}

namespace {
// Creates the key and its parents when missing, then updates or appends each value; a name given
// twice ends with its last value.
void SetValues(Hive& hive, const QString& key, const QList<QPair<QString, RegValue>>& values) {
    KeyData& data = MakeKey(hive, key);
    for (const auto& [name, value] : values) {
        const qsizetype at = FindValue(data, name);
        if (at >= 0)
            data.Values[at].Value = value; // keeps the name as first written
        else
            data.Values.append(NamedValue{name, value});
    }
}
} // namespace

void RegistryStore::WriteValues(const QString& key, const QList<QPair<QString, RegValue>>& values) {
    // Always replaces the file, even when the values were already there.
    ModifyHive(m_hive, [&](Hive& hive) {
        SetValues(hive, key, values);
        return true;
    });
}

// Has the same effect as WriteValues. When the new text keeps the old length and differs only
// within one page, it patches the file in place instead of replacing it, e.g. a dword going from
// 104 to 105.
void RegistryStore::RewriteValues(const QString& key, const QList<QPair<QString, RegValue>>& values) {
    EnsureRoot(RegistryRoot());
    HiveLock lock(m_hive);
    // ReadHiveFile hands over the open read-write descriptor here; it stays -1 when there is no
    // file.
    int fd = -1;
    const std::optional<QByteArray> old = ReadHiveFile(m_hive, &fd);
    // Declared after the lock, so on every exit, exceptions included, the descriptor is closed
    // before the lock is released.
    const auto closeFile = qScopeGuard([fd] {
        if (fd >= 0)
            ::close(fd);
    });
    Hive hive = old ? ParseHive(*old, HivePath(m_hive)) : Hive{};
    SetValues(hive, key, values);
    // With no old file there is nothing to patch; a refused or failed patch falls through to the
    // atomic replacement.
    if (old && OverwriteInPlace(fd, *old, SerialiseHive(hive)))
        return;
    StoreHive(m_hive, hive);
}

bool RegistryStore::DeleteValue(const QString& key, const QString& name) {
    return ModifyHive(m_hive, [&](Hive& hive) {
        KeyData* data = FindKey(hive, key);
        if (!data)
            return false;
        const qsizetype at = FindValue(*data, name);
        if (at < 0)
            return false;
        data->Values.removeAt(at);
        return true;
    });
}

// Lists direct children only, scanning all keys for those exactly one separator below the given
// key.
QStringList RegistryStore::SubKeys(const QString& key) const {
    const Hive hive = LoadHive(m_hive);
    const QString folded = Fold(Normalise(key));
    // For the root the prefix is empty and every key matches; the size check then skips the root's
    // own empty key.
    const QString prefix = folded.isEmpty() ? QString() : folded + QLatin1Char('\\');
    QStringList names;
    for (auto it = hive.Keys.cbegin(); it != hive.Keys.cend(); ++it) {
        if (!it.key().startsWith(prefix) || it.key().size() == prefix.size())
            continue;
        const QStringView rest = QStringView(it.key()).mid(prefix.size());
        // A further separator means a grandchild, which is not listed.
        if (rest.contains(QLatin1Char('\\')))
            continue;
        // The last segment is cut from the stored Path rather than the folded key, so names keep
        // their stored case.
        names << it->Path.mid(it->Path.size() - rest.size());
    }
    return names;
}

QStringList RegistryStore::ValueNames(const QString& key) const {
    const Hive hive = LoadHive(m_hive);
    QStringList names;
    // An unknown key gives an empty list, as a key with no values does.
    if (const KeyData* data = FindKey(hive, key))
        for (const NamedValue& v : data->Values)
            names << v.Name;
    return names;
}

// ---- TRegistry ----

namespace {
// Used for a value of another type, and by ReadInteger for a missing value too.
[[noreturn]] void InvalidType(const QString& name) { Fail(QStringLiteral("Invalid data type for '%1'").arg(name)); }
} // namespace

TRegistry::TRegistry(RegHive root) : m_root(root) {}

// Without canCreate, a missing key answers false and leaves the current key as it was; with it,
// the key and its parents are created first.
bool TRegistry::OpenKey(const QString& key, bool canCreate) {
    RegistryStore store(m_root);
    const QString path = Normalise(key);
    if (!store.KeyExists(path)) {
        if (!canCreate)
            return false;
        store.CreateKey(path);
    }
    // Only the normalised path is kept, with no handle or lock: later calls reread the file, and a
    // write recreates the key through MakeKey if it was deleted in between.
    m_current = path;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString& key) { return OpenKey(key, false); }

// With the path cleared, later value calls act on the hive's root.
void TRegistry::CloseKey() { m_current.clear(); }

// The key is taken as given, not relative to the open key.
bool TRegistry::KeyExists(const QString& key) const { return RegistryStore(m_root).KeyExists(key); }

bool TRegistry::DeleteKey(const QString& key) { return RegistryStore(m_root).DeleteKey(key); }

bool TRegistry::ValueExists(const QString& name) const {
    return RegistryStore(m_root).ReadValue(m_current, name).has_value();
}

std::optional<RegValueType> TRegistry::GetDataType(const QString& name) const {
    const auto v = RegistryStore(m_root).ReadValue(m_current, name);
    if (!v)
        return std::nullopt;
    return v->Type;
}

// A missing value reads as an empty string, but a value of another type throws.
QString TRegistry::ReadString(const QString& name) const {
    const auto v = RegistryStore(m_root).ReadValue(m_current, name);
    if (!v)
        return QString();
    if (v->Type != RegValueType::String)
        InvalidType(name);
    return v->String;
}

// Unlike ReadString, a missing value throws as well.
qint32 TRegistry::ReadInteger(const QString& name) const {
    const auto v = RegistryStore(m_root).ReadValue(m_current, name);
    if (!v || v->Type != RegValueType::Integer)
        InvalidType(name);
    return v->Integer;
}

// Any non-zero integer is true; missing or non-integer values throw through ReadInteger.
bool TRegistry::ReadBool(const QString& name) const { return ReadInteger(name) != 0; }

QByteArray TRegistry::ReadBinaryData(const QString& name) const {
    const auto v = RegistryStore(m_root).ReadValue(m_current, name);
    // A missing value reads as empty bytes; another type throws.
    if (!v)
        return QByteArray();
    if (v->Type != RegValueType::Binary)
        InvalidType(name);
    return v->Binary;
}

void TRegistry::WriteString(const QString& name, const QString& value) {
    RegValue v;
    v.Type = RegValueType::String;
    v.String = value;
    // Writes to the open key, or to the root when none is open; each write takes the lock and
    // replaces the file on its own.
    RegistryStore(m_root).WriteValue(m_current, name, v);
}

void TRegistry::WriteInteger(const QString& name, qint32 value) {
    RegValue v;
    v.Type = RegValueType::Integer;
    v.Integer = value;
    RegistryStore(m_root).WriteValue(m_current, name, v);
}

// Stored as the integer 1 or 0.
void TRegistry::WriteBool(const QString& name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteBinaryData(const QString& name, const QByteArray& value) {
    RegValue v;
    v.Type = RegValueType::Binary;
    v.Binary = value;
    RegistryStore(m_root).WriteValue(m_current, name, v);
}

bool TRegistry::DeleteValue(const QString& name) { return RegistryStore(m_root).DeleteValue(m_current, name); }

// The open key's direct subkeys, in their stored case.
QStringList TRegistry::GetKeyNames() const { return RegistryStore(m_root).SubKeys(m_current); }

QStringList TRegistry::GetValueNames() const { return RegistryStore(m_root).ValueNames(m_current); }

} // namespace platform
