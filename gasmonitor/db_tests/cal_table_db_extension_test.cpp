// Calibration wizards against the private MariaDB server of the test fixture.

#include "gasmonitor/cal_table_db_extension.h"

#include "gasmonitor/calibration/db_tests/test_server.h"
#include "gasmonitor/tests/gasmonitor_test_support.h"
#include "platform/ini_file.h"
#include "platform/list_text.h"
#include "platform/registry.h"
#include "platform/testing/hostile_settings.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <cstring>

namespace {

class TClockHost : public THe3_Base {
public:
    QString GPIB_GetTime() override { return QStringLiteral("43200.5;"); }
};

using testing_support::MariaDbClientOptionFile;
using testing_support::Unique;

// A plain connection for checking what the wizards stored.
class Probe : public TSQLDB {
public:
    Probe() : TSQLDB(ReadSQLSettingsFile(MariaDbClientOptionFile())) { EnsureConnection(); }
};

// A 2-D table command as its header words and its single-precision values
// (8 hex digits each): the table file keeps fewer digits than the floats, so
// a table read back matches only to its last bits.
struct TTableCommand {
    QString Header;
    std::vector<float> Values;
};
TTableCommand SplitTableCommand(const QString& command) {
    TTableCommand out;
    const int hash = int(command.indexOf(QLatin1Char('#')));
    out.Header = command.left(hash + 2);
    const QString hex = command.mid(hash + 3).remove(QLatin1Char(';'));
    for (int i = 0; i + 8 <= hex.size(); i += 8) {
        const quint32 bits = hex.mid(i, 8).toUInt(nullptr, 16);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        out.Values.push_back(f);
    }
    return out;
}

class CalTableDBTest : public testing_support::UnderBothSettings<GasmonitorFixture> {
protected:
    void SetUp() override {
        GasmonitorFixture::SetUp();
        // The stores find the server through the option file named in the registry.
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(kCalibrationDBKey), true));
        reg.WriteString(QString::fromLatin1(kCalibrationDBOptionFileValue), MariaDbClientOptionFile());
    }
    void TearDown() override {
        GasmonitorFixture::TearDown();
        testing_support::ResetProcessWide();
    }
    // Runs a script body in this process with the globals v0 .. v7 and the
    // command line cmd; answers the error messages.
    QStringList RunBody(const QString& body, const QString& commandLine) {
        gasvale::SetTheHe3Hardware(std::make_unique<TClockHost>());
        prompt.Messages.clear();
        Compile(QStringLiteral("CalTableDB"), QStringLiteral("v0 = 0\nv1 = 0\nv2 = 0\nv3 = 0\nh = 0\n"
                                                             "Function main(cmd){\n  Global v0, v1, v2, v3, h\n") +
                                                  body + QStringLiteral("\n}\n"));
        engine->RunScript(commandLine);
        return prompt.Messages;
    }

    testing_support::TempRegistry m_registry;
};

