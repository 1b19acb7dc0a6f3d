/*
 * Helpers for splitting, trimming and decoding script source text. BlankQuotedText turns quoted
 * spans into spaces of the same length. SplitOutsideBrackets then finds brackets and delimiters by
 * position in the blanked copy while cutting items from the original text, so quotes and their
 * contents are kept.
 */
#include "scripting/script_text.h"

#include "platform/windows1252.h"
#include "scripting/script_errors.h"

#include <vector>

// Blanks each quoted span, quotes included; a quote preceded by a backslash does not close it, and
// an unclosed quote blanks to the line end. E.g. a,"b,c" becomes a, followed by five spaces.
QString BlankQuotedText(const QString& line) {
    QString out = line; // shared until a quote is blanked
    int i = 0;
    const int n = int(line.size());
    while (i < n) {
        const QChar q = line[i];
        if (q != QLatin1Char('"') && q != QLatin1Char('\'')) {
            ++i;
            continue;
        }
        int j = i + 1;
        while (j < n && !(line[j] == q && line[j - 1] != QLatin1Char('\\')))
            ++j;
        const int last = j < n ? j : n - 1;
        for (int k = i; k <= last; ++k)
            out[k] = QLatin1Char(' ');
        i = last + 1;
    }
    return out;
}

// Splits only at delimiters outside all brackets, or directly inside one parenthesis opened at
// position 0; e.g. f(x,y),z gives f(x,y) and z. A closer that does not match the innermost open
// bracket throws.
QStringList SplitOutsideBrackets(const QString& text, const QString& delimiters) {
    QStringList items;
    if (text.isEmpty())
        return items;
    const QString blanked = BlankQuotedText(text);
    struct TOpen {
        QChar c;
        int at;
    };
    std::vector<TOpen> open;
    int start = 0;
    int lastSplit = -1;
    const int n = int(blanked.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = blanked[i];
        if (c == QLatin1Char('(') || c == QLatin1Char('[')) {
            open.push_back({c, i});
        } else if (c == QLatin1Char(')') || c == QLatin1Char(']')) {
            const QChar opener = c == QLatin1Char(')') ? QLatin1Char('(') : QLatin1Char('[');
            if (open.empty() || open.back().c != opener) {
                if (c == QLatin1Char(')'))
                    throw EWizScriptCompileError(QStringLiteral("Umatched right parantheses in %1, position %2")
                                                     .arg(text, QString::number(i + 1)));
                throw EWizScriptCompileError(
                    QStringLiteral("Umatched right bracket in %1, position %2").arg(text, QString::number(i + 1)));
            }
            open.pop_back();
        } else if (delimiters.contains(c)) {
            const bool wrapped = open.size() == 1 && open.back().c == QLatin1Char('(') && open.back().at == 0;
            if (open.empty() || wrapped) {
                // Inside a list wrapped in one pair of parentheses, the
                // first item starts after that parenthesis.
                if (wrapped && lastSplit < 0)
                    start = 1;
                items.append(text.mid(start, i - start));
                lastSplit = i;
                start = i + 1;
            }
        }
    }
    // A delimiter as the last character adds no empty trailing item.
    if (lastSplit != n - 1)
        items.append(text.mid(start));
    return items;
}

QStringList SplitParameterList(const QString& text) { return SplitOutsideBrackets(text, QStringLiteral(",")); }

// Every code unit up to 32, meaning control characters and space, counts as white space at either
// end.
QString TrimScriptText(const QString& text) {
    int b = 0, e = int(text.size());
    while (b < e && text[b].unicode() <= 32)
        ++b;
    while (e > b && text[e - 1].unicode() <= 32)
        --e;
    return text.mid(b, e - b);
}

QString DecodeScriptText(const QByteArray& bytes) { return platform::FromUtf8OrWindows1252(bytes); }
