/*
 * Stores and reads files and calibration tables in a MariaDB or MySQL database through the C
 * client API. ConfiguredSQLSettings finds an option file through the registry, and
 * ReadSQLSettingsFile turns it into the settings a TSQLDB keeps. Before each query, the file and
 * table methods call EnsureConnection, which reconnects and selects the database when needed.
 * Every statement then goes through TSQLDBImpl::Run as a prepared statement with bound values.
 * TSQLDBImpl holds the one client handle and the connected, database-selected and table-selected
 * flags that all methods share. The subclass constructors set the table and column names that the
 * queries put into their text.
 */
#include "gasmonitor/calibration/sql_db.h"

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/errors.h"
#include "platform/number_text.h"
#include "platform/regional_settings.h"
#include "platform/registry.h"
#include "platform/windows1252.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <mysql.h>
#include <mysqld_error.h>
#include <sys/stat.h>

namespace {

// Seconds allowed for the login, and for each read or write after it; Connect hands both to
// mysql_options.
constexpr unsigned kConnectTimeoutS = 10;
constexpr unsigned kReadWriteTimeoutS = 30;

// Releases a prepared statement on every path.
struct StatementGuard {
    // May be null when Run failed, in which case the destructor closes nothing.
    MYSQL_STMT* stmt;
    ~StatementGuard() {
        if (stmt)
            mysql_stmt_close(stmt);
    }
};

// Today as a SQL date value and as the date a table file carries.
QString TodayIsoDate() { return platform::FormatIsoDate(platform::Date()); }

// The names of a server list (databases, tables): the first column of every
// row. No result is the failure, raised with its message.
QStringList FirstColumn(MYSQL_RES* res, const QString& failure) {
    // The result is freed only after all its rows are read; a null result throws before anything
    // is allocated.
    if (!res)
        throw Exception(failure);
    QStringList names;
    while (MYSQL_ROW row = mysql_fetch_row(res))
        names << QString::fromUtf8(row[0]);
    mysql_free_result(res);
    return names;
}

// Why the server refused the login of a user, and what mends it: the
// account comes from the option file, or from the program when none is named.
QString RefusedLogin(const TSQLSettings& s, const QString& user, const QString& host, int port, const QString& reason) {
    // Names the user, host, port and the server's reason, then gives advice that depends on where
    // the account came from: OptionFile is set only by ReadSQLSettingsFile.
    const QString what = QStringLiteral("Unable to connect to server %1@%2:%3: the database server refused the "
                                        "login (%4). ")
                             .arg(user, host, QString::number(port), reason);
    if (s.OptionFile.isEmpty())
        return what + QStringLiteral("No database option file is named (registry value %1), so the program's own "
                                     "user and password were tried: name the option file that holds the account "
                                     "the administrator made.")
                          .arg(QString::fromLatin1(kCalibrationDBOptionFileValue));
    return what + QStringLiteral("Check the user and password in the database option file %1 against the account "
                                 "the administrator made.")
                      .arg(s.OptionFile);
}

// Every line, the last one included, ends in CR LF, so {"a","b"} becomes "a\r\nb\r\n"; an empty
// list gives an empty text.
QString JoinLines(const QStringList& lines) {
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

} // namespace

// Splits the decoded text on CR LF and drops the empty piece after the final terminator, so
// "a\r\nb\r\n" gives {"a","b"}; a bare LF stays inside its line.
QStringList StoredFileLines(const QByteArray& stored) {
    QStringList lines = platform::FromUtf8OrWindows1252(stored).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Gives CR LF line ends with exactly one final CR LF, so "a\nb" and "a\r\nb\r\n" both become
// "a\r\nb\r\n". The first replace keeps existing CR LF pairs from becoming CR CR LF, and "a\n\n"
// keeps its empty last line as "a\r\n\r\n".
QByteArray StoredFileText(QByteArray bytes) {
    bytes.replace("\r\n", "\n");
    // A file of one empty line is a line, not an empty file.
    if (bytes.isEmpty())
        return bytes;
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    return bytes.replace("\n", "\r\n") + "\r\n";
}

// ---- settings ----

TSQLSettings ReadSQLSettingsFile(const QString& path) {
    // Checks the mode before opening, because the file holds the password: any group or other read
    // or write bit refuses it.
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &st) != 0)
        throw Exception(QStringLiteral("Database option file %1 cannot be read").arg(path));
    if (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH))
        throw Exception(QStringLiteral("Database option file %1 refused: other users may read or write it").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Database option file %1 cannot be read").arg(path));
    TSQLSettings s;
    s.OptionFile = path;
    bool inClient = false;
    // Lines are split on LF, and trimmed() removes a CR left at the end. Only lines under a
    // [client] or [client-mariadb] header are used (compared without case), and lines before any
    // header are skipped.
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const QString group = line.mid(1, line.indexOf(QLatin1Char(']')) - 1).trimmed().toLower();
            inClient = group == QLatin1String("client") || group == QLatin1String("client-mariadb");
            continue;
        }
        if (!inClient)
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // Keys are compared in lower case with dashes read as underscores, so "Host" and "host"
        // are the same key. Keys other than the five below are ignored, and a later value replaces
        // an earlier one.
        const QString key = line.left(eq).trimmed().toLower().replace(QLatin1Char('-'), QLatin1Char('_'));
        QString value = line.mid(eq + 1).trimmed();
        // One pair of matching outer quotes is removed, so 'pw' gives pw; nothing inside the
        // quotes is unescaped.
        if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))) &&
            value.endsWith(value[0]))
            value = value.mid(1, value.size() - 2);
        if (key == QLatin1String("host"))
            s.Host = value;
        else if (key == QLatin1String("port"))
            s.Port = platform::ParseInt(value);
        else if (key == QLatin1String("user"))
            s.User = value;
        else if (key == QLatin1String("password"))
            s.Password = value;
        else if (key == QLatin1String("database"))
            s.Database = value;
    }
    return s;
}

