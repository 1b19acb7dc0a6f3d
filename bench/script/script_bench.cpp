// The same small programs in the wizard script language and in embedded
// Lua 5.4: compile time and run time measured apart.

#include "scripting/runnable_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <lua.hpp>
#include <vector>

namespace {

// The text of one program in the wizard script language and in Lua.
struct TProgram {
    const char* script;
    const char* lua;
};

// Builds "1,2,...,100", the list read by both list programs.
QString ListText() {
    QStringList items;
    for (int i = 1; i <= 100; ++i)
        items << QString::number(i);
    return items.join(QLatin1Char(','));
}

const TProgram kLoop = {
    R"(Function main(cmd){
  Local i, s
  s = 0
  for (i = 0; i < 10000; i = i + 1) {
    s = s + (i * 3 + 1) / 2
  }
  Load s
}
)",
    R"(local s = 0
local i = 0
while i < 10000 do
  s = s + (i * 3 + 1) / 2
  i = i + 1
end
return s
)"};

// The first call's result is kept in local a before the second call runs, and is then added to the
// second result.
const TProgram kRecursion = {
    R"(Function fib(n){
  Local a, m
  If (n < 2) {
    Return n
  }
  m = n - 1
  Call fib(m)
  a = Answer
  m = n - 2
  Call fib(m)
  Add a
  Return Answer
}
Function main(cmd){
  Call fib(16)
}
)",
    R"(local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
return fib(16)
)"};

// Both sides append "x" and the counter 1000 times and end with the length of the text.
const TProgram kText = {
    R"(Function main(cmd){
  Local i, s
  s = ""
  for (i = 0; i < 1000; i = i + 1) {
    Concat(s, "x", i)
    s = Answer
  }
  Length s
}
)",
    R"(local s = ""
local i = 0
while i < 1000 do
  s = s .. "x" .. i
  i = i + 1
end
return #s
)"};

