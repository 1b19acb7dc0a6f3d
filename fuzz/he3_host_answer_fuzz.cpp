// Answers of the host controller's helium-3 expansion card and bridge as the
// host-bus back-end reads them, through the host library stand-in. The first
// byte picks the reading, the rest (up to a NUL) is the answer. Each reading
// is checked against what the answer says:
//   "$EXP_AIN?"   less its last character, rounded: the pressure table's
//                 value there; any error reads as 0;
//   "$EXP_DAC?"   less its last character: the heater table's value there;
//                 no number is a conversion error;
//   "$EXP_SETPT?" less its last character as a list: field 0 the set point
//                 (no number: -1), field 1 kept for the next write (no number: 0);
//   "$EXP_SOL?"   bypass valve open when the first character is "0", supply
//                 valve when the third is;
//   "$EXP_PID?"   on unless the first character is "0";
//   "BRIDGE?"     field 5 up to its ";" is the excitation; too few fields a
//                 list error, no number a conversion error;
//   "$QSM_RD? 3"  the integer before the first ";" (no number: an error);
//   "MONTIME?"    the integer before the first ";" or blank, 0 when no number;
//   "MAPDAT?"     (one transfer) field 1 of the text before the first ";"
//                 halved less one is the bridge channel; no number: channel 1.
// The back-end is made once, on a registry whose install folder holds no
// pump library (the pump is then reported failed; the host side works).

#include "fuzz/fuzz_support.h"
#include "fuzz/host_standin.h"
#include "he3hardware/he3_gpib.h"
#include "platform/list_text.h"
#include "platform/number_text.h"
#include "platform/registry.h"
#include "platform/windows1252.h"

#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <optional>