// The operator's run: the headless runner program, the calibration wizard
// and the fixture's server, checked with plain SELECTs afterwards.
TEST_P(CalTableDBTest, WizardStoresFindsAndReloadsATableThroughTheHeadlessRunner) {
    const QString sn = Unique(QStringLiteral("W"));
    WriteFile(QStringLiteral("cal.wsc"), R"s(h = 0
h2 = 0
v = 0
Function main(cmd){
  Global h, h2, v
  h = NewTable(1)
  AddPointToTable(h, "300", "10")
  AddPointToTable(h, "800, 0.5", "4.2")
  AddPointToTable(h, "2500", "1.5")
  v = Interpolate(h, 800)
  WriteToConfigFile("r.ini", "R", "interpolated", v)
  v = DBSetCalID(-1)
  WriteToConfigFile("r.ini", "R", "calid", v)
  DBStoreTable(h, cmd)
  v = DBFindTable(cmd)
  WriteToConfigFile("r.ini", "R", "tableid", v)
  h2 = GetTableFromDB(v)
  WriteToConfigFile("r.ini", "R", "handle", h2)
  v = Interpolate(h2, 300)
  WriteToConfigFile("r.ini", "R", "reloaded300", v)
  v = Interpolate(h2, 800)
  WriteToConfigFile("r.ini", "R", "reloaded800", v)
  v = Interpolate(h2, 2500)
  WriteToConfigFile("r.ini", "R", "reloaded2500", v)
  v = DBFindSN("%")
  WriteToConfigFile("r.ini", "R", "serials", v)
}
)s");
    QProcess runner;
    runner.setWorkingDirectory(Path(QString()));
    runner.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner",
                 {"--extensions", "CalTableDB,CfgFileScript", "cal.wsc", sn});
    ASSERT_TRUE(runner.waitForFinished(60000));
    ASSERT_EQ(runner.exitCode(), 0) << runner.readAllStandardError().toStdString();

    platform::TIniFile results(Path(QStringLiteral("r.ini")));
    const auto value = [&](const char* key) { return results.ReadString("R", QString::fromLatin1(key), "?"); };
    EXPECT_EQ(value("interpolated"), "4.2");
    const QString tableID = value("tableid");
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^") + sn + QStringLiteral("TPW[0-9A-F]{8}$")).match(tableID).hasMatch())
        << tableID.toStdString();
    EXPECT_EQ(value("handle"), "1");
    EXPECT_EQ(value("reloaded300"), "10");
    EXPECT_EQ(value("reloaded800"), "4.2");
    EXPECT_EQ(value("reloaded2500"), "1.5");

    Probe probe;
    const auto column = [&](const char* name) {
        return probe.SelectRows(
            QStringLiteral("SELECT %1 FROM ThermCalTables WHERE ThermSN = ?").arg(QLatin1String(name)), {sn});
    };
    EXPECT_EQ(column("TableID"), QStringList{tableID});
    EXPECT_EQ(column("TableType"), QStringList{"TempVsRes"});
    EXPECT_EQ(column("CalibID"), QStringList{value("calid")});
    const QStringList table = column("CalTable");
    ASSERT_EQ(table.size(), 1);
    EXPECT_TRUE(table[0].contains("INFO,TableID:" + tableID)) << table[0].toStdString();
    EXPECT_TRUE(table[0].contains("INFO,Cal_Date:")) << table[0].toStdString();

    // Every serial number of a 1-D table, once per row (other tests may add
    // rows meanwhile: what the server holds now includes the answer).
    const QStringList serials = platform::ReadListText(value("serials"));
    const QStringList stored = probe.SelectRows(
        QStringLiteral("SELECT ThermSN FROM ThermCalTables WHERE TableType = ?"), {QStringLiteral("TempVsRes")});
    EXPECT_EQ(serials.count(sn), 1);
    for (const QString& serial : serials)
        EXPECT_GE(stored.count(serial), serials.count(serial)) << serial.toStdString();
}

// The operator of the runner reads why the wizard could not reach the
// database, in the server's words: a refused login (and what to mend) reads
// apart from a server nobody serves, each one message.
TEST_P(CalTableDBTest, TheRunnerSaysWhyTheDatabaseWasNotReached) {
    const int port = ReadSQLSettingsFile(MariaDbClientOptionFile()).Port;
    WriteFile(QStringLiteral("find.wsc"), "v = 0\nFunction main(cmd){\n  Global v\n  v = DBFindSN(\"x\")\n}\n");
    const QString options = Path(QStringLiteral("db.cnf"));
    const struct {
        const char* name;
        QByteArray file; // the option file
        QString says;
    } cases[] = {
        {"wrong password",
         QStringLiteral("[client]\nhost=127.0.0.1\nport=%1\npassword=not-the-password\n").arg(port).toUtf8(),
         QStringLiteral("Unable to connect to server ThermCalibrator@127.0.0.1:%1: the database server refused the "
                        "login (Access denied for user 'ThermCalibrator'@")
             .arg(port)},
        {"nothing listens", "[client]\nhost=127.0.0.1\nport=1\n",
         QStringLiteral("Unable to connect to server ThermCalibrator@127.0.0.1:1: Can't connect to server on "
                        "'127.0.0.1'")},
    };
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(kCalibrationDBKey), true));
    reg.WriteString(QString::fromLatin1(kCalibrationDBOptionFileValue), options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(QStringLiteral("db.cnf"), c.file);
        QFile::setPermissions(options, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QProcess runner;
        runner.setWorkingDirectory(Path(QString()));
        runner.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner",
                     {"--extensions", "CalTableDB", "find.wsc"});
        ASSERT_TRUE(runner.waitForFinished(60000));
        EXPECT_EQ(runner.exitCode(), 1);
        const QString err = QString::fromUtf8(runner.readAllStandardError());
        EXPECT_EQ(err.count(QStringLiteral("Runtime script error : ")), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("Runtime script error : ") + c.says)) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("not-the-password"))) << err.toStdString();
    }
}

