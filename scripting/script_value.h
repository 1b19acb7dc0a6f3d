#pragma once
// The value of script variables, registers, stack slots and operands, also
// passed between the script engine and its extensions: empty, an integer, a
// floating value or a text, with the conversions of the script language.

#include <QString>
#include <QtGlobal>

class TScriptValue {
public:
    enum class TKind : quint8 { Empty, Integer, Floating, Text };

    TScriptValue() = default;
    TScriptValue(int value) : m_Kind(TKind::Integer), m_iValue(value) {}
    TScriptValue(qint64 value) : m_Kind(TKind::Integer), m_iValue(value) {}
    TScriptValue(double value) : m_Kind(TKind::Floating), m_dValue(value) {}
    TScriptValue(const QString& value) : m_Kind(TKind::Text), m_sValue(value) {}
    TScriptValue(const char* value) : m_Kind(TKind::Text), m_sValue(QString::fromUtf8(value)) {}

    TKind Kind() const { return m_Kind; }
    bool IsEmpty() const { return m_Kind == TKind::Empty; }
    bool IsInteger() const { return m_Kind == TKind::Integer; }
    bool IsFloating() const { return m_Kind == TKind::Floating; }
    bool IsText() const { return m_Kind == TKind::Text; }

    // As a number: empty is 0, a text is read with the regional decimal
    // separator (EConvertError when it is no number).
    double AsFloat() const;
    // As an integer: a floating value rounds to the nearest, halves to even.
    qint64 AsInteger() const;
    qint32 AsInt32() const;
    // Text form: 15 significant digits, exponent form below 1e-4.
    QString AsText() const;
    // Text form used when joining texts: 6 significant digits and an
    // exponent of at least two digits (2.5E06, 1E-06).
    QString AsText6() const;

    // Sign (-1, 0, 1) of the value taken as a number.
    int Sign() const;

    // Two texts compare as texts (letter case counting), anything else
    // numerically. Answers -1, 0 or 1.
    static int Compare(const TScriptValue& a, const TScriptValue& b);
    static bool Equal(const TScriptValue& a, const TScriptValue& b) { return Compare(a, b) == 0; }

    // Two integers combine as integers (a result that does not fit becomes a
    // floating value), anything else as floating values.
    static TScriptValue Add(const TScriptValue& a, const TScriptValue& b);   // two texts are joined
    static TScriptValue Subtract(const TScriptValue& a, const TScriptValue& b);
    static TScriptValue Multiply(const TScriptValue& a, const TScriptValue& b);
    // Always as floating values; a zero divisor raises EZeroDivide.
    static TScriptValue Divide(const TScriptValue& a, const TScriptValue& b);

    bool operator==(const TScriptValue& other) const;   // same kind and same content (tests)

private:
    TKind m_Kind = TKind::Empty;
    union {
        qint64 m_iValue;
        double m_dValue = 0.0;
    };
    QString m_sValue;
};

// Debug/test printing.
QString DescribeScriptValue(const TScriptValue& value);
