// The same small programs in the wizard script language and in embedded
// Lua 5.4: compile time and run time measured apart.

#include "scripting/runnable_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <lua.hpp>

namespace {

struct TProgram {
    const char* script;
    const char* lua;
};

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

// Element reads of a 100-item list text, read afresh each time as the script does.
QString ListScript() {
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
QString ListLua() {
    return QStringLiteral("local lst = \"%1\"\n").arg(ListText()) + QStringLiteral(R"(local function item(text, n)
  local k = 0
  for w in string.gmatch(text, "[^,]+") do
    if k == n then return tonumber(w) end
    k = k + 1
  end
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

QString ScriptOf(int program) {
    switch (program) {
    case 0: return QString::fromUtf8(kLoop.script);
    case 1: return QString::fromUtf8(kRecursion.script);
    case 2: return QString::fromUtf8(kText.script);
    default: return ListScript();
    }
}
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
    static QTemporaryDir dir;
    static const bool entered = QDir::setCurrent(dir.path());
    (void)entered;
    return dir;
}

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
        runner.ReadScript(path);
        benchmark::DoNotOptimize(runner.Program().InstrList.size());
    }
}

void BM_ScriptRun(benchmark::State& state) {
    const QString path = WriteScript(int(state.range(0)));
    TRunnableEngine runner;
    // A script runs only with an extension linked.
    runner.LinkExtension(std::make_shared<TNullScriptExtension>(&runner));
    runner.ReadScript(path);
    for (auto _ : state) {
        runner.InstrPtr = 0;
        runner.RunScript(QString());
        benchmark::DoNotOptimize(runner.AX);
    }
    state.SetLabel(runner.AX.AsText().toStdString());
}

void BM_LuaCompile(benchmark::State& state) {
    const QByteArray code = LuaOf(int(state.range(0)));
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
    if (luaL_loadbuffer(L, code.constData(), size_t(code.size()), "bench") != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    QString result;
    for (auto _ : state) {
        lua_pushvalue(L, -1);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        result = QString::fromUtf8(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    state.SetLabel(result.toStdString());
    lua_close(L);
}

// 0 loop, 1 recursion, 2 text building, 3 list-text element reads
BENCHMARK(BM_ScriptCompile)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuaCompile)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptRun)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuaRun)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
