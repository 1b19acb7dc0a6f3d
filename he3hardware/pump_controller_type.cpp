/*
 * Looks up the controller type in two steps: the registry value ConfigurationFile names an INI
 * file, and that file's PumpControllerType entry gives the type, "V70" when absent.
 */
#include "he3hardware/pump_controller_type.h"

#include "platform/ini_file.h"
#include "platform/registry.h"

QString GetPumpControllerType() {
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    QString file;
    if (reg.OpenKeyReadOnly(QStringLiteral("\\SOFTWARE\\Veltrane\\He3\\Configuration")))
        file = reg.ReadString(QStringLiteral("ConfigurationFile"));
    // Without a file every key reads as its default.
    return platform::TIniFile(file).ReadString(QStringLiteral("He3 Turbo Pump Speeds"),
                                               QStringLiteral("PumpControllerType"), QStringLiteral("V70"));
}
