/*
 * Tests for the KYRO extension, the host-level script words for temperature, field, chamber,
 * advisories, GPIB commands, getdat items and system parameters. A fake host records each command
 * and call and answers from fields the tests set. It is installed as the global hardware in SetUp.
 * KYROWaitTest runs wait instructions on the fixture's manual clock and measures how long each
 * wait took. The system parameter tests follow the saved old values through the end of the run, a
 * failed run and engine destruction, checking that each is written back once in reverse order.
 */
#include "gasmonitor/kyro_extension.h"
#include "gasmonitor/tests/gasmonitor_test_support.h"

#include "platform/testing/hostile_settings.h"
#include "scripting/script_errors.h"

#include <QMap>
#include <tuple>

namespace {

// A host that answers what the test sets and records what it was told.
class TFakeHost : public THe3_Base {
public:
    // Clock is read once when the extension is created. Its text, including the trailing ';', has
    // to parse as a number or linking fails.
    QString GPIB_GetTime() override { return Clock; }
    // A command with no entry in Answers gets an empty string back.
    QString GPIB_Command(const QString& sCommand) override {
        Commands << sCommand;
        return Answers.value(sCommand);
    }
    // A triple that was never stored reads as -1.0, which the extension treats as unreadable and
    // does not restore.
    double GPIB_ReadTPF(int c, int s, int k) override {
        Calls << QStringLiteral("read %1,%2,%3").arg(c).arg(s).arg(k);
        return TPF.value({c, s, k}, -1.0);
    }
    void GPIB_WriteTPF(int c, int s, int k, double v) override {
        // The throw comes before the call is recorded, so a failed write never shows in Calls.
        if (FailingValues.contains(v))
            throw Exception(QStringLiteral("no answer"));
        Calls << QStringLiteral("write %1,%2,%3=%4").arg(c).arg(s).arg(k).arg(v);
        TPF[{c, s, k}] = v;
    }
    // Serves the queued advisories in order and returns -1 once the queue is empty.
    int GPIB_ReadAdvisory() override { return Advisories.isEmpty() ? -1 : Advisories.takeFirst(); }
    void GPIB_ReleaseAdvisory(int n) override { Calls << QStringLiteral("release %1").arg(n); }
    void GPIB_HoldOffAdvisory(int iPeriod) override { Calls << QStringLiteral("holdoff %1").arg(iPeriod); }
    // The fresh flag adds 1000, so a fast read of item 19 gives 19 and a slow one gives 1019.
    double GPIB_GetDatOneFloat(TGetDatSource item, bool bFresh) override {
        if (Fail)
            throw Exception(QStringLiteral("boom"));
        return bFresh ? 1000.0 + int(item) : double(int(item));
    }
    void SetActiveTempSetPoint(float s) override {
        Calls << QStringLiteral("active %1").arg(double(s));
        Active = s;
    }
    // Reports the stored set point only while the base class's m_bReadNow is set, and -1
    // otherwise.
    float GetActiveTempSetPoint() override { return m_bReadNow ? Active : -1.0f; }
    double GetTemperature() override {
        if (Fail)
            throw Exception(QStringLiteral("boom"));
        return 4.25;
    }
    void SetFieldRate(double v) override { Calls << QStringLiteral("rate %1").arg(v); }
    void SetFieldSetPoint(double v) override { Calls << QStringLiteral("field %1").arg(v); }
    double GetField() override { return Field; }
    TTempStatusCode GetTemperatureStatus() override { return TempStatus; }
    int MagnetStatus() override { return Magnet; }
    int ChamberStatus() override { return Chamber; }
    void ChamberCommand(TChamberCommand c) override { Calls << QStringLiteral("chamber %1").arg(int(c)); }

