#include "gasmonitor/calibration/sql_db.h"

#include "gasmonitor/calibration/db_tests/test_server.h"
#include "platform/clock.h"
#include "platform/regional_settings.h"
#include "platform/registry.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using testing_support::MariaDbClientOptionFile;
using testing_support::Unique;

TSQLSettings ServerSettings() { return ReadSQLSettingsFile(MariaDbClientOptionFile()); }

// A plain connection for checking what the store wrote.
class Probe : public TSQLDB {
public:
    Probe() : TSQLDB(ServerSettings()) { EnsureConnection(); }
    using TSQLDB::EnsureConnection;
};

class TablesStore : public TSQLTablesDB {
public:
    TablesStore() : TSQLTablesDB(ServerSettings()) {}
    using TSQLTablesDB::EnsureConnection;
};

TLinearizationTable ThreePointTable() {
    TLinearizationTable t(80);
    t.SetPreFunctions(2, 2);
    t.AddPointToTable(300, 10);
    t.AddPointToTable(800, 4.2);
    t.AddPointToTable(2500, 1.5);
    return t;
}

// What the command-line client answered to statements run as the server's
// administrator.
struct TAdministratorRun {
    int ExitCode = -1;
    QByteArray Output;
    QString Errors;
};

// Runs statements as the server's administrator with the command-line client,
// on a database when one is named.
TAdministratorRun Administer(const QString& statements, const QString& db = QString()) {
    const QString admin = QFileInfo(MariaDbClientOptionFile()).dir().filePath(QStringLiteral("admin.cnf"));
    QStringList args{QStringLiteral("--defaults-file=") + admin, QStringLiteral("--default-character-set=utf8mb4")};
    if (!db.isEmpty())
        args << db;
    QProcess client;
    client.start(QStringLiteral("mariadb"), args);
    TAdministratorRun run;
    if (!client.waitForStarted(30000))
        return run;
    client.write(statements.toUtf8());
    client.closeWriteChannel();
    if (!client.waitForFinished(60000))
        return run;
    run.ExitCode = client.exitCode();
    run.Output = client.readAllStandardOutput();
    run.Errors = QString::fromUtf8(client.readAllStandardError());
    return run;
}

// The same; a failure fails the test.
void RunAsAdministrator(const QString& statements, const QString& db = QString()) {
    const TAdministratorRun run = Administer(statements, db);
    ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
}

QString SchemaText() {
    QFile f(QStringLiteral(QUELVO_CALIBRATION_SCHEMA));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The tables as earlier versions of the schema made them: first with texts in
// a binary collation (%1) and files as text (%2), then with texts in a
// collation that ignores accents as well as case, and files as bytes.
const char kEarlierSchema[] = R"sql(
CREATE TABLE ThermCalTables (
  RowID     INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  ThermSN   VARCHAR(255) NOT NULL,
  TableID   VARCHAR(255) NOT NULL,
  CalDate   DATE,
  CalTable  %2 NOT NULL,
  TableType VARCHAR(64) NOT NULL,
  Comment   TEXT,
  CalibID   INT,
  KEY (ThermSN),
  KEY (TableID)
) CHARACTER SET utf8mb4 COLLATE %1;
CREATE TABLE DataFiles (
  RowID   INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  CalDate DATE,
  File    %2 NOT NULL,
  Type    VARCHAR(255) NOT NULL,
  CalibID INT
) CHARACTER SET utf8mb4 COLLATE %1;
)sql";

class SqlStoreTest : public testing_support::HostileSettingsTest {
protected:
    void SetUp() override {
        platform::SetClock(std::make_unique<platform::ManualClock>(QDateTime(QDate(2017, 3, 2), QTime(10, 0, 0, 250))));
    }
    void TearDown() override { testing_support::ResetProcessWide(); }
    testing_support::TempRegistry m_registry;
};

