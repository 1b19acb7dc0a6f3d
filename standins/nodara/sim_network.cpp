#include "standins/nodara/sim_network.h"

#include "standins/host_system_temperature.h"
#include "standins/insert_pace.h"
#include "standins/nodara/he3_module.h"
#include "standins/nodara/nodara_api.h"
#include "standins/nodara/pdo_node.h"
#include "standins/nodara/tcm_module.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>

namespace nodara {

namespace {

// SendPdo drops the oldest queued PDO once this many wait, so a reader that never polls cannot
// grow the queue without bound.
constexpr std::size_t kPdoQueueLimit = 256;
// Log lines show at most this many data bytes.
constexpr std::size_t kLogDataShown = 16;

// Lower-case hex of up to kLogDataShown bytes, with "..." when more were given; 20 bytes give 32
// digits and "...".
std::string Hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size && i < kLogDataShown; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    if (size > kLogDataShown)
        out += "...";
    return out;
}

// Index as four upper-case hex digits, sub-index in decimal: index 0x1018, sub 2 gives "1018:2".
std::string ObjectText(std::uint16_t index, std::uint16_t sub) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04X:%u", index, sub);
    return buf;
}

// Starts with a space so it can be appended straight to a log line.
std::string AbortText(std::uint32_t code) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " abort=%08x", code);
    return buf;
}

// Packs node, index and sub into one map key, 16 bits each from bit 0 up: node 15, index 0x1018,
// sub 2 gives (15 << 32) | (0x1018 << 16) | 2.
std::uint64_t FaultKey(std::uint8_t node, std::uint16_t index, std::uint16_t sub) {
    return (std::uint64_t(node) << 32) | (std::uint64_t(index) << 16) | sub;
}

// A pace a test may set; the host stand-ins read it from the state file.
using standin_shared::kMaxPace;
// A hold that no signal ends lets the transfer go on after this.
constexpr std::time_t kHoldLimitS = 60;

// Blocks until the process gets a signal (its handler runs), or the limit.
// The signals are blocked before the notice is written and let in again
// only by ppoll itself, so a signal sent as soon as the notice is read
// cannot slip in before the wait.
void HoldUntilASignal(const std::string& what) {
    // Every signal is blocked before the notice goes out; `before` keeps the caller's mask so it
    // can be restored afterwards.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::fprintf(stderr, "CAN library stand-in: holding %s until the program gets a signal\n", what.c_str());
    std::fflush(stderr);
    // With no descriptors, ppoll returns when a signal handler runs or when the limit passes; it
    // installs `before` only for the length of the wait.
    const timespec limit{kHoldLimitS, 0};
    ::ppoll(nullptr, 0, &limit, &before);
    // Restores the caller's mask whether the wait ended by a signal or by the limit.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Writes a file whole or not at all.
void WriteFileAtomic(const std::string& path, const std::string& content) {
    // The content goes to a sibling file first; rename then puts it in place in one step, so a
    // reader never sees half a file.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // A failed write returns before the rename, so the old file stays as it was.
        if (!out)
            return;
    }
    std::rename(tmp.c_str(), path.c_str());
}

} // namespace

// Byte width of the fixed-size types; 0 for any other type, which CheckWrite takes to mean that
// any length may be written.
std::size_t WidthOf(ObjType type) {
    switch (type) {
    case ObjType::U8: return 1;
    case ObjType::U16: return 2;
    case ObjType::U32:
    case ObjType::S32:
    case ObjType::F32: return 4;
    default: return 0;
    }
}

// Scans the whole dictionary and returns the first entry with both index and sub. Without a match
// it sets the abort: the index was seen under another sub gives kAbortNoSubIndex, and an unknown
// index gives kAbortNoObject.
const ObjEntry* FindEntry(const std::vector<ObjEntry>& dictionary, std::uint16_t index, std::uint8_t sub,
                          SdoAnswer& answer) {
    bool indexSeen = false;
    for (const ObjEntry& e : dictionary) {
        if (e.index != index)
            continue;
        indexSeen = true;
        if (e.sub == sub)
            return &e;
    }
    answer = SdoAnswer::Abort(indexSeen ? kAbortNoSubIndex : kAbortNoObject);
    return nullptr;
}

// An entry without the AccW bit refuses every write; a fixed-width type takes only a value of
// exactly its width, so two bytes for a U32 abort with kAbortLength.
bool CheckWrite(const ObjEntry& entry, const std::vector<std::uint8_t>& value, SdoAnswer& answer) {
    if (!(entry.access & AccW)) {
        answer = SdoAnswer::Abort(kAbortReadOnly);
        return false;
    }
    const std::size_t width = WidthOf(entry.type);
    if (width != 0 && value.size() != width) {
        answer = SdoAnswer::Abort(kAbortLength);
        return false;
    }
    return true;
}

