/*
 * Simulates a helium-3 controller node on the simulated CAN network: its object dictionary, a
 * temperature and pump model, and a flash memory that its boot loader can erase and program.
 * Settings live as text in m_Persistent and are read back as numbers on each use, so tests and
 * saved state change geometry, identity and pinned inputs through Apply. Each SDO read or write
 * first picks its table and handler by the "mode" setting, application or loader, and Reboot
 * switches between them. Advance integrates the model up to a given time in steps of at most one
 * second, and the flash with its module CRC decides whether the application may start.
 */
#include "standins/nodara/he3_module.h"

#include "he3hardware/simulated_insert.h"
#include "standins/nodara/sim_network.h"
#include "standins/nodara/sim_number.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace nodara {

namespace {

// Object dictionary of the application: index, sub-index, type and access of each entry. Read and
// Write accept only pairs listed here while the mode is not the loader; pairs with no case in
// ReadApp or WriteApp, such as 0x1800/2 or the 0x6005 entries, read back the bytes last written,
// or zeros of their type's width.
const std::vector<ObjEntry> kApplication = {
    {0x1008, 0, ObjType::Text, AccR},  {0x1009, 0, ObjType::Text, AccR}, {0x100A, 0, ObjType::Text, AccR},
    {0x1400, 1, ObjType::U32, AccRW},  {0x1400, 2, ObjType::U8, AccRW},  {0x1800, 2, ObjType::U8, AccRW},
    {0x1801, 1, ObjType::U32, AccRW},  {0x1801, 2, ObjType::U8, AccRW},  {0x2000, 0, ObjType::U8, AccR},
    {0x2240, 1, ObjType::Text, AccR},  {0x6000, 1, ObjType::F32, AccRW}, {0x6000, 2, ObjType::F32, AccRW},
    {0x6000, 3, ObjType::U8, AccRW},   {0x6000, 4, ObjType::U8, AccRW},  {0x6001, 1, ObjType::F32, AccR},
    {0x6001, 4, ObjType::F32, AccR},   {0x6001, 5, ObjType::U8, AccR},   {0x6001, 6, ObjType::U8, AccRW},
    {0x6002, 1, ObjType::U8, AccRW},   {0x6002, 2, ObjType::F32, AccRW}, {0x6002, 6, ObjType::F32, AccR},
    {0x6004, 1, ObjType::U8, AccRW},   {0x6004, 2, ObjType::U32, AccRW}, {0x6005, 1, ObjType::U16, AccRW},
    {0x6005, 2, ObjType::U8, AccRW},   {0x6005, 3, ObjType::F32, AccRW}, {0x6005, 4, ObjType::F32, AccRW},
    {0x6005, 5, ObjType::F32, AccRW},  {0x6005, 6, ObjType::F32, AccRW}, {0x6005, 7, ObjType::F32, AccRW},
    {0x6050, 2, ObjType::U8, AccR},    {0x6050, 3, ObjType::F32, AccR},  {0x6101, 1, ObjType::U8, AccRW},
    {0x6101, 2, ObjType::U8, AccRW},   {0x6101, 3, ObjType::F32, AccRW}, {0x6101, 4, ObjType::F32, AccRW},
    {0x6101, 5, ObjType::F32, AccRW},  {0x6121, 1, ObjType::F32, AccR},  {0x6121, 13, ObjType::U16, AccR},
    {0x6200, 1, ObjType::U8, AccRW},   {0x6200, 2, ObjType::U8, AccRW},  {0x6500, 1, ObjType::U8, AccRW},
    {0x6500, 17, ObjType::U32, AccRW}, {0x6600, 17, ObjType::U32, AccR}, {0x6600, 22, ObjType::S32, AccR},
    {0x6600, 23, ObjType::S32, AccR},  {0x6600, 24, ObjType::S32, AccR}, {0x6600, 25, ObjType::U32, AccR},
    {0x6600, 27, ObjType::S32, AccR},  {0x6600, 28, ObjType::U32, AccR}, {0x6600, 29, ObjType::Text, AccR},
    {0x5FFF, 1, ObjType::U32, AccW},
};

// Object dictionary of the boot loader, used while the mode is "loader"; loader writes keep
// nothing beyond what WriteLoader's cases set, unlike the application's m_Stored.
const std::vector<ObjEntry> kLoader = {
    {0x1008, 0, ObjType::Text, AccR}, {0x1009, 0, ObjType::Text, AccR},   {0x100A, 0, ObjType::Text, AccR},
    {0x1800, 2, ObjType::U8, AccRW},  {0x5C00, 0, ObjType::U16, AccR},    {0x5F04, 1, ObjType::Text, AccR},
    {0x5F0B, 1, ObjType::U32, AccRW}, {0x5F0B, 2, ObjType::U32, AccRW},   {0x5F0B, 5, ObjType::U16, AccR},
    {0x5F0B, 8, ObjType::U16, AccR},  {0x5F0B, 9, ObjType::U16, AccRW},   {0x5F10, 1, ObjType::U32, AccR},
    {0x5F10, 2, ObjType::U32, AccR},  {0x5F10, 3, ObjType::U8, AccW},     {0x5F10, 4, ObjType::U8, AccW},
    {0x5F10, 5, ObjType::U32, AccR},  {0x5F10, 6, ObjType::Domain, AccW}, {0x5F10, 7, ObjType::U8, AccR},
    {0x5F11, 1, ObjType::U16, AccRW}, {0x5F11, 5, ObjType::U8, AccW},     {0x5F11, 7, ObjType::U8, AccW},
    {0x5FFF, 1, ObjType::U32, AccW},  {0x5FFF, 2, ObjType::U8, AccW},     {0x7204, 4, ObjType::U32, AccRW},
};

// Packs index and sub-index into one switch key, the index above the 8-bit sub: 0x6000 with sub 4
// gives 0x600004. Being constexpr, it also serves as the case labels.
constexpr std::uint32_t Key(std::uint16_t index, std::uint8_t sub) { return (std::uint32_t(index) << 8) | sub; }

// Keys that GetParameter answers straight from m_Persistent, the same keys the constructor fills.
const char* const kPersistentKeys[] = {
    "name",       "hwversion",  "fwversion", "partnumber",       "mode",      "chips",     "chipsize", "sectorsize",
    "domainsize", "fill",       "busy",      "modulecrc",        "probe",     "pumperror", "bath",     "status",
    "pressure",   "resistance", "valid",     "heaterresistance", "pumpstate", "rebootkey"};

// Module inputs a test can pin: an empty value leaves them to the model.
const char* const kPinnedInputs[] = {"status", "pressure", "resistance", "valid", "heaterresistance", "pumpstate"};

// Accepts only a whole number text inside [min, max]: base 0 takes "16", "0x10" and "020" alike,
// and any trailing character fails. The empty check is needed because strtol on "" yields 0 with
// end at the terminator, which would pass.
bool ParseNumber(const std::string& text, long min, long max, long& out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

// Time constant of the temperature's first-order approach in Step: a 1 s step closes 1 -
// e^(-1/20), about 4.9 %, of the gap to the goal.
constexpr double kTimeConstantS = 20.0;
// Helium-3 condenses in the pot below about 3.3 K (fully 0.8 K lower); the
// pump takes a pot with liquid in it down to the base temperature.
constexpr double kCondensesBelowK = 3.3;
// The liquid fraction in BathTemperature is (3.3 K - around) / 0.8 K clamped to [0, 1]: 2.9 K
// gives 0.5, 2.5 K and below give 1, 3.3 K and above give 0.
constexpr double kCondensingSpanK = 0.8;
// Pump speed change per second while running, in Hz; Step doubles it while the pump is off. From
// rest to 1250 Hz (kBaseTemperatureSpeed) takes 50 s.
constexpr double kPumpRampUnitsPerS = 25.0;
// The pumped pot reaches the base temperature from 75 kRPM on, the speed
// the console pumps with for its lowest set points (its fastest step, for
// set points up to 0.8 K): an insert whose pot stayed above such a set point
// would send the console from circulation into one-shot operation. Its
// slower steps still reach the set points they serve.
constexpr double kBaseTemperatureSpeed = 75.0 * 1000.0 / 60.0; // in Hz, the module's unit of pump speed

} // namespace

// Fills every setting with its factory text; empty pinned inputs leave the readings to the model.
// The factory image must come last, because it reads chips, chip size, sector size and fill from
// the settings just set and replaces the "0" module CRC with the flash's own sum.
He3Module::He3Module(Network& network, std::uint8_t node) : SimNode(network, node) {
    m_Persistent = {
        {"name", "KYRO He3 Controller"},
        {"hwversion", "KH3-1001 B2"},
        {"fwversion", "1.00"},
        {"partnumber", "KH3-1001 B2"},
        {"mode", "app"},
        {"chips", "1"},
        {"chipsize", "64"},
        {"sectorsize", "4096"},
        {"domainsize", "256"},
        {"fill", "255"},
        {"busy", "0"},
        {"modulecrc", "0"},
        {"probe", "0"},
        {"pumperror", ""},
        {"bath", "1.5"},
        {"status", ""},
        {"pressure", ""},
        {"resistance", ""},
        {"valid", ""},
        {"heaterresistance", ""},
        {"pumpstate", ""},
        {"rebootkey", std::to_string(kRebootKey)},
    };
    LayFactoryImage();
}

// Builds the identity block laid at the start of the factory flash: each text is followed by a NUL
// byte, so FirmwareVersion finds "Revision:" and stops at the next zero, giving "1.00".
std::string He3Module::FactoryInfo() {
    static const char* const kTexts[] = {
        "Module name:KYRO He3 Controller",
        "Revision:1.00",
        "Serial Number:0001",
        "CPU min rev:A",
        "CPU max rev:C",
        "Analog board min rev:KH3-1001 B2",
        "Analog board max rev:KH3-1001 Z9",
    };
    std::string info;
    for (const char* text : kTexts) {
        info += text;
        info.push_back('\0');
    }
    return info;
}

// Resizes the flash to FlashSize() in the fill byte and puts the identity block at its start, cut
// to one chip and to the flash. The loader buffers are reset after it, since sector size, fill
// byte or chip count may just have changed.
void He3Module::LayFactoryFlash() {
    m_Flash.assign(FlashSize(), FillByte());
    const std::string info = FactoryInfo();
    std::copy_n(info.begin(), std::min(info.size(), std::min(ChipBytes(), m_Flash.size())), m_Flash.begin());
    ResetLoaderBuffers();
}

// Factory flash plus a module CRC that matches it, so a reboot into the application and AfterLoad
// both accept the image.
void He3Module::LayFactoryImage() {
    LayFactoryFlash();
    m_Persistent["modulecrc"] = std::to_string(FlashCrcSum());
}

// Sector buffer back to one sector of fill bytes and no sector base (-1), so the next domain write
// chooses the base again. A chip selection beyond a shrunken chip count falls back to chip 0.
void He3Module::ResetLoaderBuffers() {
    m_Sector.assign(SectorSize(), FillByte());
    m_iSectorBase = -1;
    if (m_iChipSelect >= ChipCount())
        m_iChipSelect = 0;
}

// Decided from the text on each call, so a changed "mode" setting switches tables and handlers at
// the next transfer.
bool He3Module::InLoader() const { return Config("mode") == "loader"; }

// A key never set reads as empty text, which ConfigNumber turns into 0 and Pinned into not pinned.
std::string He3Module::Config(const char* key) const {
    auto it = m_Persistent.find(key);
    return it == m_Persistent.end() ? std::string() : it->second;
}

// Base 0, so "0x10" reads as 16; trailing text is ignored and text with no number reads as 0.
long He3Module::ConfigNumber(const char* key) const { return std::strtol(Config(key).c_str(), nullptr, 0); }

// Any non-empty text pins the input; Apply accepts the empty text to hand the input back to the
// model.
bool He3Module::Pinned(const char* key) const { return !Config(key).empty(); }

// The pinned text's leading number replaces the model's value.
float He3Module::PinnedReal(const char* key, float model) const {
    return Pinned(key) ? static_cast<float>(nodara_sim::LeadingReal(Config(key))) : model;
}
std::uint16_t He3Module::ChipCount() const { return static_cast<std::uint16_t>(ConfigNumber("chips")); }
// The chip size setting is in KiB: "64" gives 65536 bytes.
std::size_t He3Module::ChipBytes() const { return static_cast<std::size_t>(ConfigNumber("chipsize")) * 1024u; }
std::uint32_t He3Module::SectorSize() const { return static_cast<std::uint32_t>(ConfigNumber("sectorsize")); }
std::uint8_t He3Module::FillByte() const { return static_cast<std::uint8_t>(ConfigNumber("fill")); }

// Held as decimal text, written by WriteLoader, Apply and LayFactoryImage.
std::uint32_t He3Module::ModuleCrc() const {
    return static_cast<std::uint32_t>(std::strtoul(Config("modulecrc").c_str(), nullptr, 0));
}

// The application reports the revision text of the image it runs.
std::string He3Module::FirmwareVersion() const {
    // "Revision:" has 9 characters, hence the 9s below. Only the first chip (or the whole flash
    // when shorter) is searched, and the version runs to the next zero byte or the chip's end; an
    // erased first chip holds no such text, so the fwversion setting answers instead.
    static const char kRevision[] = "Revision:";
    const std::size_t chip = std::min(ChipBytes(), m_Flash.size());
    auto end = m_Flash.begin() + static_cast<std::ptrdiff_t>(chip);
    auto it = std::search(m_Flash.begin(), end, kRevision, kRevision + 9);
    if (it == end)
        return Config("fwversion");
    it += 9;
    auto zero = std::find(it, end, std::uint8_t{0});
    return std::string(it, zero);
}

// ---- Model -------------------------------------------------------------------

double He3Module::BathTemperature() const {
    // The insert sits in the host's sample chamber: at the host's system
    // temperature when a host tells it, else at the set bath.
    const double around = m_HostTemperature ? *m_HostTemperature : nodara_sim::LeadingReal(Config("bath"));
    // The running pump lowers the pot towards the base temperature, once
    // there is liquid helium-3 in it to pump on.
    const double pumped = std::clamp(m_dPumpSpeed / kBaseTemperatureSpeed, 0.0, 1.0);
    const double liquid = std::clamp((kCondensesBelowK - around) / kCondensingSpanK, 0.0, 1.0);
    // Example: with the default bath of 1.5 K the liquid fraction is 1, and a pump at 625 Hz gives
    // pumped 0.5, so the pot sits halfway between 1.5 K and the base temperature; at 4.2 K the
    // liquid fraction is 0 and the pump changes nothing.
    return around - (around - simulated_insert::kBaseTemperatureK) * pumped * liquid;
}

// Under closed-loop control (control 1, heater mode not 3) the current grows by 0.001 per kelvin
// that the set point lies above the pot: set point 5 K over 1.5 K gives 0.0035, and a set point
// below the pot gives 0. Heater mode 3 reports the value written to 0x6002/2; otherwise the
// current is 0.
double He3Module::HeaterCurrent() const {
    if (m_iControl == 1 && m_iHeaterMode != 3)
        return std::max(0.0, m_sSetPoint - BathTemperature()) / 1000.0;
    return m_iHeaterMode == 3 ? m_sHeaterDirect : 0.0;
}

// One integration step of the pump and the temperature; Advance feeds it steps of at most 1 s for
// the first hour of any gap.
void He3Module::Step(double seconds) {
    // Pump: linear ramp to the set point, or down when stopped.
    const double target = m_bPumpOn ? static_cast<double>(m_iPumpSetPoint) : 0.0;
    // Braking is twice as fast as starting: a stopped pump at 100 Hz is at 50 Hz after a 1 s step,
    // and the min and max below stop it at the target without overshoot.
    const double ramp = kPumpRampUnitsPerS * seconds * (m_bPumpOn ? 1.0 : 2.0);
    if (m_dPumpSpeed < target)
        m_dPumpSpeed = std::min(target, m_dPumpSpeed + ramp);
    else
        m_dPumpSpeed = std::max(target, m_dPumpSpeed - ramp);

    // Temperature: first-order approach to what the heater and the bath give.
    double goal = BathTemperature() + HeaterCurrent() * 1000.0;
    // Under closed-loop control the goal is the set point itself, never below what the bath gives
    // since the heater only adds heat; this overrides the heater-based goal above.
    if (m_iControl == 1 && m_iHeaterMode != 3)
        goal = std::max(static_cast<double>(m_sSetPoint), BathTemperature());
    m_dTemperature += (goal - m_dTemperature) * (1.0 - std::exp(-seconds / kTimeConstantS));

    // Time counts only while within 0.5 % of a positive set point (2 K: within 0.01 K) and
    // restarts at zero on leaving the band; StatusCode calls 30 s of it stable.
    if (m_iControl == 1 && m_sSetPoint > 0 && std::fabs(m_dTemperature - m_sSetPoint) <= 0.005 * m_sSetPoint)
        m_dTimeInBand += seconds;
    else
        m_dTimeInBand = 0;
}

// The host temperature is fetched on every call, so a host that appears or goes away changes the
// bath at once. The first call only anchors the clock.
void He3Module::Advance(std::int64_t nowMs) {
    m_HostTemperature = m_Network.HostSystemTemperature();
    if (m_iLastMs < 0) {
        // The insert has been sitting in the host for a while already.
        m_iLastMs = nowMs;
        if (m_HostTemperature)
            m_dTemperature = BathTemperature();
        return;
    }
    // A clock that stands still or runs back does nothing and keeps the old stamp, so later time
    // is counted from that stamp.
    if (nowMs <= m_iLastMs)
        return;
    double seconds = static_cast<double>(nowMs - m_iLastMs) / 1000.0;
    m_iLastMs = nowMs;
    // Splits the gap into steps of at most 1 s, up to 3600 of them: 2.5 s gives steps of 1, 1 and
    // 0.5.
    for (int i = 0; i < 3600 && seconds > 0; ++i) {
        const double dt = std::min(seconds, 1.0);
        Step(dt);
        seconds -= dt;
    }
    // A gap beyond an hour ends with one large step: 5000 s gives 3600 one-second steps and then
    // one of 1400 s.
    if (seconds > 0)
        Step(seconds);
}

std::uint8_t He3Module::StatusCode() const {
    if (m_iControl != 1 || m_iHeaterMode == 3)
        return 2; // stand-by
    // Relative error against the set point, its divisor kept at least 0.001 so a zero set point
    // does not divide by zero: set point 2 K at 1.9 K gives 0.05, tracking (4).
    const double error = std::fabs(m_dTemperature - m_sSetPoint) / std::max(0.001f, m_sSetPoint);
    if (m_dTimeInBand >= 30.0)
        return 6; // stable
    if (error < 0.02)
        return 5; // near
    if (error < 0.10)
        return 4; // tracking
    return 3;     // chasing
}

// Within 1 Hz of the target counts as normal operation, above it as braking and below it as
// starting; only a pump that is off and fully at rest reports stopped, so one switched off while
// spinning reports braking.
std::uint32_t He3Module::PumpStateCode() const {
    const double target = m_bPumpOn ? static_cast<double>(m_iPumpSetPoint) : 0.0;
    if (!m_bPumpOn && m_dPumpSpeed <= 0)
        return 0; // stopped
    if (m_dPumpSpeed > target + 1)
        return 4; // braking
    if (m_dPumpSpeed < target - 1)
        return 2; // starting
    return 5;     // normal operation
}

// ---- Transfers -----------------------------------------------------------------

SdoAnswer He3Module::Read(std::uint16_t index, std::uint8_t sub, std::vector<std::uint8_t>& value) {
    SdoAnswer answer;
    // The mode picks the table; when no entry matches, the answer FindEntry filled is returned as
    // it is.
    const ObjEntry* entry = FindEntry(InLoader() ? kLoader : kApplication, index, sub, answer);
    if (!entry)
        return answer;
    return InLoader() ? ReadLoader(*entry, value) : ReadApp(*entry, value);
}

SdoAnswer He3Module::Write(std::uint16_t index, std::uint8_t sub, const std::vector<std::uint8_t>& value) {
    SdoAnswer answer;
    const ObjEntry* entry = FindEntry(InLoader() ? kLoader : kApplication, index, sub, answer);
    // Handlers run only after CheckWrite has accepted the value against the entry.
    if (!entry || !CheckWrite(*entry, value, answer))
        return answer;
    return InLoader() ? WriteLoader(*entry, value) : WriteApp(*entry, value);
}

// Answers from live model values, settings or m_Stored; the set point reads at both 0x6000/1 and
// 0x6001/1. Entries with no case return the bytes last written to them, or zeros of their type's
// width before any write.
SdoAnswer He3Module::ReadApp(const ObjEntry& e, std::vector<std::uint8_t>& v) {
    switch (Key(e.index, e.sub)) {
    case Key(0x1008, 0): v = PackText(Config("name")); break;
    case Key(0x1009, 0): v = PackText(Config("hwversion")); break;
    case Key(0x100A, 0): v = PackText(FirmwareVersion()); break;
    case Key(0x2000, 0): v = Pack<std::uint8_t>(0); break;
    case Key(0x2240, 1): v = PackText(Config("partnumber")); break;
    case Key(0x1400, 1): v = Pack<std::uint32_t>(m_iRxCobId); break;
    case Key(0x6000, 1):
    case Key(0x6001, 1): v = Pack<float>(m_sSetPoint); break;
    case Key(0x6000, 4): v = Pack<std::uint8_t>(m_iControl); break;
    case Key(0x6001, 4): v = Pack<float>(static_cast<float>(m_dTemperature)); break;
    case Key(0x6001, 5):
        v = Pack<std::uint8_t>(Pinned("status") ? static_cast<std::uint8_t>(ConfigNumber("status")) : StatusCode());
        break;
    case Key(0x6002, 1): v = Pack<std::uint8_t>(m_iHeaterMode); break;
    case Key(0x6002, 2): v = Pack<float>(static_cast<float>(HeaterCurrent())); break;
    case Key(0x6002, 6):
        v = Pack<float>(PinnedReal("heaterresistance", static_cast<float>(simulated_insert::kHeaterResistanceOhm)));
        break;
    case Key(0x6050, 2): v = Pack<std::uint8_t>(static_cast<std::uint8_t>(ConfigNumber("probe"))); break;
    case Key(0x6050, 3):
        // The gauge on the charge, not the pot's vapour above its liquid,
        // which falls to a few torr at the base temperature.
        v = Pack<float>(PinnedReal("pressure", static_cast<float>(simulated_insert::kHe3PressureTorr)));
        break;
    case Key(0x6101, 2): v = Pack<std::uint8_t>(m_iMeasurement); break;
    case Key(0x6101, 3): v = Pack<float>(m_sExcitation); break;
    case Key(0x6121, 1):
        // Model resistance falls with temperature as 1000 + 3000 / T ohms: 2 K gives 2500, unless
        // a test pins it.
        v = Pack<float>(PinnedReal("resistance", static_cast<float>(1000.0 + 3000.0 / m_dTemperature)));
        break;
    case Key(0x6121, 13):
        // Valid only in measurement mode 4, unless pinned.
        v = Pack<std::uint16_t>(Pinned("valid") ? static_cast<std::uint16_t>(ConfigNumber("valid"))
                                                : (m_iMeasurement == 4 ? 1 : 0));
        break;
    case Key(0x6200, 1): v = Pack<std::uint8_t>(m_iSupplyValve); break;
    case Key(0x6200, 2): v = Pack<std::uint8_t>(m_iBypassValve); break;
    case Key(0x6500, 1): v = Pack<std::uint8_t>(m_bPumpOn ? 1 : 0); break;
    case Key(0x6500, 17):
    case Key(0x6600, 17): v = Pack<std::uint32_t>(m_iPumpSetPoint); break;
    // The drive readings here are simple functions of the speed: at 1250 Hz, sub 22 reads 225, 24
    // reads 62, 25 reads 1250 and 27 reads 37, and sub 23 reads 24 whenever the rotor turns.
    case Key(0x6600, 22): v = Pack<std::int32_t>(m_bPumpOn ? 100 + static_cast<int>(m_dPumpSpeed / 10) : 0); break;
    case Key(0x6600, 23): v = Pack<std::int32_t>(m_dPumpSpeed > 0 ? 24 : 0); break;
    case Key(0x6600, 24): v = Pack<std::int32_t>(static_cast<int>(m_dPumpSpeed / 20)); break;
    case Key(0x6600, 25): v = Pack<std::uint32_t>(static_cast<std::uint32_t>(std::lround(m_dPumpSpeed))); break;
    case Key(0x6600, 27): v = Pack<std::int32_t>(25 + static_cast<int>(m_dPumpSpeed / 100)); break;
    case Key(0x6600, 28):
        v = Pack<std::uint32_t>(Pinned("pumpstate") ? static_cast<std::uint32_t>(ConfigNumber("pumpstate"))
                                                    : PumpStateCode());
        break;
    case Key(0x6600, 29): v = PackText(Config("pumperror")); break;
    default: {
        auto it = m_Stored.find(Key(e.index, e.sub));
        v = it != m_Stored.end() ? it->second : std::vector<std::uint8_t>(WidthOf(e.type), 0);
    }
    }
    return {};
}

// Range checks abort before any state changes. Every accepted write except the reboot also keeps
// its raw bytes in m_Stored, which ReadApp returns for entries it has no case for; u8 is taken up
// front for the one-byte entries.
SdoAnswer He3Module::WriteApp(const ObjEntry& e, const std::vector<std::uint8_t>& v) {
    const auto u8 = Unpack<std::uint8_t>(v);
    switch (Key(e.index, e.sub)) {
    case Key(0x1400, 1): m_iRxCobId = Unpack<std::uint32_t>(v); break;
    case Key(0x6000, 1): {
        const float sp = Unpack<float>(v);
        // Written as a negated range test so that a NaN is refused too; the other float checks
        // below work the same way.
        if (!(sp > 0 && sp <= 1000))
            return SdoAnswer::Abort(kAbortRange);
        m_sSetPoint = sp;
        break;
    }
    case Key(0x6000, 4):
        if (u8 > 1)
            return SdoAnswer::Abort(kAbortRange);
        m_iControl = u8;
        break;
    case Key(0x6002, 1): m_iHeaterMode = u8; break;
    case Key(0x6002, 2): {
        const float a = Unpack<float>(v);
        if (!(a >= 0 && a <= 1))
            return SdoAnswer::Abort(kAbortRange);
        m_sHeaterDirect = a;
        break;
    }
    // Each write counts one heartbeat, whatever its value.
    case Key(0x6004, 1): ++m_iHeartbeats; break;
    case Key(0x6101, 2): m_iMeasurement = u8; break;
    case Key(0x6101, 3): {
        const float x = Unpack<float>(v);
        if (!(x >= 100 && x <= 4000))
            return SdoAnswer::Abort(kAbortRange);
        m_sExcitation = x;
        break;
    }
    case Key(0x6200, 1):
    case Key(0x6200, 2):
        if (u8 > 1)
            return SdoAnswer::Abort(kAbortRange);
        (e.sub == 1 ? m_iSupplyValve : m_iBypassValve) = u8;
        break;
    case Key(0x6500, 1):
        if (u8 > 1)
            return SdoAnswer::Abort(kAbortRange);
        m_bPumpOn = u8 == 1;
        break;
    case Key(0x6500, 17): {
        const auto units = Unpack<std::uint32_t>(v);
        if (units > 2000)
            return SdoAnswer::Abort(kAbortRange);
        m_iPumpSetPoint = units;
        break;
    }
    // The reboot key switches to the loader; it returns before the store, so the key is not kept.
    case Key(0x5FFF, 1): return Reboot(v, true);
    default: break;
    }
    m_Stored[Key(e.index, e.sub)] = v;
    return {};
}

// Field values arrive in a PDO on the configured receive COB-ID, only in the application and only
// once that ID is nonzero; the first four bytes are copied as a float, memcpy avoiding alignment
// and aliasing trouble.
void He3Module::ReceivePdo(std::uint32_t cobId, const std::uint8_t* data) {
    if (InLoader() || m_iRxCobId == 0 || cobId != m_iRxCobId)
        return;
    std::memcpy(&m_sField, data, 4);
}

// Sum of the CRC-32 of each whole chip, wrapping modulo 2^32: two chips give Crc32(chip 0) +
// Crc32(chip 1). A trailing partial chip is not counted, and a chip size of 0 gives 0.
std::uint32_t He3Module::FlashCrcSum() const {
    const std::size_t chipBytes = ChipBytes();
    std::uint32_t sum = 0;
    for (std::size_t start = 0; chipBytes > 0 && start + chipBytes <= m_Flash.size(); start += chipBytes)
        sum += Crc32(m_Flash.data() + start, chipBytes);
    return sum;
}

// Both ways need the 32-bit value to equal the rebootkey setting. Loader state is dropped each
// time; a start of the application also clears the stored values and turns control, heater and
// pump off, the pump then slowing in Step. SaveState is called only after the mode has changed.
SdoAnswer He3Module::Reboot(const std::vector<std::uint8_t>& v, bool toLoader) {
    if (Unpack<std::uint32_t>(v) != static_cast<std::uint32_t>(ConfigNumber("rebootkey")))
        return SdoAnswer::Abort(kAbortRange);
    // The loader starts only an application whose flash matches the module
    // CRC: after an erase or a flash that stopped half-way it stays where it
    // is, its flash and CRC as they were, and waits to be flashed again.
    if (!toLoader && FlashCrcSum() != ModuleCrc())
        return SdoAnswer::Abort(kAbortState);
    m_Persistent["mode"] = toLoader ? "loader" : "app";
    m_bOperational = false;
    m_iTpdoType = 0;
    m_iCommandStatus = 0;
    m_iSectorBase = -1;
    if (!toLoader) {
        // A fresh start of the application.
        m_Stored.clear();
        m_iControl = 0;
        m_iHeaterMode = 0;
        m_bPumpOn = false;
    }
    m_Network.SaveState();
    return {};
}

// The loader's name and version are fixed texts; the chip CRC at 0x5F0B/1 is computed from the
// selected chip on each read, and is 0 when that chip lies beyond the flash.
SdoAnswer He3Module::ReadLoader(const ObjEntry& e, std::vector<std::uint8_t>& v) {
    const std::size_t chipBytes = ChipBytes();
    switch (Key(e.index, e.sub)) {
    case Key(0x1008, 0): v = PackText("CanLoader"); break;
    case Key(0x1009, 0): v = PackText(Config("hwversion")); break;
    case Key(0x100A, 0): v = PackText("CanLoader 2.0"); break;
    case Key(0x1800, 2): v = Pack<std::uint8_t>(m_iTpdoType); break;
    case Key(0x5C00, 0): v = Pack<std::uint16_t>(static_cast<std::uint16_t>(ConfigNumber("busy"))); break;
    case Key(0x5F04, 1): v = PackText(Config("partnumber")); break;
    case Key(0x5F0B, 1): {
        const std::size_t start = m_iChipSelect * chipBytes;
        v = Pack<std::uint32_t>(start + chipBytes <= m_Flash.size() ? Crc32(m_Flash.data() + start, chipBytes) : 0);
        break;
    }
    case Key(0x5F0B, 2): v = Pack<std::uint32_t>(ModuleCrc()); break;
    case Key(0x5F0B, 5): v = Pack<std::uint16_t>(static_cast<std::uint16_t>(ConfigNumber("chipsize"))); break;
    case Key(0x5F0B, 8): v = Pack<std::uint16_t>(ChipCount()); break;
    case Key(0x5F0B, 9): v = Pack<std::uint16_t>(m_iChipSelect); break;
    // Reported as the sector's last offset: a 4096-byte sector reads 4095.
    case Key(0x5F10, 1): v = Pack<std::uint32_t>(SectorSize() - 1); break;
    case Key(0x5F10, 2): v = Pack<std::uint32_t>(m_iSectorCrc); break;
    case Key(0x5F10, 5): v = Pack<std::uint32_t>(static_cast<std::uint32_t>(ConfigNumber("domainsize"))); break;
    case Key(0x5F10, 7): v = Pack<std::uint8_t>(FillByte()); break;
    case Key(0x5F11, 1): v = Pack<std::uint16_t>(m_iCommandStatus); break;
    case Key(0x7204, 4): v = Pack<std::uint32_t>(m_iSectorAddress); break;
    default: v.assign(WidthOf(e.type), 0); break;
    }
    return {};
}

// Marks the command finished in 0x5F11/1, and only when the node is operational with a nonzero
// TPDO type also sends PDO 1 carrying the command number and 1.
void He3Module::CommandDone(std::uint8_t command) {
    m_iCommandStatus = 1;
    if (m_bOperational && m_iTpdoType != 0) {
        Pdo pdo;
        pdo.node = m_iNode;
        pdo.number = 1;
        pdo.length = 8;
        pdo.data[0] = command;
        pdo.data[1] = 1;
        m_Network.SendPdo(pdo);
    }
}

// Flashing works in this sequence: clear the sector buffer (0x5F10/4), fill it with domain writes
// (0x5F10/6), optionally read its CRC (0x5F10/3, then 0x5F10/2), and program it into the selected
// chip (0x5F11/7); 0x5F11/5 erases the whole selected chip.
SdoAnswer He3Module::WriteLoader(const ObjEntry& e, const std::vector<std::uint8_t>& v) {
    const auto u8 = Unpack<std::uint8_t>(v);
    const std::size_t chipBytes = ChipBytes();
    const std::uint32_t sectorSize = SectorSize();
    switch (Key(e.index, e.sub)) {
    case Key(0x1800, 2): m_iTpdoType = u8; break;
    case Key(0x5F0B, 1): break; // the chip CRC is computed when it is read
    // The module CRC is kept as decimal text and saved at once, so the next start into the
    // application compares the flash against it.
    case Key(0x5F0B, 2):
        m_Persistent["modulecrc"] = std::to_string(Unpack<std::uint32_t>(v));
        m_Network.SaveState();
        break;
    case Key(0x5F0B, 9): {
        const auto chip = Unpack<std::uint16_t>(v);
        if (chip >= ChipCount())
            return SdoAnswer::Abort(kAbortRange);
        m_iChipSelect = chip;
        break;
    }
    case Key(0x5F10, 3):
        // Writing 1 computes the CRC-32 of the whole sector buffer, read back at 0x5F10/2.
        if (u8 == 1)
            m_iSectorCrc = Crc32(m_Sector.data(), m_Sector.size());
        break;
    case Key(0x5F10, 4):
        // Writing 1 refills the buffer with fill bytes and forgets its base.
        if (u8 == 1) {
            m_Sector.assign(sectorSize, FillByte());
            m_iSectorBase = -1;
        }
        break;
    case Key(0x5F10, 6): {
        // Byte count, image offset (high word, low word), then the data.
        const std::size_t domainSize = static_cast<std::size_t>(ConfigNumber("domainsize"));
        if (v.size() < 6 || v.size() > domainSize)
            return SdoAnswer::Abort(kAbortLength);
        const std::uint32_t count = v[0] | (v[1] << 8);
        // Header fields are little-endian: bytes 04 00 01 00 00 10 mean 4 data bytes at offset
        // 0x00011000.
        const std::uint32_t offset = (std::uint32_t(v[2] | (v[3] << 8)) << 16) | std::uint32_t(v[4] | (v[5] << 8));
        if (count + 6 != v.size())
            return SdoAnswer::Abort(kAbortLength);
        // Guards the division by the sector size below.
        if (sectorSize == 0)
            return SdoAnswer::Abort(kAbortState);
        // The first domain after a clear fixes the sector base, its offset rounded down to a
        // sector: 0x11000 with 4096-byte sectors gives base 0x11000. Later domains must fall
        // inside that same sector, and the sector must fit within one chip.
        const std::int64_t base = m_iSectorBase >= 0 ? m_iSectorBase : (offset / sectorSize) * std::int64_t(sectorSize);
        if (offset < base || offset + count > base + sectorSize || base + sectorSize > std::int64_t(chipBytes))
            return SdoAnswer::Abort(kAbortRange);
        m_iSectorBase = base;
        // Copies the payload to its place inside the sector buffer, offset minus base.
        std::copy(v.begin() + 6, v.end(), m_Sector.begin() + (offset - base));
        break;
    }
    // Writable so the command status can be set back, for example to 0, before the next command.
    case Key(0x5F11, 1): m_iCommandStatus = Unpack<std::uint16_t>(v); break;
    case Key(0x5F11, 5):
        if (u8 == 1) {
            // Erase fills the selected chip with the fill byte; the sector buffer and module CRC
            // stay as they were, so a start into the application is refused until flash and CRC
            // match again.
            std::fill_n(m_Flash.begin() + static_cast<std::ptrdiff_t>(m_iChipSelect * chipBytes), chipBytes,
                        FillByte());
            m_Network.SaveFlash(*this);
            CommandDone(5);
        }
        break;
    case Key(0x5F11, 7):
        if (u8 == 1) {
            // Programming needs a domain write to have fixed the sector base first; the buffered
            // sector then goes to that base within the selected chip.
            if (m_iSectorBase < 0)
                return SdoAnswer::Abort(kAbortState);
            // Flash cells only lose bits when programmed: a sector that was
            // not erased first ends up as the AND of old and new contents.
            auto dest = m_Flash.begin() + static_cast<std::ptrdiff_t>(m_iChipSelect * chipBytes + m_iSectorBase);
            const bool erasedHigh = FillByte() == 0xFF;
            for (std::uint32_t i = 0; i < sectorSize; ++i)
                dest[i] = erasedHigh ? (dest[i] & m_Sector[i]) : m_Sector[i];
            m_Network.SaveFlash(*this);
            CommandDone(7);
        }
        break;
    // From the loader the key starts the application, which Reboot checks against the module CRC.
    case Key(0x5FFF, 1): return Reboot(v, false);
    case Key(0x5FFF, 2): break; // the loader answers
    case Key(0x7204, 4): m_iSectorAddress = Unpack<std::uint32_t>(v); break;
    default: break;
    }
    return {};
}

// ---- Test controls -------------------------------------------------------------

bool He3Module::SetParameter(const std::string& key, const std::string& value) { return Apply(key, value, true); }

// Used for loading saved state: relay is false, so a changed geometry does not lay a new factory
// image, and AfterLoad reconciles flash and CRC instead.
bool He3Module::LoadParameter(const std::string& key, const std::string& value) {
    // Only what this module writes into its state: no model value.
    if (key == "temperature")
        return false;
    return Apply(key, value, false);
}

// Runs after saved settings and flash are loaded. A flash whose size disagrees with the geometry
// is replaced by the factory flash, yet the loaded module CRC is kept. An application whose flash
// does not match its CRC is moved to the loader and the returned text says why; empty text means
// nothing to report.
std::string He3Module::AfterLoad() {
    // No flash file: the module's flash as it came, with its geometry.
    if (m_Flash.size() != FlashSize())
        LayFactoryFlash();
    ResetLoaderBuffers();
    if (InLoader() || FlashCrcSum() == ModuleCrc())
        return std::string();
    // Changed outside the stand-in (or written by an older one): a loader
    // starts no application from a flash that does not match its CRC.
    m_Persistent["mode"] = "loader";
    return "the helium-3 module at node " + std::to_string(m_iNode) + " was in its application, but its flash (node" +
           std::to_string(m_iNode) + ".flash) does not match its module CRC (" + Config("modulecrc") +
           " in nodara.state): like a real module switched on so, it stays in its boot loader. Burnix with the "
           "keyword ready flashes it.";
}

// relay is true for test settings and false for loaded state. Text keys are taken as they are,
// mode only as app or loader, bath and temperature as reals strictly between 0 and 400, pinned
// inputs as empty or a real. Temperature sets the model directly and is not kept as a setting; an
// unknown key returns false.
bool He3Module::Apply(const std::string& key, const std::string& value, bool relay) {
    long n = 0;
    if (key == "name" || key == "hwversion" || key == "fwversion" || key == "partnumber" || key == "pumperror") {
        m_Persistent[key] = value;
        return true;
    }
    if (key == "mode") {
        if (value != "app" && value != "loader")
            return false;
        m_Persistent[key] = value;
        return true;
    }
    if (key == "bath") {
        const auto t = nodara_sim::WholeReal(value);
        if (!t || !(*t > 0 && *t < 400))
            return false;
        m_Persistent[key] = value;
        return true;
    }
    for (const char* pinned : kPinnedInputs) {
        if (key != pinned)
            continue;
        if (!value.empty() && !nodara_sim::WholeReal(value))
            return false;
        m_Persistent[key] = value;
        return true;
    }
    if (key == "temperature") {
        const auto t = nodara_sim::WholeReal(value);
        if (!t || !(*t > 0 && *t < 400))
            return false;
        m_dTemperature = *t;
        return true;
    }
    struct Range {
        const char* key;
        long min, max;
        bool geometry;
    };
    static const Range kRanges[] = {
        {"chips", 1, 16, true},
        {"chipsize", 0, 8192, true},
        {"sectorsize", 1, 1 << 20, true},
        {"domainsize", 0, 65535, false},
        {"fill", 0, 255, true},
        {"busy", 0, 65535, false},
        {"modulecrc", 0, 0xFFFFFFFFL, false},
        {"probe", 0, 255, false},
        {"rebootkey", 0, 0xFFFFFFFFL, false},
    };
    for (const Range& r : kRanges) {
        if (key != r.key)
            continue;
        if (!ParseNumber(value, r.min, r.max, n))
            return false;
        // Numbers are stored as normalized decimal, and the change test compares that: setting
        // chips to "0x1" while it is "1" is no change and keeps the flash.
        const bool changed = Config(r.key) != std::to_string(n);
        m_Persistent[key] = std::to_string(n);
        // Another geometry or fill byte: a module as it comes with them.
        if (r.geometry && changed && relay)
            LayFactoryImage();
        return true;
    }
    return false;
}

// Settings answer first with their stored text, even when empty; the model values after them are
// formatted fresh on each call.
bool He3Module::GetParameter(const std::string& key, std::string& value) {
    for (const char* k : kPersistentKeys)
        if (key == k) {
            value = Config(k);
            return true;
        }
    std::string text;
    if (key == "temperature")
        text = nodara_sim::RealText(m_dTemperature);
    else if (key == "setpoint")
        text = nodara_sim::RealText(m_sSetPoint);
    else if (key == "control")
        text = std::to_string(m_iControl);
    else if (key == "heatermode")
        text = std::to_string(m_iHeaterMode);
    else if (key == "heater")
        text = nodara_sim::RealText(HeaterCurrent());
    else if (key == "pumpspeed")
        text = std::to_string(std::lround(m_dPumpSpeed));
    else if (key == "pumpon")
        text = std::to_string(m_bPumpOn ? 1 : 0);
    else if (key == "pumpstate")
        text = std::to_string(PumpStateCode());
    else if (key == "field")
        text = nodara_sim::RealText(m_sField);
    else if (key == "heartbeats")
        text = std::to_string(m_iHeartbeats);
    else if (key == "supplyvalve")
        text = std::to_string(m_iSupplyValve);
    else if (key == "bypassvalve")
        text = std::to_string(m_iBypassValve);
    else if (key == "operational")
        text = std::to_string(m_bOperational ? 1 : 0);
    else if (key == "excitation")
        text = nodara_sim::RealText(m_sExcitation);
    else if (key == "measurement")
        text = std::to_string(m_iMeasurement);
    else if (key == "chipselect")
        text = std::to_string(m_iChipSelect);
    else if (key == "sectoraddress")
        text = std::to_string(m_iSectorAddress);
    else
        return false;
    value = text;
    return true;
}

} // namespace nodara
