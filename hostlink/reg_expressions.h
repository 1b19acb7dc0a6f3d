#pragma once
// The system's small pattern matcher: greedy, atom by atom, never gives
// characters back. Used to recognise INFO keys of table files, numbers in
// simulator commands and patterns of the script engine.

#include <QString>

// Finds the first match of Pattern in Text. Returns the matched text and sets
// Position to its 1-based start, or returns an empty text and sets Position
// to -1 when nothing matches.
// Raises Exception ("No brackets allowed inside bracket", "Missing left
// bracket", "Missing right bracket", "Pattern ends with an escape character")
// for a malformed pattern.
QString RegExpSearch(const QString& Pattern, const QString& Text, int& Position);
