#pragma once
// The engine cycle: one tick of the console's scheduler. Each tick reads one
// hardware data point; after a full cycle of 24 points it evolves the state
// machine, shows the operator messages, writes the diagnostics log and tells
// its timer when to fire next. The main window owns a TEngineCycle, calls
// Tick from its timer and fills the hooks through which the cycle shows its
// status; nothing here touches a widget.

#include "console/state.h"

#include <QString>
#include <functional>

// The timer that drives the cycle. The cycle switches it off on entry to a
// tick and says on every path whether and how it fires again.
class TEngineTimer {
public:
    virtual ~TEngineTimer() = default;
    virtual void SetInterval(int ms) = 0;
    virtual int Interval() const = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
};

enum class TStatusStyle { Normal, Aborted, ShuttingDown };

struct TEngineCycleHooks {
    // The status line's text.
    std::function<void(const QString& text, TStatusStyle style)> StatusLine;
    // The heartbeat indicator: lit on every other full cycle.
    std::function<void(bool lit)> Heartbeat;
    // Posts a close request to the main window (the close runs later).
    std::function<void()> PostClose;
    // Closes the main window now (the operator aborted the start).
    std::function<void()> CloseWindow;
    // Lets other window messages run in the middle of a tick.
    std::function<void()> ProcessMessages;
    // The main window stops staying on top of other windows.
    std::function<void()> DropStayOnTop;
    // Stops diagnostics logging through the logging dialog (host failure).
    std::function<void()> StopLogging;
    // Hides the logging dialog (a shut-down was requested).
    std::function<void()> HideLoggingDialog;
    // Shows the current record in the logging dialog when it is visible.
    std::function<void()> LogToForm;
    // Whether the logging dialog is visible (and so shows the record).
    std::function<bool()> LogFormVisible;
};

// The caption of the main window's shut-down button. Does nothing until the
// main window installed its hook.
void EngineButtonCaption(const QString& caption);
void SetEngineButtonCaptionHook(std::function<void(const QString&)> hook);

class TEngineCycle {
public:
    static constexpr int kDataPoints = 24;
    static constexpr int kMaxEvolutions = 100;

    explicit TEngineCycle(TEngineTimer& timer, TEngineCycleHooks hooks = {});

    // EngineCycle: one timer tick.
    void Tick();

    // The window's buttons and messages that reach the engine.
    void RequestEngineShutDown();
    void TessaroCrashHandler();
    void HardwareFailureHandler();

    // The program's own version, for the start message.
    QString Version;
    bool CloseButtonPressed = false;
    // A close at once waits for the tick under way: it evolves no further,
    // so that the close finds the insert where the person who insisted left
    // it (and the crash record says so), not in a stand-by reached meanwhile.
    bool ClosingAtOnce = false;
    int m_iLastState = 0;

    // Counters and times of the cycle, as the window shows or tests read them.
    double m_dLastTime = 0.0;
    double m_dHe3Time = 0.0;
    int m_iSpindownStart = 0;
    bool m_bFirstCycleComplete = false;
    int m_iEvolveError = 0;
    bool m_bStatusToggle = false;
    int m_iHardwareExceptionCount = 0;
    int m_iHardwareErrorCount = 0;

private:
    // The time of day for the tick: read from the wall clock at most once a
    // second and carried on with the monotonic count in between, since every
    // reading of the local time looks at the time zone file.
    double TickTimeOfDay();
    void Rearm(int ms);
    void Rearm();
    void StatusLine(const QString& text, TStatusStyle style = TStatusStyle::Normal);
    void ProcessMessages();
    // The first tick: creates the engine and reports a failed creation.
    // Answers false when the tick ends there.
    bool CreateEngine();
    void ShowStartMessages();
    // Reads the current data point. Answers false when the tick ends there.
    bool ReadDataPoint(double now);
    // The checks at the end of a full cycle. Answers false when the tick ends there.
    bool CheckFullCycle();
    void ShowSpinDown();
    // The log's record of the tick, made only when the log can take it or,
    // with forForm, the logging dialog shows it: filling the fields reads
    // every value and lets window messages run between the readings.
    void LogRecord(TCEvent event, bool forForm);
    // The evolution loop of a full cycle. Answers false when the tick ended inside.
    bool Evolve();

    TEngineTimer& m_timer;
    TEngineCycleHooks m_hooks;
    bool m_bFatalShown = false;
    // The last reading of the wall clock's time of day and when it was taken.
    double m_dWallTimeOfDay = 0.0;
    qint64 m_iWallReadMs = -1;
};

// Text of the start message's tail: the configuration file's ID and a hint
// when the file asks for a newer program.
QString ConfigVersionText(const QString& version);
