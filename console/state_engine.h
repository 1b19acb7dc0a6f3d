#pragma once
// The console's one engine object: it decides whether the console may run
// (install path, activation by the host application), owns the process's
// hardware object and request box, holds the current state and the pending
// event that the engine cycle evolves, and keeps the crash record that lets a
// console restarted soon after a crash take the last set point up again, or
// finish the shut-down that was asked for before it was cut short.

#include "console/log_fields.h"
#include "console/state.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class THe3_Base;

// The crash record under the local machine.
inline constexpr const char* kRunningKey = "SOFTWARE\\Veltrane\\He3\\Running";
// A crash record younger than this (days) restores its set point.
inline constexpr double kCrashRecoveryDays = 0.0035;
// A crash record dated further ahead of the clock than this (ms) is old: its
// date is not to be trusted.
inline constexpr qint64 kCrashRecordAheadMs = 60000;
// The crash record's note that a shut-down was asked for (32-bit integer, 1:
// asked). Consoles of earlier releases neither write nor read it.
inline constexpr const char* kShutDownAskedValue = "ShutDownAsked";
// Caption of the gas monitor's main window, asked whether a wizard runs.
inline constexpr const char* kGasMonitorCaption = "Quelvo Maintenance Utility";
inline constexpr quint32 WM_WIZARD_QUERY = 0x0500;

class TStateEngine : public ILogFieldSource {
public:
    // Create: the install-path check, the host connection, the hardware
    // object by He3HardwareType and, when the hardware reports no error, the
    // request box, the first state and Init. Raises only what a back-end's
    // construction raised.
    TStateEngine();
    // Destroy: turns the host-side features of the hardware off, frees the
    // last state, the request box and the hardware object, and deletes the
    // crash record when the engine had a state and the console answers for
    // the record (unless KeepCrashRecord).
    ~TStateEngine() override;
    TStateEngine(const TStateEngine&) = delete;
    TStateEngine& operator=(const TStateEngine&) = delete;

    void Init();
    bool TemperatureActive();
    // False while the state is helium-3 stand-by or probe out (or derived).
    bool Enabled() const;
    // Asks the state machine to shut down; the request box tells the crash
    // record at once (NoteShutDownAsked).
    void ShutDown();
    // Answers a pending shut-down request once and clears it.
    bool ShutingDown();

    // The record restores its set point when it is recent: by its date and
    // time (DateTime) no more than kCrashRecoveryDays old and no more than
    // kCrashRecordAheadMs ahead; a record without its date (left by an
    // earlier release) by its time of day. A date that cannot be read is old.
    // A record that notes a shut-down asked (kShutDownAskedValue) restores no
    // set point, however recent: the engine finishes that shut-down instead
    // (bFinishesShutDown).
    bool ReadCrashRecoveryInfo();
    // State, Time (time of day), SetPoint, DateTime, the console's ProcessId,
    // which Gasvale checks to tell whether the console runs, and whether a
    // shut-down was asked.
    void WriteCrashRecoveryInfo();
    // A shut-down was asked for (a signal, the Shut Down button, the host's
    // shut-down, release or failure, the display's loss, the operator's Abort):
    // noted in the crash record now, not at the next evolution, so that a
    // console killed from here on leaves the note for the next one. The note
    // stays while the shut-down runs and once the engine is in stand-by; a
    // start to control again (a new set point, which takes the engine out of
    // stand-by) withdraws it with the next write.
    void NoteShutDownAsked();
    bool ShutDownAsked() const { return m_bShutDownAsked; }
    // From now on every write keeps the set point of the last one, while the
    // engine controlled: the shut-down a signal asks for passes through
    // stand-by set points, and the record of a console closed at once during
    // it still names the set point that was controlled (a console of an
    // earlier release takes it up; this one finishes the shut-down). The
    // state goes on as it walks, since Gasvale reads it.
    void HoldCrashRecord();
    static void DeleteCrashRecoveryInfo();
    // Writes the start-up defaults of the values that do not exist yet. The
    // first call of the process notes whether a record was there before.
    static void InitRegistry();
    // Whether this console answers for the crash record: an engine of it has
    // evolved (and so rewritten the record), or there was no record when the
    // console started (InitRegistry made the key). A console that ends before
    // its engine took the insert over leaves the record of the one before.
    static bool AnswersForCrashRecord();
    // DeleteCrashRecoveryInfo when this console answers for the record.
    static void DeleteAnsweredCrashRecord();

