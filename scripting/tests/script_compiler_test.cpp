/*
 * Tests the script compiler through ScriptFixture by compiling script texts and checking either
 * the exact error text or what the compiled program does when run. CompileError compiles a text as
 * script.wsc and returns its message, or "<compiled>" on success; CompileAndRun runs it, and the
 * results show in the extension's Recorded list, the globals and the program's InstrList. Each
 * file level of an error adds its own "While compiling file NAME\rIn line N: " prefix, so include
 * errors nest one prefix per file. Include tests must call WriteFile before compiling the text
 * that names the file. The last test checks the text helpers on their own.
 */
#include "scripting/script_text.h"
#include "scripting/tests/script_test_support.h"

namespace {

class ScriptCompiler : public ScriptFixture {};

// Table-driven check of error messages; line numbers count from 1 in the script text, and several
// cases point at the line where a construct is left open or misused rather than where it began.
TEST_F(ScriptCompiler, ErrorTextsWithFileAndLine) {
    const struct {
        const char* script;
        const char* error; // after "While compiling file script.wsc\rIn line "
    } cases[] = {
        {"Function main(cmd) {\n}", "1: Missing parentheses at the end of the parameter list: main(cmd) "},
        {"Function main(cmd){\n{\n{\n}", "3: Label  redefined"},
        {"Function f(){\nreturn 5\n}", "2: Unknown instruction: return"},
        {"y = 1\nx = y + 1", "2: Global initializer for x has to be either a constant number or AnsiString: y + 1"},
        {"a[2] = 5", "1: a[2] is not defined"},
        {"Function f(){\nGlobal g\n}\ng = 1", "2: Unknown global variable: g"},
        {"Total = 1\ntotal = 2", "2: total is not defined"},
        {"x = 1\nMatch(a b, x)", "2: Wrong number of arguments to Match"},
        {"x = 1\nx++", "2: Unknown instruction: x++"},
        {"}", "1: Unmatched right brace"},
        {"x = 1\nIf (x) {\nx = 2", "3: Unclosed left brace"},
        {"Jump nowhere\nNOp", "2: Label nowhere undefined. First declared at line script.wsc:1"},
        {"Function f(a[1]){", "1: Invalid parameter name: a[1]"},
        {"Function main(a, b){", "1: Only one paramater allowed in main"},
        {"Function f(){\nFunction g(){", "2: Nested function definitions not allowed"},
        {"Function f{", "1: Couldn't find parameter list: f"},
        {"Function f() {", "1: Missing parentheses at the end of the parameter list: f() "},
        {"Function f(){ x", "1: Missing brace in function statement"},
        {"x = 1\nIf (x) { x = 2", "2: Missing brace in if statement"},
        {"x = 1\nWhile (x) { x", "2: Missing brace in while statement"},
        {"x = 1\nIf (x) {\n}\nelseif (x) { y", "4: Missing brace in elseif statement"},
        {"Else {", "1: Else statement without matching if statement"},
        {"x = 1\nIf (x) {\n}\nNOp\nElse {", "5: Else statement without matching if statement"},
        {"for i = 0 {", "1: Missing parentheses in for statement"},
        {"Load 'abc", "1: AnsiString not terminated: 'abc"},
        {"Load (1+2", "1: Unmatched parentheses in (1+2"},
        {"Concat()", "1: Missing arguments to concat"},
        {"Concat(x", "1: Missing parentheses at the end of the parameter list: (x"},
        {"Answer = 5", "1: Variable Name \"Answer\" reserved"},
        {"3x = 5", "1: 3x is not a valid variable name"},
        {"a-b = 5", "1: a-b is not a valid variable name"},
        {"Function f(){\ny = 1", "2: Local variable y not defined"},
        {"x = 'abc", "1: Unterminated AnsiString while initializing x"},
        {"Load zz", "1: Undefined variable zz"},
        {"x = 1\nLoad count", "2: Undefined variable count"},
        {"x = 1\nLoad x + count", "2: unexpected end of line while looking for arguments to function count"},
        {"x = 1\nLoad count + x", "2: missing argument to function count"},
        {"x = 1\nx = zz + 1", "2: in right hand side of assignment:Undefined variable zz"},
        {"Call f(a))", "1: Umatched right parantheses in a), position 2"},
        {"Call f(a])", "1: Umatched right bracket in a], position 2"},
        {"Call f", "1: Label f undefined. First declared at line script.wsc:1"},
        {"x = 1\nx = Nothing(3)", "2: Label Nothing undefined. First declared at line script.wsc:2"},
        {"Record", "1: Couldn't find parameter list: Record"},
        {"x = 1\nInc (x", "2: Unmatched parentheses in (x"},
        // An undefined name in a bracketed right-hand side is not taken for a label.
        {"Function f(){\nLocal x\nx = (zz + 1) * 2\n}", "3: Couldn't find parameter list: (zz + 1) * 2"},
    };
    // SCOPED_TRACE puts the failing script into the test output, since all cases share one EXPECT
    // line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // The expected text gets the fixed header for the top file, so a case reported against
        // another file or with extra nesting fails.
        EXPECT_EQ(CompileError(QString::fromUtf8(c.script)),
                  QStringLiteral("While compiling file script.wsc\rIn line ") + QString::fromUtf8(c.error));
    }
}

