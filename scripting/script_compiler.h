#pragma once
// The one-pass line compiler of the script language. It turns script files
// into a TScriptProgram: instructions with their source lines, labels, and
// globals bound to data addresses. It knows nothing of the machine that runs
// the program; the words of linked extensions come through a parser callback.

#include "scripting/local_variables.h"
#include "scripting/script_program.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class TScriptCompiler : public IScriptData {
public:
    // Answers an extension's instruction number (35 and up) for a word, or
    // NOT_AN_INSTRUCTION; empty when no extension is linked.
    using TExtensionParser = std::function<int(const QString& word)>;

    // `program` receives the code; `runtime` answers value reads and writes
    // should an expression need one while it is compiled.
    TScriptCompiler(TScriptProgram& program, IScriptData& runtime);

    void SetExtensionParser(TExtensionParser parser) { m_ExtensionParser = std::move(parser); }
    // Empties the program and the compile state.
    void Reset();

    // Compiles a file; `nested` for an #include (no start-up code, no final checks).
    // Errors come as "While compiling file <name>\rIn line <n>: <text>".
    // With `source` the file's text is that, not read from disk.
    void CompileFile(const QString& fileName, bool nested, const QString* source = nullptr);
    void CompileLine(QStringView line);
    // Start-up code: Push " " (the command line), Call main, End.
    void BeginCompile();
    // Final checks: open braces, undefined labels, the OnAbort label.
    void EndCompile();

    // IScriptData: names resolve in the scope being compiled ("Answer" is AX).
    TOperand GetData(const QString& name) override;
    TScriptValue GetDataValue(const TOperand& operand) override { return m_Runtime.GetDataValue(operand); }
    void SetDataValue(const TOperand& operand, const TScriptValue& value) override {
        m_Runtime.SetDataValue(operand, value);
    }

private:
    // Statement compilers.
    void CompileAssignmentLine(QStringView line, qsizetype equalsAt);
    void CompileAssignment(const QString& name, QStringView expression);
    void CompileGlobalInitializer(const QString& name, const QString& text);
    void CompileGlobalImport(const QString& text);
    void CompileLocalDeclaration(const QString& text);
    void CompileReturn(const QString& line);
    void CompileFunction(const QString& text);
    void CompileCall(const QString& text);
    void CompileExtensionCall(const QString& line, int instruction);
    void CompileConcat(const QString& text);
    void CompileMatch(const QString& text);
    void CompileIf(QStringView text);
    void CompileElse(QStringView text);
    void CompileElseIf(QStringView text);
    void CompileWhile(QStringView text);
    void CompileFor(const QString& text);
    void CompileCloseBrace();
    // The code of an instruction line from its trimmed operand text.
    void CompileOperandText(int instruction, QStringView text);
    // The code of the line "<name of instruction> <operand>" that the
    // statements make up, without going through CompileLine: the same code
    // and errors, for an operand text without quotes or comment marks.
    void CompileInstruction(int instruction, QStringView operand);
    // The definition of an internal label here ("name:") and a jump to one.
    void CompileLabelLine(TInternalLabel kind, int number);
    void CompileJump(int instruction, TInternalLabel kind, int number);
    // A source line: comment and blank lines leave before any copy.
    void CompileSourceLine(QStringView line);

    void Emit(int instruction, TOperand operand);
    bool DefineLabel(const QString& name, int address) { return m_Program.DefineLabel(name, address, CodeAddPtr); }
    bool DefineLabel(TInternalLabel kind, int number, int address) {
        return m_Program.DefineLabel(kind, number, address, CodeAddPtr);
    }
    void OpenBlock(int type, bool numbered);
    void CheckBlockBrace(QStringView text, const char* message);
    // The text between the brackets of "name(...)" (name left of the first
    // "(", `needName` requiring one); raises the compile errors of a list
    // without its brackets.
    QString ParameterListText(const QString& text, QString* name, bool needName);
    QStringList CallArguments(const QString& text, QString* name);
    void CompilePushes(const QStringList& arguments);
    void CompileWriteBacks(const QStringList& arguments);

    TScriptProgram& m_Program;
    IScriptData& m_Runtime;
    TExtensionParser m_ExtensionParser;

    int LineNumber = 0;
    int FileNumber = 0;
    int CodeAddPtr = 0;
    bool InsideFunction = false, InMain = false, ProcessingReturn = false;
    int BraceCounter = 0;
    std::vector<int> BraceType, BraceLabelNumber, EndIfLabel;
    std::vector<int> WhileLabelNumber, ForLabelNumber; // the two loop stacks
    int InternalLabelCounter = 0;
    int ClosedIfBraceLine = 0;
    TLocalVariables LocalVariables, ImportedGlobalVariables;
    QStringList m_IncludeStack;
};
