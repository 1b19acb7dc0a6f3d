#pragma once
// What a host answer's fields are, found independently of the command set's
// splitter (hostlink/reply_fields.h): the answer without one trailing ';' and
// without the blanks and control characters at its ends, cut at every ','.
// An empty answer has no field; one that is nothing but ';' and blanks has
// one empty field.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace fuzz_support {

inline QStringList ExpectedReplyFields(const QString& answer) {
    if (answer.isEmpty())
        return {};
    static const QRegularExpression ends(QStringLiteral("^[\\x{0}-\\x{20}]+|[\\x{0}-\\x{20}]+\\z"));
    QString text = answer.endsWith(QLatin1Char(';')) ? answer.chopped(1) : answer;
    return text.remove(ends).split(QLatin1Char(','), Qt::KeepEmptyParts);
}

} // namespace fuzz_support