TEST_P(SqlStoreTest, OneDimensionalTableIsStoredWithIdentifierAndDateAndReadBack) {
    const QString sn = Unique(QStringLiteral("X"));
    TSQLTablesDB store(ServerSettings());
    TLinearizationTable table = ThreePointTable();
    store.Write1DTableToDB(sn, table, 6270250, QString());
    EXPECT_TRUE(table.TableID().startsWith(sn + QStringLiteral("TPW")));
    EXPECT_EQ(table.TableID().size(), sn.size() + 3 + 8);

    Probe probe;
    const QStringList stored =
        probe.SelectRows(QStringLiteral("SELECT CalTable FROM ThermCalTables WHERE ThermSN = ?"), {sn});
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored[0].contains(QStringLiteral("INFO,TableID:") + table.TableID()));
    EXPECT_TRUE(stored[0].contains(QStringLiteral("INFO,Cal_Date:")));
    EXPECT_EQ(probe.SelectRows(QStringLiteral("SELECT CalDate FROM ThermCalTables WHERE ThermSN = ?"), {sn}),
              QStringList{QStringLiteral("2017-03-02")});
    EXPECT_EQ(probe.SelectRows(QStringLiteral("SELECT CalibID FROM ThermCalTables WHERE ThermSN = ?"), {sn}),
              QStringList{QStringLiteral("6270250")});

    EXPECT_EQ(store.GetFileIDs(sn, QStringLiteral("TempVsRes")), QStringList{table.TableID()});
    EXPECT_TRUE(store.GetFileIDs(QStringLiteral("%"), QStringLiteral("TempVsRes")).contains(table.TableID()));
    EXPECT_TRUE(store.GetFileIDs(sn, QStringLiteral("TempMRTable")).isEmpty());

    std::unique_ptr<TLinearizationTable> back = store.Read1DTableFromDB(table.TableID());
    ASSERT_TRUE(back);
    for (double r : {300.0, 800.0, 2500.0, 1000.0})
        EXPECT_DOUBLE_EQ(back->GetY(r), table.GetY(r)) << r;
}

// Files are stored as their bytes and come back as those bytes; a table's
// text is kept in the Windows code page its file has. A date the program
// holds goes in as that date.
TEST_P(SqlStoreTest, FilesAreStoredAndGivenBackAsTheirCodePageBytes) {
    QTemporaryDir dir;
    const QString sent = dir.filePath(QStringLiteral("sent.cfg"));
    const QByteArray bytes = "R (\xB5\xA9) <" + testing_support::HighBytes() + ">\r\nsecond\r\n";
    {
        QFile f(sent);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QString type = Unique(QStringLiteral("F"));
    TSQLCfgFilesDB files(ServerSettings());
    files.WriteCFGFileToDB(sent, type, -1);
    Probe probe;
    EXPECT_EQ(probe.SelectByteRows(QStringLiteral("SELECT File FROM DataFiles WHERE Type = ?"), {type}),
              QList<QByteArray>{bytes});
    EXPECT_EQ(probe.SelectRows(QStringLiteral("SELECT CalDate FROM DataFiles WHERE Type = ?"), {type}),
              QStringList{QStringLiteral("2017-03-02")});

    const QString sn = Unique(QStringLiteral("X"));
    TSQLTablesDB store(ServerSettings());
    TLinearizationTable table = ThreePointTable();
    table.AddINFOLine(QStringLiteral("Description:RuOx \u00B5"));
    store.Write1DTableToDB(sn, table, -1, QString());
    const QList<QByteArray> stored =
        probe.SelectByteRows(QStringLiteral("SELECT CalTable FROM ThermCalTables WHERE ThermSN = ?"), {sn});
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored[0].contains("INFO,Description:RuOx \xB5\r\n"));
    EXPECT_TRUE(store.GetStrlFromDB(table.TableID()).contains(QStringLiteral("INFO,Description:RuOx \u00B5")));
    const QString back = dir.filePath(QStringLiteral("back.tbl"));
    store.GetFileFromDB(table.TableID(), back, QString());
    QFile f(back);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), stored[0]);
}