// CRC-32 with the reflected polynomial 0xEDB88320, start value all ones and the result inverted.
// `0u - (crc & 1u)` is all ones when the low bit is set and zero when it is not, so the polynomial
// is XORed in only for odd values.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    // Bit by bit: the stand-in checks the flash utility's table-driven CRC
    // against an independent computation.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// ---- Network -----------------------------------------------------------------

Network& Network::Instance() {
    // A function-local static: built on first use, and one network shared by every caller in the
    // process.
    static Network network;
    return network;
}

// Records the steady clock at construction so that SteadyMs counts from about zero.
Network::Network() {
    m_iStartMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

// Milliseconds of steady clock since the network was built; it never goes back, whatever the wall
// clock does.
std::int64_t Network::SteadyMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() -
           m_iStartMs;
}

// A test clock set through SetClock takes precedence. Otherwise: simulation time at the last pace
// change plus steady time since then times the pace. Pace 4 set at steady 1000 ms with simulation
// time 1000 gives 1000 + 500 * 4 = 3000 at steady 1500 ms.
std::int64_t Network::NowMs() {
    if (m_pClock)
        return m_pClock();
    return m_iSimAtPaceMs + (SteadyMs() - m_iPaceSinceMs) * m_iPace;
}

void Network::SetPace(std::int64_t pace) {
    // The simulation time runs on without a jump.
    const std::int64_t now = SteadyMs();
    // The time elapsed at the old pace is folded in first. Pace 1 from 0 and a change to 10 at
    // steady 2000 ms gives 2000 here, and from then on 10 ms of simulation per steady millisecond.
    m_iSimAtPaceMs += (now - m_iPaceSinceMs) * m_iPace;
    m_iPaceSinceMs = now;
    m_iPace = pace;
}

std::optional<double> Network::HostSystemTemperature() {
    if (m_sDir.empty())
        return std::nullopt;
    // Read at every use: the file holds a few bytes, and its time stamp need
    // not tell two writes in quick succession apart.
    std::ifstream in(standin_shared::SystemTemperaturePath(m_sDir), std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return standin_shared::ParseSystemTemperature(text);
}

// m_bStateDirMissing is worked out again on each call; m_bStateDirTold is never cleared, so the
// notice appears at most once per process.
std::string Network::StateDir() {
    const char* dir = std::getenv("NODARA_SIM_DIR");
    m_bStateDirMissing = false;
    if (!dir || !*dir)
        return std::string();
    struct stat st {};
    // A path that does not exist, or that names a file, counts as missing; InitBoard then reports
    // no board.
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        m_bStateDirMissing = true;
        if (!m_bStateDirTold) {
            m_bStateDirTold = true;
            std::fprintf(stderr,
                         "CAN library stand-in: NODARA_SIM_DIR=%s is no folder; the simulated CAN board is "
                         "not there. Create the folder or unset NODARA_SIM_DIR.\n",
                         dir);
        }
        return std::string();
    }
    return std::string(dir);
}

void Network::Log(const std::string& line) {
    // The in-memory copy serves LogText even without a folder.
    m_sLog += line;
    m_sLog += '\n';
    if (!m_sDir.empty()) {
        // Opened for each line in append mode, so the lines of several processes sharing the
        // folder end up in one file in the order they were written.
        std::ofstream out(m_sDir + "/transfers.log", std::ios::app | std::ios::binary);
        out << line << '\n';
    }
}

// The kind names are the ones written into the state file's node lines; an unknown kind gives
// nullptr, which ReadStateLine and AddSimNode both refuse.
std::unique_ptr<SimNode> Network::MakeNode(std::uint8_t node, const std::string& kind) {
    if (kind == "he3")
        return std::make_unique<He3Module>(*this, node);
    if (kind == "tcm")
        return std::make_unique<TcmModule>(*this, node);
    if (kind == "pdo")
        return std::make_unique<PdoNode>(*this, node);
    return nullptr;
}

// The bus as it comes: nodes 15, 2 and 1 with their kinds, the board present and no clients or
// faults. Holds, boards, the node list and PDO data are left to the callers.
void Network::LoadDefaults() {
    m_bBoardPresent = true;
    m_iClients = 0;
    m_Nodes.clear();
    m_Faults.clear();
    m_Nodes[15] = MakeNode(15, "he3");
    m_Nodes[2] = MakeNode(2, "tcm");
    m_Nodes[1] = MakeNode(1, "pdo");
}

// The first call of any operation reads the folder; afterwards only Reset or Reload reads it
// again.
void Network::EnsureLoaded() {
    if (m_bLoaded)
        return;
    m_bLoaded = true;
    Reload();
}

