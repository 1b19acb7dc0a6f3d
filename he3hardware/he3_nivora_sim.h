#pragma once
// The helium-3 insert simulated on a real Nivora host: host quantities (main
// and system set points and temperatures, field, chamber, limits, set-point
// redirection) go to the host application through theTessaro(); the insert's
// own quantities (helium-3 temperature, valves, pump, pressure, heater) are
// simulated as the stand-alone simulator does them.
//
// Host calls raise what the host client raises (EOleSysError with the method
// name); the console's engine cycle counts those failures.

#include "he3hardware/he3_sim.h"
#include "he3hardware/nivora_host_side.h"

class THe3_NivoraSim : public TNivoraHostSide<THe3_Sim> {
public:
    THe3_NivoraSim();
    // Reports the simulated insert as it is left (logging category
    // quelvo.simulator, off unless a rule turns it on): the state a real
    // insert would be in after the console ends.
    ~THe3_NivoraSim() override;

    void CalcValues() override;

    // ---- Host quantities through theTessaro() ------------------------------
    // (the rest of the host's quantities: TNivoraHostSide)
    void SetDirectTemperatureSetPoint(double dValue) override;
    void SetHe3TempSetPoint(double dValue) override;
    TTempStatusCode SystemTemperatureStatus() override;
    TTempStatusCode ReadCANHe3Status() override;
    void ResetMonitorCounter(float sSetpoint) override;
    TTempStatusCode GetTemperatureStatus() override;
    void SetTemperatureStatus(TTempStatusCode tStatus) override;

    // ---- Redirections (the hand-over to the host: TNivoraHostSide) -------------
    // A redirect without a set point takes the direct one, also as the
    // console's redirected set point.
    void HandleRedirects(int wp) override;

private:
    TTempStatusCode m_tSystemStatus = tsUnknown; // last system status read
};
