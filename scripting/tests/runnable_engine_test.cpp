#include "platform/testing/test_support.h"
#include "scripting/script_extension_classes.h"
#include "scripting/tests/script_test_support.h"

#include <QRegularExpression>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>

using namespace TimedMessageBox;

namespace {

// An extension that tells which link name made it, counts its polls and the
// end-of-script calls, and can be told to fail in either.
class TLinkedExtension : public TTestExtension {
public:
    TLinkedExtension(TBasicScriptEngine* engine, QString className)
        : TTestExtension(engine), ClassName(std::move(className)) {}

    TScriptValue ExecuteInstr(int instruction, int n) override {
        if (instruction == END_OF_SCRIPT) {
            ++EndOfScriptCalls;
            if (FailAtEnd)
                throw EWizScriptRunError(QStringLiteral("end failed in ") + ClassName);
        }
        return TTestExtension::ExecuteInstr(instruction, n);
    }
    TScriptValue QueryEvent(int event) override {
        ++Polls;
        if (EventSource)
            return TScriptValue(qint64(EventSource()));
        return TTestExtension::QueryEvent(event);
    }

    QString ClassName;
    int EndOfScriptCalls = 0;
    int Polls = 0;
    bool FailAtEnd = false;
    std::function<int()> EventSource; // raises to make the poll fail
};

class RunnableEngine : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        engine = std::make_unique<TRunnableEngine>();
        engine->SetErrorPrompt(&prompt);
        for (const auto& c : ScriptExtensionClasses) {
            const QString className = QString::fromLatin1(c.ClassName);
            ASSERT_TRUE(RegisterScriptExtensionFactory(QString::fromLatin1(c.LinkName),
                                                       [this, className](TBasicScriptEngine* e) {
                                                           auto x = std::make_shared<TLinkedExtension>(e, className);
                                                           Created.push_back(x);
                                                           return x;
                                                       }));
        }
    }
    void TearDown() override {
        engine.reset();
        ResetScriptExtensionFactories();
        ScriptFixture::TearDown();
    }
    QStringList CreatedClasses() const {
        QStringList names;
        for (const auto& c : Created)
            names << c->ClassName;
        return names;
    }
    void EngineCompile(const QString& script) { engine->ReadScript(WriteFile(QStringLiteral("linked.wsc"), script)); }
    QString LinkError(const QString& list) {
        try {
            engine->LinkExtensions(list);
        } catch (const Exception& e) {
            return e.Message();
        }
        return QStringLiteral("<linked>");
    }

    std::unique_ptr<TRunnableEngine> engine;
    std::vector<std::shared_ptr<TLinkedExtension>> Created;
};

TEST_F(RunnableEngine, LinksTheNamedExtensionsInListOrder) {
    const struct {
        const char* list;
        QStringList classes;
    } cases[] = {
        {"kyro, WIZARDFORM", {"TKYROExtension", "TWizardFormExtension"}},
        {"kyro WizardForm", {"TKYROExtension", "TWizardFormExtension"}},
        {"He3Script,KYRO", {"THe3ScriptExtension", "TKYROExtension"}},
        {"KYRO,,He3Script", {"TKYROExtension", "THe3ScriptExtension"}},
        {"CapThermometer,CapThermometer", {"TCapThermometerExtension", "TCapThermometerExtension"}},
        {"Calibration,CalTableDB,DataFileScript,CfgFileScript",
         {"TCalibrationExtension", "TCalTableDBExtension", "TDataFileScriptExtension", "TCfgFileScriptExtension"}},
        {"", {}},
        {" , ", {}},
    };
    for (const auto& c : cases) {
        Created.clear();
        engine->LinkExtensions(QString::fromLatin1(c.list));
        EXPECT_EQ(CreatedClasses(), c.classes) << c.list;
        EXPECT_EQ(engine->NumExtensions(), c.classes.size()) << c.list;
    }
}

TEST_F(RunnableEngine, NumbersAndNamesFollowLinkOrder) {
    engine->LinkExtensions(QStringLiteral("KYRO, WizardForm, KYRO"));
    const int count = TTestExtension::eCount;
    // The first of two equal extensions answers every word.
    EXPECT_EQ(engine->ParseExtendedInstruction(QStringLiteral("Record")), 35);
    EXPECT_EQ(engine->ParseExtendedInstruction(QStringLiteral("Wait")), 36);
    EXPECT_EQ(engine->ParseExtendedInstruction(QStringLiteral("Nothing")), NOT_AN_INSTRUCTION);
    EXPECT_EQ(engine->NumBasicInstructions(), 35 + 3 * count);
    // The second extension's own 0 is 35 plus the first one's count.
    EXPECT_EQ(engine->BasicInstructionString(35 + count), QStringLiteral("Record"));
    EXPECT_EQ(engine->BasicInstructionString(34), QStringLiteral("End"));
    EXPECT_EQ(engine->BasicInstructionString(engine->NumBasicInstructions()), QStringLiteral("INVALID"));
    EXPECT_EQ(engine->BasicInstructionString(-1), QStringLiteral("INVALID"));

    // Dispatch reaches the owning object: a call numbered into the second
    // extension records there only.
    EngineCompile(QStringLiteral("Function main(cmd){\nRecord(1)\n}\n"));
    EXPECT_TRUE(engine->RunScript(QStringLiteral("x")));
    EXPECT_EQ(Created[0]->Recorded, QStringList{QStringLiteral("1")});
    EXPECT_TRUE(Created[1]->Recorded.isEmpty());
    EXPECT_EQ(engine->ExecuteExtendedInstruction(35 + 3 * count, 0).AsText(), QString());
    EXPECT_THROW(engine->ExecuteExtendedInstruction(34, 0), EWizScriptRunError);
    for (const auto& c : Created)
        EXPECT_EQ(c->EndOfScriptCalls, 1);

    // A second link releases the first set before linking the new one.
    std::weak_ptr<TLinkedExtension> first = Created[0];
    Created.clear();
    engine->LinkExtensions(QStringLiteral("He3Script"));
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(engine->NumExtensions(), 1);
    EXPECT_EQ(engine->ParseExtendedInstruction(QStringLiteral("Record")), 35);
}

