// Every way the console is ended from outside while it cools the insert: a
// termination signal (a logout, Ctrl+C, a closed terminal) or the host's
// release of the option shuts the engine down through the pump's spin-down
// to stand-by before the console ends, and the crash record goes with the
// close. Signals that come with the first (a closed terminal's two
// hang-ups, a stopped session's SIGTERM and SIGHUP) are the same request;
// Ctrl+C or SIGTERM again during the spin-down ends the console at once and
// keeps the record, which a console started again takes up. The programs
// are the test builds on a clock that runs fast.

#include "console/tests/console_installation.h"

#include "platform/termination_signal.h"

#include <QThread>
#include <QTime>

namespace {

using namespace console_program_testing;

enum class Simulator { StandAlone, HostCoupled };

constexpr int kCoolDownMs = 600000;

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

    // Started by hand on the stand-alone simulator, or by hand for the
    // host's creation on the host-coupled one (its standard error is the
    // test's: the simulated insert reports there what the console left it
    // with); the pid of the console.
    void Start() {
        if (m_simulator == Simulator::StandAlone) {
            // The stand-alone simulator takes no set point from a host: the
            // crash record of a console that circulated at 0.4 K a moment ago
            // gives it one.
            inst.AddACrashRecordOfNow(600, 0.4);
            ASSERT_TRUE(inst.StartBus());
            inst.StartCryostan(console);
            ASSERT_TRUE(console.waitForStarted(kStartMs));
        } else {
            ASSERT_EQ(inst.Cryostan({QStringLiteral("--regserver")}), 0);
            ASSERT_TRUE(inst.StartBus());
            // The host writes every call to its call log as it takes it.
            callLog = inst.dir.path() + QStringLiteral("/tessaro-calls.log");
            ASSERT_TRUE(inst.StartHost({QStringLiteral("--call-log=") + callLog}));
            inst.StartForACreation(console);
            ASSERT_TRUE(inst.WaitForTheOptionOnTheBus());
            ASSERT_NO_FATAL_FAILURE(inst.CreateAndInstallTheOption());
            ASSERT_TRUE(inst.WaitUntilControlling()) << qPrintable(inst.RunningValue(QStringLiteral("State")));
            ASSERT_TRUE(inst.OperatorSets(0.4, 20.0)) << qPrintable(inst.RunningValue(QStringLiteral("State")));
        }
        pid = console.processId();
        ASSERT_TRUE(WaitUntil([&] { return ReadAll(log).contains("--> Starting high vacuum"); }, kCoolDownMs))
            << qPrintable(inst.RunningValue(QStringLiteral("State")));
    }

