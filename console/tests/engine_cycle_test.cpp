// Parts of the engine cycle that need no running engine.

#include "console/engine_cycle.h"
#include "console/he3_configuration.h"

#include <gtest/gtest.h>

namespace {

// ConfigVersionText appends the upgrade hint only when the program's version is below
// MinProgVersion, compared number by number. A program version that is not four numbers counts as
// lowest. An unreadable or empty minimum gives no hint. After a reset, ConfigFileID is empty, so
// every text starts with the "ID tag not found" line.
TEST(EngineCycleTest, StartMessageHintsAtAnUpgradeWhenTheFileNeedsANewerProgram) {
    const QString hint = QStringLiteral("\r       Config File seems to requiere software upgrade");
    struct Case {
        const char* program;
        const char* minimum;
        bool upgrade;
    } cases[] = {
        {"1.10.0.0", "2.0.0.0", true}, // a weighted sum would rank 1.10 above 2.0
        {"2.0.0.0", "1.10.0.0", false}, {"1.3.4.0", "1.3.4.0", false}, {"1.3.4.0", "1.3.10.0", true},
        {"1.3.4.12", "1.3.5.0", true},  {"1.3.4", "2.0.0.0", true}, // not four numbers: the lowest version
        {"1.3.4.0", "newest", false},   {"1.3.4.0", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " against " + c.minimum);
        ResetHe3Configuration();
        He3Config().MinProgVersion = QString::fromLatin1(c.minimum);
        const QString text = ConfigVersionText(QString::fromLatin1(c.program));
        EXPECT_TRUE(text.startsWith(QStringLiteral("\rID tag not found in config file")));
        EXPECT_EQ(text.endsWith(hint), c.upgrade);
    }
    He3Config().ConfigFileID = QStringLiteral("Lab 7");
    EXPECT_EQ(ConfigVersionText(QStringLiteral("1.0.0.0")), QStringLiteral("\rConfig file Lab 7"));
    // He3Config() is process-wide, so the reset keeps this test's values out of later tests.
    ResetHe3Configuration();
}

} // namespace