// Empty default settings come back when the registry key or value is missing or the value is
// empty; a named file that is unreadable or too widely readable throws instead.
TSQLSettings ConfiguredSQLSettings() {
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    if (!reg.OpenKeyReadOnly(QString::fromLatin1(kCalibrationDBKey)) ||
        !reg.ValueExists(QString::fromLatin1(kCalibrationDBOptionFileValue)))
        return {};
    const QString path = reg.ReadString(QString::fromLatin1(kCalibrationDBOptionFileValue));
    if (path.isEmpty())
        return {};
    return ReadSQLSettingsFile(path);
}

// Accepts any date text that TryParseFileDate reads and returns it as yyyy-MM-dd; anything else
// throws EConvertError.
QString SqlDate(const QString& dateText) {
    const auto date = platform::TryParseFileDate(dateText);
    if (!date)
        throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(dateText));
    return date->toString(QStringLiteral("yyyy-MM-dd"));
}

QString SqlDateLiteral(const QString& dateText) { return QLatin1Char('\'') + SqlDate(dateText) + QLatin1Char('\''); }

// ---- connection ----

class TSQLDBImpl {
public:
    TSQLSettings m_Settings;
    // Null after a failed Connect or after CloseConnection until the next NewHandle.
    MYSQL* m_Sql = nullptr;
    QString m_HostInfo;
    // Connect clears the database and table flags, and SelectDataBase clears the table flag, so
    // each flag implies the one before it.
    bool m_Connected = false;
    bool m_SelectedDB = false;
    bool m_SelectedTable = false;
    QString m_DBName;
    QString m_HostName;
    QString m_TableName;

    void NewHandle() {
        m_Sql = mysql_init(nullptr);
        if (!m_Sql)
            throw Exception(QStringLiteral("Couldn't init PMYSQL object"));
    }

    // Prefers the reason from the last Run. That reason is cleared at the start of each Run, and
    // it stays empty when mysql_stmt_init itself fails, so the handle's own error text is used
    // then.
    QString Error() const {
        if (!m_StmtError.isEmpty())
            return m_StmtError;
        return m_Sql ? QString::fromUtf8(mysql_error(m_Sql)) : QString();
    }
    QString m_StmtError;