TEST_F(RunnableEngine, LinkErrors) {
    ASSERT_TRUE(RegisterScriptExtensionFactory(
        QStringLiteral("calibration"),
        [](TBasicScriptEngine*) -> std::shared_ptr<TNullScriptExtension> { throw Exception(QStringLiteral("boom")); }));
    ASSERT_TRUE(RegisterScriptExtensionFactory(QStringLiteral("CalTableDB"), nullptr));
    EXPECT_FALSE(RegisterScriptExtensionFactory(QStringLiteral("Foo"), nullptr));
    const struct {
        const char* list;
        const char* error;
    } cases[] = {
        {"Foo", "Unsupported Wizard Script extension \"Foo\"\nfound in ZVScripting.ini file."},
        {"KYRO, WizardForm2", "Unsupported Wizard Script extension \"WizardForm2\"\nfound in ZVScripting.ini file."},
        {"KYRO,Calibration", "TCalibrationExtension failed during creation: boom"},
        {"CalTableDB", "TCalTableDBExtension failed during creation: this program has no such extension"},
        {"KYRO,KYRO,KYRO,KYRO,KYRO,KYRO,KYRO,KYRO,KYRO",
         "Too many Wizard Script extensions (9) found in ZVScripting.ini file: at most 8 can be linked."},
    };
    for (const auto& c : cases) {
        Created.clear();
        EXPECT_EQ(LinkError(QString::fromLatin1(c.list)), QString::fromUtf8(c.error)) << c.list;
        // Nothing stays linked after a failed link.
        EXPECT_EQ(engine->NumExtensions(), 0) << c.list;
    }
    EXPECT_EQ(LinkError(QStringLiteral("KYRO,KYRO,KYRO,KYRO,KYRO,KYRO,KYRO,KYRO")), QStringLiteral("<linked>"));
}

// A program registers its extensions at start-up; a link name no class has
// must stop the start in every build, not only where asserts are compiled in.
TEST_F(RunnableEngine, AnExtensionThatCannotRegisterRaises) {
    const TScriptExtensionFactory factory = [](TBasicScriptEngine* e) { return std::make_shared<TTestExtension>(e); };
    try {
        RegisterScriptExtension(QStringLiteral("WizardForm2"), factory);
        ADD_FAILURE() << "a link name no class has was registered";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The script extension \"WizardForm2\" cannot be registered: no extension "
                                              "class has that link name"));
    }
    EXPECT_NO_THROW(RegisterScriptExtension(QStringLiteral(" wizardform "), factory));
    EXPECT_EQ(LinkError(QStringLiteral("WizardForm")), QStringLiteral("<linked>"));
}

// The factory table and the error prompt's factory are process-wide: a reset
// between tests leaves neither a test's extensions nor its dialog behind.
TEST(ScriptProcessWide, ResetLeavesNoFactoryBehind) {
    for (const auto& c : ScriptExtensionClasses)
        RegisterScriptExtension(QString::fromLatin1(c.LinkName),
                                [](TBasicScriptEngine* e) { return std::make_shared<TTestExtension>(e); });
    SetScriptErrorPromptFactory([] {
        auto prompt = std::make_unique<TScriptedPrompt>();
        prompt->Answers = {tmbRetry};
        return prompt;
    });
    EXPECT_EQ(CreateScriptErrorPrompt()->Show(FATAL_ERROR_MESSAGE, QStringLiteral("x"), 0), tmbRetry);

    testing_support::ResetProcessWide();
    for (int i = 0; i < kScriptExtensionClassCount; ++i)
        EXPECT_FALSE(ScriptExtensionFactory(i)) << ScriptExtensionClasses[i].LinkName;
    // Back to the headless prompt, which aborts.
    EXPECT_EQ(CreateScriptErrorPrompt()->Show(FATAL_ERROR_MESSAGE, QStringLiteral("x"), 0), tmbAbort);
}

