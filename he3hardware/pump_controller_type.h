#pragma once
// Which turbo-pump controller the insert has: key PumpControllerType of
// section "He3 Turbo Pump Speeds" in the option configuration file named by
// the installation key's ConfigurationFile. "V70" selects the single-letter
// driver, any other text the window-protocol driver.

#include <QString>

QString GetPumpControllerType();
