// Data files as the data-file extension reads them. The first three bytes
// pick how far the reads jump, the rest is the file. Checked against the
// file's own lines (LF or CR LF, code page text):
//   - the reading window: lines asked for in rising order, in steps small
//     and large, are the file's lines there, or empty past its end; a line
//     before the window raises its error;
//   - ReadDataLineIndexed: line n after the first "[Data]" among the first
//     1000 lines, empty without one;
//   - the header read never raises, and WriteDataFileHeader writes the
//     header in memory, "[Data]" and every line after the old file's first
//     "[Data]" byte for byte, and keeps the old file as the backup.

#include "fuzz/fuzz_support.h"
#include "gasmonitor/data_file_cache.h"
#include "gasmonitor/data_file_script_extension.h"
#include "platform/errors.h"
#include "platform/windows1252.h"
#include "scripting/runnable_engine.h"
#include "scripting/script_errors.h"

#include <algorithm>
#include <exception>

namespace {

// The file's lines as bytes: at LF, one CR before it dropped; a last LF ends
// the last line and starts none.
QList<QByteArray> RawLines(const QByteArray& content) {
    QList<QByteArray> lines;
    if (content.isEmpty())
        return lines;
    lines = content.split('\n');
    if (content.endsWith('\n'))
        lines.removeLast();
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

void Window(const QString& path, const QStringList& lines, int bigStep, int smallStep) {
    TDataFileCache cache(25);
    cache.Open(path);
    const int n = int(lines.size());
    int line = 0;
    for (int i = 0; line < n + 40; ++i) {
        cache.Read(line);
        FUZZ_CHECK(cache.Cached(line) == (line < n));
        FUZZ_CHECK(cache.CachedLine(line) == (line < n ? lines[line] : QString()));
        line += i % 4 == 3 ? bigStep : smallStep;
    }
    if (cache.Start() > 0) {
        try {
            cache.Read(cache.Start() - 1);
            FUZZ_CHECK(false);
        } catch (const Exception& e) {
            FUZZ_CHECK(e.Message() == QLatin1String("Cache'd read backwards not implemented yet"));
        }
    }
}

void Extension(const QString& path, const QByteArray& content, const QStringList& lines, int count) {
    const QString backup = fuzz_support::WorkFolder() + QStringLiteral("/fuzz.bak");
    QFile::remove(backup);
    TRunnableEngine engine;
    TDataFileScriptExtension ext(&engine);
    ext.SetDataFileName(path);

    const qsizetype mark = lines.mid(0, 1000).indexOf(QStringLiteral("[Data]"));
    for (int k = 0; k < count; ++k) {
        const qsizetype at = mark + 1 + k;
        const QString expected = mark < 0 || at >= lines.size() ? QString() : lines[at];
        FUZZ_CHECK(ext.ReadDataLineIndexed(k) == expected);
    }

    ext.ReadDatafileHeader();
    ext.WriteDataFileHeader();
    QByteArray written = "[Header]\r\n";
    for (const QString& line : ext.HeaderLines())
        written += platform::ToWindows1252(line) + "\r\n";
    written += "[Data]\r\n";
    const QList<QByteArray> raw = RawLines(content);
    const qsizetype rawMark = raw.indexOf(QByteArray("[Data]"));
    for (qsizetype i = rawMark < 0 ? raw.size() : rawMark + 1; i < raw.size(); ++i)
        written += raw[i] + "\r\n";
    FUZZ_CHECK(fuzz_support::ReadAll(path) == written);
    FUZZ_CHECK(fuzz_support::ReadAll(backup) == content);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const QByteArray content = fuzz_support::Bytes(data + 3, size - 3);
    const QString path = fuzz_support::InputFile(data + 3, size - 3, "fuzz.dat");
    QStringList lines;
    for (const QByteArray& line : RawLines(content))
        lines << platform::FromWindows1252(line);

    Window(path, lines, 1 + data[0] % 64, 1 + data[1] % 8);
    Extension(path, content, lines, data[2] % 48);
    return 0;
}
