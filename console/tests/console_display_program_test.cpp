// The console on a real X server that goes away under it (a logout ends the
// X server; the console outlives it): it never ends with the insert running
// and nobody in control. With nothing of its own under way it goes on
// without windows, shuts the insert down and closes in stand-by; in the
// middle of a step it cannot finish (a call to the host that waits) it
// makes the insert safe at once and ends, keeping the crash record. The
// programs are the test builds on a clock that runs fast; what the
// host-coupled simulator reports it leaves is read from the console's
// standard error.

#include "console/tests/console_installation.h"
#include "widgets/testing/virtual_display.h"

#include <QElapsedTimer>

namespace {

using namespace console_program_testing;

constexpr int kCoolDownMs = 600000;

// The console the host creates on the host-coupled simulator, its windows on
// the test's X server. It is started by hand for the creation, so that its
// standard error is the test's to read.
class ConsoleOnADisplay {
public:
    ConsoleOnADisplay() {
        inst.UseFastClockBuilds();
        log = inst.dir.path() + QStringLiteral("/Quelvo.dat");
        KeepTheLogAt(inst, log);
    }
    ~ConsoleOnADisplay() {
        if (console.state() != QProcess::NotRunning) {
            console.kill();
            console.waitForFinished();
        }
    }

    void Start() {
        ASSERT_FALSE(display.Name.isEmpty()) << "Xvfb did not start";
        ASSERT_EQ(inst.Cryostan({QStringLiteral("--regserver")}), 0);
        ASSERT_TRUE(inst.StartBus());
        // The host writes every call it takes to the call log as it takes it.
        ASSERT_TRUE(inst.StartHost({QStringLiteral("--call-log=") + callLog}));
        QProcessEnvironment onTheDisplay;
        display.PutProgramOn(onTheDisplay);
        inst.StartForACreation(console, onTheDisplay);
        ASSERT_TRUE(console.waitForStarted(kStartMs));
        ASSERT_TRUE(inst.WaitForTheOptionOnTheBus());
    }

    // Created and installed by the host, the console circulates at the host
    // operator's 0.4 K: the helium-3 loop on, the pump at speed.
    void Circulate() {
        Start();
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(inst.CreateAndInstallTheOption());
        ASSERT_TRUE(inst.WaitUntilControlling()) << qPrintable(inst.RunningValue(QStringLiteral("State")));
        ASSERT_TRUE(inst.OperatorSets(0.4, 20.0));
        ASSERT_TRUE(WaitUntil([&] { return inst.RunningValue(QStringLiteral("State")) == QStringLiteral("dword:600"); },
                              kCoolDownMs))
            << qPrintable(inst.RunningValue(QStringLiteral("State")));
    }

    bool SaysOnStandardError(const QByteArray& text, int timeoutMs = kAnswerMs) {
        return testing_support::AwaitProgramOutput(console, QProcess::StandardError, text, err, timeoutMs);
    }

    // Waits until the console has ended, its standard error read whole.
    bool AwaitEnd(int timeoutMs = kCoolDownMs) {
        const bool ended = console.state() == QProcess::NotRunning || console.waitForFinished(timeoutMs);
        err += console.readAllStandardError();
        return ended;
    }

    // The log from the first line holding text on.
    QByteArray LogFrom(const QByteArray& text) const { return console_program_testing::LogFrom(log, text); }

