#pragma once
// The window protocol of the second turbo-pump controller: STX, the address
// byte 0x80, a three-digit parameter window with "0" (read) or "1" (write),
// the data of a write, ETX and the exclusive-or of the bytes from the
// address through ETX as two upper-case hexadecimal digits.

#include "he3hardware/legal_pump_answer.h"
#include "platform/errors.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace navigator {

// The answer a command expects, as the single-letter protocol describes its
// answers; here the check digits are checked apart.
using TLegalPumpAnswer = ::TLegalPumpAnswer;

} // namespace navigator

constexpr int kNavigatorCommandCount = 15;
// Table entries the driver uses.
enum : int {
    ncStartStop = 0,       // "0001"
    ncSetUp = 1,           // "0081"
    ncWriteSpeed = 3,      // "1201"
    ncReadCurrent = 8,     // "2000"
    ncReadTemperature = 9, // "2040"
    ncReadVoltage = 10,    // "2010"
    ncReadStatus = 11,     // "2050"
    ncReadSpeed = 12,      // "2260"
    ncReadRegSpeed = 13,   // "1200"
    ncSoftStart = 14,      // "1001"
};

QByteArray NavigatorCommandText(int index);
const navigator::TLegalPumpAnswer& NavigatorLegalAnswer(int index);
// The whole frame around a command text with its data.
QByteArray FrameNavigatorCommand(const QByteArray& text);
// 0 good, 1 no answer, 2 wrong length, 3 check digits wrong, 4 wrong content
// (the texts of PumpAnswerErrorText).
int VerifyNavigatorAnswer(const QByteArray& answer, const navigator::TLegalPumpAnswer& legal);
// The status byte of a write answer or the six data characters of a read
// answer; empty when the answer has not the legal length.
QByteArray ExtractNavigatorData(const QByteArray& answer, const navigator::TLegalPumpAnswer& legal);
// n as six decimal digits; ERangeError "ConvertRecToString: <n> is out of
// range" when it needs more.
QByteArray NavigatorNumberText(std::int32_t n);
