#pragma once
// What the "Helium3 Message" window decides: a modeless, always-on-top message
// that closes itself after a delay and reports which button the operator
// pressed. The window (console/ui/non_blocking_message.h) only shows it, so
// the error logger and the engine that fill it include no widget.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

enum TSeverity : std::uint8_t {
    INFO_MESSAGE,
    WARNING_MESSAGE,
    ERROR_MESSAGE,
    FATAL_ERROR_MESSAGE,
    FATAL_ERROR_RETRY_MESSAGE,
    INSTRUCTIONAL_MESSAGE,
    NUM_SEVERITY_TYPES
};

// Answers of the window.
constexpr quint16 NO_ANSWER = 0;
// A delay that never runs out in practice: the window waits for a button.
constexpr quint32 NO_TIMEOUT = 4294967295u;

enum class TMessageIcon { Information, Warning, Error };

class TNonBlockingMessageLogic {
public:
    TNonBlockingMessageLogic() = default;

    void Show(int ID, TSeverity Severity, const QString& theMessage, quint32 Delay);
    // One tick of the one-second timer.
    void Timer1Timer();
    // Runs the ticks of every whole second that passed on the process clock
    // since the last one (the widget's timer and waiting callers call it).
    void Poll();
    void OKButtonClick();
    void AbortButtonClick();
    void RetryButtonClick();
    void FormClose();
    // Takes the window off the screen without an answer (the countdown goes on).
    void Hide();
    // Answers the answer and resets it to NO_ANSWER.
    quint16 GetReturnValue();
    // Where the window's top edge goes (set by whoever shows it).
    void PlaceTop(int top);

    bool Visible() const { return m_visible; }

    // Seconds left before the window closes itself.
    quint32 LifeCount = 0;

    // What the window shows.
    int HelpContext = 33;
    QString FirstLine;
    TMessageIcon Icon = TMessageIcon::Information;
    QStringList Lines;
    bool ScrollBar = false;
    bool OKVisible = true;
    bool AbortVisible = false;
    bool RetryVisible = false;
    std::optional<int> Top;

    // The widget refreshes itself whenever the logic changed.
    std::function<void()> Changed;

private:
    void Tick(qint64 ticks);
    void Notify() {
        if (Changed)
            Changed();
    }

    quint16 m_returnValue = NO_ANSWER;
    bool m_visible = false;
    qint64 m_nextTickMs = 0;
    bool m_ticking = false;
};

// The process's message window logic (the window exists for the whole run).
TNonBlockingMessageLogic& NonBlockingMessageLogic();
