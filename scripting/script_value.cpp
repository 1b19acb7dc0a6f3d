/*
 * Out-of-line half of TScriptValue: releasing and joining shared texts, reading texts as numbers,
 * the two text forms of a number, in-place appending, ordering, division and exact equality.
 * Copies of a text share one reference-counted TText. The last release deletes it, and a sole
 * holder may grow it in place.
 */
#include "scripting/script_value.h"

#include "platform/checked_math.h"
#include "platform/number_text.h"
#include "scripting/script_errors.h"

#include <algorithm>
#include <limits>

void RaiseScriptTextTooLong(qint64 length) {
    throw EWizScriptRunError(QStringLiteral("Text too long: %1 characters, a script text holds at most %2")
                                 .arg(length)
                                 .arg(kMaxScriptTextLength));
}

// fetch_sub answers the count before the decrement, so 1 means this was the last holder.
void TScriptValue::ReleaseText() {
    if (m_pText->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete m_pText;
}

TScriptValue TScriptValue::JoinTexts(const TScriptValue& a, const TScriptValue& b) {
    // The length is checked before concatenating: texts of 40 Mi and 30 Mi characters sum to 70
    // Mi, which is over the 64 Mi limit, so the join raises without building the result.
    CheckScriptTextLength(qint64(a.m_pText->Text.size()) + b.m_pText->Text.size());
    return TScriptValue(a.m_pText->Text + b.m_pText->Text);
}

std::optional<double> TScriptValue::TryTextToNumber(const QString& text) {
    return platform::TryParseDoubleDotOrRegional(text);
}

double TScriptValue::TextToNumber(const QString& text) { return platform::ParseDoubleDotOrRegional(text); }

double TScriptValue::TextAsFloat() const { return TextToNumber(m_pText->Text); }

// A text is read as a number first, so a text that reads as no number raises EConvertError.
qint64 TScriptValue::OtherAsInteger() const {
    switch (m_Kind) {
    case TKind::Empty: return 0;
    case TKind::Integer: return m_iValue;
    case TKind::Floating: return platform::RoundToInt64(m_dValue);
    case TKind::Text: break;
    }
    return platform::RoundToInt64(TextToNumber(m_pText->Text));
}

QString TScriptValue::AsText() const {
    switch (m_Kind) {
    case TKind::Empty: return QString();
    case TKind::Integer: return QString::number(m_iValue);
    case TKind::Floating: return platform::FormatGeneralDot(m_dValue, platform::kScriptFormat);
    case TKind::Text: break;
    }
    return m_pText->Text;
}

QString TScriptValue::AsText6() const {
    if (m_Kind != TKind::Floating)
        return AsText();
    QString s = platform::FormatGeneralDot(m_dValue, platform::GeneralFormat{6, 1e-4});
    const qsizetype e = s.indexOf(QLatin1Char('E'));
    if (e < 0)
        return s;
    // On 2.5E6, e is 3 and digits 4, with one exponent digit after it, so a 0 goes in at 4, giving
    // 2.5E06. On 1E-6 the minus moves digits to 3, giving 1E-06.
    qsizetype digits = e + 1;
    if (digits < s.size() && s[digits] == QLatin1Char('-'))
        ++digits;
    if (s.size() - digits < 2)
        s.insert(digits, QLatin1Char('0'));
    return s;
}

void TScriptValue::AppendText6(const QString& tail) {
    // Only a sole holder grows in place, because a shared text would change under every copy. A
    // text's AsText6 form is the text itself, so both paths give the same result.
    if (m_Kind == TKind::Text && m_pText->Refs.load(std::memory_order_acquire) == 1) {
        CheckScriptTextLength(qint64(m_pText->Text.size()) + tail.size());
        m_pText->Text += tail;
        return;
    }
    const QString head = AsText6();
    const qint64 length = qint64(head.size()) + tail.size();
    CheckScriptTextLength(length);
    // A head of 100 characters and a tail of 20 reserve 120 + 60 + 16 = 196 characters.
    QString joined;
    // Room to grow, within the limit.
    joined.reserve(qsizetype(std::min<qint64>(length + length / 2 + 16, kMaxScriptTextLength)));
    joined += head;
    joined += tail;
    *this = TScriptValue(joined);
}

int TScriptValue::Compare(const TScriptValue& a, const TScriptValue& b) {
    // A text against a number compares numerically, so the text must read as a number.
    if (a.m_Kind == TKind::Text && b.m_Kind == TKind::Text) {
        const int c = a.m_pText->Text.compare(b.m_pText->Text, Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a.m_Kind == TKind::Integer && b.m_Kind == TKind::Integer)
        return a.m_iValue < b.m_iValue ? -1 : (a.m_iValue > b.m_iValue ? 1 : 0);
    const double x = a.AsFloat();
    const double y = b.AsFloat();
    return x < y ? -1 : (x > y ? 1 : 0);
}

TScriptValue TScriptValue::Divide(const TScriptValue& a, const TScriptValue& b) {
    return TScriptValue(platform::CheckedDiv(a.AsFloat(), b.AsFloat()));
}

bool TScriptValue::operator==(const TScriptValue& other) const {
    // This is stricter than Equal: integer 1 and floating 1.0 differ here.
    if (m_Kind != other.m_Kind)
        return false;
    switch (m_Kind) {
    case TKind::Empty: return true;
    case TKind::Integer: return m_iValue == other.m_iValue;
    case TKind::Floating: return m_dValue == other.m_dValue;
    case TKind::Text: return m_pText->Text == other.m_pText->Text;
    }
    return false;
}

QString DescribeScriptValue(const TScriptValue& value) {
    switch (value.Kind()) {
    case TScriptValue::TKind::Empty: return QStringLiteral("<empty>");
    case TScriptValue::TKind::Integer: return QStringLiteral("int %1").arg(value.AsText());
    case TScriptValue::TKind::Floating: return QStringLiteral("float %1").arg(value.AsText());
    case TScriptValue::TKind::Text: return QStringLiteral("text \"%1\"").arg(value.AsText());
    }
    return QString();
}
