/*
 * Loads the option configuration file named under the registry key into the process-wide
 * configuration globals, and reads, writes and upgrades single keys of that same file.
 * LoadHe3Configuration finds the path and treats a file that is unreadable or refused by the
 * file-safety check as missing. It then walks kKeys in order, and each row's variant picks a
 * ReadKey overload through std::visit; a key the file lacks keeps the global's current value.
 * Notices go to the sink set by SetHe3ConfigurationNotices, or to qWarning when none is set.
 * FixConfigFile reads and writes through ReadConfigValue and WriteConfigValue, so every upgrade
 * write looks up the registry path again and leaves a comment with the old value.
 */
#include "console/he3_configuration.h"

#include "platform/delphi_datetime.h"
#include "platform/errors.h"
#include "platform/file_safety.h"
#include "platform/ini_file.h"
#include "platform/list_text.h"
#include "platform/number_text.h"
#include "platform/process_wide.h"
#include "platform/registry.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <limits>
#include <variant>

namespace {

// The slot is a function-local static, so it is built on first use; its factory makes a default
// THe3Configuration, so the globals start from the struct's initial values, and
// ResetHe3Configuration resets through this same slot.
platform::ProcessWide<THe3Configuration>& ConfigurationSlot() {
    static platform::ProcessWide<THe3Configuration> slot([] { return std::make_unique<THe3Configuration>(); });
    return slot;
}

// Every reader and writer in this file reaches the globals through this accessor.
THe3Configuration& Globals() { return ConfigurationSlot().Ref(); }

// The sink lives apart from the configuration slot; the static enrolment hands EnrollProcessWide a
// callback that sets it to nullptr, and as a static initialiser it runs once, at the first call.
THe3ConfigurationNotices& NoticeSink() {
    static THe3ConfigurationNotices sink;
    static const int enrolment = platform::detail::EnrollProcessWide([] { sink = nullptr; });
    (void)enrolment;
    return sink;
}

// Without a sink the notice's kind is dropped and only its text reaches the debug log.
void Notify(THe3ConfigurationNotice::TKind kind, const QString& text) {
    if (const THe3ConfigurationNotices& sink = NoticeSink())
        sink({kind, text});
    else
        qWarning().noquote() << text;
}

// Empty when the key cannot be opened; the callers below treat an empty path as no file at all.
QString ConfigurationFileFromRegistry() {
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    if (!reg.OpenKeyReadOnly(QString::fromLatin1(kHe3ConfigurationKey)))
        return QString();
    return reg.ReadString(QStringLiteral("ConfigurationFile"));
}

// An unsigned key: a decimal number that fits 32 bits; a negative one wraps
// to its 32-bit pattern, so a file that holds a negative value still loads.
quint32 ParseUnsigned(const QString& text) {
    // Example: " -1 " trims to -1, which lies in range and casts to 4294967295; "4294967296" lies
    // above the range and goes to platform::ParseInt, whose result is cast the same way.
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (ok && value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<quint32>::max())
        return static_cast<quint32>(value);
    return static_cast<quint32>(platform::ParseInt(text));
}

// Reads the keys with the current value of each global as its default. The
// file is shared with the other programs and earlier installs: its numbers
// carry '.', and one written with a comma (an operator on German settings)
// reads as well on any machine: a value holds one number, so its comma is no
// list separator.
class ConfigReader {
public:
    // LoadHe3Configuration passes an empty name when the file is missing or refused.
    explicit ConfigReader(const QString& fileName) : m_ini(fileName) {}

