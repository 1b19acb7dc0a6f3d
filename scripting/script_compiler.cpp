/*
 * Compiles script source into the steps of a TScriptProgram in one pass, with labels standing for
 * jump targets until they get an address. Reset empties the state. CompileFile reads the text line
 * by line, compiles included files in place, and wraps the whole between BeginCompile and
 * EndCompile. BeginCompile emits a call to main; EndCompile checks the labels and adds OnAbort.
 * CompileLine picks a statement compiler by the line's first word, and otherwise treats the line
 * as an instruction, a label or an assignment. Open blocks sit on the BraceType and
 * BraceLabelNumber stacks indexed by BraceCounter, and GetData resolves names against the locals,
 * the imported globals or the program's globals.
 */
#include "scripting/script_compiler.h"

#include "platform/errors.h"
#include "platform/list_text.h"
#include "platform/regional_settings.h"
#include "scripting/expression_evaluator.h"
#include "scripting/script_errors.h"
#include "scripting/script_extension.h"
#include "scripting/script_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <optional>

namespace {

// Block kinds of the compiler's levels.
enum TBraceType { btIf = 0, btWhile = 1, btElse = 2, btElseIf = 3, btFunction = 4, btFor = 5 };

// EndCompile also takes an unresolved label whose name starts with this text as the end of an If
// without Else.
const QString kBraceLabel = QStringLiteral("_TBasicScriptEngine_Brace_Label_");

// Only ASCII letters, digits and '_' count. A text starting with a digit passes too, but
// CompileOperandText tries it as a number first.
bool IsPlainName(QStringView text) {
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'))
            return false;
    }
    return true;
}

bool IsQuote(QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); }

// A number literal: read as the script reads a text as a number (a point
// under any settings, the regional separator too), so a script compiles
// alike in every lab. Written without separator or exponent and within 32
// bits it is an integer, else a floating value.
std::optional<TScriptValue> ReadNumber(QStringView text) {
    if (text.isEmpty())
        return std::nullopt;
    const QChar first = text[0];
    if (!(first.isDigit() || first == QLatin1Char('-') || first == QLatin1Char('+') || first == QLatin1Char('.') ||
          first == platform::Regional().DecimalSeparator))
        return std::nullopt;
    bool allDigits = true;
    // Digits are checked after one leading sign. "-" alone passes with no digits and is left to
    // the parses below.
    for (int i = (first == QLatin1Char('-') || first == QLatin1Char('+')) ? 1 : 0; i < text.size(); ++i)
        allDigits = allDigits && text[i].unicode() >= u'0' && text[i].unicode() <= u'9';
    // Example: "42" becomes the integer 42. "3000000000" overflows toInt and "1e3" holds a letter,
    // so both become floating values.
    if (allDigits) {
        bool ok = false;
        const int v = text.toInt(&ok);
        if (ok)
            return TScriptValue(qint64(v));
    }
    if (const auto d = TScriptValue::TryTextToNumber(text.toString()))
        return TScriptValue(*d);
    return std::nullopt;
}

} // namespace

TScriptCompiler::TScriptCompiler(TScriptProgram& program, IScriptData& runtime)
    : m_Program(program), m_Runtime(runtime) {
    // The three block stacks get a fixed depth, and OpenBlock refuses to go deeper.
    InitExpressionTables();
    BraceType.assign(kBlockLevels, 0);
    BraceLabelNumber.assign(kBlockLevels, 0);
    EndIfLabel.assign(kBlockLevels, 0);
}

void TScriptCompiler::Reset() {
    m_Program.Clear();
    LineNumber = FileNumber = 0;
    CodeAddPtr = 0;
    InsideFunction = InMain = ProcessingReturn = false;
    BraceCounter = 0;
    WhileLabelNumber.clear();
    ForLabelNumber.clear();
    InternalLabelCounter = 0;
    ClosedIfBraceLine = 0;
    LocalVariables.Clear();
    ImportedGlobalVariables.Clear();
    m_IncludeStack.clear();
}

TOperand TScriptCompiler::GetData(const QString& name) {
    // Only the exact spelling "Answer" names the register.
    if (name == QLatin1String("Answer"))
        return TOperand(TScriptValue(qint64(0)), otRegister);
    // Inside a function, the script's globals are reachable only through names that a Global line
    // imported. The tables ignore case when asked whether a name is defined, but GetAddress needs
    // the exact spelling and raises otherwise.
    if (InsideFunction) {
        if (LocalVariables.NameDefined(name))
            return TOperand(TScriptValue(qint64(LocalVariables.GetAddress(name))), otLocal);
        if (ImportedGlobalVariables.NameDefined(name))
            return TOperand(TScriptValue(qint64(ImportedGlobalVariables.GetAddress(name))), otReference);
    } else if (m_Program.GlobalVariables.NameDefined(name)) {
        return TOperand(TScriptValue(qint64(m_Program.GlobalVariables.GetAddress(name))), otReference);
    }
    throw EWizScriptNotAReference(QStringLiteral("Undefined variable %1").arg(name));
}

// ------------------------------------------------------------------ compile

void TScriptCompiler::Emit(int instruction, TOperand operand) {
    // The limit is checked before the step is written, so the code never holds more than
    // kRunnableInstructions steps.
    if (CodeAddPtr >= kRunnableInstructions)
        throw EWizScriptCompileError(
            QStringLiteral("Script too long: more than %1 instructions").arg(kRunnableInstructions));
    TStep step;
    step.Instruction = instruction;
    step.Operand = std::move(operand);
    step.SourceLineNumber = LineNumber;
    step.SourceFile = FileNumber;
    auto& code = m_Program.InstrList;
    // A slot already in the list at CodeAddPtr is written over; otherwise the step is appended.
    if (CodeAddPtr < int(code.size()))
        code[size_t(CodeAddPtr)] = std::move(step);
    else
        code.push_back(std::move(step));
    ++CodeAddPtr;
}

