// The option configuration file as the console reads it, above the INI
// layer: any file loads or stops with a conversion error, and what loads is
// checked against the file's own keys (read through the INI layer):
//   - the pump speed table: step 1 and the steps 2 .. 25 that are present,
//     the limits that are present, the limits cut to one less than the
//     steps and the steps to one more than the limits, then the steps
//     sorted from highest to lowest and the limits from lowest to highest;
//   - the hardware type by its exact word, and the active PID sets copied
//     from the CAN or Nivora sets by it;
//   - a transition temperature is the number its key holds; a key that
//     holds no number stops the load, never reads as 0;
//   - each host parameter list parses as its message says (shown exactly
//     when a field does not convert), and written back in the list form it
//     parses to the same list.

#include "console/he3_configuration.h"
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/number_text.h"
#include "platform/registry.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The notices the load gives (the program would show them in boxes).
QStringList& Shown() {
    static QStringList shown;
    return shown;
}

const QString& ConfigPath() {
    static const QString path = [] {
        const QString file = fuzz_support::WorkFolder() + QStringLiteral("/Quelvo.cfg");
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        reg.OpenKey(QString::fromLatin1(kHe3ConfigurationKey), true);
        reg.WriteString(QStringLiteral("ConfigurationFile"), file);
        return file;
    }();
    return path;
}

using C = THe3Configuration;

struct TTransition {
    const char* Key;
    double C::*Field;
};
const TTransition kTransitions[] = {
    {"HiToLowHighVacuumTemp", &C::HiToLowHighVacuumTemp},
    {"HiToLowTransPoint", &C::HiToLowTransPoint},
    {"OffTurboPumpTransPoint", &C::OffTurboPumpTransPoint},
    {"OnTurboPumpTransPoint", &C::OnTurboPumpTransPoint},
    {"OffTurboPumpHiTransPoint", &C::OffTurboPumpHiTransPoint},
    {"OnTurboPumpHiTransPoint", &C::OnTurboPumpHiTransPoint},
    {"OffTurboPumpMedTransPoint", &C::OffTurboPumpMedTransPoint},
    {"OnTurboPumpMedTransPoint", &C::OnTurboPumpMedTransPoint},
    {"OffHe3HtrCtrlTransPoint", &C::OffHe3HtrCtrlTransPoint},
    {"LowToHiTransPoint", &C::LowToHiTransPoint},
    {"OnHe3HtrCtrlTransPoint", &C::OnHe3HtrCtrlTransPoint},
    {"OffCircTransPoint", &C::OffCircTransPoint},
    {"OnCircTransPoint", &C::OnCircTransPoint},
    {"OffPotTransPoint", &C::OffPotTransPoint},
    {"OnPotTransPoint", &C::OnPotTransPoint},
};

void PumpSpeedTable(const platform::TIniFile& ini, const C& c) {
    const QString section = QStringLiteral("He3 Turbo Pump Speeds");
    auto text = [&](const QString& key, const char* def) { return ini.ReadString(section, key, QLatin1String(def)); };
    std::vector<qint32> steps{platform::ParseInt(text(QStringLiteral("PumpSpeedStep1"), "75"))};
    std::vector<double> limits;
    for (int n = 2; n <= 25; ++n) {
        const qint32 v = platform::ParseInt(text(QStringLiteral("PumpSpeedStep%1").arg(n), "-1"));
        if (v != -1)
            steps.push_back(v);
        const double t = platform::ParseDoubleDotOrComma(text(QStringLiteral("LimitTemp%1").arg(n - 1), "-1"));
        if (t != -1)
            limits.push_back(t);
    }
    if (std::any_of(limits.begin(), limits.end(), [](double t) { return std::isnan(t); }))
        return;
    limits.resize(std::min(limits.size(), steps.size() - 1));
    steps.resize(limits.size() + 1);
    std::stable_sort(steps.begin(), steps.end(), std::greater<>());
    std::stable_sort(limits.begin(), limits.end());

    FUZZ_CHECK(c.NumPumpSpeedSteps == int(steps.size()));
    for (size_t i = 0; i < steps.size(); ++i)
        FUZZ_CHECK(c.PumpSpeedSteps[i + 1] == steps[i]);
    for (size_t i = 0; i < limits.size(); ++i)
        FUZZ_CHECK(c.LimitTemps[i + 1] == limits[i]);
    FUZZ_CHECK(c.FirstPumpSpeedStep == steps.front() && c.LastPumpSpeedStep == steps.back());
}

