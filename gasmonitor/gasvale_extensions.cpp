/*
 * Registers the gas monitor's script extension classes with the scripting layer, each under the
 * link name a script list uses. An engine that links such a name then gets a new instance built
 * for it.
 */
#include "gasmonitor/gasvale_extensions.h"

#include "gasmonitor/cal_table_db_extension.h"
#include "gasmonitor/calibration_extension.h"
#include "gasmonitor/cap_thermometer_extension.h"
#include "gasmonitor/cfg_file_script_extension.h"
#include "gasmonitor/data_file_script_extension.h"
#include "gasmonitor/he3_script_extension.h"
#include "gasmonitor/kyro_extension.h"
#include "gasmonitor/wizard_form_extension.h"
#include "scripting/script_extension_classes.h"

#include <QString>

namespace {

// Each factory makes a new TExtension bound to the asking engine and hands it back as a shared
// pointer. The link name is read as Latin-1.
template <class TExtension>
void Register(const char* linkName) {
    RegisterScriptExtension(QLatin1String(linkName),
                            [](TBasicScriptEngine* engine) { return std::make_shared<TExtension>(engine); });
}

} // namespace

void RegisterGasvaleExtensions() {
    Register<TKYROExtension>("KYRO");
    Register<TCfgFileScriptExtension>("CfgFileScript");
    Register<TDataFileScriptExtension>("DataFileScript");
    Register<TCapThermometerExtension>("CapThermometer");
    Register<THe3ScriptExtension>("He3Script");
    Register<TWizardFormExtension>("WizardForm");
    Register<TCalibrationExtension>("Calibration");
    Register<TCalTableDBExtension>("CalTableDB");
}
