/*
 * Keeps the request box. A set point written from outside waits, with at most one override behind
 * it, until a state applies it; while none waits, GetSetPoint asks the hardware. Messages are
 * stored one per event and emptied as they are read. The process-wide box sits in a ProcessWide
 * slot that starts empty.
 */
#include "console/user.h"

#include "platform/process_wide.h"

#include "he3hardware/he3_base.h"
#include "platform/errors.h"

TUser::TUser(THe3_Base* hardware) : m_Hardware(hardware) {}

float TUser::GetSetPoint() {
    // Example: SetSetPoint(5) then SetSetPoint(7) leaves 5 waiting and 7 as the override;
    // GetSetPoint then answers 7, and the flag stays set until ResetHaveSetPointFlag.
    if (HaveNewSetPointFlag) {
        if (OverrideHaveNewSetPointFlag) {
            myUserSetPoint = OverrideUserSetPoint;
            OverrideHaveNewSetPointFlag = false;
        }
        return myUserSetPoint;
    }
    // Without hardware and with nothing waiting, the answer is -1.
    return m_Hardware ? m_Hardware->GetActiveTempSetPoint() : -1.0f;
}

void TUser::SetSetPoint(float value) {
    if (!HaveNewSetPointFlag) {
        myUserSetPoint = value;
        HaveNewSetPointFlag = true;
    } else {
        OverrideUserSetPoint = value;
        OverrideHaveNewSetPointFlag = true;
    }
}

void TUser::SetWantsToShutDown(bool) {
    WantsToShutDownFlag = true;
    if (ShutDownAsked)
        ShutDownAsked();
}

void TUser::ResetHaveSetPointFlag() { HaveNewSetPointFlag = false; }
void TUser::He3EngineHasShutDown() { WantsToShutDownFlag = false; }

int TUser::Place(TCEvent event) {
    const int i = static_cast<int>(event);
    // TCOnePastLastEvent and any cast value outside 0..kMessagePlaces-1 have no place.
    if (i < 0 || i >= kMessagePlaces)
        throw EListError(QStringLiteral("No message place for event %1").arg(i));
    return i;
}

void TUser::SendMessage(TCEvent event, const QString& messg) { myMessage[Place(event)] = messg; }

QString TUser::GetMessage(TCEvent event) {
    QString& place = myMessage[Place(event)];
    QString text = place;
    // Reading empties the place, so a second read answers an empty string.
    place.clear();
    return text;
}

void TUser::ClearMessages() {}

namespace {
platform::ProcessWide<TUser>& UserSlot() {
    static platform::ProcessWide<TUser> slot; // no default: the engine makes it
    return slot;
}
} // namespace

TUser* theUser() { return UserSlot().Get(); }
void SetTheUser(std::unique_ptr<TUser> user) { UserSlot().Set(std::move(user)); }
void ResetTheUser() { UserSlot().Reset(); }
