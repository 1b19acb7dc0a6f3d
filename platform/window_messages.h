#pragma once
// Window messages between and inside processes, carried by the session bus.
//
// A window that others message is a MessageWindow: it registers itself under
// its caption (the bus name and object path derived from the caption in
// CaptionBusName/WindowObjectPath) and hands every message to its window
// procedure on the thread it lives on. A WindowHandle addresses one window:
// the sending connection's unique bus name and the window's object path,
// written as one text ("<unique name><path>", "0" for no window) so that it
// can be stored in the registry and read back by another process.
//
// SendMessage waits for the answer with a bounded time-out (and serves
// meanwhile as platform/bus_call.h says); PostMessage does not wait. Messages
// to a window of the own process never touch the bus: they are queued calls
// onto the window's thread (or a direct call when the sender already is on
// that thread, so a window may message itself).

#include <QObject>
#include <QString>
#include <functional>

namespace platform {

class WindowHandle {
public:
    WindowHandle() = default;
    WindowHandle(const QString& service, const QString& path) : m_service(service), m_path(path) {}

    bool IsNull() const { return m_path.isEmpty(); }
    const QString& Service() const { return m_service; }
    const QString& Path() const { return m_path; }

    // "<service><path>"; "0" for the null handle.
    QString ToText() const;
    // Reads a text written by ToText. "", "0" or a text that is no handle
    // gives the null handle.
    static WindowHandle FromText(const QString& text);

    bool operator==(const WindowHandle& other) const { return m_service == other.m_service && m_path == other.m_path; }

private:
    QString m_service;
    QString m_path;
};

// The window procedure: message number, wParam, lParam; answers the result.
using WindowProc = std::function<qint64(quint32 msg, qint64 wParam, qint64 lParam)>;

class WindowBusAdaptor;

class MessageWindow : public QObject {
    Q_OBJECT
public:
    // Registers the window under its caption on the session bus (when one is
    // reachable; in-process messages work without it).
    MessageWindow(const QString& caption, WindowProc proc, QObject* parent = nullptr);
    ~MessageWindow() override;

    WindowHandle Handle() const;
    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    void SetWindowProc(WindowProc proc) { m_proc = std::move(proc); }
    // True when other processes can reach the window over the bus.
    bool IsPublished() const { return m_published; }

    // Runs the window procedure (on the window's thread).
    qint64 Dispatch(quint32 msg, qint64 wParam, qint64 lParam);

private:
    void Publish();
    void Unpublish();
    friend void ServeWindowMessagesWithoutEventLoop();

    QString m_caption;
    QString m_path;
    WindowProc m_proc;
    WindowBusAdaptor* m_adaptor = nullptr;
    bool m_published = false;
    bool m_ownsName = false;
};

// Default time-outs of the bus calls (milliseconds).
constexpr int kDefaultSendTimeoutMs = 5000;
constexpr int kDefaultFindTimeoutMs = 2000;

// Bus name and object path under which a window of this caption registers.
QString CaptionBusName(const QString& caption);
QString WindowObjectPath(const QString& caption, quint64 serial);

// The window with this caption (a window of the own process first, then the
// bus); the null handle when none answers within the time-out.
WindowHandle FindWindowByCaption(const QString& caption, int timeoutMs = kDefaultFindTimeoutMs);

struct SendResult {
    bool Ok = false;
    qint64 Result = 0; // the window procedure's answer when Ok
    QString Error;     // why not, when not Ok (gone, refused, timed out)
};

// Sends and waits at most timeoutMs for the window procedure's answer.
SendResult SendMessage(const WindowHandle& window, quint32 msg, qint64 wParam, qint64 lParam,
                       int timeoutMs = kDefaultSendTimeoutMs);
// Queues the message and returns at once; False when it could not be queued
// (null handle, no bus, no such window in this process).
bool PostMessage(const WindowHandle& window, quint32 msg, qint64 wParam, qint64 lParam);
// True when the window answers (exists) within the time-out.
bool IsWindow(const WindowHandle& window, int timeoutMs = kDefaultFindTimeoutMs);

// For a program that left its event loop for good (its display went away
// under it and it finishes without windows): answers here the messages and
// window lookups that other programs sent to this thread's windows over the
// bus, which wait for the event loop. Nothing else queued for the loop runs.
void ServeWindowMessagesWithoutEventLoop();

} // namespace platform