void TScriptCompiler::CompileFile(const QString& fileName, bool nested, const QString* source) {
    QStringList& fileNames = m_Program.FileNames;
    // A file name seen before keeps its number, so steps from a file included twice share it.
    FileNumber = int(fileNames.indexOf(fileName));
    if (FileNumber < 0) {
        fileNames.append(fileName);
        FileNumber = int(fileNames.size()) - 1;
    }
    QString fileText;
    if (!source) {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            throw EWizScriptRunError(QStringLiteral("Unable to open script file: %1").arg(fileName));
        fileText = DecodeScriptText(file.readAll());
        source = &fileText;
    }
    const QString& text = *source;
    // The include stack holds absolute paths, so the same file reached through different spellings
    // is still found there.
    const QString canonical = QFileInfo(fileName).absoluteFilePath();
    LineNumber = 0;
    try {
        m_IncludeStack.append(canonical);
        if (!nested)
            BeginCompile();
        // Lines end at LF, a CR before it dropped; a final LF ends the last line.
        for (qsizetype at = 0; at < text.size();) {
            // Example: "a\r\nb\n" yields the lines "a" and "b". No empty line follows the final
            // LF, because `at` then equals the text's size.
            qsizetype end = text.indexOf(QLatin1Char('\n'), at);
            if (end < 0)
                end = text.size();
            QStringView line = QStringView(text).mid(at, end - at);
            at = end + 1;
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            ++LineNumber;
            // The first-character test saves the prefix comparison on most lines.
            if (!line.isEmpty() && line[0] == QLatin1Char('#') && line.startsWith(QLatin1String("#include"))) {
                const qsizetype q1 = line.indexOf(QLatin1Char('"'));
                const qsizetype q2 = q1 < 0 ? -1 : line.indexOf(QLatin1Char('"'), q1 + 1);
                if (q2 < 0)
                    throw EWizScriptCompileError(QStringLiteral("Missing file name in quotes: %1").arg(line));
                QString name = line.mid(q1 + 1, q2 - q1 - 1).toString();
                // Backslashes become slashes first, so "sub\x.wiz" counts as a name with a folder.
                name.replace(QLatin1Char('\\'), QLatin1Char('/'));
                // A bare name goes into the includer's folder as the includer's
                // name writes it: none when it has none.
                QString path;
                // A name with a folder is resolved from the current directory. Example of a bare
                // name: "scripts/w.wiz" including "lib.wiz" reads "scripts/lib.wiz".
                if (name.contains(QLatin1Char('/')))
                    path = QDir::current().absoluteFilePath(name);
                else
                    path = fileName.left(fileName.lastIndexOf(QLatin1Char('/')) + 1) + name;
                // Any file still on the include stack counts as recursion, the current one
                // included.
                if (m_IncludeStack.contains(QFileInfo(path).absoluteFilePath()))
                    throw EWizScriptCompileError(QStringLiteral("Recursive #include of %1").arg(name));
                if (m_IncludeStack.size() >= kMaxIncludeDepth)
                    throw EWizScriptCompileError(
                        QStringLiteral("Files included more than %1 levels deep").arg(kMaxIncludeDepth));
                // The nested call resets LineNumber and FileNumber, so both are put back for the
                // includer's next line and for its error message.
                const int savedLine = LineNumber, savedFile = FileNumber;
                try {
                    CompileFile(path, true);
                } catch (...) {
                    LineNumber = savedLine;
                    FileNumber = savedFile;
                    throw;
                }
                LineNumber = savedLine;
                FileNumber = savedFile;
                continue;
            }
            CompileSourceLine(line);
        }
        if (!nested)
            EndCompile();
        m_IncludeStack.removeLast();
    } catch (const std::exception& e) {
        // A nested call has already removed its own entry, so only this file's entry is taken off,
        // and only while it is on top.
        if (!m_IncludeStack.isEmpty() && m_IncludeStack.last() == canonical)
            m_IncludeStack.removeLast();
        // Each level adds its own file and line, so an error in an included file reads as a chain
        // down from the top file.
        throw Exception(QStringLiteral("While compiling file %1\rIn line %2: %3")
                            .arg(fileName, QString::number(LineNumber), ExceptionMessage(e)));
    }
}

void TScriptCompiler::BeginCompile() {
    // Steps 0 to 2 hold Push, Call main and End. main is declared here without an address; when
    // the script defines none, EndCompile gives it 3, the step after this prologue.
    Emit(iPush, TOperand(TScriptValue(QStringLiteral(" ")), otString));
    DefineLabel(QStringLiteral("main"), -1);
    Emit(iCall, TOperand(TScriptValue(qint64(m_Program.FindLabel(QStringLiteral("main")))), otLabel));
    Emit(iEnd, TOperand(TScriptValue(qint64(0)), otNumber));
}

