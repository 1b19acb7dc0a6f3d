#pragma once
// Script extension "KYRO": gives wizards the host cryogenic system through the
// process's hardware object: temperature, field and chamber set points and
// their stability waits, status words, single GETDAT items, advisories, raw
// host commands and a parser for their answers, host system parameters that
// are put back when the script ends, data-channel mapping and a time stamp on
// the host's clock.
//
// Derived extensions put their own instructions in front of these: they
// answer their own words first and hand the rest to this class with their own
// count added (ParseExtInstr) or subtracted (ExecuteInstr, GetInstructionString),
// and pass END_OF_SCRIPT on so the system parameters are restored.

#include "he3hardware/he3_base.h"
#include "he3hardware/tpf.h"
#include "platform/delphi_datetime.h"
#include "scripting/instruction_words.h"

// Events this extension answers to the engine.
inline constexpr int kKYROTempStableEvent = 102;
inline constexpr int kKYROAdvisoryEvent = 103; // the awaited advisory was read
inline constexpr int kKYROAdvisoryResume = 5;  // ... and the script resumes with this
inline constexpr int kKYROFieldStableEvent = 104;
inline constexpr int kKYROChamberDoneEvent = 105;

class TKYROExtension : public TExtensionLevel<TKYROExtension, TNullScriptExtension> {
public:
    enum {
        SetTemperature,
        SetField,
        SetChamber,
        SetAdvisory,
        HoldOffAdvisory,
        GetTemperature,
        GetField,
        WaitForTempStable,
        WaitForFieldStable,
        WaitForChamberDone,
        GetTempStatus,
        GetFieldStatus,
        GetChamberStatus,
        GetTimeStamp,
        GetDat,
        SlowGetDat,
        WaitForAdvisory,
        ReleaseAdvisory,
        SendGPIBCommand,
        SendSysTPF,
        GetParsedGPIBAnswer,
        SendToMap,
        NumOwn
    };

    // Reads the host clock (GPIB_GetTime); an answer that is no number raises
    // EConvertError, and a process without a hardware object raises Exception,
    // so the link fails.
    explicit TKYROExtension(TBasicScriptEngine* pBasicScriptEngine);
    // Puts back system parameters a run changed when END_OF_SCRIPT never came.
    ~TKYROExtension() override;

    static const TInstructionWords kWords;

    TScriptValue QueryEvent(int theEvent) override;
    int GetEventToWaitFor() override;
    void SetEventToWaitFor(int event) override;

    // Host seconds now: the host clock read at creation plus the PC seconds since.
    double HostTimeStamp() const;
    // System parameters changed in this run, with their values before the first change.
    const TPF_ARRAY& SavedTPF() const { return m_TPF; }

protected:
    // The process's hardware object; raises when there is none.
    THe3_Base& Hardware() const;
    // The present value of the script variable Answer: the result of an
    // instruction that produces nothing.
    TScriptValue CurrentAnswer() const;
    // Writes every saved system parameter back, last changed first, and
    // empties the list. A failed write does not stop the others; the first
    // failure is raised afterwards.
    void RestoreSystemParameters();

    TChamberCommand m_LastChamberCommand = ccSealImmediately;
    double m_LastTempSetPoint = 0.0;
    double m_LastFieldSetPoint = 0.0;
    platform::TDateTime m_TimeEnteredWait = 0.0;
    double m_TimeOffset = 0.0;              // seconds: PC seconds of the day minus the host clock
    platform::TDateTime m_DateOffset = 0.0; // the PC date at creation
    qint32 m_AutoHoldOffTimeOut = 0;        // hold-off to ask for when the advisory arrives; 0: none
    qint32 m_AdvisoryNumber = 0;
    bool m_AdvisoryGotten = false;
    bool m_WaitingForAdvisory = false;
    TPF_ARRAY m_TPF;

private:
    friend TExtensionLevel;
    TScriptValue ExecuteOwn(int Instruction, int NumParameters);
    // Puts the system parameters the run changed back.
    void EndOfScript();
    void StartStabilityWait(int event, int NumParameters);
    void SendSystemParameter();
    bool SecondsSinceWaitAtLeast(qint64 ms) const;

    qint64 m_WaitEnteredMs = 0; // monotonic twin of m_TimeEnteredWait, for the elapsed check
    // Parameters whose value before the change could not be read: never
    // written back, and not saved by a later change either.
    TPF_ARRAY m_UnsavedTPF;
};
