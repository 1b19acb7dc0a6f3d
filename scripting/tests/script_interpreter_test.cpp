#include "platform/delphi_datetime.h"
#include "platform/testing/file_size_limit.h"
#include "scripting/tests/script_test_support.h"

namespace {

using namespace TimedMessageBox;

class ScriptInterpreter : public ScriptFixture {
protected:
    // Runs top-level code (a script without main starts at its first line)
    // with the global x created first; answers x as text.
    QString RunTop(const QString& body) {
        CompileAndRun(QStringLiteral("x = 0\n") + body);
        return GlobalText(QStringLiteral("x"));
    }
};

TEST_F(ScriptInterpreter, BasicInstructions) {
    const struct {
        const char* body;
        const char* x;
    } cases[] = {
        {"Load 7\nSubtract 2\nStore x", "5"},
        {"Load 7\nAdd 2.5\nStore x", "9.5"},
        {"Load 7\nMult 3\nStore x", "21"},
        {"Load 7\nDiv 2\nStore x", "3.5"},
        {"Inc x\nInc x", "2"},
        {"Dec x", "-1"},
        {"Load 2500000.5\nMult 1\nConcat 'x'\nStore x", "2.5E06x"},
        {"Load 3\nConcat 'x'\nStore x", "3x"},
        {"Load 'ab'\nConcat 'c'\nConcat 'd'\nStore x", "abcd"},
        {"x = 'ab'\nLoad x\nConcat 'c'\nConcat 'd'", "ab"}, // a joined text leaves the variable it came from alone
        {"Load 'ab123c'\nMatch '[0-9]+'\nStore x", "123"},
        {"Load 'ab123c'\nMatch '[0-9]+'\nExchange x", "3"}, // BX: position of the match
        {"Load 'abc'\nMatch '[0-9]+'\nExchange x", "-1"},
        {"Length 'abcd'\nStore x", "4"},
        {"Load 2\nExchange Answer\nLoad 3\nExtract 'abcdef'\nStore x", "bcd"},
        {"Load 5\nExchange Answer\nLoad 3\nExtract 'abcdef'\nStore x", "ef"},
        {"Load 9\nExchange Answer\nLoad 3\nExtract 'abcdef'\nStore x", ""},
        {"Push 4\nPush 5\nPop x", "5"},
        {"Push 4\nPush 5\nPop 1\nPop x", "4"},
        {"Push 4\nPop 0\nPop x", "4"},
        {"Load 'a'\nStore x\nNOp\nEnd\nLoad 'b'\nStore x", "a"},
        {"x = 'a,b'\nLoad 'c'\nx[1] = 'c'", "a,c"},
        {"x = 'a,b'\nx[0] = 'c d'", "\"c d\",b"},
        {"x = 'a,b'\nx[0] = 'c,d'", "\"c,d\",b"},
        {"Load 5\nCompare 7\nJumpIfLess L\nx = 1\nEnd\nL:\nx = 2", "2"},
        {"Load 7\nCompare 7\nJumpIfLess L\nx = 1\nEnd\nL:\nx = 2", "1"},
        {"Load 9\nCompare 7\nJumpIfGreater L\nx = 1\nEnd\nL:\nx = 2", "2"},
        {"Load 7\nCompare 7\nJumpIfLessOrEq L\nx = 1\nEnd\nL:\nx = 2", "2"},
        {"Load 8\nCompare 7\nJumpIfLessOrEq L\nx = 1\nEnd\nL:\nx = 2", "1"},
        {"Load 7\nCompare 7\nJumpIfGreaterOrEq L\nx = 1\nEnd\nL:\nx = 2", "2"},
        {"Load 7\nCompare 7\nJumpIfZero L\nx = 1\nEnd\nL:\nx = 2", "2"},
        {"Load 7\nCompare 7\nJumpIfNotZero L\nx = 1\nEnd\nL:\nx = 2", "1"},
        {"Jump L\nx = 1\nL:\nLoad x\nAdd 5\nStore x", "5"},
        {"Load 0\nCompare 0\nCallIfZero F\nEnd\nF:\nx = 3\nReturn", "3"},
        {"Load 1\nCompare 0\nCallIfZero F\nEnd\nF:\nx = 3\nReturn", "0"},
        {"Load 1\nCompare 0\nCallIfNotZero F\nEnd\nF:\nx = 3\nReturn", "3"},
        {"Call F\nStore x\nEnd\nF:\nReturn 'r'", "r"},
        {"Exchange 7\nExchange x", "7"}, // a value that cannot be written still reaches BX
        {"Load 'z'\nSetParameter 0\nLoad 1\nGetParameter 0\nStore x", "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(RunTop(QString::fromUtf8(c.body)), QString::fromUtf8(c.x));
        EXPECT_TRUE(prompt.Messages.isEmpty()) << prompt.Messages.join(QLatin1Char('\n')).toStdString();
        prompt.Messages.clear();
    }
}

// Compare takes both sides as numbers, texts too, where the expression's
// ordering operators have a rule of their own; a text that is no number is a
// run-time error in both, never a silent branch.
TEST_F(ScriptInterpreter, CompareTakesTextsAsNumbersAsTheOrderingOperatorsDo) {
    const char* const noNumber = "error: 'abc' is not a valid floating point value";
    const struct {
        const char* a;
        const char* b;
        const char* compare; // the sign Compare b leaves after Load a
        const char* greater; // the value of a > b
    } cases[] = {
        {"10", "9", "1", "1"},
        {"9", "9.5", "-1", "0"},
        {"2.5", "2.5", "0", "0"},
        {"-3", "'-3'", "0", "0"},
        {"'10'", "'9'", "1", "1"}, // as texts "10" would come first
        {"'10'", "9", "1", "1"},
        {"'2.5'", "2.5", "0", "0"},
        {"'1e3'", "'999'", "1", "1"},
        {"empty", "0", "0", "0"},
        {"empty", "-1", "1", "1"},
        {"'0.5'", "empty", "1", "1"},
        {"'abc'", "'abd'", noNumber, noNumber},
        {"'abc'", "1", noNumber, noNumber},
        {"1", "'abc'", noNumber, noNumber},
        {"empty", "'abc'", noNumber, noNumber},
        {"''", "0", "error: '' is not a valid floating point value", "error: '' is not a valid floating point value"},
    };
    // "empty" is Answer as RemoveOnIdle leaves it.
    auto load = [](const char* v) {
        return qstrcmp(v, "empty") == 0 ? QStringLiteral("RemoveOnIdle E") : QStringLiteral("Load ") + QLatin1String(v);
    };
    auto result = [this] {
        if (!prompt.Messages.isEmpty())
            return QStringLiteral("error: ") +
                   prompt.Messages.join(QLatin1Char('|')).remove(QStringLiteral("Runtime script error : "));
        return GlobalText(QStringLiteral("x"));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const QString setUp =
            QStringLiteral("a = 0\nb = 0\nx = 9\n%1\nStore a\n%2\nStore b\n").arg(load(c.a), load(c.b));
        prompt.Messages.clear();
        CompileAndRun(setUp + QStringLiteral("Load a\nCompare b\nJumpIfLess Lt\nJumpIfGreater Gt\nx = 0\nEnd\n"
                                             "Lt:\nx = -1\nEnd\nGt:\nx = 1\nEnd\nE:\nReturn\n"));
        EXPECT_EQ(result(), QLatin1String(c.compare)) << "Compare";
        prompt.Messages.clear();
        CompileAndRun(setUp + QStringLiteral("x = a > b\nEnd\nE:\nReturn\n"));
        EXPECT_EQ(result(), QLatin1String(c.greater)) << ">";
    }
}

TEST_F(ScriptInterpreter, RunTimeErrorTexts) {
    const struct {
        const char* body;
        const char* error;
    } cases[] = {
        {"Pop 4", "Stack empty. IP=%1"}, // the start-up call to address 3 left three values
        {"Load 1\nDiv 0", "Floating point division by zero"},
        {"x = 'a,b'\nx[5] = 1", "Index out of range in array: 5"},
        {"Load 'abc'\nAdd 1", "'abc' is not a valid floating point value"},
        {"Push 1\nStore Answer\nLoad x\nJump L\nL:\nGetParameter 1", "Attempt to access beyond valid stack"},
        {"GetParameter (0-1)", "Attempt to access restricted stack area"},
        {"Store 5", "5 is not a valid reference"},
        {"Load 'a b'\nStore x\nLoad x[0] + 1", "'a' is not a valid floating point value"},
        {"Push 9999\nPush 0\nReturn", "Code inaccessible: IP=9999, SP=3"},
        {"Pop 3\nReturn", "Stack empty. IP=%1"},                                        // no frame to return through
        {"Pop 2\nPush 'x'\nPush 0\nReturn", "'x' is not a valid floating point value"}, // a frame that holds a text
        {"x = 'a,b'\ni = 'q'\nx[i] = 1", "Invalid index in array: q"},
        {"L:\nOnIdle L\nJump L", "Too many idle tasks: at most 1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        prompt.Messages.clear();
        RunTop(QString::fromUtf8(c.body));
        ASSERT_EQ(prompt.Messages.size(), 1);
        const QString expected = QStringLiteral("Runtime script error : ") + QString::fromUtf8(c.error);
        if (expected.contains(QLatin1String("%1")))
            EXPECT_TRUE(prompt.Messages[0].startsWith(expected.left(expected.indexOf(QLatin1String("%1")))))
                << prompt.Messages[0].toStdString();
        else
            EXPECT_EQ(prompt.Messages[0], expected);
        EXPECT_EQ(prompt.Severities[0], FATAL_ERROR_MESSAGE);
        EXPECT_EQ(prompt.Delays[0], 60u);
    }
}

TEST_F(ScriptInterpreter, StackHoldsAThousandValues) {
    CompileAndRun(QStringLiteral("x = 0\nL:\nPush 1\nInc x\nJump L"));
    ASSERT_EQ(prompt.Messages.size(), 1);
    EXPECT_TRUE(prompt.Messages[0].startsWith(QLatin1String("Runtime script error : Out of stack space at IP=")));
    // The start-up code holds three slots: the command line and main's frame.
    EXPECT_EQ(GlobalText(QStringLiteral("x")), QStringLiteral("997"));
}

TEST_F(ScriptInterpreter, StepLimitEndsARunThatNeverFinishes) {
    runner->SetStepLimit(500);
    Compile(QStringLiteral("x = 0\nFunction main(cmd){\nGlobal x\nWhile (1) {\nx = x + 1\n}\n}\n"
                           "OnAbort:\nRecord(\"cleanup\")\n"));
    try {
        runner->RunScript(QStringLiteral("cmd"));
        FAIL() << "the endless loop was not stopped";
    } catch (const EWizScriptRunError& e) {
        EXPECT_TRUE(e.Message().startsWith(QLatin1String("Step limit of 500 reached at IP=")))
            << e.Message().toStdString();
    }
    // Neither the operator nor the abort code gets a say: the caller ends the run.
    EXPECT_TRUE(prompt.Messages.isEmpty());
    EXPECT_TRUE(extension->Recorded.isEmpty());
    EXPECT_GT(Global(QStringLiteral("x")).AsInteger(), 10);
    EXPECT_TRUE(ErrorLogLines().last().contains(QLatin1String("Step limit of 500")));

    // The count starts again with the next run, and a finishing script is not touched.
    for (int run = 1; run <= 2; ++run) {
        CompileAndRun(QStringLiteral("x = 0\nWhile (x < 100) {\nx = x + 1\n}\nRecord(x)\n"));
        EXPECT_EQ(extension->Recorded.size(), run);
        EXPECT_EQ(extension->Recorded.last(), QStringLiteral("100"));
    }
}

// Every way a script grows a text stops at the limit with a run-time error
// (the prompt answers Abort); the text at the limit itself is kept.
TEST_F(ScriptInterpreter, TextsStopGrowingAtTheLimit) {
    const QString doubled = QString::number(2 * kMaxScriptTextLength);
    const struct {
        const char* name;
        const char* body;
        QString error;    // the length the text would have had
        qsizetype length; // of the global that was grown
    } cases[] = {
        {"Concat doubles", "a = 'xxxxxxxxxxxxxxxx'\nWhile (1) {\nConcat(a, a)\na = Answer\n}", doubled,
         kMaxScriptTextLength},
        // Answer alone grows in place by a megabyte at a time (a loop by
        // label: a While's test would load Answer).
        {"Concat in place",
         "Local i\na = 'x'\ni = 0\nWhile (i < 20) {\nConcat(a, a)\na = Answer\ni = i + 1\n}\nLoad ''\nGrow:\n"
         "Concat a\nJump Grow",
         QString::number(kMaxScriptTextLength + (1 << 20)), 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.Messages.clear();
        CompileAndRun(QStringLiteral("a = ''\nFunction main(cmd){\nGlobal a\n") + QString::fromUtf8(c.body) +
                      QStringLiteral("\n}\nOnAbort:\nRecord('aborted')\n"));
        ASSERT_EQ(prompt.Messages.size(), 1);
        EXPECT_EQ(prompt.Messages[0], QStringLiteral("Runtime script error : Text too long: %1 characters, a script "
                                                     "text holds at most %2")
                                          .arg(c.error)
                                          .arg(kMaxScriptTextLength));
        EXPECT_EQ(extension->Recorded.last(), QStringLiteral("aborted"));
        EXPECT_EQ(GlobalText(QStringLiteral("a")).size(), c.length);
        runner->ResetEngine();
        runner->Data.fill(TScriptValue()); // the texts go
    }
}

TEST_F(ScriptInterpreter, GlobalAddressesStopAtAThousand) {
    runner->SetDataValue(TOperand(TScriptValue(qint64(1000)), otReference), TScriptValue("top"));
    EXPECT_EQ(runner->Data[1000].AsText(), QStringLiteral("top"));
    try {
        runner->SetDataValue(TOperand(TScriptValue(qint64(1001)), otReference), TScriptValue("x"));
        FAIL();
    } catch (const EWizScriptRunError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Index out of range: 1001"));
    }
    EXPECT_THROW(runner->GetDataValue(TOperand(TScriptValue(qint64(2)), otRegister)), EWizScriptRunError);
    EXPECT_THROW(runner->SetDataValue(TOperand(TScriptValue(qint64(2)), otRegister), TScriptValue()),
                 EWizScriptRunError);
    EXPECT_THROW(runner->GetDataValue(TOperand(TScriptValue(qint64(-1)), otLocal)), EWizScriptRunError);
    EXPECT_THROW(runner->GetDataValue(TOperand(TScriptValue(qint64(1000)), otLocal)), EWizScriptRunError);
}

TEST_F(ScriptInterpreter, InstructionNames) {
    EXPECT_EQ(runner->TBasicScriptEngine::BasicInstructionString(0), QStringLiteral("Compare"));
    EXPECT_EQ(runner->TBasicScriptEngine::BasicInstructionString(34), QStringLiteral("End"));
    EXPECT_THROW(runner->TBasicScriptEngine::BasicInstructionString(35), EWizScriptNoSuchInstr);
    EXPECT_EQ(runner->BasicInstructionString(35), QStringLiteral("Record"));
    EXPECT_EQ(runner->BasicInstructionString(runner->NumBasicInstructions()), QStringLiteral("INVALID"));
    EXPECT_EQ(runner->NumBasicInstructions(), 35 + TTestExtension::eCount);
}

TEST_F(ScriptInterpreter, FunctionsRecursionAndCommandLine) {
    CompileAndRun(QStringLiteral(R"(r = 0
arg = ""
Function fact(n){
  If (n <= 1) {
    Return 1
  }
  k = n - 1
  Call fact(k)
  Mult n
  Return Answer
}
Function nothing(){
}
Function main(cmd){
  Global r, arg
  Local k
  arg = cmd
  Call fact(10)
  r = Answer
  Call nothing()
  Record(Answer, r)
}
)")
                      .replace(QLatin1String("  k = n - 1\n  Call fact(k)"),
                               QLatin1String("  Load n\n  Subtract 1\n  Push Answer\n  Call fact\n  Pop 1")),
                  QStringLiteral("the command line"));
    EXPECT_EQ(prompt.Messages, QStringList());
    EXPECT_EQ(GlobalText(QStringLiteral("r")), QStringLiteral("3628800"));
    EXPECT_EQ(GlobalText(QStringLiteral("arg")), QStringLiteral("the command line"));
    EXPECT_EQ(extension->Recorded, QStringList{QStringLiteral("0|3628800")});
}

TEST_F(ScriptInterpreter, ByReferenceArgumentsFollowTheWrittenForm) {
    CompileAndRun(QStringLiteral(R"(a = 1
b = 2
Function f(p, q){
  q = q + p
  p = 100
  Return 7
}
Function main(cmd){
  Global a, b
  Call f(a,&b)
  Record(Answer, a, b)
  SetRef(&a, "set")
  Record(a)
}
)"));
    EXPECT_EQ(prompt.Messages, QStringList());
    EXPECT_EQ(extension->Recorded, (QStringList{QStringLiteral("7|1|3"), QStringLiteral("set")}));

    // With a blank before "&" the argument is an expression that fails when it runs.
    CompileAndRun(
        QStringLiteral("a = 1\nb = 2\nFunction f(p, q){\n}\nFunction main(cmd){\nGlobal a, b\nCall f(a, &b)\n}\n"));
    ASSERT_EQ(prompt.Messages.size(), 1);
    EXPECT_EQ(prompt.Messages[0], QStringLiteral("Runtime script error : Null AnsiString"));
}

TEST_F(ScriptInterpreter, ExtensionReadsParametersOfTheCallersFrame) {
    CompileAndRun(QStringLiteral(R"(Function main(cmd){
  Local a
  a = "mine"
  Param(1)
  Record(Answer)
  a = ReadValue(21)
  Record(a)
}
)"),
                  QStringLiteral("cmdline"));
    EXPECT_EQ(prompt.Messages, QStringList());
    // Parameter 1 of a one-argument call is the slot below it: main's local.
    EXPECT_EQ(extension->Recorded, (QStringList{QStringLiteral("mine"), QStringLiteral("42")}));
}

// Expressions read the running frame, the globals and Answer directly; a
// nesting deeper than the evaluator's inline stack takes the long path.
TEST_F(ScriptInterpreter, ExpressionsReadTheRunningFrame) {
    CompileAndRun(QStringLiteral(R"(g = 5
Function f(p, q){
  Global g
  Local k
  k = p * 10 + q - g
  Load 3
  Return k + Answer + (1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1))))))))))))))))))))
}
Function main(cmd){
  Local a, b
  a = "x"
  b = "x"
  Call f(4, 2)
  Record(Answer)
  Load a = b
  Record(Answer)
}
)"));
    EXPECT_EQ(prompt.Messages, QStringList());
    EXPECT_EQ(extension->Recorded, (QStringList{QStringLiteral("60"), QStringLiteral("1")}));
}

