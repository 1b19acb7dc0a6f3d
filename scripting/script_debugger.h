#pragma once
// What the script debugger decides, apart from its window: breakpoints by
// source line, the run flags its buttons set, watch expressions evaluated on
// the engine, the colours of listing lines and the close question's effect.

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

class TBasicScriptEngine;

enum TBrType { btNext, btOneTime, btNormal };

struct TBreakPoint {
    int Address = -1;
    TBrType BrType = btNormal;
    bool Enabled = true;
    int line = 0;
    QString FileName;
};

// Shared by the window and, in principle, the engine being debugged.
struct TDebuggerState {
    TBasicScriptEngine* Engine = nullptr;
    QString FileName; // where the run stopped
    int LineNumber = 0;
    bool Stepping = false;
    bool Continue = false;
    bool Running = false; // set by the run, only read by the window
    bool Stop = false;    // set when the window closes
    std::vector<TBreakPoint> BreakPoints;
};

// Adds a breakpoint at the code of that line. Answers False when one with
// the same address exists; raises "Cant find the address for line %d in
// file %s" for a line without code.
bool AddBreakPoint(TDebuggerState& state, TBrType type, const QString& fileName, int line);
// Removes every breakpoint at the code of that line (same error for a line without code).
void RemoveBreakPoint(TDebuggerState& state, const QString& fileName, int line);

// Go: answers the button's new caption ("Pause" while not running, else "Go").
QString DebuggerGo(TDebuggerState& state);
// Step: while not running, sets the stepping and continue flags.
void DebuggerStep(TDebuggerState& state);
// Closing confirmed: the engine (if any) is terminated and the stop flag set.
void DebuggerClose(TDebuggerState& state);

// The value of a watch expression on the engine, or the text of its error.
QString WatchValue(TBasicScriptEngine* engine, const QString& expression);
// Stores typed text into the variable a watch row names; answers the text
// the value cell shows (the typed text, or the error's text).
QString StoreWatchValue(TBasicScriptEngine* engine, const QString& name, const QString& text);

enum class TListingLineStyle { Plain, StopLine, BreakPoint, SelectedBreakPoint };
// How listing line `index` (0-based) of the file shown is drawn.
TListingLineStyle ListingLineStyle(const TDebuggerState& state, const QString& fileShown, int index, bool selected);

// The script file as listed: tabs as eight blanks; empty when it cannot be read.
QStringList ReadListing(const QString& fileName);
// Break Points list entries: "file: line", split again at the last ":".
QString BreakPointEntry(const QString& fileName, int line);
bool SplitBreakPointEntry(const QString& entry, QString* fileName, int* line);
// The two watch columns keep their proportion over the grid's width less 20, each at least 50 wide.
std::pair<int, int> WatchColumnWidths(int gridWidth, int first, int second);
