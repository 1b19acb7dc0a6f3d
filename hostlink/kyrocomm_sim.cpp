#include "hostlink/kyrocomm_sim.h"

#include "hostlink/linearization_table.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/ini_file.h"
#include "platform/list_text.h"
#include "platform/number_text.h"
#include "platform/process_wide.h"
#include "platform/regional_settings.h"
#include "platform/windows1252.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace kyrocomm_sim {

namespace {

constexpr int kHostDevice = 15;
constexpr int kRingSize = 250;
constexpr int kBridgeChannels = 4;
constexpr qint64 kLogLimit = 2500000;
// The user map channel that carries the helium-3 temperature in the model.
constexpr int kHe3Item = 27;
constexpr double kSystemBase = 1.7;
constexpr double kHe3Base = 0.3;
constexpr double kMaxPumpSpeed = 81.0;
constexpr double kKelvinPerCount = 0.001;
constexpr double kMaxDac = 4095.0;
constexpr qint64 kChamberOperationMs = 10000;

struct TStoredAnswer {
    QString Answer;
    // When it was stored on the monotonic count: which setting is newer and how
    // long an operation has run must not change with a daylight-saving jump.
    qint64 Ms = 0;
};

struct TSimState {
    QMap<QString, TStoredAnswer> Store; // sorted by key
    QString RedirectWindow;
    bool LogToFile = true;
    QString Folder;
    qint64 LastTempCommandMs = 0;
    qint64 LastFieldCommandMs = 0;
    qint64 LastModelMs = -1;
    double SystemTemp = 300.0;
    double He3Temp = 300.0;
    double Field = 0.0;
    qint64 He3StableSinceMs = -1;
    double Readings[kBridgeChannels][kRingSize] = {};
    int WriteIndex[kBridgeChannels] = {};
    int ReadIndex[kBridgeChannels] = {};
    QMap<QString, TCommandStruct> BridgeCommands{
        {QStringLiteral("BLOG?"), TCommandStruct(bbcBlogQ, true)},
        {QStringLiteral("BLOGSTAT?"), TCommandStruct(bbcBlogStatQ, false)},
        {QStringLiteral("BRIDGE"), TCommandStruct(bbcBridge, true)},
        {QStringLiteral("BRIDGE?"), TCommandStruct(bbcBridgeQ, true)},
    };
};

std::mutex g_mutex;
std::unique_ptr<TSimState> g_state;
// Made and ended by its own two routines; its end is enrolled with the other
// process-wide objects so tests can start from a fresh process.
[[maybe_unused]] const int g_enrolment = platform::detail::EnrollProcessWide([] { DestroySimulator(); });

// Settings kept once per channel or parameter: the key holds the leading numbers.
int KeyArgs(const QString& word) {
    if (word == QLatin1String("$SYSTPF"))
        return 3;
    static const QStringList keyed{"$LIMITS", "$REDIR", "MONTIME",  "MAPDAT",  "BRIDGE",
                                   "TBLMODE", "TABLE",  "TBL2DHEX", "TABLE_ID"};
    return keyed.contains(word) ? 1 : 0;
}

QStringList Args(const QString& text) {
    return text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
}

// Splits a command into its key and its argument text.
void KeyOf(const QString& command, QString& key, QString& args) {
    QString word = command.section(QLatin1Char(' '), 0, 0);
    QString rest = command.section(QLatin1Char(' '), 1).trimmed();
    if (word == QLatin1String("DO")) {
        word += QLatin1Char(' ') + rest.section(QLatin1Char(' '), 0, 0);
        rest = rest.section(QLatin1Char(' '), 1).trimmed();
    }
    word.remove(QLatin1Char('?'));
    key = word;
    const int n = KeyArgs(word);
    const QStringList a = Args(rest);
    for (int i = 0; i < n && i < a.size(); ++i)
        key += QLatin1Char(' ') + a[i];
    args = rest;
}

QString StoredValue(const TSimState& s, const QString& key) {
    const auto it = s.Store.constFind(key);
    if (it == s.Store.constEnd())
        return QString();
    QString v = it->Answer;
    if (v.endsWith(QLatin1Char(';')))
        v.chop(1);
    return v;
}

void Put(TSimState& s, const QString& key, const QString& answer) {
    s.Store[key] = TStoredAnswer{answer, platform::Clock().MonotonicMs()};
}

QString ItemKey(int item) { return QStringLiteral("GETDAT %1,0,%2").arg(1u << (item % 32)).arg(item / 32); }

// Stored settings as their argument fields ("TEMP" -> 300, 20, 1).
QStringList Fields(const TSimState& s, const QString& key) { return platform::ReadListText(StoredValue(s, key)); }

double FieldReal(const QStringList& fields, int index, double fallback) {
    if (index >= fields.size())
        return fallback;
    const auto v = platform::TryParseDouble(fields[index], QLatin1Char('.'));
    return v && std::isfinite(*v) ? *v : fallback;
}

// Monotonic milliseconds at which the key was stored; -1 when it never was.
qint64 StoredMs(const TSimState& s, const QString& key) {
    const auto it = s.Store.constFind(key);
    return it == s.Store.constEnd() ? -1 : it->Ms;
}

// Moves a value toward its target by at most step.
double Approach(double value, double target, double step) {
    if (qAbs(target - value) <= step)
        return target;
    return value + (target > value ? step : -step);
}

QString Number(double value) { return platform::FormatGeneralDot(value) + QLatin1Char(';'); }

// Chamber command -> status while the operation runs and once it is done.
void ChamberStatusOf(int command, int& running, int& done) {
    static const int kRunning[] = {3, 4, 5, 8, 9, 6};
    static const int kDone[] = {3, 1, 2, 8, 9, 7};
    const int c = command >= 0 && command <= 5 ? command : 0;
    running = kRunning[c];
    done = kDone[c];
}

// The controller model: the host system's temperature follows its set point,
// the helium-3 pot is cooled by the pump and held by its heater, the field
// ramps, the chamber runs its operation, and the helium-3 pressure relaxes
// toward what valves, pump and temperature give. Rates are in K/min and
// Oe/s; the helium-3 heater output is in DAC counts of 1 mK each.
void UpdateModel(TSimState& s) {
    const qint64 now = platform::Clock().MonotonicMs();
    const double seconds = s.LastModelMs < 0 ? 0.0 : double(now - s.LastModelMs) / 1000.0;
    const double minutes = seconds / 60.0;
    s.LastModelMs = now;
    const double noise = 1.0 + (QRandomGenerator::global()->generateDouble() - 0.5) * 2e-5;

    // System set point: the newer of the main and the direct one; while the
    // host's temperature commands are redirected to the option, the option's
    // direct set point rules.
    const QStringList redirect = Fields(s, QStringLiteral("$REDIR TEMP"));
    const bool redirected = redirect.size() > 2 && redirect[2] != QLatin1String("0");
    const QStringList temp = Fields(s, QStringLiteral("TEMP"));
    const QStringList doTemp = Fields(s, QStringLiteral("DO TEMP"));
    const qint64 tempTime = StoredMs(s, QStringLiteral("TEMP"));
    const qint64 doTime = StoredMs(s, QStringLiteral("DO TEMP"));
    const bool useDirect = !doTemp.isEmpty() && (redirected || temp.isEmpty() || doTime >= tempTime);
    const QStringList& setting = useDirect ? doTemp : temp;
    const qint64 setTime = useDirect ? doTime : tempTime;
    const double systemTarget = qMax(kSystemBase, FieldReal(setting, 0, s.SystemTemp));
    const double systemRate = qBound(0.01, FieldReal(setting, 1, 1.0), 20.0);
    s.SystemTemp = Approach(s.SystemTemp, systemTarget, systemRate * minutes);

    // Helium-3 pot: pumped below the system's base while the system is cold.
    const double pumpSpeed = qBound(0.0, FieldReal(Fields(s, QStringLiteral("$PUMP_SPEED")), 0, 0.0), kMaxPumpSpeed);
    const double pumpFraction = pumpSpeed / kMaxPumpSpeed;
    const double he3Base = kSystemBase - (kSystemBase - kHe3Base) * pumpFraction;
    const double coldEnd = s.SystemTemp <= kSystemBase + 0.3 ? qMin(s.SystemTemp, he3Base) : s.SystemTemp;
    const QStringList pid = Fields(s, QStringLiteral("$EXP_PID"));
    const bool pidOn = !pid.isEmpty() && pid[0] != QLatin1String("0");
    const QStringList he3SetPoint = Fields(s, QStringLiteral("$EXP_SETPT"));
    double dac = FieldReal(Fields(s, QStringLiteral("$EXP_DAC")), 0, 0.0);
    double he3Target;
    double he3Rate = systemRate;
    if (pidOn && !he3SetPoint.isEmpty()) {
        const double wanted = FieldReal(he3SetPoint, 0, coldEnd);
        dac = qBound(0.0, std::round((wanted - coldEnd) / kKelvinPerCount), kMaxDac);
        he3Target = coldEnd + dac * kKelvinPerCount;
        const double paramRate = FieldReal(he3SetPoint, 1, 0.0);
        he3Rate = paramRate > 0 ? paramRate : 10.0;
    } else {
        dac = qBound(0.0, std::round(dac), kMaxDac);
        he3Target = coldEnd + dac * kKelvinPerCount;
    }
    s.He3Temp = Approach(s.He3Temp, he3Target, qMax(he3Rate, systemRate) * minutes);

    // The time the helium-3 temperature has stayed within half a percent of its target.
    if (qAbs(s.He3Temp - he3Target) <= 0.005 * he3Target) {
        if (s.He3StableSinceMs < 0)
            s.He3StableSinceMs = now;
    } else {
        s.He3StableSinceMs = -1;
    }
    const qint64 stableSeconds = s.He3StableSinceMs < 0 ? 0 : (now - s.He3StableSinceMs) / 1000;

    // Helium-3 pressure in ADC counts: the supply valve feeds the tank's
    // pressure, the by-pass equalises, else the vapour pressure that the pump draws down.
    const QStringList valves = Fields(s, QStringLiteral("$EXP_SOL"));
    const bool bypassOpen = valves.value(0) == QLatin1String("0");
    const bool supplyOpen = valves.value(1) == QLatin1String("0");
    const double ainTarget = supplyOpen   ? 3000.0
                             : bypassOpen ? 1500.0
                                          : 200.0 + 1800.0 * qMin(1.0, s.He3Temp / 3.2) * (1.0 - 0.9 * pumpFraction);
    const double ain = FieldReal(Fields(s, QStringLiteral("$EXP_AIN")), 0, ainTarget);
    const double ainNow = ain + (ainTarget - ain) * (1.0 - std::exp(-minutes));

    // Magnet: ramps to its set point, then persistent or driven.
    const QStringList field = Fields(s, QStringLiteral("FIELD"));
    int magnetStatus = 1;
    if (!field.isEmpty()) {
        const double fieldTarget = FieldReal(field, 0, s.Field);
        const double fieldRate = qMax(0.1, qAbs(FieldReal(field, 1, 10.0)));
        const double before = s.Field;
        s.Field = Approach(s.Field, fieldTarget, fieldRate * seconds);
        if (s.Field != fieldTarget)
            magnetStatus = qAbs(fieldTarget) > qAbs(before) ? 6 : 7;
        else
            magnetStatus = FieldReal(field, 3, 0.0) != 0.0 ? 4 : 1;
    }

    // Chamber: the operation runs for a while after the command.
    const QStringList chamber = Fields(s, QStringLiteral("CHAMBER"));
    int chamberStatus = 3;
    if (!chamber.isEmpty()) {
        int running = 3, done = 3;
        ChamberStatusOf(int(FieldReal(chamber, 0, 0.0)), running, done);
        const qint64 given = StoredMs(s, QStringLiteral("CHAMBER"));
        chamberStatus = given >= 0 && now - given < kChamberOperationMs ? running : done;
    }

    // Temperature status of the controlled temperature (the helium-3 one
    // while the system uses the user thermometer); a status reset holds
    // until the next set point.
    const QStringList user = Fields(s, QStringLiteral("USERTEMP"));
    const bool userTemp = FieldReal(user, 0, 0.0) != 0.0 && FieldReal(user, 1, 0.0) < FieldReal(user, 2, 0.0);
    const double controlled = userTemp ? s.He3Temp : s.SystemTemp;
    const double controlTarget = userTemp ? he3Target : systemTarget;
    const double deviation = qAbs(controlled - controlTarget) / qMax(1.0, controlTarget);
    int tempStatus = setting.isEmpty() ? 0 : deviation <= 1e-3 ? 1 : deviation <= 1e-2 ? 5 : 6;
    const QStringList restat = Fields(s, QStringLiteral("$RESTAT"));
    if (restat.size() >= 2 && StoredMs(s, QStringLiteral("$RESTAT")) >= setTime)
        tempStatus = int(FieldReal(restat, 1, tempStatus)) & 15;

    Put(s, ItemKey(0), QString::number(tempStatus | (magnetStatus << 4) | (chamberStatus << 8)) + QLatin1Char(';'));
    Put(s, ItemKey(1), Number(controlled * noise));
    Put(s, ItemKey(2), Number(s.Field));
    Put(s, ItemKey(kHe3Item), Number(s.He3Temp * noise));
    Put(s, ItemKey(65), Number(s.SystemTemp * noise));
    Put(s, QStringLiteral("$EXP_AIN"), QString::number(qRound(ainNow)) + QLatin1Char(';'));
    Put(s, QStringLiteral("$EXP_DAC"), QString::number(qRound(dac)) + QLatin1Char(';'));
    Put(s, QStringLiteral("MONTIME %1").arg(kHe3Item), QString::number(stableSeconds) + QLatin1Char(';'));

    // User map channels follow their mapped item, through the channel's table when one is stored.
    for (int ch = 19; ch <= 29; ++ch) {
        const QStringList map = Fields(s, QStringLiteral("MAPDAT %1").arg(ch));
        if (map.size() < 2)
            continue;
        const int item = map[1].toInt();
        QString value = item >= 0 && item < 96 && item != ch ? StoredValue(s, ItemKey(item)) : map.value(2);
        const QString table = StoredValue(s, QStringLiteral("TABLE %1").arg(ch));
        if (!table.isEmpty() && !value.isEmpty()) {
            try {
                TLinearizationTable t;
                t.StringToTable(table + QLatin1Char(';'));
                value = platform::FormatGeneralDot(t.GetY(platform::ParseDoubleDot(value)));
            } catch (const Exception&) {
            }
        }
        Put(s, ItemKey(ch), value + QLatin1Char(';'));
    }
    // The bridge boxes log one reading per channel and call.
    for (int ch = 0; ch < kBridgeChannels; ++ch) {
        s.Readings[ch][s.WriteIndex[ch]] = s.He3Temp * (ch + 1) * noise;
        s.WriteIndex[ch] = (s.WriteIndex[ch] + 1) % kRingSize;
    }
}

void Log(TSimState& s, const QString& text) {
    if (!s.LogToFile)
        return;
    const QString path = platform::JoinPath(s.Folder, QStringLiteral("kyrocomm.log"));
    if (QFileInfo(path).size() > kLogLimit) {
        const QString old = platform::JoinPath(s.Folder, QStringLiteral("kyrocomm_old.log"));
        QFile::remove(old);
        QFile::rename(path, old);
    }
    // A log for people, whatever the locale; a lost entry stops no command.
    (void)platform::AppendRecord(path, text.toUtf8());
}

QString HostCommand(TSimState& s, QString command) {
    // A text with several commands: the later part first, then this one.
    const qsizetype semicolon = command.indexOf(QLatin1Char(';'));
    if (semicolon >= 0 && semicolon < command.size() - 1) {
        HostCommand(s, command.mid(semicolon + 1));
        command.truncate(semicolon);
    }
    if (command.endsWith(QLatin1Char(';')))
        command.chop(1);
    command = command.trimmed();
    if (command.isEmpty())
        return QString();
    QString key, args;
    KeyOf(command, key, args);
    if (command.contains(QLatin1Char('?'))) {
        if (key == QLatin1String("GETDAT")) {
            const QStringList a = Args(args);
            const quint32 mask = a.value(0).toUInt();
            const int page = a.value(2).toInt();
            if (a.value(1) != QLatin1String("0"))
                platform::Clock().SleepMs(100);
            const QTime t = platform::Clock().Now().time();
            QString answer =
                QString::number(mask) + QLatin1Char(',') + QString::number(t.msecsSinceStartOfDay() / 1000.0, 'f', 2);
            for (int bit = 0; bit < 32; ++bit)
                if (mask & (1u << bit)) {
                    const QString v = StoredValue(s, ItemKey(page * 32 + bit));
                    answer += QLatin1Char(',') + (v.isEmpty() ? QStringLiteral("0") : v);
                }
            return answer + QLatin1Char(';');
        }
        if (key == QLatin1String("TIME_SMP")) {
            const QDateTime epoch(QDate(1999, 1, 1), QTime(0, 0));
            return QString::number(epoch.secsTo(platform::Clock().Now())) + QLatin1Char(';');
        }
        const auto it = s.Store.constFind(key);
        return it == s.Store.constEnd() ? QStringLiteral("0;") : it->Answer;
    }
    // Arguments are kept as the controller answers them: fields separated
    // by commas. Table uploads are kept as sent.
    const QString word = key.section(QLatin1Char(' '), 0, 0);
    const bool table = word == QLatin1String("TABLE") || word == QLatin1String("TBL2DHEX");
    QString value;
    if (table) {
        value = args + QLatin1Char(';');
    } else {
        QStringList stored;
        const auto it = s.Store.constFind(key);
        if (it != s.Store.constEnd())
            stored = platform::ReadListText(StoredValue(s, key));
        // Each new argument replaces the stored one at its place; later stored ones stay.
        const QStringList incoming = platform::ReadListText(args);
        for (int i = 0; i < incoming.size(); ++i) {
            if (i >= stored.size())
                stored << incoming[i];
            else if (!(word == QLatin1String("$EXP_SOL") && incoming[i] == QLatin1String("-1")))
                stored[i] = incoming[i];
        }
        value = platform::WriteListText(stored) + QLatin1Char(';');
    }
    Put(s, key, value);
    if (word == QLatin1String("TEMP"))
        s.LastTempCommandMs = platform::Clock().MonotonicMs();
    if (word == QLatin1String("FIELD"))
        s.LastFieldCommandMs = platform::Clock().MonotonicMs();
    return QString();
}

QString BridgeBoxCommand(TSimState& s, const QString& command) {
    QString clean = command;
    clean.remove(QLatin1Char(';'));
    const QString word = clean.section(QLatin1Char(' '), 0, 0);
    const auto it = s.BridgeCommands.constFind(word);
    if (it == s.BridgeCommands.constEnd())
        return QString();
    const int ch = qBound(0, clean.section(QLatin1Char(' '), 1, 1).toInt() - 1, kBridgeChannels - 1);
    switch (it->m_Command) {
    case bbcBlogQ: {
        double v;
        if (s.ReadIndex[ch] != s.WriteIndex[ch]) {
            v = s.Readings[ch][s.ReadIndex[ch]];
            s.ReadIndex[ch] = (s.ReadIndex[ch] + 1) % kRingSize;
        } else {
            v = s.Readings[ch][(s.WriteIndex[ch] + kRingSize - 1) % kRingSize];
        }
        return platform::FormatGeneralDot(v) + QLatin1Char(';');
    }
    case bbcBlogStatQ: return QStringLiteral("0;");
    case bbcBridge:
        Put(s, QStringLiteral("BRIDGEBOX %1").arg(ch), clean.section(QLatin1Char(' '), 1) + QLatin1Char(';'));
        return QString();
    case bbcBridgeQ: {
        const QString v = StoredValue(s, QStringLiteral("BRIDGEBOX %1").arg(ch));
        return v.isEmpty() ? QStringLiteral("0;") : v + QLatin1Char(';');
    }
    }
    return QString();
}

void CopyOut(const QString& text, char* buffer, int size, int* length) {
    const QByteArray bytes = platform::ToWindows1252(text);
    const int n = buffer && size > 0 ? int(qMin<qsizetype>(bytes.size(), size)) : 0;
    if (n > 0)
        std::memcpy(buffer, bytes.constData(), size_t(n));
    if (buffer && n < size)
        buffer[n] = '\0';
    if (length)
        *length = n;
}

} // namespace

