/*
 * Simulates the host controller's text protocol. Execute splits a transfer at ';' and runs each
 * command through scripted answers, then through queries or settings, and publishes the system
 * temperature after the whole transfer. Some settings drive dedicated state (temperature, field,
 * chamber, maps, tables, monitors); the rest land in a generic store keyed by the command word and
 * its key arguments, which queries read back. ItemValue computes data items from overrides, that
 * state, channel maps and interpolation tables. Monitors time how long an item stays inside its
 * band, on the paced insert clock or on a clock a test sets.
 */
#include "standins/kyrocomm/host_controller.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>

namespace kyrocomm {

const char kIdentity[] = "VELTRANE, KYRO MAGNETIC PROPERTY SYSTEM, 12, 2.10;";
static_assert(sizeof(kIdentity) - 1 == 50, "the identity text is 50 characters");

namespace {

// Codes carried in HostReply::HostError; 0 means success, and ExecuteAll stops at the first
// command that answers otherwise.
constexpr int kErrSyntax = 1;
constexpr int kErrRange = 2;
constexpr int kErrTable = 3;

std::string Upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    // Every byte up to the blank counts as white space, including tab, CR and LF.
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// Arguments are separated by blanks or commas; a double-quoted argument keeps its blanks.
std::vector<std::string> SplitArgs(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ',' || static_cast<unsigned char>(s[i]) <= ' '))
            ++i;
        if (i >= s.size())
            break;
        std::string arg;
        // A quoted argument keeps its quotes: `1, "a b",2` gives 1, "a b" with quotes, and 2. An
        // unclosed quote runs to the end. Separators collapse, so "1,,2" gives two arguments, not
        // an empty middle one.
        if (s[i] == '"') {
            size_t end = s.find('"', i + 1);
            if (end == std::string::npos)
                end = s.size();
            arg = s.substr(i, end + 1 - i);
            i = end + 1;
        } else {
            while (i < s.size() && s[i] != ',' && static_cast<unsigned char>(s[i]) > ' ')
                arg += s[i++];
        }
        out.push_back(arg);
    }
    return out;
}

std::optional<double> Number(const std::string& text) {
    const std::string t = Trim(text);
    if (t.empty())
        return std::nullopt;
    double v = 0;
    const char* first = t.data();
    // from_chars rejects a leading '+', so it is skipped. The whole trimmed text must be consumed
    // and finite: "1e3" gives 1000, while "2.5x" and "inf" give nothing.
    if (*first == '+')
        ++first;
    auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), v);
    if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<long long> Integer(const std::string& text) {
    const auto v = Number(text);
    // Whole-valued reals count, so "3.0" and "1e2" are integers and "2.5" is not; the 9.2e18 bound
    // keeps the cast inside long long.
    if (!v || *v != std::floor(*v) || std::fabs(*v) > 9.2e18)
        return std::nullopt;
    return static_cast<long long>(*v);
}

// Locale-independent: the controller always answers with a decimal point.
std::string Format(double v) {
    char buf[64];
    // 15 significant digits in general form: 300 gives "300" and 0.1 gives "0.1".
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    if (ec != std::errc())
        return "0";
    return std::string(buf, ptr);
}

HostReply Fail(int code, const std::string& text) {
    HostReply r;
    r.HostError = code;
    r.ErrorText = text;
    return r;
}

HostReply Answer(const std::string& text) {
    HostReply r;
    r.Text = text;
    return r;
}

// Settings keyed by their leading arguments (one per channel, slot or parameter).
struct KeyedCommand {
    const char* word;
    int keyArgs;
    bool answerHasKey; // the query's answer repeats the key arguments
};
constexpr KeyedCommand kKeyed[] = {
    {"$SYSTPF", 3, false}, {"$LIMITS", 1, true},  {"$REDIR", 1, true},   {"MONTIME", 1, true},
    {"MAPDAT", 1, true},   {"BRIDGE", 1, true},   {"TBLMODE", 1, true},  {"TABLE_ID", 1, true},
    {"MONITOR", 2, true},  {"TBL2DHEX", 1, true}, {"$TABLE2D", 1, true},
};

const KeyedCommand* Keyed(const std::string& word) {
    for (const auto& k : kKeyed)
        if (word == k.word)
            return &k;
    return nullptr;
}

