// Answers of the helium-3 CAN module as both CAN back-ends read them
// (TCANHe3Module), through the CAN library stand-in: the library the
// programs load, from the build's program folder, whose module answers the
// read with what the target gives it. The input:
//   byte 0: the reading (kReadings below);
//   byte 1: how the library answers: 0 done with the bytes that follow (0 to
//           256 of them: short, long, a float that is no number...), 1 an
//           SDO abort, 2 not completed, 3 done with the module's own value
//           turned into a float that is no number;
//   the rest: the answer's bytes.
// What the readers promise: a value is taken only from a transfer that is
// done and brings exactly the object's width, and a float only when it is a
// number; anything else is a failed read (nothing, the last good value, the
// reading's stand-in value), never a silent value.

#include "fuzz/fuzz_support.h"
#include "he3hardware/can_driver.h"
#include "he3hardware/can_he3_module.h"
#include "platform/dynamic_library.h"
#include "platform/errors.h"
#include "standins/nodara/testing/nodara_sim_control.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

using namespace he3can;

namespace {

constexpr std::size_t kMaxAnswer = 256;
constexpr std::int16_t kAbort = 4;
constexpr std::int16_t kNotCompleted = 10;
constexpr std::uint32_t kSomeAbortCode = 0x08000020;

// A back-end as the module reports into it.
class TOwner : public THe3_Base {
public:
    void WriteLogComment(const QString&) override {}
    float LastHe3Temperature() const { return m_sLastHe3Temp; }
    double& Pressure() { return m_dHe3Pressure; }
    double& HeaterCurrent() { return m_dHe3HeaterCurrent; }
};

struct TAnswer {
    int kind = 0; // byte 1
    QByteArray bytes;
    // The value of a done answer of exactly width bytes; a float also a number.
    template <typename T>
    std::optional<T> Expected() const {
        if (kind != 0 || bytes.size() != qsizetype(sizeof(T)))
            return std::nullopt;
        T value;
        std::memcpy(&value, bytes.constData(), sizeof(T));
        if constexpr (std::is_floating_point_v<T>)
            if (std::isnan(value))
                return std::nullopt;
        return value;
    }
};

class TModuleStandIn {
public:
    // Never destroyed: the library stays loaded to the end, as in the
    // programs (unloaded at exit, the pool of its own C++ runtime would count
    // as a leak).
    static TModuleStandIn& Instance() {
        static TModuleStandIn* const standIn = new TModuleStandIn;
        return *standIn;
    }

    // The next read of the object answers as the input says.
    void Answer(TCANObject obj, const TAnswer& answer) {
        m_sim->ClearFaults();
        m_sim->ClearLog();
        switch (answer.kind) {
        case 0:
            m_sim->InjectAnswer(kModuleNode, obj.index, obj.sub,
                                reinterpret_cast<const std::uint8_t*>(answer.bytes.constData()),
                                static_cast<std::uint16_t>(answer.bytes.size()), 1);
            break;
        case 1: m_sim->InjectFault(kModuleNode, obj.index, obj.sub, kAbort, kSomeAbortCode, 1); break;
        case 2: m_sim->InjectFault(kModuleNode, obj.index, obj.sub, kNotCompleted, 0, 1); break;
        default: m_sim->InjectNoNumber(kModuleNode, obj.index, obj.sub, 1); break;
        }
    }

    TOwner Owner;
    std::unique_ptr<TCANHe3Module> Module;

private:
    TModuleStandIn() {
        fuzz_support::UseStandIns();
        qunsetenv("NODARA_SIM_DIR"); // the network in memory, nothing written
        m_sim = std::make_unique<nodara_testing::SimControl>(CAN_Device::LibraryPath());
        if (m_sim->Reset() != 0)
            throw ELibraryError(QStringLiteral("the CAN library stand-in does not reset"));
        Module = std::make_unique<TCANHe3Module>(Owner, QStringLiteral("He3 PID status failure"));
        if (!Module->Connect())
            throw ELibraryError(Owner.m_sErrorMessage);
        Owner.m_bReadNow = true;
    }

