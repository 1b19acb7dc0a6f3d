#include "gasmonitor/gasvale_hardware.h"

#include "he3hardware/he3_can.h"
#include "he3hardware/he3_can2.h"
#include "he3hardware/he3_gpib.h"
#include "he3hardware/he3_nivora_sim.h"
#include "he3hardware/he3_sim.h"
#include "platform/ini_file.h"
#include "platform/process_list.h"
#include "platform/process_wide.h"
#include "platform/registry.h"

#include <QDir>
#include <optional>
#include <unistd.h>

namespace gasvale {

namespace {

const char* const kConfigurationKey = "\\SOFTWARE\\Veltrane\\He3\\Configuration";
const char* const kRunningKey = "Software\\Veltrane\\He3\\Running";

platform::ProcessWide<THe3_Base>& Holder() {
    static platform::ProcessWide<THe3_Base> holder;
    return holder;
}

// A registry that cannot be read (a damaged hive, one others may change)
// counts as a missing key: the program starts on its defaults.
QString ReadConfigurationValue(const QString& name) {
    try {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        if (!reg.OpenKeyReadOnly(QLatin1String(kConfigurationKey)))
            return {};
        return reg.ValueExists(name) ? reg.ReadString(name) : QString();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

THe3_Base* theHe3Hardware() { return Holder().Peek(); }

void SetTheHe3Hardware(std::unique_ptr<THe3_Base> hardware) { Holder().Set(std::move(hardware)); }

void ResetTheHe3Hardware() { Holder().Reset(); }

namespace {
std::function<void(const QString&)>& MainWindowLog() {
    static std::function<void(const QString&)> log;
    return log;
}
} // namespace

void SetMainWindowLog(std::function<void(const QString&)> log) { MainWindowLog() = std::move(log); }

void LogToMainWindow(const QString& text) {
    if (MainWindowLog())
        MainWindowLog()(text);
}

QString ReadOptionDir() {
    const QString fallback = QDir::homePath() + QStringLiteral("/ZvKyro/Quelvo");
    try {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        if (!reg.OpenKeyReadOnly(QLatin1String(kConfigurationKey)))
            return fallback;
        try {
            return reg.ReadString(QStringLiteral("OptionDir"));
        } catch (const std::exception&) {
            return {}; // the key is there without the value
        }
    } catch (const std::exception&) {
        return fallback;
    }
}

QString ReadConfigurationFile() { return ReadConfigurationValue(QStringLiteral("ConfigurationFile")); }

int ReadRunningState() {
    try {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        if (!reg.OpenKeyReadOnly(QLatin1String(kRunningKey)))
            return -1;
        return reg.ReadInteger(QStringLiteral("State"));
    } catch (const std::exception&) {
        return -1;
    }
}

namespace {

// A console program of this user: the console or its test build, which runs
// on a fast clock. Another user's console keeps another registry.
bool IsConsoleOfThisUser(const platform::ProcessEntry& process) {
    if (process.Uid != qint64(::getuid()))
        return false;
    for (const char* name : {"cryostan", "cryostan_fast_clock"}) {
        if (platform::ProcessMatchesName(process, QLatin1String(name)))
            return true;
    }
    return false;
}

// The record notes that its console was shutting the insert down (the
// console's "ShutDownAsked"): the console started next finishes that
// shut-down. A note that cannot be read is one, as the console reads it.
bool RecordNotesShutDown() {
    try {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        if (!reg.OpenKeyReadOnly(QLatin1String(kRunningKey)) || !reg.ValueExists(QStringLiteral("ShutDownAsked")))
            return false;
        try {
            return reg.ReadInteger(QStringLiteral("ShutDownAsked")) != 0;
        } catch (const std::exception&) {
            return true;
        }
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool ConsoleProcessRuns() {
    std::optional<qint64> recorded;
    try {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        if (reg.OpenKeyReadOnly(QLatin1String(kRunningKey)) && reg.ValueExists(QStringLiteral("ProcessId")))
            recorded = reg.ReadInteger(QStringLiteral("ProcessId"));
    } catch (const std::exception&) {
        // A process id of another type, or a registry that cannot be read,
        // names no console.
        return false;
    }
    if (recorded) {
        const std::optional<platform::ProcessEntry> process = platform::FindProcessById(*recorded);
        return process && IsConsoleOfThisUser(*process);
    }
    for (const char* name : {"cryostan", "cryostan_fast_clock"}) {
        for (const qint64 pid : platform::FindProcessesByName(QLatin1String(name))) {
            const std::optional<platform::ProcessEntry> process = platform::FindProcessById(pid);
            if (process && IsConsoleOfThisUser(*process))
                return true;
        }
    }
    return false;
}

QString WizardRefusal() {
    if (ReadRunningState() <= 106)
        return {};
    QString text = QStringLiteral("The Quelvo is controlling. Wizards can only be run when the Quelvo is in "
                                  "\"Helium3 Standby\" or de-activated.");
    // A console that ended while its engine controlled (killed, crashed)
    // leaves its record behind, and no console will ever lower it: say so,
    // and how to get out of it.
    if (ConsoleProcessRuns())
        return text;
    if (RecordNotesShutDown())
        text += QStringLiteral("\n\nNo console is running: this is the crash record of a console that was cut short "
                               "in the middle of a shut-down (a kill, or a second Ctrl+C). Start the console: it "
                               "finishes the shut-down and waits in \"Helium3 StandBy\", where wizards can be run.");
    else
        text += QStringLiteral(
            "\n\nNo console is running: this is the crash record of a console that ended while its engine "
            "controlled the insert (a crash or a kill). Start the console: it recovers from the crash (at the set "
            "point it had, when started within 302.4 s of the crash). To run wizards instead, start the console, "
            "press \"Shut Down He3 Engine\" and, once it shows \"Helium3 StandBy\", press Close.");
    return text;
}

int HardwareTypeOf(const QString& text) {
    if (text == QLatin1String("SIM"))
        return 0;
    if (text == QLatin1String("CAN"))
        return 2;
    if (text == QLatin1String("CAN2"))
        return 3;
    return 1;
}

int ReadHardwareType() {
    const QString file = ReadConfigurationFile();
    if (file.isEmpty())
        return 1;
    return HardwareTypeOf(platform::TIniFile(file).ReadString(QStringLiteral("System"), QStringLiteral("HardwareType"),
                                                              QStringLiteral("GPIB")));
}

bool ReadDebugFlag() {
    const QString file = ReadConfigurationFile();
    if (file.isEmpty())
        return false;
    return platform::TIniFile(file).ReadInteger(QStringLiteral("System"), QStringLiteral("Debug"), 0) != 0;
}

std::unique_ptr<THe3_Base> CreateHe3Hardware(int hardwareType, int tessaroType) {
    if (tessaroType == 2) {
        if (hardwareType == 0)
            return std::make_unique<THe3_NivoraSim>();
        return std::make_unique<THe3_CAN2>();
    }
    switch (hardwareType) {
    case 0: return std::make_unique<THe3_Sim>();
    case 1: return std::make_unique<THe3_GPIB>();
    case 2: return std::make_unique<THe3_CAN>();
    default: return nullptr;
    }
}

} // namespace gasvale
