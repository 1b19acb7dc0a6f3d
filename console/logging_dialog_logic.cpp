/*
 * Turns the logging dialog's actions into changes of the diagnostics log and of the public fields
 * the widget shows, calling Notify after each change so the widget repaints. InitializeForm copies
 * the log into the boxes and LogFieldMask into DialogFieldMask, the working mask that check-box
 * clicks edit. AcceptFormData writes boxes and mask back, and SaveLogSettings stores them in the
 * registry. OK and Cancel clear the working mask. The edit boxes take any text while it is typed,
 * and are checked when left or before Start and OK. A refused text falls back to the last text
 * that was taken.
 */
#include "console/logging_dialog_logic.h"

#include "console/error_logger.h"
#include "console/he3_configuration.h"
#include "console/log_fields.h"
#include "hostlink/diagnostics_log.h"
#include "hostlink/tessaro_interface.h"
#include "platform/list_text.h"
#include "platform/number_text.h"
#include "platform/regional_settings.h"
#include "platform/registry.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Must equal the row count of kFieldRows and the size of Checked and Values.
constexpr int kRows = 14;
// The error-log grid grows by this many rows at a time.
constexpr int kRowStep = 20;
constexpr int kMinFileSizeKiB = 100;
// The size is kept in KiB as a 32-bit registry value.
constexpr qint32 kMaxFileSizeKiB = 2147483647;
// The comment field's bit, set in every mask AcceptFormData builds.
constexpr quint32 kCommentBit = 1u << kCommentField;
// Fields 0 to 13: the ones the fields page offers.
constexpr quint32 kDialogFieldBits = (1u << kCommentField) - 1;
// Fields 15 to 21: written in debug mode only.
constexpr quint32 kDebugFieldBits = ((1u << kLogFieldCount) - 1) & ~((1u << kFirstDebugField) - 1);

// Field is the log field and mask bit, not the row: row 0 shows field 9, row 5 field 0.
const std::array<TLogFieldRow, kRows> kFieldRows = {{
    {"SetPointCheckBox", "He3 Set Point (K)", 19, 9, "SetPointEditBox"},
    {"TemperatureCheckBox", "Temperature (K)", 20, 10, "TemperatureEditBox"},
    {"TempStatusCheckBox", "Temp Status", 21, 11, "TempStatusEditBox"},
    {"BlockTempCheckBox", "Block Temp (K)", 22, 12, "BlockTempEditBox"},
    {"HtrCurrentCheckBox", "Heater Curr (mA)", 23, 13, "HtrCurrentEditBox"},
    {"StateCheckBox", "State", 24, 0, "StateEditBox"},
    {"EventCheckBox", "Event", 25, 1, "EventEditBox"},
    {"ByPassCheckBox", "Bypass Valve", 26, 8, "BypassValveEditBox"},
    {"SupplyCheckBox", "Supply Valve", 27, 7, "SupplyValveEditBox"},
    {"PressureCheckBox", "He3 Pressure (Torr)", 28, 6, "PressureEditBox"},
    {"PumpSpeedCheckBox", "Pump Speed (kRPM)", 29, 3, "PumpSpeedEditBox"},
    {"PumpCurrentCheckBox", "Pump Curr (mA)", 30, 4, "PumpCurrentEditBox"},
    {"PumpTempCheckBox", "Pump Temp (C)", 31, 5, "PumpTempEditBox"},
    {"PumpStatusCheckBox", "Pump Status", 32, 2, "PumpStatusEditBox"},
}};

// Width 5 with 3 decimals, in the operator's number format.
QString Fixed3(const QVariant& value) {
    // The text is built with '.' and then given the regional separator: 1.5 becomes "1.500", or
    // "1,500" where the comma is the separator.
    QString text = QString::asprintf("%5.3f", value.toDouble());
    text.replace(QLatin1Char('.'), platform::Regional().DecimalSeparator);
    return text;
}

// A box's text as a whole number, also one too large for the setting it is
// meant for (held as the nearest 64-bit value), so that the operator reads
// "too large" rather than "no number"; nullopt for a text that is no whole
// number. The hexadecimal form the system's number reading takes counts too.
std::optional<qint64> WholeNumber(const QString& text) {
    // Anything that fits 32 bits is taken as parsed. Beyond that, a signed run of digits is
    // clamped: "99999999999" gives the 64-bit maximum, "-99999999999" the minimum, so range checks
    // report too large or too small.
    if (const std::optional<qint32> value = platform::TryParseInt(text))
        return *value;
    static const QRegularExpression digits(QStringLiteral("^([+-]?)[0-9]+$"));
    const QRegularExpressionMatch match = digits.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1) == QLatin1String("-") ? std::numeric_limits<qint64>::min()
                                                   : std::numeric_limits<qint64>::max();
}