    std::unique_ptr<nodara_testing::SimControl> m_sim;
};

bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The typed reads: exactly the promised value, or nothing.
template <typename T>
void TypedRead(TCANObject obj, const TAnswer& answer,
               std::optional<T> (TCANHe3Module::*read)(TCANObject, std::uint8_t)) {
    TModuleStandIn& s = TModuleStandIn::Instance();
    s.Answer(obj, answer);
    const std::optional<T> value = ((*s.Module).*read)(obj, kModuleNode);
    if (answer.kind == 3) {
        // The module's own value turned into the bits of a float that is no
        // number: no reading as a float, some number as an integer.
        FUZZ_CHECK(!value || !std::is_floating_point_v<T>);
        return;
    }
    const std::optional<T> expected = answer.Expected<T>();
    FUZZ_CHECK(value.has_value() == expected.has_value());
    if (value)
        FUZZ_CHECK(Same(double(*value), double(*expected)));
}

void TextRead(const TAnswer& answer) {
    TModuleStandIn& s = TModuleStandIn::Instance();
    s.Answer(objPumpErrorText, answer);
    const std::optional<QString> text = s.Module->ReadText(objPumpErrorText);
    if (answer.kind == 1 || answer.kind == 2) {
        FUZZ_CHECK(!text);
        return;
    }
    FUZZ_CHECK(text.has_value());
    if (answer.kind == 0) {
        const qsizetype end = answer.bytes.indexOf('\0');
        FUZZ_CHECK(*text == QString::fromLatin1(end < 0 ? answer.bytes : answer.bytes.left(end)));
    }
}

// The helium-3 temperature fails soft: a failed read answers the last good
// temperature, never the answer's bytes or a NaN.
void He3Temperature(const TAnswer& answer) {
    TModuleStandIn& s = TModuleStandIn::Instance();
    const float lastGood = s.Owner.LastHe3Temperature();
    s.Answer(objHe3Temperature, answer);
    bool ok = false;
    const float value = s.Module->He3Temperature(&ok);
    const std::optional<float> expected = answer.Expected<float>();
    FUZZ_CHECK(ok == expected.has_value());
    FUZZ_CHECK(!std::isnan(value));
    FUZZ_CHECK(Same(value, expected ? *expected : lastGood));
}

// Readings that keep their cached value when a read fails.
void CachedReading(TCANObject obj, const TAnswer& answer, double& cache, float (TCANHe3Module::*read)(), double scale) {
    TModuleStandIn& s = TModuleStandIn::Instance();
    const double before = cache;
    s.Answer(obj, answer);
    const float value = ((*s.Module).*read)();
    const std::optional<float> expected = answer.Expected<float>();
    FUZZ_CHECK(Same(value, float(expected ? double(*expected) * scale : before)));
    FUZZ_CHECK(expected || !std::isnan(value) || std::isnan(before));
}

// The sample heater's resistance: 0 when the module gives none.
void HeaterResistance(const TAnswer& answer) {
    TModuleStandIn& s = TModuleStandIn::Instance();
    s.Answer(objHeaterResistance, answer);
    const double value = s.Module->HeaterResistance();
    const std::optional<float> expected = answer.Expected<float>();
    FUZZ_CHECK(Same(value, expected ? double(*expected) : 0.0));
}

void Read(std::uint8_t which, const TAnswer& answer) {
    TModuleStandIn& s = TModuleStandIn::Instance();
    TOwner& o = s.Owner;
    switch (which % 10) {
    case 0: TypedRead<float>(objHe3SetPointInForce, answer, &TCANHe3Module::ReadF32); break;
    case 1: TypedRead<std::uint8_t>(objHe3Status, answer, &TCANHe3Module::ReadU8); break;
    case 2: TypedRead<std::uint16_t>(objThermometerValid, answer, &TCANHe3Module::ReadU16); break;
    case 3: TypedRead<std::uint32_t>(objPumpSpeed, answer, &TCANHe3Module::ReadU32); break;
    case 4: TypedRead<std::int32_t>(objPumpCurrent, answer, &TCANHe3Module::ReadS32); break;
    case 5: TextRead(answer); break;
    case 6: He3Temperature(answer); break;
    case 7: CachedReading(objHe3Pressure, answer, o.Pressure(), &TCANHe3Module::He3Pressure, 1.0); break;
    case 8: CachedReading(objHeaterCurrent, answer, o.HeaterCurrent(), &TCANHe3Module::He3HeaterCurrent, 1000.0); break;
    default: HeaterResistance(answer); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    TAnswer answer;
    answer.kind = data[1] % 4;
    answer.bytes = fuzz_support::Bytes(data + 2, std::min(size - 2, kMaxAnswer));
    Read(data[0], answer);
    return 0;
}