    // Prepares, binds and runs one statement; the caller owns the result.
    MYSQL_STMT* Run(const QString& query, const std::vector<TSQLValue>& params, std::vector<QByteArray>& keep) {
        m_StmtError.clear();
        MYSQL_STMT* stmt = mysql_stmt_init(m_Sql);
        if (!stmt)
            return nullptr;
        const QByteArray q = query.toUtf8();
        if (mysql_stmt_prepare(stmt, q.constData(), q.size()) != 0) {
            m_StmtError = QString::fromUtf8(mysql_stmt_error(stmt));
            mysql_stmt_close(stmt);
            return nullptr;
        }
        // Sized once to the parameter count and never resized, so the addresses stored in the
        // binds stay valid until execute.
        std::vector<MYSQL_BIND> binds(params.size());
        std::vector<long long> ints(params.size());
        std::vector<unsigned long> lengths(params.size());
        keep.resize(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            MYSQL_BIND& b = binds[i];
            std::memset(&b, 0, sizeof b);
            if (const qint64* v = std::get_if<qint64>(&params[i])) {
                ints[i] = *v;
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &ints[i];
            } else {
                const QByteArray* bytes = std::get_if<QByteArray>(&params[i]);
                keep[i] = bytes ? *bytes : std::get<QString>(params[i]).toUtf8();
                lengths[i] = static_cast<unsigned long>(keep[i].size());
                b.buffer_type = bytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
                b.buffer = keep[i].data();
                b.buffer_length = lengths[i];
                b.length = &lengths[i];
            }
        }
        // A query without parameters skips binding and is executed as it is.
        if ((!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) || mysql_stmt_execute(stmt) != 0) {
            m_StmtError = QString::fromUtf8(mysql_stmt_error(stmt));
            mysql_stmt_close(stmt);
            return nullptr;
        }
        return stmt;
    }
};

// Only creates the client handle; nothing connects until Connect, and a failing mysql_init throws.
TSQLDB::TSQLDB(const TSQLSettings& settings) : pImpl(std::make_unique<TSQLDBImpl>()) {
    pImpl->m_Settings = settings;
    pImpl->NewHandle();
}

TSQLDB::~TSQLDB() {
    if (pImpl->m_Sql)
        mysql_close(pImpl->m_Sql);
}

const TSQLSettings& TSQLDB::Settings() const { return pImpl->m_Settings; }

// Makes a new handle when a failed Connect or CloseConnection has freed the old one; the options
// are set again on each attempt.
void TSQLDB::Connect(const QString& host, const QString& user, const QString& password, int port) {
    TSQLDBImpl& d = *pImpl;
    if (!d.m_Sql)
        d.NewHandle();
    // Without time-outs an unreachable server would hold the window for minutes.
    const unsigned connectTimeout = kConnectTimeoutS, rwTimeout = kReadWriteTimeoutS;
    if (mysql_options(d.m_Sql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout) != 0 ||
        mysql_options(d.m_Sql, MYSQL_OPT_READ_TIMEOUT, &rwTimeout) != 0 ||
        mysql_options(d.m_Sql, MYSQL_OPT_WRITE_TIMEOUT, &rwTimeout) != 0 ||
        mysql_options(d.m_Sql, MYSQL_SET_CHARSET_NAME, "utf8mb4") != 0)
        throw Exception(QStringLiteral("Unable to set timeouts"));
    const QByteArray h = host.toUtf8(), u = user.toUtf8(), p = password.toUtf8();
    // No default database is named here; SelectDataBase picks it after the login.
    if (!mysql_real_connect(d.m_Sql, h.constData(), u.constData(), p.constData(), nullptr, unsigned(port), nullptr,
                            CLIENT_COMPRESS)) {
        const unsigned code = mysql_errno(d.m_Sql);
        const QString reason = QString::fromUtf8(mysql_error(d.m_Sql));
        // A failed connect leaves the handle unusable; the next attempt starts afresh.
        mysql_close(d.m_Sql);
        d.m_Sql = nullptr;
        // Only the two access-denied codes get the option-file advice; every other failure reports
        // the server's text as it is.
        if (code == ER_ACCESS_DENIED_ERROR || code == ER_ACCESS_DENIED_NO_PASSWORD_ERROR)
            throw Exception(RefusedLogin(d.m_Settings, user, host, port, reason));
        throw Exception(
            QStringLiteral("Unable to connect to server %1@%2:%3: %4").arg(user, host, QString::number(port), reason));
    }
    // A new session has no database in use, so the earlier selections are cleared.
    d.m_Connected = true;
    d.m_SelectedDB = false;
    d.m_SelectedTable = false;
    d.m_HostName = host;
    d.m_HostInfo = QStringLiteral("Server: ") + QString::fromUtf8(mysql_get_server_info(d.m_Sql)) +
                   QStringLiteral("; Protocol: ") + QString::number(mysql_get_proto_info(d.m_Sql));
}

