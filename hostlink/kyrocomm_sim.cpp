#include "hostlink/kyrocomm_sim.h"

#include "hostlink/linearization_table.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/ini_file.h"
#include "platform/number_text.h"
#include "platform/regional_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

#include <cstring>
#include <memory>
#include <mutex>

namespace kyrocomm_sim {

namespace {

constexpr int kHostDevice = 15;
constexpr int kRingSize = 250;
constexpr int kBridgeChannels = 4;
constexpr qint64 kLogLimit = 2500000;

struct TStoredAnswer {
    QString Answer;
    QDateTime Time;
};

struct TSimState {
    QMap<QString, TStoredAnswer> Store;   // sorted by key
    QString RedirectWindow;
    bool LogToFile = true;
    QString Folder;
    qint64 LastTempCommandMs = 0;
    qint64 LastFieldCommandMs = 0;
    qint64 LastModelMs = -1;
    double SampleTemp = 300.0;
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

// Settings kept once per channel or parameter: the key holds the leading numbers.
int KeyArgs(const QString& word) {
    if (word == QLatin1String("$SYSTPF"))
        return 3;
    static const QStringList keyed{"$LIMITS", "$REDIR", "MONTIME", "MAPDAT", "BRIDGE", "TBLMODE", "TABLE",
                                   "TBL2DHEX", "TABLE_ID"};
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
    s.Store[key] = TStoredAnswer{answer, platform::Clock().Now()};
}

QString ItemKey(int item) {
    return QStringLiteral("GETDAT %1,0,%2").arg(1u << (item % 32)).arg(item / 32);
}

// Moves the simulated sample toward its set point at the set rate (K/min).
void UpdateModel(TSimState& s) {
    const qint64 now = platform::Clock().MonotonicMs();
    const double minutes = s.LastModelMs < 0 ? 0.0 : double(now - s.LastModelMs) / 60000.0;
    s.LastModelMs = now;
    const QStringList temp = Args(StoredValue(s, QStringLiteral("TEMP")));
    if (temp.size() >= 2) {
        const double target = temp[0].toDouble();
        const double rate = qMax(0.01, temp[1].toDouble());
        const double step = rate * minutes;
        if (qAbs(target - s.SampleTemp) <= step)
            s.SampleTemp = target;
        else
            s.SampleTemp += target > s.SampleTemp ? step : -step;
        const bool stable = qAbs(target - s.SampleTemp) <= 1e-3 * qMax(1.0, target);
        const QStringList restat = Args(StoredValue(s, QStringLiteral("$RESTAT")));
        int status = stable ? 1 : 6;
        if (restat.size() >= 2)
            status = restat[1].toInt();
        const QStringList chamber = Args(StoredValue(s, QStringLiteral("CHAMBER")));
        const int chamberStatus = chamber.isEmpty() ? 3 : chamber[0].toInt() + 1;
        Put(s, ItemKey(0), QString::number(status | (1 << 4) | (chamberStatus << 8)) + QLatin1Char(';'));
    }
    const double noise = 1.0 + (QRandomGenerator::global()->generateDouble() - 0.5) * 2e-5;
    Put(s, ItemKey(1), platform::FormatGeneralDot(s.SampleTemp * noise) + QLatin1Char(';'));
    const QStringList field = Args(StoredValue(s, QStringLiteral("FIELD")));
    if (!field.isEmpty())
        Put(s, ItemKey(2), field[0] + QLatin1Char(';'));
    const QStringList doTemp = Args(StoredValue(s, QStringLiteral("DO TEMP")));
    if (!doTemp.isEmpty())
        Put(s, ItemKey(65), doTemp[0] + QLatin1Char(';'));
    // User map channels follow their mapped item, through the channel's table when one is stored.
    for (int ch = 19; ch <= 29; ++ch) {
        const QStringList map = Args(StoredValue(s, QStringLiteral("MAPDAT %1").arg(ch)));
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
        s.Readings[ch][s.WriteIndex[ch]] = s.SampleTemp * (ch + 1) * noise;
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
    QFile file(path);
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(text.toLocal8Bit());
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
            QString answer = QString::number(mask) + QLatin1Char(',') +
                             QString::number(t.msecsSinceStartOfDay() / 1000.0, 'f', 2);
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
    QString value = args;
    if (!value.endsWith(QLatin1Char(';')))
        value += QLatin1Char(';');
    const QString word = key.section(QLatin1Char(' '), 0, 0);
    const auto it = s.Store.find(key);
    if (it != s.Store.end() && word != QLatin1String("TABLE") && word != QLatin1String("TBL2DHEX")) {
        // Each new argument replaces the stored one at its place; later stored ones stay.
        QString oldText = it->Answer;
        oldText.chop(oldText.endsWith(QLatin1Char(';')) ? 1 : 0);
        QStringList stored = Args(oldText);
        QString newText = args;
        newText.remove(QLatin1Char(';'));
        const QStringList incoming = Args(newText);
        for (int i = 0; i < incoming.size(); ++i) {
            if (i >= stored.size())
                stored << incoming[i];
            else if (!(word == QLatin1String("$EXP_SOL") && incoming[i] == QLatin1String("-1")))
                stored[i] = incoming[i];
        }
        value = stored.join(QLatin1Char(',')) + QLatin1Char(';');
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
    case bbcBlogStatQ:
        return QStringLiteral("0;");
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
    const QByteArray bytes = text.toLatin1();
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
        const QString dev = ini.ReadString(QStringLiteral("other"), QString::fromLatin1(name ? name : ""),
                                           QStringLiteral("DEV15"));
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
        const QString text = QString::fromLatin1(command ? command : "", command ? qMax(0, commandLength) : 0)
                                 .toUpper();
        std::lock_guard<std::mutex> guard(g_mutex);
        if (!g_state || text == QLatin1String(";")) {
            CopyOut(QString(), reply, replySize, replyLength);
            return 0;
        }
        TSimState& s = *g_state;
        UpdateModel(s);
        const QString answer = device >= kHostDevice ? HostCommand(s, text) : BridgeBoxCommand(s, text);
        Log(s, platform::Clock().Now().time().toString(platform::Regional().LongTimeFormat) + QLatin1Char(':') +
                   text + QStringLiteral("=>") + answer + QLatin1Char('\n'));
        CopyOut(answer, reply, replySize, replyLength);
        return 0;
    } catch (...) {
        CopyOut(QString(), reply, replySize, replyLength);
        return 0;
    }
}

} // namespace kyrocomm_sim
