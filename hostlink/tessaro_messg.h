#pragma once
// Posting a window message to Tessaro's main window, whose handle Tessaro
// leaves in the registry value TrvHandle.

#include "platform/window_messages.h"

namespace hostlink {

// Reads TrvHandle (local machine, SOFTWARE\Veltrane\He3\Configuration) and,
// when it names a window, posts the message there without waiting. A missing
// value or key raises the registry's read error.
void PostToHostWindow(int Msg, int WParam, int LParam);
// The handle the last PostToHostWindow read (null before any).
platform::WindowHandle LastHostWindow();

} // namespace hostlink
