#pragma once
// A simulated CAN node: an object dictionary reached by SDO transfers, named
// settings, and a model that moves with the simulation time.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace nodara {

// SDO abort codes the simulated nodes answer.
constexpr std::uint32_t kAbortNoObject = 0x06020000;
constexpr std::uint32_t kAbortNoSubIndex = 0x06090011;
constexpr std::uint32_t kAbortReadOnly = 0x06010002;
constexpr std::uint32_t kAbortLength = 0x06070010;
constexpr std::uint32_t kAbortRange = 0x06090030;
constexpr std::uint32_t kAbortState = 0x08000022;

struct SdoAnswer {
    std::int16_t result = 0; // 0 done, 4 abort
    std::uint32_t abortCode = 0;
    static SdoAnswer Abort(std::uint32_t code) { return {4, code}; }
};

// A PDO a node sends on the bus.
struct Pdo {
    std::uint8_t node = 0;
    std::uint8_t number = 0;
    std::uint8_t length = 0;
    std::uint8_t data[8] = {};
};

class Network;

class SimNode {
public:
    SimNode(Network& network, std::uint8_t node) : m_Network(network), m_iNode(node) {}
    virtual ~SimNode() = default;

    virtual const char* Kind() const = 0;
    std::uint8_t Node() const { return m_iNode; }

    // Moves the model to the simulation time nowMs.
    virtual void Advance(std::int64_t nowMs) { (void)nowMs; }
    virtual SdoAnswer Read(std::uint16_t index, std::uint8_t sub, std::vector<std::uint8_t>& value) = 0;
    virtual SdoAnswer Write(std::uint16_t index, std::uint8_t sub, const std::vector<std::uint8_t>& value) = 0;
    // A PDO with this COB-ID arrived from the bus.
    virtual void ReceivePdo(std::uint32_t cobId, const std::uint8_t* data) {
        (void)cobId;
        (void)data;
    }

    // Named values: false when the key is unknown or the value refused.
    virtual bool SetParameter(const std::string& key, const std::string& value) = 0;
    virtual bool GetParameter(const std::string& key, std::string& value) = 0;
    // A setting read back from the state folder: checked as SetParameter
    // checks it and kept as it is (the flash comes from its own file after).
    virtual bool LoadParameter(const std::string& key, const std::string& value) { return SetParameter(key, value); }
    // Settings that outlive a process, as key and value.
    const std::map<std::string, std::string>& Persistent() const { return m_Persistent; }
    // Flash contents that outlive a process (empty: none).
    virtual std::vector<std::uint8_t>* Flash() { return nullptr; }
    // The flash size the settings ask for (0: no flash).
    virtual std::size_t FlashSize() const { return 0; }
    // A process has read the node's settings and flash from the state folder:
    // the node starts as the device does when it is switched on. Answers what
    // the user should be told about it (empty: nothing).
    virtual std::string AfterLoad() { return std::string(); }

    bool m_bOperational = false;
    bool m_bSilent = false;

protected:
    Network& m_Network;
    std::uint8_t m_iNode;
    std::map<std::string, std::string> m_Persistent;
};

// Little-endian packing of SDO values.
template <typename T>
std::vector<std::uint8_t> Pack(T value) {
    std::vector<std::uint8_t> out(sizeof(T));
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    out.assign(p, p + sizeof(T));
    return out;
}
// A text as the node sends it: its characters and a final zero byte.
inline std::vector<std::uint8_t> PackText(const std::string& text) {
    std::vector<std::uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}
template <typename T>
T Unpack(const std::vector<std::uint8_t>& bytes) {
    T value{};
    const std::size_t n = bytes.size() < sizeof(T) ? bytes.size() : sizeof(T);
    if (n > 0)
        std::memcpy(&value, bytes.data(), n);
    return value;
}

// The width of each kind of dictionary entry; text has no fixed width.
enum class ObjType { U8, U16, U32, S32, F32, Text, Domain };
enum Access { AccR = 1, AccW = 2, AccRW = 3 };
struct ObjEntry {
    std::uint16_t index;
    std::uint8_t sub;
    ObjType type;
    int access;
};
std::size_t WidthOf(ObjType type);

// Looks an entry up; answers the abort of a missing object or sub-index.
const ObjEntry* FindEntry(const std::vector<ObjEntry>& dictionary, std::uint16_t index, std::uint8_t sub,
                          SdoAnswer& answer);
// Checks a write against the entry (access and width).
bool CheckWrite(const ObjEntry& entry, const std::vector<std::uint8_t>& value, SdoAnswer& answer);

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

} // namespace nodara
