#pragma once
// Text routines of the script compiler.

#include <QByteArray>
#include <QString>
#include <QStringList>

// A copy of the line with quoted text (double or single quotes, a quote
// preceded by a backslash does not close) and its quote characters blanked.
QString BlankQuotedText(const QString& line);
// Splits at delimiter characters outside brackets, parentheses and quotes.
// Items are not trimmed. Raises EWizScriptCompileError for a closing
// bracket that matches nothing.
QStringList SplitOutsideBrackets(const QString& text, const QString& delimiters);
QStringList SplitParameterList(const QString& text);
// Trims blanks and control characters at both ends.
QString TrimScriptText(const QString& text);

// A script file's text: UTF-8 when the bytes are valid UTF-8, else
// Windows-1252 (the code page the wizards were written in).
QString DecodeScriptText(const QByteArray& bytes);