// Texts from scripts travel as bound values: quotes, backslashes, line
// breaks and SQL fragments are stored and matched as text, never as SQL.
TEST_P(CalTableDBTest, ScriptTextsAreStoredAndMatchedAsText) {
    EXPECT_EQ(RunBody(QStringLiteral("  v0 = DBFindSN(cmd)\n  v1 = DBFindTable(cmd)"),
                      QStringLiteral("x\") OR (1=1) OR (ThermSN LIKE \"")),
              QStringList());
    EXPECT_EQ(Global(QStringLiteral("v0")), QString());
    EXPECT_EQ(Global(QStringLiteral("v1")), QString());

    const QString odd = Unique(QStringLiteral("Q")) + QStringLiteral("a\"b\r\nc t'\"\\");
    WriteFile(QStringLiteral("notes.txt"), "first\r\nsecond\r\n");
    const QString points = QStringLiteral(R"s(
  h = NewTable(1)
  AddPointToTable(h, "300", "10")
  AddPointToTable(h, "800", "4.2")
)s");
    EXPECT_EQ(RunBody(points + QStringLiteral(R"s(
  DBStoreTable(h, "Q1", cmd)
  v0 = DBSetCalID(4711)
  v1 = DBSendFile("notes.txt", cmd)
)s"),
                      odd),
              QStringList());
    EXPECT_EQ(Global(QStringLiteral("v1")), "1");
    Probe probe;
    EXPECT_EQ(probe.SelectRows(QStringLiteral("SELECT Comment FROM ThermCalTables WHERE Comment = ?"), {odd}),
              QStringList{odd});
    EXPECT_EQ(probe.SelectRows(QStringLiteral("SELECT CalibID FROM DataFiles WHERE Type = ?"), {odd}),
              QStringList{"4711"});
    EXPECT_EQ(probe.SelectRows(QStringLiteral("SELECT File FROM DataFiles WHERE Type = ?"), {odd}),
              QStringList{"first\r\nsecond\r\n"});

    // A serial number that cannot go into a host table identifier is
    // refused before anything is written.
    const QStringList errors = RunBody(points + QStringLiteral("  DBStoreTable(h, cmd)\n"), odd);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("TableID may not hold a double quote")) << errors[0].toStdString();
    EXPECT_EQ(probe.SelectRows(QStringLiteral("SELECT TableID FROM ThermCalTables WHERE ThermSN = ?"), {odd}),
              QStringList());
}

// A wizard finds serial numbers and tables however the operator types the
// case; serial numbers that differ by an umlaut are two thermometers.
TEST_P(CalTableDBTest, SearchesIgnoreLetterCaseButNotAccents) {
    const QString number = Unique(QStringLiteral("A1"));
    const QString plain = QStringLiteral("MULLER-") + number;
    const QString umlauts = QStringLiteral("M\u00DCLLER-\u00C4") + number.mid(1);
    for (const QString& sn : {plain, umlauts})
        EXPECT_EQ(RunBody(QStringLiteral(R"s(
  h = NewTable(1)
  AddPointToTable(h, "300", "10")
  AddPointToTable(h, "800", "4.2")
  AddPointToTable(h, "2500", "1.5")
  DBStoreTable(h, cmd)
)s"),
                          sn),
                  QStringList());
    for (const QString& sn : {plain, umlauts}) {
        SCOPED_TRACE(sn.toStdString());
        EXPECT_EQ(RunBody(QStringLiteral(R"s(
  v0 = DBFindSN(cmd)
  v1 = DBFindTable(cmd, "tempvsres")
  h = GetTableFromDB(v1)
  v2 = Interpolate(h, 800)
)s"),
                          sn.toLower()),
                  QStringList());
        EXPECT_EQ(Global(QStringLiteral("v0")), sn);
        EXPECT_TRUE(Global(QStringLiteral("v1")).startsWith(sn + QStringLiteral("TPW"))) << Global("v1").toStdString();
        EXPECT_EQ(Global(QStringLiteral("v2")), "4.2");
    }
}

