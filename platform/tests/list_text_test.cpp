/*
 * Checks the list text helpers: ReadListText splits text at commas or blanks, with double-quoted
 * items. ReadListTextItem picks one item by its index, and WriteListText quotes only the items
 * that need it, so written lists read back unchanged.
 */
#include "platform/list_text.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

struct ReadCase {
    const char* text;
    QStringList items;
};

} // namespace

TEST(ListText, ReadsItemsByTheListRules) {
    // A comma as the last character adds an empty item, blanks and control characters separate
    // like commas, a doubled quote inside quotes is one quote, and a quoted item ends at its
    // closing quote even with text right after it.
    const ReadCase cases[] = {
        {"", {}},
        {"   ", {}},
        {"a, b", {"a", "b"}},
        {"a b", {"a", "b"}},
        {"a,b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {",", {"", ""}},
        {",a", {"", "a"}},
        {"a, ", {"a"}}, // the comma is not the last character
        {"\t a ,\r\n b \n", {"a", "b"}},
        {"1.5,-2E-7,300", {"1.5", "-2E-7", "300"}},
        {"\"a, b\",c", {"a, b", "c"}},
        {"\"x\"\"y\"", {"x\"y"}},
        {"\"\"", {""}},
        {"\"\",\"\"", {"", ""}},
        {"\"\"\"\"", {"\""}},
        {"\"a\"b", {"a", "b"}},       // a quoted item ends at its quote
        {"\"open end", {"open end"}}, // missing closing quote: rest of the text
        {"a\x01"
         "b",
         {"a", "b"}},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(ReadListText(text), c.items) << c.text;
        // One item alone reads as in the whole list; past the end there is none.
        for (qsizetype i = 0; i <= c.items.size(); ++i) {
            // The item is preset, so a call past the end can be seen to leave it alone.
            QString item = QStringLiteral("unchanged");
            EXPECT_EQ(ReadListTextItem(text, i, item), i < c.items.size()) << c.text << " item " << i;
            EXPECT_EQ(item, i < c.items.size() ? c.items[i] : QStringLiteral("unchanged")) << c.text << " item " << i;
        }
    }
}

TEST(ListText, NulEndsTheText) {
    // Nothing after the NUL character is read.
    const QString text = QStringLiteral("a,b") + QChar(0) + QStringLiteral(",c");
    EXPECT_EQ(ReadListText(text), QStringList({"a", "b"}));
}

TEST(ListText, WritesAndQuotesItemsThatNeedIt) {
    // An empty list writes as nothing while one empty item writes as a pair of quotes, so the two
    // stay apart; items with blanks, commas, quotes or control characters are quoted, with inner
    // quotes doubled.
    const struct {
        QStringList items;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"", ""}, ","},
        {{"a", ""}, "a,"},
        {{"a", "b", "c"}, "a,b,c"},
        {{"a b"}, "\"a b\""},
        {{"a,b", "c"}, "\"a,b\",c"},
        {{"x\"y"}, "\"x\"\"y\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"line\r\n"}, "\"line\r\n\""},
        {{"1.5", "-2E-7"}, "1.5,-2E-7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WriteListText(c.items), QString::fromLatin1(c.text)) << c.text;
}

TEST(ListText, WrittenListsReadBackUnchanged) {
    const QList<QStringList> lists = {
        {""},
        {"", ""},
        {"a", ""},
        {"", "a"},
        {" lead", "trail ", "in side", "com,ma", "\"quoted\"", "\"", "\x01", "plain"},
        {QStringLiteral("Grüße"), QStringLiteral("µK")},
    };
    for (const auto& items : lists)
        EXPECT_EQ(ReadListText(WriteListText(items)), items) << WriteListText(items).toStdString();
}
