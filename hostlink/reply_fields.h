#pragma once
// Splitting of a host answer into its comma-separated fields.

#include <QString>
#include <QStringList>

// Drops one trailing ';', trims blanks and control characters at both ends and
// splits at every ','; blanks inside a field stay, an empty field is kept.
// '1.5,2,0;' gives '1.5', '2', '0'; ';' gives one empty field; '' none.
void SplitReplyFields(const QString& Answer, QStringList& List);
