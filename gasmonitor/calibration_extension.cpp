/*
 * Adds the script instructions that build calibration tables from measured points. A script
 * creates a table slot with NewTable, gets back its handle, and passes that handle as the first
 * parameter of every other instruction. Each slot holds a TPtsList whose 1-D or 2-D table is built
 * lazily from its points the first time an instruction needs it. Editing the points discards a
 * table built that way, while a table read from a file or attached from outside stays until it is
 * replaced. ExecuteOwn dispatches on the enum below and returns the instruction's result, or the
 * engine's current answer when the instruction sets none.
 */
#include "gasmonitor/calibration_extension.h"

#include "hostlink/reg_expressions.h"
#include "hostlink/table_text_file.h"
#include "platform/clock.h"
#include "platform/list_text.h"
#include "platform/number_text.h"
#include "scripting/basic_script_engine.h"
#include "scripting/instruction_words.h"
#include "scripting/script_errors.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Script words in the same order as the enum below: the word at index i is dispatched as
// enumerator i, so the two lists must change together. The static_asserts check only their
// lengths.
const char* const kInstructions[] = {
    "NewTable",       "AddPointToTable", "GetPointFromTable", "GetPointTimeStamp",    "SetPointTimeStamp",
    "GetPointCoords", "SetPointCoords",  "SetPointInTable",   "DeletePointFromTable", "GetNumPointsInTable",
    "Interpolate",    "CheckTable",      "SmoothTable",       "ExtendTable",          "ReadTable",
    "WriteTable",     "ImportTable",     "SetTableID",        "WriteTableToCfgFile",  "GetTableCommand",
    "DeleteTable",
};
static_assert(std::size(kInstructions) == TCalibrationExtension::kNumOwn, "one word per instruction");

enum {
    NewTable,
    AddPointToTable,
    GetPointFromTable,
    GetPointTimeStamp,
    SetPointTimeStamp,
    GetPointCoords,
    SetPointCoords,
    SetPointInTable,
    DeletePointFromTable,
    GetNumPointsInTable,
    Interpolate,
    CheckTable,
    SmoothTable,
    ExtendTable,
    ReadTable,
    WriteTable,
    ImportTable,
    SetTableID,
    WriteTableToCfgFile,
    GetTableCommand,
    DeleteTable,
    NumOwn
};
static_assert(NumOwn == TCalibrationExtension::kNumOwn, "one enumerator per instruction");

// A scripts' truth value.
const TScriptValue kTrue(1);
const TScriptValue kFalse(0);

// A value with its standard deviation: the text "812.5" or "812.5, 0.3"
// (items of a list text, each read as the script reads a number); a number
// is taken as it is, without deviation.
std::pair<double, double> Pair(const TScriptValue& value) {
    // A text value is read as a list: "812.5, 0.3" gives (812.5, 0.3) and "812.5" gives (812.5,
    // 0).
    if (!value.IsText())
        return {value.AsFloat(), 0.0};
    const QStringList items = platform::ReadListText(value.AsText());
    const double v = TScriptValue::TextToNumber(items.value(0));
    const double std = items.size() > 1 ? TScriptValue::TextToNumber(items[1]) : 0.0;
    return {v, std};
}

// Table identifiers of 2-D tables: the prefix and the month, day, hour,
// minute and second of now, read as one decimal number, in 8 hex digits.
QString StampedID(const QString& prefix) {
    // At 2 March, 10:00:00 the text is "0302100000", the number 302100000, and the identifier is
    // prefix + "1201AE20". The largest possible value, 1231235959, still fits in 8 hex digits.
    const qint64 stamp = platform::Clock().Now().toString(QStringLiteral("MMddHHmmss")).toLongLong();
    return prefix + QStringLiteral("%1").arg(stamp, 8, 16, QLatin1Char('0')).toUpper();
}

// True when any character is in Unicode's control category, such as CR or LF.
bool HasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Point indices are checked against m_Count, not against the vector's size.
bool Inside(const TPtsList& list, int point) { return point >= 0 && point < list.m_Count; }

// Instructions that need a 1-D curve refuse any other dimension with a script error naming the
// handle.
void RequireOneDimension(const TPtsList& list, int handle) {
    if (list.m_Dim != 1)
        throw EWizScriptRunError(QStringLiteral("Table %1 is not a one-dimensional table").arg(handle));
}

} // namespace

const TInstructionWords TCalibrationExtension::kWords(kInstructions);

// The run's first day, from which AddPointToTable measures time stamps.
TCalExtImpl::TCalExtImpl() : InitialDate(platform::Date()) {}

