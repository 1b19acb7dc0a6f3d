#pragma once
// The calibration store on a MariaDB/MySQL server: one client connection
// (TSQLDB), reading files by key and type (TSQLFilesDB), and the two tables
// the calibration runs write (TSQLCfgFilesDB, TSQLTablesDB). Every statement
// is prepared; script text only ever travels as a bound value, and table and
// column names come from these classes alone.

#include "hostlink/linearization_table.h"
#include "hostlink/table_2d.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <variant>
#include <vector>

// A value bound to a statement: text (sent byte for byte), an integer, or
// the bytes of a file.
using TSQLValue = std::variant<QString, qint64, QByteArray>;

// Where and as whom the store connects. The password is kept out of every
// message the store writes.
struct TSQLSettings {
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 3306;
    QString User = QStringLiteral("ThermCalibrator");
    QString Password = QStringLiteral("tromvik");
    QString Database = QStringLiteral("ThermCalDB");
    // The option file they were read from; empty for the program's defaults.
    QString OptionFile;
};

// Registry value (local machine) naming the client option file.
inline constexpr const char* kCalibrationDBKey = "SOFTWARE\\Veltrane\\He3\\Configuration";
inline constexpr const char* kCalibrationDBOptionFileValue = "CalibrationDBOptionFile";

// Settings from a client option file ([client] or [client-mariadb]: host,
// port, user, password, database); missing keys keep the defaults. A file
// that group or others may read or write is refused with the reason.
TSQLSettings ReadSQLSettingsFile(const QString& path);
// The option file named in the registry; no value gives the defaults.
TSQLSettings ConfiguredSQLSettings();

// A stored file's value as the store reads it back: its bytes read as UTF-8
// when they are, else as the Windows code page (what the original programs
// stored), cut into lines at each CR LF (the stored texts end with one).
QStringList StoredFileLines(const QByteArray& stored);
// A file's bytes as the store keeps them and writes them out again: its
// lines (CR LF or LF), each ending CR LF.
QByteArray StoredFileText(QByteArray bytes);

// "'yyyy-mm-dd'" from a date a table file carries, in any form such files
// have held (platform::TryParseFileDate); a text that is no date raises
// EConvertError naming it.
QString SqlDateLiteral(const QString& dateText);
// The same date without quotes, for binding.
QString SqlDate(const QString& dateText);

class TSQLDBImpl;

class TSQLDB {
public:
    explicit TSQLDB(const TSQLSettings& settings = ConfiguredSQLSettings());
    virtual ~TSQLDB();
    TSQLDB(const TSQLDB&) = delete;
    TSQLDB& operator=(const TSQLDB&) = delete;

    // A failure gives the server's reason; a refused login says where the
    // account comes from.
    void Connect(const QString& host, const QString& user, const QString& password, int port);
    QString GetServerInfo() const;
    QStringList GetListOfDatabases();
    void SelectDataBase(const QString& DBName);
    QStringList GetListOfTables();
    void SelectTable(const QString& TableName);
    // First column of every row; empty without a selected database.
    QStringList SelectRows(const QString& Query, const std::vector<TSQLValue>& params = {});
    // The same, each as the bytes the server holds.
    QList<QByteArray> SelectByteRows(const QString& Query, const std::vector<TSQLValue>& params = {});
    void AddRowToTable(const QStringList& columns, const std::vector<TSQLValue>& values);
    void AddRowToTable(const QString& TableName, const QStringList& columns, const std::vector<TSQLValue>& values);
    void CloseConnection();
    // Asks the server; a failed request closes the connection.
    bool Connected();
    bool DBSelected() const;
    bool TableSelected() const;

    const TSQLSettings& Settings() const;

protected:
    // Connects and selects the configured database when needed.
    void EnsureConnection();

private:
    std::unique_ptr<TSQLDBImpl> pImpl;
};

class TSQLFilesDB : public TSQLDB {
public:
    using TSQLDB::TSQLDB;

    QStringList GetSerialNumbers(const QString& AssSN, const QString& FileType);
    QStringList GetFileIDs(const QString& AssSN, const QString& FileType);
    // A stored file's lines: its bytes read as UTF-8 when they are, else as the
    // Windows code page (what the original programs stored).
    QStringList GetStrlFromDB(const QString& FileID, const QString& FileType = QString());
    // Writes the stored bytes back, each line ending CR LF.
    void GetFileFromDB(const QString& FileID, const QString& filename, const QString& FileType = QString());
    void LinkFileToTableID(int FileID, const QString& TableID) {
        (void)FileID;
        (void)TableID;
    }

protected:
    // The one stored file of that identifier (and type), as its bytes.
    QByteArray StoredBytes(const QString& FileID, const QString& FileType);

    QString m_TableName;
    QString m_FileFieldName;
    QString m_KeyFieldName;
    QString m_FileTypeFieldName;
    QString m_AssSNFieldName;
    QString m_CommentFieldName;

private:
    QStringList ListColumn(const QString& column, const QString& AssSN, const QString& FileType);
};

class TSQLCfgFilesDB : public TSQLFilesDB {
public:
    explicit TSQLCfgFilesDB(const TSQLSettings& settings = ConfiguredSQLSettings());
    QString WriteCFGFileToDB(const QString& filename, const QString& FileType, int CalID);
};

class TSQLTablesDB : public TSQLFilesDB {
public:
    explicit TSQLTablesDB(const TSQLSettings& settings = ConfiguredSQLSettings());
    QString Write1DTableToDB(const QString& ThermSN, TLinearizationTable& table, int CalID, const QString& Comment);
    QString Write2DTableToDB(const QString& ThermSN, const TTable2d& table, int CalID, const QString& Comment);
    // None when the stored text is no table.
    std::unique_ptr<TLinearizationTable> Read1DTableFromDB(const QString& TableID);
    std::unique_ptr<TTable2d> Read2DTableFromDB(const QString& TableID);
};