TEST_P(SqlStoreTest, ScriptTextIsBoundAsDataNeverAsSql) {
    TSQLTablesDB store(ServerSettings());
    const QString sn = Unique(QStringLiteral("Q"));
    TLinearizationTable table = ThreePointTable();
    const QString comment = QStringLiteral("a\"b\r\nc'\\%_") + QChar(0) + QStringLiteral("z");
    store.Write1DTableToDB(sn, table, -1, comment);

    Probe probe;
    EXPECT_EQ(probe.SelectRows(QStringLiteral("SELECT Comment FROM ThermCalTables WHERE ThermSN = ?"), {sn}),
              QStringList{comment});
    EXPECT_EQ(probe.SelectRows(QStringLiteral("SELECT CalibID FROM ThermCalTables WHERE ThermSN = ?"), {sn}),
              QStringList{QString()});

    for (const QString& pattern : {QStringLiteral("x\") OR (1=1) OR (ThermSN LIKE \""), QStringLiteral("x' OR '1'='1"),
                                   QStringLiteral("x\\\" OR 1=1 -- ")})
        EXPECT_TRUE(store.GetSerialNumbers(pattern, QStringLiteral("%")).isEmpty()) << pattern.toStdString();
    // Wildcards in a pattern still match.
    EXPECT_TRUE(
        store.GetSerialNumbers(sn.left(sn.size() - 1) + QStringLiteral("_"), QStringLiteral("Temp%")).contains(sn));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfg.txt"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Channel]\r\nName=a\"b\r\n");
    }
    TSQLCfgFilesDB files(ServerSettings());
    const QString type = Unique(QStringLiteral("t'\"\\"));
    files.WriteCFGFileToDB(path, type, 7);
    EXPECT_EQ(probe.SelectRows(QStringLiteral("SELECT Type FROM DataFiles WHERE CalibID = ? AND Type = ?"),
                               {qint64(7), type}),
              QStringList{type});
    EXPECT_EQ(probe.SelectRows(QStringLiteral("SELECT File FROM DataFiles WHERE Type = ?"), {type}),
              QStringList{QStringLiteral("[Channel]\r\nName=a\"b\r\n")});
}

TEST_P(SqlStoreTest, ReadingNeedsExactlyOneRow) {
    TSQLTablesDB store(ServerSettings());
    const QString sn = Unique(QStringLiteral("D"));
    TLinearizationTable a = ThreePointTable(), b = ThreePointTable();
    store.Write1DTableToDB(sn, a, -1, QStringLiteral("first"));
    platform::Clock().SleepMs(2000);
    store.Write1DTableToDB(sn, b, -1, QStringLiteral("second"));
    ASSERT_NE(a.TableID(), b.TableID());
    const QString pattern = sn + QStringLiteral("TPW%");
    for (const QString& id : {pattern, QStringLiteral("no such table")}) {
        try {
            store.Read1DTableFromDB(id);
            ADD_FAILURE() << id.toStdString();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Not precisely one table returned when reading table ") + id);
        }
    }
}

