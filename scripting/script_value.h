#pragma once
// The value of script variables, registers, stack slots and operands, also
// passed between the script engine and its extensions: empty, an integer, a
// floating value or a text, with the conversions of the script language.

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cmath>
#include <optional>
#include <utility>

namespace platform {
double CheckFinite(double value);
}

// The longest text a script value holds, in characters (a 64 MiB file of
// 8-bit text). A text that would grow beyond it raises the machine's
// run-time error instead of taking the process's memory: a loop that
// doubles a text stops there.
inline constexpr qsizetype kMaxScriptTextLength = qsizetype(64) * 1024 * 1024;
// Raises EWizScriptRunError "Text too long: ..." for a length over the limit.
[[noreturn]] void RaiseScriptTextTooLong(qint64 length);
inline void CheckScriptTextLength(qint64 length) {
    if (length > kMaxScriptTextLength) [[unlikely]]
        RaiseScriptTextTooLong(length);
}

// 16 bytes: the kind and a number, or a pointer to a shared immutable text,
// so numbers copy without touching Qt.
class TScriptValue {
public:
    enum class TKind : quint8 { Empty, Integer, Floating, Text };

    TScriptValue() : m_iValue(0) {}
    TScriptValue(int value) : m_Kind(TKind::Integer), m_iValue(value) {}
    TScriptValue(qint64 value) : m_Kind(TKind::Integer), m_iValue(value) {}
    TScriptValue(double value) : m_Kind(TKind::Floating), m_dValue(value) {}
    TScriptValue(const QString& value) : m_Kind(TKind::Text), m_pText(NewText(value)) {}
    TScriptValue(const char* value) : TScriptValue(QString::fromUtf8(value)) {}
    [[gnu::always_inline]] TScriptValue(const TScriptValue& other) : m_Kind(other.m_Kind), m_iValue(other.m_iValue) {
        if (m_Kind == TKind::Text)
            m_pText->Refs.fetch_add(1, std::memory_order_relaxed);
    }
    [[gnu::always_inline]] TScriptValue(TScriptValue&& other) noexcept
        : m_Kind(other.m_Kind), m_iValue(other.m_iValue) {
        other.m_Kind = TKind::Empty;
    }
    [[gnu::always_inline]] TScriptValue& operator=(const TScriptValue& other) {
        if (other.m_Kind == TKind::Text)
            other.m_pText->Refs.fetch_add(1, std::memory_order_relaxed);
        Release();
        m_Kind = other.m_Kind;
        m_iValue = other.m_iValue;
        return *this;
    }
    [[gnu::always_inline]] TScriptValue& operator=(TScriptValue&& other) noexcept {
        if (this != &other) {
            Release();
            m_Kind = other.m_Kind;
            m_iValue = other.m_iValue;
            other.m_Kind = TKind::Empty;
        }
        return *this;
    }
    [[gnu::always_inline]] ~TScriptValue() { Release(); }

    TKind Kind() const { return m_Kind; }
    bool IsEmpty() const { return m_Kind == TKind::Empty; }
    bool IsInteger() const { return m_Kind == TKind::Integer; }
    bool IsFloating() const { return m_Kind == TKind::Floating; }
    bool IsText() const { return m_Kind == TKind::Text; }

    // The script language's numbers are locale-free: a text reads as a
    // number with a point, and with the regional decimal separator too, so a
    // value a wizard wrote on any machine (or a person typed under German
    // settings) reads back; no grouping. Every reading of a text as a number
    // (the machine, the expression evaluator, the compiler's literals, the
    // extensions) goes through these two.
    static std::optional<double> TryTextToNumber(const QString& text);
    // As TryTextToNumber; EConvertError "'<text>' is not a valid floating
    // point value" when the text reads under neither separator.
    static double TextToNumber(const QString& text);

    // As a number: empty is 0, a text as TextToNumber.
    [[gnu::always_inline]] double AsFloat() const {
        switch (m_Kind) {
        case TKind::Integer: return double(m_iValue);
        case TKind::Floating: return m_dValue;
        case TKind::Empty: return 0.0;
        case TKind::Text: break;
        }
        return TextAsFloat();
    }
    // As an integer: a floating value rounds to the nearest, halves to even.
    qint64 AsInteger() const { return m_Kind == TKind::Integer ? m_iValue : OtherAsInteger(); }
    qint32 AsInt32() const {
        // The platform's integers are 32 bits; keep the low word as it did.
        return qint32(quint32(quint64(AsInteger())));
    }
    // Text form: 15 significant digits, exponent form below 1e-4, and a
    // decimal point whatever the regional settings: a wizard's texts go into
    // comma-separated data lines, host commands and files other labs read.
    QString AsText() const;
    // Text form used when joining texts: 6 significant digits and an
    // exponent of at least two digits (2.5E06, 1E-06), a decimal point.
    QString AsText6() const;

