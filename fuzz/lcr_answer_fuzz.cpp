// Answers of the LCR meter as its driver reads them, through the GPIB
// library stand-in (its meter answers what the target gives it; no thread
// runs). The first byte picks the answer, the rest (up to a NUL) is it:
//   0: the identity: the meter is taken exactly when the answer holds
//      "HEWLETT-PACKARD,4263B", else the creation raises its message with
//      the answer;
//   1: a reading (FETC?): item 1 of the list times 1e9 is Cp, item 2 is D;
//      an item that is missing or no number is a conversion error and
//      leaves the last reading as it was.

#include "fuzz/fuzz_support.h"
#include "gasmonitor/gpib_library.h"
#include "gasmonitor/lcr_gpib.h"
#include "platform/dynamic_library.h"
#include "platform/list_text.h"
#include "platform/number_text.h"

#include <cmath>
#include <memory>

namespace {

class TMeterStandIn {
public:
    static TMeterStandIn& Instance() {
        static TMeterStandIn meter;
        return meter;
    }
    void Reset() {
        m_Reset();
        // An answer that is not there fails at once instead of after a second.
        m_SetTimeoutMs(0);
    }
    void (*SetIdentity)(const char*) = nullptr;
    void (*AddFetchAnswer)(const char*) = nullptr;

private:
    TMeterStandIn() {
        fuzz_support::UseStandIns();
        if (!gpib::BindGpibLibrary().isEmpty() || !gpib::GpibEntryPoints() || !m_lib.Load(gpib::GpibLibraryPath()))
            throw ELCRCommError(QStringLiteral("no GPIB library stand-in at ") + gpib::GpibLibraryPath());
        m_Reset = m_lib.Require<void (*)()>("GpibSim_Reset");
        m_SetTimeoutMs = m_lib.Require<void (*)(int)>("GpibSim_SetTimeoutMs");
        SetIdentity = m_lib.Require<void (*)(const char*)>("GpibSim_SetIdentity");
        AddFetchAnswer = m_lib.Require<void (*)(const char*)>("GpibSim_AddFetchAnswer");
    }

    platform::DynamicLibrary m_lib;
    void (*m_Reset)() = nullptr;
    void (*m_SetTimeoutMs)(int) = nullptr;
};

void Identity(const QByteArray& answer) {
    TMeterStandIn& meter = TMeterStandIn::Instance();
    meter.SetIdentity(answer.constData());
    // The meter ends its answer with a line feed.
    const QString received = QString::fromLatin1(answer + '\n');
    try {
        const auto driver = TLCRGPIB::CreateAndInit(17, 0.0);
        FUZZ_CHECK(received.contains(QLatin1String("HEWLETT-PACKARD,4263B")));
        FUZZ_CHECK(!driver->Started());
    } catch (const ELCRCommError& e) {
        FUZZ_CHECK(!received.contains(QLatin1String("HEWLETT-PACKARD,4263B")));
        FUZZ_CHECK(e.Message() ==
                   QStringLiteral("Identity of meter not confirmed.  Expected \"HEWLETT-PACKARD,4263B\" but got \"") +
                       received + QLatin1Char('"'));
    }
}

void Reading(const QByteArray& answer) {
    TMeterStandIn& meter = TMeterStandIn::Instance();
    static std::unique_ptr<TLCRGPIB> driver;
    if (!driver)
        driver = TLCRGPIB::CreateAndInit(17, 0.0);
    double stamp = 0;
    const double oldCp = driver->GetLastReading(stamp);
    const double oldD = driver->GetLastDissipation();
    (void)driver->MeasReady(); // no reading waiting before this one

    const QStringList items = platform::ReadListText(QString::fromLatin1(answer));
    const auto cp = platform::TryParseDouble(items.value(1), QLatin1Char('.'));
    const auto d = platform::TryParseDouble(items.value(2), QLatin1Char('.'));
    meter.AddFetchAnswer(answer.constData());
    driver->SendStr(QStringLiteral("FETC?"));
    bool converted = true;
    try {
        driver->ReadMeasurement();
    } catch (const EConvertError&) {
        converted = false;
    } catch (const ELCRCommError&) {
        // An empty answer: the meter sent nothing to read.
        FUZZ_CHECK(answer.isEmpty());
        return;
    }
    FUZZ_CHECK(converted == (cp && d));
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    if (!converted) {
        FUZZ_CHECK(same(driver->GetLastReading(stamp), oldCp) && same(driver->GetLastDissipation(), oldD));
        FUZZ_CHECK(!driver->MeasReady());
        return;
    }
    FUZZ_CHECK(same(driver->GetLastReading(stamp), *cp * 1e9) && same(driver->GetLastDissipation(), *d));
    FUZZ_CHECK(driver->MeasReady());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    TMeterStandIn::Instance().Reset();
    QByteArray answer = fuzz_support::Bytes(data + 1, size - 1);
    if (answer.contains('\0'))
        answer.truncate(answer.indexOf('\0'));
    // One read takes the whole answer (the driver reads up to 2048 bytes).
    answer.truncate(2000);
    if (data[0] % 2 == 0)
        Identity(answer);
    else
        Reading(answer);
    return 0;
}
