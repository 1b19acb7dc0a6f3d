/*
 * Out-of-class definitions of the CAN back-end's contract operations, explicitly instantiated at
 * the end for both host sides. Most module operations forward to m_Module, the TCANHe3Module that
 * reports into this back-end's own error, cache and state fields. The bridge operations give fixed
 * answers because the module converts its thermometer itself. Set-up runs through
 * InitializeHardware: the back-end's SetUpModule first, then the thermometer section and tables of
 * the option configuration file, then a pause of kSettleMs. The heater current and table PID
 * writes depend on what the host side reports from GetHe3PIDEnabled.
 */
#include "he3hardware/can_module_back_end.h"

#include "he3hardware/he3_kyro_host.h"
#include "he3hardware/nivora_host_side.h"
#include "hostlink/linearization_table.h"
#include "platform/clock.h"

using namespace he3can;

namespace {

// Pause after the module's set-up and the file reads before InitializeHardware returns, in ms (2
// s).
constexpr qint64 kSettleMs = 2000;

} // namespace

// The host-side base is built before m_Module, so the module is handed a reference to an object
// whose base fields already exist. The pump speed limits are assigned afterwards and replace
// whatever the base set.
template <class HostSide>
TCANModuleBackEnd<HostSide>::TCANModuleBackEnd(const QString& sStatusFailureMessage)
    : m_Module(*this, sStatusFailureMessage) {
    this->m_iMinPumpSpeed = kPumpSpeedMin;
    this->m_iMaxPumpSpeed = kPumpSpeedMax;
}

// ---- Set-up ---------------------------------------------------------------------------

template <class HostSide>
void TCANModuleBackEnd<HostSide>::WriteReceiveSetUp(std::uint32_t rxCobId) {
    // Each write overwrites m_iError, so only the last result (the status reset) remains. A
    // failure of an earlier write shows only if the last write also fails.
    this->m_iError = m_Module.WriteU32(objRxPdoCobId, rxCobId);
    this->m_iError = m_Module.WriteU8(objRxPdoType, kPdoTransmissionType);
    this->m_iError = m_Module.WriteU8(objHe3StatusSetUp, 0);
}

template <class HostSide>
void TCANModuleBackEnd<HostSide>::FinishModuleSetUp(std::int16_t iStartResult) {
    // A nonzero result such as 4 (abort) or -1 (no library entry) makes the back-end critically
    // failed. Zero clears an earlier critical error.
    this->m_iError = iStartResult;
    this->m_bCriticalError = iStartResult != 0;
    // Forgets the accepted statuses and counters, so the first reading after the network start
    // decides the states afresh.
    m_Module.ResetReadingState();
}

template <class HostSide>
void TCANModuleBackEnd<HostSide>::InitializeHardware() {
    // The configuration file name is looked up once and serves both the thermometer section and
    // the auxiliary tables.
    SetUpModule();
    const QString file = He3ConfigurationFileName();
    this->SetupHe3Thermometer(file);
    this->ReadAuxiliaryTables(file);
    // Blocks the calling thread for the whole 2000 ms.
    platform::Clock().SleepMs(kSettleMs);
}

template <class HostSide>
void TCANModuleBackEnd<HostSide>::SendThermometerSetup() {
    // Sends the stored InitialSetUp text; the module takes the excitation from its fifth field.
    m_Module.WriteThermometerSetup(m_Module.m_Thermometer.InitialSetUp);
}

template <class HostSide>
bool TCANModuleBackEnd<HostSide>::WriteTablePIDParameters(const TLinearizationTable* gain,
                                                          const TLinearizationTable* integ,
                                                          const TLinearizationTable* diff, double SetPoint) {
    // False comes only from a missing table. With the PID off the tables go unused and the call
    // still succeeds.
    if (!gain || !integ || !diff)
        return false;
    if (!this->GetHe3PIDEnabled())
        return true;
    TPIDParms parms{};
    // The slots are filled as integral, gain, derivative. Each is the table's value at the set
    // point; with SetPoint 1.5, each table's y at x = 1.5 fills its slot.
    parms[0] = integ->GetY(SetPoint);
    parms[1] = gain->GetY(SetPoint);
    parms[2] = diff->GetY(SetPoint);
    // Goes through the virtual SetHe3PIDParameters, so a derived back-end's override applies.
    SetHe3PIDParameters(parms);
    this->WriteLogComment(QStringLiteral("PID Parameters set to HTPID_Tables"));
    return true;
}