    // Seconds, with the ';' terminator that host answers carry.
    QString Clock = QStringLiteral("43200.5;");
    QMap<QString, QString> Answers;
    QStringList Commands, Calls;
    QMap<std::tuple<int, int, int>, double> TPF;
    QList<double> FailingValues;
    QList<int> Advisories;
    bool Fail = false;
    float Active = 0;
    double Field = 0;
    TTempStatusCode TempStatus = tsChasing;
    int Magnet = 0, Chamber = 0;
};

// Every TEST_P here and in KYROWaitTest runs with a fresh TFakeHost, installed before any
// extension is linked.
class KYROExtensionTest : public testing_support::UnderBothSettings<GasmonitorFixture> {
protected:
    void SetUp() override {
        GasmonitorFixture::SetUp();
        auto host = std::make_unique<TFakeHost>();
        fake = host.get();
        gasvale::SetTheHe3Hardware(std::move(host));
    }
    QString Log() const { return QString::fromUtf8(ReadFile("ErrorLog.txt")); }

    TFakeHost* fake = nullptr;
};

TEST_P(KYROExtensionTest, OwnWordsComeFirstAndMatchExactly) {
    Compile("KYRO", "Function main(cmd){\n}\n");
    // KYRO alone adds 22 words after the engine's 35, so 57 is one past the end.
    EXPECT_EQ(engine->NumBasicInstructions(), 35 + 22);
    EXPECT_EQ(engine->BasicInstructionString(35), "SetTemperature");
    EXPECT_EQ(engine->BasicInstructionString(56), "SendToMap");
    EXPECT_EQ(engine->BasicInstructionString(57), "INVALID");
    // Host words get consecutive numbers from 35. GetParsedGPIBAnswer is at offset 20.
    EXPECT_EQ(engine->ParseExtendedInstruction("GetParsedGPIBAnswer"), 35 + 20);
    // Lookup is case-sensitive: the lowercase spelling is not an instruction at all.
    EXPECT_EQ(engine->ParseExtendedInstruction("gettemperature"), NOT_AN_INSTRUCTION);
}

TEST_P(KYROExtensionTest, TimeStampRunsOnTheHostClockSeenAtCreation) {
    Compile("KYRO", R"(t = 0
Function main(cmd){
  Global t
  t = GetTimeStamp()
}
)");
    // Moves the manual clock between compiling and running, so the elapsed time is measured from
    // extension creation, not from the start of the run.
    clock.Advance(10000);
    engine->RunScript("cmd");
    EXPECT_EQ(prompt.Messages, QStringList());
    // 43200.5 from the host clock at creation, plus 10000 ms = 10 s of process clock, gives
    // 43210.5.
    EXPECT_NEAR(Global("t").toDouble(), 43210.5, 1e-6);
}

TEST_P(KYROExtensionTest, HostClockThatIsNoNumberFailsTheLink) {
    fake->Clock = QStringLiteral("TIME?;");
    engine = std::make_unique<TRunnableEngine>();
    try {
        engine->LinkExtensions("KYRO");
        FAIL() << "linked";
    } catch (const Exception& x) {
        // Errors raised while the extension is being created come back wrapped, with this prefix
        // in front of the original message.
        EXPECT_TRUE(x.Message().startsWith("TKYROExtension failed during creation: ")) << qPrintable(x.Message());
    }
    // Removes the installed fake, so linking now fails because there is no hardware rather than
    // because of the clock text.
    gasvale::ResetTheHe3Hardware();
    engine = std::make_unique<TRunnableEngine>();
    EXPECT_THROW(engine->LinkExtensions("KYRO"), Exception);
}

TEST_P(KYROExtensionTest, HostCommandAnswerAndItsItems) {
    fake->Answers["TEMP?"] = "300.000,1;";
    Run("KYRO", R"(a = ""
p0 = "x"
p1 = ""
p2 = ""
p3 = "x"
e2 = "x"
Function main(cmd){
  Global a, p0, p1, p2, p3, e2
  a = SendGPIBCommand("TEMP?")
  p0 = GetParsedGPIBAnswer(a, 0)
  p1 = GetParsedGPIBAnswer("300.000,1;", 1)
  p2 = GetParsedGPIBAnswer("300.000,1;", 2)
  p3 = GetParsedGPIBAnswer("300.000,1;", 3)
  e2 = GetParsedGPIBAnswer("5,,6", 2)
}
)");
    EXPECT_EQ(prompt.Messages, QStringList());
    EXPECT_EQ(fake->Commands, QStringList{"TEMP?"});
    // The answer's trailing ';' is dropped before it reaches the script.
    EXPECT_EQ(Global("a"), "300.000,1");
    // Items are numbered from 1, so index 0 gives an empty string.
    EXPECT_EQ(Global("p0"), "");
    EXPECT_EQ(Global("p1"), "300.000");
    // The terminator is dropped from the last item as well, and an index past the last item gives
    // empty.
    EXPECT_EQ(Global("p2"), "1");
    EXPECT_EQ(Global("p3"), "");
    // An empty field between two commas comes back as an empty item, not as the next value.
    EXPECT_EQ(Global("e2"), "");
}

TEST_P(KYROExtensionTest, SetPointsAndDefaults) {
    Run("KYRO", R"(kept = ""
Function main(cmd){
  Global kept
  SetTemperature("1.5, 10, 0")
  SetField(10000)
  SetField(-20, 7)
  HoldOffAdvisory()
  HoldOffAdvisory(30)
  SetChamber(4)
  Load "unchanged"
  SetAdvisory()
  kept = Answer
}
)");
    EXPECT_EQ(prompt.Messages, QStringList());
    // Only the first number of "1.5, 10, 0" reaches the host. SetField without a rate sends rate
    // 1000 before the field, and an explicit rate is sent first in the same way. HoldOffAdvisory
    // with no argument asks for 72000. SetAdvisory sends nothing.
    EXPECT_EQ(fake->Calls, (QStringList{"active 1.5", "rate 1000", "field 10000", "rate 7", "field -20",
                                        "holdoff 72000", "holdoff 30", "chamber 4"}));
    // Neither SetChamber nor SetAdvisory overwrites Answer.
    EXPECT_EQ(Global("kept"), "unchanged");
}

TEST_P(KYROExtensionTest, FailuresBecomeScriptErrorsWithTheirTexts) {
    const struct {
        const char* line;
        bool fail;
        const char* message;
    } cases[] = {
        {"SetChamber(6)", false, "Unknown chamber operation attempted: 6"},
        {"SetChamber(-1)", false, "Unknown chamber operation attempted: -1"},
        {"GetTemperature()", true, "Could not read the KYRO temperature: boom"},
        {"GetDat(130)", true, "Could not read getdat channel #2, Perhaps it's open?: boom"},
        {"SlowGetDat(19)", true, "Could not do a slow getdat on channel #19: boom"},
    };
    // Each case runs separately, so exactly one prompt message must come from its one line. Fail
    // is set per case, which makes the getters throw "boom" and that text appear at the end of the
    // script error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        fake->Fail = c.fail;
        prompt.Messages.clear();
        Run("KYRO", QStringLiteral("Function main(cmd){\n  %1\n}\n").arg(QLatin1String(c.line)));
        // A failing instruction produces one prompt message and no exception out of Run.
        ASSERT_EQ(prompt.Messages.size(), 1);
        EXPECT_TRUE(prompt.Messages[0].contains(QLatin1String(c.message))) << qPrintable(prompt.Messages[0]);
    }
    // The same text also goes to ErrorLog.txt.
    EXPECT_TRUE(Log().contains("Unknown chamber operation attempted: 6")) << qPrintable(Log());
}

