/*
 * Tests the reading and writing of the He3 option file, whose path the registry holds under
 * kHe3ConfigurationKey. Each test writes the file into a temporary folder, then calls
 * LoadHe3Configuration or InitHe3Configuration and checks the process-wide He3Config(). The reader
 * reports notices through a sink; by default the program's own handler shows them as boxes, which
 * FakeModalUi records in Messages. WriteConfigValue leaves a history comment for each changed
 * value, and FixConfigFile upgrades an older layout. Each test runs under both pinned and hostile
 * regional settings, and teardown resets process-wide state.
 */
#include "console/he3_configuration.h"

#include "console/ui/configuration_notices.h"

#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/testing/file_size_limit.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"
#include "widgets/termination.h"
#include "widgets/testing/fake_modal_ui.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

class He3ConfigurationTest : public testing_support::HostileSettingsTest {
protected:
    // The temporary registry member exists before the body runs, so the path written here lands in
    // it. Notices go to ShowHe3ConfigurationNotice, which shows them as modal boxes and, as
    // MissingRegistryKeyOrFile shows, may mark the application terminated.
    He3ConfigurationTest() {
        ui::ResetApplicationTerminated();
        path = dir.filePath(QStringLiteral("Quelvo.cfg"));
        SetRegistryPath(path);
        // The reader's notices on screen as the program shows them.
        SetHe3ConfigurationNotices(ShowHe3ConfigurationNotice);
    }
    // Clears the global configuration, sinks and the termination flag so that no test sees
    // another's state.
    ~He3ConfigurationTest() override {
        testing_support::ResetProcessWide();
        ui::ResetApplicationTerminated();
    }

    static void SetRegistryPath(const QString& file) {
        // The key is created if missing (second argument true). A failed ASSERT here returns only
        // from this helper, not from the test.
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(kHe3ConfigurationKey), true));
        reg.WriteString(QStringLiteral("ConfigurationFile"), file);
    }
    void WriteFile(const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The date and time of a history comment: texts for people, in the regional formats.
    static QByteArray Stamp() {
        const platform::TDateTime now = platform::Now();
        return (QStringLiteral(" updated on ") + platform::FormatShortDate(now) + QStringLiteral(" at ") +
                platform::FormatLongTime(now) + QStringLiteral(". Previous Value="))
            .toUtf8();
    }
    QByteArray FileBytes() const {
        // An empty array stands for a file that cannot be opened, e.g. after
        // NoUpgradeWithoutAFile.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray();
        return f.readAll();
    }

    testing_support::TempRegistry registry;
    QTemporaryDir dir;
    QString path;
    FakeModalUi modal;
    platform::ManualClock clock;
    platform::ScopedClock scopedClock{clock};
};

// The expected values show how the table is built. Step numbers may have gaps, and step 1 defaults
// to 75. There is one limit fewer than steps, and no more steps than limits plus one. Steps come
// out descending and limits ascending. Both arrays are read from index 1.
TEST_P(He3ConfigurationTest, PumpSpeedTableIsPairedAndSorted) {
    struct Case {
        const char* keys;
        std::vector<qint32> steps;
        std::vector<double> limits;
    };
    const Case cases[] = {
        {"PumpSpeedStep1=80\nPumpSpeedStep3=20\nLimitTemp1=1.0\nLimitTemp2=0.5\n", {80, 20}, {1.0}},
        {"PumpSpeedStep1=40\nPumpSpeedStep2=60\nPumpSpeedStep3=50\nLimitTemp1=2.0\nLimitTemp2=1.0\n",
         {60, 50, 40},
         {1.0, 2.0}},
        {"", {75}, {}},
        {"PumpSpeedStep2=60\nPumpSpeedStep3=50\nLimitTemp1=0.9\n", {75, 60}, {0.9}},
    };
    for (const auto& c : cases) {
        ResetHe3Configuration();
        WriteFile(QByteArray("[He3 Turbo Pump Speeds]\n") + c.keys);
        ASSERT_TRUE(LoadHe3Configuration());
        const THe3Configuration& cfg = He3Config();
        ASSERT_EQ(cfg.NumPumpSpeedSteps, static_cast<int>(c.steps.size())) << c.keys;
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(cfg.PumpSpeedSteps[i + 1], c.steps[i]) << c.keys;
        for (size_t i = 0; i < c.limits.size(); ++i)
            EXPECT_EQ(cfg.LimitTemps[i + 1], c.limits[i]) << c.keys;
        EXPECT_EQ(cfg.FirstPumpSpeedStep, c.steps.front());
        EXPECT_EQ(cfg.LastPumpSpeedStep, c.steps.back());
    }
    EXPECT_TRUE(modal.Messages.isEmpty());
}

