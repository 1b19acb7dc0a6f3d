/*
 * Test support for the script engine. TTestExtension adds test words that record values or act
 * from queues a test fills. TScriptedPrompt answers run-time error dialogs from its own queue.
 * ScriptFixture builds a fresh TRunnableEngine per test, links both to it, runs it in a temporary
 * working folder and installs a ManualClock for the fixture's lifetime. Tests write script.wsc,
 * compile or run it, then read globals, Recorded, prompt.Messages or ErrorLog.txt.
 */
#pragma once
// Shared pieces of the script engine tests: a small extension, a prompt that
// answers run-time errors from a list, and a fixture that runs scripts in a
// private folder on a manual clock.

#include "platform/clock.h"
#include "scripting/runnable_engine.h"
#include "scripting/script_errors.h"
#include "scripting/script_extension.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// Lets gtest show a QString in failure messages as quoted text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Words: Record(values...), Wait(event[, seconds]), Fail(text), AbortScript(),
// SetRef(&var, value), Param(i), ReadValue(x), Advance(ms) (moves the manual clock).
class TTestExtension : public TNullScriptExtension {
public:
    using TNullScriptExtension::TNullScriptExtension;
    // Instruction numbers are the enum positions, so kWords must keep the same order; eCount
    // bounds both the parse loop and GetInstructionString.
    enum { eRecord, eWait, eFail, eAbortScript, eSetRef, eParam, eReadValue, eAdvance, eAsk, eCount };
    static constexpr const char* kWords[eCount] = {"Record", "Wait",      "Fail",    "AbortScript", "SetRef",
                                                   "Param",  "ReadValue", "Advance", "Ask"};

    int ParseExtInstr(const QString& token) override {
        for (int i = 0; i < eCount; ++i) {
            if (token == QLatin1String(kWords[i]))
                return i;
        }
        // Any other token is left to the engine.
        return NOT_AN_INSTRUCTION;
    }
    int GetNumInstructions() override { return eCount; }
    QString GetInstructionString(int i) override {
        return i >= 0 && i < eCount ? QLatin1String(kWords[i]) : QStringLiteral("INVALID");
    }
    TScriptValue ExecuteInstr(int instruction, int n) override {
        TBasicScriptEngine* e = GetEngine();
        TScriptValue result = e->AX; // an instruction that produces nothing leaves Answer
        // Counted before the switch, because END_OF_SCRIPT matches no case and then goes to the
        // base class through default.
        if (instruction == END_OF_SCRIPT)
            ++EndOfScriptCalls;
        switch (instruction) {
        case eRecord: {
            QStringList values;
            for (int i = 0; i < n; ++i)
                values << e->GetParameter(i).AsText();
            // One entry per call, with the parameters joined by '|'.
            Recorded << values.join(QLatin1Char('|'));
            break;
        }
        case eWait:
            e->SetEventToWaitFor(int(e->GetParameter(0).AsInteger()));
            if (n > 1)
                e->SetWaitTimeOut(e->GetParameter(1).AsFloat() / 86400.0);
            break;
        case eFail:
            // FailuresLeft starts at 2^30, so Fail throws on every call unless a test lowers it;
            // at 0, Fail does nothing.
            if (FailuresLeft > 0) {
                --FailuresLeft;
                throw EWizScriptRunError(e->GetParameter(0).AsText());
            }
            break;
        case eAbortScript: throw EWizScriptAbort(QStringLiteral("operator abort"));
        // Writes the second parameter back through the first, which the script passes by
        // reference.
        case eSetRef: e->SetParameter(0, e->GetParameter(1)); break;
        case eParam: result = e->GetParameter(int(e->GetParameter(0).AsInteger())); break;
        // Doubles its argument through the script's own Multiply, so a text argument is read as a
        // number by the same rules.
        case eReadValue: result = TScriptValue::Multiply(e->GetParameter(0), TScriptValue(qint64(2))); break;
        case eAdvance:
            // A dynamic_cast to a reference throws std::bad_cast unless the installed clock is a
            // ManualClock, which ScriptFixture installs.
            dynamic_cast<platform::ManualClock&>(platform::Clock()).Advance(e->GetParameter(0).AsInteger());
            break;
        case eAsk:
            // A question to the operator, answered Yes (6) once WhileAsked returns.
            if (WhileAsked)
                WhileAsked();
            result = TScriptValue(qint64(6));
            break;
        default: return TNullScriptExtension::ExecuteInstr(instruction, n);
        }
        return result;
    }
    // Each poll uses up one queued abort, so AbortRequests = 2 makes two polls see an abort.
    bool TakeAbortRequest() override {
        if (AbortRequests == 0)
            return false;
        --AbortRequests;
        return true;
    }
    // Events are given out one per poll, front first; once the queue is empty, every poll answers
    // 0, whatever event is asked.
    TScriptValue QueryEvent(int) override {
        if (Events.empty())
            return TScriptValue(qint64(0));
        const int e = Events.front();
        Events.pop_front();
        return TScriptValue(qint64(e));
    }

