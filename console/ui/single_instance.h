#pragma once
// One console per user session (per session bus). The console takes its
// main window class's name on the bus as its first step, before it reads or
// writes anything; its window registers under that name later. A console
// that finds the name taken asks the console that holds it to come to the
// front and ends. The bus gives a name to one connection only, so of
// consoles started at the same moment exactly one runs on.

#include <QtGlobal>

// The caption under which the main window's class registers.
inline constexpr const char* kConsoleWindowClass = "TCryostanForm";
// Asks the running console to restore its window and bring it (and its
// pop-up) to the front.
inline constexpr quint32 WM_RAISE_CONSOLE = 0x8401;

// True when no other console runs in this session (this one holds the
// name from now on). Otherwise the running one is raised and false answered,
// with its process id in `runningPid` (0 when the bus could not tell it).
// Without a session bus no other console can be seen: true.
bool FindRunningConsole(qint64* runningPid = nullptr);
// False when another console runs; standard error then says so, naming its
// process id (the caller ends with exit code 1).
bool CheckSingleInstance();
