/*
 * Checks the conversion between QString and single-byte Windows-1252 text. Every one of the 256
 * byte values must survive a decode and re-encode, chosen high bytes must decode to their expected
 * characters, and each character the code page lacks must encode as one question mark.
 */
#include "platform/windows1252.h"

#include "platform/testing/hostile_settings.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

class Windows1252 : public testing_support::HostileSettingsTest {};

TEST_P(Windows1252, EveryByteReadsAndWritesBackUnchanged) {
    QByteArray all;
    // Covering every byte from 0 to 255 includes the unassigned ones, so each of those must decode
    // to a character that encodes back to the same byte.
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    EXPECT_EQ(ToWindows1252(FromWindows1252(all)), all);

    const QString high = FromWindows1252(testing_support::HighBytes());
    // The indices assume the decoded text starts at byte 0x80, so each subtracts 0x80; for
    // example, 0x9F - 0x80 is index 31.
    EXPECT_EQ(high.at(0x80 - 0x80), QChar(0x20AC)); // euro sign
    EXPECT_EQ(high.at(0x81 - 0x80), QChar(0x0081)); // unassigned: keeps its value
    EXPECT_EQ(high.at(0x9F - 0x80), QChar(0x0178));
    EXPECT_EQ(high.at(0xB5 - 0x80), QChar(0x00B5)); // micro sign
    EXPECT_EQ(high.at(0xFF - 0x80), QChar(0x00FF));
}

TEST_P(Windows1252, CharactersOutsideTheCodePageBecomeOneQuestionMark) {
    const struct {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {QStringLiteral("20 \u00B5A \u2013 \u20AC"), QByteArray("20 \xB5"
                                                                "A \x96 \x80")},
        {QStringLiteral("\u03A9 ohm"), QByteArray("? ohm")},
        {QString::fromUtf8("\xF0\x9F\x98\x80!"), QByteArray("?!")}, // one character, two UTF-16 units
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToWindows1252(c.text), c.bytes) << c.text.toStdString();
}

QUELVO_UNDER_BOTH_SETTINGS(Windows1252);

} // namespace
