#include "platform/list_text.h"

namespace platform {
namespace {

// Characters 1..32 separate items and are skipped around them.
inline bool IsBlank(QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; }

inline bool NeedsQuotes(const QString& item) {
    for (QChar c : item) {
        if (c.unicode() <= 32 || c == QLatin1Char(',') || c == QLatin1Char('"'))
            return true;
    }
    return false;
}

} // namespace

QStringList ReadListText(const QString& text) {
    QStringList items;
    // A NUL ends the text (the writers of these lists are C-string based);
    // it also keeps the loop below from stalling on a character it cannot skip.
    qsizetype end = text.indexOf(QChar(0));
    if (end < 0)
        end = text.size();
    const QChar* s = text.constData();
    qsizetype p = 0;

    while (p < end && IsBlank(s[p]))
        ++p;
    while (p < end) {
        if (s[p] == QLatin1Char('"')) {
            // Quoted item: runs to the next quote that is not doubled. An item
            // whose closing quote is missing takes the rest of the text.
            QString item;
            ++p;
            while (p < end) {
                if (s[p] == QLatin1Char('"')) {
                    if (p + 1 < end && s[p + 1] == QLatin1Char('"')) {
                        item.append(QLatin1Char('"'));
                        p += 2;
                        continue;
                    }
                    ++p; // closing quote
                    break;
                }
                item.append(s[p]);
                ++p;
            }
            items.append(item);
        } else {
            const qsizetype start = p;
            while (p < end && s[p].unicode() > 32 && s[p] != QLatin1Char(','))
                ++p;
            items.append(QString(s + start, p - start));
        }
        while (p < end && IsBlank(s[p]))
            ++p;
        if (p < end && s[p] == QLatin1Char(',')) {
            if (p + 1 == end)
                items.append(QString()); // a trailing comma adds an empty item
            do {
                ++p;
            } while (p < end && IsBlank(s[p]));
        }
    }
    return items;
}

QString WriteListText(const QStringList& items) {
    if (items.size() == 1 && items.front().isEmpty())
        return QStringLiteral("\"\"");
    QString result;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            result.append(QLatin1Char(','));
        const QString& item = items[i];
        if (NeedsQuotes(item)) {
            QString quoted = item;
            quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
            result.append(QLatin1Char('"')).append(quoted).append(QLatin1Char('"'));
        } else {
            result.append(item);
        }
    }
    return result;
}

} // namespace platform