void Network::Reset() {
    // Set first, so that calls made from here on (Find within the loaders) do not start a second
    // load.
    m_bLoaded = true;
    m_sDir = StateDir();
    m_sUnreadable.clear();
    m_Holds.clear();
    // Pace 1 from here on, without a jump in simulation time.
    SetPace(1);
    m_Boards.clear();
    m_NodeList.clear();
    m_PdoCobIds.clear();
    m_PdoQueue.clear();
    m_sLog.clear();
    LoadDefaults();
    // Removes the log and every possible node<n>.flash, 0 to 255, so no flash file from an earlier
    // run survives for a node number.
    if (!m_sDir.empty()) {
        std::remove((m_sDir + "/transfers.log").c_str());
        for (int n = 0; n < 256; ++n)
            std::remove((m_sDir + "/node" + std::to_string(n) + ".flash").c_str());
    }
    // Writes the default state and each default node's flash, so another process that loads the
    // folder next sees the same network.
    SaveState();
    for (auto& [n, node] : m_Nodes)
        SaveFlash(*node);
}

// State file, one item a line:
//   board <0|1> / clients <n> / pace <n> / node <n> <kind> / silent <n>
//   param <n> <key>=<value>
//   fault <n> <index> <sub> <result> <abort> <count> <corrupt> [<skip> [<nonumber> [answer:<hex bytes>]]]
//   hold <n> <index> <sub> <skip>
// A state that cannot be read (a line of none of these forms, a value a
// node refuses, a flash file of another size than the node's flash) leaves
// the network without a board and the folder as it is: nothing is lost, and
// no module changes by a run that was to change nothing.
void Network::Reload() {
    // Unlike Reset, this keeps open boards, the node list, PDO definitions, the PDO queue and the
    // log, and deletes no file.
    m_bLoaded = true;
    m_sDir = StateDir();
    m_sUnreadable.clear();
    m_Holds.clear();
    SetPace(1);
    // Without a folder, or without a state file in it, the defaults stay as they are.
    LoadDefaults();
    if (m_sDir.empty())
        return;
    const std::string statePath = m_sDir + "/" + standin_shared::kNetworkStateFile;
    std::ifstream in(statePath, std::ios::binary);
    if (in) {
        // A state file that exists replaces the default nodes completely: only its node lines put
        // nodes on the bus.
        m_Nodes.clear();
        std::string line;
        // Reading stops at the first line that cannot be read; its number, counted from 1, and its
        // text go into the reason.
        for (int number = 1; m_sUnreadable.empty() && std::getline(in, line); ++number) {
            // Accepts files saved with CRLF line endings.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Empty lines are skipped.
            if (!line.empty() && !ReadStateLine(line))
                m_sUnreadable = statePath + " line " + std::to_string(number) + " (" + line + ") cannot be read";
        }
    }
    // Flash files are read only when every state line was read, and stop at the first unusable
    // one.
    for (auto it = m_Nodes.begin(); m_sUnreadable.empty() && it != m_Nodes.end(); ++it)
        m_sUnreadable = LoadFlash(*it->second);
    // With a reason set, InitBoard reports no board and SaveState and SaveFlash write nothing, so
    // the folder keeps what it held.
    if (!m_sUnreadable.empty()) {
        std::fprintf(stderr,
                     "CAN library stand-in: %s; the simulated CAN board is not there, and the folder is left as it "
                     "is. Mend the file, or empty the folder for a CAN network as it comes.\n",
                     m_sUnreadable.c_str());
        return;
    }
    // AfterLoad runs only on a state that was read in full; a non-empty return is a notice printed
    // on standard error.
    for (auto& [n, node] : m_Nodes)
        if (const std::string notice = node->AfterLoad(); !notice.empty())
            std::fprintf(stderr, "CAN library stand-in: %s\n", notice.c_str());
}