double SecondsSinceStart() {
    // The start is fixed at the first call; the constructor makes that call, so GETDAT? stamps
    // count from the first controller built in the process.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

HostController::HostController() {
    SecondsSinceStart();
    // Writes the file at once, so the module sees a temperature before any command arrives.
    PublishSystemTemperature();
}

void HostController::PublishSystemTemperature() {
    // Item 65 is published; with no override it is the DO TEMP set point (ItemValue). The writer
    // skips values out of range or unchanged.
    constexpr int kSystemTemperatureItem = 65;
    if (const auto kelvin = Number(ItemValue(kSystemTemperatureItem)))
        m_SystemTemperature.Write(*kelvin);
}

bool HostController::TakeTemperatureRedirect() {
    // Read and clear: each TEMP that finds the redirect enabled yields true once.
    const bool redirected = m_bTemperatureRedirected;
    m_bTemperatureRedirected = false;
    return redirected;
}

void HostController::SetItem(int item, const std::string& value) {
    // An empty value removes the override, since ItemValue then falls back to the computed value.
    // An item out of range is ignored, but the publishing and monitor tracking still run.
    if (item >= 0 && item < kItemCount)
        m_items[item] = value;
    PublishSystemTemperature();
    TrackMonitors();
}

void HostController::SetStatusWord(int word) {
    // Splits the status word into three nibbles, which item 0 puts back together: 0x341 gives
    // temperature 1, magnet 4, chamber 3.
    m_tempStatus = word & 15;
    m_magnetStatus = (word >> 4) & 15;
    m_chamberStatus = (word >> 8) & 15;
}

void HostController::SetClock(long long (*monotonicMs)()) {
    // A null clock returns to the paced insert clock. Clearing the start times keeps readings of
    // two clocks from being subtracted from each other.
    m_testClock = monotonicMs;
    // The counts run on from the new clock's now.
    for (auto& [item, monitor] : m_monitors)
        monitor.InsideSinceMs.reset();
    TrackMonitors();
}

std::int64_t HostController::NowMs() { return m_testClock ? m_testClock() : m_insertClock.NowMs(); }

// Only band 1 decides. Both limits are inclusive, and the start time holds while the value stays
// inside. With band [4,6] and value 5 first seen at 1000 ms, MONTIME? at 8500 ms answers 7.
void HostController::TrackMonitors() {
    if (m_monitors.empty())
        return;
    const std::int64_t now = NowMs();
    for (auto& [item, monitor] : m_monitors) {
        const auto& band = monitor.Bands[1];
        const auto value = Number(ItemValue(item));
        const bool inside = band && value && *value >= band->first && *value <= band->second;
        if (!inside)
            monitor.InsideSinceMs.reset();
        else if (!monitor.InsideSinceMs)
            monitor.InsideSinceMs = now;
    }
}

// Arguments are item, band, high and low, and either order of the limits is taken: "MONITOR 1 1 6
// 4" gives band [4,6]. The count restarts; ExecuteAll tracks the monitor right after this command.
// Stored under "MONITOR 1 1", so the query answers "1,1,6,4;".
HostReply HostController::SetMonitor(const std::vector<std::string>& args, const std::string& rest) {
    if (args.size() < 4)
        return Fail(kErrSyntax, "Syntax error: MONITOR " + rest);
    const auto item = Integer(args[0]), band = Integer(args[1]);
    const auto high = Number(args[2]), low = Number(args[3]);
    if (!item || !band || !high || !low)
        return Fail(kErrSyntax, "Syntax error: MONITOR " + rest);
    if (*item < 0 || *item >= kItemCount || *band < 0 || *band > 1)
        return Fail(kErrRange, "Parameter out of range: MONITOR " + rest);
    Monitor& monitor = m_monitors[static_cast<int>(*item)];
    monitor.Bands[static_cast<size_t>(*band)] = std::make_pair(std::min(*low, *high), std::max(*low, *high));
    monitor.InsideSinceMs.reset();
    StoreGeneric("MONITOR", args, false, rest);
    return {};
}

// Scripted answers match the exact, case-sensitive text, checked against the whole transfer in
// ExecuteAll and against each command in ExecuteOne, before anything else.
void HostController::SetAnswer(const std::string& query, const std::string& answer) {
    if (answer.empty())
        m_answers.erase(query);
    else
        m_answers[query] = answer;
}

HostReply HostController::Execute(const std::string& text) {
    // Publishing after the whole transfer lets a DO TEMP anywhere in it reach the shared file.
    HostReply reply = ExecuteAll(text);
    PublishSystemTemperature();
    return reply;
}

HostReply HostController::ExecuteAll(const std::string& text) {
    const auto scripted = m_answers.find(text);
    if (scripted != m_answers.end())
        return Answer(scripted->second);
    // Several commands may share one transfer; the answers follow one another.
    // A transfer without a command (the console sends an empty expansion
    // card set-up string so) is taken without an answer, as the controller
    // takes an empty bus write.
    HostReply total;
    size_t start = 0;
    // `<=` runs the last segment and the empty transfer: "TEMP 300,1,0;TEMP?" runs two commands,
    // and "" runs one empty segment that is skipped. A failing command answers only its error,
    // dropping earlier answers, though earlier settings stay applied.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string one = Trim(text.substr(start, end - start));
        if (!one.empty()) {
            HostReply r = ExecuteOne(one);
            TrackMonitors();
            if (r.HostError != 0)
                return r;
            total.Text += r.Text;
        }
        start = end + 1;
    }
    return total;
}

