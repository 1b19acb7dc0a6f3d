#pragma once
// Event handling that several levels share word for word, apart from their
// monitor and the parent level that gets what they do not handle. Parent is
// that parent class; the state passes itself as it.

#include "console/he3_configuration.h"
#include "console/states/state_support.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"

#include <QtGlobal>
#include <memory>

namespace states {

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
    case TCInitializeEvent: {
        const TCEvent e = monitor->initialtest();
        if (e == TCNoEvent) {
            self.Freeze();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return self.Parent::EvolveState(theEvent);
    }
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
    case TCInitializeEvent: {
        const TCEvent e = monitor->initialtest();
        if (e == TCNoEvent) {
            ClearEvents();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return self.Parent::EvolveState(theEvent);
    }
    default: return self.Parent::EvolveState(theEvent);
    }
}

} // namespace states
