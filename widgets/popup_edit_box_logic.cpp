/*
 * Decides for the value pop-up whether OK is enabled, whether an entry lies within fLowLim and
 * fHighLim, and whether the dialog may close. OKButtonClick and CancelButtonClick set good, which
 * CanClose answers, so the dialog's done refuses to close until a button has accepted. A refused
 * entry clears good again and leaves fValue as it was.
 */
#include "widgets/popup_edit_box_logic.h"

#include "platform/number_text.h"

#include <cmath>

namespace {

// Limits in the messages are whole numbers, halves rounded to the even neighbour.
QString RoundedLimit(double limit) { return QString::number(static_cast<qint64>(std::nearbyint(limit))); }

} // namespace

void TPopUpEditBoxLogic::Reset() {
    // A reused box again closes only after a button accepts.
    good = false;
    fNumericFlag = ntText;
    fLowLim = 0.0;
    fHighLim = 100.0;
    fTitle.clear();
    fValue.clear();
    fQuestion = QStringLiteral("Enter New Value:");
    fOKCaption = QStringLiteral("OK");
    fCancelCaption = QStringLiteral("Cancel");
}

void TPopUpEditBoxLogic::SetLimits(double LowLimit, double HighLimit) {
    fLowLim = LowLimit;
    fHighLim = HighLimit;
}

bool TPopUpEditBoxLogic::OKEnabledFor(const QString& entry) const {
    // An empty entry disables OK for every kind, even text whose low limit is 0.
    if (entry.isEmpty())
        return false;
    switch (fNumericFlag) {
    // Only whether the entry parses decides here. The limits are checked at OK.
    case ntInteger: return platform::TryParseInt(entry).has_value();
    case ntReal: return platform::TryParseDouble(entry).has_value();
    case ntText: break;
    }
    return true;
}

QString TPopUpEditBoxLogic::OKButtonClick(const QString& entry) {
    // Set before the checks. A refused entry sets it back to false below.
    good = true;
    QString error;
    switch (fNumericFlag) {
    case ntText: {
        // For text, the limits bound the character count: with the defaults 0 and 100, a
        // 101-character entry is refused.
        const double length = entry.length();
        // The message shows the limits as whole numbers, so a limit of 2.5 appears as 2.
        if (length < fLowLim || length > fHighLim)
            error = QStringLiteral("Please enter a AnsiString between %1 and %2 characters long")
                        .arg(RoundedLimit(fLowLim), RoundedLimit(fHighLim));
        break;
    }
    case ntInteger: {
        const auto value = platform::TryParseInt(entry);
        // Text that does not parse is refused like a value outside the limits. The integer is
        // compared as a double.
        if (!value || *value < fLowLim || *value > fHighLim)
            error = QStringLiteral("Please enter an integer value between %1 and %2")
                        .arg(RoundedLimit(fLowLim), RoundedLimit(fHighLim));
        break;
    }
    case ntReal: {
        const auto value = platform::TryParseDouble(entry);
        // For real numbers the message's limits go through FormatGeneral instead of being rounded.
        if (!value || *value < fLowLim || *value > fHighLim)
            error = QStringLiteral("Please enter a floating point value between %1 and %2")
                        .arg(platform::FormatGeneral(fLowLim), platform::FormatGeneral(fHighLim));
        break;
    }
    }
    if (!error.isEmpty()) {
        good = false;
        return error;
    }
    // The value changes only here, to the entry as typed.
    fValue = entry;
    return QString();
}