HostReply HostController::ExecuteOne(const std::string& command) {
    const auto scripted = m_answers.find(command);
    if (scripted != m_answers.end())
        return Answer(scripted->second);
    size_t sp = command.find(' ');
    // Only the word is put in upper case; rest keeps its case. "DO TEMP 10,1,0" becomes word "DO
    // TEMP", and "FORCE CHAMBER 1" becomes "CHAMBER".
    std::string word = Upper(command.substr(0, sp));
    std::string rest = sp == std::string::npos ? std::string() : command.substr(sp + 1);
    // Two-word commands.
    if (word == "DO" || word == "FORCE") {
        size_t sp2 = rest.find(' ');
        const std::string second = Upper(rest.substr(0, sp2));
        rest = sp2 == std::string::npos ? std::string() : rest.substr(sp2 + 1);
        word = word == "DO" ? "DO " + second : second; // FORCE only overrides the controller's checks
    }
    const std::vector<std::string> args = SplitArgs(rest);
    // A '?' anywhere in the word makes a query.
    if (word.find('?') != std::string::npos)
        return Query(word, args, rest);
    return Setting(word, args, rest);
}

HostReply HostController::Query(const std::string& word, const std::vector<std::string>& args,
                                const std::string& rest) {
    if (word == "*IDN?")
        return Answer(kIdentity);
    if (word == "REV?")
        return Answer("Rev Number: 2.10, Boot Rev 1.02;");
    if (word == "GETDAT?")
        return GetDat(args);
    if (word == "TEMP?")
        return Answer(Format(m_temp) + "," + Format(m_tempRate) + "," + std::to_string(m_tempApproach) + ";");
    if (word == "DO TEMP?")
        return Answer(Format(m_doTemp) + "," + Format(m_doRate) + "," + std::to_string(m_doApproach) + ";");
    if (word == "FIELD?")
        return Answer(Format(m_field) + "," + Format(m_fieldRate) + "," + std::to_string(m_fieldApproach) + "," +
                      std::to_string(m_magnetMode) + ";");
    if (word == "CHAMBER?")
        return Answer(std::to_string(m_chamberStatus) + ";");
    if (word == "TIME_SMP?") {
        // Seconds since 1 January 1999 (UTC).
        const double seconds = static_cast<double>(std::time(nullptr)) - 915148800.0;
        return Answer(Format(std::floor(seconds)) + ";");
    }
    // Whole seconds, truncated; 0 when the item has no monitor or is outside its band.
    if (word == "MONTIME?") {
        const auto item = args.empty() ? std::nullopt : Integer(args[0]);
        if (!item)
            return Fail(kErrSyntax, "Syntax error: MONTIME? needs a data item");
        if (*item < 0 || *item >= kItemCount)
            return Fail(kErrRange, "Parameter out of range: MONTIME? " + rest);
        const auto monitor = m_monitors.find(static_cast<int>(*item));
        if (monitor == m_monitors.end() || !monitor->second.InsideSinceMs)
            return Answer("0;");
        const std::int64_t ms = std::max<std::int64_t>(0, NowMs() - *monitor->second.InsideSinceMs);
        return Answer(std::to_string(ms / 1000) + ";");
    }
    if (word == "OPTIONS?" && !m_store.count("OPTIONS"))
        return Answer("0;");
    // The answer is the channel followed by the text stored after the channel argument: after
    // "TABLE 20 1 2 #0 0,0,10,100", "TABLE? 20" answers "20 1 2 #0 0,0,10,100;".
    if (word == "TABLE?") {
        const auto ch = args.empty() ? std::nullopt : Integer(args[0]);
        if (!ch)
            return Fail(kErrSyntax, "Syntax error: TABLE? needs a channel");
        const auto t = m_tables.find(static_cast<int>(*ch));
        if (t == m_tables.end())
            return Answer(std::to_string(*ch) + ";");
        return Answer(std::to_string(*ch) + t->second.HostString);
    }
    // Anything else answers what its setting left behind, "0;" when nothing.
    std::string base = word;
    // Every '?' is removed, so "$REDIR?" keys like the setting "$REDIR".
    base.erase(std::remove(base.begin(), base.end(), '?'), base.end());
    const KeyedCommand* keyed = Keyed(base);
    const std::string key = GenericKey(base, args);
    (void)rest;
    auto stored = m_store.find(key);
    if (stored == m_store.end()) {
        // A controller fresh from power-up: both expansion valves closed, bridges enabled.
        std::string initial;
        // A default is put into the store on the first query, so later partial settings merge into
        // it through StoreGeneric.
        if (base == "$EXP_SOL")
            initial = "1,1";
        else if (base == "HIVAC_CNF")
            initial = "1";
        else if (base == "USERTEMP")
            initial = "0,0,0,0";
        else if (base == "$REDIR" && args.size() >= 1)
            initial = Upper(args[0]) + ",HE3,0,0,0";
        else if (base == "BRIDGE" && args.size() >= 1)
            initial = args[0] + ",1,1,1000.000,1,10.0";
        if (initial.empty())
            return Answer("0;");
        stored = m_store.emplace(key, initial).first;
    }
    std::string answer = stored->second;
    // Stored text "1,2,3,4,5" for "$SYSTPF" (three key arguments) answers "4,5;". The fields are
    // split again, so quoted ones keep their quotes.
    if (keyed && !keyed->answerHasKey) {
        std::vector<std::string> fields = SplitArgs(answer);
        answer.clear();
        for (size_t i = static_cast<size_t>(keyed->keyArgs); i < fields.size(); ++i)
            answer += (answer.empty() ? "" : ",") + fields[i];
    }
    return Answer(answer + ";");
}

