#pragma once
// Back-end of the first-generation helium-3 CAN module on the plain KYRO
// host. The insert's temperature controller, heater, thermometer, valves,
// pressure gauge and pump sit in the module (node 15, driven as both CAN
// back-ends drive it: can_module_back_end.h); the host controller on the bus
// still supplies the system temperature, field, chamber, monitor limits,
// stored parameters, time base and redirected set points, exactly as for the
// host-bus back-end (THe3_KyroHost does that side). Every 5 s, when enabled,
// the host's field is sent to the module as a PDO.

#include "he3hardware/can_module_back_end.h"
#include "he3hardware/he3_kyro_host.h"

#include <QTimer>

// Caption of the first-generation CAN back-end's redirect window.
extern const char kHe3CANRedirectCaption[];

class THe3_CAN : public TCANModuleBackEnd<THe3_KyroHost> {
public:
    // Never raises: a host, library or module that cannot be used leaves m_bCriticalError.
    THe3_CAN();
    ~THe3_CAN() override;

    // One tick of the field PDO timer (the timer calls it every 5 s while enabled).
    void FieldPDOTick();
    bool FieldPDOEnabled() const { return m_FieldPDOTimer.isActive(); }

    // ---- Module, with the host's side of it -------------------------------------------
    // A fresh reading is shown on the host's map channel.
    float GetHe3Temperature() override;
    // The reading is kept for the host's tolerance band.
    double GetHe3TempSetPoint() override;
    void SetHe3TempSetPoint(double dValue) override;
    void SetHe3PIDEnabled(bool bEnabled) override;
    TTempStatusCode SystemTemperatureStatus() override;
    void SendHTPIDSettings(int ResponseType, double SetPoint) override;
    void EnableFieldPDO(bool bEnable) override;
    void WriteSystemTemperatureRate(double dRate) override; // nothing

protected:
    // No calibration table goes to the host: the module converts the
    // resistance itself; the host only maps the channel.
    void LoadThermometerTables(const QString& FileName, const QString& Section) override;
    // The host side's settings, and then the module's copy of them.
    void ReadThermometerSettings(const QString& FileName, const QString& Section) override;
    QString RedirectWindowCaption() const override;
    void SetUpModule() override;

private:
    float m_sLastFieldSent = 0.0f;
    QTimer m_FieldPDOTimer;
};
