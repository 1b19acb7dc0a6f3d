// The calibration store's two readers of outside bytes (no server needed):
// the first byte picks one, the rest is its input.
//   0: a client option file: any file reads or stops with a conversion
//      error (a port that is no number); nothing but the [client] and
//      [client-mariadb] groups counts;
//   1: settings written as an option file (the input's fields, quoted),
//      among decoy groups and comments, read back as the same settings;
//   2: a stored value read back as lines: the bytes are UTF-8 or the
//      Windows code page, and the lines joined with CR LF give the same
//      bytes again; a stored 1-D or 2-D table reads or is refused with the
//      table's error; the file written from a value holds the same lines,
//      each ending CR LF.

#include "fuzz/fuzz_support.h"
#include "gasmonitor/calibration/sql_db.h"
#include "platform/errors.h"
#include "platform/windows1252.h"

#include <QStringDecoder>
#include <exception>

namespace {

QString WriteOptionFile(const QByteArray& content) {
    const QString path = fuzz_support::InputFile(reinterpret_cast<const std::uint8_t*>(content.constData()),
                                                 std::size_t(content.size()), "my.cnf");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

void AnyOptionFile(const QByteArray& content) {
    try {
        (void)ReadSQLSettingsFile(WriteOptionFile(content));
    } catch (const EConvertError&) {
        // The port is no number.
    }
}

void OptionFileReadsBack(const QByteArray& input) {
    // Five fields of the input, separated by byte 0x01; a line end cannot
    // be part of a value.
    QList<QByteArray> fields = input.split('\x01');
    while (fields.size() < 5)
        fields << QByteArray();
    for (QByteArray& f : fields) {
        f.replace('\n', ' ');
        f.replace('\r', ' ');
    }
    TSQLSettings expected;
    expected.Host = QString::fromLatin1(fields[0]);
    expected.User = QString::fromLatin1(fields[1]);
    expected.Password = QString::fromLatin1(fields[2]);
    expected.Database = QString::fromLatin1(fields[3]);
    expected.Port = fields[4].size() % 65536;
    auto quoted = [](const QString& value) { return (QLatin1Char('"') + value + QLatin1Char('"')).toUtf8(); };
    QByteArray file = "# written by the fuzz target\n[mysqld]\nport=9\nuser=mysql\n[client]\n";
    file += "host = " + quoted(expected.Host) + "\n";
    file += "USER=" + quoted(expected.User) + "\r\n";
    file += "; a comment\n[Client-MariaDB]\npassword=" + quoted(expected.Password) + "\n";
    file += "[client]\ndatabase=" + quoted(expected.Database) + "\nport=" + QByteArray::number(expected.Port) + "\n";
    file += "[mysql]\nhost=elsewhere\n";
    const TSQLSettings read = ReadSQLSettingsFile(WriteOptionFile(file));
    FUZZ_CHECK(read.Host == expected.Host && read.User == expected.User && read.Password == expected.Password &&
               read.Database == expected.Database && read.Port == expected.Port);
}

void StoredValue(const QByteArray& stored) {
    const QStringList lines = StoredFileLines(stored);
    QString joined;
    for (const QString& line : lines)
        joined += line + QStringLiteral("\r\n");
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(stored);
    const QByteArray again = utf8.hasError() ? platform::ToWindows1252(joined) : joined.toUtf8();
    const bool endsWithLine = stored.isEmpty() || stored.endsWith("\r\n");
    FUZZ_CHECK(again == (endsWithLine ? stored : stored + "\r\n"));

    try {
        TLinearizationTable table(80);
        table.ReadFromStringList(lines);
    } catch (const Exception&) {
    }
    try {
        TTable2d table;
        table.LoadFromStringList(lines);
    } catch (const Exception&) {
    }

    // The written file: the same lines (at CR LF or LF), each ending CR LF.
    const QByteArray text = StoredFileText(stored);
    FUZZ_CHECK(text.isEmpty() || text.endsWith("\r\n"));
    QByteArray plain = stored;
    plain.replace("\r\n", "\n");
    QByteArray back = text;
    back.replace("\r\n", "\n");
    FUZZ_CHECK(back == plain || back == plain + "\n");
    FUZZ_CHECK(StoredFileText(text) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const QByteArray rest = fuzz_support::Bytes(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: AnyOptionFile(rest); break;
    case 1: OptionFileReadsBack(rest); break;
    default: StoredValue(rest); break;
    }
    return 0;
}