TCalibrationExtension::TCalibrationExtension(TBasicScriptEngine* pBasicScriptEngine)
    : TExtensionLevel(pBasicScriptEngine), ImplPtr(std::make_unique<TCalExtImpl>()) {}

TCalibrationExtension::~TCalibrationExtension() = default;

// Handles are indices into m_Tables and are never reused: a deleted slot keeps its place, so later
// handles keep their numbers.
int TCalibrationExtension::NewTableHandle(int dimension) {
    TCalExtImpl::TSlot slot;
    slot.List = std::make_unique<TPtsList>();
    slot.List->m_Dim = dimension;
    ImplPtr->m_Tables.push_back(std::move(slot));
    return int(ImplPtr->m_Tables.size()) - 1;
}

// A negative handle, a handle past the end, or the handle of a deleted table is a script error.
TCalExtImpl::TSlot& TCalibrationExtension::SlotOfHandle(int handle) {
    auto& tables = ImplPtr->m_Tables;
    if (handle < 0 || handle >= int(tables.size()) || !tables[size_t(handle)].List)
        throw EWizScriptRunError(QStringLiteral("Invalid handle for table : %1").arg(handle));
    return tables[size_t(handle)];
}

TPtsList& TCalibrationExtension::ListOfHandle(int handle) { return *SlotOfHandle(handle).List; }

// Builds only when the slot's dimension has no table yet; a dimension other than 1 or 2 never
// builds.
void TCalibrationExtension::BuildTableWhenMissing(TCalExtImpl::TSlot& slot) {
    TPtsList& list = *slot.List;
    const bool missing = (list.m_Dim == 1 && !list.m_M6K1DTable) || (list.m_Dim == 2 && !list.m_M6K2DTable);
    if (!missing)
        return;
    // Set first: a 2-D build that fails its sanity check leaves an empty
    // table behind, which the next change of the points must clear.
    slot.BuiltFromPoints = true;
    list.GenerateTable();
}

// Only tables built from the points are discarded; a table read from a file or attached survives
// point edits.
void TCalibrationExtension::PointsChanged(TCalExtImpl::TSlot& slot) {
    if (!slot.BuiltFromPoints)
        return;
    slot.List->m_M6K1DTable.reset();
    slot.List->m_M6K2DTable.reset();
    slot.BuiltFromPoints = false;
}

// Returns a pointer to the table of the slot's dimension, building it first if needed, or
// monostate for any other dimension.
TCalibrationExtension::TTableRef TCalibrationExtension::TableOfHandle(int handle) {
    TCalExtImpl::TSlot& slot = SlotOfHandle(handle);
    BuildTableWhenMissing(slot);
    if (slot.List->m_Dim == 1)
        return slot.List->m_M6K1DTable.get();
    if (slot.List->m_Dim == 2)
        return slot.List->m_M6K2DTable.get();
    return std::monostate();
}

// Replaces the slot's dimension and table with one loaded elsewhere. Clearing BuiltFromPoints
// keeps later point edits from discarding it.
void TCalibrationExtension::AttachTable(int handle, std::unique_ptr<TLinearizationTable> table) {
    TCalExtImpl::TSlot& slot = SlotOfHandle(handle);
    slot.List->m_Dim = 1;
    slot.List->m_M6K1DTable = std::move(table);
    slot.BuiltFromPoints = false;
}

void TCalibrationExtension::AttachTable(int handle, std::unique_ptr<TTable2d> table) {
    TCalExtImpl::TSlot& slot = SlotOfHandle(handle);
    slot.List->m_Dim = 2;
    slot.List->m_M6K2DTable = std::move(table);
    slot.BuiltFromPoints = false;
}

// Dimension 1 gives "TABLE <channel> " followed by the table text. Dimension 2 first stores the
// channel as the table's T data channel, so the stored table keeps it, then asks for the command
// of tableSlot. Any other dimension gives empty text.
QString TCalibrationExtension::TableCommand(TCalExtImpl::TSlot& slot, int channel, int tableSlot) {
    BuildTableWhenMissing(slot);
    TPtsList& list = *slot.List;
    if (list.m_Dim == 1)
        return QStringLiteral("TABLE %1 ").arg(channel) + list.m_M6K1DTable->TableToString();
    if (list.m_Dim == 2) {
        list.m_M6K2DTable->SetTDataChannel(QString::number(channel));
        return list.m_M6K2DTable->KYROTableCommand(tableSlot);
    }
    return QString();
}