TEST_P(SqlStoreTest, TwoDimensionalTableIsStoredUnderAGeneratedIdentifier) {
    TSQLTablesDB store(ServerSettings());
    const QString sn = Unique(QStringLiteral("AB-C_D"));
    TTable2d t;
    t.SetTMathCode(QStringLiteral("0"));
    t.SetBMathCode(QStringLiteral("0"));
    t.SetTCount(3);
    t.SetBCount(3);
    for (int i = 0; i < 3; ++i) {
        t.SetTValue(i, 1.0 + i);
        t.SetBValue(i, 1000.0 * i);
        for (int j = 0; j < 3; ++j)
            t.SetGridValue(i, j, 0.01 * i * j);
    }
    store.Write2DTableToDB(sn, t, -1, QString());
    const QStringList ids = store.GetFileIDs(sn, QStringLiteral("TempMRTable"));
    ASSERT_EQ(ids.size(), 1);
    QString digits = sn;
    digits.remove(QLatin1Char('-')).remove(QLatin1Char('_'));
    EXPECT_EQ(ids[0], digits.right(4) + QStringLiteral("MR1201AE20"));
    std::unique_ptr<TTable2d> back = store.Read2DTableFromDB(ids[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->BCount(), 3);
    EXPECT_DOUBLE_EQ(back->GetGridValue(2, 2), 0.04);
}

// A table file's dates travel between labs: whatever form the file holds
// them in, the row gets the day the file meant, and the stored text carries
// it as yyyy-MM-dd.
TEST_P(SqlStoreTest, TableDatesFromOtherLabsAreStoredAsTheDayTheyMean) {
    TSQLTablesDB store(ServerSettings());
    Probe probe;
    auto storedDate = [&](const QString& sn) {
        return probe.SelectRows(QStringLiteral("SELECT CalDate FROM ThermCalTables WHERE ThermSN = ?"), {sn});
    };
    const struct {
        const char* header; // the line that dates the file
        const char* date;   // the day stored
    } cases[] = {
        {"FILEOPENTIME,3/28/2027,1:05:00 PM", "2027-03-28"}, // written under US settings
        {"INFO,Cal_Date:3/28/2027", "2027-03-28"},
        {"INFO,Cal_Date:28.03.27", "2027-03-28"},    // written under German settings
        {"INFO,Cal_Date:14 Dec 2026", "2026-12-14"}, // written under the C locale
        {"FILEOPENTIME,14 Dec 2026,13:05:00", "2026-12-14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        TLinearizationTable table;
        table.ReadFromStringList({"[Header]", c.header, "[Data]", "R, T", "300,10", "800,4.2", "2500,1.5"});
        const QString sn = Unique(QStringLiteral("L"));
        store.Write1DTableToDB(sn, table, -1, QString());
        EXPECT_EQ(storedDate(sn), QStringList{QString::fromLatin1(c.date)});
        EXPECT_TRUE(store.GetStrlFromDB(table.TableID()).contains(QStringLiteral("INFO,Cal_Date:") + c.date));
    }

    // A table stored under the C locale is read back and stored again.
    {
        platform::ScopedRegional cLocale(platform::RegionalSettings::FromLocale(QLocale::c()));
        TLinearizationTable table = ThreePointTable();
        const QString sn = Unique(QStringLiteral("C"));
        store.Write1DTableToDB(sn, table, -1, QString());
        std::unique_ptr<TLinearizationTable> back = store.Read1DTableFromDB(table.TableID());
        ASSERT_TRUE(back);
        const QString again = Unique(QStringLiteral("C"));
        store.Write1DTableToDB(again, *back, -1, QString());
        EXPECT_EQ(storedDate(again), QStringList{QStringLiteral("2017-03-02")});
    }

    // A date no form reads stops the store with the text named, and nothing is stored.
    TLinearizationTable table = ThreePointTable();
    table.AddINFOLine(QStringLiteral("Cal_Date:spring"));
    const QString sn = Unique(QStringLiteral("N"));
    try {
        store.Write1DTableToDB(sn, table, -1, QString());
        ADD_FAILURE() << "stored";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'spring' is not a valid date"));
    }
    EXPECT_TRUE(storedDate(sn).isEmpty());
}

// A failed connection says why, in the server's words; a refused login says
// as well where the account came from, so the operator knows what to mend.
TEST_P(SqlStoreTest, ConnectionFailuresAndLostConnections) {
    const TSQLSettings server = ServerSettings();
    const QString port = QString::number(server.Port);
    TSQLSettings unserved = server, wrongPassword = server, programDefaults = server;
    unserved.Port = 1; // nothing listens there
    wrongPassword.Password = QStringLiteral("not-the-password");
    programDefaults.Password = QStringLiteral("not-the-password");
    programDefaults.OptionFile.clear();
    const QString refused = QStringLiteral("Unable to connect to server ThermCalibrator@127.0.0.1:%1: the database "
                                           "server refused the login (Access denied for user 'ThermCalibrator'@")
                                .arg(port);
    const struct {
        const char* name;
        const TSQLSettings& settings;
        QString begins, ends; // the message; between them the server's own words
    } cases[] = {
        {"nothing listens", unserved,
         QStringLiteral("Unable to connect to server ThermCalibrator@127.0.0.1:1: Can't connect to server on "
                        "'127.0.0.1'"),
         QString()},
        {"wrong password", wrongPassword, refused,
         QStringLiteral("(using password: YES)). Check the user and password in the database option file %1 "
                        "against the account the administrator made.")
             .arg(server.OptionFile)},
        {"no option file", programDefaults, refused,
         QStringLiteral("(using password: YES)). No database option file is named (registry value "
                        "CalibrationDBOptionFile), so the program's own user and password were tried: name the "
                        "option file that holds the account the administrator made.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSQLTablesDB store(c.settings);
        try {
            store.GetFileIDs(QStringLiteral("%"), QStringLiteral("%"));
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(c.begins) && e.Message().endsWith(c.ends)) << e.Message().toStdString();
            EXPECT_FALSE(e.Message().contains(c.settings.Password));
        }
        EXPECT_EQ(store.GetServerInfo(), QStringLiteral("Not connected"));
    }
    // A database the account may not use is refused in the server's words too.
    TSQLSettings otherDatabase = server;
    otherDatabase.Database = QStringLiteral("NotTheCalibrationDB");
    try {
        TSQLTablesDB(otherDatabase).GetFileIDs(QStringLiteral("%"), QStringLiteral("%"));
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Unable to select a database: Access denied for user "
                                                          "'ThermCalibrator'@")) &&
                    e.Message().endsWith(QStringLiteral("to database 'NotTheCalibrationDB'")))
            << e.Message().toStdString();
    }

    TablesStore store;
    store.EnsureConnection();
    EXPECT_TRUE(store.GetServerInfo().startsWith(QStringLiteral("Server: ")));
    EXPECT_FALSE(store.GetServerInfo().contains(store.Settings().Password));
    const QStringList id = store.SelectRows(QStringLiteral("SELECT CONNECTION_ID()"));
    ASSERT_EQ(id.size(), 1);
    Probe killer;
    killer.SelectRows(QStringLiteral("KILL CONNECTION ") + id[0]);
    // The server ends the killed thread a moment after answering the KILL.
    for (int i = 0; i < 500; ++i) {
        if (killer.SelectRows(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?"),
                              {qint64(id[0].toLongLong())}) == QStringList{QStringLiteral("0")})
            break;
        QThread::msleep(10);
    }
    EXPECT_FALSE(store.Connected());
    EXPECT_NO_THROW(store.GetFileIDs(QStringLiteral("%"), QStringLiteral("TempVsRes")));
    EXPECT_TRUE(store.Connected());
}

