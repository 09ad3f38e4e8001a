/*
 * Escapes the text in one pass, then decides on the quotes from the escaped result, so a\b becomes
 * a\\b without enclosing quotes.
 */
#include "controller/ListenerQuote.h"

namespace tarnel::controller {

std::string quoteListenerArgument(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\\' || c == '"' || c == '\n') {
            out += '\\';
            out += c == '\n' ? 'n' : c;
        } else {
            out += c;
        }
    }
    if (out.find('"') != std::string::npos)
        out = '"' + out + '"';
    return out;
}

} // namespace tarnel::controller
