// scripts/spinbench.sh as an operator starts it, with the pump controller
// stand-in it starts itself: a kill of the script ends Spinbench as a kill
// of Spinbench does, and the stand-in after it.

#include "platform/process_list.h"
#include "platform/testing/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using testing_support::ProgramBinDir;
using testing_support::WaitUntil;

// A process that has ended but is not yet reaped does nothing more.
bool Runs(qint64 pid) { return platform::FindProcessById(pid).has_value(); }

// Every process that `root` started, at any depth, that still runs.
QList<qint64> Descendants(qint64 root) {
    const QList<platform::ProcessEntry> processes = platform::ProcessSnapshot();
    QList<qint64> found{root};
    for (qsizetype i = 0; i < found.size(); ++i)
        for (const platform::ProcessEntry& p : processes)
            if (p.ParentPid == found[i] && Runs(p.Pid))
                found << p.Pid;
    found.removeFirst();
    return found;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SpinbenchScript, ASigtermToTheScriptEndsSpinbenchAndThenItsStandIn) {
    // The build folder the script is given: this build's programs, but a
    // stand-in whose frame log (which the script discards) the test reads.
    QTemporaryDir build;
    ASSERT_TRUE(build.isValid());
    const QString bin = build.path() + QStringLiteral("/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    for (const QFileInfo& f : QDir(ProgramBinDir()).entryInfoList(QDir::Files)) {
        if (f.fileName() != QLatin1String("pump-standin")) {
            ASSERT_TRUE(QFile::link(f.absoluteFilePath(), bin + QLatin1Char('/') + f.fileName()));
        }
    }
    const QString frames = build.path() + QStringLiteral("/frames.log");
    QFile standin(bin + QStringLiteral("/pump-standin"));
    ASSERT_TRUE(standin.open(QIODevice::WriteOnly));
    standin.write(
        QStringLiteral("#!/bin/sh\nexec '%1/pump-standin' \"$@\" 2>>'%2'\n").arg(ProgramBinDir(), frames).toUtf8());
    standin.close();
    ASSERT_TRUE(standin.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUELVO_SKIP_BUILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QUELVO_BUILD_DIR"), build.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess script;
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral("bash"), {QStringLiteral(QUELVO_SOURCE_DIR "/scripts/spinbench.sh"), "v70"});
    ASSERT_TRUE(script.waitForStarted(testing_support::kPeerDeadlineMs));
    QList<qint64> started;
    const auto endWhatRunsOn = qScopeGuard([&started] {
        for (const qint64 pid : started)
            if (Runs(pid))
                ::kill(pid_t(pid), SIGKILL);
    });
    // Spinbench runs once its pump library polls the stand-in.
    ASSERT_TRUE(
        WaitUntil([&] { return ReadAll(frames).contains("frame ") || script.state() == QProcess::NotRunning; }));
    started = Descendants(script.processId());
    ASSERT_FALSE(started.isEmpty()) << "the stand-in does not run";

    ASSERT_TRUE(testing_support::SignalAndAwaitEnd(script, SIGTERM));
    EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(script.exitCode(), 0);
    EXPECT_TRUE(WaitUntil([&] { return std::none_of(started.begin(), started.end(), Runs); }))
        << "still running of what the script started: " << started.size();
}

} // namespace