TEST_P(SqlStoreTest, ListsNameTheDatabasesAndTheTablesOfTheSelectedOne) {
    TablesStore store;
    EXPECT_TRUE(store.GetListOfDatabases().isEmpty()); // not connected
    EXPECT_TRUE(store.GetListOfTables().isEmpty());
    store.EnsureConnection();
    EXPECT_TRUE(store.GetListOfDatabases().contains(QStringLiteral("ThermCalDB")));
    const QStringList tables = store.GetListOfTables();
    EXPECT_TRUE(tables.contains(QStringLiteral("ThermCalTables")) && tables.contains(QStringLiteral("DataFiles")))
        << tables.join(QLatin1Char(',')).toStdString();
}

TEST_P(SqlStoreTest, OptionFileGivesSettingsOnlyWhenPrivate) {
    EXPECT_EQ(ConfiguredSQLSettings().User, QStringLiteral("ThermCalibrator"));
    EXPECT_EQ(ConfiguredSQLSettings().Port, 3306);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("client.cnf"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[mysqld]\nport=1\n[client]\nport = 3310\npassword=\"s3cret\"\n");
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(kCalibrationDBKey), true));
    reg.WriteString(QString::fromLatin1(kCalibrationDBOptionFileValue), path);
    const TSQLSettings s = ConfiguredSQLSettings();
    EXPECT_EQ(s.Port, 3310);
    EXPECT_EQ(s.Password, QStringLiteral("s3cret"));
    EXPECT_EQ(s.Database, QStringLiteral("ThermCalDB"));

    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    try {
        ConfiguredSQLSettings();
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("other users may read or write it")));
        EXPECT_FALSE(e.Message().contains(QStringLiteral("s3cret")));
    }
}