// Parses one line in the forms listed above Reload; false for an unknown word, a value out of
// range or any extra text after the last field.
bool Network::ReadStateLine(const std::string& line) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    // Nothing may follow the last field.
    const auto ends = [&words] {
        std::string more;
        return !(words >> more);
    };
    long n = 0;
    // These three take one decimal number: board 0 or 1, clients 0 to 32767, pace 1 to kMaxPace.
    if (what == "board" || what == "clients" || what == "pace") {
        if (!(words >> n) || !ends())
            return false;
        if (what == "board" && (n == 0 || n == 1))
            m_bBoardPresent = n != 0;
        else if (what == "clients" && n >= 0 && n <= 32767)
            m_iClients = static_cast<int>(n);
        else if (what == "pace" && n >= 1 && n <= kMaxPace)
            SetPace(n);
        else
            return false;
        return true;
    }
    // Every other form starts with a node number from 1 to 255.
    if (!(words >> n) || n < 1 || n > 255)
        return false;
    const auto node = static_cast<std::uint8_t>(n);
    if (what == "node") {
        std::string kind;
        if (!(words >> kind) || !ends())
            return false;
        auto made = MakeNode(node, kind);
        if (!made)
            return false;
        m_Nodes[node] = std::move(made);
        return true;
    }
    // Looked up among the nodes read so far, so a silent or param line must come after its node
    // line, which is the order SaveState writes.
    SimNode* sim = Find(node);
    if (what == "silent") {
        if (!sim || !ends())
            return false;
        sim->m_bSilent = true;
        return true;
    }
    if (what == "param") {
        std::string rest;
        // The rest of the line after the one separating space, split at the first '=': the key
        // holds no '=', while the value may hold '=' and spaces.
        std::getline(words, rest);
        if (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
        const auto eq = rest.find('=');
        return sim && eq != std::string::npos && sim->LoadParameter(rest.substr(0, eq), rest.substr(eq + 1));
    }
    unsigned long index = 0, sub = 0;
    if (what == "hold") {
        long skip = 0;
        // Index is read in hex and sub in decimal, the same as SaveState writes them; a negative
        // skip is refused.
        if (!(words >> std::hex >> index >> std::dec >> sub >> skip) || !ends() || index > 0xFFFF || sub > 0xFFFF ||
            skip < 0)
            return false;
        m_Holds[FaultKey(node, static_cast<std::uint16_t>(index), static_cast<std::uint16_t>(sub))] =
            static_cast<std::int32_t>(skip);
        return true;
    }
    if (what == "fault") {
        unsigned long abort = 0;
        int result = 0, count = 0, corrupt = 0, skip = 0, noNumber = 0;
        // The six fields every fault line has: index hex, sub decimal, result decimal, abort hex,
        // count and corrupt decimal.
        if (!(words >> std::hex >> index >> std::dec >> sub >> result >> std::hex >> abort >> std::dec >> count >>
              corrupt) ||
            index > 0xFFFF || sub > 0xFFFF || abort > 0xFFFFFFFFul)
            return false;
        // The last fields came later: a state without them still reads.
        Fault f;
        std::string answer;
        // When an optional field is missing, clear() resets the failed stream so that ends() can
        // still check the rest; a field that is there but no number is left in the stream and
        // makes ends() fail.
        if (!(words >> skip)) {
            words.clear();
        } else if (!(words >> noNumber)) {
            words.clear();
        } else if (words >> answer) {
            // The token must start with "answer:" and hold an even number of hex digits, which
            // makes its total length odd; "answer:0a1b" has 11 characters and gives bytes 0x0a and
            // 0x1b.
            if (answer.rfind("answer:", 0) != 0 || answer.size() % 2 != 1)
                return false;
            f.hasAnswer = true;
            for (std::size_t i = 7; i + 1 < answer.size(); i += 2) {
                unsigned byte = 0;
                // %2x on its own would also accept a sign or a single digit, so both characters
                // are checked as hex digits.
                if (std::sscanf(answer.c_str() + i, "%2x", &byte) != 1 || !std::isxdigit(answer[i]) ||
                    !std::isxdigit(answer[i + 1]))
                    return false;
                f.answer.push_back(static_cast<std::uint8_t>(byte));
            }
        }
        if (!ends())
            return false;
        f.result = static_cast<std::int16_t>(result);
        f.abortCode = static_cast<std::uint32_t>(abort);
        f.count = count;
        f.corrupt = corrupt != 0;
        // A negative skip becomes 0: the fault hits from the next transfer on.
        f.skip = skip > 0 ? skip : 0;
        f.noNumber = noNumber != 0;
        m_Faults[FaultKey(node, static_cast<std::uint16_t>(index), static_cast<std::uint16_t>(sub))] = f;
        return true;
    }
    return false;
}

void Network::SaveState() {
    // Nothing is written without a folder, nor over a state this process could not read.
    if (m_sDir.empty() || !m_sUnreadable.empty())
        return;
    std::ostringstream out;
    // The order matches what Reload needs: each node line comes before its silent and param lines.
    out << "board " << (m_bBoardPresent ? 1 : 0) << "\nclients " << m_iClients << "\npace " << m_iPace << '\n';
    for (auto& [n, node] : m_Nodes) {
        out << "node " << unsigned(n) << ' ' << node->Kind() << '\n';
        if (node->m_bSilent)
            out << "silent " << unsigned(n) << '\n';
        for (auto& [key, value] : node->Persistent())
            out << "param " << unsigned(n) << ' ' << key << '=' << value << '\n';
    }
    for (auto& [key, f] : m_Faults) {
        char buf[96];
        // The same field order and number bases that ReadStateLine reads, with the three optional
        // fields always written; the node comes from the key's top bits, index and sub from the
        // lower two 16-bit parts.
        std::snprintf(buf, sizeof buf, "fault %u %x %u %d %x %d %d %d %d", unsigned(key >> 32),
                      unsigned((key >> 16) & 0xFFFF), unsigned(key & 0xFFFF), f.result, f.abortCode, f.count,
                      f.corrupt ? 1 : 0, f.skip, f.noNumber ? 1 : 0);
        out << buf;
        if (f.hasAnswer) {
            out << " answer:";
            for (std::uint8_t byte : f.answer) {
                std::snprintf(buf, sizeof buf, "%02x", byte);
                out << buf;
            }
        }
        out << '\n';
    }
    // Each hold with the number of transfers still to pass, so a hold set in one process fires in
    // the next one.
    for (auto& [key, skip] : m_Holds) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "hold %u %x %u %d\n", unsigned(key >> 32), unsigned((key >> 16) & 0xFFFF),
                      unsigned(key & 0xFFFF), skip);
        out << buf;
    }
    WriteFileAtomic(m_sDir + "/" + standin_shared::kNetworkStateFile, out.str());
}