    Installation inst;
    testing_support::VirtualDisplay display;
    QString log;
    QString callLog = inst.dir.path() + QStringLiteral("/calls.log");
    QProcess console;
    QByteArray err;
};

// What the simulated insert is left with: the helium-3 loop off, its heater
// at 0 and the pump stopped.
void ExpectTheInsertLeftSafe(const QByteArray& err) {
    EXPECT_TRUE(err.contains("Simulated insert left with the He3 PID off, the He3 heater at 0 mA")) << err.constData();
    EXPECT_TRUE(err.contains(" and the pump stopped at ")) << err.constData();
}

enum class Stage { Circulating, ShuttingDown };

void PrintTo(Stage stage, std::ostream* os) { *os << (stage == Stage::Circulating ? "circulating" : "shutting down"); }

class TheDisplayGoneUnderAControllingConsole : public ::testing::TestWithParam<Stage> {};

// The X server ends while the console circulates, or while the shut-down a
// signal asked for runs. The console says so on standard error, and the
// insert it leaves has the loop off and the pump stopped. The console goes
// on without windows unless the server went in the middle of a step of its
// own (a call to the host that waits): then it makes the insert safe at
// once; each way keeps what it promises.
TEST_P(TheDisplayGoneUnderAControllingConsole, LeavesTheLoopOffAndThePumpStopped) {
    ConsoleOnADisplay c;
    c.Circulate();
    ASSERT_FALSE(HasFatalFailure());
    const bool shuttingDown = GetParam() == Stage::ShuttingDown;
    if (shuttingDown) {
        ASSERT_EQ(::kill(pid_t(c.console.processId()), SIGTERM), 0);
        ASSERT_TRUE(c.SaysOnStandardError("cryostan: SIGTERM: shutting the He3 insert down")) << c.err.constData();
    }
    ASSERT_TRUE(c.display.End());

    ASSERT_TRUE(c.AwaitEnd()) << c.err.constData();
    ExpectTheInsertLeftSafe(c.err);
    if (c.err.contains("cryostan: the display is gone: ")) {
        EXPECT_TRUE(c.err.contains(shuttingDown ? "cryostan: the display is gone: the He3 shut-down goes on without "
                                                  "windows; the console closes once it is in stand-by.\n"
                                                : "cryostan: the display is gone: shutting the He3 insert down "
                                                  "without windows; the console closes once it is in stand-by.\n"))
            << c.err.constData();
        EXPECT_TRUE(c.err.contains("cryostan: closed without the display.\n")) << c.err.constData();
        EXPECT_EQ(c.console.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(c.console.exitCode(), 0);
        const QByteArray after = c.LogFrom(shuttingDown ? "Display lost - closing after the shut-down"
                                                        : "Display lost - shutting down before closing");
        ASSERT_FALSE(after.isEmpty()) << ReadAll(c.log).right(3000).constData();
        // Circulating, the shut-down starts here and passes the pump's spin-down.
        const qsizetype standBy = after.indexOf("--> Helium3 StandBy");
        EXPECT_GT(standBy, 0) << after.constData();
        if (!shuttingDown) {
            const qsizetype spinDown = after.indexOf("--> Spinning down turbopump");
            EXPECT_GT(spinDown, 0) << after.constData();
            EXPECT_LT(spinDown, standBy) << after.constData();
        }
        EXPECT_TRUE(c.inst.RunningValue(QStringLiteral("State")).isEmpty()) << "the crash record goes";
    } else {
        EXPECT_TRUE(c.err.contains("cryostan: the display is gone in the middle of a step the console cannot finish "
                                   "without it: He3 PID off, He3 heater at 0 mA, pump stopped, temperature control "
                                   "handed back to the host; closing at once."))
            << c.err.constData();
        EXPECT_EQ(c.console.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(c.console.exitCode(), 2);
        EXPECT_FALSE(c.inst.RunningValue(QStringLiteral("State")).isEmpty()) << "the crash record stays";
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, TheDisplayGoneUnderAControllingConsole,
                         ::testing::Values(Stage::Circulating, Stage::ShuttingDown),
                         [](const ::testing::TestParamInfo<Stage>& info) {
                             return std::string(info.param == Stage::Circulating ? "Circulating" : "ShuttingDown");
                         });

// The host hangs in a call of the console's when the X server ends (a host
// that stopped answering, as one does whose display went too): the console
// cannot finish the tick that waits for the answer, so it makes the insert
// safe at once, its own steps first (the host's call among the hand-back's
// fails on the host that still hangs), says what it did and, apart, what
// failed and why, and ends with the crash record kept. It says that it
// waits for the host, and ends within the 5 s it names, however often
// Ctrl+C is pressed meanwhile.
TEST(ConsoleDisplayProgramTest, TheDisplayGoneWhileACallToTheHostWaitsEndsAtOnceWithTheInsertSafe) {
    // What the console's own end after that wait may take on a loaded
    // machine (its engine freed, the host told, the process's exit), with
    // the X server's end before it.
    constexpr qint64 kWaitAndOwnEndMs = 5000 + 2000;
    const int hangMs = 2 * kAnswerMs;
    ConsoleOnADisplay c;
    c.Circulate();
    ASSERT_FALSE(HasFatalFailure());
    c.inst.Control(QStringLiteral("HangOnNextCall"), {QStringLiteral("GetChamber"), hangMs});
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(c.callLog).contains("hang:GetChamber"); }, kAnswerMs));
    QElapsedTimer sinceTheDisplayEnds;
    sinceTheDisplayEnds.start();
    ASSERT_TRUE(c.display.End());
    const pid_t console = pid_t(c.console.processId());
    while (c.console.state() != QProcess::NotRunning && !c.console.waitForFinished(400) &&
           sinceTheDisplayEnds.elapsed() < hangMs)
        ::kill(console, SIGINT);
    const qint64 took = sinceTheDisplayEnds.elapsed();

    ASSERT_TRUE(c.AwaitEnd()) << c.err.constData();
    EXPECT_LT(took, kWaitAndOwnEndMs) << c.err.constData();
    EXPECT_EQ(c.console.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(c.console.exitCode(), 2);
    EXPECT_TRUE(c.err.contains("cryostan: closing at once without the display waits for the host's answer to a "
                               "call under way, 5 s at most.\ncryostan: the display is gone in the middle of a step"))
        << c.err.constData();
    EXPECT_TRUE(c.err.contains("cryostan: the display is gone in the middle of a step the console cannot finish "
                               "without it: He3 PID off, He3 heater at 0 mA, pump stopped, host thermometer back, "
                               "He3 temperature channel off; closing at once. The crash record stays, so the console "
                               "started next finishes the shut-down. These steps failed: "
                               "redirections off (EOleSysError; "))
        << c.err.constData();
    EXPECT_FALSE(c.err.contains("handed back to the host")) << c.err.constData();
    ExpectTheInsertLeftSafe(c.err);
    const QByteArray after = c.LogFrom("Display lost - He3 PID off, He3 heater at 0 mA, pump stopped");
    EXPECT_TRUE(after.contains("Closed while the He3 engine controls; the crash record stays"))
        << ReadAll(c.log).right(3000).constData();
    EXPECT_EQ(c.inst.RunningValue(QStringLiteral("State")), QStringLiteral("dword:600"));
    EXPECT_EQ(HexDouble(c.inst.RunningValue(QStringLiteral("SetPoint"))), double(0.4f));
    EXPECT_EQ(c.inst.RunningValue(QStringLiteral("ShutDownAsked")), QStringLiteral("dword:1"))
        << "the console started next finishes the shut-down";
}

// Before its engine exists (started for a creation that has not come) the
// console has nothing to make safe: it closes, and leaves no crash record.
TEST(ConsoleDisplayProgramTest, TheDisplayGoneBeforeTheEngineExistsClosesTheConsole) {
    ConsoleOnADisplay c;
    c.Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(c.display.End());
    ASSERT_TRUE(c.AwaitEnd(kAnswerMs)) << c.err.constData();
    EXPECT_EQ(c.console.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(c.console.exitCode(), 0);
    EXPECT_TRUE(c.err.contains("cryostan: the display is gone; the He3 engine does not control the insert: closing.\n"))
        << c.err.constData();
    EXPECT_FALSE(c.inst.EngineRuns());
    EXPECT_TRUE(c.inst.RunningValue(QStringLiteral("State")).isEmpty());
}

} // namespace
