#pragma once
// Script extension "Calibration": numbered point lists ("tables") for
// calibration wizards. A wizard opens a 1-D (resistance against temperature)
// or 2-D (temperature error over temperature and field) list, adds measured
// points, edits them, interpolates, checks and extends the 1-D curve, reads,
// imports and writes table files, and produces the host controller's table
// command. The host-system instructions of "KYRO" follow its own.

#include "gasmonitor/calibration/pts_list.h"
#include "gasmonitor/kyro_extension.h"

#include <memory>
#include <variant>
#include <vector>

class TCalExtImpl {
public:
    TCalExtImpl();

    // One list and whether its table was built from its points. A table
    // built from the points no longer fits them once a point changes and is
    // dropped then; a table read from a file or the database is kept.
    struct TSlot {
        std::unique_ptr<TPtsList> List;
        bool BuiltFromPoints = false;
    };

    qint32 m_EventGotten = 0;
    // A handle is an index; a deleted table leaves an empty slot, so handles
    // are never reused.
    std::vector<TSlot> m_Tables;
    platform::TDateTime InitialDate = 0; // whole days
};

class TCalibrationExtension : public TExtensionLevel<TCalibrationExtension, TKYROExtension> {
public:
    static constexpr int kNumOwn = 21;

    explicit TCalibrationExtension(TBasicScriptEngine* pBasicScriptEngine);
    ~TCalibrationExtension() override;

    static const TInstructionWords kWords;

    // Appends an empty list of that dimension and answers its handle.
    int NewTableHandle(int dimension);
    // The handle's list (raises the script's handle error).
    TPtsList& ListOfHandle(int handle);
    using TTableRef = std::variant<std::monostate, TLinearizationTable*, TTable2d*>;
    // The list's table of its dimension, built from the points when missing;
    // none for another dimension.
    TTableRef TableOfHandle(int handle);
    // Replaces the list's table: a 1-D table makes the list 1-D, a 2-D table
    // (or none) makes it 2-D.
    void AttachTable(int handle, std::unique_ptr<TLinearizationTable> table);
    void AttachTable(int handle, std::unique_ptr<TTable2d> table);

    TCalExtImpl& Impl() { return *ImplPtr; }

private:
    friend TExtensionLevel;
    TScriptValue ExecuteOwn(int Instruction, int NumParameters);
    TCalExtImpl::TSlot& SlotOfHandle(int handle);
    void BuildTableWhenMissing(TCalExtImpl::TSlot& slot);
    void PointsChanged(TCalExtImpl::TSlot& slot);
    QString TableCommand(TCalExtImpl::TSlot& slot, int channel, int tableSlot);
    void ImportPoints(TCalExtImpl::TSlot& slot, const QString& fileName, int tempColumn, int resColumn,
                      const QString& separator, int firstRow, int lastRow);

    std::unique_ptr<TCalExtImpl> ImplPtr;
};
