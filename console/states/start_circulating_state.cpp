#include "console/states/start_circulating_state.h"

#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel =
    LevelMonitors<TCStartCirculatingState>({Field<&TCStartCirculatingState::StartCirculatingMonitor>()});
} // namespace

const TCStateClass& TCStartCirculatingState::Class() {
    static const TCStateClass c{603, &TCHe3HtrCtrlState::Class()};
    return c;
}

TCStartCirculatingState::TCStartCirculatingState() { kLevel.Create(*this); }

TCStartCirculatingState::TCStartCirculatingState(TCState& theState, const TCStateClass& target)
    : TCHe3HtrCtrlState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCStartCirculatingState::~TCStartCirculatingState() { kLevel.Release(*this); }

void TCStartCirculatingState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCHe3HtrCtrlState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCStartCirculatingState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        if (theEvent == TCDoneEvent) {
            Enable(ChangeSetPointMonitor.get());
            Enable(PumpMonitor.get());
            Disable(OverrideSetPointMonitor.get());
            StabilityMonitor->StopForcingEvent();
        }
        return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = StartCirculatingMonitor->initialtest();
        if (e == TCNoEvent) {
            // Frozen, and the pump is left alone while the pot fills.
            StabilityMonitor->SetForcedEvent(TCWentUnstableEvent);
            Disable(ChangeSetPointMonitor.get());
            Disable(PumpMonitor.get());
            Enable(OverrideSetPointMonitor.get());
            ClearEvents();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
    case TCAbortEvent:
        StabilityMonitor->StopForcingEvent();
        Enable(PumpMonitor.get());
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    default: return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
}
