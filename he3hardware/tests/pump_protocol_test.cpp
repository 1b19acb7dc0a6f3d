// Frames, answer checks and data of the two pump controller protocols.

#include "he3hardware/navigator_pump_language.h"
#include "he3hardware/pump_language.h"
#include "platform/testing/hostile_settings.h"

#include <gtest/gtest.h>

namespace {

// Checks both pump protocols against fixed bytes: framing with check characters, answer check
// codes and their texts, and the data and settings records that answers carry. Bytes keeps each
// value's low byte through the char cast, and Navigator builds an expected frame from its text and
// two check characters. Every TEST_P runs once for each parameter that the macros at the end
// instantiate.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// STX 0x80, text, ETX, then the check characters.
QByteArray Navigator(const char* text, const char* check) { return Bytes({0x02, 0x80}) + text + Bytes({0x03}) + check; }

class PumpLanguage : public testing_support::HostileSettingsTest {};

// The check byte brings the byte sum of the frame to a multiple of 256, as in 0x41 + 0xBF = 0x100.
TEST_P(PumpLanguage, FramesCarryAnAdditiveCheckByte) {
    const struct {
        int index;
        QByteArray frame;
    } cases[] = {
        {pcStart, Bytes({0x41, 0xBF})},         {pcStop, Bytes({0x42, 0xBE})},
        {pcApplySettings, Bytes({0x44, 0xBC})}, {pcReadSettings, Bytes({0x47, 0xB9})},
        {pcReadStatus, Bytes({0x49, 0xB7})},    {pcReadConditions, Bytes({0x4A, 0xB6})},
        {pcReadCounters, Bytes({0x4B, 0xB5})},
    };
    // For the data frame, 0x48 ('H') + 0x00 + 0x10 + 0xA8 = 0x100, so the zero byte still counts
    // in the sum.
    for (const auto& c : cases)
        EXPECT_EQ(AppendPumpChecksum(QByteArray(1, PumpLetter(c.index))).toHex(' '), c.frame.toHex(' ')) << c.index;
    // Data bytes, including zeros, are part of the sum.
    EXPECT_EQ(AppendPumpChecksum(Bytes({'H', 0x00, 0x10})), Bytes({'H', 0x00, 0x10, 0xA8}));
}

TEST_P(PumpLanguage, AnswerChecksAndTheirTexts) {
    const struct {
        int index;
        QByteArray answer;
        int code;
        const char* text;
    } cases[] = {
        {pcStart, Bytes({0x06, 0xFA}), 0, "No error verifying answer"},
        {pcStart, QByteArray(), 1, "No answer returned"},
        {pcStart, Bytes({0x06, 0xFA, 0x00}), 2, "Wrong answer length"},
        {pcReadStatus, Bytes({0x03, 0x00}), 3, "CRC check failed"},
        {pcStart, Bytes({0x15, 0xEB}), 4, "Wrong answer"},
        {pcReadStatus, Bytes({0x15, 0xEB}), 0, "No error verifying answer"}, // any status byte
        {pcReadConditions, Bytes({0x66, 0xFF, 0x50, 0x1E, 0x2D}), 0, "No error verifying answer"},
    };
    // Code 4 is a frame whose sum is right but whose content is wrong: a start needs 0x06 first,
    // so 0x15 0xEB fails, while a status read takes any first byte. The five condition bytes sum
    // to 0x200.
    for (const auto& c : cases) {
        const int code = VerifyPumpAnswer(c.answer, LegalPumpAnswer(c.index));
        EXPECT_EQ(code, c.code) << c.answer.toHex(' ').constData();
        EXPECT_EQ(PumpAnswerErrorText(code), QString::fromLatin1(c.text));
    }
}

// Each small field takes one byte and booleans are written as 1, while RunUpTime takes four bytes
// lowest first, so 0x01020304 becomes 04 03 02 01.
TEST_P(PumpLanguage, SettingsRecordIsTenLittleEndianBytes) {
    TWriteSettingsRecord r;
    r.SpeedThreshold = 80;
    r.RunUpTime = 0x01020304;
    r.DeadTime = true;
    r.CtrlOffR2 = 7;
    r.SoftStartMode = true;
    r.RegCurrent = 60;
    r.SetSpeed = 75;
    const QByteArray text = SettingsRecordToText(r);
    EXPECT_EQ(text, Bytes({80, 4, 3, 2, 1, 1, 7, 1, 60, 75}));

    // A "G" answer: two leading bytes, the record, the check byte.
    TWriteSettingsRecord back;
    // Decoding skips the two leading bytes and the trailing check byte, so encoding the decoded
    // record again gives the same ten bytes.
    TextToSettingsRecord(AppendPumpChecksum(Bytes({'G', 0x0A}) + text), back);
    EXPECT_EQ(SettingsRecordToText(back), text);
}

class NavigatorPumpLanguage : public testing_support::HostileSettingsTest {};

// The check is the XOR of 0x80, the text and ETX, with STX left out, written as two upper-case hex
// digits. The bytes of "00011" XOR to 0x30, then with 0x80 to 0xB0, then with 0x03 to 0xB3. In the
// last case the speed 60 * 1000 / 60 = 1000 becomes "001000".
TEST_P(NavigatorPumpLanguage, FramesEndInAnXorCheckOfTwoUpperCaseDigits) {
    const struct {
        QByteArray text;
        QByteArray frame;
    } cases[] = {
        {NavigatorCommandText(ncStartStop) + "1", Navigator("00011", "B3")},
        {NavigatorCommandText(ncStartStop) + "0", Navigator("00010", "B2")},
        {NavigatorCommandText(ncSetUp) + "0", Navigator("00810", "BA")},
        {NavigatorCommandText(ncReadStatus), Navigator("2050", "84")},
        {NavigatorCommandText(ncWriteSpeed) + NavigatorNumberText(60 * 1000 / 60), Navigator("1201001000", "80")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameNavigatorCommand(c.text), c.frame) << c.text.constData();
}

// Extraction does not depend on verification. The text after the four-character echo comes back
// even when the check or the echo fails, but not for an empty answer or one of the wrong size.
TEST_P(NavigatorPumpLanguage, AnswerChecksAndData) {
    const auto& status = NavigatorLegalAnswer(ncReadStatus);
    const auto& write = NavigatorLegalAnswer(ncStartStop);
    const QByteArray goodRead = FrameNavigatorCommand("2050000005");
    const QByteArray goodWrite = FrameNavigatorCommand(Bytes({0x06}));
    const QByteArray refused = FrameNavigatorCommand(Bytes({0x15}));
    const QByteArray upperCase = FrameNavigatorCommand("205000000:"); // check "8E"
    // Only the two check digits are lowered, and the expected code 3 shows that the check
    // comparison is case sensitive.
    const QByteArray lowerCase = upperCase.left(upperCase.size() - 2) + upperCase.right(2).toLower();
    ASSERT_EQ(VerifyNavigatorAnswer(upperCase, status), 0);

    const struct {
        QByteArray answer;
        const navigator::TLegalPumpAnswer& legal;
        int code;
        QByteArray data;
    } cases[] = {
        {goodRead, status, 0, "000005"},
        {goodWrite, write, 0, Bytes({0x06})},
        {refused, write, 0, Bytes({0x15})}, // the status byte is the caller's business
        {QByteArray(), status, 1, QByteArray()},
        {goodRead + "0", status, 2, QByteArray()},
        {goodRead.left(goodRead.size() - 1) + "0", status, 3, "000005"},
        {lowerCase, status, 3, "00000:"},
        {FrameNavigatorCommand("2260000005"), status, 4, "000005"}, // another window's echo
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VerifyNavigatorAnswer(c.answer, c.legal), c.code) << c.answer.toHex(' ').constData();
        EXPECT_EQ(ExtractNavigatorData(c.answer, c.legal), c.data) << c.answer.toHex(' ').constData();
    }
}

// Six digits with leading zeros is the whole range; a seventh digit raises ERangeError, which
// names the value.
TEST_P(NavigatorPumpLanguage, NumberTextIsSixDigits) {
    EXPECT_EQ(NavigatorNumberText(45), "000045");
    EXPECT_EQ(NavigatorNumberText(999999), "999999");
    try {
        NavigatorNumberText(1234567);
        FAIL() << "no range error";
    } catch (const ERangeError& e) {
        EXPECT_EQ(e.Message(), "ConvertRecToString: 1234567 is out of range");
    }
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(PumpLanguage);
QUELVO_UNDER_BOTH_SETTINGS(NavigatorPumpLanguage);