TEST_P(KYROExtensionTest, GetDatReadsTheItemFastOrFresh) {
    Run("KYRO", R"(f = 0
s = 0
Function main(cmd){
  Global f, s
  f = GetDat(19)
  s = SlowGetDat(19)
}
)");
    // The fast read passes bFresh false and the slow read passes true, per the fake's 1000 offset.
    EXPECT_EQ(Global("f"), "19");
    EXPECT_EQ(Global("s"), "1019");
}

// Also through the extensions derived from this one: the end of the run
// reaches the host level once.
TEST_P(KYROExtensionTest, SystemParameterIsPutBackOnceWithItsFirstValue) {
    // He3Script and Calibration build on KYRO, so the same restore has to happen once through each
    // of the three link names.
    for (const char* link : {"KYRO", "He3Script", "Calibration"}) {
        SCOPED_TRACE(link);
        fake->Calls.clear();
        // Old values are set again each round, because the previous round's restore wrote them
        // back.
        fake->TPF[{10, 4, 2}] = 0.5;
        fake->TPF[{10, 4, 3}] = 0.25;
        Run(QString::fromLatin1(link), R"(Function main(cmd){
  SendSysTPF(10, 4, 2, 1.5)
  SendSysTPF(10, 4, 3, 8)
  SendSysTPF(10, 4, 2, 3)
}
)");
        EXPECT_EQ(prompt.Messages, QStringList());
        // The old value is read only the first time a triple is sent, so the third send has no
        // read. At the end, triples are restored in reverse order of first use (10,4,3 before
        // 10,4,2), each with the value read first.
        EXPECT_EQ(fake->Calls, (QStringList{"read 10,4,2", "write 10,4,2=1.5", "read 10,4,3", "write 10,4,3=8",
                                            "write 10,4,2=3", "write 10,4,3=0.25", "write 10,4,2=0.5"}));
        // Nothing is left to restore when the engine goes.
        fake->Calls.clear();
        // Destroying the engine after a normal end writes nothing more, so the end-of-run restore
        // also cleared the saved values.
        engine.reset();
        EXPECT_EQ(fake->Calls, QStringList());
    }
}