    // The current value is passed as ReadString's default, so a key the file lacks yields the
    // global unchanged.
    QString Text(const char* section, const QString& key, const QString& current) const {
        return m_ini.ReadString(QString::fromLatin1(section), key, current);
    }
    void Read(const char* section, const QString& key, QString& value) const { value = Text(section, key, value); }
    // The current value is formatted with '.' and parsed back by the same dot-or-comma parser, so
    // a missing key keeps e.g. 0.005 as 0.005.
    void Read(const char* section, const QString& key, double& value) const {
        value = platform::ParseDoubleDotOrComma(Text(section, key, platform::FormatGeneralDot(value)));
    }
    void Read(const char* section, const QString& key, float& value) const {
        value =
            static_cast<float>(platform::ParseDoubleDotOrComma(Text(section, key, platform::FormatGeneralDot(value))));
    }
    void Read(const char* section, const QString& key, qint32& value) const {
        value = platform::ParseInt(Text(section, key, QString::number(value)));
    }
    void Read(const char* section, const QString& key, quint32& value) const {
        value = ParseUnsigned(Text(section, key, QString::number(value)));
    }
    // Stored as 0 or 1; any nonzero integer, e.g. "2", reads as true.
    void Read(const char* section, const QString& key, bool& value) const {
        value = platform::ParseInt(Text(section, key, value ? QStringLiteral("1") : QStringLiteral("0"))) != 0;
    }

private:
    platform::TIniFile m_ini;
};

using C = THe3Configuration;

// A PID parameter set: its first Count parameters, each under the row's key
// followed by the parameter's name.
struct TPIDKeys {
    // Set points at one of the TPIDParms members; Count is how many of the six names in kNames are
    // read: 4 for the host sets, 6 for the CAN and Nivora sets.
    TPIDParms C::*Set;
    int Count;
};
// Keys read by a rule of their own, which the row's section and key start.
using TKeyRule = void (*)(const ConfigReader& r, const char* section, const char* key, C& c);

struct TConfigKey {
    const char* Section;
    const char* Key;
    // The active alternative decides which ReadKey overload handles the row.
    std::variant<QString C::*, double C::*, float C::*, qint32 C::*, quint32 C::*, bool C::*, TPIDKeys, TKeyRule> Field;
};

// The pump speed table: the steps PumpSpeedStep1 .. 25 and the limits
// LimitTemp1 .. 24, paired, then sorted: speeds from highest to lowest,
// limits from lowest to highest; an exchange sort keeps equal values in
// their order, as a stable sort does.
void ReadPumpSpeedTable(const ConfigReader& r, const char* section, const char* key, C& c) {
    // Step 1 keeps the current value as its default; steps 2 .. 25 and every limit default to -1,
    // which marks them as absent.
    const QString step = QString::fromLatin1(key);
    r.Read(section, step + QLatin1Char('1'), c.PumpSpeedSteps[1]);
    int count = 1;
    int limits = 0;
    for (int n = 2; n <= 25; ++n) {
        // A step whose text is -1 is treated exactly like a missing key.
        const qint32 v = platform::ParseInt(r.Text(section, step + QString::number(n), QStringLiteral("-1")));
        // The value is stored at count+1 before the test, so the next present step overwrites an
        // absent one and the steps stay packed at 2 .. count; count never passes 24 before a
        // store, so the index stays within 25.
        c.PumpSpeedSteps[count + 1] = v;
        if (v != -1)
            ++count;
        const double t = platform::ParseDoubleDotOrComma(
            r.Text(section, QStringLiteral("LimitTemp%1").arg(n - 1), QStringLiteral("-1")));
        // Only an exact -1 is skipped; the limits are packed into 1 .. limits the same way.
        if (t != -1)
            c.LimitTemps[++limits] = t;
    }
    // Each limit lies between two steps, so at most count-1 limits are used and the step count
    // then follows the limits. Example: steps 80, 60, 40, 20 with LimitTemp1 and 2 give count 4
    // and limits 2, hence limits 2 and count 3, and 20 is left out.
    limits = std::min(limits, count - 1);
    count = limits + 1;

    // The tables are used from position 1; position 0 takes no part in the sort.
    std::stable_sort(c.PumpSpeedSteps.begin() + 1, c.PumpSpeedSteps.begin() + 1 + count, std::greater<>());
    std::stable_sort(c.LimitTemps.begin() + 1, c.LimitTemps.begin() + 1 + limits);
    c.NumPumpSpeedSteps = count;
    // Taken after the sort: the first step is the highest speed and the last step the lowest.
    c.FirstPumpSpeedStep = c.PumpSpeedSteps[1];
    c.LastPumpSpeedStep = c.PumpSpeedSteps[count];
}

// Declared ahead because ReadHardwareType calls it; it is defined after the ReadKey overloads.
void ApplyPIDSets(C& c);

// The file's hardware type counts only while none is set (the automation
// object's Install sets it later); the active PID sets follow the type.
void ReadHardwareType(const ConfigReader& r, const char* section, const char* key, C& c) {
    // A type already set, e.g. by SetHe3HardwareType, survives every later re-read. A missing key
    // reads as "GPIB" (1); unknown text such as "USB" gives 0, as "SIM" does. The file alone never
    // yields 3 or 4.
    if (c.He3HardwareType == -1) {
        const QString type = r.Text(section, QString::fromLatin1(key), QStringLiteral("GPIB"));
        if (type == QLatin1String("SIM"))
            c.He3HardwareType = 0;
        else if (type == QLatin1String("GPIB"))
            c.He3HardwareType = 1;
        else if (type == QLatin1String("CAN"))
            c.He3HardwareType = 2;
        else
            c.He3HardwareType = 0;
    }
    // Runs even when the type was already set, so the host, CAN and Nivora sets just read become
    // active; the HardwareType row sits after every PID row in kKeys, so those sets are read by
    // then.
    ApplyPIDSets(c);
}

// Every key of the file the console reads, in the order it reads them, each
// with its global; the global's value is the key's default.
const TConfigKey kKeys[] = {
    {"Version Information", "ConfigFileID", &C::ConfigFileID},
    {"Version Information", "MinProgVersion", &C::MinProgVersion},
    {"Transition temperatures", "HiToLowHighVacuumTemp", &C::HiToLowHighVacuumTemp},
    {"Transition temperatures", "HiToLowTransPoint", &C::HiToLowTransPoint},
    {"Transition temperatures", "OffTurboPumpTransPoint", &C::OffTurboPumpTransPoint},
    {"Transition temperatures", "OnTurboPumpTransPoint", &C::OnTurboPumpTransPoint},
    {"Transition temperatures", "OffTurboPumpHiTransPoint", &C::OffTurboPumpHiTransPoint},
    {"Transition temperatures", "OnTurboPumpHiTransPoint", &C::OnTurboPumpHiTransPoint},
    {"Transition temperatures", "OffTurboPumpMedTransPoint", &C::OffTurboPumpMedTransPoint},
    {"Transition temperatures", "OnTurboPumpMedTransPoint", &C::OnTurboPumpMedTransPoint},
    {"Transition temperatures", "OffHe3HtrCtrlTransPoint", &C::OffHe3HtrCtrlTransPoint},
    {"Transition temperatures", "LowToHiTransPoint", &C::LowToHiTransPoint},
    {"Transition temperatures", "OnHe3HtrCtrlTransPoint", &C::OnHe3HtrCtrlTransPoint},
    {"Transition temperatures", "OffCircTransPoint", &C::OffCircTransPoint},
    {"Transition temperatures", "OnCircTransPoint", &C::OnCircTransPoint},
    {"Transition temperatures", "OffPotTransPoint", &C::OffPotTransPoint},
    {"Transition temperatures", "OnPotTransPoint", &C::OnPotTransPoint},
    {"Stability", "TimeWithinRailsForStabilityLowTemp", &C::TimeWithinRailsForStabilityLowTemp},
    {"Stability", "TimeWithinRailsForStabilityHighTemp", &C::TimeWithinRailsForStabilityHighTemp},
    {"Stability", "TimeLagForWithinRails", &C::TimeLagForWithinRails},
    {"Stability", "LeastSignifSetPointChange", &C::LeastSignifSetPointChange},
    {"Stability", "PercentualStability", &C::PercentualStability},
    {"System", "SysTempWhenHe3Cooling", &C::SysTempWhenHe3Cooling},
    {"System", "TempRateHe3ToSysHtr", &C::TempRateHe3ToSysHtr},
    {"System", "KYROTempForHe3Cooling", &C::KYROTempForHe3Cooling},
    {"System", "He3ToSysHtrStepInterval", &C::He3ToSysHtrStepInterval},
    {"Start Circulating", "Minimum Pressure Drop", &C::MinimumPressureDrop},
    {"Start Circulating", "Condensing Time", &C::CondensingTime},
    {"He3 pressure", "PotNearEmptyHe3Pressure", &C::PotNearEmptyHe3Pressure},
    {"He3 pressure", "PotGettingEmptyPressure", &C::PotGettingEmptyPressure},
    {"He3 pressure", "PotNearFullHe3Pressure", &C::PotNearFullHe3Pressure},
    {"He3 pressure", "He3LeakedOutPressure", &C::He3LeakedOutPressure},
    {"He3 pressure", "He3NeedsCleaningPressure", &C::He3NeedsCleaningPressure},
    {"He3 pressure", "BurnPotDeltaP", &C::BurnPotDeltaP},
    {"He3 pressure", "BurnPotTimeOut", &C::BurnPotTimeOut},
    {"He3 pressure", "BurnPotDeltaT", &C::BurnPotDeltaT},
    {"One Shot", "EvacLineTimeOut", &C::EvacLineTimeOut},
    {"One Shot", "GotoOneShotTimeOut", &C::GotoOneShotTimeOut},
    {"Special", "TestHeaterLevel", &C::TestHeaterLevel},
    {"One Shot", "MinCircHe3HtrCurrent", &C::MinCircHe3HtrCurrent},
    {"One Shot", "GotoOneShotAnywayTimeOut", &C::GotoOneShotAnywayTimeOut},
    {"One Shot", "GotoCircAnywayTimeOut", &C::GotoCircAnywayTimeOut},
    {"He3Htr Current Avg", "DecayRatio", &C::DecayRatio},
    {"He3Htr Current Avg", "NormFactor", &C::NormFactor},
    {"He3Htr Current Avg", "InfinityIs", &C::InfinityIs},
    {"He3 Turbo Pump Speeds", "PumpSpeedWhileFillingPot", &C::PumpSpeedWhileFillingPot},
    {"He3 Turbo Pump Speeds", "PumpSpeedMargin", &C::PumpSpeedMargin},
    {"He3 Turbo Pump Speeds", "StepSpeedTimeOut", &C::StepSpeedTimeOut},
    {"He3 Turbo Pump Speeds", "PumpSpeedStep", ReadPumpSpeedTable},
    {"He3 Turbo Pump Speeds", "ContinousRangeStartsAt", &C::ContinousRangeStartsAt},
    {"He3 Turbo Pump Speeds", "CurrentLimit", &C::CurrentLimit},
    {"He3 Turbo Pump Speeds", "He3HtrCurrentSpeedUp", &C::He3HtrCurrentSpeedUp},
    {"He3 Turbo Pump Speeds", "He3HtrCurrentSpeedDown", &C::He3HtrCurrentSpeedDown},
    {"PID Parameters", "OneShot", TPIDKeys{&C::HostOneShotPIDParam, 4}},
    {"PID Parameters", "Circulating", TPIDKeys{&C::HostCirculatingPIDParam, 4}},
    {"PID Parameters", "NoCooling", TPIDKeys{&C::HostNoCoolingPIDParam, 4}},
    {"PID Parameters", "ExpansionCardPIDSetUpString", &C::ExpansionCardPIDSetUpString},
    {"PID Parameters", "HighTempSlowRespType", &C::HighTempSlowRespType},
    {"PID Parameters", "SlowPIDSetUpString", &C::SlowPIDSetUpString},
    {"PID Parameters", "HighTempFastRespType", &C::HighTempFastRespType},
    {"PID Parameters", "FastPIDSetUpString", &C::FastPIDSetUpString},
    {"PID Parameters", "LowTempRespType", &C::LowTempRespType},
    {"PID Parameters", "LTPIDSetUpString", &C::LTPIDSetUpString},
    {"Special", "ByPassHighVacuum", &C::ByPassHighVacuum},
    {"Special", "UserTempMonitorTimeOut", &C::UserTempMonitorTimeOut},
    {"Special", "SpeedUpTurboPumpTransPoint", &C::SpeedUpTurboPumpTransPoint},
    {"Special", "SpeedUpPumpTimeOut", &C::SpeedUpPumpTimeOut},
    {"Special", "WaitToStopPumpTimeOut", &C::WaitToStopPumpTimeOut},
    {"Special", "DelayBeforeOpenValves", &C::DelayBeforeOpenValves},
    {"CAN PID Parameters", "OneShot", TPIDKeys{&C::CANOneShotPIDParam, 6}},
    {"CAN PID Parameters", "Circulating", TPIDKeys{&C::CANCirculatingPIDParam, 6}},
    {"CAN PID Parameters", "NoCooling", TPIDKeys{&C::CANNoCoolingPIDParam, 6}},
    {"Nivora PID Parameters", "OneShot", TPIDKeys{&C::NivoraOneShotPIDParam, 6}},
    {"Nivora PID Parameters", "Circulating", TPIDKeys{&C::NivoraCirculatingPIDParam, 6}},
    {"Nivora PID Parameters", "NoCooling", TPIDKeys{&C::NivoraNoCoolingPIDParam, 6}},
    {"System", "HardwareType", ReadHardwareType},
    {"System", "Debug", &C::DebugMode},
    {"System", "PressureLimit", &C::PressureLimit},
    {"System", "HeaterResistanceLo", &C::HeaterResistanceLo},
    {"System", "HeaterResistanceHi", &C::HeaterResistanceHi},
};

// Applies the member pointer to c and lets the field's type choose the ConfigReader::Read
// overload.
template <class T>
void ReadKey(const ConfigReader& r, const TConfigKey& k, C& c, T C::*field) {
    r.Read(k.Section, QString::fromLatin1(k.Key), c.*field);
}

// The key is the row's key plus a parameter name, e.g. "OneShot" + "PIDGain" gives
// "OneShotPIDGain"; with Count 4 the last two entries of the set keep their values.
void ReadKey(const ConfigReader& r, const TConfigKey& k, C& c, TPIDKeys pid) {
    static const char* const kNames[] = {"PIDIntegTau",   "PIDGain",      "PIDDiffTau",
                                         "PIDDiffAvgTau", "PIDMaxIntErr", "PIDMinIntErr"};
    for (int i = 0; i < pid.Count; ++i)
        r.Read(k.Section, QString::fromLatin1(k.Key) + QString::fromLatin1(kNames[i]), (c.*pid.Set)[i]);
}

// The rule receives the row's section and key and reads whatever keys it derives from them.
void ReadKey(const ConfigReader& r, const TConfigKey& k, C& c, TKeyRule rule) { rule(r, k.Section, k.Key, c); }

// Type 2 takes the CAN sets, 3 or 4 the Nivora sets, and any other value, including -1, 0 and 1,
// the host sets. A set changed after this call becomes active only at the next call.
void ApplyPIDSets(C& c) {
    if (c.He3HardwareType == 2) {
        c.OneShotPIDParam = c.CANOneShotPIDParam;
        c.CirculatingPIDParam = c.CANCirculatingPIDParam;
        c.NoCoolingPIDParam = c.CANNoCoolingPIDParam;
    } else if (c.He3HardwareType == 3 || c.He3HardwareType == 4) {
        c.OneShotPIDParam = c.NivoraOneShotPIDParam;
        c.CirculatingPIDParam = c.NivoraCirculatingPIDParam;
        c.NoCoolingPIDParam = c.NivoraNoCoolingPIDParam;
    } else {
        c.OneShotPIDParam = c.HostOneShotPIDParam;
        c.CirculatingPIDParam = c.HostCirculatingPIDParam;
        c.NoCoolingPIDParam = c.HostNoCoolingPIDParam;
    }
}

// False for an empty path, for anything that is not a regular file such as a folder, and for a
// file that cannot be opened; the QFile closes when it leaves scope.
bool FileReadable(const QString& path) {
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

// The file names tables and sets the hardware up: another user able to
// change it could steer the insert, so such a file is neither read nor
// written. Empty when the file may be used, else why not.
QString ConfigFileRefusal(const QString& path) {
    // A missing file yields no reason, as there is nothing to refuse; the callers make sure the
    // file exists before relying on that.
    const QFileInfo info(path);
    if (!info.exists())
        return QString();
    // The folder is checked first, and its reason wins; the file itself is checked only when the
    // folder passes.
    QString reason = platform::UnsafeFileReason(info.absolutePath(), true);
    if (reason.isEmpty())
        reason = platform::UnsafeFileReason(info.absoluteFilePath(), false);
    return reason;
}

// The same text goes to the debug log and to the FileRefused notice, so both read alike.
QString RefusedText(const QString& reason) {
    return QStringLiteral("Config file refused: %1. Using defaults").arg(reason);
}

// A Windows name with a folder but no drive ("Tables\x.tbl") names a file
// relative to some old working folder; a rooted name is left alone.
bool HasFolderButNoDrive(const QString& name) {
    // Matches a drive letter ("C:"), a network name starting with two backslashes or "//", or a
    // leading "/". Example: "Tables\x.tbl" answers true, "C:\Tables\x.tbl" false, and "x.tbl"
    // false since it has no folder.
    static const QRegularExpression drive(QStringLiteral("^([A-Za-z]:|\\\\\\\\|//|/)"));
    const bool hasFolder = name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char('/'));
    return hasFolder && !drive.match(name).hasMatch();
}

QString BareFileName(const QString& name) {
    // Takes whichever separator comes last; when there is none, cut is -1 and the whole name is
    // kept. Example: "Tables\x.tbl" gives "x.tbl".
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char('/')));
    return name.mid(cut + 1);
}

} // namespace