void HardwareTypeAndPIDSets(const platform::TIniFile& ini, const C& c) {
    const QString word =
        ini.ReadString(QStringLiteral("System"), QStringLiteral("HardwareType"), QStringLiteral("GPIB"));
    const int type = word == QLatin1String("GPIB") ? 1 : word == QLatin1String("CAN") ? 2 : 0;
    FUZZ_CHECK(c.He3HardwareType == type);
    const TPIDParms C::*sets[3][3] = {
        {&C::HostOneShotPIDParam, &C::HostCirculatingPIDParam, &C::HostNoCoolingPIDParam},
        {&C::CANOneShotPIDParam, &C::CANCirculatingPIDParam, &C::CANNoCoolingPIDParam},
        {&C::OneShotPIDParam, &C::CirculatingPIDParam, &C::NoCoolingPIDParam},
    };
    for (int i = 0; i < 3; ++i) {
        // The host sets have no integral limits in the file.
        FUZZ_CHECK((c.*sets[0][i])[4] == 0 && (c.*sets[0][i])[5] == 0);
        const TPIDParms& active = c.*sets[2][i];
        const TPIDParms& source = c.*sets[type == 2 ? 1 : 0][i];
        FUZZ_CHECK(std::equal(active.begin(), active.end(), source.begin(),
                              [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }));
    }
    const qint32 debug = platform::ParseInt(ini.ReadString(QStringLiteral("System"), QStringLiteral("Debug"), "0"));
    FUZZ_CHECK(c.DebugMode == (debug != 0));
}

bool SameList(const TPF_ARRAY& a, const TPF_ARRAY& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const TPF& x, const TPF& y) {
               return x.iClass == y.iClass && x.iSection == y.iSection && x.iKey == y.iKey &&
                      (x.dValue == y.dValue || (std::isnan(x.dValue) && std::isnan(y.dValue)));
           });
}

void HostParameterLists(const C& c, const QStringList& shown) {
    struct TList {
        const QString& Text;
        const TPF_ARRAY& Parsed;
        const char* Message;
    };
    const TList lists[] = {
        {c.SlowPIDSetUpString, c.SlowPIDTPFs, "Invalid \"SlowPIDSetUpString\" in Quelvo.cfg."},
        {c.FastPIDSetUpString, c.FastPIDTPFs, "Invalid \"FastPIDSetUpString\" in Quelvo.cfg."},
        {c.LTPIDSetUpString, c.LTPIDTPFs, "Invalid \"LTPIDSetupString\" in Quelvo.cfg."},
    };
    for (const TList& list : lists) {
        if (list.Text.isEmpty()) {
            FUZZ_CHECK(list.Parsed.empty());
            continue;
        }
        TPF_ARRAY again;
        const bool ok = ParseTPFList(list.Text, again);
        FUZZ_CHECK(SameList(again, list.Parsed));
        FUZZ_CHECK(ok != shown.contains(QString::fromLatin1(list.Message)));
        // Written back as groups of five fields, the list parses to itself
        // (the values to the digits they are written with).
        QStringList groups;
        TPF_ARRAY rounded = list.Parsed;
        for (TPF& p : rounded) {
            if (!std::isfinite(p.dValue))
                return;
            p.dValue = platform::ParseDoubleDot(platform::FormatGeneralDot(p.dValue));
            groups << QStringLiteral("P %1 %2 %3 %4")
                          .arg(p.iClass)
                          .arg(p.iSection)
                          .arg(p.iKey)
                          .arg(platform::FormatGeneralDot(p.dValue));
        }
        TPF_ARRAY back;
        FUZZ_CHECK(ParseTPFList(groups.join(QStringLiteral("; ")), back));
        FUZZ_CHECK(SameList(back, rounded));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString& path = ConfigPath();
    fuzz_support::InputFile(data, size, "Quelvo.cfg");
    ResetHe3Configuration();
    Shown().clear();
    SetHe3ConfigurationNotices([](const THe3ConfigurationNotice& n) { Shown() << n.Text; });

    const platform::TIniFile ini(path);
    const QString transitions = QStringLiteral("Transition temperatures");
    bool holdsNoNumber = false;
    for (const TTransition& t : kTransitions)
        if (ini.ValueExists(transitions, QLatin1String(t.Key)))
            holdsNoNumber = holdsNoNumber ||
                            !platform::TryParseDoubleDotOrComma(ini.ReadString(transitions, QLatin1String(t.Key), {}));
    try {
        FUZZ_CHECK(LoadHe3Configuration());
    } catch (const EConvertError&) {
        return 0;
    }
    FUZZ_CHECK(!holdsNoNumber);
    const C& c = He3Config();
    for (const TTransition& t : kTransitions)
        if (ini.ValueExists(transitions, QLatin1String(t.Key))) {
            const double expected =
                platform::ParseDoubleDotOrComma(ini.ReadString(transitions, QLatin1String(t.Key), {}));
            FUZZ_CHECK(c.*t.Field == expected || (std::isnan(expected) && std::isnan(c.*t.Field)));
        }
    PumpSpeedTable(ini, c);
    HardwareTypeAndPIDSets(ini, c);
    HostParameterLists(c, Shown());
    return 0;
}