// tsGenFailure makes WaitForTempStable fail the run with EWizScriptRunError.
TEST_P(KYROExtensionTest, SystemParameterIsPutBackWhenAWaitFailsTheRun) {
    fake->TPF[{1, 2, 3}] = 9;
    fake->TempStatus = tsGenFailure;
    Compile("KYRO", R"(Function main(cmd){
  SendSysTPF(1, 2, 3, 4)
  SendSysTPF(1, 2, 3, 5)
  WaitForTempStable()
}
)");
    try {
        engine->RunScript("cmd");
        FAIL() << "no error";
    } catch (const EWizScriptRunError& x) {
        EXPECT_EQ(x.Message(), "Temperature control error");
    }
    // The old value 9 is restored even though the run stopped with an error, and only once after
    // two writes.
    EXPECT_EQ(fake->Calls, (QStringList{"read 1,2,3", "write 1,2,3=4", "write 1,2,3=5", "write 1,2,3=9"}));
}

TEST_P(KYROExtensionTest, SystemParameterIsPutBackWhenTheRunNeverReachesItsEnd) {
    fake->TPF[{1, 2, 3}] = 9;
    Compile("KYRO", R"(Function main(cmd){
  SendSysTPF(1, 2, 3, 4)
  WaitForTempStable()
}
)");
    // rmStart returns while the script is still waiting, because the fake's status stays
    // tsChasing.
    ASSERT_TRUE(engine->Run(rmStart)); // waiting, and then dropped
    engine.reset();
    // Engine destruction performs the restore the run never reached.
    EXPECT_EQ(fake->Calls, (QStringList{"read 1,2,3", "write 1,2,3=4", "write 1,2,3=9"}));
}