TEST_F(ScriptCompiler, NestedIncludesWrapOncePerFile) {
    WriteFile(QStringLiteral("inc.wsc"), QStringLiteral("x = 1\n\n\n\nLoad zz\n"));
    WriteFile(QStringLiteral("sub/deep.wsc"), QStringLiteral("Load qq\n"));
    EXPECT_EQ(CompileError(QStringLiteral("// header\n#include \"inc.wsc\"\n")),
              QStringLiteral("While compiling file script.wsc\rIn line 2: While compiling file inc.wsc\r"
                             "In line 5: Undefined variable zz"));
    // A name with a folder part is taken from the current folder.
    EXPECT_EQ(CompileError(QStringLiteral("#include \"sub/deep.wsc\"\n")),
              QStringLiteral("While compiling file script.wsc\rIn line 1: While compiling file sub/deep.wsc\r"
                             "In line 1: Undefined variable qq"));
    // A name holding a place holder is shown as it is.
    WriteFile(QStringLiteral("w%1.wsc"), QStringLiteral("Load zz\n"));
    EXPECT_EQ(CompileError(QStringLiteral("#include \"w%1.wsc\"\n")),
              QStringLiteral("While compiling file script.wsc\rIn line 1: While compiling file w%1.wsc\r"
                             "In line 1: Undefined variable zz"));
    // A script named without a folder names its includes as it wrote them.
    WriteFile(QStringLiteral("script.wsc"), QStringLiteral("\n#include \"inc_bad.wsc\"\n"));
    WriteFile(QStringLiteral("inc_bad.wsc"), QStringLiteral("Load zz\n"));
    // ReadScript is called directly so the script is read from the file named without a folder; if
    // nothing is thrown, ADD_FAILURE marks the test failed.
    try {
        runner->ReadScript(QStringLiteral("script.wsc"));
        ADD_FAILURE() << "compiled";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("While compiling file script.wsc\rIn line 2: While compiling file "
                                              "inc_bad.wsc\rIn line 1: Undefined variable zz"));
    }
    // A file that cannot be opened gives one prefix only: the message belongs to the including
    // line, not to a level of its own.
    EXPECT_EQ(CompileError(QStringLiteral("\n#include \"missing.wsc\"\n")),
              QStringLiteral("While compiling file script.wsc\rIn line 2: Unable to open script file: missing.wsc"));
    // Recursion is refused, not followed until the stack runs out.
    WriteFile(QStringLiteral("loop.wsc"), QStringLiteral("#include \"script.wsc\"\n"));
    // loop.wsc includes script.wsc, the file being compiled, so the second level finds the name
    // already open and stops there.
    const QString recursive = CompileError(QStringLiteral("#include \"loop.wsc\"\n"));
    EXPECT_EQ(recursive, QStringLiteral("While compiling file script.wsc\rIn line 1: While compiling file loop.wsc\r"
                                        "In line 1: Recursive #include of script.wsc"));

    // A good include: its globals and functions are there, lines keep their files.
    WriteFile(QStringLiteral("lib.wsc"),
              QStringLiteral("base = 40\nFunction add2(v){\nLoad v\nAdd 2\nReturn Answer\n}\n"));
    // lib.wsc sets base to 40 and add2 returns its argument plus 2, so main records 42.
    CompileAndRun(
        QStringLiteral("#include \"lib.wsc\"\nFunction main(cmd){\nGlobal base\nCall add2(base)\nRecord(Answer)\n}\n"));
    EXPECT_EQ(extension->Recorded, QStringList{QStringLiteral("42")});
    // FileNames holds the top script first and the included lib.wsc second.
    EXPECT_EQ(runner->Program().FileNames.size(), 2);
    EXPECT_EQ(runner->GetAddressAtLine(runner->Program().FileNames[1], 3), 5); // "Load v"
    EXPECT_EQ(runner->GetAddressAtLine(runner->Program().FileNames[0], 99), -1);
}

