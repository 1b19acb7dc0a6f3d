/*
 * Tests the debugger helpers against a script engine that has read a two-file script. A fixture
 * loads the script and links a debugger state to the engine. The tests then add and remove
 * breakpoints by line, evaluate and store watch expressions, and drive the Go, Step and Close
 * buttons through the state's flags. A last test, with no engine, checks listing line styles,
 * breakpoint list entries and watch column widths.
 */
#include "scripting/script_debugger.h"
#include "scripting/tests/script_test_support.h"

namespace {

class ScriptDebugger : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        // The main script includes this file by a relative path, so it must be written under lib/
        // before the main script is read.
        include = WriteFile(QStringLiteral("lib/inc.wsc"), QStringLiteral("Function helper(){\n\tReturn 1\n}\n"));
        main = WriteFile(QStringLiteral("x.wsc"), QStringLiteral(R"(#include "lib/inc.wsc"
a = 1
Function main(cmd){
  Global a
  Load a
  Call helper()

}
)"));
        // Reading the script first is what gives its lines code addresses; breakpoint lookups
        // depend on it.
        runner->ReadScript(main);
        // Without this link AddBreakPoint cannot resolve any line, as the unconnected state
        // further down shows.
        state.Engine = runner.get();
    }
    // Turns a thrown Exception into its message, so each expected error can be compared as text; a
    // call that does not throw yields a marker text that fails the comparison.
    QString Error(const std::function<void()>& f) {
        try {
            f();
        } catch (const Exception& e) {
            return e.Message();
        }
        return QStringLiteral("<no error>");
    }

    QString include, main;
    TDebuggerState state;
};

TEST_F(ScriptDebugger, BreakPointsByLine) {
    EXPECT_TRUE(AddBreakPoint(state, btNormal, main, 5));
    // A second breakpoint at the same file and line is refused instead of duplicated.
    EXPECT_FALSE(AddBreakPoint(state, btNormal, main, 5));
    EXPECT_TRUE(AddBreakPoint(state, btOneTime, include, 2));
    ASSERT_EQ(state.BreakPoints.size(), 2u);
    EXPECT_EQ(state.BreakPoints[0].Address, runner->GetAddressAtLine(main, 5));
    EXPECT_EQ(state.BreakPoints[0].line, 5);
    EXPECT_EQ(state.BreakPoints[0].FileName, main);
    EXPECT_TRUE(state.BreakPoints[0].Enabled);
    EXPECT_EQ(state.BreakPoints[1].BrType, btOneTime);

    const QString noCode = QStringLiteral("Cant find the address for line %1 in file %2");
    EXPECT_EQ(Error([&] { AddBreakPoint(state, btNormal, main, 99); }), noCode.arg(99).arg(main));
    EXPECT_EQ(Error([&] { AddBreakPoint(state, btNormal, main, 7); }), noCode.arg(7).arg(main)); // blank line
    EXPECT_EQ(Error([&] { AddBreakPoint(state, btNormal, QStringLiteral("other.wsc"), 5); }),
              noCode.arg(5).arg(QStringLiteral("other.wsc")));
    EXPECT_EQ(Error([&] { RemoveBreakPoint(state, main, 99); }), noCode.arg(99).arg(main));

    // Every entry at that address goes (a one-time stop the run would add next to the user's one).
    state.BreakPoints.push_back(TBreakPoint{state.BreakPoints[0].Address, btNext, true, 5, main});
    RemoveBreakPoint(state, main, 5);
    ASSERT_EQ(state.BreakPoints.size(), 1u);
    EXPECT_EQ(state.BreakPoints[0].FileName, include);

    // Without an engine there is no code to find.
    TDebuggerState empty;
    EXPECT_EQ(Error([&] { AddBreakPoint(empty, btNormal, main, 5); }), noCode.arg(5).arg(main));
}

TEST_F(ScriptDebugger, WatchesReadAndWriteTheScriptsVariables) {
    EXPECT_EQ(WatchValue(runner.get(), QStringLiteral("a+1")), QStringLiteral("2"));
    EXPECT_EQ(WatchValue(runner.get(), QStringLiteral("a/0")), QStringLiteral("Divide by zero attempted"));
    EXPECT_EQ(WatchValue(runner.get(), QStringLiteral("nothing")), QStringLiteral("Undefined variable nothing"));
    EXPECT_EQ(WatchValue(nullptr, QStringLiteral("a")), QString());

    EXPECT_EQ(StoreWatchValue(runner.get(), QStringLiteral("a"), QStringLiteral("text now")),
              QStringLiteral("text now"));
    EXPECT_EQ(GlobalText(QStringLiteral("a")), QStringLiteral("text now"));
    EXPECT_EQ(StoreWatchValue(runner.get(), QStringLiteral("b"), QStringLiteral("5")),
              QStringLiteral("Undefined variable b"));
    EXPECT_EQ(StoreWatchValue(runner.get(), QStringLiteral("a+1"), QStringLiteral("5")),
              QStringLiteral("Undefined variable a+1"));
}