void Network::SaveFlash(SimNode& node) {
    // A node without flash returns nullptr and gets no file.
    std::vector<std::uint8_t>* flash = node.Flash();
    if (m_sDir.empty() || !m_sUnreadable.empty() || !flash)
        return;
    WriteFileAtomic(m_sDir + "/node" + std::to_string(node.Node()) + ".flash",
                    std::string(flash->begin(), flash->end()));
}

std::string Network::LoadFlash(SimNode& node) {
    std::vector<std::uint8_t>* flash = node.Flash();
    // No folder, or a node without flash, leaves the flash as the node made it.
    if (m_sDir.empty() || !flash)
        return std::string();
    // No file: the module's flash as it comes (a module never erased or
    // programmed in this folder).
    const std::string path = m_sDir + "/node" + std::to_string(node.Node()) + ".flash";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file of any other size is refused with a reason, and Reload then leaves the whole network
    // without a board.
    if (bytes.size() != node.FlashSize())
        return path + " holds " + std::to_string(bytes.size()) + " bytes where the module's flash has " +
               std::to_string(node.FlashSize());
    *flash = std::move(bytes);
    return std::string();
}

SimNode* Network::Find(std::uint8_t node) {
    // Loads the folder first, so tests can look up nodes before any library call.
    EnsureLoaded();
    auto it = m_Nodes.find(node);
    return it == m_Nodes.end() ? nullptr : it->second.get();
}

bool Network::AddSimNode(std::uint8_t node, const std::string& kind) {
    EnsureLoaded();
    auto sim = MakeNode(node, kind);
    // Node 0 stands for the network itself in Set and GetParameter and is never a bus node; a
    // known kind replaces any node already at that number.
    if (!sim || node == 0)
        return false;
    m_Nodes[node] = std::move(sim);
    SaveState();
    // The new node's flash as it comes overwrites any flash file left at that number.
    SaveFlash(*m_Nodes[node]);
    return true;
}

bool Network::RemoveSimNode(std::uint8_t node) {
    EnsureLoaded();
    // The node's flash file is left in the folder.
    if (!m_Nodes.erase(node))
        return false;
    SaveState();
    return true;
}

void Network::SetFault(std::uint8_t node, std::uint16_t index, std::uint8_t sub, const Fault& fault) {
    EnsureLoaded();
    // A count of 0 removes the fault; a negative count hits every transfer until cleared.
    if (fault.count == 0)
        m_Faults.erase(FaultKey(node, index, sub));
    else
        m_Faults[FaultKey(node, index, sub)] = fault;
    SaveState();
}

void Network::ClearFaults() {
    EnsureLoaded();
    m_Faults.clear();
    SaveState();
}

void Network::SetHold(std::uint8_t node, std::uint16_t index, std::uint8_t sub, std::int32_t skip) {
    EnsureLoaded();
    // A skip of 0 holds the very next transfer to that object.
    m_Holds[FaultKey(node, index, sub)] = skip;
    SaveState();
}

bool Network::SetParameter(std::uint8_t node, const std::string& key, const std::string& value) {
    EnsureLoaded();
    if (node == 0) {
        // Node 0 holds the network's own settings: any board value other than "0" means present,
        // and clients takes atoi, so text that is no number gives 0.
        if (key == "board") {
            m_bBoardPresent = value != "0";
        } else if (key == "clients") {
            m_iClients = std::atoi(value.c_str());
        } else if (key == "pace") {
            const long pace = std::strtol(value.c_str(), nullptr, 10);
            // Pace must be the exact decimal text of a number from 1 to kMaxPace: "04" and "4x"
            // both parse to 4 and are refused by the comparison.
            if (pace < 1 || pace > kMaxPace || std::to_string(pace) != value)
                return false;
            SetPace(pace);
        } else {
            return false;
        }
        SaveState();
        return true;
    }
    SimNode* sim = Find(node);
    if (!sim)
        return false;
    // The node is brought up to the current simulation time first, so the new setting applies from
    // now and not from its last advance.
    sim->Advance(NowMs());
    if (!sim->SetParameter(key, value))
        return false;
    SaveState();
    // A parameter may change the node's flash as well as its state, so both are written.
    SaveFlash(*sim);
    return true;
}

