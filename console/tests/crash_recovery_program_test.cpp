// The console's ends as the insert sees them, on the real programs (the test
// builds on a fast clock): a host that dies while the console circulates
// leaves the helium-3 loop off, and a console killed in the middle of a
// cool-down takes it up again when it is started again, by the host or by
// hand.

#include "console/tests/console_installation.h"

#include <QTime>

namespace {

using namespace console_program_testing;

// Log fields: state, event, pump state, the host's set point, the helium-3
// temperature, its status, the system temperature, the helium-3 heater and,
// with the configuration's Debug switch, whether the helium-3 PID is on.
constexpr quint32 kFieldsToLog = 7687 | (1u << 13) | (1u << 19);
constexpr int kHeaterField = 13;
constexpr int kPIDField = 19;

// As KeepTheLogAt, with the heater and the PID among the fields.
void KeepTheLogWithTheHe3LoopAt(Installation& inst, const QString& log) {
    KeepTheLogAt(inst, log);
    QByteArray hive = ReadAll(inst.reg + QStringLiteral("/HKLM.hive"));
    hive.replace("\"FieldsToLog\"=dword:7687", "\"FieldsToLog\"=dword:" + QByteArray::number(kFieldsToLog));
    Installation::Write(inst.reg + QStringLiteral("/HKLM.hive"), hive);
    Installation::Write(inst.config, "[System]\r\nHardwareType=SIM\r\nDebug=1\r\n");
}

// The data records of the log (time stamp left off), each with its 22 fields.
QList<QStringList> Records(const QString& log) {
    QList<QStringList> records;
    for (const QByteArray& line : ReadAll(log).split('\n')) {
        const QStringList items = QString::fromLatin1(line).trimmed().split(QLatin1Char(','));
        if (items.size() > kPIDField + 1 && !items.value(1).isEmpty())
            records << items.mid(1);
    }
    return records;
}

// The host application dies while the console circulates at 0.4 K on the
// host-coupled simulator, the helium-3 PID on. Every call of the host fails
// from then on: the console shuts down through the spin-down and ends, and
// the simulated insert it leaves has the PID off and the heater at 0.
TEST(CrashRecoveryProgramTest, AHostKilledWhileCirculatingLeavesTheHe3LoopOff) {
    Installation inst;
    inst.UseFastClockBuilds();
    const QString log = inst.dir.path() + QStringLiteral("/Quelvo.dat");
    KeepTheLogWithTheHe3LoopAt(inst, log);
    ASSERT_EQ(inst.Cryostan({QStringLiteral("--regserver")}), 0);
    ASSERT_TRUE(inst.StartBus());
    ASSERT_TRUE(inst.StartHost());
    QProcess console;
    inst.StartForACreation(console);
    ASSERT_TRUE(inst.WaitForTheOptionOnTheBus());
    ASSERT_NO_FATAL_FAILURE(inst.CreateAndInstallTheOption());
    ASSERT_TRUE(inst.WaitUntilControlling()) << qPrintable(inst.RunningValue(QStringLiteral("State")));
    ASSERT_TRUE(inst.OperatorSets(0.4, 20.0));
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QList<QStringList> r = Records(log);
            return !r.isEmpty() && r.last().value(0).endsWith(QStringLiteral(".600")) &&
                   r.last().value(kPIDField) == QStringLiteral("1");
        },
        600000))
        << qPrintable(inst.RunningValue(QStringLiteral("State")));

    ::kill(pid_t(inst.host.processId()), SIGKILL);
    EXPECT_TRUE(console.waitForFinished(600000));
    const QByteArray err = console.readAllStandardError();
    EXPECT_TRUE(ReadAll(log).contains("Tessaro failure - shuting down."));
    EXPECT_TRUE(err.contains("Simulated insert left with the He3 PID off, the He3 heater at 0 mA, the supply valve "
                             "open, the bypass valve open and the pump stopped"))
        << err.right(3000).constData();
}