TEST_F(ScriptDebugger, ButtonsFlagsAndClose) {
    // Not running: the button starts a free run (Continue without Stepping) and its caption
    // becomes "Pause".
    EXPECT_EQ(DebuggerGo(state), QStringLiteral("Pause"));
    EXPECT_FALSE(state.Stepping);
    EXPECT_TRUE(state.Continue);
    state.Running = true;
    // Running: the same button pauses by switching to Stepping and clearing Continue, and the
    // caption returns to "Go".
    EXPECT_EQ(DebuggerGo(state), QStringLiteral("Go"));
    EXPECT_TRUE(state.Stepping);
    EXPECT_FALSE(state.Continue);
    DebuggerStep(state); // ignored while running
    EXPECT_FALSE(state.Continue);
    state.Running = false;
    state.Stepping = false;
    DebuggerStep(state);
    EXPECT_TRUE(state.Stepping && state.Continue);

    DebuggerClose(state);
    EXPECT_TRUE(state.Stop);
    // Close terminates the linked engine, so its next event poll answers 2 and the run aborts.
    EXPECT_EQ(runner->QueryEvent(0).AsInteger(), 2); // terminated: the next poll aborts

    TDebuggerState unconnected;
    // With no engine linked, Close still sets Stop.
    DebuggerClose(unconnected);
    EXPECT_TRUE(unconnected.Stop);
}

TEST(ScriptDebuggerListing, LineStylesEntriesAndColumns) {
    TDebuggerState state;
    state.FileName = QStringLiteral("a.wsc");
    state.LineNumber = 3;
    state.BreakPoints.push_back(TBreakPoint{10, btNormal, true, 5, QStringLiteral("a.wsc")});
    state.BreakPoints.push_back(TBreakPoint{20, btNormal, true, 3, QStringLiteral("b.wsc")});
    const struct {
        const char* file;
        int index;
        bool selected;
        TListingLineStyle style;
    } cases[] = {
        {"a.wsc", 4, false, TListingLineStyle::BreakPoint},
        {"a.wsc", 4, true, TListingLineStyle::SelectedBreakPoint},
        {"a.wsc", 2, false, TListingLineStyle::StopLine},
        {"a.wsc", 2, true, TListingLineStyle::StopLine},
        {"a.wsc", 0, true, TListingLineStyle::Plain},
        {"b.wsc", 2, false, TListingLineStyle::BreakPoint}, // a breakpoint wins over the stop line's number
        {"b.wsc", 4, false, TListingLineStyle::Plain},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListingLineStyle(state, QString::fromLatin1(c.file), c.index, c.selected), c.style)
            << c.file << " " << c.index;

    QString file;
    int line = 0;
    EXPECT_EQ(BreakPointEntry(QStringLiteral("/w/x.wsc"), 12), QStringLiteral("/w/x.wsc: 12"));
    // The drive letter's colon does not split the entry; only the text after the file name is read
    // as the line.
    ASSERT_TRUE(SplitBreakPointEntry(QStringLiteral("C:/w/x.wsc: 12"), &file, &line));
    EXPECT_EQ(file, QStringLiteral("C:/w/x.wsc"));
    EXPECT_EQ(line, 12);
    EXPECT_FALSE(SplitBreakPointEntry(QStringLiteral("no line"), &file, &line));

    EXPECT_EQ(WatchColumnWidths(520, 100, 100), std::make_pair(250, 250));
    EXPECT_EQ(WatchColumnWidths(420, 100, 300), std::make_pair(100, 300));
    EXPECT_EQ(WatchColumnWidths(100, 100, 100), std::make_pair(50, 50));
    EXPECT_EQ(WatchColumnWidths(220, 10, 300), std::make_pair(50, 194));

    // An unreadable file gives an empty listing instead of an error.
    EXPECT_TRUE(ReadListing(QStringLiteral("/nonexistent/x.wsc")).isEmpty());
}

} // namespace
