// Every way the console is ended from outside while it cools the insert: a
// termination signal (a logout, Ctrl+C, a closed terminal) or the host's
// release of the option shuts the engine down through the pump's spin-down
// to stand-by before the console ends, and the crash record goes with the
// close; a second signal ends it at once and keeps the record, which a
// console started again takes up. The programs are the test builds on a
// clock that runs fast.

#include "console/tests/console_installation.h"

#include "platform/termination_signal.h"

#include <QTime>

namespace {

using namespace console_program_testing;

enum class Simulator { StandAlone, HostCoupled };

constexpr int kCoolDownMs = 600000;

QString HexOf(double value) {
    return QStringLiteral("hex:") + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(&value), 8).toHex());
}

// The stand-alone simulator takes no set point from a host: the crash record
// of a console that cooled to 0.4 K a moment ago gives it one.
void AddARecentCrashRecord(Installation& inst) {
    const QString hive = inst.reg + QStringLiteral("/HKLM.hive");
    const double now = QTime::currentTime().msecsSinceStartOfDay() / 86400000.0;
    Installation::Write(hive, ReadAll(hive) + QStringLiteral("[SOFTWARE\\Veltrane\\He3\\Running]\n"
                                                             "\"State\"=dword:600\n\"Time\"=%1\n\"SetPoint\"=%2\n")
                                                  .arg(HexOf(now), HexOf(0.4))
                                                  .toUtf8());
}

bool Ended(qint64 pid) { return ::kill(pid_t(pid), 0) != 0 || !Installation::Runs(pid); }

// A console cooling the insert to 0.4 K, well into the cool-down: high
// vacuum has started and the pump spins.
class CoolingConsole {
public:
    CoolingConsole(Simulator simulator) : m_simulator(simulator) {
        inst.UseFastClockBuilds();
        log = inst.dir.path() + QStringLiteral("/Quelvo.dat");
        KeepTheLogAt(inst, log);
    }
    ~CoolingConsole() {
        if (console.state() != QProcess::NotRunning) {
            console.kill();
            console.waitForFinished();
        }
    }

    // Started by hand on the stand-alone simulator, or by the host on the
    // host-coupled one; the pid of the console.
    void Start() {
        if (m_simulator == Simulator::StandAlone) {
            AddARecentCrashRecord(inst);
            ASSERT_TRUE(inst.StartBus());
            inst.StartCryostan(console);
            ASSERT_TRUE(console.waitForStarted(kStartMs));
            pid = console.processId();
        } else {
            CoolDownOnTheHostCoupledSimulator(inst, log, pid, kCoolDownMs);
            return;
        }
        ASSERT_TRUE(WaitUntil([&] { return ReadAll(log).contains("--> Starting high vacuum"); }, kCoolDownMs))
            << qPrintable(inst.RunningValue(QStringLiteral("State")));
    }

    // The console's standard error until it holds text (a console started by hand).
    bool SaysOnStandardError(const QByteArray& text) {
        return testing_support::AwaitProgramOutput(console, QProcess::StandardError, text, err, kAnswerMs);
    }

    // Waits until the console has ended; the states of its crash record on the way.
    bool AwaitEnd(int timeoutMs, QStringList& states) {
        return WaitUntil(
            [&] {
                const QString state = inst.RunningValue(QStringLiteral("State"));
                if (states.value(states.size() - 1) != state)
                    states << state;
                return Ended(pid);
            },
            timeoutMs);
    }

    // The log from the first line holding text on.
    QByteArray LogFrom(const QByteArray& text) {
        const QByteArray all = ReadAll(log);
        const qsizetype at = all.indexOf(text);
        return at < 0 ? QByteArray() : all.mid(at);
    }

    Installation inst;
    QString log;
    QProcess console;
    QByteArray err;
    qint64 pid = 0;

private:
    Simulator m_simulator;
};

struct SignalCase {
    Simulator simulator;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << (c.simulator == Simulator::StandAlone ? "stand-alone simulator, " : "host-coupled simulator, ")
        << platform::TerminationSignalName(c.signal);
}