TEST_F(ScriptCompiler, StatementsAndLineRules) {
    // The replace removes the "x = 1" line before compiling, so main holds only its declarations;
    // inside a function an assignment to an undeclared x would be a compile error.
    CompileAndRun(QStringLiteral(R"(f = 0.1
t = "a // b"   // the first is text, this is a comment
n = 5;
Function main(cmd){
  Global f, t, n
  Local v
  x = 1
}
)")
                      .replace(QLatin1String("  x = 1\n"), QString()));
    // 0.1 reads back as the nearest single-precision value printed with 15 significant digits, so
    // the global is kept at float precision.
    EXPECT_EQ(GlobalText(QStringLiteral("f")), QStringLiteral("0.100000001490116"));
    // The // inside the quotes stays in the text, while the one after the closing quote starts a
    // comment.
    EXPECT_EQ(GlobalText(QStringLiteral("t")), QStringLiteral("a // b"));
    EXPECT_EQ(GlobalText(QStringLiteral("n")), QStringLiteral("5"));

    // } else { closes the If and drops the Else: the lines meant for it run as ordinary lines.
    CompileAndRun(QStringLiteral("Function main(cmd){\nIf (1) {\nRecord(\"then\")\n} else {\nRecord(\"else\")\n}\n"));
    // Both texts are recorded, which shows that the Else block was dropped and its lines ran
    // unconditionally.
    EXPECT_EQ(extension->Recorded, (QStringList{"then", "else"}));

    // An If without Else: its jump to the chain's end becomes NOp.
    CompileAndRun(QStringLiteral("Function main(cmd){\nIf (0) {\nRecord(\"no\")\n}\n}\n"));
    // Counts NOp instructions in the whole program; exactly one shows that the If alone turned its
    // end jump into NOp.
    int nops = 0;
    for (const TStep& s : runner->Program().InstrList)
        nops += s.Instruction == iNOp;
    EXPECT_EQ(nops, 1);

    // ++i is Inc i; x = ReadValue(3) calls the extension; x = f(3) calls the function.
    extension->Recorded.clear();
    // Trace: i goes 1, 2, 1; ReadValue(3) yields 6, so the first record is "1|6"; f(3) gives 3*10
    // = 30; Match leaves "12" in Answer; Return 5 ends main before "not reached".
    CompileAndRun(QStringLiteral(R"(Function f(v){
  Load v
  Mult 10
  Return Answer
}
Function main(cmd){
  Local i, x
  ++i
  ++i
  --i
  x = ReadValue(3)
  Record(i, x)
  x = f(3)
  Record(x)
  Match("[0-9]+", "ab12")
  Record(Answer)
  Return 5
  Record("not reached")
}
)"));
    // An empty prompt list means no message reached the user while the script ran.
    EXPECT_EQ(prompt.Messages, QStringList());
    EXPECT_EQ(extension->Recorded, (QStringList{"1|6", "30", "12"}));
}

