/*
 * Checks language rules from outside the engine: which number literals become integers, which
 * global initializers fail to compile, and how the bytes of a script file are decoded. Each test
 * compiles through the fixture, then reads back globals, the listing or the error log. WriteBytes
 * exists because the fixture's WriteFile always encodes UTF-8.
 */
#include "scripting/script_debugger.h"
#include "scripting/tests/script_test_support.h"

namespace {

class ScriptLanguageRules : public ScriptFixture {
protected:
    // Writes the bytes unchanged, so a test can give the reader a file that is not UTF-8. A failed
    // open is reported, but the path is still returned.
    QString WriteBytes(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
};

// A literal stays an integer only without point or exponent and within signed 32 bits, so
// 2147483648, one past the maximum, turns floating. The concat column is the text Concat makes;
// 12345678901 becomes 1.23457E10, six significant digits.
TEST_F(ScriptLanguageRules, NumberLiteralsAreIntegersWhenWholeAndWithin32Bits) {
    const struct {
        const char* literal;
        TScriptValue::TKind kind;
        const char* concat;
    } cases[] = {
        {"1234567", TScriptValue::TKind::Integer, "1234567"},
        {"1234567890", TScriptValue::TKind::Integer, "1234567890"},
        {"2147483647", TScriptValue::TKind::Integer, "2147483647"},
        {"-2147483648", TScriptValue::TKind::Integer, "-2147483648"},
        {"+12", TScriptValue::TKind::Integer, "12"},
        {"007", TScriptValue::TKind::Integer, "7"},
        {"2147483648", TScriptValue::TKind::Floating, "2.14748E09"},
        {"-2147483649", TScriptValue::TKind::Floating, "-2.14748E09"},
        {"12345678901", TScriptValue::TKind::Floating, "1.23457E10"},
        {"1.0", TScriptValue::TKind::Floating, "1"},
        {"2.5", TScriptValue::TKind::Floating, "2.5"},
        {"1e3", TScriptValue::TKind::Floating, "1000"},
    };
    for (const auto& c : cases) {
        // Both %1 get the same literal: Load then Store checks its kind, and Concat onto an empty
        // text checks the text it turns into.
        CompileAndRun(QStringLiteral("t = 0\ns = \"\"\nFunction main(cmd){\nGlobal t, s\nLoad %1\nStore t\nLoad \"\"\n"
                                     "Concat %1\nStore s\n}\n")
                          .arg(QLatin1String(c.literal)));
        // Streaming the literal names the failing row, since all rows share one test.
        EXPECT_EQ(Global(QStringLiteral("t")).Kind(), c.kind) << c.literal;
        EXPECT_EQ(GlobalText(QStringLiteral("s")), QString::fromLatin1(c.concat)) << c.literal;
    }
}

TEST_F(ScriptLanguageRules, GlobalInitialValuesBeyondSinglePrecisionDoNotCompile) {
    EXPECT_EQ(CompileError(QStringLiteral("y = 2\nx = 1e40\n")),
              QStringLiteral("While compiling file script.wsc\rIn line 2: Global initializer for x is beyond single "
                             "precision: 1e40"));
    EXPECT_EQ(CompileError(QStringLiteral("x = -1e39\n")),
              QStringLiteral("While compiling file script.wsc\rIn line 1: Global initializer for x is beyond single "
                             "precision: -1e39"));
    // 3e38 fits a float and is kept rounded to float, hence double(3e38f); 1e-50 is below float
    // range and reads back as 0 instead of being refused.
    Compile(QStringLiteral("x = 3e38\ny = 1e-50\n"));
    EXPECT_EQ(Global(QStringLiteral("x")).AsFloat(), double(3e38f));
    EXPECT_EQ(Global(QStringLiteral("y")).AsFloat(), 0.0);
}

TEST_F(ScriptLanguageRules, ScriptFilesReadAsUtf8ElseWindows1252) {
    // The same text is written once as UTF-8 and once as single bytes, and both files must give
    // the same expected string, in global s and in the first listing line.
    const QString script = QStringLiteral("s = \"%1 \u2013 \u201Cq\u201D \u00E9\"\n");
    const QString expected = QStringLiteral("\u20AC5 \u2013 \u201Cq\u201D \u00E9");
    const QByteArray utf8 = script.arg(QStringLiteral("\u20AC5")).toUtf8();
    const QByteArray cp1252("s = \"\x80"
                            "5 \x96 \x93q\x94 \xE9\"\n");
    // One file name serves both passes; WriteBytes truncates, so each pass reads only its own
    // bytes.
    for (const QByteArray& bytes : {utf8, cp1252}) {
        const QString path = WriteBytes(QStringLiteral("enc.wsc"), bytes);
        runner->ReadScript(path);
        EXPECT_EQ(GlobalText(QStringLiteral("s")), expected) << bytes.toHex().toStdString();
        EXPECT_EQ(ReadListing(path).value(0), QStringLiteral("s = \"") + expected + QLatin1Char('"'));
    }
    // The error log stays UTF-8 whatever the script's encoding.
    const QString path =
        WriteBytes(QStringLiteral("log.wsc"), QByteArray("Function main(cmd){\nWriteToErrorLog \"\x80\"\n}\n"));
    runner->ReadScript(path);
    runner->RunScript(QStringLiteral("cmd"));
    // The second log line must end in U+20AC as UTF-8, though the script held a single byte there.
    EXPECT_TRUE(ErrorLogLines().value(1).endsWith(QStringLiteral(" : \u20AC")));
}

} // namespace
