/*
 * Frames commands for one of the pump controllers and checks its replies. Each command index has a
 * fixed text and expected answer in Answers(). A command is framed by FrameNavigatorCommand; the
 * reply goes through VerifyNavigatorAnswer for length, check digits and masked bytes, then
 * ExtractNavigatorData for the free data bytes. NavigatorNumberText formats numeric arguments.
 */
#include "he3hardware/navigator_pump_language.h"

#include <array>
#include <type_traits>

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kAddress = char(0x80);

navigator::TLegalPumpAnswer WriteAnswer(const char* command) {
    return {6, command, QByteArray() + kStx + kAddress + '\0' + kEtx, QByteArray("\xFF\xFF\x00\xFF", 4)};
}

navigator::TLegalPumpAnswer ReadAnswer(const char* command) {
    // A read answer repeats the framing and the command exactly and leaves six zero-masked data
    // bytes free before ETX; its 15-byte length includes the two check digits.
    return {15, command, QByteArray() + kStx + kAddress + command + QByteArray(6, '\0') + kEtx,
            QByteArray(6, char(0xFF)) + QByteArray(6, '\0') + char(0xFF)};
}

const std::array<navigator::TLegalPumpAnswer, kNavigatorCommandCount>& Answers() {
    // One answer per command, by position: a missing one does not compile.
    static const auto answers = std::to_array<navigator::TLegalPumpAnswer>({
        WriteAnswer("0001"),
        WriteAnswer("0081"),
        WriteAnswer("1001"),
        WriteAnswer("1201"),
        WriteAnswer("1981"),
        ReadAnswer("2030"),
        ReadAnswer("2000"),
        ReadAnswer("2030"),
        ReadAnswer("2000"),
        ReadAnswer("2040"),
        ReadAnswer("2010"),
        ReadAnswer("2050"),
        ReadAnswer("2260"),
        ReadAnswer("1200"),
        WriteAnswer("1001"),
    });
    // Keeps the list and kNavigatorCommandCount in step at compile time.
    static_assert(std::tuple_size_v<std::remove_const_t<decltype(answers)>> == kNavigatorCommandCount,
                  "one answer per command");
    return answers;
}

int ClampIndex(int index) {
    // An out-of-range index falls back to the first or last command instead of reading outside the
    // table.
    return index < 0 ? 0 : index >= kNavigatorCommandCount ? kNavigatorCommandCount - 1 : index;
}

std::uint8_t Check(const QByteArray& bytes, int from, int to) {
    std::uint8_t x = 0;
    // XOR of the bytes from `from` to `to`, both inclusive, stopping at the end of the array.
    for (int i = from; i <= to && i < bytes.size(); ++i)
        x ^= std::uint8_t(bytes[i]);
    return x;
}

int UpperHexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QByteArray NavigatorCommandText(int index) { return Answers()[size_t(ClampIndex(index))].theCommandSent; }

const navigator::TLegalPumpAnswer& NavigatorLegalAnswer(int index) { return Answers()[size_t(ClampIndex(index))]; }

QByteArray FrameNavigatorCommand(const QByteArray& text) {
    QByteArray frame = QByteArray() + kStx + kAddress + text + kEtx;
    // The check starts after STX and includes ETX; it is sent as two uppercase hex digits, so 0x0A
    // becomes "0A".
    const std::uint8_t x = Check(frame, 1, int(frame.size()) - 1);
    return frame + QByteArray::number(x, 16).toUpper().rightJustified(2, '0');
}

// Returns 0 when the answer is good; otherwise 1 if empty, 2 if the length is wrong, 3 if the
// check digits are bad and 4 if masked bytes differ.
int VerifyNavigatorAnswer(const QByteArray& answer, const navigator::TLegalPumpAnswer& legal) {
    if (answer.size() != legal.size())
        return answer.isEmpty() ? 1 : 2;
    if (answer.size() < 3)
        return 3;
    const int n = int(answer.size());
    const int high = UpperHexDigit(answer[n - 2]);
    const int low = UpperHexDigit(answer[n - 1]);
    // Lowercase hex digits are not accepted and count as a bad check.
    if (high < 0 || low < 0 || Check(answer, 1, n - 3) != std::uint8_t(high * 16 + low))
        return 3;
    return legal.Compare(answer) ? 0 : 4;
}

QByteArray ExtractNavigatorData(const QByteArray& answer, const navigator::TLegalPumpAnswer& legal) {
    QByteArray data;
    if (answer.size() != legal.size())
        return data;
    // Skips the two check digits and keeps the bytes whose mask byte is zero or lies beyond the
    // mask.
    for (int i = 0; i < answer.size() - 2; ++i)
        if (i >= legal.Mask().size() || legal.Mask()[i] == '\0')
            data += answer[i];
    return data;
}

QByteArray NavigatorNumberText(std::int32_t n) {
    // Zero-padded to six characters: 42 becomes "000042", while 1234567 is too long and throws.
    const QByteArray text = QByteArray::number(n).rightJustified(6, '0');
    if (text.size() > 6)
        throw ERangeError(QStringLiteral("ConvertRecToString: %1 is out of range").arg(n));
    return text;
}