// The schema's collations, under a lab's settings as well as the pinned ones.
class CollationTest : public testing_support::HostileSettingsTest {
protected:
    platform::ManualClock m_clock{testing_support::MinuteBeforeClocksGoForward()};
    platform::ScopedClock m_scopedClock{m_clock};
    testing_support::TempRegistry m_registry;
};

// Searches match without regard to letter case; what is stored comes back as
// it was, every character of it.
TEST_P(CollationTest, SearchesIgnoreLetterCaseAndTextsComeBackExactly) {
    TSQLTablesDB store(ServerSettings());
    const QString sn = Unique(QStringLiteral("X"));
    QString text = QStringLiteral("a\"b'c\\d\r\ne%_");
    for (char16_t c = 0x80; c <= 0xFF; ++c)
        text += QChar(c);
    TLinearizationTable table = ThreePointTable();
    store.Write1DTableToDB(sn, table, -1, text);

    EXPECT_EQ(store.GetSerialNumbers(sn.toLower(), QStringLiteral("tempvsres")), QStringList{sn});
    EXPECT_EQ(store.GetFileIDs(sn.toLower(), QStringLiteral("TEMPVSRES")), QStringList{table.TableID()});
    EXPECT_TRUE(store.GetSerialNumbers(sn + QStringLiteral("0"), QStringLiteral("%")).isEmpty());
    ASSERT_TRUE(store.Read1DTableFromDB(table.TableID().toLower()));

    Probe probe;
    EXPECT_EQ(probe.SelectRows(QStringLiteral("SELECT Comment FROM ThermCalTables WHERE ThermSN = ?"), {sn}),
              QStringList{text});
    const QString type = Unique(QStringLiteral("Notes"));
    probe.AddRowToTable(QStringLiteral("DataFiles"), {QStringLiteral("File"), QStringLiteral("Type")}, {text, type});
    EXPECT_EQ(probe.SelectRows(QStringLiteral("SELECT File FROM DataFiles WHERE Type LIKE ?"), {type.toUpper()}),
              QStringList{text});
}

// A database of its own for one case, dropped afterwards: made by CREATE
// DATABASE with the options given, the calibration account allowed to read
// and add rows in it.
struct TScratchDatabase {
    QString Name;
    TScratchDatabase(const QString& stem, const QString& options) : Name(Unique(stem).remove(QLatin1Char('-'))) {
        const QString grant = QStringLiteral("GRANT SELECT, INSERT ON %1.* TO 'ThermCalibrator'@'%2'; ");
        RunAsAdministrator(QStringLiteral("CREATE DATABASE %1 %2; ").arg(Name, options) +
                           grant.arg(Name, QStringLiteral("127.0.0.1")) + grant.arg(Name, QStringLiteral("localhost")));
    }
    ~TScratchDatabase() { RunAsAdministrator(QStringLiteral("DROP DATABASE IF EXISTS ") + Name); }
    TSQLSettings Settings() const {
        TSQLSettings settings = ServerSettings();
        settings.Database = Name;
        return settings;
    }
};

const QString kPlain = QStringLiteral("MULLER-A1"), kUmlauts = QStringLiteral("M\u00DCLLER-\u00C41");

// Two thermometers whose serial numbers differ by their umlauts.
QString TwoThermometers() {
    return QStringLiteral("INSERT INTO ThermCalTables (ThermSN, TableID, CalTable, TableType) VALUES "
                          "('%1', '%1TPW0001', 'caf\u00E9\\r\\n', 'TempVsRes'), "
                          "('%2', '%2TPW0001', 'other\\r\\n', 'TempVsRes');")
        .arg(kPlain, kUmlauts);
}