QString TSQLDB::GetServerInfo() const {
    return pImpl->m_Connected ? pImpl->m_HostInfo : QStringLiteral("Not connected");
}

QStringList TSQLDB::GetListOfDatabases() {
    TSQLDBImpl& d = *pImpl;
    // An empty list, not an error, when there is no connection.
    if (!d.m_Connected)
        return {};
    return FirstColumn(mysql_list_dbs(d.m_Sql, nullptr), QStringLiteral("Unable to list databases on host"));
}

void TSQLDB::SelectDataBase(const QString& DBName) {
    TSQLDBImpl& d = *pImpl;
    if (!d.m_Connected)
        throw Exception(QStringLiteral("Not connected to a server"));
    // On failure the earlier database name and flags are left as they were.
    if (mysql_select_db(d.m_Sql, DBName.toUtf8().constData()) != 0)
        throw Exception(QStringLiteral("Unable to select a database: ") + QString::fromUtf8(mysql_error(d.m_Sql)));
    d.m_DBName = DBName;
    d.m_SelectedDB = true;
    d.m_SelectedTable = false;
}

QStringList TSQLDB::GetListOfTables() {
    TSQLDBImpl& d = *pImpl;
    if (!d.m_SelectedDB)
        return {};
    return FirstColumn(mysql_list_tables(d.m_Sql, nullptr),
                       QStringLiteral("Unable to list tables on database %1").arg(d.m_DBName));
}

// Only records the name for AddRowToTable; nothing is checked against the server, and no
// connection is needed.
void TSQLDB::SelectTable(const QString& TableName) {
    pImpl->m_TableName = TableName;
    pImpl->m_SelectedTable = true;
}

QStringList TSQLDB::SelectRows(const QString& Query, const std::vector<TSQLValue>& params) {
    QStringList rows;
    // A NULL value becomes a null QString, which keeps it apart from an empty value.
    for (const QByteArray& row : SelectByteRows(Query, params))
        rows << (row.isNull() ? QString() : QString::fromUtf8(row));
    return rows;
}