void TScriptCompiler::EndCompile() {
    if (BraceCounter != 0)
        throw EWizScriptCompileError(QStringLiteral("Unclosed left brace"));
    auto& labels = m_Program.Labels;
    auto& code = m_Program.InstrList;
    std::vector<char> endsIfWithoutElse(labels.size(), 0);
    bool anyIfWithoutElse = false;
    // For labels still without an address, If ends are collected, main gets its default, and any
    // other label is an error naming where it was first used.
    for (int l = 0; l < int(labels.size()); ++l) {
        TTargetLabel& label = labels[size_t(l)];
        if (label.value >= 0)
            continue;
        // An If's end label gets an address only from a following Else or ElseIf, so one left
        // undefined marks an If that had neither.
        if (label.Internal == ilBrace || (label.Internal == ilNone && label.Name.startsWith(kBraceLabel))) {
            endsIfWithoutElse[size_t(l)] = 1;
            anyIfWithoutElse = true;
        } else if (label.Name == QLatin1String("main")) {
            label.value = 3;
        } else {
            // Clamped so that a label first mentioned at the end of the code still indexes a step.
            const TStep& first = code[size_t(std::clamp(label.FirstDefinedAt, 0, int(code.size()) - 1))];
            throw EWizScriptCompileError(QStringLiteral("Label %1 undefined. First declared at line %2:%3")
                                             .arg(m_Program.LabelName(l), m_Program.FileNames.value(first.SourceFile),
                                                  QString::number(first.SourceLineNumber)));
        }
    }
    // The end of an If without Else: nothing to jump over.
    for (int a = 0; anyIfWithoutElse && a < CodeAddPtr; ++a) {
        TStep& step = code[size_t(a)];
        // Only unconditional jumps are turned into NOps. The conditional jumps of If, While and
        // for target exit labels that their closing brace always defines.
        if (step.Instruction != iJump || step.Operand.OType != otLabel)
            continue;
        const qint64 l = step.Operand.Value.AsInteger();
        if (l >= 0 && l < qint64(endsIfWithoutElse.size()) && endsIfWithoutElse[size_t(l)])
            step.Instruction = iNOp;
    }
    // A script without its own OnAbort label gets one on a final End step.
    if (m_Program.FindLabel(QStringLiteral("OnAbort")) < 0) {
        const int at = CodeAddPtr;
        Emit(iEnd, TOperand(TScriptValue(qint64(0)), otNumber));
        DefineLabel(QStringLiteral("OnAbort"), at);
    }
    // Looked up only now, so the automatic "OnAbort" is found too.
    m_Program.OnAbortLabelIndex = m_Program.FindLabel(QStringLiteral("OnAbort"));
}

void TScriptCompiler::CompileSourceLine(QStringView sourceLine) {
    // Comment and blank lines, the bulk of a wizard, leave before any copy;
    // the others are trimmed first (the line compiler trims them anyway).
    qsizetype start = 0, end = sourceLine.size();
    // Any character up to the space code counts as blank, tabs and control characters too.
    while (start < end && sourceLine[start].unicode() <= u' ')
        ++start;
    if (start == end ||
        (sourceLine[start] == QLatin1Char('/') && start + 1 < end && sourceLine[start + 1] == QLatin1Char('/')))
        return;
    // Stops at `start` at the latest, since it holds a character above a blank.
    while (sourceLine[end - 1].unicode() <= u' ')
        --end;
    CompileLine(sourceLine.mid(start, end - start));
}

namespace {

// The first word: up to the first blank, "=", "(" or "{".
QStringView FirstWord(QStringView line) {
    // Example: "x=1" gives "x", and "If(a){" gives "If".
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t c = line[i].unicode();
        if (c == u' ' || c == u'=' || c == u'(' || c == u'{')
            return line.left(i);
    }
    return line;
}

// Where a comment starts: the first "//" outside quotes, as BlankQuotedText
// blanks them (to the next same quote not after a backslash, or the end).
qsizetype CommentStart(QStringView line) {
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            qsizetype j = i + 1;
            // A quote preceded by a backslash does not close the run, and an unterminated run
            // covers the rest of the line, which then has no comment. Example: in `Print "a//b" //
            // c` the result is the position of the second "//".
            while (j < n && !(line[j] == c && line[j - 1] != QLatin1Char('\\')))
                ++j;
            i = j < n ? j : n - 1;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && line[i + 1] == QLatin1Char('/'))
            return i;
    }
    return -1;
}

QStringView TrimScriptView(QStringView text) {
    qsizetype b = 0, e = text.size();
    while (b < e && text[b].unicode() <= 32)
        ++b;
    while (e > b && text[e - 1].unicode() <= 32)
        --e;
    return text.mid(b, e - b);
}

bool IsWord(QStringView word, QLatin1StringView name) {
    return word.size() == name.size() && word.compare(name, Qt::CaseInsensitive) == 0;
}

} // namespace

