// Answers of the host controller as the command set reads them, through the
// host communication library stand-in: the first byte picks the query, the
// rest are its answers (a NUL ends each). What the command set makes of an
// answer is checked against the answer itself, its fields found without the
// command set's splitter (fuzz/reply_fields_oracle.h):
//   - GETDAT: field 0 is the returned mask, field 1 the time stamp, the
//     values follow in the order of the mask's set bits; an item the host
//     left out keeps its value; a mask or time stamp that is no number and an
//     answer short of fields are errors, never a silent 0;
//   - TEMP? and FIELD?: the numbers of the answer, the codes only when valid,
//     the command set's message for too few fields;
//   - OPTIONS?: the first field, 0 when it is no number;
//   - DO TEMP?: the text before the first comma, -1 when it is no number.

#include "fuzz/fuzz_support.h"
#include "fuzz/host_standin.h"
#include "fuzz/reply_fields_oracle.h"
#include "hostlink/kyro.h"
#include "platform/number_text.h"
#include "platform/windows1252.h"

#include <array>
#include <bit>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>

namespace {

enum class TExpected { Values, ListError, ConvertError, KyroError };

// The answer as the command set gets it: at most the reply buffer, code page text.
QString Received(const QByteArray& answer) { return platform::FromWindows1252(answer.left(2048)); }

// A mask as the host writes it: decimal digits, maybe a sign, blanks around.
std::optional<qint64> PlainInteger(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = t.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (i == t.size() || t.size() - i > 18)
        return std::nullopt;
    for (; i < t.size(); ++i)
        if (!t[i].isDigit() || t[i].unicode() > 127)
            return std::nullopt;
    return t.toLongLong();
}

bool HasDigit(const QString& text) {
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            return true;
    return false;
}

// Runs the call and answers which way it ended.
template <class Call>
TExpected Outcome(Call call) {
    try {
        call();
        return TExpected::Values;
    } catch (const EListError&) {
        return TExpected::ListError;
    } catch (const EConvertError&) {
        return TExpected::ConvertError;
    } catch (const EKYROError&) {
        return TExpected::KyroError;
    }
    // Anything else leaves the call: the fuzzer reports it.
}

void GetDat(TKYRO& kyro, const QList<TGetDatSource>& items, const QList<QByteArray>& answers) {
    std::array<quint32, 3> masks{0, 0, 0};
    for (const TGetDatSource n : items)
        masks[n / 32] |= 1u << (n % 32);
    QStringList values;
    for (qsizetype i = 0; i < items.size(); ++i)
        values << QStringLiteral("kept %1").arg(i);
    QStringList expected = values;

    // What the answers say, page by page, in the order the pages are asked.
    TExpected outcome = TExpected::Values;
    bool decided = true; // false: a mask form this oracle does not judge
    std::array<quint32, 3> returned{0, 0, 0};
    std::array<QStringList, 3> fields;
    double stamp = kyro.CurrGetDatTimeStamp;
    qsizetype next = 0;
    for (size_t page = 0; page < 3 && outcome == TExpected::Values && decided; ++page) {
        if (masks[page] == 0)
            continue;
        const QString answer = next < answers.size() ? Received(answers[next]) : QString();
        ++next;
        fields[page] = fuzz_support::ExpectedReplyFields(answer);
        const QStringList& f = fields[page];
        if (f.size() < 2) {
            outcome = TExpected::ListError;
            break;
        }
        const auto mask = PlainInteger(f[0]);
        if (!mask) {
            if (HasDigit(f[0]))
                decided = false;
            else
                outcome = TExpected::ConvertError;
            break;
        }
        returned[page] = quint32(quint64(*mask) & 0xFFFFFFFF);
        const auto time = platform::TryParseDouble(f[1], QLatin1Char('.'));
        if (!time) {
            outcome = TExpected::ConvertError;
            break;
        }
        stamp = *time;
    }
    if (outcome == TExpected::Values && decided) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            const int n = items[i];
            const quint32 r = returned[n / 32];
            const int bit = n % 32;
            if (!(r & (1u << bit)))
                continue;
            const qsizetype index = 2 + std::popcount(r & ((1u << bit) - 1));
            if (index >= fields[n / 32].size()) {
                outcome = TExpected::ListError;
                break;
            }
            expected[i] = fields[n / 32][index];
        }
    }

    for (const QByteArray& a : answers)
        fuzz_support::THostStandIn::Instance().QueueAnswer(a);
    for (int i = 0; i < 3; ++i)
        fuzz_support::THostStandIn::Instance().QueueAnswer(QByteArray());
    const TExpected got = Outcome([&] { kyro.GetDat(items, int(items.size()), values); });
    if (!decided)
        return;
    FUZZ_CHECK(got == outcome);
    if (got == TExpected::Values) {
        FUZZ_CHECK(values == expected);
        FUZZ_CHECK(kyro.LastTimeStamp() == stamp || (std::isnan(stamp) && std::isnan(kyro.LastTimeStamp())));
    } else {
        // A failed read leaves each value as it was or as the answer gave
        // it (the items before the one that found the answer short).
        FUZZ_CHECK(values.size() == items.size());
        for (qsizetype i = 0; i < items.size(); ++i)
            FUZZ_CHECK(values[i] == QStringLiteral("kept %1").arg(i) || values[i] == expected[i]);
    }
}