bool Network::GetParameter(std::uint8_t node, const std::string& key, std::string& value) {
    EnsureLoaded();
    if (node == 0) {
        if (key == "board")
            value = m_bBoardPresent ? "1" : "0";
        else if (key == "clients")
            value = std::to_string(m_iClients);
        else if (key == "pace")
            value = std::to_string(m_iPace);
        else
            return false;
        return true;
    }
    SimNode* sim = Find(node);
    if (!sim)
        return false;
    // Advanced first, so a value that changes with time is read as of now.
    sim->Advance(NowMs());
    return sim->GetParameter(key, value);
}

// ---- Library operations --------------------------------------------------------

std::int16_t Network::InitBoard(std::uint16_t* board) {
    EnsureLoaded();
    if (!board)
        return NODARA_ERR_BAD_ARG;
    // A missing state folder or a state that could not be read looks like no board to the library.
    if (!m_bBoardPresent || m_bStateDirMissing || !m_sUnreadable.empty()) {
        *board = 0;
        return NODARA_ERR_NO_BOARD;
    }
    *board = m_iNextBoard++;
    if (m_iNextBoard == 0)
        m_iNextBoard = 1;
    m_Boards.insert(*board);
    return NODARA_OK;
}

std::int16_t Network::ReleaseBoard(std::uint16_t board) {
    EnsureLoaded();
    // Releasing an unknown or already released handle reports no board.
    return m_Boards.erase(board) ? NODARA_OK : NODARA_ERR_NO_BOARD;
}

std::int16_t Network::AddNode(std::uint16_t board, std::uint8_t node) {
    EnsureLoaded();
    std::int16_t r = NODARA_OK;
    if (!BoardOpen(board))
        r = NODARA_ERR_NO_BOARD;
    else if (node == 0 || node > 127)
        r = NODARA_ERR_BAD_ARG;
    else
        m_NodeList.insert(node);
    Log("NMT add " + std::to_string(node) + " rslt=" + std::to_string(r));
    return r;
}

// Checks in this order: board open, node in the library's list, node on the bus and not silent.
// Only on success is sim set, and the node advanced to now.
std::int16_t Network::Reachable(std::uint16_t board, std::uint8_t node, SimNode*& sim) {
    EnsureLoaded();
    sim = nullptr;
    if (!BoardOpen(board))
        return NODARA_ERR_NO_BOARD;
    if (!m_NodeList.count(node))
        return NODARA_ERR_NOT_IN_LIST;
    sim = Find(node);
    if (!sim || sim->m_bSilent) {
        sim = nullptr;
        return NODARA_ERR_NO_ANSWER;
    }
    sim->Advance(NowMs());
    return NODARA_OK;
}

std::int16_t Network::SearchNode(std::uint16_t board, std::uint8_t node) {
    SimNode* sim;
    std::int16_t r = Reachable(board, node, sim);
    // The search reports a node that does not answer as missing, where SDO calls keep
    // NODARA_ERR_NO_ANSWER.
    if (r == NODARA_ERR_NO_ANSWER)
        r = NODARA_ERR_NODE_MISSING;
    Log("NMT search " + std::to_string(node) + " rslt=" + std::to_string(r));
    return r;
}

std::int16_t Network::DeleteNode(std::uint16_t board, std::uint8_t node) {
    EnsureLoaded();
    std::int16_t r = NODARA_OK;
    if (!BoardOpen(board))
        r = NODARA_ERR_NO_BOARD;
    else if (!m_NodeList.erase(node))
        r = NODARA_ERR_NOT_IN_LIST;
    Log("NMT delete " + std::to_string(node) + " rslt=" + std::to_string(r));
    return r;
}

std::int16_t Network::SetOperational(std::uint16_t board, std::uint8_t node, bool operational) {
    EnsureLoaded();
    std::int16_t r = NODARA_OK;
    // Unlike SDO transfers, NMT start and stop do not require the node to be in the library's
    // list.
    SimNode* sim = Find(node);
    if (!BoardOpen(board))
        r = NODARA_ERR_NO_BOARD;
    else if (!sim || sim->m_bSilent)
        r = NODARA_ERR_NO_ANSWER;
    else {
        sim->Advance(NowMs());
        sim->m_bOperational = operational;
    }
    Log(std::string("NMT ") + (operational ? "start " : "stop ") + std::to_string(node) + " rslt=" + std::to_string(r));
    return r;
}

std::int16_t Network::CreatePdo(std::uint16_t board, std::uint8_t node, std::uint8_t pdo, std::uint32_t cobId) {
    EnsureLoaded();
    if (!BoardOpen(board))
        return NODARA_ERR_NO_BOARD;
    // Same key layout as the COB-ID map: node 3, PDO 1 gives 0x301. Defining it again replaces the
    // COB-ID.
    m_PdoCobIds[(std::uint32_t(node) << 8) | pdo] = cobId;
    return NODARA_OK;
}