    // What the diagnostics log reads of the engine.
    TCState* LogState() const override { return theState.get(); }
    TCEvent LogEvent() const override { return theEvent; }
    THe3_Base* LogHardware() const override;

    int CrashStateID = 0;
    double CrashTime = 0.0;
    std::unique_ptr<TCState> theState;
    TCEvent theEvent = TCNoEvent;
    bool bReallyCrashed = false;
    // The crash record noted a shut-down asked for and cut short: the engine
    // asked for it again at its start and finishes it to helium-3 stand-by.
    bool bFinishesShutDown = false;
    // Set when the console ends while the engine still controls the insert:
    // the record stays, so that a console started again takes it up.
    bool KeepCrashRecord = false;

private:
    void Create();

    bool iamShutingDown = false;
    bool m_bShutDownAsked = false;
    std::optional<double> m_lastRecordedSetPoint;
    std::optional<double> m_heldSetPoint;
    // The set point the crash record restored (0: none). Until the host
    // hands over one of its own, it stands for the host's redirected one.
    double m_dRestoredSetPoint = 0.0;
};

// ---- Process-wide objects of the console ----------------------------------

// The engine, or null before the first tick and after the main window closed.
TStateEngine* theStateEngine();
// Replaces (or with nullptr frees) the engine.
void SetTheStateEngine(std::unique_ptr<TStateEngine> engine);

// The one hardware object of the process (null without an engine).
THe3_Base* theHe3Hardware();
// Replaces (or with nullptr frees) the hardware object; the engine does so,
// tests may too.
void SetTheHe3Hardware(std::unique_ptr<THe3_Base> hardware);

// How the engine makes the hardware object of a type. The default knows the
// back-ends built into the console; tests install their own.
using THe3HardwareFactory = std::function<std::unique_ptr<THe3_Base>(qint32 type)>;
void SetHe3HardwareFactory(THe3HardwareFactory factory);
// The back-end of a type through the factory in force.
std::unique_ptr<THe3_Base> CreateHe3Hardware(qint32 type);
// The back-end of a type built into the console, whatever factory is in
// force: a factory that only sets up what the console makes starts here.
std::unique_ptr<THe3_Base> BuiltInHe3Hardware(qint32 type);

// The host application activated the option (IOption.Install).
bool ActivatedByHost();
void SetActivatedByHost(bool value);
// Set when the console was started from the Nivora installation without activation.
bool ActivationMissing();
void SetActivationMissing(bool value);

// He3HardwareType of the configuration (-1 until set). SetHe3HardwareType
// lives with the configuration reader.
qint32 He3HardwareType();
// The configuration file's Debug switch.
bool DebugMode();

// Whether the gas monitor runs a wizard. A gas monitor that does not answer
// in time counts as running one.
bool CheckWizardRunning();

// Back to the state at program start: no engine, no hardware, flags cleared,
// default factory (tests).
void ResetStateEngineGlobals();

// A log comment of the console: the text goes into the diagnostics log's
// comment field with a log line for the event. Errors of the log are
// ignored. Tests replace the sink to read the comments.
void LogComment(const QString& text, TCEvent event = TCUserMessageEvent);
using TLogCommentSink = std::function<void(const QString& text, TCEvent event)>;
// nullptr restores the diagnostics log as the sink.
void SetLogCommentSink(TLogCommentSink sink);

// The host application asked the console to close (set by the main window).
bool ClosingFromTessaro();
void SetClosingFromTessaro(bool value);
