#pragma once
// The helium-3 CAN module: in its application it runs the insert's
// temperature controller, heater, thermometer, valves, pressure gauge and
// turbo pump (a simple thermal and pump model; its gauge, base temperature
// and heater are those of the stand-alone simulator's insert,
// he3hardware/simulated_insert.h); rebooted into its boot loader it offers
// the flash geometry, sector buffer, erase, program and CRC objects, and
// starts the application again only when the flash matches the module CRC.
// Mode, module CRC and flash contents outlive the process.
//
// A module comes as from the factory: its flash holds an application whose
// module CRC agrees with it, so its loader starts it. The insert it serves
// sits in the host's sample chamber: while the insert is warm, its
// thermometer follows the host's system temperature when a host stand-in
// leaves one in the state folder (Network::HostSystemTemperature).

#include "standins/nodara/sim_node.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nodara {

class He3Module : public SimNode {
public:
    // The key the boot loader and the application accept in 0x5FFF:1 until a
    // test sets another one ("rebootkey").
    static constexpr std::uint32_t kRebootKey = 0x746F6F62u;

    He3Module(Network& network, std::uint8_t node);
    const char* Kind() const override { return "he3"; }

    // The information texts of the application a module comes with, each
    // ended by a zero byte, as a firmware file carries them.
    static std::string FactoryInfo();

    void Advance(std::int64_t nowMs) override;
    SdoAnswer Read(std::uint16_t index, std::uint8_t sub, std::vector<std::uint8_t>& value) override;
    SdoAnswer Write(std::uint16_t index, std::uint8_t sub, const std::vector<std::uint8_t>& value) override;
    void ReceivePdo(std::uint32_t cobId, const std::uint8_t* data) override;
    bool SetParameter(const std::string& key, const std::string& value) override;
    bool GetParameter(const std::string& key, std::string& value) override;
    bool LoadParameter(const std::string& key, const std::string& value) override;
    std::vector<std::uint8_t>* Flash() override { return &m_Flash; }
    std::size_t FlashSize() const override { return ChipBytes() * ChipCount(); }
    std::string AfterLoad() override;

private:
    // Checks and keeps one setting; a changed geometry or fill byte lays the
    // factory application anew when `relay` (not while a state is loaded:
    // the flash then comes from its file).
    bool Apply(const std::string& key, const std::string& value, bool relay);
    // The factory's application over the whole flash; with its module CRC.
    void LayFactoryFlash();
    void LayFactoryImage();
    // The sector buffer and chip select for the present geometry.
    void ResetLoaderBuffers();
    bool InLoader() const;
    std::string Config(const char* key) const;
    long ConfigNumber(const char* key) const;
    // Whether a test pinned the input, and its value (else the model's).
    bool Pinned(const char* key) const;
    float PinnedReal(const char* key, float model) const;
    std::uint16_t ChipCount() const;
    std::size_t ChipBytes() const;
    std::uint32_t SectorSize() const;
    std::uint8_t FillByte() const;
    std::uint32_t ModuleCrc() const;
    std::string FirmwareVersion() const;

    SdoAnswer ReadApp(const ObjEntry& entry, std::vector<std::uint8_t>& value);
    SdoAnswer WriteApp(const ObjEntry& entry, const std::vector<std::uint8_t>& value);
    SdoAnswer ReadLoader(const ObjEntry& entry, std::vector<std::uint8_t>& value);
    SdoAnswer WriteLoader(const ObjEntry& entry, const std::vector<std::uint8_t>& value);
    SdoAnswer Reboot(const std::vector<std::uint8_t>& value, bool toLoader);
    // The sum of the chips' CRC-32s, as the flash utility stores it as the
    // module CRC.
    std::uint32_t FlashCrcSum() const;
    void CommandDone(std::uint8_t command);

    void Step(double seconds);
    std::uint8_t StatusCode() const;
    std::uint32_t PumpStateCode() const;
    double HeaterCurrent() const;
    double BathTemperature() const;

    // Values of written objects that the model does not use, by index:sub.
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_Stored;

    // ---- Application model ----
    std::int64_t m_iLastMs = -1;
    // The host's system temperature around the insert, when a host tells it.
    std::optional<double> m_HostTemperature;
    double m_dTemperature = 1.5;
    double m_dTimeInBand = 0;
    float m_sSetPoint = 0;
    std::uint8_t m_iControl = 0;
    std::uint8_t m_iHeaterMode = 0;
    float m_sHeaterDirect = 0;
    bool m_bPumpOn = false;
    std::uint32_t m_iPumpSetPoint = 1000;
    double m_dPumpSpeed = 0;
    std::uint8_t m_iSupplyValve = 1;
    std::uint8_t m_iBypassValve = 1;
    std::uint8_t m_iMeasurement = 4;
    float m_sExcitation = 3000.0f;
    int m_iHeartbeats = 0;
    float m_sField = 0;
    std::uint32_t m_iRxCobId = 0;

    // ---- Boot loader ----
    std::vector<std::uint8_t> m_Flash; // every chip, one after the other
    std::uint16_t m_iChipSelect = 0;
    std::vector<std::uint8_t> m_Sector;
    std::int64_t m_iSectorBase = -1; // chip offset of the sector buffer, -1 none yet
    std::uint32_t m_iSectorCrc = 0;
    std::uint16_t m_iCommandStatus = 0;
    std::uint32_t m_iSectorAddress = 0;
    std::uint8_t m_iTpdoType = 0;
};

} // namespace nodara