TEST_F(RunnableEngine, WithoutExtensionsTheScriptDoesNotRun) {
    engine->LinkExtensions(QString());
    try {
        EngineCompile(QStringLiteral("Function main(cmd){\nRecord(1)\n}\n"));
        ADD_FAILURE() << "an extension word compiled without extensions";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().endsWith(QLatin1String("In line 2: Unknown instruction: Record")))
            << e.Message().toStdString();
    }
    EngineCompile(QStringLiteral("x = 1\nFunction main(cmd){\nGlobal x\nx = 2\nWriteToErrorLog \"ran\"\n}\n"));
    EXPECT_FALSE(engine->RunScript(QStringLiteral("cmd")));
    EXPECT_EQ(engine->GetDataValue(engine->GetData(QStringLiteral("x"))).AsText(), QStringLiteral("1"));
    EXPECT_TRUE(ErrorLogLines().isEmpty());
    EXPECT_FALSE(engine->m_bAborted);
}

TEST_F(RunnableEngine, WaitsOnTheManualClockWhileEventsAndIdleTasksRun) {
    engine->LinkExtensions(QStringLiteral("WizardForm"));
    const qint64 start = clock.MonotonicMs();
    Created[0]->EventSource = [&] { return clock.MonotonicMs() - start >= 2000 ? 7 : 0; };
    int timerTicks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++timerTicks; });
    timer.start(0);
    EngineCompile(QStringLiteral(R"(ticks = 0
Function main(cmd){
  Global ticks
  OnIdle Tick
  Wait(7)
  Record(Answer, ticks)
  End
Tick:
  ticks = ticks + 1
  Return
}
)"));
    EXPECT_TRUE(engine->RunScript(QStringLiteral("cmd")));
    EXPECT_EQ(Created[0]->Recorded, QStringList{QStringLiteral("7|8")});
    EXPECT_EQ(Created[0]->Polls, 8);
    EXPECT_EQ(clock.MonotonicMs() - start, 2000);
    EXPECT_GE(timerTicks, 8);
    EXPECT_EQ(engine->m_LastResume, 7);
    EXPECT_FALSE(engine->m_bAborted);
}

TEST_F(RunnableEngine, EveryExtensionHearsTheEndWhenPollingOrEndingFails) {
    engine->LinkExtensions(QStringLiteral("KYRO, He3Script, WizardForm"));
    Created[0]->EventSource = []() -> int { throw EWizScriptRunError(QStringLiteral("poll failed")); };
    Created[1]->FailAtEnd = true;
    EngineCompile(QStringLiteral("Function main(cmd){\nWait(4)\nRecord(\"resumed\")\n}\n"));
    try {
        engine->RunScript(QStringLiteral("cmd"));
        ADD_FAILURE() << "the poll error did not reach the caller";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("poll failed"));
    }
    for (const auto& c : Created)
        EXPECT_EQ(c->EndOfScriptCalls, 1) << c->ClassName.toStdString();
    EXPECT_TRUE(Created[0]->Recorded.isEmpty());

    // A run that ends well still reports the first failure of the end calls,
    // after every extension had it.
    for (const auto& c : Created)
        c->EndOfScriptCalls = 0;
    Created[0]->EventSource = [] { return 4; };
    try {
        engine->RunScript(QStringLiteral("cmd"));
        ADD_FAILURE() << "the end error did not reach the caller";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("end failed in THe3ScriptExtension"));
    }
    for (const auto& c : Created)
        EXPECT_EQ(c->EndOfScriptCalls, 1) << c->ClassName.toStdString();
    EXPECT_EQ(Created[0]->Recorded, QStringList{QStringLiteral("resumed")});
}

TEST_F(RunnableEngine, ExtensionListFromTheSettingsFile) {
    EXPECT_EQ(ReadScriptExtensionList(), QString());
    const struct {
        const char* text;
        const char* list;
    } cases[] = {
        {"[Command Line Arguments]\r\nExtensions=KYRO,He3Script,WizardForm\r\n", "KYRO,He3Script,WizardForm"},
        {"[command line arguments]\nEXTENSIONS = KYRO,,He3Script\n", "KYRO,,He3Script"},
        {"[Other]\nExtensions=KYRO\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        WriteFile(QStringLiteral("ZVScripting.ini"), QString::fromLatin1(c.text));
        EXPECT_EQ(ReadScriptExtensionList(), QString::fromLatin1(c.list)) << c.text;
    }
    QFile::remove(QStringLiteral("ZVScripting.ini"));
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("ZVScripting.ini")));
    EXPECT_EQ(ReadScriptExtensionList(), QString());
}

} // namespace

namespace {

TEST_F(RunnableEngine, ScriptFromMemoryCompilesAsFromItsFile) {
    const QString text =
        QStringLiteral("x = 5\n#include \"inc.wsc\"\nFunction main(cmd){\nGlobal x\nCall twice()\n}\n");
    WriteFile(QStringLiteral("inc.wsc"), QStringLiteral("Function twice(){\nGlobal x\nx = x * 2\n}\n"));
    const QString path = WriteFile(QStringLiteral("mem.wsc"), text);
    engine->ReadScript(path);
    std::vector<std::pair<int, QString>> fromFile;
    for (const TStep& s : engine->Program().InstrList)
        fromFile.emplace_back(s.Instruction, s.Operand.Value.AsText());
    engine->ReadScriptText(path, text);
    std::vector<std::pair<int, QString>> fromMemory;
    for (const TStep& s : engine->Program().InstrList)
        fromMemory.emplace_back(s.Instruction, s.Operand.Value.AsText());
    EXPECT_EQ(fromMemory, fromFile);
    EXPECT_EQ(engine->Program().FileNames.size(), 2);
    try {
        engine->ReadScriptText(QStringLiteral("/nowhere/mem.wsc"), QStringLiteral("x = 1\n}\n"));
        ADD_FAILURE() << "compiled";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message() ==
                    QLatin1String("While compiling file /nowhere/mem.wsc\rIn line 2: Unmatched right brace"))
            << e.Message().toStdString();
    }
}

} // namespace