THe3Configuration& He3Config() { return Globals(); }

// Clears the sink as well, so notices go back to the debug log until a new sink is set.
void ResetHe3Configuration() {
    ConfigurationSlot().Reset();
    NoticeSink() = nullptr;
}

void SetHe3ConfigurationNotices(THe3ConfigurationNotices notices) { NoticeSink() = std::move(notices); }

// Only an exact -1 asks the hardware; the global is read at each call, so a re-read file takes
// effect at once.
double KYROTempForHe3Cooling(THe3_Base& hardware) {
    const double configured = Globals().KYROTempForHe3Cooling;
    return configured == -1 ? hardware.GetBaseTemperature() : configured;
}

bool LoadHe3Configuration() {
    THe3Configuration& c = Globals();

    platform::TRegistry reg(platform::RegHive::LocalMachine);
    // Without the key the path is cleared, so the readability test below fails and every key takes
    // its default; InitHe3Configuration then adds a FileMissing notice after this one.
    if (reg.OpenKeyReadOnly(QString::fromLatin1(kHe3ConfigurationKey))) {
        c.ConfigurationFilePath = reg.ReadString(QStringLiteral("ConfigurationFile"));
    } else {
        Notify(THe3ConfigurationNotice::InstallationMissing,
               QStringLiteral("Quelvo not properly installed. He3 Registry section missing."));
        c.ConfigurationFilePath.clear();
    }

    // An unreadable file is read as a missing one: every key takes its default.
    bool exists = FileReadable(c.ConfigurationFilePath);
    // The state machine reads the file again at every restart of its
    // hardware check: a box there would stop the engine, so the reader only
    // logs a refusal and the start-up shows it once.
    c.ConfigurationFileRefused = false;
    // Cleared at each load, so a file whose access has been put right since the last read is used
    // again.
    c.ConfigurationFileRefusal.clear();
    if (exists) {
        const QString reason = ConfigFileRefusal(c.ConfigurationFilePath);
        if (!reason.isEmpty()) {
            qWarning().noquote() << RefusedText(reason);
            c.ConfigurationFileRefused = true;
            c.ConfigurationFileRefusal = reason;
            // Reading then goes on without the file, and the false result lets
            // InitHe3Configuration report the refusal.
            exists = false;
        }
    }
    // The same reader serves every row, from either the file or no file at all.
    const ConfigReader r(exists ? c.ConfigurationFilePath : QString());

    // Rows are read in table order, which the HardwareType rule depends on.
    for (const TConfigKey& k : kKeys)
        std::visit([&](auto field) { ReadKey(r, k, c, field); }, k.Field);

    // Pairs each set-up string with the list it fills and the notice text shown when it does not
    // convert.
    struct SetUp {
        const QString* text;
        TPF_ARRAY* list;
        const char* message;
    };
    const SetUp setUps[] = {
        {&c.SlowPIDSetUpString, &c.SlowPIDTPFs, "Invalid \"SlowPIDSetUpString\" in Quelvo.cfg."},
        {&c.FastPIDSetUpString, &c.FastPIDTPFs, "Invalid \"FastPIDSetUpString\" in Quelvo.cfg."},
        {&c.LTPIDSetUpString, &c.LTPIDTPFs, "Invalid \"LTPIDSetupString\" in Quelvo.cfg."},
    };
    // An empty string is skipped and leaves its list as it was; a failed parse still leaves the
    // list filled with what converted.
    for (const auto& s : setUps)
        if (!s.text->isEmpty() && !ParseTPFList(*s.text, *s.list))
            Notify(THe3ConfigurationNotice::InvalidSetUpString, QString::fromLatin1(s.message));

    // True only when the file was readable and not refused.
    return exists;
}