// ---- Module ---------------------------------------------------------------------------

template <class HostSide>
float TCANModuleBackEnd<HostSide>::GetHe3Temperature() {
    return m_Module.He3Temperature();
}

template <class HostSide>
double TCANModuleBackEnd<HostSide>::GetHe3TempSetPoint() {
    return m_Module.He3TempSetPoint();
}

template <class HostSide>
float TCANModuleBackEnd<HostSide>::GetHe3Pressure() {
    return m_Module.He3Pressure();
}

template <class HostSide>
float TCANModuleBackEnd<HostSide>::GetHe3HeaterCurrent() {
    return m_Module.He3HeaterCurrent();
}

template <class HostSide>
void TCANModuleBackEnd<HostSide>::SetHe3HeaterCurrent(float sValue) {
    // With the PID on, the module's controller drives the heater, and the request is dropped
    // without a log or an error.
    if (!this->GetHe3PIDEnabled())
        m_Module.WriteHeaterCurrent(sValue);
}

template <class HostSide>
float TCANModuleBackEnd<HostSide>::GetHe3ThermometerExcitation() {
    return m_Module.He3ThermometerExcitation();
}

template <class HostSide>
void TCANModuleBackEnd<HostSide>::SetHe3ThermometerExcitation(float sValue) {
    double x = sValue;
    // A negative request such as -1 is replaced by the excitation table's value at the current
    // helium-3 temperature. GetHe3Temperature is virtual, so a back-end's extended reading is what
    // is used. WriteExcitation then rounds and skips small changes.
    if (x < 0.0)
        x = m_Module.m_Thermometer.Excitation.GetY(this->GetHe3Temperature());
    m_Module.WriteExcitation(x);
}

template <class HostSide>
bool TCANModuleBackEnd<HostSide>::GetHe3SupplyValveOpen() {
    return m_Module.SupplyValveOpen();
}

template <class HostSide>
void TCANModuleBackEnd<HostSide>::SetHe3SupplyValveOpen(bool bOpen) {
    m_Module.SetSupplyValveOpen(bOpen);
}

template <class HostSide>
bool TCANModuleBackEnd<HostSide>::GetHe3ByPassValveOpen() {
    return m_Module.ByPassValveOpen();
}

template <class HostSide>
void TCANModuleBackEnd<HostSide>::SetHe3ByPassValveOpen(bool bOpen) {
    m_Module.SetByPassValveOpen(bOpen);
}

template <class HostSide>
bool TCANModuleBackEnd<HostSide>::GetHe3ProbeInserted() {
    return m_Module.ProbeInserted();
}

template <class HostSide>
TTempStatusCode TCANModuleBackEnd<HostSide>::ReadCANHe3Status() {
    return m_Module.He3Status();
}

template <class HostSide>
double TCANModuleBackEnd<HostSide>::He3ThermometerResistance(bool bFresh) {
    return m_Module.ThermometerResistance(bFresh);
}

template <class HostSide>
double TCANModuleBackEnd<HostSide>::ReadHeaterResistance() {
    return m_Module.HeaterResistance();
}

template <class HostSide>
TPumpState TCANModuleBackEnd<HostSide>::GetPumpState() {
    return m_Module.PumpState();
}

template <class HostSide>
int TCANModuleBackEnd<HostSide>::GetPumpSpeed() {
    return m_Module.PumpSpeed();
}

template <class HostSide>
int TCANModuleBackEnd<HostSide>::GetPumpCurrent() {
    return m_Module.PumpCurrent();
}

