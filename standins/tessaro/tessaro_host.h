#pragma once
// The host control application as the system sees it: its automation object
// (every method answers a status and hands back the final value of each
// by-reference argument), a simple host model behind it, its main window and
// a test-control object through which tests steer it.

#include "platform/automation.h"
#include "platform/window_messages.h"
#include "standins/host_system_temperature.h"
#include "standins/tessaro/host_chamber.h"

#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <memory>

namespace standin {

enum class HostModel { Kyro, Nivora };

// One temperature loop: the value moves toward its set point at the rate
// (kelvin per minute; 0 jumps) on the process clock.
struct Ramp {
    double SetPoint = 300.0;
    double Rate = 10.0;
    int Mode = 0;
    double Value = 300.0;
    qint64 LastMs = -1;
    void Advance(qint64 nowMs);
    bool AtSetPoint() const;
};

class TessaroHost : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quelvo.Tessaro")
public:
    explicit TessaroHost(HostModel model, QObject* parent = nullptr);
    // Every call is also written as a line to this stream (nullptr: kept in the call log only).
    void SetCallStream(FILE* stream) { m_callStream = stream; }

    HostModel Model() const { return m_model; }
    const QStringList& Log() const { return m_log; }
    void ClearLog() { m_log.clear(); }
    void InjectFailure(const QString& method, const QString& message) { m_failures.insert(method.toLower(), message); }
    // The method's measured value (a temperature, pressure or field) comes
    // as a float that is no number (NaN), the call itself succeeding.
    void AnswerNoNumber(const QString& method) { m_noNumber.insert(method.toLower()); }
    void ClearFailures() {
        m_failures.clear();
        m_noNumber.clear();
    }
    void PinMainTemperature(double value, int status);
    // The system (chamber) temperature status GetChamberTemp reports; < 0: the ramp's.
    void PinChamberStatus(int status) { m_chamberStatus = status; }
    // The host's operator sets the main temperature. The host keeps it as
    // its own main set point (what GetTemperatureSetpoints answers) and,
    // while a set-point redirect is registered, hands it to the option.
    // Answers "forwarded", "forward failed: <why>" or "kept".
    QString OperatorSetTemperature(double temp, double rate, int mode);
    int RedirectOption() const { return m_redirOption; }
    QStringList Redirects() const;

    // The console's option object as the host keeps it: created once, used
    // for every forwarded set point, released on request (a host that quits
    // or dies holding it never releases it). Each answers the method's Value
    // as text, or "failed: <why>".
    QString CreateOption();
    // args receive the final values of by-reference arguments.
    QString CallOption(const QString& method, QVariantList& args);
    void ReleaseOption() { m_option.Release(); }
    // Before it answers the next call of this method, the host asks the
    // option for its temperature and messages the console's window, as a
    // host does that serves its own clients meanwhile. Both answers go to the
    // call log ("callback:...").
    void CallBackOnNextCall(const QString& method) { m_callBackOn = method.toLower(); }
    // The next call of this method stops the whole host for ms (real time)
    // before it is answered, as a host does that hangs; the call log gets
    // "hang:<method>" as the hang starts.
    void HangOnNextCall(const QString& method, int ms) {
        m_hangOn = method.toLower();
        m_hangMs = ms;
    }

public slots:
    int SetTemperature(double temp, double rate, int mode, double& tempOut, double& rateOut, int& modeOut);
    int GetTemperatureSetpoints(double temp, double rate, int mode, double& tempOut, double& rateOut, int& modeOut);
    int BaseSys_SetTemperature(double temp, double rate, int mode, double& tempOut, double& rateOut, int& modeOut);
    int BaseSys_GetTemperatureSetpoint(double temp, double rate, int mode, double& tempOut, double& rateOut,
                                       int& modeOut);
    int GetTemperature(double temp, int state, double& tempOut, int& stateOut);
    int GetChamberTemp(double temp, int state, double& tempOut, int& stateOut);
    int GetDiagTemp(int thermNo, double temp, int& thermNoOut, double& tempOut);
    int SetField(double field, double rate, int approach, int mode, double& fieldOut, double& rateOut, int& approachOut,
                 int& modeOut);
    int GetFieldSetpoints(double field, double rate, int approach, int mode, double& fieldOut, double& rateOut,
                          int& approachOut, int& modeOut);
    int GetField(double field, int state, double& fieldOut, int& stateOut);
    int SetChamber(int state, int& stateOut);
    int GetChamber(int state, int& stateOut);
    int GetPressure(double pressure, int units, double& pressureOut, int& unitsOut);
    int GetTempLimits(double minTemp, double maxTemp, double minRate, double maxRate, double& minTempOut,
                      double& maxTempOut, double& minRateOut, double& maxRateOut);
    int SetOptionTempLimits(int optionActive, double minT, double maxT, double minRate, double maxRate,
                            int& optionActiveOut, double& minTOut, double& maxTOut, double& minRateOut,
                            double& maxRateOut);
    int RegisterTempSetpointRedir(int optionId, int& optionIdOut);
    int RegisterRedirect(int optionId, int component, int cobIdCtrl, int cobIdDisp, int& optionIdOut, int& componentOut,
                         int& cobIdCtrlOut, int& cobIdDispOut);
    int RegisterRedirectEx(int optionId, int component, int cobIdCtrl, int cobIdDisp, int pidMode, int& optionIdOut,
                           int& componentOut, int& cobIdCtrlOut, int& cobIdDispOut, int& pidModeOut);
    int UnregisterRedirect(int optionId, int component, int& optionIdOut, int& componentOut);
    int DisplayGraph(int optHandle, const QString& szDatafilePath, int& optHandleOut);

private:
    // Logs the call and answers False (after replying with an error) when the
    // caller is refused or a failure is injected for this method.
    bool Enter(const char* method, const QString& args);
    void CallBack();
    // value, or NaN while the method answers no number.
    double Measured(const char* method, double value) const;
    void Record(const QString& line);
    void Advance();
    // The main and the base system set points answer alike.
    int SetRamp(const char* method, Ramp& ramp, double temp, double rate, int mode, double& tempOut, double& rateOut,
                int& modeOut);
    int GetRamp(const char* method, const Ramp& ramp, double temp, double rate, int mode, double& tempOut,
                double& rateOut, int& modeOut);