// A missing registry key leads here too and so adds a FileMissing notice after the
// InstallationMissing one.
void InitHe3Configuration() {
    if (LoadHe3Configuration())
        return;
    if (He3Config().ConfigurationFileRefused)
        Notify(THe3ConfigurationNotice::FileRefused, RefusedText(He3Config().ConfigurationFileRefusal));
    else
        Notify(THe3ConfigurationNotice::FileMissing, QStringLiteral("Config file not found. Using defaults"));
}

// Setting the type here fixes it for every later load, since ReadHardwareType keeps a type that is
// already set.
void SetHe3HardwareType(qint32 type) {
    Globals().He3HardwareType = type;
    ApplyPIDSets(Globals());
}

// The list is cleared first. A group without exactly five fields still adds an element left at
// TPF's defaults and does not make the result false. The first field is not used; a field that
// does not convert gives 0, sets the result to false, and parsing goes on.
bool ParseTPFList(const QString& setUpString, TPF_ARRAY& list) {
    bool ok = true;
    list.clear();
    QStringList groups = setUpString.split(QLatin1Char(';'));
    // "a; b;" lists two groups: an empty last item is no group.
    if (groups.size() > 1 && groups.last().trimmed().isEmpty())
        groups.removeLast();
    for (const QString& group : groups) {
        TPF element;
        const QStringList fields = platform::ReadListText(group);
        if (fields.size() == 5) {
            // Items of a comma-separated list: the decimal point is always '.'.
            const auto iClass = platform::TryParseInt(fields[1]);
            const auto iSection = platform::TryParseInt(fields[2]);
            const auto iKey = platform::TryParseInt(fields[3]);
            const auto dValue = platform::TryParseDouble(fields[4], QLatin1Char('.'));
            element.iClass = iClass.value_or(0);
            element.iSection = iSection.value_or(0);
            element.iKey = iKey.value_or(0);
            element.dValue = dValue.value_or(0.0);
            if (!iClass || !iSection || !iKey || !dValue)
                ok = false;
        }
        list.push_back(element);
    }
    return ok;
}