// Reads only the first column of each result row; the other columns are bound as MYSQL_TYPE_NULL
// so that the client discards them. There is no result without a selected database, and a
// statement that yields no result set returns an empty list.
QList<QByteArray> TSQLDB::SelectByteRows(const QString& Query, const std::vector<TSQLValue>& params) {
    TSQLDBImpl& d = *pImpl;
    if (!d.m_SelectedDB)
        return {};
    std::vector<QByteArray> keep;
    StatementGuard guard{d.Run(Query, params, keep)};
    if (!guard.stmt)
        throw Exception(QStringLiteral("Unable to list rows on database %1. Query was : %2, error AnsiString is: %3")
                            .arg(d.m_DBName, Query, d.Error()));
    MYSQL_STMT* stmt = guard.stmt;
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    if (!meta) {
        if (mysql_stmt_field_count(stmt) != 0)
            throw Exception(
                QStringLiteral("Unable to store query results on database %1. Query was : %2").arg(d.m_DBName, Query));
        return {};
    }
    // Makes store_result fill in each column's max_length, so the buffer fits the longest
    // first-column value; the minimum of one byte keeps the buffer non-empty when every value is
    // empty or NULL.
    const my_bool updateMax = 1;
    mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMax);
    if (mysql_stmt_store_result(stmt) != 0) {
        mysql_free_result(meta);
        throw Exception(
            QStringLiteral("Unable to store query results on database %1. Query was : %2").arg(d.m_DBName, Query));
    }
    const unsigned columns = mysql_num_fields(meta);
    std::vector<MYSQL_BIND> binds(columns);
    std::memset(binds.data(), 0, sizeof(MYSQL_BIND) * columns);
    QByteArray buffer(qsizetype(std::max<unsigned long>(mysql_fetch_field_direct(meta, 0)->max_length, 1)), '\0');
    unsigned long length = 0;
    my_bool isNull = 0;
    binds[0].buffer_type = MYSQL_TYPE_STRING;
    binds[0].buffer = buffer.data();
    binds[0].buffer_length = static_cast<unsigned long>(buffer.size());
    binds[0].length = &length;
    binds[0].is_null = &isNull;
    for (unsigned c = 1; c < columns; ++c)
        binds[c].buffer_type = MYSQL_TYPE_NULL;
    mysql_free_result(meta);
    if (mysql_stmt_bind_result(stmt, binds.data()) != 0)
        throw Exception(
            QStringLiteral("Unable to store query results on database %1. Query was : %2").arg(d.m_DBName, Query));
    QList<QByteArray> rows;
    for (;;) {
        const int rc = mysql_stmt_fetch(stmt);
        if (rc == MYSQL_NO_DATA)
            break;
        if (rc == 1)
            throw Exception(
                QStringLiteral("Unable to list rows on database %1. Query was : %2, error AnsiString is: %3")
                    .arg(d.m_DBName, Query, QString::fromUtf8(mysql_stmt_error(stmt))));
        // length reports the value's full length, so the copy is capped at the buffer size.
        rows << (isNull ? QByteArray()
                        : QByteArray(buffer.constData(), qsizetype(std::min<unsigned long>(length, buffer.size()))));
    }
    return rows;
}

// Inserts into the table named by SelectTable and throws when none was selected.
void TSQLDB::AddRowToTable(const QStringList& columns, const std::vector<TSQLValue>& values) {
    if (!pImpl->m_SelectedTable)
        throw Exception(QStringLiteral("No table selected and none specified"));
    AddRowToTable(pImpl->m_TableName, columns, values);
}