// HardwareType is matched case-sensitively: "can" gives 0 like "SIM", "CAN" gives 2, and "GPIB" or
// no key gives 1. The active one-shot gain comes from the CAN section only for type 2.
TEST_P(He3ConfigurationTest, HardwareTypeAndActivePIDSets) {
    struct Case {
        const char* line;
        int type;
        double oneShotGain;
    };
    const Case cases[] = {
        {"HardwareType=can", 0, 6},
        {"HardwareType=CAN", 2, 0.25},
        {"HardwareType=SIM", 0, 6},
        {"HardwareType=GPIB", 1, 6},
        {"", 1, 6},
    };
    for (const auto& c : cases) {
        ResetHe3Configuration();
        WriteFile(
            QByteArray("[PID Parameters]\nOneShotPIDGain=6\n[CAN PID Parameters]\nOneShotPIDGain=0.25\n[System]\n") +
            c.line + "\n");
        ASSERT_TRUE(LoadHe3Configuration());
        EXPECT_EQ(He3Config().He3HardwareType, c.type) << c.line;
        EXPECT_EQ(He3Config().OneShotPIDParam[1], c.oneShotGain) << c.line;
    }
    // CAN sets are copied whole, limits of the integral error included.
    EXPECT_EQ(He3Config().CANOneShotPIDParam[4], 500000);

    // The automation object sets the type later: the active sets follow it,
    // and the file's type is not read again.
    SetHe3HardwareType(3);
    // Type 3 is given by no set in the file, so its active sets hold built-in values.
    EXPECT_EQ(He3Config().NoCoolingPIDParam, (TPIDParms{9500, 0.001, 0.0001, 0.1, 500000, -500000}));
    // A reload keeps type 3: the file's HardwareType is not read again once the type has been set.
    ASSERT_TRUE(LoadHe3Configuration());
    EXPECT_EQ(He3Config().He3HardwareType, 3);
    EXPECT_EQ(He3Config().OneShotPIDParam, (TPIDParms{10000, 0.0001, 0.00005, 0.1, 500000, -500000}));
    // Back to type 1, the active one-shot set is the host set with the file's gain of 6.
    SetHe3HardwareType(1);
    EXPECT_EQ(He3Config().OneShotPIDParam, (TPIDParms{1, 6, 5, 0, 0, 0}));
}

TEST_P(He3ConfigurationTest, KeysAndDefaults) {
    // CRLF line ends, spaces around "=", and keys containing spaces are all read. "Transition
    // Temperatures" matches a section that the full-file test spells in lower case.
    // ByPassHighVacuum=2 reads as true.
    WriteFile("[Transition Temperatures]\r\nHiToLowTransPoint = 18.5\r\n"
              "[Start Circulating]\r\nMinimum Pressure Drop=-250.5\r\nCondensing Time=30\r\n"
              "[System]\r\nDebug=1\r\nPressureLimit=12\r\n"
              "[Special]\r\nByPassHighVacuum=2\r\n"
              "[Version Information]\r\nConfigFileID=Lab 7\r\n");
    ASSERT_TRUE(LoadHe3Configuration());
    const THe3Configuration& c = He3Config();
    EXPECT_EQ(c.HiToLowTransPoint, 18.5);
    EXPECT_EQ(c.MinimumPressureDrop, -250.5f);
    EXPECT_EQ(c.CondensingTime, 30u);
    EXPECT_TRUE(c.DebugMode);
    EXPECT_TRUE(c.ByPassHighVacuum);
    EXPECT_EQ(c.PressureLimit, 12);
    EXPECT_EQ(c.ConfigFileID, QStringLiteral("Lab 7"));
    EXPECT_EQ(c.ConfigurationFilePath, path);
    // Untouched keys keep their defaults.
    EXPECT_EQ(c.OnHe3HtrCtrlTransPoint, 3.8);
    EXPECT_EQ(c.PercentualStability, 0.005);
    EXPECT_EQ(c.TestHeaterLevel, 1.0f);
    EXPECT_EQ(c.BurnPotTimeOut, 3600u);
    EXPECT_EQ(c.HeaterResistanceHi, 160);
    EXPECT_EQ(c.NivoraNoCoolingPIDParam[0], 9500);

    // A second read keeps the values it read before as its defaults.
    WriteFile("[System]\r\nPressureLimit=13\r\n");
    // A key missing from the second file keeps the value read the first time, not the built-in
    // default.
    ASSERT_TRUE(LoadHe3Configuration());
    EXPECT_EQ(He3Config().HiToLowTransPoint, 18.5);
    EXPECT_EQ(He3Config().PressureLimit, 13);
}

using Config = THe3Configuration;
template <class T>
std::function<double(const Config&)> Of(T Config::*field) {
    return [field](const Config& c) { return static_cast<double>(c.*field); };
}

