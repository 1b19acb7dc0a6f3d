#pragma once
// An X server of the test's own (Xvfb), for program tests whose windows go
// on a real display that then goes away (a logout ends the X server): it
// picks a free display number, and End() ends it as a logout does.

#include "platform/testing/test_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <csignal>

namespace testing_support {

class VirtualDisplay {
public:
    VirtualDisplay() {
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x1024x24")});
        QByteArray number;
        if (m_server.waitForStarted(kPeerDeadlineMs) &&
            AwaitProgramOutput(m_server, QProcess::StandardOutput, "\n", number, kPeerDeadlineMs))
            Name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~VirtualDisplay() {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The server ends as at a logout.
    bool End() { return SignalAndAwaitEnd(m_server, SIGTERM, kPeerDeadlineMs); }

    // A program's environment with its windows on this display.
    void PutProgramOn(QProcessEnvironment& env) const {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), Name);
    }

    // ":<number>"; empty when the server did not start.
    QString Name;

private:
    QProcess m_server;
};

} // namespace testing_support
