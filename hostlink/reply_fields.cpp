/*
 * Splits a host answer into fields and reads its numbers with '.' as the decimal mark;
 * ReadSingleDot only adds a range check to ReadRealDot.
 */
#include "hostlink/reply_fields.h"

#include "platform/number_text.h"

#include <cmath>
#include <limits>

void SplitReplyFields(const QString& Answer, QStringList& List) {
    List.clear();
    if (Answer.isEmpty())
        return;
    QString text = Answer;
    if (text.endsWith(QLatin1Char(';')))
        text.chop(1);
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin).unicode() <= ' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= ' ')
        --end;
    // The appended ',' lets the loop emit the last field as well; a text that trims to nothing
    // still yields one empty field.
    text = text.mid(begin, end - begin) + QLatin1Char(',');
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i) == QLatin1Char(',')) {
            List << text.mid(start, i - start);
            start = i + 1;
        }
}

std::optional<double> ReadRealDot(const QString& text) { return platform::TryParseDouble(text, QLatin1Char('.')); }

std::optional<double> ReadSingleDot(const QString& text) {
    const auto v = ReadRealDot(text);
    if (v && std::fabs(*v) > double(std::numeric_limits<float>::max()))
        return std::nullopt;
    return v;
}