namespace {

// Counts the times the engine lets the thread's events run, and plays the
// window's part at a given count.
class TCountingPump : public IScriptEventPump {
public:
    void ProcessEvents() override {
        ++Events;
        if (const auto it = Actions.find(Events); it != Actions.end())
            it->second();
    }
    void Wait(int ms) override {
        // A run that never ends fails instead of waiting for ever.
        if (++Waits > kMaxWaits)
            throw EWizScriptRunError(QStringLiteral("the run never ended"));
        platform::Clock().SleepMs(ms);
    }
    static constexpr int kMaxWaits = 2000;
    int Waits = 0;
    int Events = 0;
    std::map<int, std::function<void()>> Actions;
};

class ComputingScript : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        runner->SetEventPump(&pump);
        runner->SetStepLimit(qint64(1) << 26); // a run the abort misses fails instead of running for ever
    }
    TCountingPump pump;
};

TEST_F(ComputingScript, EventsRunWhileAScriptComputes) {
    const QString endless = QStringLiteral("Function main(cmd){\nWhile (1) {\n}\n}\n");
    // The clock stands still: every kStepsBetweenEvents steps.
    runner->SetStepLimit(3 * TRunnableEngine::kStepsBetweenEvents + 100);
    Compile(endless);
    EXPECT_THROW(runner->RunScript(QStringLiteral("cmd")), EWizScriptRunError);
    EXPECT_EQ(pump.Events, 3);

    // The clock moves (each loop a millisecond): at the first pause
    // kComputingEventsIntervalMs after the last events, long before the count.
    static_assert(TRunnableEngine::kComputingEventsIntervalMs * 3 < TBasicScriptEngine::kStepsPerPause);
    pump.Events = 0;
    runner->SetStepLimit(5 * TBasicScriptEngine::kStepsPerPause + 100);
    Compile(QStringLiteral("Function main(cmd){\nWhile (1) {\nAdvance(1)\n}\n}\n"));
    EXPECT_THROW(runner->RunScript(QStringLiteral("cmd")), EWizScriptRunError);
    EXPECT_EQ(pump.Events, 5);
}

TEST_F(ComputingScript, AnAbortAskedWhileTheScriptComputesTakesTheAbortPath) {
    const QString loopThenCleanUp = QStringLiteral("Function main(cmd){\nWhile (1) {\n}\n}\n"
                                                   "OnAbort:\nRecord(\"cleanup\")\n");
    const QString cleanUpLoops = QStringLiteral("Function main(cmd){\nWhile (1) {\n}\n}\n"
                                                "OnAbort:\nRecord(\"cleanup\")\nWhile (1) {\n}\n");
    // An idle task that never returns while the script waits for event 4.
    const QString idleTaskLoops = QStringLiteral("Function main(cmd){\nOnIdle Spin\nWait(4)\nRecord(\"resumed\")\n"
                                                 "End\nSpin:\nWhile (1) {\n}\nReturn\n}\n"
                                                 "OnAbort:\nRecord(\"cleanup\")\n");
    TRunnableEngine& engine = *runner;
    TTestExtension& ext = *extension;
    const struct {
        const char* name;
        QString script;
        std::map<int, std::function<void()>> actions; // by the count of events run
        QStringList recorded;
        int events;
    } cases[] = {
        {"request", loopThenCleanUp, {{1, [&] { engine.RequestAbort(); }}}, {"cleanup"}, 1},
        {"the extension's window", loopThenCleanUp, {{2, [&] { ext.AbortRequests = 1; }}}, {"cleanup"}, 2},
        // The operator's Abort again while the abort code computes ends the run there.
        {"twice",
         cleanUpLoops,
         {{1, [&] { engine.RequestAbort(); }}, {2, [&] { ext.AbortRequests = 1; }}},
         {"cleanup"},
         2},
        {"terminate", loopThenCleanUp, {{1, [&] { engine.Terminate(); }}}, {}, 1},
        // The waiting loop runs the events once before the idle task starts.
        {"idle task", idleTaskLoops, {{2, [&] { engine.RequestAbort(); }}}, {"cleanup"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QStringLiteral("ErrorLog.txt"));
        extension->Recorded.clear();
        pump.Events = 0;
        pump.Actions = c.actions;
        Compile(c.script);
        EXPECT_TRUE(runner->RunScript(QStringLiteral("cmd")));
        EXPECT_EQ(extension->Recorded, c.recorded);
        EXPECT_EQ(pump.Events, c.events);
        EXPECT_TRUE(runner->m_bAborted);
        EXPECT_FALSE(runner->Running());
        EXPECT_TRUE(prompt.Messages.isEmpty()) << prompt.Messages.join(QLatin1Char('\n')).toStdString();
        const QStringList log = ErrorLogLines();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().endsWith(QLatin1String(" : *** Script Aborted ***"))) << log.last().toStdString();
    }
}

} // namespace

