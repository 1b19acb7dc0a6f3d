/*
 * Checks RegExpSearch against a table of pattern and text pairs, and against malformed patterns.
 * Each parameterized case gives the text that should match and the position that should be
 * reported. The cases show positions count from 1, so "123" in "ab123c" reports 3, and no match
 * reports an empty string with -1. The second test requires an Exception whose message matches
 * each malformed pattern's case.
 */
#include "hostlink/reg_expressions.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

namespace {

// One search expectation: position is the 1-based start of match, or -1 when match is empty.
struct MatchCase {
    const char* pattern;
    const char* text;
    const char* match; // empty: no match
    int position;
};

// Lets gtest name a failing case by its pattern and text instead of dumping the struct's pointers.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << '"' << c.pattern << "\" in \"" << c.text << '"'; }

class RegExpSearchCases : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RegExpSearchCases, FindsFirstGreedyMatch) {
    const MatchCase& c = GetParam();
    // Seeded with a value no case expects, so a case passes only if RegExpSearch writes position,
    // including on no match.
    int position = 12345;
    const QString result = RegExpSearch(QString::fromUtf8(c.pattern), QString::fromUtf8(c.text), position);
    EXPECT_EQ(result, QString::fromUtf8(c.match)) << c.pattern << " in " << c.text;
    EXPECT_EQ(position, c.position) << c.pattern << " in " << c.text;
}

// The engine takes a* and + greedily with no backtracking, so "a*a" fails on "aaa". An empty
// pattern matches nothing, and a text character whose code is above 255 never matches a set.
INSTANTIATE_TEST_SUITE_P(
    Patterns, RegExpSearchCases,
    ::testing::Values(
        MatchCase{"[0-9]+", "ab123c", "123", 3}, MatchCase{"^[ ]*[A-Za-z0-9_]+:", "  TableID: x", "  TableID:", 1},
        MatchCase{"^[ ]*[A-Za-z0-9_]+:", "x TableID:", "", -1}, MatchCase{"a*", "bbb", "", -1},
        MatchCase{"ba*", "baac", "baa", 1}, MatchCase{"a*a", "aaa", "", -1}, // greedy, never gives back
        MatchCase{"[^0-9]", "12x", "x", 3}, MatchCase{"\\.", "a.b", ".", 2}, MatchCase{"abc$", "xabc", "abc", 2},
        MatchCase{"abc$", "abcx", "", -1}, MatchCase{"", "abc", "", -1}, MatchCase{"a", "", "", -1},
        MatchCase{"b+", "abbbc", "bbb", 2}, MatchCase{"xb+", "xc", "", -1}, // + after a failed atom fails
        MatchCase{"xa*c", "xc", "xc", 1},                                   // * cancels the failed atom
        MatchCase{"a.c", "zabc", "abc", 2},
        MatchCase{"[.*+$]+", "a.*+$b", ".*+$", 2},                                // specials are plain inside a set
        MatchCase{"[a^]+", "x^a^", "^a^", 2}, MatchCase{"[z-a]+", "abz", "z", 3}, // reversed range adds nothing more
        MatchCase{"[\\]]", "a]b", "]", 2}, MatchCase{"[a-c-]+", "x-ab", "-ab", 2}, MatchCase{"^b", "ab", "", -1},
        MatchCase{"[0-9]+",
                  "x\xc3\xa9"
                  "42",
                  "42", 3}, // codes above 127 in text
        MatchCase{"[^a]",
                  "a\xe2\x82\xac"
                  "b",
                  "b", 3} // codes above 255 never match a set
        ));

struct ErrorCase {
    const char* pattern;
    const char* message;
};

// Each pattern ends inside a bracket or escape, or closes a bracket it never opened, so a parser
// that does not check would run beyond the last character.
TEST(RegExpSearch, MalformedPatternsRaiseInsteadOfReadingPastTheEnd) {
    const ErrorCase cases[] = {
        {"a]", "Missing left bracket"},
        {"[a[b]", "No brackets allowed inside bracket"},
        {"[a-[]", "No brackets allowed inside bracket"},
        {"[abc", "Missing right bracket"},
        {"[", "Missing right bracket"},
        {"[^", "Missing right bracket"},
        {"ab\\", "Pattern ends with an escape character"},
        {"[a\\", "Pattern ends with an escape character"},
    };
    for (const ErrorCase& c : cases) {
        int position = 0;
        try {
            // The text plays no part; the pattern alone must raise before any search result is
            // returned.
            RegExpSearch(QString::fromLatin1(c.pattern), QStringLiteral("xyz"), position);
            ADD_FAILURE() << "no exception for " << c.pattern;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.message)) << c.pattern;
        }
    }
}

} // namespace