// A file that gives every key the console reads a value of its own, each key
// spelled as the option file spells it, reads back into the right globals: a
// key the reader left out or mistyped would keep its default, two keys
// crossed would swap their values.
TEST_P(He3ConfigurationTest, EveryKeyOfAFullFileReadsIntoItsGlobal) {
    struct Key {
        const char* section;
        const char* key;
        std::function<double(const Config&)> field;
    };
    const Key reals[] = {
        {"Transition temperatures", "HiToLowHighVacuumTemp", Of(&Config::HiToLowHighVacuumTemp)},
        {"Transition temperatures", "HiToLowTransPoint", Of(&Config::HiToLowTransPoint)},
        {"Transition temperatures", "OffTurboPumpTransPoint", Of(&Config::OffTurboPumpTransPoint)},
        {"Transition temperatures", "OnTurboPumpTransPoint", Of(&Config::OnTurboPumpTransPoint)},
        {"Transition temperatures", "OffTurboPumpHiTransPoint", Of(&Config::OffTurboPumpHiTransPoint)},
        {"Transition temperatures", "OnTurboPumpHiTransPoint", Of(&Config::OnTurboPumpHiTransPoint)},
        {"Transition temperatures", "OffTurboPumpMedTransPoint", Of(&Config::OffTurboPumpMedTransPoint)},
        {"Transition temperatures", "OnTurboPumpMedTransPoint", Of(&Config::OnTurboPumpMedTransPoint)},
        {"Transition temperatures", "OffHe3HtrCtrlTransPoint", Of(&Config::OffHe3HtrCtrlTransPoint)},
        {"Transition temperatures", "LowToHiTransPoint", Of(&Config::LowToHiTransPoint)},
        {"Transition temperatures", "OnHe3HtrCtrlTransPoint", Of(&Config::OnHe3HtrCtrlTransPoint)},
        {"Transition temperatures", "OffCircTransPoint", Of(&Config::OffCircTransPoint)},
        {"Transition temperatures", "OnCircTransPoint", Of(&Config::OnCircTransPoint)},
        {"Transition temperatures", "OffPotTransPoint", Of(&Config::OffPotTransPoint)},
        {"Transition temperatures", "OnPotTransPoint", Of(&Config::OnPotTransPoint)},
        {"Stability", "LeastSignifSetPointChange", Of(&Config::LeastSignifSetPointChange)},
        {"Stability", "PercentualStability", Of(&Config::PercentualStability)},
        {"System", "SysTempWhenHe3Cooling", Of(&Config::SysTempWhenHe3Cooling)},
        {"System", "TempRateHe3ToSysHtr", Of(&Config::TempRateHe3ToSysHtr)},
        {"System", "KYROTempForHe3Cooling", Of(&Config::KYROTempForHe3Cooling)},
        {"System", "He3ToSysHtrStepInterval", Of(&Config::He3ToSysHtrStepInterval)},
        {"System", "PressureLimit", Of(&Config::PressureLimit)},
        {"System", "HeaterResistanceLo", Of(&Config::HeaterResistanceLo)},
        {"System", "HeaterResistanceHi", Of(&Config::HeaterResistanceHi)},
        {"Start Circulating", "Minimum Pressure Drop", Of(&Config::MinimumPressureDrop)},
        {"He3 pressure", "PotNearEmptyHe3Pressure", Of(&Config::PotNearEmptyHe3Pressure)},
        {"He3 pressure", "PotGettingEmptyPressure", Of(&Config::PotGettingEmptyPressure)},
        {"He3 pressure", "PotNearFullHe3Pressure", Of(&Config::PotNearFullHe3Pressure)},
        {"He3 pressure", "He3LeakedOutPressure", Of(&Config::He3LeakedOutPressure)},
        {"He3 pressure", "He3NeedsCleaningPressure", Of(&Config::He3NeedsCleaningPressure)},
        {"He3 pressure", "BurnPotDeltaP", Of(&Config::BurnPotDeltaP)},
        {"Special", "TestHeaterLevel", Of(&Config::TestHeaterLevel)},
        {"Special", "SpeedUpTurboPumpTransPoint", Of(&Config::SpeedUpTurboPumpTransPoint)},
        {"One Shot", "MinCircHe3HtrCurrent", Of(&Config::MinCircHe3HtrCurrent)},
        {"He3Htr Current Avg", "DecayRatio", Of(&Config::DecayRatio)},
        {"He3Htr Current Avg", "NormFactor", Of(&Config::NormFactor)},
        {"He3 Turbo Pump Speeds", "PumpSpeedMargin", Of(&Config::PumpSpeedMargin)},
        {"He3 Turbo Pump Speeds", "He3HtrCurrentSpeedUp", Of(&Config::He3HtrCurrentSpeedUp)},
        {"He3 Turbo Pump Speeds", "He3HtrCurrentSpeedDown", Of(&Config::He3HtrCurrentSpeedDown)},
    };
    const Key integers[] = {
        {"Stability", "TimeWithinRailsForStabilityLowTemp", Of(&Config::TimeWithinRailsForStabilityLowTemp)},
        {"Stability", "TimeWithinRailsForStabilityHighTemp", Of(&Config::TimeWithinRailsForStabilityHighTemp)},
        {"Stability", "TimeLagForWithinRails", Of(&Config::TimeLagForWithinRails)},
        {"Start Circulating", "Condensing Time", Of(&Config::CondensingTime)},
        {"He3 pressure", "BurnPotTimeOut", Of(&Config::BurnPotTimeOut)},
        {"He3 pressure", "BurnPotDeltaT", Of(&Config::BurnPotDeltaT)},
        {"One Shot", "EvacLineTimeOut", Of(&Config::EvacLineTimeOut)},
        {"One Shot", "GotoOneShotTimeOut", Of(&Config::GotoOneShotTimeOut)},
        {"One Shot", "GotoOneShotAnywayTimeOut", Of(&Config::GotoOneShotAnywayTimeOut)},
        {"One Shot", "GotoCircAnywayTimeOut", Of(&Config::GotoCircAnywayTimeOut)},
        {"He3Htr Current Avg", "InfinityIs", Of(&Config::InfinityIs)},
        {"He3 Turbo Pump Speeds", "PumpSpeedWhileFillingPot", Of(&Config::PumpSpeedWhileFillingPot)},
        {"He3 Turbo Pump Speeds", "StepSpeedTimeOut", Of(&Config::StepSpeedTimeOut)},
        {"He3 Turbo Pump Speeds", "ContinousRangeStartsAt", Of(&Config::ContinousRangeStartsAt)},
        {"He3 Turbo Pump Speeds", "CurrentLimit", Of(&Config::CurrentLimit)},
        {"PID Parameters", "HighTempSlowRespType", Of(&Config::HighTempSlowRespType)},
        {"PID Parameters", "HighTempFastRespType", Of(&Config::HighTempFastRespType)},
        {"PID Parameters", "LowTempRespType", Of(&Config::LowTempRespType)},
        {"Special", "UserTempMonitorTimeOut", Of(&Config::UserTempMonitorTimeOut)},
        {"Special", "SpeedUpPumpTimeOut", Of(&Config::SpeedUpPumpTimeOut)},
        {"Special", "WaitToStopPumpTimeOut", Of(&Config::WaitToStopPumpTimeOut)},
        {"Special", "DelayBeforeOpenValves", Of(&Config::DelayBeforeOpenValves)},
    };
    const struct {
        const char* section;
        const char* key;
        QString Config::*field;
    } texts[] = {
        {"Version Information", "ConfigFileID", &Config::ConfigFileID},
        {"Version Information", "MinProgVersion", &Config::MinProgVersion},
        {"PID Parameters", "ExpansionCardPIDSetUpString", &Config::ExpansionCardPIDSetUpString},
        {"PID Parameters", "SlowPIDSetUpString", &Config::SlowPIDSetUpString},
        {"PID Parameters", "FastPIDSetUpString", &Config::FastPIDSetUpString},
        {"PID Parameters", "LTPIDSetUpString", &Config::LTPIDSetUpString},
    };
    const struct {
        const char* section;
        const char* prefix;
        TPIDParms Config::*set;
        int count;
    } pidSets[] = {
        {"PID Parameters", "OneShot", &Config::HostOneShotPIDParam, 4},
        {"PID Parameters", "Circulating", &Config::HostCirculatingPIDParam, 4},
        {"PID Parameters", "NoCooling", &Config::HostNoCoolingPIDParam, 4},
        {"CAN PID Parameters", "OneShot", &Config::CANOneShotPIDParam, 6},
        {"CAN PID Parameters", "Circulating", &Config::CANCirculatingPIDParam, 6},
        {"CAN PID Parameters", "NoCooling", &Config::CANNoCoolingPIDParam, 6},
        {"Nivora PID Parameters", "OneShot", &Config::NivoraOneShotPIDParam, 6},
        {"Nivora PID Parameters", "Circulating", &Config::NivoraCirculatingPIDParam, 6},
        {"Nivora PID Parameters", "NoCooling", &Config::NivoraNoCoolingPIDParam, 6},
    };
    const char* const pidNames[] = {"PIDIntegTau",   "PIDGain",      "PIDDiffTau",
                                    "PIDDiffAvgTau", "PIDMaxIntErr", "PIDMinIntErr"};

    // Each section once, its keys in the order they are added.
    std::vector<std::pair<QByteArray, QByteArray>> sections;
    // Keeps one header per section, in first-use order, and appends each key under it.
    auto add = [&](const char* section, const QString& key, const QString& value) {
        auto it = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.first == section; });
        if (it == sections.end())
            it = sections.insert(sections.end(), {QByteArray(section), QByteArray()});
        it->second += (key + QLatin1Char('=') + value + QStringLiteral("\r\n")).toLatin1();
    };
    // Every value differs: reals get n.5, integers n, PID values n.5. Two crossed keys therefore
    // swap distinguishable numbers, and the check loop below recomputes n in the same order.
    int n = 0;
    for (const Key& k : reals)
        add(k.section, QString::fromLatin1(k.key), QStringLiteral("%1.5").arg(++n));
    for (const Key& k : integers)
        add(k.section, QString::fromLatin1(k.key), QString::number(++n));
    for (const auto& t : texts)
        add(t.section, QString::fromLatin1(t.key), QStringLiteral("text of ") + QString::fromLatin1(t.key));
    for (const auto& p : pidSets)
        for (int i = 0; i < p.count; ++i)
            add(p.section, QString::fromLatin1(p.prefix) + QString::fromLatin1(pidNames[i]),
                QStringLiteral("%1.5").arg(++n));
    // A full table: 25 steps from 999 down to 975 and 24 limits from 1.25 to 24.25, one limit
    // fewer than steps.
    for (int i = 1; i <= 25; ++i)
        add("He3 Turbo Pump Speeds", QStringLiteral("PumpSpeedStep%1").arg(i), QString::number(1000 - i));
    for (int i = 1; i <= 24; ++i)
        add("He3 Turbo Pump Speeds", QStringLiteral("LimitTemp%1").arg(i), QStringLiteral("%1.25").arg(i));
    add("System", QStringLiteral("HardwareType"), QStringLiteral("CAN"));
    add("System", QStringLiteral("Debug"), QStringLiteral("1"));
    add("Special", QStringLiteral("ByPassHighVacuum"), QStringLiteral("1"));
    QByteArray file;
    for (const auto& [section, keys] : sections)
        file += "[" + section + "]\r\n" + keys;
    WriteFile(file);

    ASSERT_TRUE(LoadHe3Configuration());
    const Config& c = He3Config();
    n = 0;
    for (const Key& k : reals)
        EXPECT_EQ(k.field(c), ++n + 0.5) << k.key;
    for (const Key& k : integers)
        EXPECT_EQ(k.field(c), ++n) << k.key;
    for (const auto& t : texts)
        EXPECT_EQ(c.*t.field, QStringLiteral("text of ") + QString::fromLatin1(t.key));
    for (const auto& p : pidSets)
        for (int i = 0; i < p.count; ++i)
            EXPECT_EQ((c.*p.set)[i], ++n + 0.5) << p.section << " " << p.prefix << pidNames[i];
    ASSERT_EQ(c.NumPumpSpeedSteps, 25);
    EXPECT_EQ(c.FirstPumpSpeedStep, 999);
    EXPECT_EQ(c.LastPumpSpeedStep, 975);
    EXPECT_EQ(c.LimitTemps[1], 1.25);
    EXPECT_EQ(c.LimitTemps[24], 24.25);
    EXPECT_EQ(c.He3HardwareType, 2);
    // HardwareType=CAN makes the CAN one-shot set the active one.
    EXPECT_EQ(c.OneShotPIDParam, c.CANOneShotPIDParam);
    EXPECT_TRUE(c.DebugMode);
    EXPECT_TRUE(c.ByPassHighVacuum);
    EXPECT_TRUE(modal.Messages.isEmpty());
}

