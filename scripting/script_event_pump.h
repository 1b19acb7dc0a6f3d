#pragma once
// What a waiting script does between two polls of its events: let the
// thread's events run (the wizard dialog, timers, the main window) and let
// time pass without blocking them. Tests put their own pump in, or run the
// default one on the manual clock.

class IScriptEventPump {
public:
    virtual ~IScriptEventPump() = default;
    // Handles the events pending for the calling thread.
    virtual void ProcessEvents() = 0;
    // Lets `ms` milliseconds of the process clock pass, handling events meanwhile.
    virtual void Wait(int ms) = 0;
};

// The Qt event pump of the calling thread. On the manual clock a wait
// handles the pending events once and then advances the clock; on any other
// clock it runs a local event loop for that long (without an application
// object it sleeps, there being no events to handle).
IScriptEventPump& DefaultScriptEventPump();