void Network::HoldIfAsked(std::uint8_t node, std::uint16_t index, std::uint16_t sub, bool write) {
    auto it = m_Holds.find(FaultKey(node, index, sub));
    if (it == m_Holds.end())
        return;
    // A positive count lets this transfer pass and is saved, so the countdown carries across
    // processes.
    if (it->second > 0) {
        --it->second;
        SaveState();
        return;
    }
    // The hold is removed and saved before the wait, so it holds one transfer only, and a process
    // started during the wait does not hold again.
    m_Holds.erase(it);
    SaveState();
    HoldUntilASignal(std::string(write ? "SDO W " : "SDO R ") + std::to_string(node) + ' ' + ObjectText(index, sub));
}

const Fault* Network::TakeFault(std::uint8_t node, std::uint16_t index, std::uint16_t sub, bool write) {
    auto it = m_Faults.find(FaultKey(node, index, sub));
    // A corruption hits writes only, a value that is no number or an answer reads only.
    if (it == m_Faults.end() || (it->second.corrupt && !write) ||
        ((it->second.noNumber || it->second.hasAnswer) && write))
        return nullptr;
    if (it->second.skip > 0) {
        --it->second.skip;
        SaveState();
        return nullptr;
    }
    // A copy is returned because the map entry may be erased just below; the pointer stays valid
    // until the next TakeFault.
    m_Taken = it->second;
    // A negative count is never decremented, so such a fault stays until cleared.
    if (it->second.count > 0 && --it->second.count == 0)
        m_Faults.erase(it);
    SaveState();
    return &m_Taken;
}

SdoAnswer Network::Transfer(SimNode& sim, std::uint8_t node, std::uint16_t index, std::uint16_t sub, bool write,
                            std::vector<std::uint8_t>& value) {
    // The hold comes first, so a held transfer blocks even when a fault then answers it.
    HoldIfAsked(node, index, sub, write);
    const Fault* fault = TakeFault(node, index, sub, write);
    // A corrupting fault spoils the written data and lets the transfer go on.
    const bool corrupts = write && fault && fault->corrupt;
    if (corrupts && !value.empty())
        value.back() ^= 0xFF;
    const bool noNumber = !write && fault && fault->noNumber;
    // A fixed answer replaces the node's bytes, and the node is never asked.
    if (!write && fault && fault->hasAnswer) {
        value = fault->answer;
        return {};
    }
    // Any other fault answers with its result and abort code without reaching the node.
    if (fault && !corrupts && !noNumber)
        return {fault->result, fault->abortCode};
    // The library takes a 16-bit sub-index, while nodes take 8 bits; higher values abort as an
    // unknown sub-index.
    if (sub > 255)
        return {NODARA_ERR_ABORT, kAbortNoSubIndex};
    const auto sub8 = static_cast<std::uint8_t>(sub);
    if (write)
        return sim.Write(index, sub8, value);
    const SdoAnswer answer = sim.Read(index, sub8, value);
    // The node measured nothing: its float holds a quiet NaN.
    if (noNumber && answer.result == NODARA_OK) {
        // Only a 4- or 8-byte value is replaced by a quiet NaN of that width; any other size keeps
        // what the node answered.
        if (value.size() == sizeof(float))
            value = Pack<float>(std::numeric_limits<float>::quiet_NaN());
        else if (value.size() == sizeof(double))
            value = Pack<double>(std::numeric_limits<double>::quiet_NaN());
    }
    return answer;
}

std::int16_t Network::WriteSdo(std::uint16_t board, std::uint8_t node, std::uint16_t index, std::uint16_t sub,
                               std::uint16_t length, const std::uint8_t* data, std::uint8_t* confirmation) {
    SimNode* sim;
    std::int16_t r = Reachable(board, node, sim);
    std::uint32_t abort = 0;
    std::vector<std::uint8_t> value;
    // A missing confirmation buffer, or no data for a non-zero length, fails the call; a zero
    // length may come without data.
    if (r == NODARA_OK && (!confirmation || (!data && length > 0)))
        r = NODARA_ERR_BAD_ARG;
    if (r == NODARA_OK) {
        value.assign(data, data + length);
        const SdoAnswer a = Transfer(*sim, node, index, sub, true, value);
        r = a.result;
        abort = a.abortCode;
    }
    // On a bad argument the confirmation is left alone. Otherwise it gets 4 bytes in host byte
    // order: the abort code after an SDO abort, else 0.
    if (confirmation && r != NODARA_ERR_BAD_ARG) {
        const std::uint32_t conf = r == NODARA_ERR_ABORT ? abort : 0;
        std::memcpy(confirmation, &conf, 4);
    }
    Log("SDO W " + std::to_string(node) + ' ' + ObjectText(index, sub) + " len=" + std::to_string(length) +
        " data=" + (data ? Hex(data, length) : std::string()) + " rslt=" + std::to_string(r) +
        (r == NODARA_ERR_ABORT ? AbortText(abort) : std::string()));
    return r;
}