TEST_P(He3ConfigurationTest, ValueThatIsNoNumberRaises) {
    // A value that is no number aborts the load with EConvertError instead of keeping the default.
    WriteFile("[Stability]\nTimeLagForWithinRails=five\n");
    EXPECT_THROW(LoadHe3Configuration(), EConvertError);
}

// One value, one number: the comma an earlier install or an operator on
// German settings wrote reads on any machine, as the point does; a list keeps
// the comma as its separator, and a text that is no number stops the read
// naming the text.
TEST_P(He3ConfigurationTest, ANumberReadsWithAPointOrAComma) {
    // '#' becomes '.' or ',' so both files carry the same numbers. In the set-up string the comma
    // also separates items, so "4,5" splits into two fields and the element's value stays 0.
    for (const char separator : {'.', ','}) {
        SCOPED_TRACE(separator);
        ResetHe3Configuration();
        QByteArray file = "[Transition temperatures]\nOnPotTransPoint=0#45\n"
                          "[Start Circulating]\nMinimum Pressure Drop=-250#5\n"
                          "[He3 Turbo Pump Speeds]\nPumpSpeedStep2=60\nLimitTemp1=0#9\n"
                          "[CAN PID Parameters]\nOneShotPIDGain=1#5E-3\n"
                          "[PID Parameters]\nSlowPIDSetUpString=A 1 2 3 4#5\n";
        WriteFile(file.replace('#', separator));
        ASSERT_TRUE(LoadHe3Configuration());
        const THe3Configuration& c = He3Config();
        EXPECT_EQ(c.OnPotTransPoint, 0.45);
        EXPECT_EQ(c.MinimumPressureDrop, -250.5f);
        EXPECT_EQ(c.LimitTemps[1], 0.9);
        EXPECT_EQ(c.CANOneShotPIDParam[1], 0.0015);
        ASSERT_EQ(c.SlowPIDTPFs.size(), 1u);
        EXPECT_EQ(c.SlowPIDTPFs[0].dValue, separator == '.' ? 4.5 : 0.0) << "six fields: the group is skipped";
    }
    EXPECT_TRUE(modal.Messages.isEmpty());

    // With two commas the text is no number, and the error quotes it whole.
    WriteFile("[Transition temperatures]\nOnPotTransPoint=0,4,5\n");
    try {
        LoadHe3Configuration();
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'0,4,5' is not a valid floating point value"));
    }
}