    // Sign (-1, 0, 1) of the value taken as a number.
    int Sign() const {
        if (m_Kind == TKind::Integer)
            return m_iValue < 0 ? -1 : (m_iValue > 0 ? 1 : 0);
        const double d = AsFloat();
        return d < 0 ? -1 : (d > 0 ? 1 : 0);
    }

    // Two texts compare as texts (letter case counting), anything else
    // numerically. Answers -1, 0 or 1.
    static int Compare(const TScriptValue& a, const TScriptValue& b);
    static bool Equal(const TScriptValue& a, const TScriptValue& b) { return Compare(a, b) == 0; }
    // Sign (-1, 0, 1) of a - b, both taken as numbers whatever their kind:
    // a text is read as a number (EConvertError when it is none), empty is 0.
    // Two integers compare exactly, anything else as floating values.
    [[gnu::always_inline]] static int CompareNumbers(const TScriptValue& a, const TScriptValue& b) {
        if (a.m_Kind == TKind::Integer && b.m_Kind == TKind::Integer)
            return int(a.m_iValue > b.m_iValue) - int(a.m_iValue < b.m_iValue);
        const double x = a.AsFloat();
        const double y = b.AsFloat();
        return int(x > y) - int(x < y);
    }

    // Two integers combine as integers (a result that does not fit becomes a
    // floating value), anything else as floating values.
    [[gnu::always_inline]] static TScriptValue Add(const TScriptValue& a,
                                                   const TScriptValue& b) { // two texts are joined
        if (a.m_Kind == TKind::Integer && b.m_Kind == TKind::Integer) {
            qint64 r;
            if (!__builtin_add_overflow(a.m_iValue, b.m_iValue, &r))
                return TScriptValue(r);
        } else if (a.m_Kind == TKind::Text && b.m_Kind == TKind::Text) {
            return JoinTexts(a, b);
        }
        return Finite(a.AsFloat() + b.AsFloat());
    }
    [[gnu::always_inline]] static TScriptValue Subtract(const TScriptValue& a, const TScriptValue& b) {
        if (a.m_Kind == TKind::Integer && b.m_Kind == TKind::Integer) {
            qint64 r;
            if (!__builtin_sub_overflow(a.m_iValue, b.m_iValue, &r))
                return TScriptValue(r);
        }
        return Finite(a.AsFloat() - b.AsFloat());
    }
    [[gnu::always_inline]] static TScriptValue Multiply(const TScriptValue& a, const TScriptValue& b) {
        if (a.m_Kind == TKind::Integer && b.m_Kind == TKind::Integer) {
            qint64 r;
            if (!__builtin_mul_overflow(a.m_iValue, b.m_iValue, &r))
                return TScriptValue(r);
        }
        return Finite(a.AsFloat() * b.AsFloat());
    }
    // Always as floating values; a zero divisor raises EZeroDivide.
    static TScriptValue Divide(const TScriptValue& a, const TScriptValue& b);
    // A floating result; NaN and the infinities raise as the platform's arithmetic does.
    static TScriptValue Finite(double value) {
        if (!std::isfinite(value)) [[unlikely]]
            platform::CheckFinite(value);
        return TScriptValue(value);
    }

    // The text of this value (the form used when joining texts) followed by
    // `tail`. A text this value holds alone grows in place, and a new one
    // gets room to grow: a text built by joins is not copied at each join.
    void AppendText6(const QString& tail);

    // Overwrites a value that holds no text with a number, without the
    // release a text would need (the expression evaluator's inner loop).
    void SetNumberInPlace(qint64 value) {
        m_Kind = TKind::Integer;
        m_iValue = value;
    }
    void SetNumberInPlace(double value) {
        m_Kind = TKind::Floating;
        m_dValue = value;
    }

    bool operator==(const TScriptValue& other) const; // same kind and same content (tests)

private:
    struct TText {
        std::atomic<int> Refs;
        QString Text;
    };
    // Inline the test, out of line the release of a text: values are copied
    // in every step of the machine.
    [[gnu::always_inline]] void Release() {
        if (m_Kind == TKind::Text)
            ReleaseText();
    }
    void ReleaseText();
    static TText* NewText(const QString& text) {
        CheckScriptTextLength(text.size());
        return new TText{{1}, text};
    }
    static TScriptValue JoinTexts(const TScriptValue& a, const TScriptValue& b);
    double TextAsFloat() const;
    qint64 OtherAsInteger() const;

    TKind m_Kind = TKind::Empty;
    union {
        qint64 m_iValue;
        double m_dValue;
        TText* m_pText;
    };
};

// Debug/test printing.
QString DescribeScriptValue(const TScriptValue& value);