void TScriptCompiler::CompileLine(QStringView sourceLine) {
    qsizetype start = 0;
    // The checks are repeated because other compilers call CompileLine directly with text that
    // never went through CompileSourceLine.
    while (start < sourceLine.size() && sourceLine[start].unicode() <= u' ')
        ++start;
    if (start == sourceLine.size() || sourceLine.mid(start).startsWith(QLatin1String("//")))
        return;
    // Cut at a comment outside quotes, trimmed, one final ";" dropped.
    qsizetype end = CommentStart(sourceLine);
    if (end < 0)
        end = sourceLine.size();
    while (end > 0 && sourceLine[end - 1].unicode() <= 32)
        --end;
    // Only one ";" is dropped: "x;;" keeps "x;".
    if (end > 0 && sourceLine[end - 1] == QLatin1Char(';'))
        --end;
    QStringView line = TrimScriptView(sourceLine.left(end));
    if (line.isEmpty())
        return;
    QString rewritten; // the line as an instruction line (Pop, ++, --)

    auto afterFirstBlank = [](QStringView l) { return l.mid(l.indexOf(QLatin1Char(' ')) + 1); };
    auto fromChar = [](QStringView l, QChar c) {
        const qsizetype p = l.indexOf(c);
        return TrimScriptView(l.mid(p < 0 ? 0 : p));
    };

    QStringView word = FirstWord(line);
    // The words "}", "Global" and "Local" must be spelled exactly, while the keywords below are
    // compared ignoring letter case.
    if (word == QLatin1String("}")) {
        CompileCloseBrace();
        return;
    }
    if (word == QLatin1String("Global")) {
        // Outside a function, a Global or Local line compiles to nothing.
        if (InsideFunction)
            CompileGlobalImport(afterFirstBlank(line).toString());
        return;
    }
    if (word == QLatin1String("Local")) {
        if (InsideFunction)
            CompileLocalDeclaration(afterFirstBlank(line).toString());
        return;
    }
    // While CompileReturn compiles this line again, ProcessingReturn lets the word fall through to
    // the instruction lookup instead of recursing.
    if (IsWord(word, QLatin1StringView("Return")) && !ProcessingReturn) {
        CompileReturn(line.toString());
        return;
    }
    if (IsWord(word, QLatin1StringView("Function"))) {
        CompileFunction(TrimScriptView(afterFirstBlank(line)).toString());
        return;
    }
    // Without "(", a Call line is compiled further down as a plain instruction.
    if (IsWord(word, QLatin1StringView("Call")) && line.contains(QLatin1Char('('))) {
        CompileCall(TrimScriptView(afterFirstBlank(line)).toString());
        return;
    }
    if (IsWord(word, QLatin1StringView("If"))) {
        CompileIf(fromChar(line, QLatin1Char('(')));
        return;
    }
    if (IsWord(word, QLatin1StringView("While"))) {
        CompileWhile(fromChar(line, QLatin1Char('(')));
        return;
    }
    if (IsWord(word, QLatin1StringView("for"))) {
        CompileFor(fromChar(line, QLatin1Char('(')).toString());
        return;
    }
    if (IsWord(word, QLatin1StringView("elseif"))) {
        CompileElseIf(fromChar(line, QLatin1Char('(')));
        return;
    }
    if (IsWord(word, QLatin1StringView("Else"))) {
        const qsizetype p = line.indexOf(QLatin1Char('{'));
        CompileElse(p < 0 ? line : line.mid(p));
        return;
    }
    const bool concat = IsWord(word, QLatin1StringView("Concat"));
    // Only a "(" straight after the word, as in "Concat(a, b)", makes this the statement form.
    if ((concat || IsWord(word, QLatin1StringView("Match"))) && line.indexOf(QLatin1Char('(')) == word.size()) {
        if (concat)
            CompileConcat(fromChar(line, QLatin1Char('(')).toString());
        else
            CompileMatch(fromChar(line, QLatin1Char('(')).toString());
        return;
    }

    // Instruction line.
    if (line == QLatin1String("Pop")) {
        // A bare "Pop" becomes "Pop Answer", and "++x" or "--x" becomes "Inc x" or "Dec x".
        rewritten = QStringLiteral("Pop Answer");
        line = rewritten;
        word = FirstWord(line);
    } else if (word.startsWith(QLatin1String("++")) || word.startsWith(QLatin1String("--"))) {
        rewritten = word[0] == QLatin1Char('+') ? QStringLiteral("Inc ") : QStringLiteral("Dec ");
        rewritten += TrimScriptView(line.mid(2));
        line = rewritten;
        word = FirstWord(line);
    }
    // Instruction and extension words are tried before labels and assignments, so a line whose
    // first word names an instruction compiles as that instruction even if "=" follows.
    const int basic = BasicInstructionNumber(word);
    if (basic >= 0) {
        CompileOperandText(basic, TrimScriptView(line.mid(word.size())));
        return;
    }
    if (m_ExtensionParser) {
        const int number = m_ExtensionParser(word.toString());
        if (number != NOT_AN_INSTRUCTION) {
            CompileExtensionCall(line.toString(), number);
            return;
        }
    }
    // A label: the word's first ":" is its last character.
    if (word.indexOf(QLatin1Char(':')) + 1 == word.size()) {
        // Example: "loop:" defines the label loop at the current code position. "a:b" is no label,
        // because its first ":" is not its last character.
        const QString name = word.left(word.size() - 1).toString();
        if (!DefineLabel(name, CodeAddPtr))
            throw EWizScriptCompileError(QStringLiteral("Label %1 redefined").arg(name));
        return;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // Position 0 is excluded, so a line starting with "=" is reported as unknown.
    if (equals >= 1) {
        CompileAssignmentLine(line, equals);
        return;
    }
    throw EWizScriptCompileError(QStringLiteral("Unknown instruction: %1").arg(word));
}

void TScriptCompiler::CompileInstruction(int instruction, QStringView operand) {
    // What CompileLine makes of the line "<instruction> <operand>": an
    // operand with a quote or "//" goes through it for its comment rules;
    // any other is trimmed with one final ";" dropped.
    for (qsizetype i = 0; i < operand.size(); ++i) {
        const QChar c = operand[i];
        if (c == QLatin1Char('"') || c == QLatin1Char('\'') ||
            (c == QLatin1Char('/') && i + 1 < operand.size() && operand[i + 1] == QLatin1Char('/'))) {
            QString line = BasicInstructionName(instruction);
            line += QLatin1Char(' ');
            line += operand;
            CompileLine(line);
            return;
        }
    }
    qsizetype end = operand.size();
    while (end > 0 && operand[end - 1].unicode() <= 32)
        --end;
    if (end > 0 && operand[end - 1] == QLatin1Char(';'))
        --end;
    CompileOperandText(instruction, TrimScriptView(operand.left(end)));
}

void TScriptCompiler::CompileLabelLine(TInternalLabel kind, int number) {
    // The label is both given its address and marked first used here. DefineLabel fails when it
    // already has an address.
    if (!m_Program.DefineLabel(kind, number, CodeAddPtr, CodeAddPtr))
        throw EWizScriptCompileError(
            QStringLiteral("Label %1 redefined").arg(m_Program.LabelName(m_Program.FindLabel(kind, number))));
}

void TScriptCompiler::CompileJump(int instruction, TInternalLabel kind, int number) {
    // Declares the label without an address and records where it was first used, so a forward jump
    // can name it before a closing brace defines it.
    m_Program.DefineLabel(kind, number, -1, CodeAddPtr);
    Emit(instruction, TOperand(TScriptValue(qint64(m_Program.FindLabel(kind, number))), otLabel));
}

void TScriptCompiler::CompileOperandText(int instruction, QStringView text) {
    // One pair of outer parentheses is removed, so "(x)" is read as "x".
    if (text.size() >= 2 && text.startsWith(QLatin1Char('(')) && text.endsWith(QLatin1Char(')')))
        text = text.mid(1, text.size() - 2);
    TOperand operand;
    if (text.isEmpty()) {
        operand = TOperand(TScriptValue(qint64(0)), otNumber);
    } else if (instruction >= iJump && instruction <= iRemoveOnIdle) {
        const QString name = text.toString();
        DefineLabel(name, -1);
        operand = TOperand(TScriptValue(qint64(m_Program.FindLabel(name))), otLabel);
    } else if (IsQuote(text.at(0))) {
        if (text.at(text.size() - 1) != text.at(0))
            throw EWizScriptCompileError(QStringLiteral("AnsiString not terminated: %1").arg(text));
        operand = TOperand(TScriptValue(text.mid(1, text.size() - 2).toString()), otString);
    } else if (const auto number = ReadNumber(text)) {
        operand = TOperand(*number, otNumber);
    } else if (IsPlainName(text)) {
        // Looked up only, never kept: no copy of the name.
        operand = GetData(QString::fromRawData(text.data(), text.size()));
    } else {
        // Anything else is an expression compiled with this compiler resolving its names. Its text
        // is kept as the operand's value.
        auto compiled = CompileExpression(text, *this);
        operand = TOperand(TScriptValue(compiled->Text()), otExpression);
        operand.Expression = std::move(compiled);
    }
    Emit(instruction, std::move(operand));
}

void TScriptCompiler::CompileAssignmentLine(QStringView line, qsizetype equalsAt) {
    const QString name = TrimScriptView(line.left(equalsAt)).toString();
    const QStringView expression = TrimScriptView(line.mid(equalsAt + 1));
    // Letters, '_', '[' and ']' are allowed everywhere, and digits after the first character:
    // "a[i]" passes, while "2x" and "a.b" do not.
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const char16_t u = c.unicode();
        const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        const bool digit = u >= u'0' && u <= u'9';
        if (!(letter || u == u'_' || u == u'[' || u == u']' || (digit && i > 0)))
            throw EWizScriptCompileError(QStringLiteral("%1 is not a valid variable name").arg(name));
    }
    // An empty name skips the loop above, so it is caught here.
    if (name.isEmpty())
        throw EWizScriptCompileError(QStringLiteral("%1 is not a valid variable name").arg(name));
    if (name == QLatin1String("Answer"))
        throw EWizScriptCompileError(QStringLiteral("Variable Name \"Answer\" reserved"));
    if (!InsideFunction) {
        // The first assignment of a global declares it and records its right-hand side as the
        // initial value, so that side must be a constant number or quoted text. The assignment is
        // compiled as code as well.
        if (!m_Program.GlobalVariables.NameDefined(name)) {
            m_Program.GlobalVariables.AddVariable(name);
            CompileGlobalInitializer(name, expression.toString());
        }
    } else if (!LocalVariables.NameDefined(name) && !ImportedGlobalVariables.NameDefined(name)) {
        // Inside a function, only a declared local or an imported global can be assigned.
        throw EWizScriptCompileError(QStringLiteral("Local variable %1 not defined").arg(name));
    }
    CompileAssignment(name, expression);
}

