#pragma once
// The single-letter protocol of the first turbo-pump controller: a command
// letter, its data bytes (only "H" has any) and a check byte that makes the
// sum of the frame 0 modulo 256. Answers have a fixed length per command.

#include "he3hardware/legal_pump_answer.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

constexpr int kPumpCommandCount = 11;
// Command indexes the driver uses.
enum : int {
    pcStart = 0,          // "A"
    pcStop = 1,           // "B"
    pcApplySettings = 3,  // "D", after writing the operating parameters
    pcReadSettings = 6,   // "G"
    pcWriteSettings = 7,  // "H"
    pcReadStatus = 8,     // "I"
    pcReadConditions = 9, // "J"
    pcReadCounters = 10,  // "K"
};

// The settings record as the controller reads and writes it (10 bytes,
// little-endian).
#pragma pack(push, 1)
struct TWriteSettingsRecord {
    std::uint8_t SpeedThreshold = 0;
    std::uint32_t RunUpTime = 0;
    bool DeadTime = false;
    std::uint8_t CtrlOffR2 = 0;
    bool SoftStartMode = false;
    std::uint8_t RegCurrent = 0; // units of 10 mA
    std::uint8_t SetSpeed = 0;   // kRPM
};
#pragma pack(pop)
static_assert(sizeof(TWriteSettingsRecord) == 10);

char PumpLetter(int index);
const TLegalPumpAnswer& LegalPumpAnswer(int index);
QByteArray AppendPumpChecksum(const QByteArray& frame);
// 0 good, 1 no answer, 2 wrong length, 3 check byte wrong, 4 wrong content.
int VerifyPumpAnswer(const QByteArray& answer, const TLegalPumpAnswer& legal);
QString PumpAnswerErrorText(int code);

QByteArray SettingsRecordToText(const TWriteSettingsRecord& record);
// Record bytes 0..9 from text bytes 2..11 (a "G" answer's two leading bytes
// are skipped); missing bytes read as 0.
void TextToSettingsRecord(const QByteArray& text, TWriteSettingsRecord& record);
