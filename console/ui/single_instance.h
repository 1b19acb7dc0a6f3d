#pragma once
// One console per user session: a console registers a window under its
// window class name; a second console finds it, asks it to come to the front
// and ends.

#include <QtGlobal>

// The caption under which the main window's class registers.
inline constexpr const char* kConsoleWindowClass = "TCryostanForm";
// Asks the running console to restore its window and bring it (and its
// pop-up) to the front.
inline constexpr quint32 WM_RAISE_CONSOLE = 0x8401;

// True when no console runs; otherwise the running one is raised.
bool FindRunningConsole();
// False when another console runs (the caller ends with exit code 1).
bool CheckSingleInstance();
