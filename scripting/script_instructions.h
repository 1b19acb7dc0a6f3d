#pragma once
// The basic instruction set of the script machine, one line each, and the
// machine's fixed sizes. Instructions 35 and up belong to linked extensions:
// their operand is the number of arguments pushed before the call.
//
// Registers: AX (the script's "Answer"), BX (element index, Extract start,
// Match position), SignFlag (sign of the last result). "op" is the
// instruction's operand, read or written as its kind says.

#include <QString>

enum TBasicInstruction : int {
    iCompare = 0,       // SignFlag := sign of AX - op, both as numbers (texts too); AX unchanged
    iInc,               // AX := op + 1, stored back into op; sets SignFlag
    iDec,               // AX := op - 1, stored back into op; sets SignFlag
    iSubtract,          // AX := AX - op; sets SignFlag
    iAdd,               // AX := AX + op; sets SignFlag
    iMult,              // AX := AX * op; sets SignFlag
    iDiv,               // AX := AX / op (always floating); sets SignFlag
    iConcat,            // AX := AX's text followed by op's text (6-digit number form)
    iMatch,             // AX := part of AX matching pattern op, BX := its position (-1 none)
    iLength,            // AX := number of characters of op's text
    iExtract,           // AX := AX characters of op's text from position BX (1-based)
    iLoad,              // AX := op
    iStore,             // op := AX (an element store puts AX into element BX)
    iExchange,          // swaps op and BX
    iJump,              // continue at label op
    iJumpIfLess,        // ... when SignFlag < 0
    iJumpIfGreater,     // ... when SignFlag > 0
    iJumpIfLessOrEq,    // ... when SignFlag <= 0
    iJumpIfGreaterOrEq, // ... when SignFlag >= 0
    iJumpIfZero,        // ... when SignFlag = 0
    iJumpIfNotZero,     // ... when SignFlag <> 0
    iCall,              // push return address and BasePtr, open a frame, continue at label op
    iCallIfZero,        // Call when SignFlag = 0
    iCallIfNotZero,     // Call when SignFlag <> 0
    iOnIdle,            // adds the code at label op to the idle tasks; AX := empty
    iRemoveOnIdle,      // removes it again; AX := empty
    iWriteToErrorLog,   // appends op's text to "ErrorLog.txt"
    iGetParameter,      // AX := parameter number op of the current frame
    iSetParameter,      // parameter number op of the current frame := AX
    iSetRetryPoint,     // saves the six registers; Retry after an error resumes here
    iPush,              // pushes op
    iPop,               // a number drops that many values, else pops into op
    iReturn,            // AX := op, closes the frame and returns to the caller
    iNOp,               // nothing
    iEnd,               // ends the run
};

inline constexpr int kNumBasicInstructions = 35;
inline constexpr int kInstructionEntries = 5001; // addresses 0..4999 can run
inline constexpr int kRunnableInstructions = 5000;
inline constexpr int kLabelEntries = 5001;
inline constexpr int kDataSlots = 1001; // global addresses 0..1000
inline constexpr int kStackSlots = 1001;
inline constexpr int kMaxPushed = 1000;
// Idle tasks a script may have at once (the same task may be there several
// times): OnIdle in a loop must not take the process's memory.
inline constexpr int kMaxIdleTasks = 1000;
inline constexpr int kBlockLevels = 1001;
inline constexpr int kMaxIncludeDepth = 32;

// Name of a basic instruction (0..34), empty for any other number.
QString BasicInstructionName(int number);
// Number of a basic instruction's name (letter case counting), -1 for any other word.
int BasicInstructionNumber(QStringView name);
