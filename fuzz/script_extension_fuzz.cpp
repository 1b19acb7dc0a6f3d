// The gas monitor's script extensions as a wizard calls them: scripts made
// from the input, each line one instruction of the configuration file, data
// file, calibration and host system extensions with literal arguments of any kind
// (numbers, texts, lists, file names), run to their end or their first
// run-time error (answered Abort). Every argument is a literal, and no text
// holds a folder separator, so whatever a script names is a file of the
// run's own folder. Checked:
//   - a run reaches its last line exactly when no run-time error came;
//   - a text with no digit where an instruction takes a number is a
//     run-time error, never a silent 0.
// The host-system words the calibration extension inherits run on the
// hardware base class (its harmless defaults); the extensions that need the
// insert's hardware, a window, the meter or the database server are left
// out, and so is showing a graph (the host application over the bus).

#include "fuzz/fuzz_support.h"
#include "gasmonitor/calibration_extension.h"
#include "gasmonitor/cfg_file_script_extension.h"
#include "gasmonitor/data_file_script_extension.h"
#include "gasmonitor/gasvale_hardware.h"
#include "platform/clock.h"
#include "scripting/runnable_engine.h"
#include "scripting/script_error_prompt.h"

#include <QDateTime>
#include <QDir>
#include <exception>
#include <memory>