// Element reads of a 100-item list text, read afresh each time as the script
// does. Lua moves to the item with string.find and makes only that item's
// substring, as the script's reader does.
QString ListScript() {
    // Prepends a global assignment of the list text; main reads lst[0] through lst[99].
    return QStringLiteral("lst = \"%1\"\n").arg(ListText()) + QStringLiteral(R"(Function main(cmd){
  Global lst
  Local i, s
  s = 0
  for (i = 0; i < 100; i = i + 1) {
    s = s + lst[i]
  }
  Load s
}
)");
}
// item skips n commas from position 1 with plain finds, so item 0 is the text before the first
// comma. For the last item comma is nil and the item runs to #text. Example: for "1,2,3" and n 1,
// from is 3, comma is 4 and the item is "2".
QString ListLua() {
    return QStringLiteral("local lst = \"%1\"\n").arg(ListText()) + QStringLiteral(R"(local function item(text, n)
  local from = 1
  for k = 1, n do
    from = string.find(text, ",", from, true) + 1
  end
  local comma = string.find(text, ",", from, true)
  return tonumber(string.sub(text, from, comma and comma - 1 or #text))
end
local s = 0
local i = 0
while i < 100 do
  s = s + item(lst, i)
  i = i + 1
end
return s
)");
}

// 0 to 2 select the fixed programs; any other value, 3 in the registrations, selects the list
// program.
QString ScriptOf(int program) {
    switch (program) {
    case 0: return QString::fromUtf8(kLoop.script);
    case 1: return QString::fromUtf8(kRecursion.script);
    case 2: return QString::fromUtf8(kText.script);
    default: return ListScript();
    }
}
// Uses the same index mapping as ScriptOf, so both sides of a benchmark run the same program.
QByteArray LuaOf(int program) {
    switch (program) {
    case 0: return kLoop.lua;
    case 1: return kRecursion.lua;
    case 2: return kText.lua;
    default: return ListLua().toUtf8();
    }
}

// Runs in a private folder: every run appends to ErrorLog.txt.
QTemporaryDir& WorkDir() {
    // Both statics run once. The folder is made on the first call and made the working directory,
    // so files written relative to it land there. If setCurrent fails, the working directory stays
    // unchanged.
    static QTemporaryDir dir;
    static const bool entered = QDir::setCurrent(dir.path());
    (void)entered;
    return dir;
}

// Rewrites bench<N>.wsc on each call. If the file cannot be opened, the path is still returned.
QString WriteScript(int program) {
    const QString path = WorkDir().filePath(QStringLiteral("bench%1.wsc").arg(program));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(ScriptOf(program).toUtf8());
    return path;
}

void BM_ScriptCompile(benchmark::State& state) {
    const QString path = WriteScript(int(state.range(0)));
    TRunnableEngine runner;
    for (auto _ : state) {
        // Reads from the file in each iteration, so the compile time includes reading the file.
        runner.ReadScript(path);
        benchmark::DoNotOptimize(runner.Program().InstrList.size());
    }
}

void BM_ScriptRun(benchmark::State& state) {
    const QString path = WriteScript(int(state.range(0)));
    TRunnableEngine runner;
    // A script runs only with an extension linked.
    runner.LinkExtension(std::make_shared<TNullScriptExtension>(&runner));
    // Compiled once, outside the loop, so only RunScript is timed.
    runner.ReadScript(path);
    for (auto _ : state) {
        runner.RunScript(QString());
        benchmark::DoNotOptimize(runner.AX);
    }
    // The label shows the result the last run left in AX.
    state.SetLabel(runner.AX.AsText().toStdString());
}

void BM_LuaCompile(benchmark::State& state) {
    const QByteArray code = LuaOf(int(state.range(0)));
    // One Lua state per benchmark. Each load pushes either the compiled chunk or an error message;
    // lua_pop removes it in both cases, so the stack does not grow.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    for (auto _ : state) {
        if (luaL_loadbuffer(L, code.constData(), size_t(code.size()), "bench") != LUA_OK)
            state.SkipWithError(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    lua_close(L);
}

void BM_LuaRun(benchmark::State& state) {
    const QByteArray code = LuaOf(int(state.range(0)));
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // Compiled once; the chunk stays on the stack at -1 for every iteration.
    if (luaL_loadbuffer(L, code.constData(), size_t(code.size()), "bench") != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    QString result;
    for (auto _ : state) {
        // lua_pcall consumes the function it calls, so a copy is pushed and the compiled chunk
        // stays below it. One result is kept.
        lua_pushvalue(L, -1);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        // Converted before the pop, because the string belongs to the value on Lua's stack.
        result = QString::fromUtf8(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    state.SetLabel(result.toStdString());
    lua_close(L);
}

// A 10,000-line script within the 5,000-instruction limit: blocks of 25
// lines, each with three statements, an If and the comments and blank lines
// real wizards carry; the same program in Lua.
QString LongScript() {
    // Each block is 6 lines (comment, blank line, assignment, If, body and brace) plus 19 note
    // lines, which makes 25. With 399 blocks, the 4 header lines and the 2 closing lines, that is
    // 9981 lines.
    QString s = QStringLiteral("Function main(cmd){\n  Local a, b\n  a = 0\n  b = 0\n");
    for (int k = 0; k < 399; ++k) {
        s += QStringLiteral("  // step %1: add and compare\n\n  a = a + %1 * 2\n  If (a > %1) {\n    b = a - %1\n  }\n")
                 .arg(k);
        for (int c = 0; c < 19; ++c)
            s += QStringLiteral("  // note %1 of step %2, as long as the notes in the wizards usually are\n")
                     .arg(c)
                     .arg(k);
    }
    return s + QStringLiteral("  Load b\n}\n");
}
QByteArray LongLua() {
    // The same 399 blocks of 25 lines in Lua, at top level with no function around them.
    QString s = QStringLiteral("local a = 0\nlocal b = 0\n");
    for (int k = 0; k < 399; ++k) {
        s +=
            QStringLiteral("-- step %1: add and compare\n\na = a + %1 * 2\nif a > %1 then\n  b = a - %1\nend\n").arg(k);
        for (int c = 0; c < 19; ++c)
            s += QStringLiteral("-- note %1 of step %2, as long as the notes in the wizards usually are\n")
                     .arg(c)
                     .arg(k);
    }
    return (s + QStringLiteral("return b\n")).toUtf8();
}

// Takes a copy and partially sorts it. For an even count it returns the upper middle element: of
// four values, the third smallest.
double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

using TClock = std::chrono::steady_clock;
double MicrosecondsSince(TClock::time_point start) {
    return std::chrono::duration<double, std::micro>(TClock::now() - start).count();
}

// Compile from memory on both sides, alternating, with the ratio of the medians as a counter.
void BM_CompileRatio(benchmark::State& state) {
    // Both texts are built once. ReadScriptText compiles from memory, so no file read is timed.
    const QString script = LongScript();
    const QByteArray lua = LongLua();
    const QString name = WorkDir().filePath(QStringLiteral("long.wsc"));
    TRunnableEngine runner;
    // No libraries are opened, because loading a chunk only compiles it.
    lua_State* L = luaL_newstate();
    std::vector<double> scriptUs, luaUs;
    for (auto _ : state) {
        auto t = TClock::now();
        runner.ReadScriptText(name, script);
        scriptUs.push_back(MicrosecondsSince(t));
        t = TClock::now();
        if (luaL_loadbuffer(L, lua.constData(), size_t(lua.size()), "long") != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        luaUs.push_back(MicrosecondsSince(t));
        // Pops the compiled chunk so the stack stays empty between iterations.
        lua_pop(L, 1);
    }
    lua_close(L);
    state.counters["script_us"] = Median(scriptUs);
    state.counters["lua_us"] = Median(luaUs);
    // The 1e-9 floor prevents a division by zero when there are no Lua samples, since Median then
    // returns 0.
    state.counters["ratio"] = Median(scriptUs) / std::max(Median(luaUs), 1e-9);
    // The instruction count of the last compile, to be compared with the 5,000-instruction limit.
    state.counters["instructions"] = double(runner.Program().InstrList.size());
}

// Each run program on both sides, alternating; the script's two ErrorLog.txt
// lines per run are measured apart and taken out of its time.
void BM_RunRatio(benchmark::State& state) {
    const int program = int(state.range(0));
    TRunnableEngine runner;
    runner.LinkExtension(std::make_shared<TNullScriptExtension>(&runner));
    runner.ReadScriptText(WorkDir().filePath(QStringLiteral("ratio.wsc")), ScriptOf(program));
    const QByteArray code = LuaOf(program);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadbuffer(L, code.constData(), size_t(code.size()), "bench") != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    // A separate engine writes only the two log lines, so their cost is measured without a script
    // run.
    TRunnableEngine logger;
    std::vector<double> scriptUs, luaUs, logUs;
    for (auto _ : state) {
        auto t = TClock::now();
        runner.RunScript(QString());
        scriptUs.push_back(MicrosecondsSince(t));
        t = TClock::now();
        lua_pushvalue(L, -1);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        // Popped before the time is taken, so clearing the result counts as Lua time.
        lua_pop(L, 1);
        luaUs.push_back(MicrosecondsSince(t));
        t = TClock::now();
        logger.WriteToErrorLog(QStringLiteral("*** Started running script ***"));
        logger.WriteToErrorLog(QStringLiteral("*** Finish running script ***"));
        logger.ResetEngine(); // closes the log as the end of a run does
        logUs.push_back(MicrosecondsSince(t));
    }
    lua_close(L);
    state.SetLabel(runner.AX.AsText().toStdString());
    const double log = Median(logUs);
    state.counters["script_us"] = Median(scriptUs);
    state.counters["errorlog_us"] = log;
    state.counters["lua_us"] = Median(luaUs);
    state.counters["ratio"] = Median(scriptUs) / std::max(Median(luaUs), 1e-9);
    // Subtracts the log median and clamps at 0. Example: script 120 us, log 40 us and Lua 20 us
    // give ratio 6 but ratio_without_log 4.
    state.counters["ratio_without_log"] = std::max(Median(scriptUs) - log, 0.0) / std::max(Median(luaUs), 1e-9);
}

// 0 loop, 1 recursion, 2 text building, 3 list-text element reads
BENCHMARK(BM_ScriptCompile)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
// DenseRange(0, 3) registers arguments 0 to 3, matching ScriptOf and LuaOf.
BENCHMARK(BM_LuaCompile)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptRun)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuaRun)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
// MinTime(1.0) keeps it running for at least one second, so the medians rest on many samples.
BENCHMARK(BM_CompileRatio)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RunRatio)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    // The application object exists before any benchmark runs and lasts through all of them.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
