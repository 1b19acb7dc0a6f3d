// What the calibration store makes of a stored value without a server: the
// lines a value reads back as, and the file a value is written out as.

#include "gasmonitor/calibration/sql_db.h"

#include <gtest/gtest.h>

namespace {

TEST(StoredFileText, EveryLineEndsCrLfAndNoLineIsLost) {
    const struct {
        QByteArray stored;
        QByteArray written;
    } cases[] = {
        {"", ""},
        {"\r\n", "\r\n"}, // one empty line is a line
        {"\n", "\r\n"},
        {"\r\n\r\n", "\r\n\r\n"},
        {"a", "a\r\n"},
        {"a\nb\r\n", "a\r\nb\r\n"},
        {"a\r\n\nb", "a\r\n\r\nb\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoredFileText(c.stored), c.written) << c.stored.toStdString();
        EXPECT_EQ(StoredFileText(c.written), c.written) << c.stored.toStdString();
    }
}

TEST(StoredFileLines, CutAtCrLfInTheEncodingTheBytesHave) {
    EXPECT_EQ(StoredFileLines(""), QStringList());
    EXPECT_EQ(StoredFileLines("\r\n"), QStringList({""}));
    EXPECT_EQ(StoredFileLines("[Header]\r\nSensor: M\xfcller\r\n"), QStringList({"[Header]", "Sensor: Müller"}));
    EXPECT_EQ(StoredFileLines("Sensor: M\xc3\xbcller"), QStringList({"Sensor: Müller"}));
}

} // namespace