// The key is the word plus the first keyArgs arguments in upper case, separated by blanks. Fewer
// arguments give a shorter key, and a word not in kKeyed keys on the word alone.
std::string HostController::GenericKey(const std::string& word, const std::vector<std::string>& args) const {
    std::string key = word;
    if (const KeyedCommand* keyed = Keyed(word))
        for (int i = 0; i < keyed->keyArgs && i < static_cast<int>(args.size()); ++i) {
            key += ' ';
            key += Upper(args[static_cast<size_t>(i)]); // "$REDIR temp" and "$REDIR? TEMP" meet
        }
    return key;
}

void HostController::StoreGeneric(const std::string& word, const std::vector<std::string>& args, bool wholeText,
                                  const std::string& rest) {
    const std::string key = GenericKey(word, args);
    auto it = m_store.find(key);
    // wholeText keeps the trimmed text as it came. Otherwise a first store joins the arguments
    // with commas, key arguments included: "MAPDAT 20,5" stores "20,5".
    if (wholeText || it == m_store.end()) {
        if (wholeText) {
            m_store[key] = Trim(rest);
            return;
        }
        std::string joined;
        for (const auto& a : args)
            joined += (joined.empty() ? "" : ",") + a;
        m_store[key] = joined;
        return;
    }
    // A new argument replaces the stored one at its place; later stored ones stay.
    std::vector<std::string> stored = SplitArgs(it->second);
    // Merges by position: "X 7" over "1,2,3" gives "7,2,3". For $EXP_SOL, -1 keeps the old value:
    // "$EXP_SOL -1,0" over "1,1" gives "1,0".
    for (size_t i = 0; i < args.size(); ++i) {
        if (i >= stored.size())
            stored.push_back(args[i]);
        else if (!(word == "$EXP_SOL" && args[i] == "-1"))
            stored[i] = args[i];
    }
    std::string joined;
    for (const auto& a : stored)
        joined += (joined.empty() ? "" : ",") + a;
    it->second = joined;
}

