/*
 * Checks that a text contains no double quote, ';', or C0, DEL or C1 control character.
 */
#include "hostlink/host_command_text.h"

bool IsHostCommandSafeText(const QString& text) {
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'"' || c == u';' || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            return false;
    }
    return true;
}