// The console is killed (SIGKILL) on its way down to 0.4 K and the host
// creates the option again at once, as it does for a console that went
// away. The new console shows the crash recovery and goes on to 0.4 K: the
// redirect handshake at its start never sends the host's system to 300 K,
// and the option answers "near" or "stable" only once the insert is where
// the host asked it to be.
TEST(CrashRecoveryProgramTest, AConsoleKilledInACoolDownAndCreatedAgainByTheHostGoesOn) {
    Installation inst;
    inst.UseFastClockBuilds();
    const QString log = inst.dir.path() + QStringLiteral("/Quelvo.dat");
    KeepTheLogAt(inst, log);
    qint64 pid = -1;
    CoolDownOnTheHostCoupledSimulator(inst, log, pid);
    ASSERT_FALSE(HasFatalFailure());
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return !Installation::Runs(pid); }, kAnswerMs));
    const qsizetype killedAt = ReadAll(log).size();
    EXPECT_EQ(HexDouble(inst.RunningValue(QStringLiteral("SetPoint"))), double(0.4f)) << "the crash record stays";
    inst.DateTheCrashRecordNow();

    inst.Control(QStringLiteral("ClearLog"));
    inst.Control(QStringLiteral("ReleaseOption"));
    ASSERT_NO_FATAL_FAILURE(inst.CreateAndInstallTheOption());
    // The option's answers on the way, with the state the console was in.
    QStringList answers;
    const auto circulatingStable = [&] {
        const QString status = inst.ControlText(QStringLiteral("OptionGetTemperature"));
        const QString state = inst.RunningValue(QStringLiteral("State"));
        const QString answer = state + QLatin1Char(' ') + status;
        if (answers.value(answers.size() - 1) != answer)
            answers << answer;
        return answer == QStringLiteral("dword:600 0,1");
    };
    EXPECT_TRUE(WaitUntil(circulatingStable, 600000)) << qPrintable(answers.join(QLatin1Char('|')));
    for (const QString& a : answers) {
        if (a.endsWith(QStringLiteral(" 0,1")) || a.endsWith(QStringLiteral(" 0,5"))) {
            EXPECT_TRUE(a.startsWith(QStringLiteral("dword:600 "))) << qPrintable(answers.join(QLatin1Char('|')));
        }
    }
    EXPECT_EQ(HexDouble(inst.RunningValue(QStringLiteral("SetPoint"))), double(0.4f));

    const QByteArray after = ReadAll(log).mid(killedAt);
    EXPECT_TRUE(after.contains(" ---Crash recovery---")) << after.left(3000).constData();
    EXPECT_TRUE(after.contains("--> Circulating He3")) << after.right(3000).constData();
    const QStringList calls = inst.CallLog();
    EXPECT_EQ(FirstStartingWith(calls, QStringLiteral("BaseSys_SetTemperature(300")), -1)
        << qPrintable(calls.join(QLatin1Char('\n')));
}

// A console on the stand-alone simulator killed (SIGKILL) on its way down to
// 0.4 K and started again by hand: it shows the crash recovery and goes on to
// circulation at 0.4 K. (The first one takes 0.4 K from a crash record too:
// the stand-alone simulator has no host to ask for it.)
TEST(CrashRecoveryProgramTest, AConsoleKilledInACoolDownAndStartedAgainByHandGoesOn) {
    Installation inst;
    inst.cryostanProgram = QStringLiteral(CRYOSTAN_FAST_CLOCK_PROGRAM);
    const QString log = inst.dir.path() + QStringLiteral("/Quelvo.dat");
    KeepTheLogAt(inst, log);
    inst.AddACrashRecordOfNow(400, double(0.4f));
    ASSERT_TRUE(inst.StartBus());

    QProcess first;
    inst.StartCryostan(first);
    ASSERT_TRUE(first.waitForStarted(kStartMs));
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(log).contains("--> Starting high vacuum"); }, 600000))
        << qPrintable(inst.RunningValue(QStringLiteral("State")));
    ::kill(pid_t(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(kAnswerMs));
    const qsizetype killedAt = ReadAll(log).size();
    ASSERT_EQ(HexDouble(inst.RunningValue(QStringLiteral("SetPoint"))), double(0.4f));
    inst.DateTheCrashRecordNow();

    QProcess again;
    inst.StartCryostan(again);
    ASSERT_TRUE(again.waitForStarted(kStartMs));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return inst.RunningValue(QStringLiteral("State")) == QStringLiteral("dword:600") &&
                   ReadAll(log).mid(killedAt).contains("--> Circulating He3");
        },
        600000))
        << qPrintable(inst.RunningValue(QStringLiteral("State")));
    EXPECT_EQ(HexDouble(inst.RunningValue(QStringLiteral("SetPoint"))), double(0.4f));
    EXPECT_TRUE(ReadAll(log).mid(killedAt).contains(" ---Crash recovery---"));
    ::kill(pid_t(again.processId()), SIGKILL);
    again.waitForFinished(kAnswerMs);
}