// The path is looked up in the registry at each call, and a refused file is logged each time it is
// asked for.
QString ReadConfigValue(const QString& section, const QString& key) {
    const QString path = ConfigurationFileFromRegistry();
    if (path.isEmpty())
        return QString();
    if (const QString reason = ConfigFileRefusal(path); !reason.isEmpty()) {
        qWarning().noquote() << RefusedText(reason);
        return QString();
    }
    return platform::TIniFile(path).ReadString(section, key, QString());
}

// The text is checked before the registry or the file is touched, so invalid text raises without
// changing anything.
void WriteConfigValue(const QString& section, const QString& key, const QString& value) {
    platform::CheckConfigText(key, value);
    const QString path = ConfigurationFileFromRegistry();
    if (path.isEmpty())
        throw EIniFileException(QStringLiteral("No configuration file is set up"));
    if (const QString reason = ConfigFileRefusal(path); !reason.isEmpty())
        throw EIniFileException(QStringLiteral("Config file refused: %1").arg(reason));
    // The old value is read first so that the comment can record it; an empty or absent old value
    // adds no comment.
    const QString old = ReadConfigValue(section, key);
    if (!old.isEmpty()) {
        const platform::TDateTime now = platform::Now();
        platform::TIniFile(path).AddComment(
            section, QStringLiteral("%1 updated on %2 at %3. Previous Value=%4")
                         .arg(key, platform::FormatShortDate(now), platform::FormatLongTime(now), old));
    }
    // The new value is written after the comment, through an ini object of its own.
    platform::TIniFile(path).WriteString(section, key, value);
}