namespace {

// ---------------------------------------------------------- the abort code

// Runs a wizard with an abort code, playing the window's and the operator's
// part through the pump (by the count of events run) and the prompt.
class AbortCode : public ComputingScript {
protected:
    struct TRun {
        QStringList recorded;
        QStringList log;
    };
    TRun Run(const QString& script, std::map<int, std::function<void()>> actions = {}) {
        QFile::remove(QStringLiteral("ErrorLog.txt"));
        extension->Recorded.clear();
        pump.Events = 0;
        pump.Waits = 0;
        pump.Actions = std::move(actions);
        Compile(script);
        EXPECT_TRUE(runner->RunScript(QStringLiteral("cmd")));
        EXPECT_TRUE(runner->m_bAborted);
        EXPECT_FALSE(runner->Running());
        EXPECT_FALSE(runner->Aborting());
        TRun run{extension->Recorded, ErrorLogLines()};
        // The run ends once, aborted, whatever the abort code met.
        EXPECT_EQ(run.log.filter(QStringLiteral(" : *** Script Aborted ***")).size(), 1)
            << run.log.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(!run.log.isEmpty() && run.log.last().endsWith(QLatin1String(" : *** Script Aborted ***")));
        return run;
    }
    // The retry point after f() lies in the main code: a Retry that resumed
    // it would record "main" again.
    static QString Wizard(const char* main, const char* abortCode) {
        return QStringLiteral("Function f(){\n}\nFunction main(cmd){\nCall f()\nRecord(\"main\")\n") +
               QString::fromUtf8(main) + QStringLiteral("\nRecord(\"main goes on\")\n}\nOnAbort:\n") +
               QString::fromUtf8(abortCode);
    }
    // Waits for its event, then for one that never comes (its time-out
    // answers), and ends at the end of the code.
    static constexpr const char* kWaitingAbortCode =
        "Record(\"abort code\")\nWait(3, 5)\nRecord(\"waited\", Answer)\nWait(4, 1)\nRecord(\"timed out\", Answer)\n";
};

// However the run aborts, its abort code runs once and reaches its last line
// across its waits, each ended by its own event; the main code never goes
// on, whatever the prompt answers later.
TEST_F(AbortCode, RunsOnceAcrossItsWaitsWhateverAbortedTheRun) {
    TRunnableEngine& engine = *runner;
    const struct {
        const char* name;
        const char* main;
        std::deque<int> events; // the extension's answers to the polls
        std::map<int, std::function<void()>> actions;
        std::deque<TTMBReturnValues> answers;
        int prompts;
    } cases[] = {
        {"event 2 while waiting", "Wait(4)", {2, 3}, {}, {}, 0},
        {"a request while waiting", "Wait(4)", {0, 3}, {{1, [&] { engine.RequestAbort(); }}}, {}, 0},
        {"a request while computing", "While (1) {\n}", {3}, {{1, [&] { engine.RequestAbort(); }}}, {}, 0},
        {"an extension's abort", "AbortScript()", {3}, {}, {}, 0},
        {"a run-time error answered Abort", "Fail(\"boom\")", {3}, {}, {tmbAbort, tmbRetry, tmbRetry}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.Messages.clear();
        prompt.Answers = c.answers;
        extension->Events = c.events;
        const TRun run = Run(Wizard(c.main, kWaitingAbortCode), c.actions);
        EXPECT_EQ(run.recorded, (QStringList{"main", "abort code", "waited|3", "timed out|6"}));
        EXPECT_EQ(prompt.Messages.size(), c.prompts) << prompt.Messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(run.log.filter(QStringLiteral("Code inaccessible")).isEmpty())
            << run.log.join(QLatin1Char('\n')).toStdString();
    }
}

// An error in the abort code, before or after a wait, ends the run without
// asking: nothing retries or ignores into the main code. The log tells the
// error; the end of the code (an empty abort code) is no error.
TEST_F(AbortCode, ItsErrorEndsTheRunWithoutThePrompt) {
    const struct {
        const char* name;
        const char* abortCode;
        QStringList recorded;
        const char* logged; // the error's line, without its address
    } cases[] = {
        {"after its wait",
         "Record(\"abort code\")\nWait(3, 5)\nFail(\"late\")\nRecord(\"not reached\")\n",
         {"main", "abort code"},
         ":late"},
        {"before a wait",
         "Record(\"abort code\")\nFail(\"early\")\nWait(3, 5)\nRecord(\"not reached\")\n",
         {"main", "abort code"},
         ":early"},
        {"a failing expression",
         "Record(\"abort code\")\nWait(3, 5)\nLoad 1 / 0\nRecord(\"not reached\")\n",
         {"main", "abort code"},
         ":Divide by zero attempted"},
        {"empty", "", {"main"}, nullptr},
        {"ended by End after a wait",
         "Wait(3, 5)\nRecord(\"waited\")\nEnd\nRecord(\"not reached\")\n",
         {"main", "waited"},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The main code's error is answered Abort; every later question would be answered Retry.
        prompt.Messages.clear();
        prompt.Answers = {tmbAbort, tmbRetry, tmbRetry};
        extension->Events = {3};
        const TRun run = Run(Wizard("Fail(\"boom\")", c.abortCode));
        EXPECT_EQ(run.recorded, c.recorded);
        EXPECT_EQ(prompt.Messages, QStringList{QStringLiteral("Runtime script error : boom")});
        QStringList errors; // each error's line from the colon after its address
        for (const QString& line : run.log) {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(" : \\d+(:.*)$")).match(line);
            if (m.hasMatch())
                errors << m.captured(1);
        }
        const QStringList expected = c.logged ? QStringList{":boom", c.logged} : QStringList{":boom"};
        EXPECT_EQ(errors, expected) << run.log.join(QLatin1Char('\n')).toStdString();
    }
}

// A caller whose prompt nobody sees (the headless runner) is told every
// run-time error the log keeps, in the prompt's words: the one it is asked
// about, and those nobody is asked about (an idle task's, the abort code's).
TEST_F(AbortCode, EveryLoggedErrorIsNoticedAskedOrNot) {
    QStringList notices;
    runner->SetRunErrorNotices([&](const QString& message) { notices << message; });
    prompt.Answers = {tmbAbort};
    extension->Events = {4};
    const TRun run = Run(QStringLiteral("Function main(cmd){\nOnIdle Bad\nWait(4)\nRecord(\"main\")\n"
                                        "Fail(\"boom\")\nEnd\nBad:\nLoad 1 / 0\nReturn\n}\n"
                                        "OnAbort:\nRecord(\"abort code\")\nFail(\"late\")\n"));
    EXPECT_EQ(run.recorded, (QStringList{"main", "abort code"}));
    EXPECT_EQ(prompt.Messages, QStringList{QStringLiteral("Runtime script error : boom")});
    QStringList logged; // each error's line from the text after its address
    for (const QString& line : run.log) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(" : \\d+:(.*)$")).match(line);
        if (m.hasMatch())
            logged << QStringLiteral("Runtime script error : ") + m.captured(1);
    }
    EXPECT_EQ(logged, (QStringList{"Runtime script error : Divide by zero attempted", "Runtime script error : boom",
                                   "Runtime script error : late"}));
    EXPECT_EQ(notices, logged);
    runner->SetRunErrorNotices(nullptr);
}