// TEMP? (3 fields) or FIELD? (4 fields).
void Params(TKYRO& kyro, bool field, quint8 preset, const QByteArray& raw) {
    const QString answer = Received(raw);
    const QStringList f = fuzz_support::ExpectedReplyFields(answer);
    const qsizetype needed = field ? 4 : 3;
    kyro.CurrTempParams.ApproachCode = TTempApproachMode(preset % 2);
    kyro.CurrFieldParams.ApproachMode = TMagnetApproachMode(preset % 3);
    kyro.CurrFieldParams.MagnetMode = TMagnetMode((preset / 3) % 2);
    const TTempParams oldTemp = kyro.CurrTempParams;
    const TFieldParams oldField = kyro.CurrFieldParams;
    fuzz_support::THostStandIn::Instance().QueueAnswer(raw);
    const TExpected got = Outcome([&] { field ? kyro.ReadFieldParams() : kyro.ReadTempParams(); });
    if (f.size() < needed) {
        FUZZ_CHECK(got == TExpected::KyroError);
        return;
    }
    std::array<std::optional<double>, 2> reals{platform::TryParseDouble(f[0], QLatin1Char('.')),
                                               platform::TryParseDouble(f[1], QLatin1Char('.'))};
    std::array<std::optional<qint32>, 2> codes{platform::TryParseInt(f[2]),
                                               field ? platform::TryParseInt(f[3]) : std::optional<qint32>(0)};
    if (!reals[0] || !reals[1] || !codes[0] || !codes[1]) {
        FUZZ_CHECK(got == TExpected::ConvertError);
        return;
    }
    FUZZ_CHECK(got == TExpected::Values);
    if (!field) {
        FUZZ_CHECK(kyro.CurrTempParams.Temp == *reals[0] && kyro.CurrTempParams.Rate == *reals[1]);
        const TTempApproachMode code =
            *codes[0] == 0 || *codes[0] == 1 ? TTempApproachMode(*codes[0]) : oldTemp.ApproachCode;
        FUZZ_CHECK(kyro.CurrTempParams.ApproachCode == code);
        return;
    }
    FUZZ_CHECK(kyro.CurrFieldParams.Field == *reals[0] && kyro.CurrFieldParams.Rate == *reals[1]);
    const TMagnetApproachMode approach =
        *codes[0] >= 0 && *codes[0] <= 2 ? TMagnetApproachMode(*codes[0]) : oldField.ApproachMode;
    const TMagnetMode mode = *codes[1] == 0 || *codes[1] == 1 ? TMagnetMode(*codes[1]) : oldField.MagnetMode;
    FUZZ_CHECK(kyro.CurrFieldParams.ApproachMode == approach && kyro.CurrFieldParams.MagnetMode == mode);
}

