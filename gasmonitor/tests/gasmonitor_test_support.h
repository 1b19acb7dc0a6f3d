#pragma once
// Shared pieces of the gas monitor tests: a private current folder, the
// manual clock and an engine that links the real extensions by name.

#include "gasmonitor/gasvale_extensions.h"
#include "gasmonitor/gasvale_hardware.h"
#include "platform/clock.h"
#include "platform/testing/test_support.h"
#include "scripting/runnable_engine.h"
#include "widgets/modal_ui.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Answers every run-time error with Abort and keeps the messages.
class TAbortingPrompt : public IScriptErrorPrompt {
public:
    TimedMessageBox::TTMBReturnValues Show(TimedMessageBox::TSeverity, const QString& message, unsigned) override {
        Messages << message;
        return TimedMessageBox::tmbAbort;
    }
    QStringList Messages;
};

// Answers message dialogs from a list (default: the first button) and keeps their texts.
// With NobodyAnswers a question waits, as for an operator who has gone, until
// it is withdrawn (mrNone) or 30 s have passed (mrNo).
class TAnsweringModalUi : public ui::IModalUi {
public:
    int MessageDlg(const QString& text, ui::TMsgDlgType, int buttons) override {
        Texts << text;
        if (NobodyAnswers) {
            QEventLoop loop;
            m_waiting = &loop;
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
            loop.exec();
            m_waiting = nullptr;
            return Withdrawn ? ui::mrNone : ui::mrNo;
        }
        if (!Answers.isEmpty())
            return Answers.takeFirst();
        return (buttons & ui::mbOK) ? ui::mrOk : (buttons & ui::mbYes) ? ui::mrYes : ui::mrCancel;
    }
    int MessageBox(const QString& text, const QString& caption, ui::TMsgDlgType type, int buttons) override {
        Captions << caption;
        return MessageDlg(text, type, buttons);
    }
    int ExecDialog(QDialog&) override { return ui::mrCancel; }
    void Withdraw() override {
        Withdrawn = true;
        if (m_waiting)
            m_waiting->quit();
    }
    QStringList Texts;
    bool NobodyAnswers = false;
    bool Withdrawn = false;
    QStringList Captions; // of the boxes with a caption of their own
    QList<int> Answers;

private:
    QEventLoop* m_waiting = nullptr;
};

// The 13 lines the meter driver sends to set the meter up, in order, for an
// averaging count of 4, 0.5 s aperture, 1000 Hz and 50 mV.
inline const QStringList kMeterSetUpLines = {"*SRE 16",
                                             "*WAI",
                                             ":INIT:CONT ON",
                                             ":SENS:FUNC 'FADM'",
                                             ":CALC1:FORM CP",
                                             ":CALC2:FORM D",
                                             ":SENS:AVER:COUN 4",
                                             ":SENS:FIMP:APER 0.5 S",
                                             ":SOUR:FREQ 1000 HZ",
                                             ":SOUR:VOLT 50 MV",
                                             ":TRIG:SOUR INT",
                                             ":CAL:CABL 4",
                                             "*WAI"};

// Sends the signals to a running program 50 ms apart (as a terminal's kernel
// and shell send their hang-ups), then waits for its end. False when it has
// not ended in time: it is killed then, so that no case leaves it behind.
inline bool SignalApartAndAwaitEnd(QProcess& program, const std::vector<int>& sent, int timeoutMs = 30000) {
    for (size_t i = 0; i < sent.size(); ++i) {
        if (i > 0)
            QThread::msleep(50);
        ::kill(pid_t(program.processId()), sent[i]);
    }
    if (program.waitForFinished(timeoutMs))
        return true;
    program.kill();
    program.waitForFinished(timeoutMs);
    return false;
}

class GasmonitorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        RegisterGasvaleExtensions();
    }
    void TearDown() override {
        engine.reset();
        gasvale::ResetTheHe3Hardware();
        QDir::setCurrent(m_previousDir);
    }

    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QString WriteFile(const QString& name, const QByteArray& bytes) {
        const QString path = Path(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    QByteArray ReadFile(const QString& name) const {
        QFile f(Path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Links the extensions and compiles the script text.
    void Compile(const QString& extensions, const QString& script) {
        engine = std::make_unique<TRunnableEngine>();
        engine->SetErrorPrompt(&prompt);
        engine->LinkExtensions(extensions);
        engine->ReadScript(WriteFile(QStringLiteral("script.wsc"), script.toUtf8()));
    }
    void Run(const QString& extensions, const QString& script) {
        Compile(extensions, script);
        engine->RunScript(QStringLiteral("cmd"));
    }
    // A global's text form (floating values with a point under any settings).
    QString Global(const QString& name) { return engine->GetDataValue(engine->GetData(name)).AsText(); }

    // Each test starts on an empty registry: what one test's console state or
    // settings left behind must not decide how the next one's window starts.
    testing_support::TempRegistry m_registry;
    QTemporaryDir m_dir;
    QString m_previousDir;
    platform::ManualClock clock;
    platform::ScopedClock scopedClock{clock};
    TAbortingPrompt prompt;
    TAnsweringModalUi modalUi;
    ui::ScopedModalUi scopedModalUi{modalUi};
    std::unique_ptr<TRunnableEngine> engine;
};