// Another abort while the abort code runs never starts it again: a request
// (a signal) leaves it to run on; the operator's Abort again, from the
// extension's window or its instruction, ends the run where the abort code
// stands; Terminate (a person insisting) ends it at once.
TEST_F(AbortCode, AnotherAbortNeverStartsItAgain) {
    TRunnableEngine& engine = *runner;
    TTestExtension& ext = *extension;
    const QString counting = QStringLiteral("Record(\"abort code\")\nWhile (n < 1000000) {\nn = n + 1\n}\n"
                                            "Record(\"counted\", n)\n");
    const struct {
        const char* name;
        QString abortCode;
        std::deque<int> events;
        std::map<int, std::function<void()>> actions; // the abort code starts at the first poll
        QStringList recorded;
    } cases[] = {
        {"a request while it waits",
         kWaitingAbortCode,
         {2, 0, 3},
         {{2, [&] { engine.RequestAbort(); }}},
         {"abort code", "waited|3", "timed out|6"}},
        {"a request while it computes",
         counting,
         {2},
         {{2, [&] { engine.RequestAbort(); }}},
         {"abort code", "counted|1000000"}},
        {"event 2 while it waits", kWaitingAbortCode, {2, 0, 2}, {}, {"abort code"}},
        {"its own instruction aborts",
         "Record(\"abort code\")\nAbortScript()\nRecord(\"not reached\")\n",
         {2},
         {},
         {"abort code"}},
        {"the window's abort while it computes", counting, {2}, {{2, [&] { ext.AbortRequests = 1; }}}, {"abort code"}},
        {"terminated while it waits", kWaitingAbortCode, {2}, {{2, [&] { engine.Terminate(); }}}, {"abort code"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        extension->Events = c.events;
        const TRun run = Run(QStringLiteral("n = 0\n") + Wizard("Wait(4)", "") + c.abortCode, c.actions);
        EXPECT_EQ(run.recorded, QStringList{QStringLiteral("main")} + c.recorded);
        EXPECT_TRUE(prompt.Messages.isEmpty()) << prompt.Messages.join(QLatin1Char('\n')).toStdString();
    }
}

// A run that aborted leaves nothing to the next run of the same engine,
// the script run again as it is or read again: the new run starts in its
// main code, not aborting, with no abort asked (one asked as the last run
// ended belongs to no run) and without the time-out the last abort code
// armed; its own abort runs its abort code once.
TEST_F(AbortCode, ANewRunStartsInItsMainCodeWithNothingOfTheAbortedOne) {
    TRunnableEngine& engine = *runner;
    const QString script = Wizard("Wait(4)\nRecord(\"resumed\", Answer)",
                                  "Record(\"abort code\")\nWait(3, 5)\nRecord(\"waited\", Answer)\n");
    auto runScript = [&](std::deque<int> events, std::map<int, std::function<void()>> actions) {
        QFile::remove(QStringLiteral("ErrorLog.txt"));
        prompt.Messages.clear();
        extension->Recorded.clear();
        extension->Events = std::move(events);
        pump.Events = 0;
        pump.Waits = 0;
        pump.Actions = std::move(actions);
        EXPECT_TRUE(runner->RunScript(QStringLiteral("cmd")));
        EXPECT_FALSE(runner->Running());
        EXPECT_FALSE(runner->Aborting());
        return ErrorLogLines();
    };
    for (const bool readAgain : {false, true}) {
        SCOPED_TRACE(readAgain ? "read again" : "run again");
        // The main code's wait ends by event 2, the abort code's by event 3 before its time-out.
        Compile(script);
        runScript({2, 3}, {});
        ASSERT_EQ(extension->Recorded, (QStringList{"main", "abort code", "waited|3"}));
        ASSERT_TRUE(runner->m_bAborted);
        engine.RequestAbort(); // a signal served as the run ended
        if (readAgain)
            Compile(script);

        // Ten seconds of polls before the awaited event: the old time-out would answer at five.
        std::deque<int> late(40, 0);
        late.push_back(4);
        bool running = false, aborting = true;
        QStringList log = runScript(late, {{1, [&] {
                                                running = engine.Running();
                                                aborting = engine.Aborting();
                                            }}});
        EXPECT_EQ(extension->Recorded, (QStringList{"main", "resumed|4", "main goes on"}));
        EXPECT_TRUE(running);
        EXPECT_FALSE(aborting);
        EXPECT_FALSE(runner->m_bAborted);
        EXPECT_TRUE(prompt.Messages.isEmpty()) << prompt.Messages.join(QLatin1Char('\n')).toStdString();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().endsWith(QLatin1String(" : *** Finish running script ***"))) << log.last().toStdString();

        log = runScript({0, 3}, {{1, [&] { engine.RequestAbort(); }}});
        EXPECT_EQ(extension->Recorded, (QStringList{"main", "abort code", "waited|3"}));
        EXPECT_TRUE(runner->m_bAborted);
        EXPECT_EQ(log.filter(QStringLiteral(" : *** Script Aborted ***")).size(), 1)
            << log.join(QLatin1Char('\n')).toStdString();
    }
}

// An abort asked while the run-time error's prompt waits for its answer (a
// signal served by the dialog's event loop) withdraws the prompt, and no
// answer given after it resumes the main code; an abort asked with the
// event a script waits for takes that event's place.
TEST_F(AbortCode, AnAbortWhileThePromptIsOpenWithdrawsIt) {
    TRunnableEngine& engine = *runner;
    const struct {
        const char* name;
        const char* main;
        std::function<void()> whileShown;
        std::deque<TTMBReturnValues> answers;
        std::deque<int> events;
        std::map<int, std::function<void()>> actions;
        QStringList recorded;
        int withdrawn;
    } cases[] = {
        {"answered Retry",
         "Fail(\"boom\")",
         [&] { engine.RequestAbort(); },
         {tmbRetry},
         {3},
         {},
         {"main", "abort code", "waited|3", "timed out|6"},
         1},
        {"answered Ignore",
         "Fail(\"boom\")",
         [&] { engine.RequestAbort(); },
         {tmbIgnore},
         {3},
         {},
         {"main", "abort code", "waited|3", "timed out|6"},
         1},
        {"terminated", "Fail(\"boom\")", [&] { engine.Terminate(); }, {tmbRetry}, {3}, {}, {"main"}, 1},
        {"a request with the awaited event",
         "Wait(4)",
         {},
         {},
         {4, 3},
         {{1, [&] { engine.RequestAbort(); }}},
         {"main", "abort code", "waited|3", "timed out|6"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.Withdrawn = 0;
        prompt.WhileShown = c.whileShown;
        prompt.Answers = c.answers;
        extension->Events = c.events;
        const TRun run = Run(Wizard(c.main, kWaitingAbortCode), c.actions);
        EXPECT_EQ(run.recorded, c.recorded);
        EXPECT_EQ(prompt.Withdrawn, c.withdrawn);
        EXPECT_TRUE(run.log.filter(QStringLiteral("Retrying")).isEmpty());
        EXPECT_TRUE(run.log.filter(QStringLiteral("Ignoring")).isEmpty());
    }
    prompt.WhileShown = nullptr;
}

} // namespace

namespace {

// ------------------------------------------- finishing without the windows

// The program's display goes away while the run lets the events run (the
// pump), asks the operator (an instruction, the error prompt) or runs an
// idle task: the program finishes the run from there, and the callers below
// never go on (here they are left by an exception once the run has ended).
class WithoutWindows : public AbortCode {
protected:
    // Thrown past the callers that the program never returns to.
    struct TLeft {};
    struct TFinished {
        QStringList recorded;
        QStringList log;
        bool aborted = false;
        bool running = true;
        int endsOfScript = 0;
        int windowsGone = 0;
        int serves = 0;
        bool eventLoopRan = false;
    };

    // What the program does where the display's loss is found.
    [[noreturn]] void Lose() {
        bool eventLoopRan = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&eventLoopRan] { eventLoopRan = true; }, Qt::QueuedConnection);
        int serves = 0;
        TScriptEventPumpWithoutEventLoop withoutLoop([&serves] { ++serves; });
        runner->FinishRunWithoutWindows(withoutLoop);
        finished = TFinished{extension->Recorded,
                             ErrorLogLines(),
                             runner->m_bAborted,
                             runner->Running(),
                             extension->EndOfScriptCalls,
                             extension->WindowsGoneCalls,
                             serves,
                             eventLoopRan};
        QCoreApplication::sendPostedEvents(); // nothing stays behind for the next case
        throw TLeft{};
    }

    std::optional<TFinished> finished;
};

TEST_F(WithoutWindows, TheMainCodeAbortsAndTheAbortCodeRunsToItsEndFromWhereItStands) {
    TRunnableEngine& engine = *runner;
    const std::function<void()> lose = [this] { Lose(); };
    const std::function<void()> loseWhileAborting = [this, &engine] {
        if (engine.Aborting())
            Lose();
    };
    const QString counting = QStringLiteral("Record(\"abort code\")\nWhile (n < 1000000) {\nn = n + 1\n}\n"
                                            "Record(\"counted\", n)\n");
    // An idle task that computes long enough to let the events run, once
    // `spinning` is set.
    const QString idleTaskComputes =
        QStringLiteral("spinning = 0\nn = 0\nFunction main(cmd){\nGlobal spinning\nGlobal n\nOnIdle "
                       "Spin\nRecord(\"main\")\nWait(4)\n"
                       "Record(\"main goes on\")\nEnd\nSpin:\nIf (spinning) {\nn = 0\nWhile (n < 1000000) {\n"
                       "n = n + 1\n}\n}\nReturn\n}\nOnAbort:\nspinning = 1\n") +
        kWaitingAbortCode;
    const QStringList waitedTwice{"main", "abort code", "waited|3", "timed out|6"};
    enum class At { Pump, Question, QuestionWhileAborting, Prompt };
    const struct {
        const char* name;
        QString script;
        std::deque<int> events;
        At at;
        int pumpCount; // At::Pump: the events run so far, this time included
        QStringList recorded;
    } cases[] = {
        {"the main code waits", Wizard("Wait(4)", kWaitingAbortCode), {0, 3}, At::Pump, 1, waitedTwice},
        {"the main code computes", Wizard("While (1) {\n}", kWaitingAbortCode), {3}, At::Pump, 1, waitedTwice},
        {"the main code's question", Wizard("Ask()", kWaitingAbortCode), {3}, At::Question, 0, waitedTwice},
        {"the error prompt", Wizard("Fail(\"boom\")", kWaitingAbortCode), {3}, At::Prompt, 0, waitedTwice},
        {"the main code's idle task",
         QString(idleTaskComputes).replace("spinning = 0\n", "spinning = 1\n"),
         {3},
         At::Pump,
         2,
         waitedTwice},
        // Started by event 2 at the first poll.
        {"the abort code waits", Wizard("Wait(4)", kWaitingAbortCode), {2, 0, 3}, At::Pump, 2, waitedTwice},
        {"the abort code computes",
         QStringLiteral("n = 0\n") + Wizard("Wait(4)", "") + counting,
         {2},
         At::Pump,
         2,
         {"main", "abort code", "counted|1000000"}},
        {"the abort code's question",
         Wizard("Wait(4)", "Record(\"abort code\")\nAsk()\nRecord(\"asked\", Answer)\nWait(3, 5)\n"
                           "Record(\"waited\", Answer)\n"),
         {2, 3},
         At::QuestionWhileAborting,
         0,
         {"main", "abort code", "asked|0", "waited|3"}},
        {"the abort code's idle task", idleTaskComputes, {2, 0, 3}, At::Pump, 3, waitedTwice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QStringLiteral("ErrorLog.txt"));
        extension->Recorded.clear();
        extension->EndOfScriptCalls = 0;
        extension->WindowsGoneCalls = 0;
        extension->Events = c.events;
        extension->WhileAsked = c.at == At::Question                ? lose
                                : c.at == At::QuestionWhileAborting ? loseWhileAborting
                                                                    : nullptr;
        prompt.Messages.clear();
        prompt.WhileShown = c.at == At::Prompt ? lose : nullptr;
        pump.Events = 0;
        pump.Waits = 0;
        pump.Actions.clear();
        if (c.at == At::Pump)
            pump.Actions[c.pumpCount] = lose;
        runner->SetEventPump(&pump);
        finished.reset();
        Compile(c.script);

        EXPECT_THROW(runner->RunScript(QStringLiteral("cmd")), TLeft);
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->recorded, c.recorded);
        EXPECT_TRUE(finished->aborted);
        EXPECT_FALSE(finished->running);
        EXPECT_EQ(finished->endsOfScript, 1);
        EXPECT_EQ(finished->windowsGone, 1);
        // The waits took their time, serving between their slices, and the
        // event loop never ran.
        EXPECT_GT(finished->serves, 1);
        EXPECT_FALSE(finished->eventLoopRan);
        const QString log = finished->log.join(QLatin1Char('\n'));
        EXPECT_EQ(finished->log.filter(QStringLiteral(" : *** Script Aborted ***")).size(), 1) << log.toStdString();
        EXPECT_TRUE(log.endsWith(QLatin1String(" : *** Script Aborted ***"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QLatin1String("Retrying"))) << log.toStdString();
        EXPECT_EQ(extension->EndOfScriptCalls, 1) << "the callers left below sent the end again";
    }
    extension->WhileAsked = nullptr;
    prompt.WhileShown = nullptr;
}

} // namespace