void TScriptCompiler::CompileAssignment(const QString& name, QStringView expression) {
    // A failed attempt leaves no code and no label mention behind.
    const int savedCode = CodeAddPtr;
    const int savedLabels = int(m_Program.Labels.size());
    auto rollBack = [&] {
        CodeAddPtr = savedCode;
        if (int(m_Program.InstrList.size()) > savedCode)
            m_Program.InstrList.resize(size_t(savedCode));
        m_Program.TruncateLabels(savedLabels);
    };
    try {
        // First tried as a Load of the right-hand side, which covers constants, names and
        // expressions.
        CompileInstruction(iLoad, expression);
    } catch (const std::exception& loadError) {
        rollBack();
        // A right-hand side with "(" may be a statement such as "Concat(a, b)" or an extension
        // call. When that fails too, it is compiled as "Call <text>", a script function call.
        if (!expression.contains(QLatin1Char('(')))
            throw EWizScriptCompileError(QStringLiteral("in right hand side of assignment:") +
                                         ExceptionMessage(loadError));
        try {
            CompileLine(expression);
            // A line that leaves no code (a text such as (y + 1) * 2 reads
            // as a label) produced no value: the right-hand side is wrong.
            if (CodeAddPtr == savedCode)
                throw EWizScriptCompileError(QStringLiteral("in right hand side of assignment:") +
                                             ExceptionMessage(loadError));
        } catch (const std::exception&) {
            rollBack();
            QString call = QStringLiteral("Call ");
            call += expression;
            CompileLine(call);
        }
    }
    // Without an index, the value is stored straight into the variable.
    const qsizetype bracket = name.indexOf(QLatin1Char('['));
    if (bracket < 0) {
        CompileInstruction(iStore, name);
        return;
    }
    // Example: "a[i+1]" gives the index text "i+1". The name is taken to end in "]".
    const QString index = name.mid(bracket + 1, name.size() - bracket - 2);
    CompileInstruction(iPush, QStringLiteral("Answer"));
    CompileInstruction(iLoad, index);
    CompileInstruction(iExchange, QStringLiteral("Answer"));
    CompileInstruction(iPop, QStringLiteral("Answer"));
    // The array's base operand is made indirect: a global reference becomes otIndirect, anything
    // else otLocalIndirect.
    TOperand target = GetData(name.left(bracket));
    target.OType = target.OType == otReference ? otIndirect : otLocalIndirect;
    Emit(iStore, target);
}