    HostModel m_model;
    // The system temperature goes on changing between calls: the simulated
    // helium-3 module, the insert in this host's chamber, follows it
    // (standins/host_system_temperature.h).
    QTimer m_publishTimer;
    standin_shared::TSystemTemperatureWriter m_systemTemperature;
    QStringList m_log;
    QHash<QString, QString> m_failures;
    QSet<QString> m_noNumber;
    Ramp m_main;
    Ramp m_base;
    bool m_mainPinned = false;
    int m_pinnedStatus = 0;
    int m_chamberStatus = -1;
    double m_fieldSet = 0, m_fieldRate = 0.1, m_field = 0;
    int m_fieldApproach = 0, m_fieldMode = 0;
    qint64 m_fieldLastMs = -1;
    THostChamber m_chamber;
    FILE* m_callStream = nullptr;
    int m_optionActive = 0;
    double m_optMinT = 0, m_optMaxT = 0, m_optMinRate = 0, m_optMaxRate = 0;
    int m_redirOption = 0;
    struct Redirect {
        int optionId, cobIdCtrl, cobIdDisp, pidMode;
    };
    QHash<int, Redirect> m_redirects; // by component
    platform::AutomationObject m_option;
    QString m_callBackOn;
    QString m_hangOn;
    int m_hangMs = 0;
};

// Steering for tests (its own interface, never used by the system).
class TessaroTestControl : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quelvo.TessaroTest")
public:
    TessaroTestControl(TessaroHost* host, platform::MessageWindow* window, QObject* parent = nullptr);
    void RecordMessage(quint32 msg, qint64 wParam, qint64 lParam);

public slots:
    void InjectFailure(const QString& method, const QString& message);
    void AnswerNoNumber(const QString& method);
    void ClearFailures();
    QStringList CallLog();
    void ClearLog();
    QStringList ReceivedMessages();
    QString WindowHandle();
    void PinMainTemperature(double value, int status);
    void PinChamberStatus(int status);
    QString OperatorSetTemperature(double temp, double rate, int mode);
    int RedirectOption();
    QStringList Redirects();
    // Posts the close request to a window (its handle text; "" reads the
    // registry value OptionHandle).
    bool PostCloseRequest(const QString& handleText);
    // The option object: create it, call its methods, release it.
    QString CreateOption();
    QString OptionInstall(int hOption, int hWnd, int bSimulate);
    QString OptionInstallEx(int hOption, int hWnd, int bSimulate, qulonglong simFlags);
    QString OptionUninstall();
    QString OptionSetTemperature(double setPoint, double rate, int approach);
    // "<temperature>,<status>" or "failed: <why>".
    QString OptionGetTemperature();
    void ReleaseOption();
    void CallBackOnNextCall(const QString& method);
    void HangOnNextCall(const QString& method, int ms);
    // Ends the host without releasing the option it holds.
    void Quit();

private:
    bool Allowed();
    QString OptionCall(const QString& method, QVariantList args);
    TessaroHost* m_host;
    platform::MessageWindow* m_window;
    QStringList m_messages;
};

} // namespace standin