void CreateSimulator() {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_state) {
        g_state = std::make_unique<TSimState>();
        g_state->Folder = platform::InstallFolder();
    }
}

void DestroySimulator() {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_state.reset();
}

QString StoredAnswer(const QString& key) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_state)
        return QString();
    const auto it = g_state->Store.constFind(key);
    return it == g_state->Store.constEnd() ? QString() : it->Answer;
}

void SetSimulatorFolder(const QString& folder) {
    CreateSimulator();
    std::lock_guard<std::mutex> guard(g_mutex);
    g_state->Folder = folder;
}

int SimGpibTrigger(int, int* status) {
    if (status)
        *status = 0;
    return 0;
}

int SimGetDevice(const char* name) {
    try {
        QString folder;
        {
            std::lock_guard<std::mutex> guard(g_mutex);
            folder = g_state ? g_state->Folder : platform::InstallFolder();
        }
        const platform::TIniFile ini(platform::JoinPath(folder, QStringLiteral("kyrocomm.ini")));
        const QString dev =
            ini.ReadString(QStringLiteral("other"), QString::fromLatin1(name ? name : ""), QStringLiteral("DEV15"));
        return dev.mid(3).trimmed().toInt();
    } catch (...) {
        return 15;
    }
}

int SimSetSRQTimeout(int) { return 0; }