std::int16_t Network::ReadSdo(std::uint16_t board, std::uint8_t node, std::uint16_t index, std::uint16_t sub,
                              std::uint16_t* length, std::uint8_t* data, std::uint8_t* confirmation) {
    SimNode* sim;
    std::int16_t r = Reachable(board, node, sim);
    std::uint32_t abort = 0;
    std::vector<std::uint8_t> value;
    // All three buffers are required; length is set to 0 even on failure, when it was given.
    if (r == NODARA_OK && (!length || !data || !confirmation))
        r = NODARA_ERR_BAD_ARG;
    if (length)
        *length = 0;
    if (r == NODARA_OK) {
        const SdoAnswer a = Transfer(*sim, node, index, sub, false, value);
        r = a.result;
        abort = a.abortCode;
    }
    if (r == NODARA_OK) {
        // The caller's buffer holds 256 bytes; a text keeps its final zero byte.
        if (value.size() > 256) {
            // A value of 300 bytes ending in a zero byte is cut to 256 with its last byte set to
            // 0, so it stays a terminated text; without a zero end it is just cut.
            const bool text = value.back() == 0;
            value.resize(256);
            if (text)
                value.back() = 0;
        }
        if (!value.empty()) // an empty answer may have no buffer at all
            std::memcpy(data, value.data(), value.size());
        *length = static_cast<std::uint16_t>(value.size());
    }
    if (confirmation && r != NODARA_ERR_BAD_ARG) {
        const std::uint32_t conf = r == NODARA_ERR_ABORT ? abort : 0;
        std::memcpy(confirmation, &conf, 4);
    }
    // Data is shown only after a successful read, up to kLogDataShown bytes of the length
    // returned.
    Log("SDO R " + std::to_string(node) + ' ' + ObjectText(index, sub) + " rslt=" + std::to_string(r) +
        " len=" + std::to_string(length ? *length : 0) + " data=" + (r == NODARA_OK ? Hex(data, *length) : "") +
        (r == NODARA_ERR_ABORT ? AbortText(abort) : std::string()));
    return r;
}

std::int16_t Network::WritePdo(std::uint16_t board, std::uint8_t node, std::uint8_t pdo, const std::uint8_t* data) {
    EnsureLoaded();
    if (!BoardOpen(board))
        return NODARA_ERR_NO_BOARD;
    if (!data)
        return NODARA_ERR_BAD_ARG;
    auto it = m_PdoCobIds.find((std::uint32_t(node) << 8) | pdo);
    // The caller's data is taken as 8 bytes. The write is logged before the PDO definition is
    // checked, so writes to an undefined PDO appear in the log too.
    Log("PDO W " + std::to_string(node) + ' ' + std::to_string(pdo) + " data=" + Hex(data, 8));
    if (it == m_PdoCobIds.end())
        return NODARA_ERR_BAD_ARG;
    // Every operational node that is not silent receives the PDO, each advanced to now first; a
    // node receiving none of its COB-IDs gets it all the same.
    for (auto& [n, sim] : m_Nodes)
        if (!sim->m_bSilent && sim->m_bOperational) {
            sim->Advance(NowMs());
            sim->ReceivePdo(it->second, data);
        }
    return NODARA_OK;
}

void Network::SendPdo(const Pdo& pdo) {
    // At the limit the oldest PDO is dropped to make room for the new one.
    if (m_PdoQueue.size() >= kPdoQueueLimit)
        m_PdoQueue.pop_front();
    m_PdoQueue.push_back(pdo);
}

std::int16_t Network::ReadPdo(std::uint16_t board, std::uint8_t* node, std::uint8_t* pdo, std::uint8_t* length,
                              std::uint8_t* data) {
    EnsureLoaded();
    if (!BoardOpen(board))
        return NODARA_ERR_NO_BOARD;
    if (!node || !pdo || !length || !data)
        return NODARA_ERR_BAD_ARG;
    // An empty queue reports no answer, which a polling caller can take as nothing to read.
    if (m_PdoQueue.empty())
        return NODARA_ERR_NO_ANSWER;
    const Pdo p = m_PdoQueue.front();
    m_PdoQueue.pop_front();
    *node = p.node;
    *pdo = p.number;
    *length = p.length;
    // All 8 data bytes are copied whatever the length, so the caller's buffer must hold 8.
    std::memcpy(data, p.data, 8);
    Log("PDO R " + std::to_string(p.node) + ' ' + std::to_string(p.number) + " len=" + std::to_string(p.length) +
        " data=" + Hex(p.data, p.length));
    return NODARA_OK;
}

std::int16_t Network::Clients(std::uint16_t board) {
    EnsureLoaded();
    (void)board;
    // The board handle is not checked; every board sees the same count.
    return static_cast<std::int16_t>(m_iClients);
}

// Simulation time in seconds, with milliseconds as the fraction.
double Network::TimeStamp() { return static_cast<double>(NowMs()) / 1000.0; }

} // namespace nodara