    // Waits until the crash record shows the state (its number).
    bool AwaitState(int state) {
        const QString wanted = QStringLiteral("dword:%1").arg(state);
        return WaitUntil([&] { return inst.RunningValue(QStringLiteral("State")) == wanted; }, kCoolDownMs);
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

    // Waits until the pump's spin-down of the shut-down has run for the
    // seconds given, on the console's clock (its log's time stamps).
    bool AwaitSpinDownFor(double seconds) {
        return WaitUntil(
            [&] {
                const QByteArray shutDown = LogFrom("- shutting down before closing");
                const qsizetype at = shutDown.indexOf("--> Spinning down turbopump");
                if (at < 0)
                    return false;
                const QList<QByteArray> lines = shutDown.mid(shutDown.lastIndexOf('\n', at) + 1).split('\n');
                const auto timeOf = [](const QByteArray& line) {
                    return line.split(',').value(0).trimmed().toDouble();
                };
                const double start = timeOf(lines[0]);
                return std::any_of(lines.begin() + 1, lines.end(),
                                   [&](const QByteArray& line) { return timeOf(line) >= start + seconds; });
            },
            kCoolDownMs);
    }

    // The log from the first line holding text on.
    QByteArray LogFrom(const QByteArray& text) const { return console_program_testing::LogFrom(log, text); }

    Installation inst;
    QString log, callLog;
    QProcess console;
    QByteArray err;
    qint64 pid = 0;

private:
    Simulator m_simulator;
};

// What the operator or the system sends after the first signal.
enum class Then {
    Nothing,
    // The same signal 50 ms later, as a closed terminal's shell follows the kernel.
    SameSignal50MsLater,
    // Another signal at once, as a service manager stopping the session.
    AnotherAtOnce,
    // Ctrl+C or SIGTERM again during the pump's spin-down: the operator insists.
    AgainInTheSpinDown,
    // The same signal while the shut-down's first call to the host waits for
    // its answer, as a closed terminal's second hang-up comes: the host
    // hangs in that call (handing the temperature control back) for a while.
    SameSignalWhileTheHostAnswers,
};

struct SignalCase {
    const char* name;
    Simulator simulator;
    bool circulating; // else in the cool-down
    int first;
    Then then = Then::Nothing;
    int second = 0;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; }

class ASignalWhileCooling : public ::testing::TestWithParam<SignalCase> {};

const QByteArray kShutDownTail = ": shutting the He3 insert down; the console closes once it is in stand-by. Ctrl+C "
                                 "or SIGTERM a second or more from now closes at once.\n";
const QByteArray kSameRequestTail =
    ": the He3 insert is being shut down already; the console closes once it is in stand-by.\n";

// The console says at once what it does, logs the signal, spins the pump
// down to stand-by and only then ends, the crash record deleted as after
// any orderly close, the insert left with its He3 loop off and the pump
// stopped; a signal that came with the first is named as part of the
// shut-down. Only the operator insisting during the spin-down ends the
// console at once, the crash record kept.
TEST_P(ASignalWhileCooling, ShutsTheInsertDownBeforeTheConsoleEnds) {
    const SignalCase c = GetParam();
    CoolingConsole cooling(c.simulator);
    cooling.Start();
    ASSERT_FALSE(HasFatalFailure());
    if (c.circulating) {
        ASSERT_TRUE(cooling.AwaitState(600)) << qPrintable(cooling.inst.RunningValue(QStringLiteral("State")));
    }
    const QByteArray first = platform::TerminationSignalName(c.first);
    const QByteArray second = platform::TerminationSignalName(c.second);
    const pid_t pid = pid_t(cooling.pid);
    if (c.then == Then::SameSignalWhileTheHostAnswers)
        cooling.inst.Control(QStringLiteral("HangOnNextCall"), {QStringLiteral("RegisterTempSetpointRedir"), 3000});
    ASSERT_EQ(::kill(pid, c.first), 0);
    switch (c.then) {
    case Then::Nothing: break;
    case Then::SameSignal50MsLater:
        QThread::msleep(50);
        ASSERT_EQ(::kill(pid, c.second), 0);
        break;
    case Then::AnotherAtOnce: ASSERT_EQ(::kill(pid, c.second), 0); break;
    case Then::SameSignalWhileTheHostAnswers:
        ASSERT_TRUE(
            WaitUntil([&] { return ReadAll(cooling.callLog).contains("hang:RegisterTempSetpointRedir"); }, kAnswerMs));
        ASSERT_EQ(::kill(pid, c.second), 0);
        break;
    case Then::AgainInTheSpinDown:
        ASSERT_TRUE(cooling.AwaitSpinDownFor(3)) << ReadAll(cooling.log).right(3000).constData();
        ASSERT_EQ(::kill(pid, c.second), 0);
        break;
    }
    const bool atOnce = c.then == Then::AgainInTheSpinDown && c.second != SIGHUP;

    QStringList states;
    ASSERT_TRUE(cooling.AwaitEnd(kCoolDownMs, states)) << qPrintable(states.join(QLatin1Char(' ')));
    ASSERT_TRUE(cooling.console.state() == QProcess::NotRunning || cooling.console.waitForFinished(kAnswerMs));
    EXPECT_EQ(cooling.console.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cooling.console.exitCode(), 0);
    const QByteArray err = cooling.err + cooling.console.readAllStandardError();
    // Two signals sent at once may reach the console in either order.
    const bool swapped = c.then == Then::AnotherAtOnce && !err.contains("cryostan: " + first + kShutDownTail);
    const QByteArray opening = swapped ? second : first;
    EXPECT_TRUE(err.contains("cryostan: " + opening + kShutDownTail)) << err.constData();
    const QByteArray following = swapped ? first : second;
    const bool sameRequest = c.then != Then::Nothing && !atOnce;
    if (sameRequest) {
        // The shut-down is announced first: a signal served while the first
        // one's shut-down waits for the host is told as part of it.
        const qsizetype shutDownLine = err.indexOf("cryostan: " + opening + kShutDownTail);
        EXPECT_GT(err.indexOf("cryostan: " + following + kSameRequestTail), shutDownLine) << err.constData();
    }

    const QByteArray shutDown = cooling.LogFrom("Signal " + opening + " - shutting down before closing");
    ASSERT_FALSE(shutDown.isEmpty()) << ReadAll(cooling.log).right(3000).constData();
    if (sameRequest) {
        EXPECT_TRUE(shutDown.contains("Signal " + following + " - closing after the shut-down"))
            << ReadAll(cooling.log).right(3000).constData();
    }
    const qsizetype spinDown = shutDown.indexOf("--> Spinning down turbopump");
    EXPECT_GT(spinDown, 0) << shutDown.constData();
    if (atOnce) {
        EXPECT_TRUE(err.contains("cryostan: " + second +
                                 ": closing at once while the He3 engine controls the insert; the crash record "
                                 "stays, so a console started within 302.4 s takes the set point up again.\n"))
            << err.constData();
        EXPECT_TRUE(shutDown.contains("Closed while the He3 engine controls; the crash record stays"))
            << shutDown.constData();
        EXPECT_FALSE(shutDown.contains("--> Helium3 StandBy")) << shutDown.constData();
        EXPECT_FALSE(cooling.inst.RunningValue(QStringLiteral("State")).isEmpty());
    } else {
        EXPECT_GT(shutDown.indexOf("--> Helium3 StandBy", spinDown), spinDown) << shutDown.constData();
        EXPECT_TRUE(cooling.inst.RunningValue(QStringLiteral("State")).isEmpty())
            << qPrintable(states.join(QLatin1Char(' ')));
    }
    if (c.simulator == Simulator::HostCoupled) {
        EXPECT_TRUE(err.contains("Simulated insert left with the He3 PID off, the He3 heater at 0 mA"))
            << err.right(3000).constData();
        if (!atOnce) {
            EXPECT_TRUE(err.contains(" and the pump stopped")) << err.right(3000).constData();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachSignalOnEachSimulator, ASignalWhileCooling,
                         ::testing::Values(SignalCase{"StandAlone_SIGTERM", Simulator::StandAlone, false, SIGTERM},
                                           SignalCase{"StandAlone_SIGINT", Simulator::StandAlone, false, SIGINT},
                                           SignalCase{"StandAlone_SIGHUP", Simulator::StandAlone, false, SIGHUP},
                                           SignalCase{"HostCoupled_SIGTERM", Simulator::HostCoupled, false, SIGTERM},
                                           SignalCase{"HostCoupled_SIGINT", Simulator::HostCoupled, false, SIGINT},
                                           SignalCase{"HostCoupled_SIGHUP", Simulator::HostCoupled, false, SIGHUP}),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(
    SignalsThatComeTogether, ASignalWhileCooling,
    ::testing::Values(SignalCase{"Circulating_SIGHUP_SIGHUP50msLater", Simulator::HostCoupled, true, SIGHUP,
                                 Then::SameSignal50MsLater, SIGHUP},
                      SignalCase{"Circulating_SIGTERM_SIGHUPAtOnce", Simulator::HostCoupled, true, SIGTERM,
                                 Then::AnotherAtOnce, SIGHUP},
                      SignalCase{"Circulating_SIGHUP_SIGHUPWhileTheHostAnswers", Simulator::HostCoupled, true, SIGHUP,
                                 Then::SameSignalWhileTheHostAnswers, SIGHUP},
                      SignalCase{"Circulating_SIGHUP_SIGHUPInTheSpinDown", Simulator::HostCoupled, true, SIGHUP,
                                 Then::AgainInTheSpinDown, SIGHUP},
                      SignalCase{"Circulating_SIGTERM_SIGTERMInTheSpinDown", Simulator::HostCoupled, true, SIGTERM,
                                 Then::AgainInTheSpinDown, SIGTERM}),
    CaseName);

// Ctrl+C again during the pump's spin-down ends the console at once, in the
// middle of the shut-down, and the crash record stays; a console started
// again soon (within 302.4 s) takes the set point up and cools on.
TEST(ConsoleEndsProgramTest, ASecondSignalEndsAtOnceAndTheRestartRecovers) {
    CoolingConsole cooling(Simulator::StandAlone);
    cooling.Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(::kill(pid_t(cooling.pid), SIGINT), 0);
    ASSERT_TRUE(cooling.SaysOnStandardError("a second or more from now closes at once.\n")) << cooling.err.constData();
    ASSERT_TRUE(cooling.AwaitSpinDownFor(3)) << ReadAll(cooling.log).right(3000).constData();
    ASSERT_EQ(::kill(pid_t(cooling.pid), SIGINT), 0);
    ASSERT_TRUE(cooling.console.waitForFinished(kAnswerMs));
    EXPECT_EQ(cooling.console.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cooling.console.exitCode(), 0);
    cooling.err += cooling.console.readAllStandardError();
    EXPECT_TRUE(cooling.err.contains("cryostan: SIGINT: closing at once while the He3 engine controls the "
                                     "insert; the crash record stays, so a console started within 302.4 s takes "
                                     "the set point up again.\n"))
        << cooling.err.constData();
    const QByteArray after = cooling.LogFrom("Signal SIGINT - shutting down before closing");
    EXPECT_TRUE(after.contains("Closed while the He3 engine controls; the crash record stays")) << after.constData();
    EXPECT_FALSE(after.contains("--> Helium3 StandBy")) << after.constData();
    const QString kept = cooling.inst.RunningValue(QStringLiteral("State"));
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(HexDouble(cooling.inst.RunningValue(QStringLiteral("SetPoint"))), double(float(0.4)));

    // The record's date is the fast clock's, which ran ahead of the time the
    // next console's clock starts from.
    cooling.inst.DateTheCrashRecordNow();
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
