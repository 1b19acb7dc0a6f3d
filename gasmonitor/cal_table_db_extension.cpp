/*
 * Carries out the CalTableDB script instructions: ExecuteOwn picks the instruction by its number
 * and turns its parameters into calls on one of two process-wide stores, a tables store and a
 * files store. Each store's slot makes the store with its factory on first use, and tests can
 * replace or reset it through the Set and Reset functions. FCalID is kept per extension.
 * DBSetCalID sets it, and DBStoreTable and DBSendFile write it with each stored row. An
 * instruction with too few parameters in the first two cases leaves the engine's current answer
 * unchanged.
 */
#include "gasmonitor/cal_table_db_extension.h"

#include "platform/clock.h"
#include "platform/list_text.h"
#include "platform/process_wide.h"
#include "scripting/basic_script_engine.h"
#include "scripting/instruction_words.h"
#include "scripting/script_errors.h"

#include <iterator>

namespace {

// Gives the script word for each instruction, in the same order as the enum below. The
// static_asserts check only the counts, so a reordered word would run a different case.
const char* const kInstructions[] = {
    "DBStoreTable", "DBFindSN", "DBFindTable", "DBSetCalID", "DBGetCalID", "DBGetFile", "DBSendFile", "GetTableFromDB",
};
static_assert(std::size(kInstructions) == TCalTableDBExtension::kNumOwnDB, "one word per instruction");

enum { DBStoreTable, DBFindSN, DBFindTable, DBSetCalID, DBGetCalID, DBGetFile, DBSendFile, GetTableFromDB, NumOwnDB };
static_assert(NumOwnDB == TCalTableDBExtension::kNumOwnDB, "one enumerator per instruction");

const QString kOneDimensionalType = QStringLiteral("TempVsRes");

platform::ProcessWide<TSQLTablesDB>& TablesStoreSlot() {
    static platform::ProcessWide<TSQLTablesDB> slot([] { return std::make_unique<TSQLTablesDB>(); });
    return slot;
}

platform::ProcessWide<TSQLCfgFilesDB>& FilesStoreSlot() {
    static platform::ProcessWide<TSQLCfgFilesDB> slot([] { return std::make_unique<TSQLCfgFilesDB>(); });
    return slot;
}

} // namespace

const TInstructionWords TCalTableDBExtension::kWords(kInstructions);

TSQLTablesDB& theCalTablesStore() { return TablesStoreSlot().Ref(); }
void SetTheCalTablesStore(std::unique_ptr<TSQLTablesDB> store) { TablesStoreSlot().Set(std::move(store)); }
void ResetTheCalTablesStore() { TablesStoreSlot().Reset(); }
TSQLCfgFilesDB& theCalFilesStore() { return FilesStoreSlot().Ref(); }
void SetTheCalFilesStore(std::unique_ptr<TSQLCfgFilesDB> store) { FilesStoreSlot().Set(std::move(store)); }
void ResetTheCalFilesStore() { FilesStoreSlot().Reset(); }

// Takes whole days since 1 January 2000, times 1000, plus the milliseconds of the current second.
// For example, 2017-03-02 10:00:00.250 gives 6270 days, and 6270 × 1000 + 250 = 6270250.
qint32 NewCalibrationID() {
    const QDateTime now = platform::Clock().Now();
    const qint64 days = QDate(2000, 1, 1).daysTo(now.date());
    return qint32(days * 1000 + now.time().msec());
}

TCalTableDBExtension::TCalTableDBExtension(TBasicScriptEngine* pBasicScriptEngine)
    : TExtensionLevel(pBasicScriptEngine) {}

TScriptValue TCalTableDBExtension::ExecuteOwn(int Instruction, int NumParameters) {
    TBasicScriptEngine* e = GetEngine();
    TScriptValue result = CurrentAnswer();
    const auto param = [e](int i) { return e->GetParameter(i); };
    // Falls back to the given value when the script passed no parameter at position i.
    const auto textParam = [e, NumParameters](int i, const QString& fallback) {
        return NumParameters > i ? e->GetParameter(i).AsText() : fallback;
    };

    switch (Instruction) {
    case DBStoreTable: {
        // Without both a handle and a serial number nothing is stored, and the current answer is
        // returned.
        if (NumParameters < 2)
            break;
        const int handle = param(0).AsInt32();
        const QString serial = param(1).AsText();
        const QString comment = textParam(2, QString());
        const TTableRef table = TableOfHandle(handle);
        // Accepts only a non-null one- or two-dimensional table. Any other alternative of the
        // handle's variant, or a null pointer, raises a script run error.
        if (auto* t1 = std::get_if<TLinearizationTable*>(&table); t1 && *t1)
            theCalTablesStore().Write1DTableToDB(serial, **t1, FCalID, comment);
        else if (auto* t2 = std::get_if<TTable2d*>(&table); t2 && *t2)
            theCalTablesStore().Write2DTableToDB(serial, **t2, FCalID, comment);
        else
            throw EWizScriptRunError(
                QStringLiteral("Table %1 holds no table of one or two dimensions to store").arg(handle));
        break;
    }
    case DBFindSN:
    case DBFindTable: {
        if (NumParameters < 1)
            break;
        const QString pattern = param(0).AsText();
        // Without a type argument, searches look only among one-dimensional "TempVsRes" tables.
        const QString type = textParam(1, kOneDimensionalType);
        const QStringList found = Instruction == DBFindSN ? theCalTablesStore().GetSerialNumbers(pattern, type)
                                                          : theCalTablesStore().GetFileIDs(pattern, type);
        // Returns the serial numbers or table identifiers found as one list text.
        result = TScriptValue(platform::WriteListText(found));
        break;
    }
    case DBSetCalID: {
        const qint32 id = param(0).AsInt32();
        // A value of -1 asks for a fresh number from the clock; any other value is kept as given.
        FCalID = id == -1 ? NewCalibrationID() : id;
        result = TScriptValue(FCalID);
        break;
    }
    case DBGetCalID: result = TScriptValue(FCalID); break;
    case DBGetFile:
        theCalTablesStore().GetFileFromDB(param(0).AsText(), param(1).AsText(), textParam(2, QString()));
        break;
    case DBSendFile:
        // The third parameter names a destination, but files always go to the files table.
        try {
            theCalFilesStore().WriteCFGFileToDB(param(0).AsText(), param(1).AsText(), FCalID);
            // The script gets 1 when the file was written and 0 when the store threw any
            // std::exception.
            result = TScriptValue(1);
        } catch (const std::exception&) {
            result = TScriptValue(0);
        }
        break;
    case GetTableFromDB: {
        const QString id = param(0).AsText();
        // Without a second parameter the table is read as one-dimensional.
        const int dimension = NumParameters > 1 ? param(1).AsInt32() : 1;
        const int handle = NewTableHandle(dimension);
        if (dimension == 1) {
            auto table = theCalTablesStore().Read1DTableFromDB(id);
            if (!table)
                throw EWizScriptRunError(QStringLiteral("Unable to read calibration table %1 from database").arg(id));
            // The table read from the store is handed to the new handle; the handle's number
            // becomes the script's answer.
            AttachTable(handle, std::move(table));
        } else if (dimension == 2) {
            auto table = theCalTablesStore().Read2DTableFromDB(id);
            if (!table)
                throw EWizScriptRunError(QStringLiteral("Unable to read calibration table %1 from database").arg(id));
            AttachTable(handle, std::move(table));
        } else {
            throw Exception(QStringLiteral("No more that two dimensions in a table"));
        }
        result = TScriptValue(handle);
        break;
    }
    default: break;
    }
    return result;
}