namespace {

class TFuzzGpib : public THe3_GPIB {
public:
    void WriteLogComment(const QString&) override {}
    using THe3_GPIB::EnhancedBridgeBoardDetected;
    using THe3_GPIB::m_bBypassValve;
    using THe3_GPIB::m_bHe3PIDEnabled;
    using THe3_GPIB::m_bSupplyValve;
    using THe3_GPIB::m_iBridgeChannel;
    using THe3_GPIB::m_sHe3SetPointParam;
    using THe3_GPIB::ReadMappedBridgeChannel;
};

TFuzzGpib& Backend() {
    static std::unique_ptr<TFuzzGpib> backend = [] {
        const QString folder = fuzz_support::WorkFolder() + QStringLiteral("/install");
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        reg.OpenKey(QStringLiteral("SOFTWARE\\Veltrane\\He3\\Configuration"), true);
        reg.WriteString(QStringLiteral("OptionDir"), folder);
        fuzz_support::THostStandIn::Instance().Reset();
        auto made = std::make_unique<TFuzzGpib>();
        // Without a configuration file the tables are the built-in ones.
        made->ReadAuxiliaryTables(folder + QStringLiteral("/none.ini"));
        return made;
    }();
    return *backend;
}

std::optional<double> Real(const QString& text) { return platform::TryParseDouble(text, QLatin1Char('.')); }

QString LessLast(const QString& answer) { return answer.left(answer.size() - 1); }

template <class Read>
bool Raises(Read read) {
    try {
        read();
        return false;
    } catch (const EConvertError&) {
        return true;
    } catch (const EListError&) {
        return true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    TFuzzGpib& hw = Backend();
    fuzz_support::THostStandIn& host = fuzz_support::THostStandIn::Instance();
    host.Reset();
    hw.m_bReadNow = true;
    QByteArray raw = fuzz_support::Bytes(data + 1, size - 1);
    if (raw.contains('\0'))
        raw.truncate(raw.indexOf('\0'));
    const QString answer = platform::FromWindows1252(raw.left(2048));
    host.QueueAnswer(raw);

    switch (data[0] % 9) {
    case 0: {
        const auto v = Real(LessLast(answer));
        const double adc = v && std::isfinite(*v) ? std::nearbyint(*v) : 0.0;
        FUZZ_CHECK(float(hw.GetHe3Pressure()) == float(hw.PressureTable().GetY(adc)));
        break;
    }
    case 1: {
        const auto v = Real(LessLast(answer));
        double current = 0;
        const bool raised = Raises([&] { current = hw.GetHe3HeaterCurrent(); });
        FUZZ_CHECK(raised == !v);
        FUZZ_CHECK(!v || float(current) == float(hw.HeaterCurrentTable().GetY(*v)));
        break;
    }
    case 2: {
        const QStringList f = platform::ReadListText(LessLast(answer));
        auto single = [&](int i, double otherwise) {
            const auto v = f.size() > i ? Real(f[i]) : std::nullopt;
            return v && std::fabs(*v) <= double(std::numeric_limits<float>::max()) ? float(*v) : float(otherwise);
        };
        const double value = hw.GetHe3TempSetPoint();
        const float expected = single(0, -1.0);
        FUZZ_CHECK(float(value) == expected || (std::isnan(value) && std::isnan(expected)));
        const float param = single(1, 0.0);
        FUZZ_CHECK(hw.m_sHe3SetPointParam == param || (std::isnan(param) && std::isnan(hw.m_sHe3SetPointParam)));
        break;
    }
    case 3:
        host.QueueAnswer(raw);
        host.QueueAnswer(raw);
        FUZZ_CHECK(hw.GetHe3ByPassValveOpen() == (answer.size() > 0 && answer[0] == QLatin1Char('0')));
        FUZZ_CHECK(hw.GetHe3SupplyValveOpen() == (answer.size() > 2 && answer[2] == QLatin1Char('0')));
        (void)hw.He3HardwareTest();
        break;
    case 4: {
        const QStringList f = platform::ReadListText(answer);
        const auto v = f.size() >= 6 ? Real(f[5].section(QLatin1Char(';'), 0, 0)) : std::nullopt;
        float excitation = 0;
        bool raised = false;
        try {
            raised = Raises([&] { excitation = hw.GetHe3ThermometerExcitation(); });
        } catch (const EOverflow&) {
            // A value past single precision: the reading's own error.
            FUZZ_CHECK(v && std::fabs(*v) > double(std::numeric_limits<float>::max()));
            break;
        }
        FUZZ_CHECK(raised == !v);
        FUZZ_CHECK(!v || excitation == float(*v) || (std::isnan(excitation) && std::isnan(*v)));
        break;
    }
    case 5: {
        const auto v = platform::TryParseInt(answer.section(QLatin1Char(';'), 0, 0));
        bool enhanced = false;
        FUZZ_CHECK(Raises([&] { enhanced = hw.EnhancedBridgeBoardDetected(); }) == !v);
        FUZZ_CHECK(!v || enhanced == ((*v & 0xF0) != 0xF0));
        break;
    }
    case 6: {
        qsizetype end = 0;
        while (end < answer.size() && answer[end] != QLatin1Char(';') && answer[end] != QLatin1Char(' '))
            ++end;
        FUZZ_CHECK(hw.TimeTempHe3Stable() == platform::TryParseInt(answer.left(end)).value_or(0));
        break;
    }
    case 7: {
        const QStringList f = platform::ReadListText(answer.section(QLatin1Char(';'), 0, 0));
        const auto item = f.size() > 1 ? platform::TryParseInt(f[1]) : std::nullopt;
        const bool ok = hw.ReadMappedBridgeChannel();
        FUZZ_CHECK(ok == item.has_value());
        FUZZ_CHECK(hw.m_iBridgeChannel == (item ? quint8(*item / 2 - 1) : quint8(1)));
        break;
    }
    default: {
        // An empty answer keeps the last reading.
        const bool before = hw.m_bHe3PIDEnabled;
        FUZZ_CHECK(hw.GetHe3PIDEnabled() == (answer.isEmpty() ? before : answer[0] != QLatin1Char('0')));
        break;
    }
    }
    return 0;
}