TEST_P(KYROExtensionTest, UnreadableOrUnwritableParametersDoNotStopTheOthers) {
    // 7,7,7 reads as no number; the old value 2 of 1,1,1 cannot be written back.
    fake->TPF[{1, 1, 1}] = 2;
    fake->TPF[{2, 2, 2}] = 3;
    // Any write of 2 throws, so only restoring 1,1,1 fails.
    fake->FailingValues << 2;
    Compile("KYRO", R"(Function main(cmd){
  SendSysTPF(2, 2, 2, 30)
  SendSysTPF(7, 7, 7, 70)
  SendSysTPF(7, 7, 7, 71)
  SendSysTPF(1, 1, 1, 10)
}
)");
    try {
        engine->RunScript("cmd");
        FAIL() << "no error";
    } catch (const EWizScriptRunError& x) {
        // The failed restore is reported as the run's error, but only after the restores that
        // follow it have been tried.
        EXPECT_EQ(x.Message(), "Could not restore system parameter 1,1,1: no answer");
    }
    EXPECT_EQ(prompt.Messages, QStringList());
    // 7,7,7 is read once, gives -1, and is never written back. The failed write of 2 to 1,1,1 does
    // not show because the fake throws first, and 2,2,2=3 is still written after it.
    EXPECT_EQ(fake->Calls, (QStringList{"read 2,2,2", "write 2,2,2=30", "read 7,7,7", "write 7,7,7=70",
                                        "write 7,7,7=71", "read 1,1,1", "write 1,1,1=10", "write 2,2,2=3"}));
    // The unreadable parameter gets a log line instead of an error.
    EXPECT_TRUE(Log().contains("System parameter 7,7,7 could not be read; it will not be restored"))
        << qPrintable(Log());
    EXPECT_TRUE(Log().contains("Could not restore system parameter 1,1,1: no answer")) << qPrintable(Log());
}

// Runs a script whose global r takes the answer of a wait, and measures the
// run on the manual clock.
class KYROWaitTest : public KYROExtensionTest {
protected:
    // Puts lines into main after declaring r and copies Answer into r after them. The elapsed
    // manual-clock time of the whole run is kept in elapsedMs.
    QString Wait(const QString& lines) {
        // The manual clock only moves when the code under test waits, so elapsedMs is the wait
        // time the extension asked for.
        const qint64 start = clock.MonotonicMs();
        Run("KYRO", "r = 0\nFunction main(cmd){\n  Global r\n" + lines + "\n  r = Answer\n}\n");
        elapsedMs = clock.MonotonicMs() - start;
        return Global("r");
    }
    qint64 elapsedMs = 0;
};

TEST_P(KYROWaitTest, TemperatureIsStableOnlyAfterTheGraceTime) {
    fake->TempStatus = tsStable;
    EXPECT_EQ(Wait("  WaitForTempStable(60)"), "102");
    // A stable status is accepted only after about 15 s of grace, and then the answer is 102.
    EXPECT_GT(elapsedMs, 15000);
    EXPECT_LT(elapsedMs, 16000);

    // Status bits above the low seven do not hide a stable temperature.
    fake->TempStatus = TTempStatusCode(tsStable | 0x80);
    EXPECT_EQ(Wait("  WaitForTempStable(60)"), "102");

    // A status that never becomes stable waits out the full 60 s and answers 6.
    fake->TempStatus = tsChasing;
    EXPECT_EQ(Wait("  WaitForTempStable(60)"), "6");
    EXPECT_GE(elapsedMs, 60000);
    EXPECT_LT(elapsedMs, 61000);
    EXPECT_EQ(prompt.Messages, QStringList());
}

TEST_P(KYROWaitTest, FieldIsStableWithinItsTolerance) {
    const struct {
        const char* setField;
        double field;
        int status;
        const char* answer;
    } cases[] = {
        {"SetField(10000)", 9991, 1, "104"}, // tolerance 10
        {"SetField(10000)", 9989, 1, "6"},
        {"SetField(100)", 95.5, 1, "104"}, // tolerance 5
        {"SetField(100)", 94.9, 1, "6"},
        {"SetField(-10000)", -9991, 1, "104"}, // a negative set point has the same tolerance
        {"SetField(10000)", 10000, 4, "6"},    // driven, not yet persistent
    };
    // Tolerance 10 at 10000 but 5 at 100 shows it is not one fixed fraction of the set point.
    // Magnet status 1 is needed in addition to being in tolerance.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setField) + " at " + std::to_string(c.field));
        fake->Field = c.field;
        fake->Magnet = c.status;
        EXPECT_EQ(Wait(QStringLiteral("  %1\n  WaitForFieldStable(30)").arg(QLatin1String(c.setField))),
                  QLatin1String(c.answer));
        // Like the temperature, an accepted field is also held for over 15 s first.
        if (QLatin1String(c.answer) == QLatin1String("104")) {
            EXPECT_GT(elapsedMs, 15000);
        }
    }
    EXPECT_EQ(prompt.Messages, QStringList());
}

