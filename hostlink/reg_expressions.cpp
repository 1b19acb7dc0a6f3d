/*
 * Compiles the whole pattern into a flat list of steps, then tries each start position of the text
 * in turn and walks the steps once per start. A Star or Plus step repeats the character set of the
 * atom before it, which the walk keeps in a local set, and consumes as many characters as that set
 * allows. The first start whose walk ends with no failure and at least one character consumed
 * wins, so a pattern that can match only empty text never reports a match.
 */
#include "hostlink/reg_expressions.h"

#include "platform/errors.h"

#include <bitset>
#include <vector>

namespace {

using TCharSet = std::bitset<256>;

enum class TStepKind { Atom, Star, Plus, LineStart, LineEnd };

struct TStep {
    TStepKind Kind;
    TCharSet Set; // Atom only
};

void AddChar(TCharSet& set, QChar ch) {
    // Sets hold codes 0 to 255 only.
    if (ch.unicode() < 256)
        set.set(ch.unicode());
}

// The whole pattern is read before any matching, so a malformed pattern
// raises whatever the text is, and the reader never runs past its end.
std::vector<TStep> CompilePattern(const QString& pattern) {
    std::vector<TStep> steps;
    const qsizetype n = pattern.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar ch = pattern[i];
        if (ch == QLatin1Char('*')) {
            steps.push_back({TStepKind::Star, {}});
            ++i;
        } else if (ch == QLatin1Char('+')) {
            steps.push_back({TStepKind::Plus, {}});
            ++i;
        } else if (ch == QLatin1Char('^')) {
            steps.push_back({TStepKind::LineStart, {}});
            ++i;
        } else if (ch == QLatin1Char('$')) {
            steps.push_back({TStepKind::LineEnd, {}});
            ++i;
        } else if (ch == QLatin1Char('.')) {
            // '.' matches every code from 1 to 255; code 0 is kept out of it, as it is out of a
            // complemented bracket.
            TCharSet set;
            set.set();
            set.reset(0);
            steps.push_back({TStepKind::Atom, set});
            ++i;
        } else if (ch == QLatin1Char(']')) {
            throw Exception(QStringLiteral("Missing left bracket"));
        } else if (ch == QLatin1Char('\\')) {
            if (i + 1 >= n)
                throw Exception(QStringLiteral("Pattern ends with an escape character"));
            TCharSet set;
            AddChar(set, pattern[i + 1]);
            steps.push_back({TStepKind::Atom, set});
            i += 2;
        } else if (ch == QLatin1Char('[')) {
            ++i;
            TCharSet set;
            bool complement = false;
            // A '^' right after '[' complements the set; anywhere else inside the brackets it is a
            // plain character.
            if (i < n && pattern[i] == QLatin1Char('^')) {
                complement = true;
                ++i;
            }
            bool closed = false;
            int previous = -1; // code of the last plain character, for ranges
            while (i < n) {
                const QChar c = pattern[i];
                if (c == QLatin1Char(']')) {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == QLatin1Char('['))
                    throw Exception(QStringLiteral("No brackets allowed inside bracket"));
                // A '-' makes a range only after a plain character and before something other than
                // ']', so '[a-]' and '[-a]' both hold '-' as a plain character.
                if (c == QLatin1Char('-') && previous >= 0 && i + 1 < n && pattern[i + 1] != QLatin1Char(']')) {
                    QChar last = pattern[i + 1];
                    i += 2;
                    if (last == QLatin1Char('\\')) {
                        if (i >= n)
                            throw Exception(QStringLiteral("Pattern ends with an escape character"));
                        last = pattern[i];
                        ++i;
                    } else if (last == QLatin1Char('[')) {
                        throw Exception(QStringLiteral("No brackets allowed inside bracket"));
                    }
                    // An upper end above 255 is cut to 255, and an upper end below the lower one
                    // adds nothing: '[z-a]' holds only the 'z' added before the '-'.
                    const int to = qMin<int>(last.unicode(), 255);
                    for (int code = previous; code <= to; ++code)
                        set.set(code);
                    // Reset so a following '-' is plain: '[a-c-e]' holds a, b, c, '-' and e.
                    previous = -1;
                    continue;
                }
                QChar plain = c;
                if (c == QLatin1Char('\\')) {
                    if (i + 1 >= n)
                        throw Exception(QStringLiteral("Pattern ends with an escape character"));
                    plain = pattern[i + 1];
                    ++i;
                }
                ++i;
                AddChar(set, plain);
                previous = plain.unicode() < 256 ? plain.unicode() : -1;
            }
            if (!closed)
                throw Exception(QStringLiteral("Missing right bracket"));
            if (complement) {
                // A character above 255 matches no set at all (see InSet), so '[^a]' matches codes
                // 1 to 255 except 'a'.
                set.flip();
                set.reset(0);
            }
            steps.push_back({TStepKind::Atom, set});
        } else {
            TCharSet set;
            AddChar(set, ch);
            steps.push_back({TStepKind::Atom, set});
            ++i;
        }
    }
    return steps;
}

bool InSet(const TCharSet& set, QChar ch) { return ch.unicode() < 256 && set.test(ch.unicode()); }

} // namespace

QString RegExpSearch(const QString& Pattern, const QString& Text, int& Position) {
    Position = -1;
    if (Pattern.isEmpty() || Text.isEmpty())
        return QString();
    const std::vector<TStep> steps = CompilePattern(Pattern);
    const qsizetype length = Text.size();

    for (qsizetype s = 0; s < length; ++s) {
        qsizetype c = s;
        bool failure = false;
        bool startFails = false;
        // Holds the set of the last atom tried at this start for Star and Plus to repeat; it
        // starts empty, so a leading '*' or '+' consumes nothing.
        TCharSet current;
        for (const TStep& step : steps) {
            if (step.Kind == TStepKind::Star || step.Kind == TStepKind::Plus) {
                // A Plus needs its atom to have matched; a Star forgives a failed atom, so 'ab*c'
                // matches 'ac'.
                if (failure && step.Kind == TStepKind::Plus) {
                    startFails = true;
                    break;
                }
                failure = false;
                // Greedy and final: 'a*a' never matches 'aa', since the star takes every 'a' and
                // the last atom then fails.
                while (c < length && InSet(current, Text[c]))
                    ++c;
                continue;
            }
            if (failure) {
                startFails = true;
                break;
            }
            if (step.Kind == TStepKind::LineStart) {
                // '^' anywhere in the pattern ties the match to start 0: once that walk fails, no
                // later start is tried.
                if (s != 0)
                    return QString();
                continue;
            }
            if (step.Kind == TStepKind::LineEnd) {
                // '$' succeeds only at the end of the text and ends the walk there, so any steps
                // after it are not checked.
                if (c >= length)
                    break;
                startFails = true;
                break;
            }
            current = step.Set;
            if (c < length && InSet(current, Text[c]))
                ++c;
            else
                failure = true;
        }
        // Worked case: '[0-9]+' in 'ab12c' fails at starts 0 and 1, then at start 2 takes '1' and
        // the Plus takes '2'; the result is '12' with Position 3.
        if (!startFails && !failure && c > s) {
            Position = int(s + 1);
            return Text.mid(s, c - s);
        }
    }
    return QString();
}