TEST_P(CalTableDBTest, StoredTablesOfEitherDimensionComeBackUnderANewHandle) {
    const QString sn = Unique(QStringLiteral("M"));
    QString body = QStringLiteral("  h = NewTable(2)\n");
    for (const char* field : {"0", "10000", "20000"})
        for (const char* t : {"0.5", "1", "2", "5", "10", "20"})
            body += QStringLiteral("  AddPointToTable(h, \"0.01\", \"%1\", \"%2\")\n")
                        .arg(QLatin1String(t), QLatin1String(field));
    body += QStringLiteral(R"s(
  DBStoreTable(h, cmd)
  v0 = GetTableCommand(h, 5)
  v1 = DBFindTable(cmd, "TempMRTable")
  h = GetTableFromDB(v1, 2)
  v2 = GetTableCommand(h, 5)
  v3 = GetTableFromDB("no such table", 1)
)s");
    const QStringList errors = RunBody(body, sn);
    const TTableCommand stored = SplitTableCommand(Global(QStringLiteral("v0")));
    const TTableCommand reloaded = SplitTableCommand(Global(QStringLiteral("v2")));
    EXPECT_TRUE(stored.Header.startsWith("Tbl2dHex 1 5 ")) << stored.Header.toStdString();
    EXPECT_EQ(reloaded.Header, stored.Header);
    ASSERT_EQ(reloaded.Values.size(), stored.Values.size());
    ASSERT_GT(stored.Values.size(), 400u);
    for (size_t i = 0; i < stored.Values.size(); ++i)
        EXPECT_NEAR(reloaded.Values[i], stored.Values[i], 1e-5 * std::fabs(stored.Values[i])) << i;
    // The last four characters of the serial number without its dashes, "MR", 8 hex digits.
    const QString prefix = QString(sn).remove(QLatin1Char('-')).right(4) + QStringLiteral("MR");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + prefix + QStringLiteral("[0-9A-F]{8}$"))
                    .match(Global(QStringLiteral("v1")))
                    .hasMatch())
        << Global(QStringLiteral("v1")).toStdString();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("Not precisely one table returned when reading table no such table"))
        << errors[0].toStdString();
}

// A stored text the table reader refuses is an error, not an empty handle
// that looks like a loaded table.
TEST_P(CalTableDBTest, AStoredTextThatIsNoTableIsReported) {
    const QString id = Unique(QStringLiteral("B")) + QStringLiteral("TPW");
    Probe probe;
    probe.AddRowToTable(
        QStringLiteral("ThermCalTables"),
        {QStringLiteral("ThermSN"), QStringLiteral("TableID"), QStringLiteral("CalDate"), QStringLiteral("CalTable"),
         QStringLiteral("TableType")},
        {id, id, QStringLiteral("2017-03-02"), QStringLiteral("not a table\r\n"), QStringLiteral("TempVsRes")});
    const QStringList errors = RunBody(QStringLiteral("  v0 = GetTableFromDB(cmd)"), id);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("Unable to read calibration table " + id + " from database"))
        << errors[0].toStdString();
}

// A table file dated in a lab with other settings (US: 3/28/2027) is stored
// by the runner under this run's settings, read back and stored again; both
// rows get the day the file meant.
TEST_P(CalTableDBTest, ATableDatedInAnotherLabIsStoredAndStoredAgainThroughTheHeadlessRunner) {
    const QString sn = Unique(QStringLiteral("U"));
    WriteFile(QStringLiteral("us.tbl"), "[Header]\r\nFILEOPENTIME,3/28/2027,1:05:00 PM\r\n[Data]\r\n"
                                        "Resistance (Ohms), Temperature (K)\r\n300,10\r\n800,4.2\r\n2500,1.5\r\n");
    WriteFile(QStringLiteral("store.wsc"), R"s(h = 0
v = 0
Function main(cmd){
  Global h, v
  h = NewTable(1)
  ReadTable(h, "us.tbl")
  DBStoreTable(h, cmd)
  v = DBFindTable(cmd)
  h = GetTableFromDB(v)
  DBStoreTable(h, cmd)
}
)s");
    QProcess runner;
    runner.setWorkingDirectory(Path(QString()));
    runner.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner",
                 {"--extensions", "CalTableDB", "store.wsc", sn});
    ASSERT_TRUE(runner.waitForFinished(60000));
    ASSERT_EQ(runner.exitCode(), 0) << runner.readAllStandardError().toStdString();

    Probe probe;
    EXPECT_EQ(probe.SelectRows(QStringLiteral("SELECT CalDate FROM ThermCalTables WHERE ThermSN = ?"), {sn}),
              QStringList({"2027-03-28", "2027-03-28"}));
    for (const QString& table :
         probe.SelectRows(QStringLiteral("SELECT CalTable FROM ThermCalTables WHERE ThermSN = ?"), {sn}))
        EXPECT_TRUE(table.contains("FILEOPENTIME,2027-03-28,1:05:00\r\n") &&
                    table.contains("INFO,Cal_Date:2027-03-28\r\n"))
            << table.toStdString();
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(CalTableDBTest);