bool IsNumber(const QVariant& value) {
    // A text, also the empty one FillLogFields stores, does not count as a number.
    return value.isValid() && !value.isNull() && value.typeId() != QMetaType::QString;
}

} // namespace

const std::array<TLogFieldRow, 14>& LogFieldRows() { return kFieldRows; }

// The row height is 1.2 font heights, and never below 16. Font 13: lround(15.6) = 16. Font 14:
// 16.8 → 17. A lines count of 0 or less counts as 1, so 3 lines at font 20 give 72.
int ErrorLogRowHeight(int lines, int fontHeight) {
    int h = static_cast<int>(std::lround(fontHeight * 1.2));
    if (h < 17)
        h = 16;
    return std::max(1, lines) * h;
}

// ---- TLoggingDialogLogic -----------------------------------------------------

TLoggingDialogLogic::TLoggingDialogLogic() {
    // Without a host object the request is dropped; the widget or a test may replace this handler.
    DisplayGraph = [](const QString& path) {
        if (hostlink::TTessaro* host = hostlink::theTessaro())
            host->DisplayGraph(0, path);
    };
}

bool TLoggingDialogLogic::LoggingRunning() const { return theDiagnosticsLog().LoggingEnabled != 0; }

void TLoggingDialogLogic::InitializeForm() {
    TDiagnosticsLog& log = theDiagnosticsLog();
    // The size is kept in bytes and shown in KiB: 1048576 shows "1024".
    DataFileName = log.LogFileName;
    OverwriteChecked = log.Overwrite;
    IntervalText = QString::number(log.LogInterval);
    FileSizeText = QString::number(log.MaxFileSize / 1024);
    // The loaded texts count as valid, so leaving an untouched box never refuses it.
    m_lastValidInterval = IntervalText;
    m_lastValidSize = FileSizeText;
    LogOnIndex = log.DefaultLogOn ? 1 : 0;
    const bool running = LoggingRunning();
    FileControlsEnabled = !running;
    StartStopCaption = running ? QStringLiteral("Stop") : QStringLiteral("Start");
    // Check-box clicks change only this working copy until AcceptFormData builds LogFieldMask from
    // it.
    log.DialogFieldMask = log.LogFieldMask;
    for (int row = 0; row < kRows; ++row) {
        if (log.DialogFieldMask & (1u << kFieldRows[row].Field))
            Checked[row] = true;
    }
    Notify();
}

void TLoggingDialogLogic::AcceptFormData() {
    TDiagnosticsLog& log = theDiagnosticsLog();
    log.LogFileName = DataFileName;
    log.DefaultLogOn = LogOnIndex == 1;
    log.Overwrite = OverwriteChecked;
    // A text that does not parse leaves the log's value as it was.
    if (const auto interval = platform::TryParseInt(IntervalText))
        log.LogInterval = *interval;
    if (const auto size = platform::TryParseInt(FileSizeText))
        log.MaxFileSize = qint64(*size) * 1024;
    // The debug fields follow the debug flag alone, whatever an older mask held.
    log.LogFieldMask =
        (log.DialogFieldMask & kDialogFieldBits) | kCommentBit | (He3Config().DebugMode ? kDebugFieldBits : 0);
}

void TLoggingDialogLogic::SaveLogSettings() {
    const TDiagnosticsLog& log = theDiagnosticsLog();
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    // If the key cannot be opened, nothing is written.
    if (!reg.OpenKey(QString::fromLatin1(kLogSettingsKey), true))
        return;
    reg.WriteString(QStringLiteral("LogFile"), log.LogFileName);
    reg.WriteInteger(QStringLiteral("LogInterval"), log.LogInterval);
    // Stored back in KiB, the unit InitializeForm shows.
    reg.WriteInteger(QStringLiteral("MaxFileSize"), static_cast<qint32>(log.MaxFileSize / 1024));
    reg.WriteInteger(QStringLiteral("DefaultLogOn"), log.DefaultLogOn ? 1 : 0);
    reg.WriteInteger(QStringLiteral("LoggingEnabled"), log.LoggingEnabled);
    // Only the bits of existing log fields are stored.
    reg.WriteInteger(QStringLiteral("FieldsToLog"),
                     static_cast<qint32>(log.LogFieldMask & ((1u << kLogFieldCount) - 1)));
    reg.WriteString(QStringLiteral("FilesVisited"), platform::WriteListText(log.VisitedLogFiles));
}

void TLoggingDialogLogic::Hide() {
    Visible = false;
    Notify();
    if (FormHide)
        FormHide();
}

// A refused entry keeps the dialog open with nothing taken. The working mask is cleared only after
// AcceptFormData has read it.
void TLoggingDialogLogic::OKBtnClick() {
    if (!EntriesTaken())
        return;
    AcceptFormData();
    Hide();
    theDiagnosticsLog().DialogFieldMask = 0;
    SaveLogSettings();
}

