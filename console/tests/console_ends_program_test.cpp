// Every way the console is ended from outside while it cools the insert: a
// termination signal (a logout, Ctrl+C, a closed terminal) or the host's
// release of the option shuts the engine down through the pump's spin-down
// to stand-by before the console ends, and the crash record goes with the
// close. The signals after the first (a closed terminal's two hang-ups, the
// logout's SIGTERM that follows them, SIGTERM sent again) are the same
// request; only Ctrl+C again during the spin-down ends the console at once,
// keeps the record, and tells by its exit code: the console started next
// finishes that shut-down, as after a console killed in the middle of it. Most programs are the test builds on a clock
// that runs fast; where the time between signals counts, the console runs at the real pace (its spin-down takes its
// real time) beside the fast host.

#include "console/state_engine.h"
#include "console/tests/console_installation.h"

#include "platform/termination_signal.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <QTime>
#include <algorithm>
#include <vector>

namespace {

using namespace console_program_testing;

enum class Simulator { StandAlone, HostCoupled };

// Fast: the console and the host on the fast clock. RealPace: the console
// at the real pace, so that its shut-down takes the time it takes on the
// insert and signals seconds apart find it still under way, beside the host
// on the fast clock, so that the host's part of the cool-down before it
// (its temperature brought down) takes no more than a minute.
enum class Pace { Fast, RealPace };

constexpr int kCoolDownMs = 600000;

bool Ended(qint64 pid) { return ::kill(pid_t(pid), 0) != 0 || !Installation::Runs(pid); }

// A console cooling the insert to 0.4 K, well into the cool-down: high
// vacuum has started and the pump spins.
class CoolingConsole {
public:
    explicit CoolingConsole(Simulator simulator, Pace pace = Pace::Fast) : m_simulator(simulator) {
        inst.UseFastClockBuilds();
        if (pace == Pace::RealPace)
            inst.cryostanProgram = ProgramBinDir() + QStringLiteral("/cryostan");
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

// When a signal after the first is sent.
enum class When {
    // Right after the one before, as a service manager stopping the session
    // sends SIGTERM and SIGHUP.
    AtOnce,
    // Ms after the first signal: a closed terminal's shell follows the
    // kernel 50 ms later, a logout stops the session a moment later.
    Later,
    // While the shut-down's first call to the host waits for its answer, as
    // a closed terminal's second hang-up comes: the host hangs in that call
    // (handing the temperature control back) for a while.
    WhileTheHostAnswers,
    // 3 s of the console's clock into the pump's spin-down.
    InTheSpinDown,
};

struct Send {
    int signal;
    When when = When::AtOnce;
    int ms = 0; // When::Later
};

struct SignalCase {
    const char* name;
    Simulator simulator;
    Pace pace;
    bool circulating; // else in the cool-down
    int first;
    std::vector<Send> then = {};
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; }

class ASignalWhileCooling : public ::testing::TestWithParam<SignalCase> {};

const QByteArray kShutDownTail = ": shutting the He3 insert down; the console closes once it is in stand-by. Ctrl+C "
                                 "a second or more from now closes at once.\n";
const QByteArray kSameRequestTail =
    ": the He3 insert is being shut down already; the console closes once it is in stand-by.\n";

// The lines in the order given, each after the one before; false names the first missing.
bool InOrder(const QByteArray& text, const QList<QByteArray>& lines, QByteArray& missing) {
    qsizetype from = 0;
    for (const QByteArray& line : lines) {
        const qsizetype at = text.indexOf(line, from);
        if (at < 0) {
            missing = line;
            return false;
        }
        from = at + line.size();
    }
    return true;
}

// The console says at once what it does, logs the signal, spins the pump
// down to stand-by and only then ends with exit code 0, the crash record
// deleted as after any orderly close, the insert left with its He3 loop off
// and the pump stopped; each signal after the first is named as part of
// the shut-down, in the order they came.
TEST_P(ASignalWhileCooling, ShutsTheInsertDownBeforeTheConsoleEnds) {
    const SignalCase c = GetParam();
    CoolingConsole cooling(c.simulator, c.pace);
    cooling.Start();
    ASSERT_FALSE(HasFatalFailure());
    if (c.circulating) {
        ASSERT_TRUE(cooling.AwaitState(600)) << qPrintable(cooling.inst.RunningValue(QStringLiteral("State")));
    }
    const pid_t pid = pid_t(cooling.pid);
    const bool hostHangs =
        std::any_of(c.then.begin(), c.then.end(), [](const Send& s) { return s.when == When::WhileTheHostAnswers; });
    if (hostHangs)
        cooling.inst.Control(QStringLiteral("HangOnNextCall"), {QStringLiteral("RegisterTempSetpointRedir"), 3000});
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    ASSERT_EQ(::kill(pid, c.first), 0);
    for (const Send& send : c.then) {
        switch (send.when) {
        case When::AtOnce: break;
        case When::Later: QThread::msleep(ulong(std::max<qint64>(0, send.ms - sinceFirst.elapsed()))); break;
        case When::WhileTheHostAnswers:
            ASSERT_TRUE(WaitUntil([&] { return ReadAll(cooling.callLog).contains("hang:RegisterTempSetpointRedir"); },
                                  kAnswerMs));
            break;
        case When::InTheSpinDown:
            ASSERT_TRUE(cooling.AwaitSpinDownFor(3)) << ReadAll(cooling.log).right(3000).constData();
            break;
        }
        ASSERT_EQ(::kill(pid, send.signal), 0);
    }

    QStringList states;
    ASSERT_TRUE(cooling.AwaitEnd(kCoolDownMs, states)) << qPrintable(states.join(QLatin1Char(' ')));
    ASSERT_TRUE(cooling.console.state() == QProcess::NotRunning || cooling.console.waitForFinished(kAnswerMs));
    EXPECT_EQ(cooling.console.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cooling.console.exitCode(), 0);
    const QByteArray err = cooling.err + cooling.console.readAllStandardError();

    // The signals in the order they came; two sent at once may reach the
    // console in either order.
    QList<int> order{c.first};
    for (const Send& send : c.then)
        order << send.signal;
    const QByteArray firstName = platform::TerminationSignalName(order[0]);
    if (order.size() > 1 && c.then[0].when == When::AtOnce && !err.contains("cryostan: " + firstName + kShutDownTail))
        order.swapItemsAt(0, 1);
    QList<QByteArray> said, logged;
    for (qsizetype i = 0; i < order.size(); ++i) {
        const QByteArray name = platform::TerminationSignalName(order[i]);
        said << "cryostan: " + name + (i == 0 ? kShutDownTail : kSameRequestTail);
        logged << "Signal " + name + (i == 0 ? " - shutting down before closing" : " - closing after the shut-down");
    }
    QByteArray missing;
    EXPECT_TRUE(InOrder(err, said, missing)) << missing.constData() << "\nnot in its place in:\n" << err.constData();
    const QByteArray log = ReadAll(cooling.log);
    EXPECT_TRUE(InOrder(log, logged, missing)) << missing.constData() << "\nnot in its place in:\n"
                                               << log.right(3000).constData();

    const QByteArray shutDown = cooling.LogFrom(logged[0]);
    const qsizetype spinDown = shutDown.indexOf("--> Spinning down turbopump");
    EXPECT_GT(spinDown, 0) << shutDown.constData();
    EXPECT_GT(shutDown.indexOf("--> Helium3 StandBy", spinDown), spinDown) << shutDown.constData();
    EXPECT_TRUE(cooling.inst.RunningValue(QStringLiteral("State")).isEmpty())
        << qPrintable(states.join(QLatin1Char(' ')));
    if (c.simulator == Simulator::HostCoupled) {
        EXPECT_TRUE(err.contains("Simulated insert left with the He3 PID off, the He3 heater at 0 mA"))
            << err.right(3000).constData();
        EXPECT_TRUE(err.contains(" and the pump stopped")) << err.right(3000).constData();
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachSignalOnEachSimulator, ASignalWhileCooling,
    ::testing::Values(SignalCase{"StandAlone_SIGTERM", Simulator::StandAlone, Pace::Fast, false, SIGTERM},
                      SignalCase{"StandAlone_SIGINT", Simulator::StandAlone, Pace::Fast, false, SIGINT},
                      SignalCase{"StandAlone_SIGHUP", Simulator::StandAlone, Pace::Fast, false, SIGHUP},
                      SignalCase{"HostCoupled_SIGTERM", Simulator::HostCoupled, Pace::Fast, false, SIGTERM},
                      SignalCase{"HostCoupled_SIGINT", Simulator::HostCoupled, Pace::Fast, false, SIGINT},
                      SignalCase{"HostCoupled_SIGHUP", Simulator::HostCoupled, Pace::Fast, false, SIGHUP}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(SignalsThatComeTogether, ASignalWhileCooling,
                         ::testing::Values(SignalCase{"Circulating_SIGHUP_SIGHUP50msLater",
                                                      Simulator::HostCoupled,
                                                      Pace::Fast,
                                                      true,
                                                      SIGHUP,
                                                      {{SIGHUP, When::Later, 50}}},
                                           SignalCase{"Circulating_SIGTERM_SIGHUPAtOnce",
                                                      Simulator::HostCoupled,
                                                      Pace::Fast,
                                                      true,
                                                      SIGTERM,
                                                      {{SIGHUP, When::AtOnce}}},
                                           SignalCase{"Circulating_SIGHUP_SIGHUPWhileTheHostAnswers",
                                                      Simulator::HostCoupled,
                                                      Pace::Fast,
                                                      true,
                                                      SIGHUP,
                                                      {{SIGHUP, When::WhileTheHostAnswers}}},
                                           SignalCase{"Circulating_SIGHUP_SIGHUPInTheSpinDown",
                                                      Simulator::HostCoupled,
                                                      Pace::Fast,
                                                      true,
                                                      SIGHUP,
                                                      {{SIGHUP, When::InTheSpinDown}}}),
                         CaseName);

// Seconds between the signals, at the real pace: a logout whose terminal
// closes first (its two hang-ups, then the session's SIGTERM 1.5 s later),
// SIGTERM sent again 3 s into the spin-down (a service manager, a script)
// leave the shut-down to run.
INSTANTIATE_TEST_SUITE_P(SignalsSecondsApart, ASignalWhileCooling,
                         ::testing::Values(SignalCase{"Circulating_SIGHUP_SIGHUP50msLater_SIGTERM1500msLater",
                                                      Simulator::HostCoupled,
                                                      Pace::RealPace,
                                                      true,
                                                      SIGHUP,
                                                      {{SIGHUP, When::Later, 50}, {SIGTERM, When::Later, 1500}}},
                                           SignalCase{"Circulating_SIGTERM_SIGTERMInTheSpinDown",
                                                      Simulator::HostCoupled,
                                                      Pace::RealPace,
                                                      true,
                                                      SIGTERM,
                                                      {{SIGTERM, When::InTheSpinDown}}}),
                         CaseName);

// How the console cooling the insert is cut short.
enum class CutShort {
    // Ctrl+C, and Ctrl+C again 3 s into the pump's spin-down: the console
    // closes at once with exit code 2, its crash record kept.
    CtrlCAgainInTheSpinDown,
    // SIGTERM, and SIGKILL 3 s into the spin-down, as a system does that
    // kills what has not ended by its stop time-out.
    KillInTheSpinDown,
    // SIGKILL while it circulates, as a crash.
    KillWhileCirculating,
};

struct CutShortCase {
    const char* name;
    CutShort how;
};

void PrintTo(const CutShortCase& c, std::ostream* os) { *os << c.name; }

class AConsoleCutShort : public ::testing::TestWithParam<CutShortCase> {};

// The console circulates at 0.4 K on the host-coupled simulator and is cut
// short; the host creates the option again at once. A shut-down that was
// asked for is finished by the console started next, through the pump's
// spin-down to "Helium3 StandBy", where it stays: it never cools the insert
// again on its own, and closes in order, its record deleted, the pump
// stopped. A console that crashed while it circulated leaves no such note,
// and the next one takes the set point up and circulates again. Where the
// seconds of the spin-down count, the console runs at the real pace.
TEST_P(AConsoleCutShort, TheConsoleStartedNextFinishesTheShutDownAskedForOrTakesTheSetPointUp) {
    const CutShort how = GetParam().how;
    const bool shutDownAsked = how != CutShort::KillWhileCirculating;
    CoolingConsole cooling(Simulator::HostCoupled, shutDownAsked ? Pace::RealPace : Pace::Fast);
    cooling.Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(cooling.AwaitState(600)) << qPrintable(cooling.inst.RunningValue(QStringLiteral("State")));
    const pid_t pid = pid_t(cooling.pid);
    if (shutDownAsked) {
        ASSERT_EQ(::kill(pid, how == CutShort::CtrlCAgainInTheSpinDown ? SIGINT : SIGTERM), 0);
        ASSERT_TRUE(cooling.AwaitSpinDownFor(3)) << ReadAll(cooling.log).right(3000).constData();
    }
    ASSERT_EQ(::kill(pid, how == CutShort::CtrlCAgainInTheSpinDown ? SIGINT : SIGKILL), 0);
    ASSERT_TRUE(cooling.console.waitForFinished(kAnswerMs));
    const QByteArray err = cooling.console.readAllStandardError();
    if (how == CutShort::CtrlCAgainInTheSpinDown) {
        EXPECT_EQ(cooling.console.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(cooling.console.exitCode(), 2);
        QByteArray missing;
        EXPECT_TRUE(InOrder(err,
                            {"cryostan: SIGINT" + kShutDownTail,
                             "cryostan: SIGINT: closing at once while the He3 engine controls the insert; the crash "
                             "record stays, so the console started next finishes the shut-down.\n",
                             "Simulated insert left with the He3 PID off, the He3 heater at 0 mA"},
                            missing))
            << missing.constData() << "\nnot in its place in:\n"
            << err.constData();
        const QByteArray after = cooling.LogFrom("Signal SIGINT - shutting down before closing");
        EXPECT_TRUE(after.contains("Signal SIGINT - closing at once during the shut-down")) << after.constData();
        EXPECT_FALSE(after.contains("--> Helium3 StandBy")) << after.constData();
    }
    Installation& inst = cooling.inst;
    EXPECT_EQ(inst.RunningValue(QStringLiteral("State")),
              shutDownAsked ? QStringLiteral("dword:107") : QStringLiteral("dword:600"));
    EXPECT_EQ(inst.RunningValue(QString::fromLatin1(kShutDownAskedValue)),
              shutDownAsked ? QStringLiteral("dword:1") : QStringLiteral("dword:0"));
    EXPECT_EQ(HexDouble(inst.RunningValue(QStringLiteral("SetPoint"))), double(0.4f));
    inst.DateTheCrashRecordNow();

    // Created again by the host, on the fast clock: only where it goes counts.
    const qsizetype cutAt = ReadAll(cooling.log).size();
    inst.UseFastClockBuilds();
    inst.Control(QStringLiteral("ReleaseOption"));
    QProcess again;
    inst.StartForACreation(again);
    ASSERT_TRUE(inst.WaitForTheOptionOnTheBus());
    ASSERT_NO_FATAL_FAILURE(inst.CreateAndInstallTheOption());
    const auto after = [&] { return ReadAll(cooling.log).mid(cutAt); };
    if (!shutDownAsked) {
        EXPECT_TRUE(WaitUntil(
            [&] {
                return inst.RunningValue(QStringLiteral("State")) == QStringLiteral("dword:600") &&
                       after().contains("--> Circulating He3");
            },
            kCoolDownMs))
            << qPrintable(inst.RunningValue(QStringLiteral("State")));
        EXPECT_TRUE(after().contains(" ---Crash recovery---")) << after().left(3000).constData();
        EXPECT_FALSE(after().contains("finishing the shut-down")) << after().left(3000).constData();
        EXPECT_EQ(HexDouble(inst.RunningValue(QStringLiteral("SetPoint"))), double(0.4f));
        again.kill();
        again.waitForFinished(kAnswerMs);
        return;
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            return inst.RunningValue(QStringLiteral("State")) == QStringLiteral("dword:106") &&
                   after().contains("--> Helium3 StandBy");
        },
        kCoolDownMs))
        << qPrintable(inst.RunningValue(QStringLiteral("State"))) << after().right(3000).constData();
    // A minute of the console's clock in stand-by (its log's time stamps): a
    // set point taken up would have started the hardware check long before.
    const auto timeOf = [](const QByteArray& line) { return line.split(',').value(0).trimmed().toDouble(); };
    const QByteArray recovering = after();
    const double reached =
        timeOf(recovering.mid(recovering.lastIndexOf('\n', recovering.indexOf("--> Helium3 StandBy")) + 1));
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QList<QByteArray> lines = after().split('\n');
            return std::any_of(lines.begin(), lines.end(),
                               [&](const QByteArray& line) { return timeOf(line) >= reached + 60; });
        },
        kCoolDownMs));
    EXPECT_EQ(inst.RunningValue(QStringLiteral("State")), QStringLiteral("dword:106"));
    const QByteArray recovered = after();
    EXPECT_TRUE(recovered.contains(" ---Crash recovery--- finishing the shut-down that was cut short"))
        << recovered.left(3000).constData();
    const qsizetype spinDown = recovered.indexOf("--> Spinning down turbopump");
    EXPECT_GT(spinDown, 0) << recovered.constData();
    EXPECT_GT(recovered.indexOf("--> Helium3 StandBy"), spinDown) << recovered.constData();
    EXPECT_FALSE(recovered.contains("--> Checking Hardware")) << recovered.constData();

    ASSERT_TRUE(testing_support::SignalAndAwaitEnd(again, SIGTERM, kAnswerMs));
    EXPECT_EQ(again.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(again.exitCode(), 0);
    const QByteArray againErr = again.readAllStandardError();
    EXPECT_TRUE(againErr.contains("cryostan: SIGTERM: the He3 engine does not control the insert: closing in order.\n"))
        << againErr.constData();
    EXPECT_TRUE(againErr.contains("Simulated insert left with the He3 PID off, the He3 heater at 0 mA"))
        << againErr.right(3000).constData();
    EXPECT_TRUE(againErr.contains(" and the pump stopped")) << againErr.right(3000).constData();
    EXPECT_TRUE(after().contains("Signal SIGTERM - closing")) << after().right(3000).constData();
    EXPECT_TRUE(inst.RunningValue(QStringLiteral("State")).isEmpty()) << "the record goes with the orderly close";
}

INSTANTIATE_TEST_SUITE_P(EachWay, AConsoleCutShort,
                         ::testing::Values(CutShortCase{"CtrlCAgainInTheSpinDown", CutShort::CtrlCAgainInTheSpinDown},
                                           CutShortCase{"KillInTheSpinDown", CutShort::KillInTheSpinDown},
                                           CutShortCase{"KillWhileCirculating", CutShort::KillWhileCirculating}),
                         [](const ::testing::TestParamInfo<CutShortCase>& info) {
                             return std::string(info.param.name);
                         });

// How a host stops answering the console.
enum class Hang {
    // It hangs in the call of a tick's reading, and answers much later.
    InAReading,
    // It hangs in the shut-down's first step (the temperature control handed back).
    InTheHandBack,
    // Its process is stopped: every call waits, none is answered.
    Stopped,
};

// A close at once waits for a hung host this long at most, and says so.
constexpr qint64 kCloseAtOnceWaitMs = 5000;
// What the console's own end after that wait may take on a loaded machine:
// its engine freed, the host told, the process's exit.
constexpr qint64 kOwnExitMarginMs = 2000;

// A host that stops answering holds the shut-down up: the console waits
// for its answer to a tick's reading, or to the shut-down's first step.
// Ctrl+C again 3 s after the first closes at once, and standard error says
// that the close waits for the host's call under way and for how long at
// most. A person whose console does not close at once presses Ctrl+C again
// and again, and systems send SIGTERM and SIGHUP meanwhile: none of it
// stretches that wait, and the console ends within it, long before the host
// answers, with exit code 2 and the crash record kept.
TEST(ConsoleEndsProgramTest, CtrlCAgainWhileTheHostHangsClosesWithinTheWaitItNames) {
    const int hangMs = 2 * kAnswerMs;
    const struct {
        Hang hang;
        const char* method; // the call it hangs in (Hang::Stopped: none named)
    } cases[] = {
        {Hang::InAReading, "GetChamber"}, {Hang::InTheHandBack, "RegisterTempSetpointRedir"}, {Hang::Stopped, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hang == Hang::Stopped ? "host stopped" : c.method);
        CoolingConsole cooling(Simulator::HostCoupled);
        cooling.Start();
        ASSERT_FALSE(HasFatalFailure());
        const pid_t host = pid_t(cooling.inst.host.processId());
        // A stopped host goes on before the installation ends it.
        struct TResumed {
            pid_t pid;
            ~TResumed() { ::kill(pid, SIGCONT); }
        } resumed{host};
        const auto hung = [&] { return ReadAll(cooling.callLog).contains(QByteArray("hang:") + c.method); };
        if (c.hang == Hang::Stopped) {
            ASSERT_EQ(::kill(host, SIGSTOP), 0);
        } else {
            cooling.inst.Control(QStringLiteral("HangOnNextCall"), {QString::fromLatin1(c.method), hangMs});
            if (c.hang == Hang::InAReading) {
                ASSERT_TRUE(WaitUntil(hung, kAnswerMs));
            }
        }
        QElapsedTimer sinceTheFirst;
        sinceTheFirst.start();
        ASSERT_EQ(::kill(pid_t(cooling.pid), SIGINT), 0);
        ASSERT_TRUE(cooling.SaysOnStandardError("cryostan: SIGINT" + kShutDownTail)) << cooling.err.constData();
        if (c.hang == Hang::InTheHandBack) {
            ASSERT_TRUE(WaitUntil(hung, kAnswerMs));
        }
        // The person presses Ctrl+C again, and again while the console closes.
        QThread::msleep(ulong(std::max<qint64>(0, 3000 - sinceTheFirst.elapsed())));
        QElapsedTimer sinceInsisting;
        sinceInsisting.start();
        ASSERT_EQ(::kill(pid_t(cooling.pid), SIGINT), 0);
        const int again[] = {SIGINT, SIGTERM, SIGINT, SIGHUP};
        int sent = 0;
        while (cooling.console.state() != QProcess::NotRunning && !cooling.console.waitForFinished(400) &&
               sinceInsisting.elapsed() < hangMs)
            ::kill(pid_t(cooling.pid), again[sent++ % 4]);
        const qint64 took = sinceInsisting.elapsed();
        ASSERT_EQ(cooling.console.state(), QProcess::NotRunning) << cooling.err.constData();
        EXPECT_LT(took, kCloseAtOnceWaitMs + kOwnExitMarginMs);
        EXPECT_EQ(cooling.console.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(cooling.console.exitCode(), 2);
        const QByteArray err = cooling.err + cooling.console.readAllStandardError();
        const QRegularExpression waits(QStringLiteral(
            "cryostan: SIGINT: closing at once while the He3 engine controls the insert; [^\\n]*\\n"
            "cryostan: closing at once waits for the host's answer to a call under way, 5 s at most\\.\\n"));
        const QString text = QString::fromUtf8(err);
        const QRegularExpressionMatch said = waits.match(text);
        ASSERT_TRUE(said.hasMatch()) << err.constData();
        // The signals after it are part of the close at once: none starts
        // anything, and a line of one that is served says so.
        const QRegularExpression later(QStringLiteral("^cryostan: SIG[A-Z]+: (.*)$"),
                                       QRegularExpression::MultilineOption);
        for (auto it = later.globalMatch(text.mid(said.capturedEnd())); it.hasNext();)
            EXPECT_EQ(it.next().captured(1), QStringLiteral("the console is closing at once already."))
                << err.constData();
        EXPECT_FALSE(cooling.inst.RunningValue(QStringLiteral("State")).isEmpty());
    }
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
    const QByteArray err = console.readAllStandardError();
    EXPECT_TRUE(err.contains("cryostan: SIGTERM: the He3 engine does not control the insert: closing in order.\n"))
        << err.constData();
    EXPECT_FALSE(err.contains("shutting the He3 insert down")) << err.constData();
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