void FixConfigFile(const QString& programVersion) {
    // Writing into a missing file would create a stub that hides the
    // "Config file not found" warning at the next start.
    const QString path = ConfigurationFileFromRegistry();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    if (const QString reason = ConfigFileRefusal(path); !reason.isEmpty()) {
        qWarning().noquote() << RefusedText(reason);
        return;
    }

    // Any Exception while reading gives "", which readNumber and readInteger then turn into 0.
    auto readText = [](const char* section, const char* key) {
        try {
            return ReadConfigValue(QString::fromLatin1(section), QString::fromLatin1(key));
        } catch (const Exception&) {
            return QString();
        }
    };
    auto readNumber = [&](const char* section, const char* key) {
        return platform::TryParseDoubleDotOrComma(readText(section, key)).value_or(0.0);
    };
    auto readInteger = [&](const char* section, const char* key) {
        return platform::TryParseInt(readText(section, key)).value_or(0);
    };
    // A write that fails (a full disk) leaves the file as it was; the upgrade
    // is tried again at the next start. The operator learns why from the log.
    auto write = [](const char* section, const char* key, const QString& value) {
        try {
            WriteConfigValue(QString::fromLatin1(section), QString::fromLatin1(key), value);
            return true;
        } catch (const Exception& e) {
            qWarning().noquote() << QStringLiteral("Config file not upgraded: %1").arg(e.Message());
            return false;
        }
    };

    // A file without ConfigUpdate reads as 0, so it gets every upgrade.
    const qint64 fileVersion = readInteger("Version Information", "ConfigUpdate");
    // Stays -1 when the version has fewer than three parts or a part is no number; any
    // ConfigUpdate of 0 or more is then left alone.
    qint64 version = -1;
    const QStringList parts = programVersion.trimmed().split(QLatin1Char('.'));
    if (parts.size() >= 3) {
        bool okA = false, okB = false, okC = false;
        const int a = parts[0].toInt(&okA), b = parts[1].toInt(&okB), c = parts[2].toInt(&okC);
        if (okA && okB && okC)
            version = (static_cast<qint64>(a) * 256 + b) * 256 + c;
    }
    if (fileVersion >= version)
        return;

    // Set by any counted write that fails; it holds back the new ConfigUpdate so the upgrade runs
    // again at the next start.
    bool failed = false;
    if (fileVersion < 66307) {
        const char* tt = "Transition Temperatures";
        const char* ut = "User Thermometer";
        // Both turbo-pump rules test OnTurboPumpTransPoint; the first write changes only the Off
        // key, so the second test sees the same value.
        if (readNumber(tt, "OnTurboPumpTransPoint") < 290 &&
            !write(tt, "OffTurboPumpTransPoint", QStringLiteral("290")))
            failed = true;
        if (readNumber(tt, "OnTurboPumpTransPoint") < 290 && !write(tt, "OnTurboPumpTransPoint", QStringLiteral("280")))
            failed = true;
        // Channel 4 moves to 3 and secondary channel 3 moves to 4; each test reads the file after
        // the writes before it.
        if (readInteger(ut, "UserBridgeChannelNo") == 4 && !write(ut, "UserBridgeChannelNo", QStringLiteral("3")))
            failed = true;
        if (readInteger(ut, "SecondaryUserBridgeChannelNo") == 3 &&
            !write(ut, "SecondaryUserBridgeChannelNo", QStringLiteral("4")))
            failed = true;
        const QString table = readText(ut, "Field Corrections Table File");
        // Only a name with a folder but no drive is cut back to its bare file name; this write's
        // result does not set failed.
        if (HasFolderButNoDrive(table))
            write(ut, "Field Corrections Table File", BareFileName(table));
    }
    // Written only when every counted write succeeded; if this write fails too, the same upgrade
    // runs again at the next start.
    if (!failed)
        write("Version Information", "ConfigUpdate", QString::number(version));
}
