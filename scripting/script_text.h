#pragma once
// Text routines of the script compiler.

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