TEST_P(KYROWaitTest, ChamberIsDoneAtTheStatusOfItsOperation) {
    // The status each chamber operation 0 to 5 ends in, in command order.
    const int expected[] = {3, 1, 2, 8, 9, 7};
    for (int command = 0; command < 6; ++command) {
        SCOPED_TRACE(command);
        fake->Chamber = expected[command];
        EXPECT_EQ(Wait(QStringLiteral("  SetChamber(%1)\n  WaitForChamberDone(5)").arg(command)), "105");
        EXPECT_LT(elapsedMs, 1000);
        // The next command's status counts as not done, so the wait runs its 5 s and answers 6.
        fake->Chamber = expected[(command + 1) % 6];
        EXPECT_EQ(Wait(QStringLiteral("  SetChamber(%1)\n  WaitForChamberDone(5)").arg(command)), "6");
    }
}

TEST_P(KYROWaitTest, FailuresSeenWhileWaitingEndTheRun) {
    const struct {
        const char* lines;
        int temp, magnet, chamber;
        const char* className;
        const char* message;
    } cases[] = {
        {"  WaitForTempStable()", tsImpCooling, 0, 0, "EWizScriptRunError", "Temperature control error"},
        {"  SetField(5)\n  WaitForFieldStable()", 0, 8, 0, "EWizScriptRunError", "Magnet error"},
        {"  SetField(5)\n  WaitForFieldStable()", 0, 15, 0, "EWizScriptRunError", "Magnet error"},
        {"  SetChamber(5)\n  WaitForChamberDone()", 0, 0, 14, "Exception", "High Vacuum error"},
        {"  SetChamber(0)\n  WaitForChamberDone()", 0, 0, 15, "Exception", "General failure in gas control system"},
    };
    // Temperature and magnet failures throw EWizScriptRunError. The chamber statuses 14 and 15
    // throw a plain Exception with their own texts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        fake->TempStatus = TTempStatusCode(c.temp);
        fake->Magnet = c.magnet;
        fake->Chamber = c.chamber;
        try {
            Wait(QLatin1String(c.lines));
            ADD_FAILURE() << "no error";
        } catch (const Exception& x) {
            // ClassName distinguishes the two exception types, since both are caught as Exception.
            EXPECT_EQ(x.ClassName(), QLatin1String(c.className));
            EXPECT_EQ(x.Message(), QLatin1String(c.message));
        }
    }
}

TEST_P(KYROWaitTest, AdvisoryResumesWithFiveAndHoldsOffOnce) {
    // 3 is skipped, -1 means nothing yet and polling goes on, and the first 7 ends the wait.
    fake->Advisories = {3, -1, 7, 7, 7};
    EXPECT_EQ(Wait("  WaitForAdvisory(7, 600)\n  ReleaseAdvisory()"), "5");
    EXPECT_EQ(fake->Calls, (QStringList{"holdoff 600", "release 7"}));
    // The wait stops at the first 7, leaving the last two queued.
    EXPECT_EQ(fake->Advisories, (QList<int>{7, 7}));

    // Without a hold-off period none is asked for.
    fake->Calls.clear();
    EXPECT_EQ(Wait("  WaitForAdvisory(7)"), "5");
    EXPECT_EQ(fake->Calls, QStringList());
}

} // namespace

// Both fixtures are instantiated under each of the fixture's settings.
QUELVO_UNDER_BOTH_SETTINGS(KYROExtensionTest);
QUELVO_UNDER_BOTH_SETTINGS(KYROWaitTest);