// Statements make up their instruction lines without writing them out: the
// code is that of the written-out lines, also where an operand holds quotes,
// comment marks or a second ";".
TEST_F(ScriptCompiler, StatementsCompileAsTheirInstructionLines) {
    // Builds each listing inside the same frame: g with two parameters and main with locals x and
    // y. Each instruction is listed as its name, operand type number and operand text, so equal
    // listings mean equal code.
    auto code = [&](const QString& body) {
        Compile(QStringLiteral("Function g(a, b){\n}\nFunction main(cmd){\n  Local x, y\n") + body +
                QStringLiteral("\n}\n"));
        QStringList listing;
        for (const TStep& s : runner->Program().InstrList)
            listing << QStringLiteral("%1 %2 %3")
                           .arg(BasicInstructionName(s.Instruction))
                           .arg(int(s.Operand.OType))
                           .arg(s.Operand.Value.AsText());
        return listing;
    };
    // Each case pairs a statement with the instruction lines it stands for. The extra ";", the
    // quoted "//" and the doubled quote must all stay inside the operand.
    const struct {
        const char* statement;
        const char* lines;
    } cases[] = {
        {"y = x + 1;;", "Load x + 1\nStore y"},
        {"y = \"a // b\"", "Load \"a // b\"\nStore y"},
        {"y = 'it''s';", "Load 'it''s'\nStore y"},
        {"Concat(y, \"q;\", 3)", "Load y\nConcat \"q;\"\nConcat 3"},
        {"Call g(x,&y)",
         "Push y\nPush x\nCall g\nPop 1\nExchange Answer\nPop Answer\nStore y\nExchange Answer\nSetRetryPoint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        // Compares against the compiled written-out lines rather than a fixed listing, so the test
        // holds if both forms change together.
        EXPECT_EQ(code(QString::fromUtf8(c.statement)), code(QString::fromUtf8(c.lines)));
    }
}

TEST_F(ScriptCompiler, ScriptWithoutMainRunsItsTopLevelLines) {
    // With no main the top-level lines run in order: x = 2, times 21, stored and recorded as 42.
    CompileAndRun(QStringLiteral("x = 2\nLoad x\nMult 21\nStore x\nRecord(x)\n"));
    EXPECT_EQ(extension->Recorded, QStringList{QStringLiteral("42")});
    // With main, top-level lines give only the first values of the globals.
    extension->Recorded.clear();
    // Record("top") is a top-level line, so with main present it never runs, while x still starts
    // at 2.
    CompileAndRun(QStringLiteral("x = 2\nRecord(\"top\")\nFunction main(cmd){\nGlobal x\nRecord(x)\n}\n"));
    EXPECT_EQ(extension->Recorded, QStringList{QStringLiteral("2")});
}

TEST_F(ScriptCompiler, TableLimitsAreCompileErrors) {
    // 1002 globals: the 1002nd has no data slot.
    QString globals;
    for (int i = 0; i < 1002; ++i)
        globals += QStringLiteral("g%1 = 0\n").arg(i);
    EXPECT_EQ(CompileError(globals),
              QStringLiteral("While compiling file script.wsc\rIn line 1002: Index out of range: 1001"));

    QString longScript = QStringLiteral("Function main(cmd){\n");
    // 5000 NOp lines plus the instructions main adds go past the 5000-instruction limit.
    for (int i = 0; i < 5000; ++i)
        longScript += QStringLiteral("NOp\n");
    longScript += QStringLiteral("}\n");
    EXPECT_TRUE(CompileError(longScript).endsWith(QLatin1String("Script too long: more than 5000 instructions")));

    QString deep = QStringLiteral("Function main(cmd){\n");
    // The 1001 If blocks are never closed; the nesting limit is reported before any unclosed-brace
    // error could be.
    for (int i = 0; i < 1001; ++i)
        deep += QStringLiteral("If (1) {\n");
    EXPECT_TRUE(CompileError(deep).endsWith(QLatin1String("Blocks nested more than 1001 levels deep")));

    QString longLine = QStringLiteral("x = 1\nLoad x");
    for (int i = 0; i < 40; ++i)
        longLine += QStringLiteral(" + x");
    EXPECT_TRUE(CompileError(longLine).contains(QLatin1String("In line 2: Expression too long")));
}

TEST_F(ScriptCompiler, ScriptsCanNameTheCompilersLabels) {
    // main takes number 0, the While number 1: its loop label is reached by name.
    CompileAndRun(QStringLiteral("Function main(cmd){\nLocal i\nWhile (i < 5) {\ni = i + 1\nIf (i > 2) {\n"
                                 "Jump _TBasicScriptEngine_Brace_Label_1\n}\n"
                                 "Jump _TBasicScriptEngine_While_Label_1\n}\nRecord(i)\n}\n"));
    EXPECT_EQ(extension->Recorded, QStringList{QStringLiteral("3")});
    // A name the compiler never writes (a leading 0) is a label of its own.
    EXPECT_EQ(CompileError(QStringLiteral("Function main(cmd){\nWhile (1) {\n}\n"
                                          "Jump _TBasicScriptEngine_While_Label_01\n}\n")),
              QStringLiteral("While compiling file script.wsc\rIn line 5: Label _TBasicScriptEngine_While_Label_01 "
                             "undefined. First declared at line script.wsc:4"));
    EXPECT_EQ(CompileError(QStringLiteral("Function main(cmd){\n_TBasicScriptEngine_For_First_Label_1:\n"
                                          "for (;;) {\n}\n}\n")),
              QStringLiteral("While compiling file script.wsc\rIn line 3: Label _TBasicScriptEngine_For_First_Label_1 "
                             "redefined"));
}

TEST_F(ScriptCompiler, TenThousandLineScriptCompiles) {
    QString script = QStringLiteral("total = 0\nFunction main(cmd){\n  Global total\n");
    int lines = 3;
    // Each pass adds five lines holding one increment. From 3, lines reaches 9998 after 1999
    // passes, and the closing two lines bring it to 10000.
    while (lines < 9998) {
        script += QStringLiteral("  // step %1\n\n\n\n  total = total + 1\n").arg(lines);
        lines += 5;
    }
    script += QStringLiteral("  Record(total)\n}\n");
    lines += 2;
    EXPECT_GE(lines, 10000);
    CompileAndRun(script);
    // (10000 - 2 - 3) / 5 = 1999, one increment per pass, which is the expected total.
    EXPECT_EQ(extension->Recorded, QStringList{QString::number((lines - 2 - 3) / 5)});
}

TEST_F(ScriptCompiler, MalformedLinesGiveCompileErrorsNeverACrash) {
    // Each fragment is compiled alone inside main; it either compiles or gives a normal error, and
    // none may crash the compiler.
    const char* lines[] = {
        "(",
        ")",
        "{\n{",
        "}}",
        "[",
        "]",
        "\"",
        "'",
        "=",
        "==",
        "= 5",
        ":",
        "::",
        "&",
        "++",
        "--",
        "#include",
        "#include \"",
        "Function",
        "Function (){",
        "Function f(",
        "Function f(a,,b){",
        "Call",
        "Call (",
        "Call f(",
        "Call f(a,&)",
        "Concat(",
        "Concat(,)",
        "Match(",
        "Match(\"",
        "for",
        "for () {",
        "for ( {",
        "for (;;) {",
        "If",
        "If () {",
        "elseif",
        "Else",
        "Return",
        "Return (",
        "Local",
        "Global",
        "x[",
        "x] = 1",
        "x[1 = 2",
        "x = 1\nx[ = 2",
        "x = 1\nx[1 = 2",
        "Pop (",
        "Load [",
        "Load a[",
        "Load sin(",
        "Load 1e",
        "Load 1e-",
        "Load ((((",
        "Load ))))",
        "Load @",
        "Load -",
        "Load !",
        "Jump",
        "Jump ()",
        "OnIdle",
        "Store",
        "Store \"",
        "Load \"\"\"",
        "Record(",
        "Record(()",
        "Record(a])",
        "x = ReadValue(",
        "x = f(",
        "x = (",
        "x = )",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const QString result =
            CompileError(QStringLiteral("Function main(cmd){\n") + QString::fromUtf8(line) + QStringLiteral("\n}\n"));
        // "<compiled>" is CompileError's result for a text that compiled, so only real errors need
        // the standard header.
        if (result != QLatin1String("<compiled>")) {
            EXPECT_TRUE(result.startsWith(QLatin1String("While compiling file script.wsc\rIn line ")))
                << result.toStdString();
        }
    }
}

TEST(ScriptText, Splitting) {
    // Quoted spans, quotes included, become spaces of the same length. Here the space after a, "b
    // // c" (8), a space, 'd\'e' (6, the backslash keeping the inner quote) and a space make 17,
    // which shows the escape does not end the string.
    EXPECT_EQ(BlankQuotedText(QStringLiteral("a \"b // c\" 'd\\'e' f")),
              QStringLiteral("a") + QString(17, QLatin1Char(' ')) + QStringLiteral("f"));
    // Items split only at commas outside brackets and quotes, keep their leading spaces, and a
    // trailing comma or an empty text adds no empty item.
    const struct {
        const char* text;
        QStringList items;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a,b", {"a", "b"}},
        {"a, &b", {"a", " &b"}},
        {"f(1,2),x[3,4],\"p,q\"", {"f(1,2)", "x[3,4]", "\"p,q\""}},
        {"a,", {"a"}},
        {"(1+2), 3", {"(1+2)", " 3"}},
        {"(a, b)", {"a", " b)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitParameterList(QString::fromUtf8(c.text)), c.items);
    }
}

} // namespace
