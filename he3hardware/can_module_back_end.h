#pragma once
// What both CAN back-ends do through the helium-3 module (node 15), written
// once. THe3_CAN (on the KYRO host, HostSide THe3_KyroHost) and THe3_CAN2 (on
// the Nivora host, HostSide TNivoraHostSide<THe3_Base>) derive from
// TCANModuleBackEnd and keep only what differs between them: the module's
// PDOs, the set point's and the PID's host side, and everything their hosts
// answer. Three of the operations below a back-end extends rather than takes
// as they are: THe3_CAN shows a fresh helium-3 reading on its host's map
// channel (GetHe3Temperature) and keeps the set point it reads for the host's
// tolerance band (GetHe3TempSetPoint); THe3_CAN2 forgets a redirected set
// point that came before its set-up (InitializeHardware).
//
// A new call of the module goes into TCANHe3Module; when it serves an
// operation of the contract, its override goes here, so that both back-ends
// make it the same way.

#include "he3hardware/can_he3_module.h"
#include "hostlink/linearization_table.h"
#include "platform/clock.h"

#include <QString>
#include <cstdint>

template <class HostSide>
class TCANModuleBackEnd : public HostSide {
public:
    // sStatusFailureMessage: the back-end's text for an accepted failure status
    // of the module. Does not touch the bus: the back-end connects.
    explicit TCANModuleBackEnd(const QString& sStatusFailureMessage) : m_Module(*this, sStatusFailureMessage) {
        this->m_iMinPumpSpeed = he3can::kPumpSpeedMin;
        this->m_iMaxPumpSpeed = he3can::kPumpSpeedMax;
    }

    TCANHe3Module& Module() { return m_Module; }

    // ---- Module ------------------------------------------------------------------
    float GetHe3Temperature() override { return m_Module.He3Temperature(); }
    double GetHe3TempSetPoint() override { return m_Module.He3TempSetPoint(); }
    float GetHe3Pressure() override { return m_Module.He3Pressure(); }
    float GetHe3HeaterCurrent() override { return m_Module.He3HeaterCurrent(); }
    // Takes effect only while the helium-3 PID is off.
    void SetHe3HeaterCurrent(float sValue) override {
        if (!this->GetHe3PIDEnabled())
            m_Module.WriteHeaterCurrent(sValue);
    }
    float GetHe3ThermometerExcitation() override { return m_Module.He3ThermometerExcitation(); }
    // A negative value asks for the excitation table's value at the helium-3 temperature.
    void SetHe3ThermometerExcitation(float sValue) override {
        double x = sValue;
        if (x < 0.0)
            x = m_Module.m_Thermometer.Excitation.GetY(this->GetHe3Temperature());
        m_Module.WriteExcitation(x);
    }
    bool GetHe3SupplyValveOpen() override { return m_Module.SupplyValveOpen(); }
    void SetHe3SupplyValveOpen(bool bOpen) override { m_Module.SetSupplyValveOpen(bOpen); }
    bool GetHe3ByPassValveOpen() override { return m_Module.ByPassValveOpen(); }
    void SetHe3ByPassValveOpen(bool bOpen) override { m_Module.SetByPassValveOpen(bOpen); }
    bool GetHe3ProbeInserted() override { return m_Module.ProbeInserted(); }
    TTempStatusCode ReadCANHe3Status() override { return m_Module.He3Status(); }
    double He3ThermometerResistance(bool bFresh) override { return m_Module.ThermometerResistance(bFresh); }
    double ReadHeaterResistance() override { return m_Module.HeaterResistance(); }
    TPumpState GetPumpState() override { return m_Module.PumpState(); }
    int GetPumpSpeed() override { return m_Module.PumpSpeed(); }
    int GetPumpCurrent() override { return m_Module.PumpCurrent(); }
    int GetPumpSpeedSetting() override { return m_Module.PumpSpeedSetting(); }
    int GetPumpCurrentSetting() override { return 0; } // the module has no current setting
    int GetPumpPower() override { return m_Module.PumpPower(); }
    int GetPumpTemperature() override { return m_Module.PumpTemperature(); }
    int GetPumpVoltage() override { return m_Module.PumpVoltage(); }
    void SetPumpSpeed(int iValue) override { m_Module.SetPumpSpeed(iValue); }
    void SetPumpCurrent(int) override {}
    void StartPump() override { m_Module.StartPump(); }
    void StopPump() override { m_Module.StopPump(); }
    QString ReadPumpStatusString() override { return m_Module.PumpStatusString(); }
    void SetHe3PIDParameters(const TPIDParms& PIDParms) override { m_Module.WritePIDParameters(PIDParms); }
    void SendThermometerSetup() override { m_Module.WriteThermometerSetup(m_Module.m_Thermometer.InitialSetUp); }
    void EnableHe3Temp(bool bON) override { m_Module.EnableHe3Temp(bON); }
    void StrobeHeartbeat() override { m_Module.StrobeHeartbeat(); }
    bool He3HardwareTest() override { return m_Module.HardwareTest(); }
    // The module's set-up, the thermometer and the PID tables of the option
    // configuration file, then 2 s for the module to settle.
    void InitializeHardware() override {
        SetUpModule();
        const QString file = He3ConfigurationFileName();
        this->SetupHe3Thermometer(file);
        this->ReadAuxiliaryTables(file);
        platform::Clock().SleepMs(kSettleMs);
    }