void TScriptCompiler::CompileGlobalInitializer(const QString& name, const QString& text) {
    TScriptValue value;
    if (!text.isEmpty() && IsQuote(text[0])) {
        if (text.size() < 2 || text[text.size() - 1] != text[0])
            throw EWizScriptCompileError(QStringLiteral("Unterminated AnsiString while initializing %1").arg(name));
        value = TScriptValue(text.mid(1, text.size() - 2));
    } else {
        const auto number = TScriptValue::TryTextToNumber(text);
        if (!number)
            throw EWizScriptCompileError(
                QStringLiteral("Global initializer for %1 has to be either a constant number or AnsiString: %2")
                    .arg(name, text));
        // Held in single precision, as the engine's initializers always were;
        // a value beyond it would silently become infinite.
        const float single = float(*number);
        if (!std::isfinite(single))
            throw EWizScriptCompileError(
                QStringLiteral("Global initializer for %1 is beyond single precision: %2").arg(name, text));
        // Example: "0.1" is kept as the single-precision value nearest 0.1, widened back to
        // double.
        value = TScriptValue(double(single));
    }
    const TOperand target = GetData(name);
    const qint64 address = target.Value.AsInteger();
    // The address must lie within kDataSlots; the error raised here is a run error.
    if (target.OType != otReference || address < 0 || address >= kDataSlots)
        throw EWizScriptRunError(QStringLiteral("Index out of range: %1").arg(target.Value.AsText()));
    m_Program.GlobalInitialValues.emplace_back(int(address), value);
}

void TScriptCompiler::CompileGlobalImport(const QString& text) {
    for (const QString& name : platform::ReadListText(text)) {
        // A global exists only once an assignment at script level has declared it, so the import
        // must come after that assignment in the text.
        if (!m_Program.GlobalVariables.NameDefined(name))
            throw EWizScriptRunError(QStringLiteral("Unknown global variable: %1").arg(name));
        // The import keeps the global's own address under the name.
        ImportedGlobalVariables.AddVariableAt(name, m_Program.GlobalVariables.GetAddress(name));
    }
}

void TScriptCompiler::CompileLocalDeclaration(const QString& text) {
    for (const QString& name : platform::ReadListText(text)) {
        // Each local takes the next address, 0, 1 and so on, and gets one Push 0, so the pushes
        // match the addresses in order.
        LocalVariables.AddVariable(name);
        CompileInstruction(iPush, QStringLiteral("0"));
    }
}

void TScriptCompiler::CompileReturn(const QString& line) {
    // The Pop takes the function's locals off the stack before the Return instruction itself is
    // compiled. Outside a function it pops 0.
    CompileInstruction(iPop, QString::number(InsideFunction ? LocalVariables.NumVars() : 0));
    // CompileLine then meets "Return" again, and this flag sends it to the instruction lookup. The
    // flag is cleared on every path.
    ProcessingReturn = true;
    try {
        CompileLine(line);
    } catch (...) {
        ProcessingReturn = false;
        throw;
    }
    ProcessingReturn = false;
}

void TScriptCompiler::OpenBlock(int type, bool numbered) {
    if (BraceCounter >= kBlockLevels)
        throw EWizScriptCompileError(QStringLiteral("Blocks nested more than %1 levels deep").arg(kBlockLevels));
    BraceType[BraceCounter] = type;
    // Else is not numbered: its level keeps the number of the block that used it last, and its
    // close does not read it.
    if (numbered)
        BraceLabelNumber[BraceCounter] = InternalLabelCounter++;
    ++BraceCounter;
}

void TScriptCompiler::CheckBlockBrace(QStringView text, const char* message) {
    const qsizetype brace = text.indexOf(QLatin1Char('{'));
    // The first "{" must be the last character: "If (a) {" passes, "If (a) { x" does not.
    if (brace < 0 || brace != text.size() - 1)
        throw EWizScriptCompileError(QString::fromLatin1(message));
}

void TScriptCompiler::CompileFunction(const QString& source) {
    CheckBlockBrace(source, "Missing brace in function statement");
    // Example: "f(a, b){" leaves "f(a, b)", which gives the name f and the parameters a and b at
    // -3 and -4.
    QString text = source.left(source.size() - 1);
    OpenBlock(btFunction, true);
    if (InsideFunction)
        throw EWizScriptCompileError(QStringLiteral("Nested function definitions not allowed"));
    InsideFunction = true;
    LocalVariables.Clear();
    ImportedGlobalVariables.Clear();
    QString name;
    const QStringList parameters = platform::ReadListText(TrimScriptText(ParameterListText(text, &name, true)));
    // The function's entry label is defined by compiling "name:" as a line, so a name used twice
    // is reported as a redefined label.
    CompileLine(name + QLatin1Char(':'));
    InMain = name == QLatin1String("main");
    // main takes at most one parameter.
    if (InMain && parameters.size() > 1)
        throw EWizScriptCompileError(QStringLiteral("Only one paramater allowed in main"));
    for (const QString& p : parameters)
        LocalVariables.AddParameter(p);
}

