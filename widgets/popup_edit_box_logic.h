#pragma once
// What the value pop-up (widgets/popup_edit_box.h) decides, without widgets:
// logic that asks for a value names its kind (TNumericType) from here.

#include <QString>

enum TNumericType { ntText, ntInteger, ntReal };

// What the pop-up decides, without widgets.
class TPopUpEditBoxLogic {
public:
    TPopUpEditBoxLogic() { Reset(); }

    void Reset();
    void SetLimits(double LowLimit, double HighLimit);

    // Edit1Change: whether OK is enabled for this entry.
    bool OKEnabledFor(const QString& entry) const;
    // OKButtonClick: answers the error text for a refused entry, or an empty
    // text when the entry is accepted and became Value.
    QString OKButtonClick(const QString& entry);
    void CancelButtonClick() { good = true; }
    // FormClose: a rejected entry keeps the dialog open.
    bool CanClose() const { return good; }

    bool good = false;
    double fLowLim = 0.0;
    double fHighLim = 100.0;
    QString fTitle;
    QString fQuestion;
    QString fValue;
    QString fOKCaption;
    QString fCancelCaption;
    TNumericType fNumericFlag = ntText;
};
