#include "console/ui/single_instance.h"

#include "platform/window_messages.h"

bool FindRunningConsole() {
    const platform::WindowHandle running = platform::FindWindowByCaption(QLatin1String(kConsoleWindowClass));
    if (running.IsNull())
        return true;
    platform::PostMessage(running, WM_RAISE_CONSOLE, 0, 0);
    return false;
}

bool CheckSingleInstance() { return FindRunningConsole(); }
