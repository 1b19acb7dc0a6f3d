#pragma once
// What a waiting script does between two polls of its events: let the
// thread's events run (the wizard dialog, timers, the main window) and let
// time pass without blocking them. Tests put their own pump in, or run the
// default one on the manual clock.

#include <functional>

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

// The pump of a thread that must not run its event loop any more: its
// display went away, and the window system ends the process from inside the
// loop once it finds that. Nothing of the loop runs; the pump only calls
// `serve` (what the program still serves without it: signals, other
// programs' messages, a simulator's steps) and, in a wait, sleeps on the
// process clock between such calls, kSliceMs at a time.
class TScriptEventPumpWithoutEventLoop : public IScriptEventPump {
public:
    static constexpr int kSliceMs = 10;
    explicit TScriptEventPumpWithoutEventLoop(std::function<void()> serve) : m_serve(std::move(serve)) {}
    void ProcessEvents() override;
    void Wait(int ms) override;

private:
    std::function<void()> m_serve;
};