QString TScriptCompiler::ParameterListText(const QString& text, QString* name, bool needName) {
    // With needName, "(" must follow at least one character: "f(a, b)" gives the name "f" and
    // returns "a, b".
    const qsizetype open = text.indexOf(QLatin1Char('('));
    if (open < (needName ? 1 : 0))
        throw EWizScriptCompileError(QStringLiteral("Couldn't find parameter list: %1").arg(text));
    if (!text.endsWith(QLatin1Char(')')))
        throw EWizScriptCompileError(
            QStringLiteral("Missing parentheses at the end of the parameter list: %1").arg(text));
    if (name)
        *name = TrimScriptText(text.left(open));
    return text.mid(open + 1, text.size() - open - 2);
}

QStringList TScriptCompiler::CallArguments(const QString& text, QString* name) {
    return SplitParameterList(TrimScriptText(ParameterListText(text, name, true)));
}

void TScriptCompiler::CompilePushes(const QStringList& arguments) {
    // The last argument is pushed first, so the first ends on top. An "&" argument pushes the
    // value of the variable it names.
    for (qsizetype i = arguments.size() - 1; i >= 0; --i) {
        const QString& a = arguments[i];
        CompileInstruction(iPush, a.startsWith(QLatin1Char('&')) ? a.mid(1) : a);
    }
}

void TScriptCompiler::CompileWriteBacks(const QStringList& arguments) {
    // Runs after the call, first argument first, which is the stack's order. An "&" argument's
    // slot is stored back into its variable; any other is dropped with Pop 1.
    for (const QString& a : arguments) {
        if (a.startsWith(QLatin1Char('&'))) {
            CompileInstruction(iExchange, QStringLiteral("Answer"));
            CompileInstruction(iPop, QStringLiteral("Answer"));
            CompileInstruction(iStore, a.mid(1));
            CompileInstruction(iExchange, QStringLiteral("Answer"));
        } else {
            CompileInstruction(iPop, QStringLiteral("1"));
        }
    }
}

void TScriptCompiler::CompileCall(const QString& text) {
    QString name;
    const QStringList arguments = CallArguments(text, &name);
    CompilePushes(arguments);
    CompileInstruction(iCall, name);
    CompileWriteBacks(arguments);
    CompileInstruction(iSetRetryPoint, QString());
}

void TScriptCompiler::CompileExtensionCall(const QString& line, int instruction) {
    QString name;
    const QStringList arguments = CallArguments(line, &name);
    CompilePushes(arguments);
    // The operand is the argument count: "Name(a, &b)" pushes b, then a, and emits the extension's
    // instruction with 2.
    Emit(instruction, TOperand(TScriptValue(qint64(arguments.size())), otNumber));
    CompileWriteBacks(arguments);
}

void TScriptCompiler::CompileConcat(const QString& text) {
    // The line starts with "Concat(": the list is all of the text.
    const QStringList arguments = SplitParameterList(ParameterListText(text, nullptr, false));
    if (arguments.isEmpty())
        throw EWizScriptCompileError(QStringLiteral("Missing arguments to concat"));
    // One argument compiles to a Concat alone, onto what Answer holds. More compile to a Load of
    // the first and one Concat for each further argument.
    if (arguments.size() == 1) {
        CompileInstruction(iConcat, arguments[0]);
        return;
    }
    CompileInstruction(iLoad, arguments[0]);
    for (qsizetype i = 1; i < arguments.size(); ++i)
        CompileInstruction(iConcat, arguments[i]);
}

void TScriptCompiler::CompileMatch(const QString& text) {
    QString inner = TrimScriptText(ParameterListText(text, nullptr, false));
    // Each double quote is written three times before ReadListText splits the list.
    inner.replace(QLatin1String("\""), QLatin1String("\"\"\""));
    const QStringList arguments = platform::ReadListText(inner);
    if (arguments.size() != 2)
        throw EWizScriptCompileError(QStringLiteral("Wrong number of arguments to Match"));
    // Match(a, b) loads b and emits Match with a as its operand.
    CompileInstruction(iLoad, arguments[1]);
    CompileInstruction(iMatch, arguments[0]);
}

void TScriptCompiler::CompileIf(QStringView text) {
    CheckBlockBrace(text, "Missing brace in if statement");
    const QStringView condition = text.left(text.size() - 1);
    OpenBlock(btIf, true);
    const int n = BraceLabelNumber[BraceCounter - 1];
    // Load, Compare 0 and JumpIfZero lead to the block's exit label, which the closing brace
    // defines.
    CompileInstruction(iLoad, condition);
    CompileInstruction(iCompare, QStringLiteral("0"));
    CompileJump(iJumpIfZero, ilBrace, n);
}

void TScriptCompiler::CompileElseIf(QStringView text) {
    CheckBlockBrace(text, "Missing brace in elseif statement");
    // ClosedIfBraceLine is the code position at the last If or ElseIf close. Any step emitted
    // since then, as in "} x = 1 else {", breaks the pairing, while comment lines emit nothing and
    // may stand between.
    if (CodeAddPtr != ClosedIfBraceLine)
        throw EWizScriptCompileError(QStringLiteral("Else statement without matching if statement"));
    const QStringView condition = text.left(text.size() - 1);
    OpenBlock(btElseIf, true);
    const int n = BraceLabelNumber[BraceCounter - 1];
    CompileInstruction(iLoad, condition);
    CompileInstruction(iCompare, QStringLiteral("0"));
    CompileJump(iJumpIfZero, ilBrace, n);
}