// Builds an INSERT with one ? per column and binds the values in column order. The table and
// column names go into the SQL text itself, while the values are only bound; an empty column list
// inserts nothing.
void TSQLDB::AddRowToTable(const QString& TableName, const QStringList& columns, const std::vector<TSQLValue>& values) {
    if (columns.isEmpty())
        return;
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    const QString query = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                              .arg(TableName, columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    std::vector<QByteArray> keep;
    StatementGuard guard{pImpl->Run(query, values, keep)};
    if (!guard.stmt)
        throw Exception(QStringLiteral("Could not insert record in database while inserting %1").arg(pImpl->Error()));
}

// The flags are cleared even when no handle was open, and the next Connect makes a fresh handle.
void TSQLDB::CloseConnection() {
    TSQLDBImpl& d = *pImpl;
    if (d.m_Connected && d.m_Sql) {
        mysql_close(d.m_Sql);
        d.m_Sql = nullptr;
    }
    d.m_Connected = d.m_SelectedDB = d.m_SelectedTable = false;
}

// mysql_stat makes a round trip to the server; a failure closes the connection, so
// EnsureConnection reconnects next.
bool TSQLDB::Connected() {
    TSQLDBImpl& d = *pImpl;
    if (!d.m_Connected)
        return false;
    // On failure the client answers its error text, not null.
    const char* status = mysql_stat(d.m_Sql);
    if (!status || mysql_errno(d.m_Sql) != 0) {
        CloseConnection();
        return false;
    }
    return true;
}

bool TSQLDB::DBSelected() const { return pImpl->m_SelectedDB; }
bool TSQLDB::TableSelected() const { return pImpl->m_SelectedTable; }

// Called before every file and table query. Because Connect clears the database flag, the stored
// database is selected again after each reconnect.
void TSQLDB::EnsureConnection() {
    const TSQLSettings& s = pImpl->m_Settings;
    if (!Connected())
        Connect(s.Host, s.User, s.Password, s.Port);
    if (!DBSelected())
        SelectDataBase(s.Database);
}

// ---- files ----

QStringList TSQLFilesDB::ListColumn(const QString& column, const QString& AssSN, const QString& FileType) {
    EnsureConnection();
    return SelectRows(QStringLiteral("SELECT %1 FROM %2 WHERE (%3 LIKE ?) AND (%4 LIKE ?)")
                          .arg(column, m_TableName, m_AssSNFieldName, m_FileTypeFieldName),
                      {AssSN, FileType});
}

QStringList TSQLFilesDB::GetSerialNumbers(const QString& AssSN, const QString& FileType) {
    return ListColumn(m_AssSNFieldName, AssSN, FileType);
}

QStringList TSQLFilesDB::GetFileIDs(const QString& AssSN, const QString& FileType) {
    return ListColumn(m_KeyFieldName, AssSN, FileType);
}

// With an empty FileType only the key is matched. Exactly one row must come back: none or several
// throws.
QByteArray TSQLFilesDB::StoredBytes(const QString& FileID, const QString& FileType) {
    EnsureConnection();
    const QList<QByteArray> rows =
        FileType.isEmpty()
            ? SelectByteRows(
                  QStringLiteral("SELECT %1 FROM %2 WHERE %3 LIKE ?").arg(m_FileFieldName, m_TableName, m_KeyFieldName),
                  {FileID})
            : SelectByteRows(QStringLiteral("SELECT %1 FROM %2 WHERE (%3 LIKE ?) and (%4 LIKE ?)")
                                 .arg(m_FileFieldName, m_TableName, m_KeyFieldName, m_FileTypeFieldName),
                             {FileID, FileType});
    if (rows.size() != 1)
        throw Exception(QStringLiteral("Not precisely one table returned when reading table %1").arg(FileID));
    return rows[0];
}

QStringList TSQLFilesDB::GetStrlFromDB(const QString& FileID, const QString& FileType) {
    return StoredFileLines(StoredBytes(FileID, FileType));
}

// The stored bytes are written with CR LF line ends through platform::ReplaceFile; a failed write
// throws EInOutError with its reason.
void TSQLFilesDB::GetFileFromDB(const QString& FileID, const QString& filename, const QString& FileType) {
    const auto written = platform::ReplaceFile(filename, StoredFileText(StoredBytes(FileID, FileType)));
    if (written.Failed())
        throw EInOutError(QStringLiteral("Cannot create file \"%1\". %2").arg(filename, written.Reason()));
}

TSQLCfgFilesDB::TSQLCfgFilesDB(const TSQLSettings& settings) : TSQLFilesDB(settings) {
    m_TableName = QStringLiteral("DataFiles");
    m_FileFieldName = QStringLiteral("File");
    m_FileTypeFieldName = QStringLiteral("Type");
}

// The file is read before EnsureConnection, so an unreadable file never contacts the server.
// CalDate is today, and CalibID is written only when CalID is 0 or more.
QString TSQLCfgFilesDB::WriteCFGFileToDB(const QString& filename, const QString& FileType, int CalID) {
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("Cannot open file \"%1\"").arg(filename));
    // The file's own bytes, whatever they encode; only the line ends become CR LF.
    QStringList columns{QStringLiteral("CalDate"), QStringLiteral("File"), QStringLiteral("Type")};
    std::vector<TSQLValue> values{TodayIsoDate(), StoredFileText(file.readAll()), FileType};
    if (CalID >= 0) {
        columns << QStringLiteral("CalibID");
        values.emplace_back(qint64(CalID));
    }
    EnsureConnection();
    AddRowToTable(m_TableName, columns, values);
    return {};
}

// ---- calibration tables ----

TSQLTablesDB::TSQLTablesDB(const TSQLSettings& settings) : TSQLFilesDB(settings) {
    m_TableName = QStringLiteral("ThermCalTables");
    m_FileFieldName = QStringLiteral("CalTable");
    m_KeyFieldName = QStringLiteral("TableID");
    m_AssSNFieldName = QStringLiteral("ThermSN");
    m_FileTypeFieldName = QStringLiteral("TableType");
    m_CommentFieldName = QStringLiteral("Comment");
}

