/*
 * Holds the message window's state without any widget. Show sets the texts, icon, buttons and a
 * countdown in seconds, Poll converts monotonic-clock time into ticks, and a button, a close or
 * expiry hides the window and leaves an answer. Every change reaches the widget through Notify and
 * Changed.
 */
#include "console/non_blocking_message_logic.h"

#include "platform/clock.h"

void TNonBlockingMessageLogic::Show(int ID, TSeverity Severity, const QString& theMessage, quint32 Delay) {
    // Clears any unread earlier answer, so a caller waiting on this message never reads the
    // previous one.
    m_returnValue = NO_ANSWER;
    LifeCount = Delay;
    HelpContext = ID == 0 ? 33 : ID;
    switch (Severity) {
    case WARNING_MESSAGE:
        Icon = TMessageIcon::Warning;
        FirstLine = QStringLiteral("Warning:");
        break;
    case ERROR_MESSAGE:
        Icon = TMessageIcon::Error;
        FirstLine = QStringLiteral("Error:");
        break;
    case FATAL_ERROR_MESSAGE:
    case FATAL_ERROR_RETRY_MESSAGE:
        Icon = TMessageIcon::Error;
        FirstLine = QStringLiteral("Fatal Error:");
        break;
    default:
        Icon = TMessageIcon::Information;
        FirstLine = QStringLiteral("For your information:");
        break;
    }
    Lines = theMessage.split(QLatin1Char('\r'));
    ScrollBar = Lines.size() >= 3;
    // The retry severity swaps OK for the Abort and Retry pair; every other severity shows OK
    // only.
    const bool retry = Severity == FATAL_ERROR_RETRY_MESSAGE;
    OKVisible = !retry;
    AbortVisible = retry;
    RetryVisible = retry;
    // The countdown runs in whole seconds from now on.
    m_nextTickMs = platform::Clock().MonotonicMs() + 1000;
    m_ticking = true;
    m_visible = true;
    Notify();
}

void TNonBlockingMessageLogic::Timer1Timer() { Tick(1); }

void TNonBlockingMessageLogic::Tick(qint64 ticks) {
    if (LifeCount == 0)
        return;
    if (ticks >= static_cast<qint64>(LifeCount)) {
        LifeCount = 0;
        Hide();
        m_returnValue = 4;
        Notify();
    } else {
        LifeCount -= static_cast<quint32>(ticks);
    }
}

void TNonBlockingMessageLogic::Poll() {
    if (!m_ticking)
        return;
    const qint64 now = platform::Clock().MonotonicMs();
    if (now + 1000 < m_nextTickMs) // another clock was installed meanwhile
        m_nextTickMs = now + 1000;
    if (now < m_nextTickMs)
        return;
    const qint64 ticks = (now - m_nextTickMs) / 1000 + 1;
    m_nextTickMs += ticks * 1000;
    Tick(ticks);
}

// The answer is left alone, which is why OK, Abort, Retry and close set theirs before calling
// this.
void TNonBlockingMessageLogic::Hide() {
    m_visible = false;
    Notify();
}

void TNonBlockingMessageLogic::OKButtonClick() {
    m_returnValue = 1;
    Hide();
}

void TNonBlockingMessageLogic::AbortButtonClick() {
    m_returnValue = 3;
    Hide();
}

void TNonBlockingMessageLogic::RetryButtonClick() {
    m_returnValue = 4;
    Hide();
}

void TNonBlockingMessageLogic::FormClose() {
    // Closing the window counts as OK and answers 1.
    m_returnValue = 1;
    Hide();
}

quint16 TNonBlockingMessageLogic::GetReturnValue() {
    const quint16 answer = m_returnValue;
    m_returnValue = NO_ANSWER;
    return answer;
}

void TNonBlockingMessageLogic::PlaceTop(int top) {
    Top = top;
    Notify();
}

TNonBlockingMessageLogic& NonBlockingMessageLogic() {
    // A function-local static, built on first use and shared by all callers for the rest of the
    // process.
    static TNonBlockingMessageLogic logic;
    return logic;
}