namespace {

// A number slot (decoded as a number), a text slot (taken as text, or only
// decoded on some paths), a file name, a table handle; an upper-case slot is
// always given, a lower-case one only sometimes.
struct TInstruction {
    const char* Name;
    const char* Slots;
};
const TInstruction kInstructions[] = {
    // Calibration
    {"NewTable", "Nn"},
    {"AddPointToTable", "HNNt"},
    {"GetPointFromTable", "HN"},
    {"GetPointTimeStamp", "HN"},
    {"SetPointTimeStamp", "HNT"},
    {"GetPointCoords", "HN"},
    {"SetPointCoords", "HNT"},
    {"SetPointInTable", "HNT"},
    {"DeletePointFromTable", "HN"},
    {"GetNumPointsInTable", "H"},
    {"Interpolate", "HNt"},
    {"CheckTable", "H"},
    {"SmoothTable", "Ht"},
    {"ExtendTable", "HN"},
    {"ReadTable", "HF"},
    {"WriteTable", "HFt"},
    {"ImportTable", "HFNNtnn"},
    {"SetTableID", "HT"},
    {"WriteTableToCfgFile", "HFnt"},
    {"GetTableCommand", "Htt"},
    {"DeleteTable", "H"},
    // Configuration file
    {"ReadFromConfigFile", "FTT"},
    {"WriteToConfigFile", "FTTT"},
    {"ClearConfigFile", "Ft"},
    // Data file
    {"ReadDataFileHeader", ""},
    {"WriteDataFileHeader", ""},
    {"SetDataFileName", "F"},
    {"WriteDataLine", "T"},
    {"WriteLabelDefLine", "T"},
    {"ReadDataLineIndexed", "N"},
    {"ReadDataLineAtTime", ""},
    {"AddToHeaderSection", "T"},
    {"ReplaceInHeaderSection", ""},
    // Host system, as the calibration extension inherits it
    {"SetTemperature", "N"},
    {"SetField", "Nn"},
    {"SetChamber", "N"},
    {"HoldOffAdvisory", "n"},
    {"GetTemperature", ""},
    {"GetTempStatus", ""},
    {"GetTimeStamp", ""},
    {"WaitForTempStable", "n"},
    {"WaitForChamberDone", "n"},
    {"GetDat", "N"},
    {"SlowGetDat", "N"},
    {"WaitForAdvisory", "Nn"},
    {"ReleaseAdvisory", ""},
    {"SendGPIBCommand", "T"},
    {"SendSysTPF", "NNNN"},
    {"GetParsedGPIBAnswer", "TN"},
    {"SendToMap", "NN"},
};

// Reads the input byte by byte; past its end everything is 0.
class TBytes {
public:
    TBytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool AtEnd() const { return m_pos >= m_size; }
    std::uint8_t Next() { return m_pos < m_size ? m_data[m_pos++] : 0; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// A text literal's characters: no quote, backslash or folder separator.
QString Text(TBytes& in) {
    QString text;
    for (int n = in.Next() % 24; n > 0; --n) {
        const std::uint8_t c = in.Next();
        if (c >= 32 && c != '"' && c != '\\' && c != '/' && c != 127 && !(c >= 128 && c < 160))
            text += QChar(c);
    }
    return text;
}

bool HasDigit(const QString& text) {
    for (const QChar c : text)
        if (c.isDigit())
            return true;
    return false;
}

QString Quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

QString Number(TBytes& in) {
    static const char* const kSpecial[] = {"0", "1", "2", "-1", "0.5", "2147483648", "1E300", "-2147483649", "1E-320"};
    const std::uint8_t kind = in.Next();
    if (kind % 3 == 0)
        return QLatin1String(kSpecial[kind / 3 % (sizeof kSpecial / sizeof *kSpecial)]);
    const int whole = int(in.Next()) * 256 + in.Next();
    return kind % 3 == 1 ? QString::number(whole) : QStringLiteral("%1.%2").arg(whole).arg(in.Next());
}

// One argument for a slot; bad is set when a number slot gets a text with no digit.
QString Argument(char slot, TBytes& in, bool& bad) {
    static const char* const kFiles[] = {"a.ini", "b.dat", "c.tbl", "d.txt", "e.bak", "", ".", ".."};
    const std::uint8_t choice = in.Next();
    switch (slot) {
    case 'H': {
        if (choice % 8 != 0)
            return QString::number(choice % 4);
        const QString text = Text(in);
        if (!text.isEmpty() && !HasDigit(text))
            bad = true;
        return Quoted(text);
    }
    case 'F': return Quoted(choice % 4 == 0 ? Text(in) : QLatin1String(kFiles[choice / 4 % 8]));
    case 'N':
    case 'n':
        if (choice % 3 == 0) {
            const QString text = Text(in);
            if (!text.isEmpty() && !HasDigit(text))
                bad = true;
            return Quoted(text);
        }
        if (choice % 3 == 1) // a number as a text, maybe with a list of two
            return Quoted(Number(in) + (choice % 2 ? QStringLiteral(", ") + Number(in) : QString()));
        return Number(in);
    default: return choice % 2 ? Quoted(Text(in)) : Number(in);
    }
}

// The script and whether it passes a text with no digit to a number.
QString Script(TBytes& in, bool& bad) {
    QString script = QStringLiteral("Function main(cmd){\n  NewTable(1)\n  NewTable(2)\n");
    for (int line = 0; line < 24 && !in.AtEnd(); ++line) {
        const TInstruction& instr = kInstructions[in.Next() % (sizeof kInstructions / sizeof *kInstructions)];
        QStringList args;
        for (const char* slot = instr.Slots; *slot; ++slot) {
            if (*slot >= 'a' && *slot <= 'z' && in.Next() % 2)
                break; // the optional arguments stop here
            args << Argument(*slot, in, bad);
        }
        script += QStringLiteral("  ") + QLatin1String(instr.Name) + QLatin1Char('(') +
                  args.join(QStringLiteral(", ")) + QStringLiteral(")\n");
    }
    return script + QStringLiteral("  WriteToConfigFile(\"end.ini\", \"Run\", \"End\", \"1\")\nOnAbort:\n}\n");
}

// The calibration extension builds on the host-system one, which reads the
// host's clock once; the base hardware's harmless defaults answer the rest.
class TClockHost : public THe3_Base {
public:
    QString GPIB_GetTime() override { return QStringLiteral("43200.5;"); }
};

// Every run-time error is answered Abort, as the headless runner does.
class TAbortPrompt : public IScriptErrorPrompt {
public:
    TimedMessageBox::TTMBReturnValues Show(TimedMessageBox::TSeverity, const QString& text, unsigned) override {
        Errors << text;
        return TimedMessageBox::tmbAbort;
    }
    QStringList Errors;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static platform::ManualClock clock;
    static const bool clockSet = [] {
        clock.SetNow(QDateTime(QDate(2026, 1, 5), QTime(12, 0)));
        gasvale::SetTheHe3Hardware(std::make_unique<TClockHost>());
        return true;
    }();
    (void)clockSet;
    platform::ScopedClock useClock(clock);

    TBytes in(data, size);
    bool bad = false;
    const QString script = Script(in, bad);

    // A folder of the run's own, empty at its start.
    QDir folder(fuzz_support::WorkFolder() + QStringLiteral("/run"));
    folder.removeRecursively();
    folder.mkpath(QStringLiteral("."));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder.path());

    TAbortPrompt prompt;
    {
        TRunnableEngine engine;
        engine.SetErrorPrompt(&prompt);
        engine.LinkExtension(std::make_shared<TCalibrationExtension>(&engine));
        engine.LinkExtension(std::make_shared<TCfgFileScriptExtension>(&engine));
        engine.LinkExtension(std::make_shared<TDataFileScriptExtension>(&engine));
        engine.ReadScriptText(folder.filePath(QStringLiteral("fuzz.wsc")), script);
        engine.SetStepLimit(20000);
        engine.SetCommandLine(QStringLiteral("fuzz"));
        for (int mode = rmStart; engine.Run(mode);)
            mode = kTimeOutEvent;
    }
    const bool reachedEnd = QFile::exists(folder.filePath(QStringLiteral("end.ini")));
    QDir::setCurrent(previous);
    FUZZ_CHECK(reachedEnd == prompt.Errors.isEmpty());
    FUZZ_CHECK(!bad || !reachedEnd);
    return 0;
}
