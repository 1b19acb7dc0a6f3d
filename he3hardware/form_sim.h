#pragma once
// "Cryostan Simulator Values": a read-only window over the stand-alone
// simulator's values. It decides nothing; it shows what the model displays.

#include "he3hardware/he3_sim.h"

#include <QWidget>

class QCheckBox;
class QLineEdit;

class TFormSim : public QWidget {
public:
    explicit TFormSim(QWidget* parent = nullptr);

    // Shows the model's values now and after each change; the window may be
    // closed or freed before the model.
    void Observe(THe3_Sim& sim);
    void ShowValues(const TSimDisplay& display);

    QLineEdit* Edit_UserSetpoint;
    QLineEdit* Edit_SystemSetpoint;
    QLineEdit* Edit_SystemTemp;
    QLineEdit* Edit_SystemStatus;
    QCheckBox* checkboxHe3PID;
    QLineEdit* Edit_He3Setpoint;
    QLineEdit* Edit_He3Temp;
    QLineEdit* Edit_He3Status;
    QLineEdit* Edit_PumpState;
    QLineEdit* Edit_PumpSpeedSetting;
    QLineEdit* Edit_PumpSpeed;
    QCheckBox* checkboxSupply;
    QCheckBox* checkboxBypass;
    QLineEdit* editChamber;
};

// The process's simulator window (null until one is made).
TFormSim* FormSim();
// Makes a new simulator window over the simulator, which becomes the process's
// one (replacing an earlier one), and shows it when bShow (the debug setting).
TFormSim* CreateFormSim(THe3_Sim& sim, bool bShow);
// Frees the process's simulator window (program end, tests).
void FreeFormSim();