int SimRegisterForAdvisories(const char*, unsigned, int) { return 0; }

int SimUnregisterFromAdvisories(int) { return 0; }

int SimRegisterForRedirects(const char* window, unsigned, int) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_state)
        g_state->RedirectWindow = QString::fromLatin1(window ? window : "");
    return 0;
}

int SimUnregisterFromRedirects(int) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_state)
        g_state->RedirectWindow.clear();
    return 0;
}

int SimGpibSend(int device, const char* command, int commandLength, char* reply, int replySize, int* replyLength,
                int* hostError, char* errorText, int errorTextSize, int, int) {
    try {
        if (hostError)
            *hostError = 0;
        if (errorText && errorTextSize > 0)
            errorText[0] = '\0';
        platform::Clock().SleepMs(50);
        const QString text =
            platform::FromWindows1252(command ? command : "", command ? qMax(0, commandLength) : 0).toUpper();
        std::lock_guard<std::mutex> guard(g_mutex);
        if (!g_state || text == QLatin1String(";")) {
            CopyOut(QString(), reply, replySize, replyLength);
            return 0;
        }
        TSimState& s = *g_state;
        UpdateModel(s);
        const QString answer = device >= kHostDevice ? HostCommand(s, text) : BridgeBoxCommand(s, text);
        Log(s, platform::Clock().Now().time().toString(platform::Regional().LongTimeFormat) + QLatin1Char(':') + text +
                   QStringLiteral("=>") + answer + QStringLiteral("\r\n"));
        CopyOut(answer, reply, replySize, replyLength);
        return 0;
    } catch (...) {
        CopyOut(QString(), reply, replySize, replyLength);
        return 0;
    }
}

} // namespace kyrocomm_sim