// A database made by the schema, or by an earlier one and brought up to date
// by running the schema again: its rows stay, and searches then ignore letter
// case but not accents, however often the schema runs.
TEST_P(CollationTest, SchemaMakesAFreshDatabaseAndUpgradesAnEarlierOne) {
    const struct {
        const char* collation; // of the earlier tables; none: a fresh database
        const char* files;
        int foundBefore; // rows "muller-a1" found before the schema runs again
    } earlier[] = {{nullptr, nullptr, 1}, {"utf8mb4_bin", "MEDIUMTEXT", 0}, {"utf8mb4_unicode_ci", "MEDIUMBLOB", 2}};
    for (const auto& e : earlier) {
        SCOPED_TRACE(e.collation ? e.collation : "fresh");
        // A fresh database has the server's default character set, as the
        // administrator's plain CREATE DATABASE makes it.
        TScratchDatabase db(QStringLiteral("Upgrade"),
                            e.collation ? QStringLiteral("CHARACTER SET utf8mb4 COLLATE ") + e.collation : QString());
        RunAsAdministrator(
            (e.collation ? QString::fromLatin1(kEarlierSchema).arg(QLatin1String(e.collation), QLatin1String(e.files))
                         : SchemaText()) +
                TwoThermometers(),
            db.Name);
        EXPECT_EQ(TSQLTablesDB(db.Settings()).GetSerialNumbers(kPlain.toLower(), QStringLiteral("TempVsRes")).size(),
                  e.foundBefore);

        for (int run = 0; run < 2; ++run) {
            RunAsAdministrator(SchemaText(), db.Name);
            TSQLTablesDB store(db.Settings());
            EXPECT_EQ(store.GetSerialNumbers(kPlain.toLower(), QStringLiteral("tempvsres")), QStringList{kPlain});
            EXPECT_EQ(store.GetSerialNumbers(kUmlauts.toLower(), QStringLiteral("tempvsres")), QStringList{kUmlauts});
            EXPECT_EQ(store.GetStrlFromDB(kPlain.toLower() + QStringLiteral("tpw0001")),
                      QStringList{QStringLiteral("caf\u00E9")});
        }
    }
}

// The schema as it runs on a server whose collations are those the view
// lists: it reads what the server offers from this one catalog table.
QString SchemaOnServerOffering(const QString& view) {
    const QString catalog = QStringLiteral("information_schema.COLLATION_CHARACTER_SET_APPLICABILITY");
    QString text = SchemaText();
    EXPECT_EQ(text.count(catalog), 1);
    return text.replace(catalog, view);
}

// A database's default collation, and each table's definition and rows:
// what the schema makes and changes (a stopped run leaves its procedure).
QByteArray DatabaseContents(const QString& db) {
    QByteArray contents = Administer(QStringLiteral("SELECT DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA "
                                                    "WHERE SCHEMA_NAME = DATABASE()"),
                                     db)
                              .Output;
    const TAdministratorRun tables = Administer(QStringLiteral("SHOW TABLES"), db);
    EXPECT_EQ(tables.ExitCode, 0) << tables.Errors.toStdString();
    for (const QByteArray& table : tables.Output.trimmed().split('\n').mid(1))
        contents +=
            Administer(QStringLiteral("SHOW CREATE TABLE %1; SELECT * FROM %1").arg(QString::fromUtf8(table)), db)
                .Output;
    return contents;
}

