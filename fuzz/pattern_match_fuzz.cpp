// The pattern matcher: any pattern matches or is refused with one of its
// errors, and what it answers is true of the text. The first byte picks the
// check, the rest is split at the first byte 0x01 into pattern and text:
//   0: any pattern: the match is the text at its position; without "^" the
//      match does not depend on what precedes it (the text less its first
//      character gives the same match one place earlier);
//   1: the pattern part, every character escaped, is a plain text: its first
//      occurrence is found, as a plain search finds it;
//   2: the pattern part as a set with "+": the first run of the set's
//      characters is found whole;
//   3: the same set with "*" finds the same run (a pattern that can only
//      match an empty text never matches), and the set with "*" and then the
//      set once more never matches (greedy, no characters given back).

#include "fuzz/fuzz_support.h"
#include "hostlink/reg_expressions.h"
#include "platform/errors.h"

#include <bitset>
#include <utility>

namespace {

QString Escaped(const QString& plain) {
    QString out;
    for (const QChar c : plain)
        out += QLatin1Char('\\') + c;
    return out;
}

bool KnownError(const Exception& e) {
    for (const char* text : {"No brackets allowed inside bracket", "Missing left bracket", "Missing right bracket",
                             "Pattern ends with an escape character"})
        if (e.Message() == QLatin1String(text))
            return true;
    return false;
}

// Searches, and checks what every answer must satisfy.
QString Search(const QString& pattern, const QString& text, int& position) {
    position = 0;
    const QString match = RegExpSearch(pattern, text, position);
    FUZZ_CHECK(match.isEmpty() == (position == -1));
    if (!match.isEmpty()) {
        FUZZ_CHECK(position >= 1 && position - 1 + match.size() <= text.size());
        FUZZ_CHECK(text.mid(position - 1, match.size()) == match);
        // "^" and "$" hold where the pattern asks for them.
        if (pattern.startsWith(QLatin1Char('^')))
            FUZZ_CHECK(position == 1);
        if (pattern.endsWith(QLatin1Char('$')) && !pattern.endsWith(QLatin1String("\\$")))
            FUZZ_CHECK(position - 1 + match.size() == text.size());
    }
    return match;
}

void AnyPattern(const QString& pattern, const QString& text) {
    int position = 0;
    QString match;
    try {
        match = Search(pattern, text, position);
    } catch (const Exception& e) {
        FUZZ_CHECK(KnownError(e));
        return;
    }
    if (pattern.contains(QLatin1Char('^')) || match.isEmpty() || position == 1)
        return;
    int shifted = 0;
    const QString again = Search(pattern, text.mid(1), shifted);
    FUZZ_CHECK(again == match && shifted == position - 1);
}

void PlainText(const QString& needle, const QString& text) {
    if (needle.isEmpty())
        return;
    int position = 0;
    const QString match = Search(Escaped(needle), text, position);
    const qsizetype expected = text.indexOf(needle);
    FUZZ_CHECK(position == (expected < 0 ? -1 : int(expected + 1)));
    FUZZ_CHECK(expected < 0 || match == needle);
}

// The first run of the set's characters: its start and end, or -1.
std::pair<qsizetype, qsizetype> FirstRun(const std::bitset<256>& set, const QString& text) {
    qsizetype start = 0;
    while (start < text.size() && !set.test(text[start].unicode()))
        ++start;
    if (start == text.size())
        return {-1, -1};
    qsizetype end = start;
    while (end < text.size() && set.test(text[end].unicode()))
        ++end;
    return {start, end};
}

void SetRun(const QString& members, const QString& text, bool greedy) {
    if (members.isEmpty())
        return;
    std::bitset<256> set;
    QString atom = QStringLiteral("[");
    for (const QChar c : members) {
        set.set(c.unicode());
        atom += QLatin1Char('\\') + c;
    }
    atom += QLatin1Char(']');
    const auto [start, end] = FirstRun(set, text);
    int position = 0;
    if (greedy) {
        // "*" takes the whole run and never gives a character back, so the
        // atom after it always fails.
        FUZZ_CHECK(Search(atom + QLatin1Char('*') + atom, text, position).isEmpty());
        // An atom with "*" that matches nothing is no match: "*" and "+"
        // find the same run.
        const QString match = Search(atom + QLatin1Char('*'), text, position);
        FUZZ_CHECK(position == (start < 0 ? -1 : int(start + 1)) && match.size() == end - start);
        return;
    }
    const QString match = Search(atom + QLatin1Char('+'), text, position);
    FUZZ_CHECK(position == (start < 0 ? -1 : int(start + 1)) && match.size() == end - start);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const QString rest = fuzz_support::Latin1(data + 1, size - 1);
    const qsizetype split = rest.indexOf(QChar(1));
    const QString pattern = split < 0 ? rest : rest.left(split);
    const QString text = split < 0 ? QString() : rest.mid(split + 1);
    switch (data[0] % 4) {
    case 0: AnyPattern(pattern, text); break;
    case 1: PlainText(pattern, text); break;
    case 2: SetRun(pattern, text, false); break;
    default: SetRun(pattern, text, true); break;
    }
    return 0;
}
