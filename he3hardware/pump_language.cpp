/*
 * Implements the single-letter protocol helpers: an answer table indexed by command position, so
 * letter 'A'+index and its answer entry always match, plus check-byte framing, answer verification
 * and byte copies of the packed settings record. Indexes outside 0..10 are clamped to the first or
 * last command.
 */
#include "he3hardware/pump_language.h"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

// The settings record is copied with memcpy, so its 4-byte RunUpTime matches the controller's byte
// order only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "the settings record is copied as the controller sends it");

namespace {

const QByteArray kAck("\x06", 1);
const QByteArray kAckMask("\xFF", 1);

const std::array<TLegalPumpAnswer, kPumpCommandCount>& Answers() {
    // One answer per command, by position: a missing one does not compile.
    static const auto answers = std::to_array<TLegalPumpAnswer>({
        {2, "A", kAck, kAckMask},
        {2, "B", kAck, kAckMask},
        {2, "B", kAck, kAckMask},
        {2, "B", kAck, kAckMask},
        {22, "E", {}, {}},
        {2, "F", kAck, kAckMask},
        {13, "G", {}, {}},
        {2, "H", kAck, kAckMask},
        {2, "I", {}, {}},
        {5, "J", {}, {}},
        {11, "K", {}, {}},
    });
    static_assert(std::tuple_size_v<std::remove_const_t<decltype(answers)>> == kPumpCommandCount,
                  "one answer per command");
    return answers;
}

// Example: index -3 gives 0 ("A") and index 15 gives 10 ("K").
int ClampIndex(int index) { return index < 0 ? 0 : index >= kPumpCommandCount ? kPumpCommandCount - 1 : index; }

} // namespace

char PumpLetter(int index) { return char('A' + ClampIndex(index)); }

const TLegalPumpAnswer& LegalPumpAnswer(int index) { return Answers()[size_t(ClampIndex(index))]; }

QByteArray AppendPumpChecksum(const QByteArray& frame) {
    std::uint8_t sum = 0;
    for (char c : frame)
        sum = std::uint8_t(sum + std::uint8_t(c));
    QByteArray out = frame;
    // The check byte is the negated sum: frame "A" (0x41) gets 0xBF, and 0x41 + 0xBF = 0x100,
    // which is 0 modulo 256.
    out.append(char(std::uint8_t(0 - sum)));
    return out;
}

int VerifyPumpAnswer(const QByteArray& answer, const TLegalPumpAnswer& legal) {
    if (answer.size() != legal.size())
        return answer.isEmpty() ? 1 : 2;
    std::uint8_t c = 0;
    // Rebuilds the check byte from every byte but the last; the length test above makes answer as
    // long as its table entry, at least 2 bytes, so the last index exists.
    for (int i = 0; i + 1 < answer.size(); ++i)
        c = std::uint8_t(c - std::uint8_t(answer[i]));
    if (c != std::uint8_t(answer[answer.size() - 1]))
        return 3;
    return legal.Compare(answer) ? 0 : 4;
}

QString PumpAnswerErrorText(int code) {
    switch (code) {
    case 0: return QStringLiteral("No error verifying answer");
    case 1: return QStringLiteral("No answer returned");
    case 2: return QStringLiteral("Wrong answer length");
    case 3: return QStringLiteral("CRC check failed");
    case 4: return QStringLiteral("Wrong answer");
    default: return QString();
    }
}

QByteArray SettingsRecordToText(const TWriteSettingsRecord& record) {
    QByteArray out(sizeof record, '\0');
    std::memcpy(out.data(), &record, sizeof record);
    return out;
}

void TextToSettingsRecord(const QByteArray& text, TWriteSettingsRecord& record) {
    // Record bytes 5 and 7 are DeadTime and SoftStartMode: one byte and the 4-byte RunUpTime
    // precede DeadTime in the packed layout.
    std::uint8_t bytes[sizeof record] = {};
    for (int i = 0; i < int(sizeof record); ++i)
        if (i + 2 < text.size())
            bytes[i] = std::uint8_t(text[i + 2]);
    // Booleans stay 0 or 1 whatever the controller answered.
    bytes[5] = bytes[5] ? 1 : 0;
    bytes[7] = bytes[7] ? 1 : 0;
    std::memcpy(&record, bytes, sizeof record);
}
