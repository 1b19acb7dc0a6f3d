/*
 * Free functions that act on a shared TDebuggerState and the engine it points to. Breakpoints turn
 * a file and line into a code address through the engine and are matched by that address. The Go
 * and Step buttons only set flags. Watch rows compile and evaluate text against the engine.
 * Listing and Break Points list helpers compare stored lines and file names with the file shown.
 */
#include "scripting/script_debugger.h"

#include "platform/errors.h"
#include "scripting/basic_script_engine.h"
#include "scripting/expression_evaluator.h"
#include "scripting/script_text.h"

#include <QFile>
#include <algorithm>

namespace {

// Answers -1 without an engine, so adding or removing then raises the address error.
int AddressOf(const TDebuggerState& state, const QString& fileName, int line) {
    return state.Engine ? state.Engine->GetAddressAtLine(fileName, line) : -1;
}

Exception NoAddress(const QString& fileName, int line) {
    return Exception(QStringLiteral("Cant find the address for line %1 in file %2").arg(line).arg(fileName));
}

} // namespace

bool AddBreakPoint(TDebuggerState& state, TBrType type, const QString& fileName, int line) {
    const int address = AddressOf(state, fileName, line);
    for (const TBreakPoint& b : state.BreakPoints) {
        if (b.Address == address)
            return false;
    }
    // Address 0 is start-up code no line of a script compiles to.
    if (address <= 0)
        throw NoAddress(fileName, line);
    state.BreakPoints.push_back(TBreakPoint{address, type, true, line, fileName});
    return true;
}

// Erases by address, so every entry sharing that code address goes, whatever line it was added
// under.
void RemoveBreakPoint(TDebuggerState& state, const QString& fileName, int line) {
    const int address = AddressOf(state, fileName, line);
    if (address < 0)
        throw NoAddress(fileName, line);
    auto& list = state.BreakPoints;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const TBreakPoint& b) { return b.Address == address; }),
               list.end());
}

// Not running: Stepping off, Continue on, caption "Pause". Running: Stepping on, Continue off,
// caption "Go".
QString DebuggerGo(TDebuggerState& state) {
    if (!state.Running) {
        state.Stepping = false;
        state.Continue = true;
        return QStringLiteral("Pause");
    }
    state.Stepping = true;
    state.Continue = false;
    return QStringLiteral("Go");
}

void DebuggerStep(TDebuggerState& state) {
    if (!state.Running) {
        state.Stepping = true;
        state.Continue = true;
    }
}

void DebuggerClose(TDebuggerState& state) {
    if (state.Engine)
        state.Engine->Terminate();
    state.Stop = true;
}

QString WatchValue(TBasicScriptEngine* engine, const QString& expression) {
    if (!engine)
        return QString();
    try {
        // The expression is compiled against the engine, so its names resolve in the engine's
        // data; any std::exception becomes the shown value.
        return EvaluateExpression(*CompileExpression(expression, *engine), *engine).AsText();
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    }
}

QString StoreWatchValue(TBasicScriptEngine* engine, const QString& name, const QString& text) {
    if (!engine)
        return text;
    try {
        engine->SetDataValue(engine->GetData(name.trimmed()), TScriptValue(text));
        return text;
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    }
}

// Breakpoints win over the stop line; stored lines are 1-based while `index` is 0-based, hence the
// +1 and -1.
TListingLineStyle ListingLineStyle(const TDebuggerState& state, const QString& fileShown, int index, bool selected) {
    for (const TBreakPoint& b : state.BreakPoints) {
        if (b.line == index + 1 && b.FileName == fileShown)
            return selected ? TListingLineStyle::SelectedBreakPoint : TListingLineStyle::BreakPoint;
    }
    if (index == state.LineNumber - 1 && state.FileName == fileShown)
        return TListingLineStyle::StopLine;
    return TListingLineStyle::Plain;
}

QStringList ReadListing(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = DecodeScriptText(file.readAll());
    // CRLF is folded before the split so no line keeps a trailing "\r"; the empty piece after a
    // final newline is then dropped.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\t'), QStringLiteral("        "));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString BreakPointEntry(const QString& fileName, int line) {
    return fileName + QStringLiteral(": ") + QString::number(line);
}

bool SplitBreakPointEntry(const QString& entry, QString* fileName, int* line) {
    const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    bool ok = false;
    const int n = entry.mid(colon + 1).trimmed().toInt(&ok);
    if (!ok)
        return false;
    *fileName = entry.left(colon);
    *line = n;
    return true;
}

std::pair<int, int> WatchColumnWidths(int gridWidth, int first, int second) {
    // A total of at least 1 avoids division by zero. Example: width 420, columns 100 and 300 give
    // 400 available, then 100 and 300.
    const int total = std::max(first + second, 1);
    const int available = gridWidth - 20;
    int a = int(qint64(available) * first / total);
    int b = available - a;
    return {std::max(a, 50), std::max(b, 50)};
}