struct SetUpCase {
    const char* text;
    bool ok;
    // Each element as four doubles, so parsed TPF entries compare with one EXPECT_EQ.
    std::vector<std::array<double, 4>> elements; // class, section, key, value
};

TEST_P(He3ConfigurationTest, SetUpStrings) {
    // A field that is no number makes the parse return false but still yields its element with 0
    // there. Too few fields give an all-zero element, and quoted names with comma separators are
    // read. An empty middle item adds a zero element, while an empty last item adds none.
    const SetUpCase cases[] = {
        {"A 1 2 3 4.5;B 5 6", true, {{1, 2, 3, 4.5}, {0, 0, 0, 0}}},
        {"A 1 x 3 4.5", false, {{1, 0, 3, 4.5}}},
        {"\"Gain A\",7,8,9,-0.5", true, {{7, 8, 9, -0.5}}},
        // An empty last item adds nothing: a zero element would send a zero
        // parameter to the host controller and change its tuning.
        {"A 1 2 3 4.5;", true, {{1, 2, 3, 4.5}}},
        {"A 1 2 3 4.5; ", true, {{1, 2, 3, 4.5}}},
        {"A 1 2 3 4.5;;B 5 6 7 8", true, {{1, 2, 3, 4.5}, {0, 0, 0, 0}, {5, 6, 7, 8}}},
    };
    for (const SetUpCase& c : cases) {
        SCOPED_TRACE(c.text);
        TPF_ARRAY list;
        EXPECT_EQ(ParseTPFList(QString::fromUtf8(c.text), list), c.ok);
        std::vector<std::array<double, 4>> got;
        for (const TPF& e : list)
            got.push_back({double(e.iClass), double(e.iSection), double(e.iKey), e.dValue});
        EXPECT_EQ(got, c.elements);
    }

    // An invalid set-up string still keeps the elements it could parse. Each invalid one raises
    // one notice naming its key and the file name.
    WriteFile("[PID Parameters]\nSlowPIDSetUpString=A 1 2 3 4\nFastPIDSetUpString=F 1 2 3 q\n"
              "LTPIDSetUpString=L 1 2 3 z\n");
    ASSERT_TRUE(LoadHe3Configuration());
    EXPECT_EQ(He3Config().SlowPIDTPFs.size(), 1u);
    EXPECT_EQ(He3Config().SlowPIDTPFs[0].dValue, 4.0);
    EXPECT_EQ(He3Config().FastPIDTPFs.size(), 1u);
    EXPECT_EQ(modal.Messages, (QStringList{"Invalid \"FastPIDSetUpString\" in Quelvo.cfg.",
                                           "Invalid \"LTPIDSetupString\" in Quelvo.cfg."}));
}