    void WindowsGone() override { ++WindowsGoneCalls; }

    QStringList Recorded;
    std::function<void()> WhileAsked; // what happens while Ask waits for its answer
    int EndOfScriptCalls = 0;
    int WindowsGoneCalls = 0;
    std::deque<int> Events; // answers of the event polls, 0 = nothing yet
    int AbortRequests = 0;  // aborts handed over while the script computes
    int FailuresLeft = 1 << 30;
};

// Ends the test's run if the script keeps failing instead of answering for ever.
class TScriptedPrompt : public IScriptErrorPrompt {
public:
    // Logs each call into the three parallel lists, runs WhileShown before choosing the answer,
    // then uses the queued answers front first.
    TimedMessageBox::TTMBReturnValues Show(TimedMessageBox::TSeverity severity, const QString& message,
                                           unsigned delay) override {
        Messages << message;
        Severities.push_back(severity);
        Delays.push_back(delay);
        if (WhileShown)
            WhileShown();
        if (Answers.empty())
            return TimedMessageBox::tmbAbort;
        const auto a = Answers.front();
        Answers.pop_front();
        return a;
    }
    void Withdraw() override { ++Withdrawn; }
    QStringList Messages;
    std::vector<int> Severities;
    std::vector<unsigned> Delays;
    std::deque<TimedMessageBox::TTMBReturnValues> Answers;
    // What happens while the prompt waits for its answer (a signal served meanwhile).
    std::function<void()> WhileShown;
    int Withdrawn = 0;
};

class ScriptFixture : public ::testing::Test {
protected:
    // The working directory moves to the temporary folder before the engine exists, so files
    // opened by relative name land there; TearDown moves it back.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        runner = std::make_unique<TRunnableEngine>();
        extension = std::make_shared<TTestExtension>(runner.get());
        runner->LinkExtension(extension);
        runner->SetErrorPrompt(&prompt);
    }
    void TearDown() override {
        // Releases in reverse order of creation: extension, then engine, then the old directory.
        extension.reset();
        runner.reset();
        QDir::setCurrent(m_previousDir);
    }

    QString WriteFile(const QString& name, const QString& text) {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Always UTF-8; a test that needs other bytes writes them itself.
        f.write(text.toUtf8());
        return path;
    }
    // Every compile reuses script.wsc, which is why expected compile errors name that file.
    void Compile(const QString& script) { runner->ReadScript(WriteFile(QStringLiteral("script.wsc"), script)); }
    void CompileAndRun(const QString& script, const QString& commandLine = QStringLiteral("cmd")) {
        Compile(script);
        runner->RunScript(commandLine);
    }
    // The compile error's text, with the file path replaced by its bare name.
    QString CompileError(const QString& script) {
        try {
            Compile(script);
        } catch (const Exception& e) {
            // Drops the temporary folder prefix, so expected messages can give the bare file name.
            return QString(e.Message()).replace(m_dir.path() + QLatin1Char('/'), QString());
        }
        // Answered when the script compiles, so a test that expects an error fails with a readable
        // value.
        return QStringLiteral("<compiled>");
    }
    TScriptValue Global(const QString& name) { return runner->GetDataValue(runner->GetData(name)); }
    QString GlobalText(const QString& name) { return Global(name).AsText(); }
    QStringList ErrorLogLines() {
        QFile f(m_dir.filePath(QStringLiteral("ErrorLog.txt")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QString text = QString::fromUtf8(f.readAll());
        // Every line must end in CRLF. Splitting then leaves an empty last piece, which removeLast
        // drops; an empty file gives one empty piece, also dropped, so no lines.
        EXPECT_TRUE(text.isEmpty() || text.endsWith(QLatin1String("\r\n")));
        QStringList lines = text.split(QStringLiteral("\r\n"));
        lines.removeLast();
        return lines;
    }

    QTemporaryDir m_dir;
    QString m_previousDir;
    platform::ManualClock clock;
    // Built from clock, so it must stay declared after clock; it keeps the manual clock installed
    // until the fixture is destroyed.
    platform::ScopedClock scopedClock{clock};
    TScriptedPrompt prompt;
    std::unique_ptr<TRunnableEngine> runner;
    std::shared_ptr<TTestExtension> extension;
};