// A console killed while it circulates, created again by the host and
// ended by a signal before its engine exists (the host has not installed it
// yet): it took nothing over, so it leaves the killed console's record as it
// was, and the console the host creates next takes the insert over at 0.4 K,
// never sending the host's system to 300 K.
TEST(CrashRecoveryProgramTest, AConsoleEndedBeforeItsEngineLeavesTheRecordToTheNext) {
    Installation inst;
    inst.UseFastClockBuilds();
    const QString log = inst.dir.path() + QStringLiteral("/Quelvo.dat");
    KeepTheLogAt(inst, log);
    ControlOnTheHostCoupledSimulator(inst);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(inst.OperatorSets(0.4, 20.0)) << qPrintable(inst.RunningValue(QStringLiteral("State")));
    const qint64 killed = ConsolePid(inst);
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(
        WaitUntil([&] { return inst.RunningValue(QStringLiteral("State")) == QStringLiteral("dword:600"); }, 600000))
        << qPrintable(inst.RunningValue(QStringLiteral("State")));
    ::kill(pid_t(killed), SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return !Installation::Runs(killed); }, kAnswerMs));
    inst.DateTheCrashRecordNow();
    const auto record = [&inst] {
        QStringList values;
        for (const char* name : {"State", "Time", "SetPoint", "DateTime", "ProcessId"})
            values << inst.RunningValue(QString::fromLatin1(name));
        return values;
    };
    const QStringList left = record();
    EXPECT_EQ(left.value(4), QStringLiteral("dword:%1").arg(killed)) << qPrintable(left.join(' '));

    inst.Control(QStringLiteral("ReleaseOption"));
    ASSERT_EQ(inst.ControlText(QStringLiteral("CreateOption")), QStringLiteral("created"));
    const qint64 signalled = ConsolePid(inst);
    ASSERT_GT(signalled, 0);
    ASSERT_NE(signalled, killed);
    ::kill(pid_t(signalled), SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return !Installation::Runs(signalled); }, kAnswerMs));
    EXPECT_EQ(record(), left) << "the record stays as the killed console left it";

    inst.Control(QStringLiteral("ClearLog"));
    inst.Control(QStringLiteral("ReleaseOption"));
    const qsizetype before = ReadAll(log).size();
    ASSERT_NO_FATAL_FAILURE(inst.CreateAndInstallTheOption());
    EXPECT_TRUE(WaitUntil(
        [&] {
            return inst.RunningValue(QStringLiteral("State")) == QStringLiteral("dword:600") &&
                   ReadAll(log).mid(before).contains(" ---Crash recovery---");
        },
        600000))
        << qPrintable(inst.RunningValue(QStringLiteral("State")));
    EXPECT_EQ(HexDouble(inst.RunningValue(QStringLiteral("SetPoint"))), double(0.4f));
    const QStringList calls = inst.CallLog();
    EXPECT_EQ(FirstStartingWith(calls, QStringLiteral("BaseSys_SetTemperature(300")), -1)
        << qPrintable(calls.join(QLatin1Char('\n')));
}

// A record written yesterday at a later time of day than now: by its time of
// day alone it would look recent. The console (at the real pace) tells of the
// record but takes no set point from it: it controls at room temperature
// instead of starting a cool-down to the record's 0.4 K.
TEST(CrashRecoveryProgramTest, ARecordOfAnEarlierDayStartsNoCoolDown) {
    Installation inst;
    const QString log = inst.dir.path() + QStringLiteral("/Quelvo.dat");
    KeepTheLogAt(inst, log);
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime later = now.addSecs(3600);
    if (later.date() != now.date())
        later = QDateTime(now.date(), QTime(23, 59, 59));
    const QDateTime written = later.addDays(-1);
    QByteArray hive = ReadAll(inst.reg + QStringLiteral("/HKLM.hive"));
    hive += "[SOFTWARE\\Veltrane\\He3\\Running]\n\"State\"=dword:600\n\"Time\"=" +
            HexOf(written.time().msecsSinceStartOfDay() / 86400000.0).toLatin1() +
            "\n\"SetPoint\"=" + HexOf(double(0.4f)).toLatin1() + "\n\"DateTime\"=str:\"" +
            platform::FormatIsoDateTime(written).toLatin1() + "\"\n";
    Installation::Write(inst.reg + QStringLiteral("/HKLM.hive"), hive);
    ASSERT_TRUE(inst.StartBus());

    QProcess console;
    inst.StartCryostan(console);
    ASSERT_TRUE(console.waitForStarted(kStartMs));
    // Once it controls, the record holds the set point the console controls at.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return inst.RunningValue(QStringLiteral("State")) == QStringLiteral("dword:400") &&
                   inst.RunningValue(QStringLiteral("ProcessId")) ==
                       QStringLiteral("dword:%1").arg(console.processId());
        },
        120000))
        << qPrintable(inst.RunningValue(QStringLiteral("State")));
    EXPECT_EQ(HexDouble(inst.RunningValue(QStringLiteral("SetPoint"))), 300.0);
    EXPECT_TRUE(ReadAll(log).contains(" ---Crash recovery---"));
    ::kill(pid_t(console.processId()), SIGKILL);
    console.waitForFinished(kAnswerMs);
}

} // namespace
