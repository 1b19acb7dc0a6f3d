#pragma once
// The simulated CAN network behind the library stand-in: the board, the
// library's node list, the nodes on the bus, injected faults, the PDO queue,
// the transfer log and the files that keep state between processes.

#include "standins/nodara/sim_node.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nodara {

struct Fault {
    std::int16_t result = 0; // 0 for a corruption
    std::uint32_t abortCode = 0;
    std::int32_t count = 0; // < 0: every transfer
    bool corrupt = false;
    std::int32_t skip = 0; // transfers that still pass before it hits
    // Reads reach the node and answer a float that is no number (NaN).
    bool noNumber = false;
    // Reads are answered done with these bytes instead of the node's.
    bool hasAnswer = false;
    std::vector<std::uint8_t> answer;
};

class Network {
public:
    static Network& Instance();
    std::mutex& Mutex() { return m_Mutex; }

    // ---- Library side (called with the mutex held) ----
    std::int16_t InitBoard(std::uint16_t* board);
    std::int16_t ReleaseBoard(std::uint16_t board);
    bool BoardOpen(std::uint16_t board) const { return m_Boards.count(board) != 0; }
    std::int16_t AddNode(std::uint16_t board, std::uint8_t node);
    std::int16_t SearchNode(std::uint16_t board, std::uint8_t node);
    std::int16_t DeleteNode(std::uint16_t board, std::uint8_t node);
    std::int16_t SetOperational(std::uint16_t board, std::uint8_t node, bool operational);
    std::int16_t CreatePdo(std::uint16_t board, std::uint8_t node, std::uint8_t pdo, std::uint32_t cobId);
    std::int16_t WriteSdo(std::uint16_t board, std::uint8_t node, std::uint16_t index, std::uint16_t sub,
                          std::uint16_t length, const std::uint8_t* data, std::uint8_t* confirmation);
    std::int16_t ReadSdo(std::uint16_t board, std::uint8_t node, std::uint16_t index, std::uint16_t sub,
                         std::uint16_t* length, std::uint8_t* data, std::uint8_t* confirmation);
    std::int16_t WritePdo(std::uint16_t board, std::uint8_t node, std::uint8_t pdo, const std::uint8_t* data);
    std::int16_t ReadPdo(std::uint16_t board, std::uint8_t* node, std::uint8_t* pdo, std::uint8_t* length,
                         std::uint8_t* data);
    std::int16_t Clients(std::uint16_t board);
    double TimeStamp();

    // ---- Node side ----
    // Simulation time: the steady clock (or a test's clock), at the pace a
    // test set ("pace" of node 0: that many times as fast).
    std::int64_t NowMs();
    void SendPdo(const Pdo& pdo);
    // A node's persistent settings or flash changed. Nothing is written while
    // the state folder holds a state this process could not read.
    void SaveState();
    void SaveFlash(SimNode& node);
    // The host's system temperature a host stand-in left in the state folder
    // (standins/host_system_temperature.h), or nothing.
    std::optional<double> HostSystemTemperature();

    // ---- Test controls ----
    void Reset();
    void Reload();
    bool AddSimNode(std::uint8_t node, const std::string& kind);
    bool RemoveSimNode(std::uint8_t node);
    SimNode* Find(std::uint8_t node);
    void SetFault(std::uint8_t node, std::uint16_t index, std::uint8_t sub, const Fault& fault);
    void ClearFaults();
    // The transfer to node index:sub after `skip` others holds until the
    // process gets a signal (at most a minute), then goes on.
    void SetHold(std::uint8_t node, std::uint16_t index, std::uint8_t sub, std::int32_t skip);
    bool SetParameter(std::uint8_t node, const std::string& key, const std::string& value);
    bool GetParameter(std::uint8_t node, const std::string& key, std::string& value);
    std::string LogText() const { return m_sLog; }
    void ClearLog() { m_sLog.clear(); }
    void SetClock(std::int64_t (*clock)()) { m_pClock = clock; }

private:
    Network();
    void EnsureLoaded();
    void LoadDefaults();
    void Log(const std::string& line);
    // The folder NODARA_SIM_DIR names ("" when unset). A name that is no
    // folder is told on standard error (once) and leaves the network without
    // a board, so the program stops at its first call instead of running on
    // a state it was not meant to use.
    std::string StateDir();
    // A fault that answers this transfer instead of the node.
    const Fault* TakeFault(std::uint8_t node, std::uint16_t index, std::uint16_t sub, bool write);
    // Waits for a signal when a hold is set on this transfer.
    void HoldIfAsked(std::uint8_t node, std::uint16_t index, std::uint16_t sub, bool write);
    // One line of the state file; false when it cannot be read.
    bool ReadStateLine(const std::string& line);
    // The node's flash from its file; the reason when the file cannot be used.
    std::string LoadFlash(SimNode& node);
    void SetPace(std::int64_t pace);
    std::int64_t SteadyMs() const;
    // One SDO transfer with checked arguments: an injected fault, a sub-index
    // beyond 8 bits, or the node's answer (value is written or read).
    SdoAnswer Transfer(SimNode& sim, std::uint8_t node, std::uint16_t index, std::uint16_t sub, bool write,
                       std::vector<std::uint8_t>& value);
    std::int16_t Reachable(std::uint16_t board, std::uint8_t node, SimNode*& sim);
    std::unique_ptr<SimNode> MakeNode(std::uint8_t node, const std::string& kind);

    std::mutex m_Mutex;
    bool m_bLoaded = false;
    std::string m_sDir;
    std::int64_t (*m_pClock)() = nullptr;
    std::int64_t m_iStartMs = 0;

    std::int64_t m_iPace = 1;
    std::int64_t m_iPaceSinceMs = 0; // steady time of the last change of pace
    std::int64_t m_iSimAtPaceMs = 0; // simulation time then

    bool m_bBoardPresent = true;
    bool m_bStateDirMissing = false;
    bool m_bStateDirTold = false;
    // Why the state folder could not be read ("" when it could): the board
    // is then not there, and nothing is written into the folder.
    std::string m_sUnreadable;
    int m_iClients = 0;
    std::set<std::uint16_t> m_Boards;
    std::uint16_t m_iNextBoard = 0x21;
    std::set<std::uint8_t> m_NodeList;                        // the library's list
    std::map<std::uint8_t, std::unique_ptr<SimNode>> m_Nodes; // the bus
    std::map<std::uint32_t, std::uint32_t> m_PdoCobIds;       // (node << 8 | pdo) -> COB-ID
    std::map<std::uint64_t, Fault> m_Faults;                  // node, index, sub
    std::map<std::uint64_t, std::int32_t> m_Holds;            // node, index, sub -> transfers to let pass
    std::deque<Pdo> m_PdoQueue;
    std::string m_sLog;
    Fault m_Taken;
};

} // namespace nodara
