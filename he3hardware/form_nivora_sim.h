#pragma once
// "Cryostan Simulator Values" over the host-coupled simulator: the same
// controls and layout as the stand-alone simulator's window, with a process
// global of its own.

#include "he3hardware/form_sim.h"
#include "he3hardware/he3_nivora_sim.h"

class TFormNivoraSim : public TFormSim {
public:
    explicit TFormNivoraSim(QWidget* parent = nullptr) : TFormSim(parent) {}
};

// The process's window over the host-coupled simulator (null until one is made).
TFormNivoraSim* FormNivoraSim();
// Makes a new window over the simulator, which becomes the process's one
// (replacing an earlier one), and shows it when bShow (the debug setting).
TFormNivoraSim* CreateFormNivoraSim(THe3_NivoraSim& sim, bool bShow);
void FreeFormNivoraSim();