void TCalibrationExtension::ImportPoints(TCalExtImpl::TSlot& slot, const QString& fileName, int tempColumn,
                                         int resColumn, const QString& separator, int firstRow, int lastRow) {
    // Replaces a 1-D list's points with two columns of a text file. Rows run from firstRow to
    // lastRow, counted from 1, and lastRow 0 means the file's last line; columns are also counted
    // from 1.
    TPtsList& list = *slot.List;
    if (list.m_Dim != 1)
        throw EWizScriptRunError(
            QStringLiteral("Sorry, only resistance vs. temperature table import is currently implemented"));
    if (firstRow < 1)
        throw EWizScriptRunError(QStringLiteral("While importing table %1: the first row is %2, rows count from 1")
                                     .arg(fileName, QString::number(firstRow)));
    // The separator goes into the bracket unchanged: a run of anything else.
    const QString pattern = QStringLiteral("[^") + separator + QLatin1Char(']') + QLatin1Char('+');
    // Tables and count are cleared before the file is read, so a failed import leaves a count of
    // zero and no table.
    list.m_M6K1DTable.reset();
    list.m_M6K2DTable.reset();
    slot.BuiltFromPoints = false;
    list.m_Count = 0;
    const QStringList lines = ReadTableTextFile(fileName);
    if (lastRow == 0)
        lastRow = int(lines.size());
    if (lastRow > lines.size())
        throw EWizScriptRunError(
            QStringLiteral("While importing table %1: requested %2 rows, but file only has %3 rows")
                .arg(fileName, QString::number(lastRow), QString::number(lines.size())));
    // Rows are read whole before any point is added: a bad row leaves no half import.
    std::vector<TPoint> points;
    // With separator " ", tempColumn 1 and resColumn 2, the row "1.5 2500" yields "1.5" as field 1
    // and "2500" as field 2, giving Temp 1.5 and Res 2500.
    for (int row = firstRow; row <= lastRow; ++row) {
        QString rest = lines[row - 1];
        TPoint point;
        bool gotTemp = false, gotRes = false;
        int fields = 0;
        // Fields are taken left to right until both columns are found or none is left; fields
        // beyond the higher column are not read.
        while (!(gotTemp && gotRes)) {
            int position = -1;
            const QString field = RegExpSearch(pattern, rest, position);
            if (position < 0 || field.isEmpty())
                break;
            ++fields;
            // Drops the text through the end of the field just found, so the next search starts at
            // the following field.
            rest = rest.mid(position - 1 + field.size());
            if (fields == tempColumn) {
                point.Temp = platform::ParseDoubleDotOrRegional(field);
                gotTemp = true;
            }
            if (fields == resColumn) {
                point.Res = platform::ParseDoubleDotOrRegional(field);
                gotRes = true;
            }
        }
        if (!(gotTemp && gotRes))
            throw EWizScriptRunError(QStringLiteral("While importing table %1: in row %2: found only %3 columns")
                                         .arg(fileName, QString::number(row - 1), QString::number(fields)));
        points.push_back(point);
    }
    list.m_PointList = std::move(points);
    list.m_Count = int(list.m_PointList.size());
}

