/*
 * Simulates a thermometer module's object dictionary. SDO reads and writes go through the fixed
 * dictionary table, which answers missing objects and refused writes, and writable entries are
 * kept as raw bytes for later reads. The two resistance settings feed the 0x6121 readings. Writing
 * 0x6101:2 sets the measurement mode, and the readings are non-zero only while that mode is 4.
 */
#include "standins/nodara/tcm_module.h"

#include "standins/nodara/sim_number.h"

#include <cstdio>
#include <cstdlib>

namespace nodara {

namespace {

const std::vector<ObjEntry> kDictionary = {
    {0x1008, 0, ObjType::Text, AccR}, {0x6004, 1, ObjType::U8, AccRW},  {0x6004, 2, ObjType::U32, AccRW},
    {0x6101, 1, ObjType::U8, AccRW},  {0x6101, 2, ObjType::U8, AccRW},  {0x6101, 3, ObjType::F32, AccRW},
    {0x6101, 4, ObjType::F32, AccRW}, {0x6101, 5, ObjType::F32, AccRW}, {0x6121, 1, ObjType::F32, AccR},
    {0x6121, 2, ObjType::F32, AccR},
};

// Packs index and sub-index into one map key and switch label, e.g. Key(0x6121, 1) is 0x612101.
constexpr std::uint32_t Key(std::uint16_t index, std::uint8_t sub) { return (std::uint32_t(index) << 8) | sub; }

} // namespace

TcmModule::TcmModule(Network& network, std::uint8_t node) : SimNode(network, node) {
    // Read parses these defaults, so both keys exist before any SetParameter call.
    m_Persistent = {{"resistance", "2500"}, {"resistance2", "1.25"}};
}

SdoAnswer TcmModule::Read(std::uint16_t index, std::uint8_t sub, std::vector<std::uint8_t>& value) {
    SdoAnswer answer;
    const ObjEntry* e = FindEntry(kDictionary, index, sub, answer);
    if (!e)
        return answer;
    // m_iMeasurement starts at 1, so both readings stay 0 until 0x6101:2 is written with 4.
    const bool measuring = m_iMeasurement == 4;
    switch (Key(index, sub)) {
    case Key(0x1008, 0): value = PackText("KYRO TCM"); break;
    case Key(0x6121, 1):
        value = Pack<float>(measuring ? static_cast<float>(nodara_sim::LeadingReal(m_Persistent["resistance"])) : 0.0f);
        break;
    case Key(0x6121, 2):
        value =
            Pack<float>(measuring ? static_cast<float>(nodara_sim::LeadingReal(m_Persistent["resistance2"])) : 0.0f);
        break;
    default: {
        auto it = m_Stored.find(Key(index, sub));
        // A writable entry that was never written reads as zero bytes of its type's width.
        value = it != m_Stored.end() ? it->second : std::vector<std::uint8_t>(WidthOf(e->type), 0);
    }
    }
    return {};
}

SdoAnswer TcmModule::Write(std::uint16_t index, std::uint8_t sub, const std::vector<std::uint8_t>& value) {
    SdoAnswer answer;
    const ObjEntry* e = FindEntry(kDictionary, index, sub, answer);
    if (!e || !CheckWrite(*e, value, answer))
        return answer;
    if (Key(index, sub) == Key(0x6101, 2))
        m_iMeasurement = Unpack<std::uint8_t>(value);
    m_Stored[Key(index, sub)] = value;
    return {};
}

bool TcmModule::SetParameter(const std::string& key, const std::string& value) {
    if (key != "resistance" && key != "resistance2")
        return false;
    // The whole text must be a number: "1.5" is kept, "1.5 Ohm" is refused, and an accepted text
    // is stored as given, not rewritten.
    if (!nodara_sim::WholeReal(value))
        return false;
    m_Persistent[key] = value;
    return true;
}

bool TcmModule::GetParameter(const std::string& key, std::string& value) {
    if (key == "resistance" || key == "resistance2") {
        value = m_Persistent[key];
        return true;
    }
    if (key == "operational") {
        value = std::to_string(m_bOperational ? 1 : 0);
        return true;
    }
    if (key == "measurement") {
        value = std::to_string(m_iMeasurement);
        return true;
    }
    return false;
}

} // namespace nodara
