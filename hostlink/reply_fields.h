#pragma once
// Splitting of a host answer into its comma-separated fields, and reading
// its numbers (the host writes them with a point).

#include <QString>
#include <QStringList>
#include <optional>

// Drops one trailing ';', trims blanks and control characters at both ends and
// splits at every ','; blanks inside a field stay, an empty field is kept.
// '1.5,2,0;' gives '1.5', '2', '0'; ';' gives one empty field; '' none.
void SplitReplyFields(const QString& Answer, QStringList& List);

// A number of a host answer; none when the text is no number.
std::optional<double> ReadRealDot(const QString& text);
// A number that is to be kept in single precision; none when it does not fit.
std::optional<double> ReadSingleDot(const QString& text);
