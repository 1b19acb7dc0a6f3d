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

// Walks the items of a list text in order: `item` gets each item's content
// (between the quotes of a quoted item, doubled quotes still doubled) and
// whether it was quoted, and answers whether to go on.
template <class F>
void ScanListText(const QString& text, F&& item) {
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
            ++p;
            const qsizetype start = p;
            qsizetype stop = end;
            while (p < end) {
                if (s[p] == QLatin1Char('"')) {
                    if (p + 1 < end && s[p + 1] == QLatin1Char('"')) {
                        p += 2;
                        continue;
                    }
                    stop = p;
                    ++p; // closing quote
                    break;
                }
                ++p;
            }
            if (!item(QStringView(s + start, stop - start), true))
                return;
        } else {
            const qsizetype start = p;
            while (p < end && s[p].unicode() > 32 && s[p] != QLatin1Char(','))
                ++p;
            if (!item(QStringView(s + start, p - start), false))
                return;
        }
        while (p < end && IsBlank(s[p]))
            ++p;
        if (p < end && s[p] == QLatin1Char(',')) {
            if (p + 1 == end) {
                item(QStringView(), false); // a trailing comma adds an empty item
                return;
            }
            do {
                ++p;
            } while (p < end && IsBlank(s[p]));
        }
    }
}

// The text of an item: a quoted item's doubled quotes stand for one.
QString ItemText(QStringView content, bool quoted) {
    if (!quoted)
        return content.toString();
    QString item;
    item.reserve(content.size());
    for (qsizetype i = 0; i < content.size(); ++i) {
        item.append(content[i]);
        if (content[i] == QLatin1Char('"'))
            ++i; // the second of a doubled quote
    }
    return item;
}

} // namespace

QStringList ReadListText(const QString& text) {
    QStringList items;
    ScanListText(text, [&items](QStringView content, bool quoted) {
        items.append(ItemText(content, quoted));
        return true;
    });
    return items;
}

bool ReadListTextItem(const QString& text, qsizetype index, QString& item) {
    bool found = false;
    qsizetype k = 0;
    ScanListText(text, [&](QStringView content, bool quoted) {
        if (k++ < index)
            return true;
        item = ItemText(content, quoted);
        found = true;
        return false;
    });
    return found;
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
