// The window system's report of a display that went away, told from its
// other warnings.

#include "widgets/display_loss.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayLossTest, OnlyTheWindowingLibrarysReportOfABrokenConnectionCounts) {
    EXPECT_TRUE(ui::IsDisplayLossReport(QStringLiteral("The X11 connection broke (error 1). Did the X11 server die?")));
    EXPECT_TRUE(ui::IsDisplayLossReport(QStringLiteral("The X11 connection broke: I/O error (code 1)")));
    EXPECT_FALSE(ui::IsDisplayLossReport(QStringLiteral("QXcbConnection: XCB error: 3 (BadWindow)")));
    EXPECT_FALSE(ui::IsDisplayLossReport(QString()));
}

} // namespace