TEST_P(He3ConfigurationTest, MissingRegistryKeyOrFile) {
    // With no file, a warning says defaults are used, the program goes on, and the file is not
    // created.
    InitHe3Configuration();
    EXPECT_EQ(modal.Messages, QStringList{"Config file not found. Using defaults"});
    EXPECT_EQ(modal.Types.at(0), ui::mtWarning);
    EXPECT_FALSE(ui::ApplicationTerminated());
    EXPECT_FALSE(QFile::exists(path));

    modal.Messages.clear();
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    // Without the registry key, the load fails and termination is flagged even though a file
    // exists. Defaults stay, and no path is known, so ReadConfigValue finds nothing.
    ASSERT_TRUE(reg.DeleteKey(QString::fromLatin1(kHe3ConfigurationKey)));
    WriteFile("[System]\nPressureLimit=3\n");
    EXPECT_FALSE(LoadHe3Configuration());
    EXPECT_EQ(modal.Messages, QStringList{"Quelvo not properly installed. He3 Registry section missing."});
    EXPECT_TRUE(ui::ApplicationTerminated());
    EXPECT_EQ(He3Config().PressureLimit, 15);
    EXPECT_TRUE(He3Config().ConfigurationFilePath.isEmpty());
    EXPECT_EQ(ReadConfigValue(QStringLiteral("System"), QStringLiteral("PressureLimit")), QString());
}

TEST_P(He3ConfigurationTest, ReaderLeavesItsNoticesToTheProgram) {
    std::vector<THe3ConfigurationNotice> notices;
    // The sink replaces the program's boxes. The second read re-checks the set-up string kept from
    // the first, so InvalidSetUpString comes twice. With this sink nothing is shown and nothing
    // terminates.
    SetHe3ConfigurationNotices([&](const THe3ConfigurationNotice& n) { notices.push_back(n); });
    WriteFile("[PID Parameters]\nSlowPIDSetUpString=A 1 x 3 4.5\n");
    ASSERT_TRUE(LoadHe3Configuration());
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.DeleteKey(QString::fromLatin1(kHe3ConfigurationKey)));
    InitHe3Configuration();

    // The set-up string read before is the default of the second read.
    using N = THe3ConfigurationNotice;
    std::vector<N::TKind> kinds;
    for (const N& n : notices)
        kinds.push_back(n.Kind);
    EXPECT_EQ(kinds, (std::vector<N::TKind>{N::InvalidSetUpString, N::InstallationMissing, N::InvalidSetUpString,
                                            N::FileMissing}));
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[1].Text, "Quelvo not properly installed. He3 Registry section missing.");
    EXPECT_TRUE(modal.Messages.isEmpty());
    EXPECT_FALSE(ui::ApplicationTerminated());

    // Without a sink they reach no one but standard error.
    SetHe3ConfigurationNotices(nullptr);
    // Without a sink the load still fails, and neither the boxes nor the previous sink hear of it.
    EXPECT_FALSE(LoadHe3Configuration());
    EXPECT_TRUE(modal.Messages.isEmpty());
    EXPECT_EQ(notices.size(), 4u);
}

TEST_P(He3ConfigurationTest, FolderInPlaceOfTheFileGivesDefaults) {
    // A folder at the file's path reads as no file: the load fails and defaults stay.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.cfg")));
    SetRegistryPath(dir.filePath(QStringLiteral("folder.cfg")));
    EXPECT_FALSE(LoadHe3Configuration());
    EXPECT_EQ(He3Config().PressureLimit, 15);
}