void Options(TKYRO& kyro, const QByteArray& raw) {
    const QStringList f = fuzz_support::ExpectedReplyFields(Received(raw));
    const std::optional<qint32> first = f.isEmpty() ? std::nullopt : platform::TryParseInt(f[0]);
    fuzz_support::THostStandIn::Instance().QueueAnswer(raw);
    FUZZ_CHECK(kyro.Options() == first.value_or(0));
}

void DirectSetPoint(TKYRO& kyro, const QByteArray& raw) {
    const QString answer = Received(raw);
    const qsizetype comma = answer.indexOf(QLatin1Char(','));
    const std::optional<double> value =
        comma < 0 ? std::nullopt : platform::TryParseDouble(answer.left(comma), QLatin1Char('.'));
    fuzz_support::THostStandIn::Instance().QueueAnswer(raw);
    const float got = kyro.GetDirectTemperatureSetPoint();
    const float expected = value ? float(*value) : -1.0f;
    FUZZ_CHECK(got == expected || (std::isnan(got) && std::isnan(expected)));
}

// One item read as a number: an item left out or no number is a conversion error.
void OneItem(TKYRO& kyro, const QByteArray& raw) {
    const TGetDatSource item = gdPressure;
    const QStringList f = fuzz_support::ExpectedReplyFields(Received(raw));
    fuzz_support::THostStandIn::Instance().QueueAnswer(raw);
    double value = 0;
    const TExpected got = Outcome([&] { value = kyro.Pressure(); });
    if (f.size() < 2 || !PlainInteger(f[0]) || !platform::TryParseDouble(f[1], QLatin1Char('.')))
        return; // the page itself failed: judged by the GETDAT check
    const quint32 r = quint32(quint64(*PlainInteger(f[0])) & 0xFFFFFFFF);
    if (!(r & (1u << item))) {
        FUZZ_CHECK(got == TExpected::ConvertError);
        return;
    }
    const qsizetype index = 2 + std::popcount(r & ((1u << item) - 1));
    if (index >= f.size()) {
        FUZZ_CHECK(got == TExpected::ListError);
        return;
    }
    const auto expected = platform::TryParseDouble(f[index], QLatin1Char('.'));
    FUZZ_CHECK(got == (expected ? TExpected::Values : TExpected::ConvertError));
    FUZZ_CHECK(!expected || value == *expected || (std::isnan(value) && std::isnan(*expected)));
}

TKYRO& Kyro() {
    static std::unique_ptr<TKYRO> kyro = [] {
        fuzz_support::THostStandIn::Instance().Reset();
        return std::make_unique<TKYRO>();
    }();
    return *kyro;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    TKYRO& kyro = Kyro();
    fuzz_support::THostStandIn::Instance().Reset();
    kyro.CurrTempParams = TTempParams{};
    kyro.CurrFieldParams = TFieldParams{};
    kyro.CurrGetDatTimeStamp = 0.0;
    kyro.GetDatFast = true;

    const int op = data[0] % 6;
    QByteArray rest = fuzz_support::Bytes(data + 1, size - 1);
    if (op == 0) {
        // Items: a count, then that many item numbers.
        const int count = std::min<int>(1 + quint8(rest[0]) % 6, int(rest.size()) - 1);
        QList<TGetDatSource> items;
        for (int i = 0; i < count; ++i)
            items << TGetDatSource(quint8(rest[1 + i]) % 96);
        rest = rest.mid(1 + count);
        GetDat(kyro, items, rest.split('\0'));
        return 0;
    }
    const QByteArray answer = rest.left(rest.indexOf('\0') < 0 ? rest.size() : rest.indexOf('\0'));
    switch (op) {
    case 1: Params(kyro, false, data[0] / 6, answer); break;
    case 2: Params(kyro, true, data[0] / 6, answer); break;
    case 3: Options(kyro, answer); break;
    case 4: DirectSetPoint(kyro, answer); break;
    default: OneItem(kyro, answer); break;
    }
    return 0;
}
