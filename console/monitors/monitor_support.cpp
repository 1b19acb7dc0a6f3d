#include "console/monitors/monitor_support.h"

#include "console/he3_configuration.h"
#include "console/state_engine.h"
#include "console/user.h"
#include "platform/clock.h"
#include "platform/errors.h"

#include <QStringList>

namespace monitors {

THe3_Base& Hardware() {
    THe3_Base* hardware = theHe3Hardware();
    if (!hardware)
        throw Exception(QStringLiteral("No hardware object"));
    return *hardware;
}

TUser& User() {
    TUser* user = theUser();
    if (!user)
        throw Exception(QStringLiteral("No request box"));
    return *user;
}

THe3Configuration& Config() { return He3Config(); }

void Message(TCEvent event, const QString& text) { User().SendMessage(event, text); }

QString WithPumpStatus(const QString& text) { return text + QStringLiteral("\\r") + Hardware().ReadPumpStatusString(); }

bool PumpFailed(TPumpState state) { return state == PumpFailure || state >= BadResponse; }

bool PumpRuns(TPumpState state) { return state != PumpStopped && !PumpFailed(state); }

void StartPumpIfStopped() {
    THe3_Base& hw = Hardware();
    if (hw.GetPumpState() == PumpStopped)
        hw.StartPump();
}

void OpenSupplyValve() {
    if (!Hardware().GetHe3SupplyValveOpen())
        Hardware().SetHe3SupplyValveOpen(true);
}

void CloseSupplyValve() {
    if (Hardware().GetHe3SupplyValveOpen())
        Hardware().SetHe3SupplyValveOpen(false);
}

void OpenByPassValve() {
    if (!Hardware().GetHe3ByPassValveOpen())
        Hardware().SetHe3ByPassValveOpen(true);
}

void CloseByPassValve() {
    if (Hardware().GetHe3ByPassValveOpen())
        Hardware().SetHe3ByPassValveOpen(false);
}

void SetHe3PIDEnabled(bool enabled) {
    if (Hardware().GetHe3PIDEnabled() != enabled)
        Hardware().SetHe3PIDEnabled(enabled);
}

void SetSystemUsingHe3Thermometer(bool used) {
    if (Hardware().GetSystemUsingHe3Thermometer() != used)
        Hardware().SetSystemUsingHe3Thermometer(used);
}

void WaitMs(quint32 ms) { platform::Clock().SleepMs(ms); }

void WaitBeforeOpenValves() { WaitMs(Config().DelayBeforeOpenValves); }

void Comment(const QString& text, TCEvent event) { LogComment(text, event); }

void CommentFailure(const std::exception& e) {
    const auto* ours = dynamic_cast<const Exception*>(&e);
    Comment((ours ? ours->ClassName() : QStringLiteral("Exception")) + QStringLiteral("; ") + ExceptionMessage(e));
}

bool OnItsOwn(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        CommentFailure(e);
        return false;
    }
}

void PIDSetUp(const TPIDParms& parameters, const QString& comment) {
    THe3_Base& hw = Hardware();
    hw.GPIB_Command(Config().ExpansionCardPIDSetUpString);
    hw.SetHe3PIDParameters(parameters);
    Comment(comment);
}

bool StateIsOf(const TCState* state, int levelID) {
    if (!state)
        return false;
    // The dotted state number lists the IDs of every level from the root down.
    const QString id = QString::number(levelID);
    const QStringList levels = state->GetStateNumber().split(QLatin1Char('.'));
    return levels.contains(id);
}

} // namespace monitors
