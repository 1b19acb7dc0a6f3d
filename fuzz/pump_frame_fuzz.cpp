// Answers of the two pump controller protocols: any bytes are checked
// against every command's legal answer, and the data of an answer that
// passes is taken apart, without reading outside the answer.

#include "fuzz/fuzz_support.h"
#include "he3hardware/navigator_pump_language.h"
#include "he3hardware/pump_language.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray answer = fuzz_support::Bytes(data, size);
    for (int i = 0; i < kPumpCommandCount; ++i) {
        const int result = VerifyPumpAnswer(answer, LegalPumpAnswer(i));
        FUZZ_CHECK(result >= 0 && result <= 4);
        (void)PumpAnswerErrorText(result);
    }
    TWriteSettingsRecord record;
    TextToSettingsRecord(answer, record);
    (void)SettingsRecordToText(record);

    for (int i = 0; i < kNavigatorCommandCount; ++i) {
        const navigator::TLegalPumpAnswer& legal = NavigatorLegalAnswer(i);
        const int result = VerifyNavigatorAnswer(answer, legal);
        FUZZ_CHECK(result >= 0 && result <= 4);
        (void)ExtractNavigatorData(answer, legal);
    }
    try {
        (void)FrameNavigatorCommand(answer);
    } catch (const Exception&) {
    }
    return 0;
}
