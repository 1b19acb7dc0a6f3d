/*
 * Defines TNivoraHostSide's host-facing members by forwarding each to its nivora_host function.
 * The inherited cache fields (m_bReadNow, the set points, m_iChamberStatus, the diagnostic
 * temperatures, m_lTimeTempHe3Stable) are passed by reference, so a function both refreshes and
 * returns them. The explicit instantiations at the end produce this code for both bases.
 */
#include "he3hardware/nivora_host_side.h"

#include "he3hardware/he3_base.h"
#include "he3hardware/he3_sim.h"
#include "he3hardware/nivora_host_calls.h"

template <class Base>
float TNivoraHostSide<Base>::ReadMainTemperatureSetpoint() {
    // m_bReadNow decides whether the host is asked or the cached set point is returned.
    return nivora_host::MainTemperatureSetpoint(this->m_bReadNow, this->m_dUserTemperatureSetpoint);
}

template <class Base>
void TNivoraHostSide<Base>::WriteMainTemperatureSetpoint(float sValue) {
    nivora_host::WriteMainTemperatureSetpoint(sValue);
}

template <class Base>
double TNivoraHostSide<Base>::GetDirectTemperatureSetPoint() {
    // Reads the system set point through the host's base-system call into its own cache.
    return nivora_host::SystemTemperatureSetpoint(this->m_bReadNow, this->m_dSystemTemperatureSetpoint);
}

template <class Base>
double TNivoraHostSide<Base>::GetTemperatureRate() {
    return nivora_host::TemperatureRate(this->m_dUserTemperatureSetpoint);
}

template <class Base>
void TNivoraHostSide<Base>::SetTemperatureRate(double dValue) {
    nivora_host::SetTemperatureRate(this->m_dUserTemperatureSetpoint, dValue);
}

template <class Base>
void TNivoraHostSide<Base>::WriteSystemTemperatureRate(double dRate) {
    // Refreshes the user set point and writes the cached system set point with the new rate.
    nivora_host::SetSystemTemperatureRate(this->m_dUserTemperatureSetpoint, this->m_dSystemTemperatureSetpoint, dRate);
}

template <class Base>
double TNivoraHostSide<Base>::GetFieldRate() {
    return nivora_host::FieldRate();
}

template <class Base>
void TNivoraHostSide<Base>::SetFieldRate(double dValue) {
    nivora_host::SetFieldRate(dValue);
}

template <class Base>
double TNivoraHostSide<Base>::GetFieldSetPoint() {
    return nivora_host::FieldSetPoint();
}

template <class Base>
void TNivoraHostSide<Base>::SetFieldSetPoint(double dValue) {
    nivora_host::SetFieldSetPoint(dValue);
}

template <class Base>
double TNivoraHostSide<Base>::GetField() {
    return nivora_host::Field();
}

template <class Base>
int TNivoraHostSide<Base>::MagnetStatus() {
    return nivora_host::MagnetStatus();
}

template <class Base>
int TNivoraHostSide<Base>::ChamberStatus() {
    return nivora_host::ChamberStatus(this->m_bReadNow, this->m_iChamberStatus);
}

template <class Base>
void TNivoraHostSide<Base>::ChamberCommand(TChamberCommand command) {
    nivora_host::ChamberCommand(command);
}

template <class Base>
double TNivoraHostSide<Base>::SystemTemperature() {
    // Thermometer index 0 is the system one; NeckTemperature uses 1.
    return nivora_host::DiagTemperature(this->m_bReadNow, 0, this->m_dSystemTemperature);
}

template <class Base>
double TNivoraHostSide<Base>::NeckTemperature() {
    return nivora_host::DiagTemperature(this->m_bReadNow, 1, this->m_dNeckTemperature);
}

template <class Base>
int TNivoraHostSide<Base>::TimeTempHe3Stable() {
    // m_dStableSince belongs to this class, while the seconds cache is inherited.
    return nivora_host::StableSeconds(this->m_bReadNow, m_dStableSince, this->m_lTimeTempHe3Stable);
}

template <class Base>
bool TNivoraHostSide<Base>::GetRedirectionsEnabled() {
    return m_bRedirectionsEnabled;
}

// The two back-ends on a Nivora host.
template class TNivoraHostSide<THe3_Base>;
// Instantiates the members for both bases, so nothing here needs to be in the header.
template class TNivoraHostSide<THe3_Sim>;
