#pragma once
// Texts that come from files, the database or scripts and go into host
// commands (table identifiers, 2-D table header words). A double quote would
// end the quoted text, a ';' the command, a control character the line.

#include <QString>

bool IsHostCommandSafeText(const QString& text);
