#pragma once
// List text: a list of texts held as one comma-separated text, with the
// quoting rules of the system's host answers, table lines and script arrays.

#include <QString>
#include <QStringList>

namespace platform {

// Splits a list text into its items (see the reading rules: blanks and control
// characters separate items, double quotes enclose items, doubled quotes stand
// for one, a trailing comma adds an empty item, an empty text has no items).
QStringList ReadListText(const QString& text);
// Item `index` (0 = first) of a list text read as ReadListText reads it,
// without making the others; false when the list has fewer items.
bool ReadListTextItem(const QString& text, qsizetype index, QString& item);
// Joins items with commas, quoting those that need it; a list of one empty
// item is written as two double quotes.
QString WriteListText(const QStringList& items);

} // namespace platform