TEST_P(He3ConfigurationTest, FileOthersCanChangeIsNotRead) {
    WriteFile("[System]\nPressureLimit=3\n");
    // A file writable by other users is refused on every path. Init shows one box. Later loads
    // fail without a box, reads return empty, writes throw, and an upgrade leaves the bytes alone.
    // With owner-only permissions the same file is read.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOther);
    InitHe3Configuration();
    EXPECT_EQ(He3Config().PressureLimit, 15);
    ASSERT_EQ(modal.Messages.size(), 1);
    EXPECT_TRUE(modal.Messages.at(0).startsWith("Config file refused: the file "));
    EXPECT_TRUE(modal.Messages.at(0).endsWith(" is writable by other users. Using defaults"));

    // The state machine's re-reads show no box (it would stop the engine), and
    // the other ways into the file refuse it too.
    EXPECT_FALSE(LoadHe3Configuration());
    EXPECT_FALSE(LoadHe3Configuration());
    EXPECT_EQ(modal.Messages.size(), 1);
    EXPECT_EQ(He3Config().PressureLimit, 15);
    EXPECT_EQ(ReadConfigValue(QStringLiteral("System"), QStringLiteral("PressureLimit")), QString());
    EXPECT_THROW(WriteConfigValue(QStringLiteral("System"), QStringLiteral("PressureLimit"), QStringLiteral("4")),
                 EIniFileException);
    const QByteArray old = "[Version Information]\r\nConfigUpdate=66306\r\n[Transition temperatures]\r\n"
                           "OnTurboPumpTransPoint=270\r\n";
    WriteFile(old);
    FixConfigFile(QStringLiteral("1.3.4.0"));
    EXPECT_EQ(FileBytes(), old);
    EXPECT_EQ(modal.Messages.size(), 1);
    WriteFile("[System]\nPressureLimit=3\n");

    modal.Messages.clear();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    InitHe3Configuration();
    EXPECT_EQ(He3Config().PressureLimit, 3);
    EXPECT_TRUE(modal.Messages.isEmpty());
}

TEST_P(He3ConfigurationTest, FileWithoutReadPermissionGivesDefaults) {
    // The superuser can read any file, so removing permissions would not stop the read.
    if (geteuid() == 0)
        GTEST_SKIP() << "the owner of every file can read it";
    WriteFile("[System]\nPressureLimit=3\n");
    QFile::setPermissions(path, QFileDevice::Permissions());
    EXPECT_FALSE(LoadHe3Configuration());
    EXPECT_EQ(He3Config().PressureLimit, 15);
}

TEST_P(He3ConfigurationTest, WriteLeavesHistoryCommentAndRefusesLineBreaks) {
    // Section names match case-insensitively. A changed value is followed by a history comment
    // holding the old value. A new key goes after the section's last key, before the blank line.
    WriteFile("[System]\r\nPressureLimit=15\r\n\r\n[Special]\r\nTestHeaterLevel=1\r\n");
    WriteConfigValue(QStringLiteral("system"), QStringLiteral("PressureLimit"), QStringLiteral("12"));
    WriteConfigValue(QStringLiteral("System"), QStringLiteral("HeaterResistanceLo"), QStringLiteral("130"));
    EXPECT_EQ(FileBytes(), QByteArray("[System]\r\nPressureLimit=12\r\n"
                                      "; PressureLimit" +
                                      Stamp() +
                                      "15\r\n"
                                      "HeaterResistanceLo=130\r\n\r\n[Special]\r\nTestHeaterLevel=1\r\n"));
    EXPECT_EQ(ReadConfigValue(QStringLiteral("SYSTEM"), QStringLiteral("pressurelimit")), QStringLiteral("12"));

    const QByteArray before = FileBytes();
    // A line break in a value or key, or a key starting with '[', could add keys or sections. Each
    // one throws and leaves the file's bytes unchanged.
    const QString bad[][2] = {
        {"PressureLimit", "1\r\nDebug=1"}, {"PressureLimit", "1\n[Other]"}, {" [Other]", "1"}, {"[Other]", "1"},
        {"Pressure\nLimit", "1"},
    };
    for (const auto& b : bad)
        EXPECT_THROW(WriteConfigValue(QStringLiteral("System"), b[0], b[1]), EIniFileException) << b[1].toStdString();
    EXPECT_EQ(FileBytes(), before);
}

// An option file at ConfigUpdate 66306 with comments, blank lines, a relative table path and odd
// spacing, all of which must survive an upgrade.
const QByteArray kOldFile = "; Quelvo option file\r\n"
                            "[Version Information]\r\n"
                            "ConfigUpdate=66306\r\n"
                            "\r\n"
                            "[Transition temperatures]\r\n"
                            "; pump points\r\n"
                            "OffTurboPumpTransPoint=300\r\n"
                            "OnTurboPumpTransPoint=270\r\n"
                            "\r\n"
                            "[User Thermometer]\r\n"
                            "UserBridgeChannelNo=4\r\n"
                            "SecondaryUserBridgeChannelNo=3\r\n"
                            "Field Corrections Table File=Tables\\fc.tbl\r\n"
                            "[Other]\r\n"
                            "Key = keeps  its spacing \r\n";

