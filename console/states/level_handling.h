#pragma once
// Event handling that several levels share word for word, apart from their
// monitor and the parent level that gets what they do not handle. Parent is
// that parent class; the state passes itself as it.

#include "console/he3_configuration.h"
#include "console/states/state_support.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"

#include <QtGlobal>
#include <initializer_list>
#include <memory>

namespace states {

// The entry tests of a level: the monitors' initialtest in order, up to the
// first answer other than TCNoEvent. True when there is one: theEvent holds
// it, for the parent level to handle; otherwise theEvent is left alone.
inline bool EntryTests(std::initializer_list<TCMonitor*> monitors, TCEvent& theEvent) {
    for (TCMonitor* monitor : monitors)
        if (const TCEvent e = monitor->initialtest(); e != TCNoEvent) {
            theEvent = e;
            return true;
        }
    return false;
}

// The entry of a level that stays: its monitor's entry test; no answer, the
// level settles (clears the queued events, or freezes the set point for a
// transition) and the pass ends; an answer goes on to the parent level.
template <class Parent, class Settle>
std::unique_ptr<TCState> EnterLevel(Parent& self, TCMonitor* monitor, TCEvent& theEvent, Settle settle) {
    if (EntryTests({monitor}, theEvent))
        return self.Parent::EvolveState(theEvent);
    settle();
    theEvent = TCNoEvent;
    return nullptr;
}

// A transition that freezes the set point while it runs and ends when its
// monitor answers TCDoneEvent (the event then goes on up); an abort ends the
// stability monitor's forcing before the parent handles it.
template <class Parent>
std::unique_ptr<TCState> EvolveFrozenTransition(Parent& self, TCMonitor* monitor, TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        if (theEvent == TCDoneEvent)
            self.Unfreeze();
        return nullptr;
    case TCInitializeEvent: return EnterLevel<Parent>(self, monitor, theEvent, [&self] { self.Freeze(); });
    case TCAbortEvent: self.StabilityMonitor->StopForcingEvent(); return self.Parent::EvolveState(theEvent);
    default: return self.Parent::EvolveState(theEvent);
    }
}

// The host system's heater controls the temperature: a new set point goes to
// it with the level's response type (a field of the configuration) before
// the parent handles the set point.
template <class Parent>
std::unique_ptr<TCState> EvolveSystemHeater(Parent& self, TCMonitor* monitor, qint32 THe3Configuration::*responseType,
                                            TCEvent& theEvent) {
    switch (theEvent) {
    case TCUserSetWarmEvent:
    case TCUserSetCoolEvent:
        Hardware().SendHTPIDSettings(Config().*responseType, User().GetSetPoint());
        return self.Parent::EvolveState(theEvent);
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent: return EnterLevel<Parent>(self, monitor, theEvent, ClearEvents);
    default: return self.Parent::EvolveState(theEvent);
    }
}

} // namespace states
