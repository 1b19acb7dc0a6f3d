#pragma once
// The console's request box: requests from outside the state machine wait
// here until a state or monitor picks them up (a new set point with one
// override behind it, the shut-down request), and states leave the operator
// message that belongs to an event.

#include "console/state.h"

#include <QString>
#include <array>
#include <functional>
#include <memory>

class THe3_Base;

class TUser {
public:
    // One message place per event (TCOnePastLastEvent closes the list and has none).
    static constexpr int kMessagePlaces = TCOnePastLastEvent;

    // The hardware answers the set point while none waits.
    explicit TUser(THe3_Base* hardware);

    bool HaveNewSetPoint() const { return HaveNewSetPointFlag; }
    // Reading consumes a pending override: it becomes the waiting set point.
    float GetSetPoint();
    // The first write waits; a write while one waits becomes (or replaces) the override.
    void SetSetPoint(float value);
    bool OverrideSetPoint() const { return OverrideHaveNewSetPointFlag; }
    bool WantsToShutDown() const { return WantsToShutDownFlag; }
    // Every writer asks for the shut-down; the value is not looked at.
    void SetWantsToShutDown(bool value);

    // The waiting set point was applied.
    void ResetHaveSetPointFlag();
    void He3EngineHasShutDown();

    // Messages by event; an event without a message place raises EListError.
    void SendMessage(TCEvent event, const QString& messg);
    // Answers the stored text and empties its place.
    QString GetMessage(TCEvent event);
    // A message leaves its place only through GetMessage.
    void ClearMessages();

    float RampTime = 0.0f;
    int ApproachCode = 0;
    bool InformedCleanningNeeded = false;
    bool m_bRedirectSetpoint = false;
    bool m_bSpinDownTimeout = false;
    // Told of every request to shut down as it is made (the engine notes it
    // in the crash record at once, before anything can kill the console).
    std::function<void()> ShutDownAsked;

private:
    static int Place(TCEvent event);

    THe3_Base* m_Hardware;
    bool HaveNewSetPointFlag = false;
    bool OverrideHaveNewSetPointFlag = false;
    bool WantsToShutDownFlag = false;
    std::array<QString, kMessagePlaces> myMessage;
    float myUserSetPoint = 0.0f;
    float OverrideUserSetPoint = 0.0f;
};

// The one request box of the process, made and freed with the engine; null
// without an engine. Kept as every process-wide object is (platform/process_wide.h).
TUser* theUser();
// Puts a request box in place (or with nullptr frees it).
void SetTheUser(std::unique_ptr<TUser> user);
void ResetTheUser();