template <class HostSide>
int TCANModuleBackEnd<HostSide>::GetPumpSpeedSetting() {
    return m_Module.PumpSpeedSetting();
}

template <class HostSide>
int TCANModuleBackEnd<HostSide>::GetPumpCurrentSetting() {
    // The module has no current setting: 0 is answered, and SetPumpCurrent below does nothing.
    return 0;
}

template <class HostSide>
int TCANModuleBackEnd<HostSide>::GetPumpPower() {
    return m_Module.PumpPower();
}

template <class HostSide>
int TCANModuleBackEnd<HostSide>::GetPumpTemperature() {
    return m_Module.PumpTemperature();
}

template <class HostSide>
int TCANModuleBackEnd<HostSide>::GetPumpVoltage() {
    return m_Module.PumpVoltage();
}

template <class HostSide>
void TCANModuleBackEnd<HostSide>::SetPumpSpeed(int iValue) {
    m_Module.SetPumpSpeed(iValue);
}

template <class HostSide>
void TCANModuleBackEnd<HostSide>::SetPumpCurrent(int) {}

template <class HostSide>
void TCANModuleBackEnd<HostSide>::StartPump() {
    m_Module.StartPump();
}

template <class HostSide>
void TCANModuleBackEnd<HostSide>::StopPump() {
    m_Module.StopPump();
}

template <class HostSide>
QString TCANModuleBackEnd<HostSide>::ReadPumpStatusString() {
    return m_Module.PumpStatusString();
}

template <class HostSide>
void TCANModuleBackEnd<HostSide>::SetHe3PIDParameters(const TPIDParms& PIDParms) {
    m_Module.WritePIDParameters(PIDParms);
}

template <class HostSide>
void TCANModuleBackEnd<HostSide>::EnableHe3Temp(bool bON) {
    m_Module.EnableHe3Temp(bON);
}

template <class HostSide>
void TCANModuleBackEnd<HostSide>::StrobeHeartbeat() {
    m_Module.StrobeHeartbeat();
}

template <class HostSide>
bool TCANModuleBackEnd<HostSide>::He3HardwareTest() {
    return m_Module.HardwareTest();
}

// ---- Fixed answers ----------------------------------------------------------------------

template <class HostSide>
bool TCANModuleBackEnd<HostSide>::EnhancedBridgeBoardDetected() {
    // The module converts its thermometer itself. So the back-end reports one primary bridge and
    // no secondary channel to switch to.
    return true;
}

template <class HostSide>
bool TCANModuleBackEnd<HostSide>::UsingPrimaryBridge() {
    return true;
}

template <class HostSide>
bool TCANModuleBackEnd<HostSide>::CanTrySecondaryBridge() {
    return false;
}

template <class HostSide>
bool TCANModuleBackEnd<HostSide>::TryUsingOtherBridgeChannel() {
    return false;
}

template <class HostSide>
bool TCANModuleBackEnd<HostSide>::ReadHeaterStatus() {
    // There is no heater status to read here; false is the fixed answer.
    return false;
}

template <class HostSide>
void TCANModuleBackEnd<HostSide>::PollForInvalidChannels() {}

template <class HostSide>
bool TCANModuleBackEnd<HostSide>::ReadMappedBridgeChannel() {
    // Reading the channel map and disabling a channel report success without a bus transfer. Both
    // flag tests report false.
    return true;
}

template <class HostSide>
bool TCANModuleBackEnd<HostSide>::DisableBridgeChannel(int) {
    return true;
}

template <class HostSide>
bool TCANModuleBackEnd<HostSide>::TestBridgeFlags2And3() {
    return false;
}

template <class HostSide>
bool TCANModuleBackEnd<HostSide>::TestBridgeFlags0And1() {
    return false;
}

// The two host sides there are.
template class TCANModuleBackEnd<TNivoraHostSide<THe3_Base>>;
// Only these two host sides are instantiated; another host side needs its own line here.
template class TCANModuleBackEnd<THe3_KyroHost>;
