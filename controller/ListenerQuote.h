// quoteListenerArgument: writes the reply slot's path as the argument of the
// simulator's "Listen" command. Every backslash, double quote and newline
// gets a backslash in front (a newline itself is written as the letter n);
// when the result holds a double quote it is enclosed in double quotes. The
// simulator undoes the escapes when it reads the argument.
#pragma once

#include <string>
#include <string_view>

namespace tarnel::controller {

std::string quoteListenerArgument(std::string_view text);

} // namespace tarnel::controller
