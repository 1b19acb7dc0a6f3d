#pragma once
// Event handling that several levels share word for word, apart from their
// monitors and the parent level that gets what they do not handle. Level is
// the state's class (the state passes itself); Level::Super its parent level.

#include "console/he3_configuration.h"
#include "console/states/state_support.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"

#include <QtGlobal>
#include <memory>

namespace states {

// The entry of a level that stays: its entry tests; no answer, the level
// settles (clears the queued events, or freezes the set point for a
// transition) and the pass ends; an answer goes on to the parent level.
template <class Level, class Settle>
std::unique_ptr<TCState> EnterLevel(Level& self, TCEvent& theEvent, Settle settle) {
    if (self.EntryTests(theEvent))
        return self.Level::Super::EvolveState(theEvent);
    settle();
    theEvent = TCNoEvent;
    return nullptr;
}

// A transition that freezes the set point while it runs and ends when its
// monitor answers TCDoneEvent (the event then goes on up); an abort ends the
// stability monitor's forcing before the parent handles it.
template <class Level>
std::unique_ptr<TCState> EvolveFrozenTransition(Level& self, TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        if (theEvent == TCDoneEvent)
            self.Unfreeze();
        return nullptr;
    case TCInitializeEvent: return EnterLevel(self, theEvent, [&self] { self.Freeze(); });
    case TCAbortEvent: self.StabilityMonitor->StopForcingEvent(); return self.Level::Super::EvolveState(theEvent);
    default: return self.Level::Super::EvolveState(theEvent);
    }
}

// The host system's heater controls the temperature: a new set point goes to
// it with the level's response type (a field of the configuration) before
// the parent handles the set point.
template <class Level>
std::unique_ptr<TCState> EvolveSystemHeater(Level& self, qint32 THe3Configuration::*responseType, TCEvent& theEvent) {
    switch (theEvent) {
    case TCUserSetWarmEvent:
    case TCUserSetCoolEvent:
        Hardware().SendHTPIDSettings(Config().*responseType, User().GetSetPoint());
        return self.Level::Super::EvolveState(theEvent);
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent: return EnterLevel(self, theEvent, ClearEvents);
    default: return self.Level::Super::EvolveState(theEvent);
    }
}

} // namespace states