// May change table: it gives the table an identifier when it has none and adds a Cal_Date line
// from its date stamp or today. SqlDate then throws for an unparsable Cal_Date before any
// connection is made. The text is stored in Windows-1252 with CR LF lines, and an empty Comment
// falls back to the Description value.
QString TSQLTablesDB::Write1DTableToDB(const QString& ThermSN, TLinearizationTable& table, int CalID,
                                       const QString& Comment) {
    if (table.TableID().isEmpty())
        table.GenerateTableID(ThermSN + QStringLiteral("TPW"));
    if (table.GetINFOValue(QStringLiteral("Cal_Date")).isEmpty())
        table.AddINFOLine(QStringLiteral("Cal_Date:") +
                          (table.DateStamp().isEmpty() ? TodayIsoDate() : table.DateStamp()));
    const QString calDate = SqlDate(table.GetINFOValue(QStringLiteral("Cal_Date")));
    QStringList lines;
    table.WriteToStringList(lines);
    QStringList columns{QStringLiteral("ThermSN"),  QStringLiteral("TableID"),   QStringLiteral("CalDate"),
                        QStringLiteral("CalTable"), QStringLiteral("TableType"), QStringLiteral("Comment")};
    std::vector<TSQLValue> values{ThermSN,
                                  table.TableID(),
                                  calDate,
                                  platform::ToWindows1252(JoinLines(lines)),
                                  QStringLiteral("TempVsRes"),
                                  Comment.isEmpty() ? table.GetINFOValue(QStringLiteral("Description")) : Comment};
    if (CalID >= 0) {
        columns << QStringLiteral("CalibID");
        values.emplace_back(qint64(CalID));
    }
    EnsureConnection();
    AddRowToTable(m_TableName, columns, values);
    return {};
}

QString TSQLTablesDB::Write2DTableToDB(const QString& ThermSN, const TTable2d& table, int CalID,
                                       const QString& Comment) {
    QString id = table.TableID;
    if (id.isEmpty()) {
        QString sn = ThermSN;
        sn.remove(QLatin1Char('-')).remove(QLatin1Char('_'));
        // Month, day, hour, minute and second read as one decimal number, written as at least
        // eight upper-case hex digits. For "AB-12_345" at 03-07 14:05:09, sn becomes "AB12345",
        // the number is 307140509 = 0x124E979D, and the id is "2345MR124E979D".
        const qint64 stamp = platform::Clock().Now().toString(QStringLiteral("MMddHHmmss")).toLongLong();
        id = sn.right(4) + QStringLiteral("MR") + QStringLiteral("%1").arg(stamp, 8, 16, QLatin1Char('0')).toUpper();
    }
    QStringList columns{QStringLiteral("ThermSN"),  QStringLiteral("TableID"),   QStringLiteral("CalDate"),
                        QStringLiteral("CalTable"), QStringLiteral("TableType"), QStringLiteral("Comment")};
    std::vector<TSQLValue> values{ThermSN,
                                  id,
                                  TodayIsoDate(),
                                  platform::ToWindows1252(JoinLines(table.WriteToStringList())),
                                  QStringLiteral("TempMRTable"),
                                  Comment.isEmpty() ? QStringLiteral("2DTable") : Comment};
    if (CalID >= 0) {
        columns << QStringLiteral("CalibID");
        values.emplace_back(qint64(CalID));
    }
    EnsureConnection();
    AddRowToTable(m_TableName, columns, values);
    return {};
}

// Room for 80 points. A parse failure gives null, while no matching row or several matching rows
// still throws from StoredBytes.
std::unique_ptr<TLinearizationTable> TSQLTablesDB::Read1DTableFromDB(const QString& TableID) {
    const QStringList lines = GetStrlFromDB(TableID);
    auto table = std::make_unique<TLinearizationTable>(80);
    try {
        table->ReadFromStringList(lines);
    } catch (const Exception&) {
        return nullptr;
    }
    return table;
}

// As with the 1-D table, a parse failure gives null, but a lookup that does not return exactly one
// row throws.
std::unique_ptr<TTable2d> TSQLTablesDB::Read2DTableFromDB(const QString& TableID) {
    const QStringList lines = GetStrlFromDB(TableID);
    auto table = std::make_unique<TTable2d>();
    try {
        table->LoadFromStringList(lines);
    } catch (const Exception&) {
        return nullptr;
    }
    return table;
}