TEST_P(He3ConfigurationTest, UpgradeOfAnOldFile) {
    // The upgrade changes both pump points, swaps the two channel numbers and cuts the table path
    // to its file name. Each change gets a history comment after the section's last key, and
    // ConfigUpdate becomes 66308. The other section's spacing and comments stay as they were.
    WriteFile(kOldFile);
    FixConfigFile(QStringLiteral("1.3.4.0"));
    const QByteArray stamp = Stamp();
    EXPECT_EQ(FileBytes(), QByteArray("; Quelvo option file\r\n"
                                      "[Version Information]\r\n"
                                      "ConfigUpdate=66308\r\n"
                                      "; ConfigUpdate" +
                                      stamp +
                                      "66306\r\n"
                                      "\r\n"
                                      "[Transition temperatures]\r\n"
                                      "; pump points\r\n"
                                      "OffTurboPumpTransPoint=290\r\n"
                                      "OnTurboPumpTransPoint=280\r\n"
                                      "; OffTurboPumpTransPoint" +
                                      stamp +
                                      "300\r\n"
                                      "; OnTurboPumpTransPoint" +
                                      stamp +
                                      "270\r\n"
                                      "\r\n"
                                      "[User Thermometer]\r\n"
                                      "UserBridgeChannelNo=3\r\n"
                                      "SecondaryUserBridgeChannelNo=4\r\n"
                                      "Field Corrections Table File=fc.tbl\r\n"
                                      "; UserBridgeChannelNo" +
                                      stamp +
                                      "4\r\n"
                                      "; SecondaryUserBridgeChannelNo" +
                                      stamp +
                                      "3\r\n"
                                      "; Field Corrections Table File" +
                                      stamp +
                                      "Tables\\fc.tbl\r\n"
                                      "[Other]\r\n"
                                      "Key = keeps  its spacing \r\n"));

    // Upgraded once: the same version changes nothing.
    const QByteArray upgraded = FileBytes();
    // The file is already at 66308, so a second run leaves it byte for byte.
    FixConfigFile(QStringLiteral("1.3.4.0"));
    EXPECT_EQ(FileBytes(), upgraded);
}

TEST_P(He3ConfigurationTest, UpgradeFromTheCurrentLayoutOnlyStampsTheVersion) {
    // From 66307 only ConfigUpdate changes; here the table path, absolute this time, is left
    // alone.
    QByteArray file = kOldFile;
    file.replace("ConfigUpdate=66306", "ConfigUpdate=66307");
    file.replace("Tables\\fc.tbl", "C:\\Tables\\fc.tbl");
    WriteFile(file);
    FixConfigFile(QStringLiteral("1.3.4.0"));
    QByteArray expected = file;
    expected.replace("ConfigUpdate=66307\r\n", "ConfigUpdate=66308\r\n; ConfigUpdate" + Stamp() + "66307\r\n");
    EXPECT_EQ(FileBytes(), expected);

    // A version that cannot be read upgrades nothing.
    const QByteArray before = FileBytes();
    // Neither "unknown" nor the three-number "1.2" is a readable version, so both calls leave the
    // file unchanged.
    FixConfigFile(QStringLiteral("unknown"));
    FixConfigFile(QStringLiteral("1.2"));
    EXPECT_EQ(FileBytes(), before);
}

// Global so the plain function handler can fill it; cleared before use.
QStringList g_warnings;
void CollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg)
        g_warnings << text;
}

TEST_P(He3ConfigurationTest, UpgradeOnAFullDiskKeepsTheFileAndSaysWhy) {
    WriteFile(kOldFile);
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(CollectWarnings);
    {
        // The limit is the file's current size, so any longer write fails. The file keeps its old
        // bytes, and a Qt warning names the reason. The previous handler is restored before the
        // checks so failures print normally.
        testing_support::ScopedFileSizeLimit full(kOldFile.size());
        FixConfigFile(QStringLiteral("1.3.4.0"));
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(FileBytes(), kOldFile);
    ASSERT_FALSE(g_warnings.isEmpty());
    EXPECT_EQ(g_warnings.first(),
              QStringLiteral("Config file not upgraded: Cannot write %1: File too large").arg(path));

    // Room again: the next start upgrades.
    FixConfigFile(QStringLiteral("1.3.4.0"));
    // With the limit gone, the same call upgrades.
    EXPECT_TRUE(FileBytes().contains("ConfigUpdate=66308\r\n"));
}

TEST_P(He3ConfigurationTest, NoUpgradeWithoutAFile) {
    // With no file nothing is created; with an empty path no file appears in the folder.
    FixConfigFile(QStringLiteral("1.3.4.0"));
    EXPECT_FALSE(QFile::exists(path));

    SetRegistryPath(QString());
    FixConfigFile(QStringLiteral("1.3.4.0"));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

} // namespace

// Instantiates every TEST_P above over the fixture's parameter, so each test runs under both the
// pinned and the hostile regional settings.
QUELVO_UNDER_BOTH_SETTINGS(He3ConfigurationTest);