HostReply HostController::Setting(const std::string& word, const std::vector<std::string>& args,
                                  const std::string& rest) {
    // A missing argument gives nothing, which the checks below report as a syntax error.
    auto num = [&](size_t i) { return i < args.size() ? Number(args[i]) : std::nullopt; };
    auto integer = [&](size_t i) { return i < args.size() ? Integer(args[i]) : std::nullopt; };

    if (word == "TEMP" || word == "DO TEMP") {
        const auto t = num(0), r = num(1);
        const auto a = integer(2);
        if (!t || !r || !a || args.size() != 3)
            return Fail(kErrSyntax, "Syntax error: " + word + " " + rest);
        if (*t < 0 || *r <= 0 || (*a != 0 && *a != 1))
            return Fail(kErrRange, "Parameter out of range: " + word + " " + rest);
        if (word == "TEMP") {
            m_temp = *t;
            m_tempRate = *r;
            m_tempApproach = static_cast<int>(*a);
            // Item 1 follows the new set point at once, and the temperature status nibble becomes
            // 1.
            m_sampleTemp = *t; // the simulated controller reaches its set point at once
            m_tempStatus = 1;
            // The third field of the stored "$REDIR TEMP" value decides, as in the default
            // "TEMP,HE3,0,0,0". With no such entry the flag is left as it was.
            const auto redirect = m_store.find("$REDIR TEMP");
            if (redirect != m_store.end()) {
                const std::vector<std::string> fields = SplitArgs(redirect->second);
                m_bTemperatureRedirected = fields.size() > 2 && Integer(fields[2]).value_or(0) != 0;
            }
        } else {
            m_doTemp = *t;
            m_doRate = *r;
            m_doApproach = static_cast<int>(*a);
        }
        return {};
    }
    if (word == "FIELD") {
        const auto f = num(0), r = num(1);
        const auto a = integer(2), m = integer(3);
        if (!f || !r || !a || !m || args.size() != 4)
            return Fail(kErrSyntax, "Syntax error: FIELD " + rest);
        if (*a < 0 || *a > 2 || *m < 0 || *m > 1)
            return Fail(kErrRange, "Parameter out of range: FIELD " + rest);
        m_field = *f;
        m_fieldRate = *r;
        m_fieldApproach = static_cast<int>(*a);
        m_magnetMode = static_cast<int>(*m);
        m_magnetStatus = m_magnetMode == 0 ? 1 : 4; // Persistent / DrivenStable
        return {};
    }
    if (word == "CHAMBER") {
        // Indexed by the command's argument 0 to 5; the entry becomes the chamber status nibble.
        static const int kStatusAfter[] = {3, 1, 2, 8, 9, 7};
        const auto c = integer(0);
        if (!c || args.size() != 1)
            return Fail(kErrSyntax, "Syntax error: CHAMBER " + rest);
        if (*c < 0 || *c > 5)
            return Fail(kErrRange, "Parameter out of range: CHAMBER " + rest);
        m_chamberStatus = kStatusAfter[*c];
        return {};
    }
    if (word == "$RESTAT") {
        // The first argument must be an integer but is not used; the second sets the temperature
        // status nibble.
        const auto which = integer(0), v = integer(1);
        if (!which || !v)
            return Fail(kErrSyntax, "Syntax error: $RESTAT " + rest);
        if (*v < 0 || *v > 15)
            return Fail(kErrRange, "Parameter out of range: $RESTAT " + rest);
        m_tempStatus = static_cast<int>(*v);
        return {};
    }
    if (word == "MAPDAT") {
        const auto ch = integer(0), item = integer(1);
        if (!ch || !item)
            return Fail(kErrSyntax, "Syntax error: MAPDAT " + rest);
        if (*ch < 19 || *ch > 29)
            return Fail(kErrRange, "Parameter out of range: MAPDAT " + rest);
        // Item -1 gives the channel a constant from the third argument; otherwise the channel
        // takes the item's value. A map whose chain would come back to the channel is refused:
        // with 20 mapped to 21, "MAPDAT 21,20" fails because the walk from 20 reaches 21.
        if (*item == -1) {
            const auto v = num(2);
            if (!v)
                return Fail(kErrSyntax, "Syntax error: MAPDAT " + rest);
            m_mapConstant[static_cast<int>(*ch)] = *v;
            m_mapItem.erase(static_cast<int>(*ch));
        } else {
            if (*item < 0 || *item >= kItemCount || MapLeadsTo(static_cast<int>(*item), static_cast<int>(*ch)))
                return Fail(kErrRange, "Parameter out of range: MAPDAT " + rest);
            m_mapItem[static_cast<int>(*ch)] = static_cast<int>(*item);
            m_mapConstant.erase(static_cast<int>(*ch));
        }
        StoreGeneric(word, args, false, rest);
        return {};
    }
    if (word == "TABLE") {
        // TABLE ch xcode ycode #0 x1,y1,...,xn,yn
        const auto ch = integer(0);
        const auto hash = rest.find('#');
        if (!ch || args.size() < 4 || hash == std::string::npos || args[3] != "#0")
            return Fail(kErrSyntax, "Syntax error: TABLE " + rest);
        Table table;
        // hash + 2 skips "#0". At least two points, in (x, y) pairs: "0,0,10,100" gives (0,0) and
        // (10,100).
        std::vector<std::string> values = SplitArgs(rest.substr(hash + 2));
        if (values.size() < 4 || values.size() % 2 != 0)
            return Fail(kErrTable, "Table corrupt: TABLE " + rest);
        for (size_t i = 0; i + 1 < values.size(); i += 2) {
            const auto x = Number(values[i]), y = Number(values[i + 1]);
            if (!x || !y)
                return Fail(kErrTable, "Table corrupt: TABLE " + rest);
            table.Points.emplace_back(*x, *y);
        }
        table.HostString = rest.substr(rest.find(args[0]) + args[0].size()) + ";";
        m_tables[static_cast<int>(*ch)] = table;
        return {};
    }
    if (word == "MONITOR")
        return SetMonitor(args, rest);
    if (word == "TBLMODE") {
        const auto ch = integer(0), mode = integer(1);
        if (!ch || !mode)
            return Fail(kErrSyntax, "Syntax error: TBLMODE " + rest);
        // Any integer is taken; a nonzero mode turns on interpolation for the channel in
        // ItemValue.
        m_tableMode[static_cast<int>(*ch)] = static_cast<int>(*mode);
        StoreGeneric(word, args, false, rest);
        return {};
    }
    if (word == "TBL2DHEX" || word == "$TABLE2D") {
        // idx, two channels, two math codes, two range codes, the counts, "#0", then the values:
        // rows, columns and the grid.
        const auto rows = integer(7), columns = integer(8);
        if (args.size() < 10 || args[9] != "#0" || !rows || !columns || *rows < 0 || *rows > 41 || *columns < 0 ||
            *columns > 41)
            return Fail(kErrTable, "Table corrupt: " + word + " " + rest);
        // With 2 rows and 3 columns, 2 + 3 + 6 = 11 values are expected: 88 hex digits in the
        // single argument after "#0", or 11 decimal arguments. Surplus arguments are refused.
        const size_t expected = static_cast<size_t>(*rows + *columns + *rows * *columns);
        size_t count = 0;
        if (word == "TBL2DHEX") {
            const std::string hex = args.size() > 10 ? args[10] : std::string();
            if (hex.size() % 8 != 0 || hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
                return Fail(kErrTable, "Table corrupt: " + word + " " + rest);
            count = hex.size() / 8;
        } else {
            for (size_t i = 10; i < args.size(); ++i)
                if (!Number(args[i]))
                    return Fail(kErrTable, "Table corrupt: " + word + " " + rest);
            count = args.size() - 10;
        }
        if (count != expected || args.size() > (word == "TBL2DHEX" ? 11u : 10u + expected))
            return Fail(kErrTable, "Table corrupt: " + word + " " + rest);
        StoreGeneric(word, args, true, rest);
        return {};
    }
    // The blank admits the "DO" forms. Any other word made of these characters is accepted and
    // stored, so later queries read it back.
    if (word.empty() || word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$* ") != std::string::npos)
        return Fail(kErrSyntax, "Syntax error: " + word);
    StoreGeneric(word, args, false, rest);
    return {};
}

bool HostController::MapLeadsTo(int item, int channel) const {
    // The maps held are free of loops (each MAPDAT that would close one is
    // refused), so the walk ends within one step per map channel.
    for (int next = item;;) {
        if (next == channel)
            return true;
        const auto mapped = m_mapItem.find(next);
        if (mapped == m_mapItem.end())
            return false;
        next = mapped->second;
    }
}

std::string HostController::ItemValue(int item) const {
    if (item < 0 || item >= kItemCount)
        return "0";
    // Precedence: an override text, then the built-in items, then the map channels 19 to 29, where
    // a constant wins over an item map. A mapped value passes through the channel's table only
    // when a table exists, the mode is nonzero and the value is numeric; the recursion ends
    // because maps hold no loops.
    if (!m_items[static_cast<size_t>(item)].empty())
        return m_items[static_cast<size_t>(item)];
    switch (item) {
    case 0: return std::to_string(m_tempStatus | (m_magnetStatus << 4) | (m_chamberStatus << 8));
    case 1: return Format(m_sampleTemp);
    case 2: return Format(m_field);
    case 33: return Format(m_temp);
    case 65: return Format(m_doTemp);
    default: break;
    }
    if (item >= 19 && item <= 29) {
        const auto constant = m_mapConstant.find(item);
        if (constant != m_mapConstant.end())
            return Format(constant->second);
        const auto mapped = m_mapItem.find(item);
        if (mapped == m_mapItem.end())
            return "0";
        const std::string raw = ItemValue(mapped->second);
        const auto table = m_tables.find(item);
        const auto mode = m_tableMode.find(item);
        const auto x = Number(raw);
        if (table == m_tables.end() || mode == m_tableMode.end() || mode->second == 0 || !x)
            return raw;
        // Linear interpolation through the uploaded points, held at the ends.
        auto points = table->second.Points;
        // Sorted by x. With points (0,0) and (10,100), x 2.5 gives 25, x -1 gives 0 and x 12 gives
        // 100. A step is reached only with a.first < x <= b.first, so the divisor stays positive
        // even when x values repeat.
        std::sort(points.begin(), points.end());
        if (*x <= points.front().first)
            return Format(points.front().second);
        for (size_t i = 1; i < points.size(); ++i)
            if (*x <= points[i].first) {
                const auto& a = points[i - 1];
                const auto& b = points[i];
                return Format(a.second + (b.second - a.second) * (*x - a.first) / (b.first - a.first));
            }
        return Format(points.back().second);
    }
    return "0";
}

HostReply HostController::GetDat(const std::vector<std::string>& args) {
    if (args.size() < 2)
        return Fail(kErrSyntax, "Syntax error: GETDAT?");
    // The second argument is required but not used. A missing page means 0; a page or mask that is
    // not an integer becomes -1 and fails. Page 2 keeps only bits 0 and 1, which are items 64 and
    // 65.
    const long long mask = Integer(args[0]).value_or(-1);
    const long long page = args.size() > 2 ? Integer(args[2]).value_or(-1) : 0;
    if (mask < 0 || mask > 0xFFFFFFFFLL || page < 0 || page > 2)
        return Fail(kErrSyntax, "Syntax error: GETDAT?");
    std::uint32_t returned = static_cast<std::uint32_t>(mask);
    if (page == 2)
        returned &= 0x3u; // the controller knows items 0 to 65
    std::string answer = std::to_string(returned) + ",";
    char stamp[32];
    auto [ptr, ec] = std::to_chars(stamp, stamp + sizeof stamp, SecondsSinceStart(), std::chars_format::fixed, 2);
    answer += ec == std::errc() ? std::string(stamp, ptr) : std::string("0.00");
    // Values follow in ascending bit order, as item page*32 + bit: "GETDAT? 6,0" answers
    // "6,<seconds>,<item 1>,<item 2>;".
    for (int bit = 0; bit < 32; ++bit)
        if (returned & (1u << bit)) {
            answer += ','; // two steps: g++ 12 warns about `"," + text` at -O2
            answer += ItemValue(static_cast<int>(page) * 32 + bit);
        }
    return Answer(answer + ";");
}

} // namespace kyrocomm