    // ---- Fixed answers: the module converts its thermometer itself ----------------
    bool EnhancedBridgeBoardDetected() override { return true; }
    bool UsingPrimaryBridge() override { return true; }
    bool CanTrySecondaryBridge() override { return false; }
    bool TryUsingOtherBridgeChannel() override { return false; }
    bool ReadHeaterStatus() override { return false; }
    void PollForInvalidChannels() override {}

protected:
    bool ReadMappedBridgeChannel() override { return true; }
    bool DisableBridgeChannel(int) override { return true; }
    bool TestBridgeFlags2And3() override { return false; }
    bool TestBridgeFlags0And1() override { return false; }

    // What the module is given to settle after its set-up, in ms.
    static constexpr qint64 kSettleMs = 2000;

    // The back-end's module set-up (heartbeat, its PDOs, network start); it
    // ends with FinishModuleSetUp. Each library result goes to m_iError.
    virtual void SetUpModule() = 0;
    // The module's receive PDO on rxCobId, and its helium-3 status reset.
    void WriteReceiveSetUp(std::uint32_t rxCobId) {
        this->m_iError = m_Module.WriteU32(he3can::objRxPdoCobId, rxCobId);
        this->m_iError = m_Module.WriteU8(he3can::objRxPdoType, he3can::kPdoTransmissionType);
        this->m_iError = m_Module.WriteU8(he3can::objHe3StatusSetUp, 0);
    }
    // iStartResult, the library's answer to the module's network start,
    // decides m_bCriticalError; the readings' accepted states start again.
    void FinishModuleSetUp(std::int16_t iStartResult) {
        this->m_iError = iStartResult;
        this->m_bCriticalError = iStartResult != 0;
        m_Module.ResetReadingState();
    }
    // With the helium-3 PID on, the three tables' values at SetPoint become
    // the module's PID parameters (logged). False when a table is missing.
    bool WriteTablePIDParameters(const TLinearizationTable* gain, const TLinearizationTable* integ,
                                 const TLinearizationTable* diff, double SetPoint) {
        if (!gain || !integ || !diff)
            return false;
        if (!this->GetHe3PIDEnabled())
            return true;
        TPIDParms parms{};
        parms[0] = integ->GetY(SetPoint);
        parms[1] = gain->GetY(SetPoint);
        parms[2] = diff->GetY(SetPoint);
        SetHe3PIDParameters(parms);
        this->WriteLogComment(QStringLiteral("PID Parameters set to HTPID_Tables"));
        return true;
    }

    TCANHe3Module m_Module;
};