// A server that offers neither collation stops the schema with one message
// naming the servers it needs, before any table is made or changed; one that
// offers both (MariaDB from 11.4 knows MySQL's name as well) gets MariaDB's.
TEST_P(CollationTest, SchemaChoosesTheCollationTheServerOffersOrStopsBeforeChangingATable) {
    const char* const neither = "SELECT COLLATION_NAME, CHARACTER_SET_NAME "
                                "FROM information_schema.COLLATION_CHARACTER_SET_APPLICABILITY "
                                "WHERE COLLATION_NAME NOT LIKE '%uca1400%' AND COLLATION_NAME NOT LIKE '%0900%'";
    const char* const both = "SELECT COLLATION_NAME, CHARACTER_SET_NAME "
                             "FROM information_schema.COLLATION_CHARACTER_SET_APPLICABILITY "
                             "UNION ALL SELECT 'utf8mb4_0900_as_ci', 'utf8mb4'";
    const struct {
        const char* offered;   // the server's collations
        const char* earlier;   // collation of the earlier tables; none: a fresh database
        const char* collation; // the texts' collation after the run; none: the run stops
    } cases[] = {
        {neither, "utf8mb4_unicode_ci", nullptr},
        {neither, nullptr, nullptr},
        {both, "utf8mb4_unicode_ci", "utf8mb4_uca1400_as_ci"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.offered == neither ? "neither" : "both") + " " + (c.earlier ? c.earlier : "fresh"));
        TScratchDatabase db(QStringLiteral("Offered"), QString());
        RunAsAdministrator(QStringLiteral("CREATE VIEW OfferedCollations AS ") + QLatin1String(c.offered), db.Name);
        if (c.earlier)
            RunAsAdministrator(
                QString::fromLatin1(kEarlierSchema).arg(QLatin1String(c.earlier), QStringLiteral("MEDIUMBLOB")) +
                    TwoThermometers(),
                db.Name);
        const QByteArray before = DatabaseContents(db.Name);

        const TAdministratorRun run = Administer(SchemaOnServerOffering(QStringLiteral("OfferedCollations")), db.Name);
        if (!c.collation) {
            EXPECT_NE(run.ExitCode, 0);
            EXPECT_TRUE(run.Errors.contains(
                QStringLiteral("The calibration database needs MariaDB 10.10 or later or MySQL 8.0 or later "
                               "(utf8mb4_uca1400_as_ci or utf8mb4_0900_as_ci)")))
                << run.Errors.toStdString();
            EXPECT_EQ(DatabaseContents(db.Name), before);
            // The procedure the stop leaves is no hindrance: the next run, on
            // a server that offers the collation, goes through and removes it.
            RunAsAdministrator(SchemaText(), db.Name);
            EXPECT_EQ(Administer(QStringLiteral("SELECT ROUTINE_NAME FROM information_schema.ROUTINES "
                                                "WHERE ROUTINE_SCHEMA = DATABASE()"),
                                 db.Name)
                          .Output,
                      QByteArray());
            continue;
        }
        ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
        Probe probe;
        EXPECT_EQ(probe.SelectRows(QStringLiteral("SELECT DISTINCT COLLATION_NAME FROM information_schema.COLUMNS "
                                                  "WHERE TABLE_SCHEMA = ? AND TABLE_NAME <> 'OfferedCollations' "
                                                  "AND COLLATION_NAME IS NOT NULL"),
                                   {db.Name}),
                  QStringList{QLatin1String(c.collation)});
    }
}

QUELVO_UNDER_BOTH_SETTINGS(CollationTest);

class SqlDateLiteralTest : public testing_support::HostileSettingsTest {};

TEST_P(SqlDateLiteralTest, ReadsTheShortDateTheIsoFormAndOtherLabsDates) {
    platform::RegionalSettings r = platform::Regional();
    r.ShortDateFormat = QStringLiteral("dd.MM.yyyy");
    platform::ScopedRegional pin(r);
    EXPECT_EQ(SqlDateLiteral(QStringLiteral("02.03.2017")), QStringLiteral("'2017-03-02'"));
    EXPECT_EQ(SqlDateLiteral(QStringLiteral("2017-03-02")), QStringLiteral("'2017-03-02'"));
    EXPECT_EQ(SqlDateLiteral(QStringLiteral("3/28/2027")), QStringLiteral("'2027-03-28'"));
    EXPECT_THROW(SqlDateLiteral(QStringLiteral("2017-03-02'); DROP")), EConvertError);
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(SqlStoreTest);
QUELVO_UNDER_BOTH_SETTINGS(SqlDateLiteralTest);