// The boxes' texts are not written to the log; the working mask is dropped.
void TLoggingDialogLogic::CancelBtnClick() {
    Hide();
    theDiagnosticsLog().DialogFieldMask = 0;
}

// Stopping always ends in the stopped state, even when StopLogging throws.
void TLoggingDialogLogic::StartStopButtonClick() {
    TDiagnosticsLog& log = theDiagnosticsLog();
    if (LoggingRunning()) {
        try {
            log.StopLogging();
        } catch (const std::exception&) {
            // The stop record is lost; logging stops all the same.
        }
        theErrorLogger().SetError(0, INFO_MESSAGE, QStringLiteral("Stopped logging to file"), 0, false);
        log.LoggingEnabled = 0;
        StartStopCaption = QStringLiteral("Start");
        FileControlsEnabled = true;
        Notify();
        return;
    }

    if (!EntriesTaken())
        return;
    // Set before StartLogging. If the start throws, it counts as a file that did not open.
    log.LoggingEnabled = 1;
    AcceptFormData();
    try {
        log.StartLogging();
    } catch (const std::exception&) {
        log.LogFileOpen = false;
    }
    // Settings are stored only after a file actually opened. A failed start resets LoggingEnabled,
    // keeps the Start caption and logs error 122.
    if (log.LogFileOpen) {
        SaveLogSettings();
        StartStopCaption = QStringLiteral("Stop");
        FileControlsEnabled = false;
        Notify();
        theErrorLogger().SetError(0, INFO_MESSAGE, QStringLiteral("Started logging to file"), 0, false);
    } else {
        log.LoggingEnabled = 0;
        Notify();
        theErrorLogger().SetError(122, ERROR_MESSAGE, QStringLiteral("Invalid Log file name"), 10, false);
    }
}

void TLoggingDialogLogic::CheckBoxClick(int row, bool checked) {
    // An out-of-range row is ignored.
    if (row < 0 || row >= kRows)
        return;
    TDiagnosticsLog& log = theDiagnosticsLog();
    const quint32 bit = 1u << kFieldRows[row].Field;
    Checked[row] = checked;
    if (checked)
        log.DialogFieldMask |= bit;
    else
        log.DialogFieldMask &= ~bit;
    // The row shows "---" until the next LogToForm brings its value.
    Values[row] = QStringLiteral("---");
    Notify();
}

// No check while typing; IntervalEditBoxExit checks the text.
void TLoggingDialogLogic::IntervalEditBoxChange(const QString& text) { IntervalText = text; }

void TLoggingDialogLogic::FileSizeEditBoxChange(const QString& text) { FileSizeText = text; }

void TLoggingDialogLogic::Refuse(const QString& text) {
    // The box shows the value that holds before the operator reads why, so
    // that the focus the message takes away finds nothing more to refuse.
    Notify();
    if (EntryRefused)
        EntryRefused(text);
}

bool TLoggingDialogLogic::IntervalEditBoxExit() {
    const QString typed = IntervalText.trimmed();
    const std::optional<qint64> seconds = WholeNumber(IntervalText);
    // Taken if unchanged from the last valid text, or if it is a whole number
    // LogIntervalRangeProblem has nothing against. The comparison uses the untrimmed text.
    if (IntervalText == m_lastValidInterval || (seconds && LogIntervalRangeProblem(*seconds).isEmpty())) {
        m_lastValidInterval = IntervalText;
        return true;
    }
    IntervalText = m_lastValidInterval;
    // Names the restored value; 0 if even that is no whole number.
    const QString stays = SecondsText(WholeNumber(m_lastValidInterval).value_or(0));
    if (typed.isEmpty())
        Refuse(QStringLiteral("Enter the interval in seconds, a whole number from %1 to %2. It stays %3.")
                   .arg(QString::number(kMinLogInterval), QString::number(kMaxLogInterval), stays));
    else if (seconds)
        Refuse(QStringLiteral("An interval of %1 seconds is %2. It stays %3.")
                   .arg(typed, LogIntervalRangeProblem(*seconds), stays));
    else
        Refuse(QStringLiteral("\"%1\" is no interval: enter the seconds between two records as a whole number "
                              "from %2 to %3. It stays %4.")
                   .arg(typed, QString::number(kMinLogInterval), QString::number(kMaxLogInterval), stays));
    return false;
}