void TScriptCompiler::CompileElse(QStringView text) {
    CheckBlockBrace(text, "Missing brace in else statement");
    if (CodeAddPtr != ClosedIfBraceLine)
        throw EWizScriptCompileError(QStringLiteral("Else statement without matching if statement"));
    OpenBlock(btElse, false);
}

void TScriptCompiler::CompileWhile(QStringView text) {
    CheckBlockBrace(text, "Missing brace in while statement");
    const QStringView condition = text.left(text.size() - 1);
    OpenBlock(btWhile, true);
    const int n = BraceLabelNumber[BraceCounter - 1];
    // Kept on its own stack for the closing brace, which jumps back to this loop-top label.
    WhileLabelNumber.push_back(n);
    CompileLabelLine(ilWhile, n);
    CompileInstruction(iLoad, condition);
    CompileInstruction(iCompare, QStringLiteral("0"));
    CompileJump(iJumpIfZero, ilBrace, n);
}

void TScriptCompiler::CompileFor(const QString& source) {
    CheckBlockBrace(source, "Missing brace in for statement");
    const QString text = TrimScriptText(source.left(source.size() - 1));
    // A text of "(" alone passes both end tests, hence the length test.
    if (!text.startsWith(QLatin1Char('(')) || !text.endsWith(QLatin1Char(')')) || text.size() < 2)
        throw EWizScriptCompileError(QStringLiteral("Missing parentheses in for statement"));
    const QString inner = text.mid(1, text.size() - 2);
    const qsizetype s1 = inner.indexOf(QLatin1Char(';'));
    const qsizetype s2 = s1 < 0 ? -1 : inner.indexOf(QLatin1Char(';'), s1 + 1);
    const QString init = s1 < 0 ? inner : inner.left(s1);
    // Example: "(i = 0; i < 3; ++i)" gives the parts "i = 0", " i < 3" and " ++i". A missing ";"
    // leaves the later parts empty.
    const QString condition = s1 < 0 ? QString() : (s2 < 0 ? inner.mid(s1 + 1) : inner.mid(s1 + 1, s2 - s1 - 1));
    const QString step = s2 < 0 ? QString() : inner.mid(s2 + 1);
    OpenBlock(btFor, true);
    const int n = BraceLabelNumber[BraceCounter - 1];
    ForLabelNumber.push_back(n);
    // The code runs init, a Jump to the condition, the step at the loop label, then the condition.
    // The closing brace jumps to the step, so the step is skipped only before the first pass.
    CompileLine(init);
    CompileJump(iJump, ilForFirst, n);
    CompileLabelLine(ilFor, n);
    CompileLine(step);
    CompileLabelLine(ilForFirst, n);
    CompileInstruction(iLoad, condition);
    CompileInstruction(iCompare, QStringLiteral("0"));
    CompileJump(iJumpIfZero, ilBrace, n);
}

void TScriptCompiler::CompileCloseBrace() {
    if (BraceCounter - 1 < 0)
        throw EWizScriptCompileError(QStringLiteral("Unmatched right brace"));
    --BraceCounter;
    const int level = BraceCounter;
    const int exitLabel = BraceLabelNumber[level];
    switch (BraceType[level]) {
    case btIf: {
        // An If's close takes a new end label number m and jumps to it. The exit label is defined
        // after that jump, so a false condition skips it. m is defined by a following Else or
        // ElseIf; otherwise EndCompile turns the jump into a NOp.
        const int m = InternalLabelCounter;
        CompileJump(iJump, ilBrace, m);
        DefineLabel(ilBrace, exitLabel, CodeAddPtr);
        // Stored at this level because an Else or ElseIf opens at the same level right after this
        // close.
        EndIfLabel[level] = m;
        ++InternalLabelCounter;
        ClosedIfBraceLine = CodeAddPtr;
        break;
    }
    case btElseIf:
        // ElseIf jumps to the If's end label and defines that label at the same position as its
        // own exit label.
        CompileJump(iJump, ilBrace, EndIfLabel[level]);
        DefineLabel(ilBrace, exitLabel, CodeAddPtr);
        DefineLabel(ilBrace, EndIfLabel[level], CodeAddPtr);
        ClosedIfBraceLine = CodeAddPtr;
        break;
    case btElse: DefineLabel(ilBrace, EndIfLabel[level], CodeAddPtr); break;
    case btWhile: {
        if (WhileLabelNumber.empty())
            throw EWizScriptCompileError(QStringLiteral("while loop error"));
        const int n = WhileLabelNumber.back();
        WhileLabelNumber.pop_back();
        CompileJump(iJump, ilWhile, n);
        DefineLabel(ilBrace, exitLabel, CodeAddPtr);
        break;
    }
    case btFor: {
        if (ForLabelNumber.empty())
            throw EWizScriptCompileError(QStringLiteral("for loop error"));
        const int n = ForLabelNumber.back();
        ForLabelNumber.pop_back();
        CompileJump(iJump, ilFor, n);
        DefineLabel(ilBrace, exitLabel, CodeAddPtr);
        break;
    }
    case btFunction:
        // Compiled while InsideFunction is still set, so the Return pops this function's locals.
        // main ends with End instead.
        if (InMain)
            CompileInstruction(iEnd, QString());
        else
            CompileLine(QStringLiteral("Return;"));
        InsideFunction = false;
        InMain = false;
        LocalVariables.Clear();
        ImportedGlobalVariables.Clear();
        break;
    default: break;
    }
}
