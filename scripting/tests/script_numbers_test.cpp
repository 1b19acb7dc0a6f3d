// The script language's numbers are locale-free: a wizard computes and
// writes the same texts in every lab, so each script here gives the same
// record under the pinned settings and under a decimal comma.

#include "platform/testing/hostile_settings.h"
#include "scripting/tests/script_test_support.h"

namespace {

class ScriptNumbers : public testing_support::UnderBothSettings<ScriptFixture> {
protected:
    // Runs the lines as the body of main after the globals; answers the
    // records and, on a run-time error, the dialog's text.
    QString Run(const char* globals, const char* body) {
        CompileAndRun(QStringLiteral("%1\nFunction main(cmd){\n%2\n}\n")
                          .arg(QString::fromUtf8(globals), QString::fromUtf8(body)));
        QStringList out = extension->Recorded;
        for (const QString& m : prompt.Messages)
            out << QStringLiteral("error: ") + m;
        extension->Recorded.clear();
        prompt.Messages.clear();
        return out.join(QLatin1Char('/'));
    }
};

TEST_P(ScriptNumbers, SameTextsAndNumbersUnderAnySettings) {
    const struct {
        const char* globals;
        const char* body;
        const char* record;
    } cases[] = {
        // Literals with a point, at the top level and in a function.
        {"g = 0.5\nh = 0.1", "Global g, h\nRecord(g, h)", "0.5|0.100000001490116"},
        {"", "Local x\nx = 2.5 * 2\nRecord(x)\nLoad 1.25\nRecord(Answer)", "5/1.25"},
        {"", "Push 0.75\nPop Answer\nRecord(Answer)", "0.75"},
        // Floating values made text: Concat, AsText, an element store.
        {"", "Concat(\"v=\", 2.75, \",\", 1e-6, \",\", 299.99)\nRecord(Answer)", "v=2.75,1E-06,299.99"},
        {"", "Load 7437544.67\nRecord(Answer)", "7437544.67"},
        {"a = \"x,y\"", "Global a\na[1] = 0.5\nRecord(a)", "x,0.5"},
        // Texts read as numbers: arithmetic, comparison, list elements.
        {"t = \"4.25\"", "Global t\nLocal c\nc = t * 2\nRecord(c)\nLoad t\nAdd 1\nRecord(Answer)", "8.5/5.25"},
        {"t = \"2.5\"",
         "Global t\nIf (t > 2) {\nRecord(\"more\")\n}\nLoad t\nCompare 2.5\nJumpIfNotZero x\nRecord(\"same\")\nx:",
         "more/same"},
        {"a = '1.5,\"2.5\"'", "Global a\nLocal x\nx = a[0] + a[1]\nRecord(x)", "4"},
        // The evaluator's messages carry a point too.
        {"", "Local x\nx = sqrt(-2.5)", "error: Runtime script error : Square root argument negative (-2.50)"},
        // A text that reads under no accepted form names itself.
        {"t = \"4.2.5\"", "Global t\nLocal c\nc = t * 2",
         "error: Runtime script error : '4.2.5' is not a valid floating point value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(Run(c.globals, c.body).toStdString(), c.record);
    }
}

TEST_P(ScriptNumbers, TheRegionalSeparatorReadsWhereItIsTheSettings) {
    // What a person typed, or an earlier run wrote, under German settings
    // keeps reading there; the pinned settings know no comma.
    const char* globals = "t = \"4,25\"\nu = \"0.4\"";
    const char* body = "Global t, u\nLocal c\nc = u * 2\nRecord(c)\nc = t * 2\nRecord(c)";
    EXPECT_EQ(Run(globals, body).toStdString(),
              Hostile() ? "0.8/8.5" : "0.8/error: Runtime script error : '4,25' is not a valid floating point value");
    // Scripts written with the regional separator compile where they did.
    if (Hostile())
        EXPECT_EQ(Run("g = 0,5", "Global g\nRecord(g)").toStdString(), "0.5");
    else
        EXPECT_EQ(CompileError(QStringLiteral("g = 0,5\n")),
                  QStringLiteral("While compiling file script.wsc\rIn line 1: Global initializer for g has to be "
                                 "either a constant number or AnsiString: 0,5"));
}

QUELVO_UNDER_BOTH_SETTINGS(ScriptNumbers);

} // namespace