std::string CaseName(const ::testing::TestParamInfo<SignalCase>& info) {
    return std::string(info.param.simulator == Simulator::StandAlone ? "StandAlone" : "HostCoupled") + "_" +
           platform::TerminationSignalName(info.param.signal);
}

class ASignalWhileCooling : public ::testing::TestWithParam<SignalCase> {};

// The console says at once what it does, logs the signal, spins the pump
// down to stand-by and only then ends, the crash record deleted as after
// any orderly close.
TEST_P(ASignalWhileCooling, ShutsTheInsertDownBeforeTheConsoleEnds) {
    const SignalCase c = GetParam();
    CoolingConsole cooling(c.simulator);
    cooling.Start();
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray name = platform::TerminationSignalName(c.signal);
    ASSERT_EQ(::kill(pid_t(cooling.pid), c.signal), 0);
    if (c.simulator == Simulator::StandAlone) {
        EXPECT_TRUE(cooling.SaysOnStandardError("cryostan: " + name +
                                                ": shutting the He3 insert down; the console closes once it is in "
                                                "stand-by. The signal sent again closes at once.\n"))
            << cooling.err.constData();
    }

    QStringList states;
    ASSERT_TRUE(cooling.AwaitEnd(kCoolDownMs, states)) << qPrintable(states.join(QLatin1Char(' ')));
    const QByteArray shutDown = cooling.LogFrom("Signal " + name + " - shutting down before closing");
    ASSERT_FALSE(shutDown.isEmpty()) << ReadAll(cooling.log).right(3000).constData();
    const qsizetype spinDown = shutDown.indexOf("--> Spinning down turbopump");
    EXPECT_GT(spinDown, 0) << shutDown.constData();
    EXPECT_GT(shutDown.indexOf("--> Helium3 StandBy", spinDown), spinDown) << shutDown.constData();
    EXPECT_TRUE(cooling.inst.RunningValue(QStringLiteral("State")).isEmpty())
        << qPrintable(states.join(QLatin1Char(' ')));
    if (c.simulator == Simulator::StandAlone) {
        ASSERT_TRUE(cooling.console.state() == QProcess::NotRunning || cooling.console.waitForFinished(kAnswerMs));
        EXPECT_EQ(cooling.console.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(cooling.console.exitCode(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachSignalOnEachSimulator, ASignalWhileCooling,
    ::testing::Values(SignalCase{Simulator::StandAlone, SIGTERM}, SignalCase{Simulator::StandAlone, SIGINT},
                      SignalCase{Simulator::StandAlone, SIGHUP}, SignalCase{Simulator::HostCoupled, SIGTERM},
                      SignalCase{Simulator::HostCoupled, SIGINT}, SignalCase{Simulator::HostCoupled, SIGHUP}),
    CaseName);

// Ctrl+C twice: the second ends the console at once, in the middle of the
// shut-down, and the crash record stays; a console started again soon (within
// 302.4 s) takes the set point up and cools on.
TEST(ConsoleEndsProgramTest, ASecondSignalEndsAtOnceAndTheRestartRecovers) {
    CoolingConsole cooling(Simulator::StandAlone);
    cooling.Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(::kill(pid_t(cooling.pid), SIGINT), 0);
    ASSERT_TRUE(cooling.SaysOnStandardError("The signal sent again closes at once.\n")) << cooling.err.constData();
    ASSERT_EQ(::kill(pid_t(cooling.pid), SIGINT), 0);
    ASSERT_TRUE(cooling.console.waitForFinished(kAnswerMs));
    EXPECT_EQ(cooling.console.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cooling.console.exitCode(), 0);
    cooling.err += cooling.console.readAllStandardError();
    EXPECT_TRUE(cooling.err.contains("cryostan: SIGINT again: closing at once while the He3 engine controls the "
                                     "insert; the crash record stays, so a console started within 302.4 s takes "
                                     "the set point up again.\n"))
        << cooling.err.constData();
    const QByteArray after = cooling.LogFrom("Signal SIGINT - shutting down before closing");
    EXPECT_TRUE(after.contains("Closed while the He3 engine controls; the crash record stays")) << after.constData();
    EXPECT_FALSE(after.contains("--> Helium3 StandBy")) << after.constData();
    const QString kept = cooling.inst.RunningValue(QStringLiteral("State"));
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(HexDouble(cooling.inst.RunningValue(QStringLiteral("SetPoint"))), double(float(0.4)));

    // The record's time is the fast clock's, which ran ahead of the time of
    // day the next console starts at: it is moved to that time, or close
    // to midnight the record would look a day old.
    const QString hive = cooling.inst.reg + QStringLiteral("/HKLM.hive");
    const QString now = HexOf(QTime::currentTime().msecsSinceStartOfDay() / 86400000.0);
    Installation::Write(hive, QString::fromUtf8(ReadAll(hive))
                                  .replace(QRegularExpression(QStringLiteral("\"Time\"=hex:[0-9a-f]+")),
                                           QStringLiteral("\"Time\"=") + now)
                                  .toUtf8());
    // Without the record the console would stay at room temperature (400).
    QProcess again;
    cooling.inst.StartCryostan(again);
    ASSERT_TRUE(again.waitForStarted(kStartMs));
    EXPECT_TRUE(WaitUntil(
        [&] {
            const QString state = cooling.inst.RunningValue(QStringLiteral("State"));
            return state == QStringLiteral("dword:402") || state == QStringLiteral("dword:403");
        },
        kCoolDownMs))
        << qPrintable(cooling.inst.RunningValue(QStringLiteral("State")));
    again.kill();
    again.waitForFinished();
}

// Before its engine exists (started for a creation that has not come) the
// console has nothing to shut down: a signal ends it at once.
TEST(ConsoleEndsProgramTest, ASignalBeforeTheEngineExistsEndsAtOnce) {
    Installation inst;
    ASSERT_TRUE(inst.StartBus());
    QProcess console;
    inst.StartCryostan(console, {QStringLiteral("--automation")});
    ASSERT_TRUE(console.waitForStarted(kStartMs));
    const QString window = platform::CaptionBusName(QStringLiteral("Helium-3"));
    ASSERT_TRUE(WaitUntil([&] { return inst.bus.interface()->isServiceRegistered(window).value(); }, kStartMs));
    ASSERT_TRUE(testing_support::SignalAndAwaitEnd(console, SIGTERM, kAnswerMs));
    EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console.exitCode(), 0);
    EXPECT_FALSE(inst.EngineRuns());
    EXPECT_TRUE(inst.RunningValue(QStringLiteral("State")).isEmpty());
    EXPECT_FALSE(console.readAllStandardError().contains("shutting the He3 insert down"));
}

// The host releases the option while the console circulates helium-3 at
// 0.4 K: the console shuts the insert down, then ends.
TEST(ConsoleEndsProgramTest, TheCreatorsReleaseWhileCirculatingShutsDownThenEnds) {
    CoolingConsole cooling(Simulator::HostCoupled);
    cooling.Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitUntil(
        [&] { return cooling.inst.RunningValue(QStringLiteral("State")) == QStringLiteral("dword:600"); }, kCoolDownMs))
        << qPrintable(cooling.inst.RunningValue(QStringLiteral("State")));
    cooling.inst.Control(QStringLiteral("ReleaseOption"));
    QStringList states;
    ASSERT_TRUE(cooling.AwaitEnd(kCoolDownMs, states)) << qPrintable(states.join(QLatin1Char(' ')));
    const QByteArray shutDown = cooling.LogFrom("Option released by Tessaro - shutting down before closing");
    ASSERT_FALSE(shutDown.isEmpty()) << ReadAll(cooling.log).right(3000).constData();
    const qsizetype spinDown = shutDown.indexOf("--> Spinning down turbopump");
    EXPECT_GT(spinDown, 0) << shutDown.constData();
    EXPECT_GT(shutDown.indexOf("--> Helium3 StandBy", spinDown), spinDown) << shutDown.constData();
    EXPECT_TRUE(states.contains(QStringLiteral("dword:107"))) << qPrintable(states.join(QLatin1Char(' ')));
    EXPECT_TRUE(cooling.inst.RunningValue(QStringLiteral("State")).isEmpty())
        << qPrintable(states.join(QLatin1Char(' ')));
}

} // namespace