// Steps that compute `a op b` over numbers in place give what the general
// evaluation gives, kinds included, and leave texts, zero divisors and
// overflows to it with its error texts.
TEST_F(ScriptInterpreter, NumberStepsGiveTheGeneralResults) {
    const struct {
        const char* body; // in main, with the locals a, b, y; y is recorded in the 6-digit text form
        const char* recorded;
        const char* error; // the prompt's text, "" for none
    } cases[] = {
        {"a = 3000000\nb = 1\ny = a - b", "2999999", ""}, // two integers stay an integer
        {"a = 3000000\nb = 1\ny = a + b", "3E06", ""},    // the sum is always floating
        {"a = 2147483647\ny = ++a", "2147483648", ""},
        {"a = 5\nb = 5\ny = a != b", "0", ""},
        {"a = \"2\"\ny = a + 1", "3", ""}, // a text goes the general way
        {"a = \"2\"\nb = \"2\"\ny = a = b", "1", ""},
        {"a = 7\ny = 1\ny = a / 0", "1", "Divide by zero attempted"},
        {"a = 1e300\ny = 1\ny = a * a", "1", "Floating point overflow"},
        {"a = \"x\"\ny = 1\nIf (a < 2) {\ny = 2\n}", "2", "'x' is not a valid floating point value"},
        // Each operator of the tests and assignments that have steps of their own.
        {"a = 2\nb = 3\ny = 0\nIf (a <= b) {\ny = 1\n}", "1", ""},
        {"a = 3\nb = 3\ny = 0\nIf (a >= b) {\ny = 1\n}", "1", ""},
        {"a = 3\nb = 3\ny = 0\nIf (a > b) {\ny = 1\n}", "0", ""},
        {"a = 3\ny = 0\nIf (a = 3) {\ny = 1\n}", "1", ""},
        {"a = 3\ny = 0\nIf (a != 3) {\ny = 1\n}", "0", ""},
        {"a = \"x\"\nb = \"x\"\ny = 0\nIf (a = b) {\ny = 1\n}", "1", ""}, // texts compare as texts
        {"a = 6\nb = 4\ny = a * b", "24", ""},
        {"a = 6\nb = 4\ny = a / b", "1.5", ""},
        {"a = \"6\"\ny = a * 2", "12", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        extension->Recorded.clear();
        prompt.Messages.clear();
        prompt.Answers = {tmbIgnore};
        CompileAndRun(QStringLiteral("Function main(cmd){\nLocal a, b, y\n") + QString::fromUtf8(c.body) +
                      QStringLiteral("\nConcat(y, \"\")\nRecord(Answer)\n}\n"));
        EXPECT_EQ(extension->Recorded, QStringList{QString::fromUtf8(c.recorded)});
        const QStringList messages =
            *c.error ? QStringList{QStringLiteral("Runtime script error : ") + QString::fromUtf8(c.error)}
                     : QStringList();
        EXPECT_EQ(prompt.Messages, messages);
    }
}

TEST_F(ScriptInterpreter, AFullStackInsideALocalDeclarationNamesThatPush) {
    // Main's frame and four locals leave room for f's frame and local a on
    // the last level: the push of b fails.
    CompileAndRun(QStringLiteral(R"(Function f(){
  Local a, b, c
  Call f()
}
Function main(cmd){
  Local w, x, y, z
  Call f()
}
)"));
    const int push = runner->GetAddressAtLine(m_dir.filePath(QStringLiteral("script.wsc")), 2) + 1;
    EXPECT_EQ(prompt.Messages,
              QStringList{QStringLiteral("Runtime script error : Out of stack space at IP=%1").arg(push + 1)});
}

TEST_F(ScriptInterpreter, ControlStatements) {
    CompileAndRun(QStringLiteral(R"(Function classify(v){
  If (v < 0) {
    Return "neg"
  }
  elseif (v = 0) {
    Return "zero"
  }
  elseif (v < 10) {
    Return "small"
  }
  Else {
    Return "big"
  }
}
Function main(cmd){
  Local i, n, s, t
  for (i = 0; i < 4; i = i + 1) {
    Record(i)
  }
  for (;;) {
    Record("never")
  }
  n = 3
  While (n > 0) {
    --n
    If (n = 1) {
      Record("one")
    }
  }
  Call classify(0-5)
  s = Answer
  Call classify(0)
  t = Answer
  Concat(s, ",", t)
  s = Answer
  Call classify(5)
  t = Answer
  Concat(s, ",", t)
  s = Answer
  Call classify(50)
  Concat(",")
  Concat(s)
  Record(Answer)
}
)"));
    EXPECT_EQ(prompt.Messages, QStringList());
    EXPECT_EQ(extension->Recorded, (QStringList{"0", "1", "2", "3", "one", "big,neg,zero,small"}));
}

TEST_F(ScriptInterpreter, ErrorAnsweredRetryIgnoreAndAbort) {
    // Retry goes back to the last retry point: after the call of f.
    extension->FailuresLeft = 1;
    prompt.Answers = {tmbRetry};
    CompileAndRun(QStringLiteral(R"(Function f(){
  Record("f")
}
Function main(cmd){
  Call f()
  Record("before")
  Fail("boom")
  Record("after")
}
OnAbort:
Record("abort code")
)"));
    EXPECT_EQ(prompt.Messages, QStringList{QStringLiteral("Runtime script error : boom")});
    EXPECT_EQ(extension->Recorded, (QStringList{"f", "before", "before", "after"}));
    EXPECT_FALSE(runner->m_bAborted);

    // Ignore goes on after the failed extension instruction with its frame undone.
    extension->Recorded.clear();
    prompt.Messages.clear();
    extension->FailuresLeft = 1;
    prompt.Answers = {tmbIgnore};
    CompileAndRun(QStringLiteral("Function main(cmd){\nLocal a\na = 5\nFail(\"x\")\nRecord(a, Answer)\n}\n"));
    EXPECT_EQ(prompt.Messages.size(), 1);
    EXPECT_EQ(extension->Recorded, QStringList{QStringLiteral("5|5")});

    // Abort continues at the abort label; an error there ends the run without the dialog.
    extension->Recorded.clear();
    prompt.Messages.clear();
    extension->FailuresLeft = 2;
    prompt.Answers = {tmbAbort};
    CompileAndRun(QStringLiteral(R"(Function main(cmd){
  Fail("first")
  Record("not reached")
}
OnAbort:
Record("abort code")
Fail("second")
Record("not reached either")
End
)"));
    EXPECT_EQ(prompt.Messages, QStringList{QStringLiteral("Runtime script error : first")});
    EXPECT_EQ(extension->Recorded, QStringList{QStringLiteral("abort code")});
    EXPECT_TRUE(runner->m_bAborted);
    const QStringList log = ErrorLogLines();
    ASSERT_GE(log.size(), 5);
    EXPECT_TRUE(log[log.size() - 4].endsWith(QLatin1String(":first")));
    EXPECT_TRUE(log[log.size() - 3].endsWith(QLatin1String(" : Aborted")));
    // The abort code's error is logged, not asked.
    EXPECT_TRUE(log[log.size() - 2].endsWith(QLatin1String(":second")));
    EXPECT_TRUE(log.last().endsWith(QLatin1String(" : *** Script Aborted ***")));
}

// The machine runs some instruction sequences as one step; each address in
// them still fails, resumes and can be jumped to as it would alone.
TEST_F(ScriptInterpreter, SequencesRunAsOneStepKeepTheirAddresses) {
    prompt.Answers = {tmbIgnore, tmbIgnore};
    CompileAndRun(QStringLiteral(R"(x = "a b"
y = 0
Load 7
y = x[0] + 1
Record(y)
Load 1
If (x[0]) {
  Record("inside")
}
Load 3
Jump L
Load 5
L:
Store y
Record(y)
)"));
    const QString file = m_dir.filePath(QStringLiteral("script.wsc"));
    const QString error = QStringLiteral("'a' is not a valid floating point value");
    EXPECT_EQ(prompt.Messages, (QStringList{QStringLiteral("Runtime script error : ") + error,
                                            QStringLiteral("Runtime script error : ") + error}));
    // The failed read leaves Answer as it was and the store after it goes on
    // with that value; the If reads "a" and fails in its comparison with 0,
    // and its jump goes on with the sign flag as it was.
    EXPECT_EQ(extension->Recorded, (QStringList{"7", "inside", "3"}));
    // The log names the address after the failing one, as for a single step:
    // the read is the first address of line 4, the comparison the second of line 7.
    const QStringList log = ErrorLogLines();
    const QString first = QString::number(runner->GetAddressAtLine(file, 4) + 1) + QLatin1Char(':') + error;
    const QString second = QString::number(runner->GetAddressAtLine(file, 7) + 2) + QLatin1Char(':') + error;
    EXPECT_EQ(log.filter(QLatin1String(" : ") + first).size(), 1) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.filter(QLatin1String(" : ") + second).size(), 1) << log.join(QLatin1Char('\n')).toStdString();

    // A retry point taken with the call of a function resumes after it.
    extension->Recorded.clear();
    prompt.Messages.clear();
    extension->FailuresLeft = 1;
    prompt.Answers = {tmbRetry};
    CompileAndRun(QStringLiteral(R"(Function f(a){
  Record(a)
}
Function main(cmd){
  Call f(1)
  Record("before")
  Fail("boom")
  Record("after")
}
)"));
    EXPECT_EQ(prompt.Messages, QStringList{QStringLiteral("Runtime script error : boom")});
    EXPECT_EQ(extension->Recorded, (QStringList{"1", "before", "before", "after"}));
}

TEST_F(ScriptInterpreter, AbortRequestsAndTheAutomaticAbortLabel) {
    // An extension's abort request goes to "OnAbort".
    CompileAndRun(
        QStringLiteral("Function main(cmd){\nAbortScript()\nRecord(\"no\")\n}\nOnAbort:\nRecord(\"cleanup\")\n"));
    EXPECT_EQ(extension->Recorded, QStringList{QStringLiteral("cleanup")});
    EXPECT_TRUE(runner->m_bAborted);
    EXPECT_TRUE(prompt.Messages.isEmpty());

    // Event 2 while waiting, in a script without its own abort label: it ends at once.
    extension->Recorded.clear();
    extension->Events = {0, 2};
    CompileAndRun(QStringLiteral("Function main(cmd){\nWait(3)\nRecord(\"no\")\n}\n"));
    EXPECT_TRUE(extension->Recorded.isEmpty());
    EXPECT_TRUE(runner->m_bAborted);
    EXPECT_EQ(runner->m_LastResume, 2);
    EXPECT_TRUE(ErrorLogLines().last().endsWith(QLatin1String("*** Script Aborted ***")));
    EXPECT_GE(runner->Program().OnAbortLabelIndex, 0);
}

TEST_F(ScriptInterpreter, WaitResumesWithTheEventInAnswer) {
    extension->Events = {0, 0, 4};
    CompileAndRun(QStringLiteral("Function main(cmd){\nWait(4)\nRecord(Answer)\n}\n"));
    EXPECT_EQ(extension->Recorded, QStringList{QStringLiteral("4")});
    EXPECT_FALSE(runner->m_bAborted);
}

TEST_F(ScriptInterpreter, WaitTimeOutOnTheEngineClock) {
    const qint64 start = clock.MonotonicMs();
    CompileAndRun(QStringLiteral("Function main(cmd){\nWait(4, 600)\nRecord(Answer)\n}\n"));
    EXPECT_EQ(extension->Recorded, QStringList{QStringLiteral("6")});
    EXPECT_EQ(clock.MonotonicMs() - start, 600000);

    // Across midnight: armed at 23:55 for 10 minutes, it ends at 00:05.
    clock.SetNow(QDateTime(QDate(2026, 1, 5), QTime(23, 55, 0)));
    runner->SetWaitTimeOut(600.0 / 86400.0);
    clock.Advance(599000);
    clock.SetNow(QDateTime(QDate(2026, 1, 6), QTime(0, 4, 59)));
    EXPECT_EQ(runner->QueryEvent(0).AsInteger(), 0);
    clock.Advance(1000);
    EXPECT_EQ(runner->QueryEvent(0).AsInteger(), 6);
    EXPECT_EQ(runner->QueryEvent(0).AsInteger(), 0) << "a time-out fires once";
    runner->SetWaitTimeOut(1.0);
    runner->SetWaitTimeOut(-1.0);
    clock.Advance(2 * 86400000LL);
    EXPECT_EQ(runner->QueryEvent(0).AsInteger(), 0);
    runner->Terminate();
    EXPECT_EQ(runner->QueryEvent(0).AsInteger(), 2);
    EXPECT_FALSE(runner->Run(1));
}

TEST_F(ScriptInterpreter, IdleTasksRunWhileTheScriptWaits) {
    extension->Events = {0, 0, 0, 4};
    CompileAndRun(QStringLiteral(R"(ticks = 0
Function bump(){
  Global ticks
  ticks = ticks + 1
}
Function main(cmd){
  Global ticks
  OnIdle Tick
  Wait(4)
  Record(Answer, ticks)
  RemoveOnIdle Tick
  Wait(4, 1)
  Record(Answer, ticks)
  End
Tick:
  Call bump()
  Return 99
}
)"));
    EXPECT_EQ(prompt.Messages, QStringList());
    // Three polls answered nothing: the task ran before each, its inner
    // Return did not end it early, and the script resumed with the event.
    EXPECT_EQ(extension->Recorded, (QStringList{"4|4", "6|4"}));
}

TEST_F(ScriptInterpreter, FailingIdleTaskLeavesTheWaitingScriptIntact) {
    extension->Events = {0, 0, 4};
    CompileAndRun(QStringLiteral(R"(Function main(cmd){
  Local a
  a = "kept"
  OnIdle Bad
  Wait(4)
  Record(Answer, a)
  End
Bad:
  Push 1
  Push 2
  Load 1
  Div 0
  Return
}
)"));
    EXPECT_TRUE(prompt.Messages.isEmpty());
    EXPECT_EQ(extension->Recorded, QStringList{QStringLiteral("4|kept")});
}

TEST_F(ScriptInterpreter, AbortAskedInAnIdleTaskRunsTheAbortCode) {
    // Without the abort the script would resume with event 4 at the second poll.
    extension->Events = {0, 4};
    CompileAndRun(QStringLiteral(R"(Function main(cmd){
  OnIdle Quit
  Wait(4)
  Record("resumed")
  End
Quit:
  AbortScript()
  Return
}
OnAbort:
Record("cleanup", Answer)
End
)"));
    EXPECT_TRUE(prompt.Messages.isEmpty());
    EXPECT_EQ(extension->Recorded, QStringList{QStringLiteral("cleanup|2")});
    EXPECT_TRUE(runner->m_bAborted);
    EXPECT_EQ(runner->m_LastResume, 2);
}

TEST_F(ScriptInterpreter, ErrorLogLines) {
    const QDateTime now(QDate(2026, 1, 5), QTime(14, 3, 7));
    clock.SetNow(now);
    CompileAndRun(QStringLiteral("Function main(cmd){\nWriteToErrorLog \"note\"\n}\n"));
    const QString date = platform::FormatShortDate(platform::ToDelphiDateTime(now));
    const QString time = platform::FormatLongTime(platform::ToDelphiDateTime(now));
    // A new file's first line has no time.
    EXPECT_EQ(ErrorLogLines(),
              (QStringList{date + QStringLiteral(" : *** Started running script ***"),
                           date + QStringLiteral(", ") + time + QStringLiteral(" : note"),
                           date + QStringLiteral(", ") + time + QStringLiteral(" : *** Finish running script ***")}));
    prompt.Answers = {tmbIgnore};
    extension->FailuresLeft = 1;
    CompileAndRun(QStringLiteral("Function main(cmd){\nFail(\"bad: thing\")\n}\n"));
    const QStringList log = ErrorLogLines();
    EXPECT_EQ(log.mid(3),
              (QStringList{date + QStringLiteral(", ") + time + QStringLiteral(" : *** Started running script ***"),
                           date + QStringLiteral(", ") + time + QStringLiteral(" : 4:bad: thing"),
                           date + QStringLiteral(", ") + time + QStringLiteral(" : Ignoring ..."),
                           date + QStringLiteral(", ") + time + QStringLiteral(" : *** Finish running script ***")}));
}

TEST_F(ScriptInterpreter, ErrorLogOnAFullDiskHoldsWholeLinesOnly) {
    const QString script = QStringLiteral("Function main(cmd){\nWriteToErrorLog \"a note long enough to be cut\"\n}\n");
    const QString log = m_dir.filePath(QStringLiteral("ErrorLog.txt"));
    auto bytes = [&log] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    {
        testing_support::ScopedFileSizeLimit full(0);
        CompileAndRun(script);
    }
    EXPECT_FALSE(QFile::exists(log)) << "a run on a full disk leaves no empty log";

    CompileAndRun(script);
    const QByteArray before = bytes();
    ASSERT_EQ(ErrorLogLines().size(), 3);
    {
        // Room for part of a line: it is cut off again, never left torn.
        testing_support::ScopedFileSizeLimit almostFull(before.size() + 20);
        CompileAndRun(script);
    }
    EXPECT_EQ(bytes(), before);

    CompileAndRun(script); // room again: logging goes on with whole lines
    const QStringList lines = ErrorLogLines();
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[3].endsWith(QLatin1String(" : *** Started running script ***")));
    EXPECT_TRUE(lines[4].endsWith(QLatin1String(" : a note long enough to be cut")));
}

} // namespace