bool TLoggingDialogLogic::FileSizeEditBoxExit() {
    const QString typed = FileSizeText.trimmed();
    const std::optional<qint64> size = WholeNumber(FileSizeText);
    // Accepted range is kMinFileSizeKiB to kMaxFileSizeKiB in KiB. "50" is refused as too small,
    // "99999999999" as too large (clamped by WholeNumber), "" asks for a value and "12x" is no
    // file size.
    if (FileSizeText == m_lastValidSize || (size && *size >= kMinFileSizeKiB && *size <= kMaxFileSizeKiB)) {
        m_lastValidSize = FileSizeText;
        return true;
    }
    FileSizeText = m_lastValidSize;
    if (typed.isEmpty())
        Refuse(
            QStringLiteral("Enter the Maximum File Size in KBytes, a whole number from %1 to %2. It stays %3 KBytes.")
                .arg(QString::number(kMinFileSizeKiB), QString::number(kMaxFileSizeKiB), m_lastValidSize));
    else if (size && *size < kMinFileSizeKiB)
        Refuse(QStringLiteral("A Maximum File Size of %1 KBytes is too small: it is at least %2 KBytes. "
                              "It stays %3 KBytes.")
                   .arg(typed, QString::number(kMinFileSizeKiB), m_lastValidSize));
    else if (size)
        Refuse(QStringLiteral("A Maximum File Size of %1 KBytes is too large: it is at most %2 KBytes. "
                              "It stays %3 KBytes.")
                   .arg(typed, QString::number(kMaxFileSizeKiB), m_lastValidSize));
    else
        Refuse(QStringLiteral("\"%1\" is no file size: enter the Maximum File Size in KBytes, a whole number from "
                              "%2 to %3. It stays %4 KBytes.")
                   .arg(typed, QString::number(kMinFileSizeKiB), QString::number(kMaxFileSizeKiB), m_lastValidSize));
    return false;
}

// The size is checked first; a refused size leaves the interval unchecked, so only one message
// shows at a time.
bool TLoggingDialogLogic::EntriesTaken() {
    // Start and OK take what the boxes show: a value typed last and not yet
    // checked is checked now, and a refused one stops them.
    return FileSizeEditBoxExit() && IntervalEditBoxExit();
}

QString TLoggingDialogLogic::BrowseStart() const {
    if (!DataFileName.isEmpty())
        return DataFileName;
    const QString config = He3Config().ConfigurationFilePath;
    return config.isEmpty() ? QString() : QFileInfo(config).absolutePath();
}

// A cancelled or empty choice changes nothing. A new name goes to the front of the visited list,
// which keeps at most 5; a name already there keeps its place.
void TLoggingDialogLogic::BrowseButtonClick() {
    if (!BrowseFile)
        return;
    const std::optional<QString> chosen = BrowseFile(BrowseStart());
    if (!chosen || chosen->isEmpty())
        return;
    DataFileName = *chosen;
    QStringList& visited = theDiagnosticsLog().VisitedLogFiles;
    if (!visited.contains(*chosen)) {
        visited.prepend(*chosen);
        while (visited.size() > 5)
            visited.removeLast();
    }
    Notify();
}

void TLoggingDialogLogic::ViewButtonClick() {
    const QFileInfo file(DataFileName);
    // Only an existing regular file is sent to the host.
    if (DataFileName.isEmpty() || !file.isFile()) {
        if (MessageBox)
            MessageBox(QStringLiteral("File does not exist. Nothing to view"), QStringLiteral("View Log File"));
        return;
    }
    try {
        if (DisplayGraph)
            DisplayGraph(file.absoluteFilePath());
    } catch (const std::exception&) {
        // The host shows it or not; the dialog has nothing to add.
    }
}

// Unchecked rows are cleared. Fields 6, 9, 12 and 13 show numbers with 3 decimals, otherwise their
// LogFieldText. Field 10 shows "---" for the empty text stored without the probe. Other fields get
// LogFieldText: the state ID, valve words or status text.
void TLoggingDialogLogic::LogToForm() {
    const TFields& fields = theLogFields();
    for (int row = 0; row < kRows; ++row) {
        if (!Checked[row]) {
            Values[row].clear();
            continue;
        }
        const int field = kFieldRows[row].Field;
        switch (field) {
        case 6:
        case 9:
        case 12:
        case 13: {
            const QVariant value = fields.GetField(field);
            Values[row] = IsNumber(value) ? Fixed3(value) : LogFieldText(field);
            break;
        }
        case 10: {
            const QVariant value = fields.GetField(field);
            Values[row] = IsNumber(value) ? Fixed3(value) : QStringLiteral("---");
            break;
        }
        default: Values[row] = LogFieldText(field);
        }
    }
    Notify();
}

void TLoggingDialogLogic::RefreshErrorLog(int LastError) {
    // One row beyond the last entry is the row scrolled to: keep it in the grid.
    while (ErrorLogRowCount <= LastError)
        ErrorLogRowCount += kRowStep;
    ErrorLogTopRow = LastError;
    if (ErrorLogChanged)
        ErrorLogChanged();
}

void TLoggingDialogLogic::ShowErrorLog() {
    // Page 2 is the Error Log page.
    PageIndex = 2;
    Visible = true;
    Notify();
}
