#pragma once
// Starts the host control application stand-in as a real child process
// under the name the system looks for (a link named KyroTrv.exe or
// Nivora.exe), waits (bounded) until its bus name appears, and steers it
// through its test-control interface.

#include "platform/automation.h"
#include "platform/bus_call.h"
#include "platform/session_bus.h"
#include "platform/testing/test_support.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

namespace testing_support {

class TessaroStandin {
public:
    // exeName: "Nivora.exe" or "KyroTrv.exe", or another name with arguments
    // {"--model=kyro"} for a test that needs only the KYRO host's automation
    // object and no process the console would find by name.
    explicit TessaroStandin(const QString& exeName, const QStringList& arguments = {}) {
        const bool kyro = exeName.compare(QLatin1String("KyroTrv.exe"), Qt::CaseInsensitive) == 0 ||
                          arguments.contains(QLatin1String("--model=kyro"));
        m_progId = kyro ? QStringLiteral("ZV.TESSARO.KYRO.1") : QStringLiteral("ZV.TESSARO.NIVORA.1");
        m_busName = platform::ProgIdBusName(m_progId);
        const QString link = m_dir.path() + QLatin1Char('/') + exeName;
        QFile::link(ProgramBinDir() + QStringLiteral("/tessaro-standin"), link);
        m_process.setProgram(link);
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        m_started = WaitForName(m_busName, kPeerDeadlineMs);
    }
    ~TessaroStandin() { Stop(); }

    bool Started() const { return m_started; }
    const QString& ProgId() const { return m_progId; }
    qint64 Pid() const { return m_process.processId(); }

    void Stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Calls a method of the stand-in's test-control interface.
    QVariantList Control(const QString& method, const QVariantList& args = {}) {
        QDBusMessage call = QDBusMessage::createMethodCall(m_busName, QStringLiteral("/TessaroTest"),
                                                           QStringLiteral("org.quelvo.TessaroTest"), method);
        call.setArguments(args);
        // A test that serves the option itself answers the host meanwhile.
        const QDBusMessage reply = platform::CallAndWait(platform::SessionBus(), call, kPeerDeadlineMs);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
        return reply.arguments();
    }
    QStringList CallLog() { return Control(QStringLiteral("CallLog")).value(0).toStringList(); }
    QStringList Messages() { return Control(QStringLiteral("ReceivedMessages")).value(0).toStringList(); }

    // Waits until the name has an owner, or the time runs out.
    static bool WaitForName(const QString& name, int timeoutMs) {
        QDBusConnection bus = platform::SessionBus();
        QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForRegistration);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (bus.interface()->isServiceRegistered(name).value())
            return true;
        loop.exec();
        return bus.interface()->isServiceRegistered(name).value();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_progId;
    QString m_busName;
    bool m_started = false;
};

} // namespace testing_support
