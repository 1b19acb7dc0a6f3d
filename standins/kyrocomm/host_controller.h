#pragma once
// The simulated host controller (bus device 15): the command language the
// programs send, with temperature, field, chamber, user maps, tables, the
// monitors of the stable time and the status word. Settings it has no model
// for are remembered and answered back by the matching query, as the real
// controller echoes its parameters.

#include "standins/host_system_temperature.h"
#include "standins/insert_pace.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kyrocomm {

// The identity the controller gives to "*IDN?".
extern const char kIdentity[];

struct HostReply {
    std::string Text;  // the answer, ";" included
    int HostError = 0; // 0: accepted
    std::string ErrorText;
};

class HostController {
public:
    HostController();

    // One transfer: the text may hold several commands separated by ';'.
    HostReply Execute(const std::string& text);

    // Whether a temperature command came while temperature redirection is
    // on ("$REDIR temp He3 2 ..."): the controller hands such a set point to
    // the option, whose windows the library then tells. Asking clears it.
    bool TakeTemperatureRedirect();

    // Test control.
    void SetItem(int item, const std::string& value);
    void SetStatusWord(int word);
    void SetAnswer(const std::string& query, const std::string& answer);
    // The time source of the controller's monitors in milliseconds (null:
    // the steady clock at the insert's pace, standins/insert_pace.h).
    void SetClock(long long (*monotonicMs)());

    static constexpr int kItemCount = 96;

private:
    // A data item the controller watches ("MONITOR item band high low flag"):
    // band 1 is the stability band, the one the console's tolerance write
    // sets alone; "MONTIME? item" answers the whole seconds the item's value
    // has stayed inside it since it entered or since the item's last MONITOR
    // command, which starts the count again.
    struct Monitor {
        std::array<std::optional<std::pair<double, double>>, 2> Bands; // low, high
        std::optional<std::int64_t> InsideSinceMs;
    };

    struct Table {
        std::string HostString; // " x y #0 x1,y1,...;" as uploaded
        std::vector<std::pair<double, double>> Points;
    };

    HostReply ExecuteAll(const std::string& text);
    HostReply ExecuteOne(const std::string& command);
    // Leaves the system temperature (GETDAT item 65) for the simulated
    // helium-3 module, the insert in this host's sample chamber.
    void PublishSystemTemperature();
    HostReply Query(const std::string& word, const std::vector<std::string>& args, const std::string& rest);
    HostReply Setting(const std::string& word, const std::vector<std::string>& args, const std::string& rest);
    HostReply GetDat(const std::vector<std::string>& args);
    std::string ItemValue(int item) const;
    // Whether the value of item comes from the map channel through the
    // chain of maps (item itself being the channel included): a map of the
    // channel onto item would read its own value for ever.
    bool MapLeadsTo(int item, int channel) const;
    void StoreGeneric(const std::string& word, const std::vector<std::string>& args, bool wholeText,
                      const std::string& rest);
    std::string GenericKey(const std::string& word, const std::vector<std::string>& args) const;
    HostReply SetMonitor(const std::vector<std::string>& args, const std::string& rest);
    // Whether each watched item is inside its band now; called after
    // everything that may change a value (a command, a test's item).
    void TrackMonitors();
    std::int64_t NowMs();

    int m_tempStatus = 1;
    int m_magnetStatus = 1;
    int m_chamberStatus = 3;
    double m_temp = 300, m_tempRate = 10;
    int m_tempApproach = 0;
    double m_sampleTemp = 300;
    double m_doTemp = 300, m_doRate = 10;
    int m_doApproach = 0;
    double m_field = 0, m_fieldRate = 100;
    int m_fieldApproach = 0, m_magnetMode = 0;
    std::array<std::string, kItemCount> m_items; // explicit item values; empty: the model's
    std::map<int, int> m_mapItem;                // user map channel -> GETDAT item
    std::map<int, double> m_mapConstant;         // user map channel -> constant
    std::map<int, Table> m_tables;               // channel -> table
    std::map<int, int> m_tableMode;
    std::map<std::string, std::string> m_answers; // scripted answers by exact query
    std::map<std::string, std::string> m_store;   // remembered settings by key
    std::map<int, Monitor> m_monitors;            // data item -> its monitor
    long long (*m_testClock)() = nullptr;
    standin_shared::TPacedClock m_insertClock;
    standin_shared::TSystemTemperatureWriter m_SystemTemperature;
    bool m_bTemperatureRedirected = false;
};

} // namespace kyrocomm