TScriptValue TCalibrationExtension::ExecuteOwn(int Instruction, int NumParameters) {
    TBasicScriptEngine* e = GetEngine();
    // Instructions that set no result return the engine's current answer.
    TScriptValue result = CurrentAnswer();
    const auto param = [e](int i) { return e->GetParameter(i); };
    // An optional parameter falls back to the given default when the script passed too few.
    const auto intParam = [e, NumParameters](int i, int fallback) {
        return NumParameters > i ? e->GetParameter(i).AsInt32() : fallback;
    };

    // NewTable is the one instruction without a handle: parameter 0 is the dimension, and a second
    // parameter above 0 asks for a piecewise-linear table.
    if (Instruction == NewTable) {
        const int handle = NewTableHandle(param(0).AsInt32());
        if (NumParameters > 1)
            ImplPtr->m_Tables[size_t(handle)].List->m_LinearTable = param(1).AsFloat() > 0;
        return TScriptValue(handle);
    }

    // Every other instruction resolves its handle first, so an invalid handle fails before
    // anything else is done.
    const int handle = param(0).AsInt32();
    TCalExtImpl::TSlot& slot = SlotOfHandle(handle);
    TPtsList& list = *slot.List;
    switch (Instruction) {
    case AddPointToTable: {
        TPoint p;
        // Seconds from midnight of the run's first day.
        p.TimeStamp = (platform::Now() - ImplPtr->InitialDate) * 86400.0;
        // Parameter 1 is the resistance and parameter 2 the temperature, each optionally with its
        // deviation; a 2-D point takes its field from parameter 3.
        std::tie(p.Res, p.ResSTD) = Pair(param(1));
        std::tie(p.Temp, p.TempSTD) = Pair(param(2));
        if (list.m_Dim == 2)
            std::tie(p.Field, p.FieldSTD) = Pair(param(3));
        // Trims the vector to m_Count before appending, so the new point lands at index m_Count.
        list.m_PointList.resize(size_t(list.m_Count));
        list.m_PointList.push_back(p);
        ++list.m_Count;
        PointsChanged(slot);
        result = TScriptValue(list.m_Count);
        break;
    }
    case GetPointFromTable: {
        const int point = param(1).AsInt32();
        // An out-of-range point gives empty text for these reads, and 0 for the setters below.
        if (!Inside(list, point))
            return TScriptValue(QString());
        const TPoint& p = list.m_PointList[size_t(point)];
        // Resistance and its deviation as "res,std" with a dot decimal point, the form Pair reads
        // back.
        result =
            TScriptValue(platform::FormatGeneralDot(p.Res) + QLatin1Char(',') + platform::FormatGeneralDot(p.ResSTD));
        break;
    }
    case GetPointTimeStamp: {
        const int point = param(1).AsInt32();
        if (!Inside(list, point))
            return TScriptValue(QString());
        result = TScriptValue(list.m_PointList[size_t(point)].TimeStamp);
        break;
    }
    case SetPointTimeStamp: {
        const int point = param(1).AsInt32();
        if (!Inside(list, point))
            return TScriptValue(QString());
        list.m_PointList[size_t(point)].TimeStamp = param(2).AsFloat();
        break;
    }
    case GetPointCoords: {
        const int point = param(1).AsInt32();
        if (!Inside(list, point))
            return TScriptValue(QString());
        const TPoint& p = list.m_PointList[size_t(point)];
        // A 2-D point gives "temp,field"; a 1-D point gives the temperature as a number.
        if (list.m_Dim == 2)
            result = TScriptValue(platform::FormatGeneralDot(p.Temp) + QLatin1Char(',') +
                                  platform::FormatGeneralDot(p.Field));
        else
            result = TScriptValue(p.Temp);
        break;
    }
    case SetPointCoords: {
        const int point = param(1).AsInt32();
        if (!Inside(list, point))
            return TScriptValue(0);
        TPoint& p = list.m_PointList[size_t(point)];
        if (list.m_Dim == 2) {
            // A 2-D point needs exactly two list items, temperature then field; anything else is a
            // script error listing what was given.
            const QStringList fields = platform::ReadListText(param(2).AsText());
            if (fields.size() != 2)
                throw EWizScriptRunError(QStringLiteral("Invalid coordinates for 2d-table entry:") +
                                         platform::WriteListText(fields));
            const double t = TScriptValue::TextToNumber(fields[0]);
            const double f = TScriptValue::TextToNumber(fields[1]);
            p.Temp = t;
            p.Field = f;
        } else {
            p.Temp = param(2).AsFloat();
        }
        PointsChanged(slot);
        result = TScriptValue(1);
        break;
    }
    case SetPointInTable: {
        const int point = param(1).AsInt32();
        if (!Inside(list, point))
            return TScriptValue(0);
        TPoint& p = list.m_PointList[size_t(point)];
        std::tie(p.Res, p.ResSTD) = Pair(param(2));
        PointsChanged(slot);
        result = TScriptValue(1);
        break;
    }
    case DeletePointFromTable: {
        const int point = param(1).AsInt32();
        // A negative index is an error, but an index past the end removes the last point: with 3
        // points, index 7 deletes index 2. An empty list is left as it is.
        if (point < 0)
            throw EWizScriptRunError(QStringLiteral("Invalid point number for table %1: %2").arg(handle).arg(point));
        if (list.m_Count > 0) {
            const int at = std::min(point, list.m_Count - 1);
            list.m_PointList.erase(list.m_PointList.begin() + at);
            --list.m_Count;
            PointsChanged(slot);
        }
        result = TScriptValue(list.m_Count);
        break;
    }
    case GetNumPointsInTable: result = TScriptValue(list.m_Count); break;
    case Interpolate: {
        RequireOneDimension(list, handle);
        const double value = param(1).AsFloat();
        // A third parameter read as an integer of 1 or more turns the lookup around: the value is
        // taken as a temperature and GetX gives its resistance.
        const bool inverse = NumParameters > 2 && platform::ParseInt(param(2).AsText()) >= 1;
        BuildTableWhenMissing(slot);
        result = TScriptValue(inverse ? list.m_M6K1DTable->GetX(value) : list.m_M6K1DTable->GetY(value));
        break;
    }
    case CheckTable: {
        // Only a 1-D curve is checked: a 2-D list passes without being built,
        // so points that would not make a 2-D table yet are no error here.
        if (list.m_Dim == 1)
            BuildTableWhenMissing(slot);
        QString message;
        result = TScriptValue(list.CheckTableForSmoothnes(message) ? QString() : message);
        break;
    }
    // Smooths only an existing 1-D table, with a window of 4 unless one is given. It does not
    // build a table, and a later point edit discards a built table together with its smoothing.
    case SmoothTable:
        if (list.m_Dim == 1 && list.m_M6K1DTable)
            list.m_M6K1DTable->SmoothTable(intParam(1, 4));
        break;
    case ExtendTable:
        RequireOneDimension(list, handle);
        BuildTableWhenMissing(slot);
        list.m_M6K1DTable->ExtrapolateToY(param(1).AsFloat());
        break;
    case ReadTable: {
        const QString fileName = param(1).AsText();
        // The old tables go first, so a failed read leaves the slot with no table, and its next
        // use rebuilds one from the points.
        list.m_M6K1DTable.reset();
        list.m_M6K2DTable.reset();
        slot.BuiltFromPoints = false;
        try {
            if (list.m_Dim == 1) {
                auto table = std::make_unique<TLinearizationTable>();
                table->ReadFromFile(fileName);
                list.m_M6K1DTable = std::move(table);
            } else if (list.m_Dim == 2) {
                auto table = std::make_unique<TTable2d>();
                table->LoadFromFile(fileName);
                list.m_M6K2DTable = std::move(table);
            }
        } catch (const std::exception&) {
            throw EWizScriptRunError(QStringLiteral("Unable to read calibration file %1").arg(fileName));
        }
        // A list of any other dimension reads nothing and still answers true.
        result = kTrue;
        break;
    }
    case WriteTable: {
        const QString fileName = param(1).AsText();
        if (list.m_Dim != 1 && list.m_Dim != 2)
            return kFalse;
        BuildTableWhenMissing(slot);
        if (list.m_Dim == 1) {
            list.m_M6K1DTable->WriteToFile(fileName);
        } else {
            // The 2-D file records the channel from parameter 2, or -1 when it is not given.
            list.m_M6K2DTable->SetTDataChannel(QString::number(intParam(2, -1)));
            list.m_M6K2DTable->SaveToFile(fileName);
        }
        result = kTrue;
        break;
    }
    case ImportTable:
        ImportPoints(slot, param(1).AsText(), param(2).AsInt32(), param(3).AsInt32(),
                     NumParameters > 4 ? param(4).AsText() : QStringLiteral(" "), intParam(5, 1), intParam(6, 0));
        break;
    case SetTableID: {
        const QString prefix = param(1).AsText();
        // The identifier is a line of the table file: a line break would
        // store a table that cannot be read back.
        if (list.m_Dim == 2 && HasControlCharacter(prefix))
            throw E_Tbl2d(QStringLiteral("TableID may not hold a control character"));
        // The prefix is kept for tables built later. An existing table gets a new identifier now:
        // a 1-D table through GenerateTableID, a 2-D table stamped with the time.
        list.m_TableIDPrefix = prefix;
        if (list.m_Dim == 1 && list.m_M6K1DTable)
            list.m_M6K1DTable->GenerateTableID(list.m_TableIDPrefix);
        else if (list.m_Dim == 2 && list.m_M6K2DTable)
            list.m_M6K2DTable->TableID = StampedID(list.m_TableIDPrefix);
        break;
    }
    case WriteTableToCfgFile: {
        const QString fileName = param(1).AsText();
        const int channel = intParam(2, -1);
        if (list.m_Dim != 1 && list.m_Dim != 2)
            return kFalse;
        // The table slot defaults to 1. The file gets the command line followed by "TBLMODE
        // channel,dimension", for example "TBLMODE 3,2".
        const QString command = TableCommand(slot, channel, intParam(3, 1));
        WriteTableTextFile(fileName, {command, QStringLiteral("TBLMODE %1,%2").arg(channel).arg(list.m_Dim)});
        result = kTrue;
        break;
    }
    case GetTableCommand:
        if (list.m_Dim == 1 || list.m_Dim == 2)
            result = TScriptValue(TableCommand(slot, param(1).AsInt32(), intParam(2, 1)));
        break;
    // Drops the list but keeps the slot, so the handle stays taken and any later use of it is a
    // script error.
    case DeleteTable: slot.List.reset(); break;
    default: break;
    }
    return result;
}
