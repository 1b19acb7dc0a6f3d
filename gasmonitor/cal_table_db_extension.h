#pragma once
// Script extension "CalTableDB": the calibration extension with the
// calibration database. Wizards store their tables and files, find them again
// by serial number and type, load a stored table into a new table handle,
// and tag every stored row with a calibration number.

#include "gasmonitor/calibration/sql_db.h"
#include "gasmonitor/calibration_extension.h"

// The calibration number of now: whole days since 1 January 2000 times 1000
// plus the milliseconds of the current second (platform clock).
qint32 NewCalibrationID();

// The two stores every run of the program shares; each is made (from the
// configured connection settings) on first use and stays connected until the
// program ends or it is reset.
TSQLTablesDB& theCalTablesStore();
void SetTheCalTablesStore(std::unique_ptr<TSQLTablesDB> store);
void ResetTheCalTablesStore();
TSQLCfgFilesDB& theCalFilesStore();
void SetTheCalFilesStore(std::unique_ptr<TSQLCfgFilesDB> store);
void ResetTheCalFilesStore();

class TCalTableDBExtension : public TExtensionLevel<TCalTableDBExtension, TCalibrationExtension> {
public:
    static constexpr int kNumOwnDB = 8;

    explicit TCalTableDBExtension(TBasicScriptEngine* pBasicScriptEngine);

    static const TInstructionWords kWords;

    qint32 FCalID = -1; // the calibration number; -1: none

private:
    friend TExtensionLevel;
    TScriptValue ExecuteOwn(int Instruction, int NumParameters);
};
