// SerializedForm: the text form of objects that travel as text.
//
// Remote-control commands and text-creatable events are written as a class
// name followed by a parenthesised, comma-separated argument list, such as
// Exit(0) or Key("a, b", 3). Inside an argument a backslash escapes the
// next character ("\n" is a line feed); an argument that begins with a
// double quote runs to the next unescaped double quote. The writer escapes
// backslashes, double quotes and line feeds and quotes every value that
// holds a double quote, a comma or blanks at its edges, so that each value
// reads back as itself. Reading consumes the arguments from the front.
#pragma once

#include "Exception.h"

#include <sstream>
#include <string>
#include <type_traits>

namespace tarnel {

// Message: "Bad serialization[: reason] (text)".
class BadSerializationException : public Exception {
public:
    BadSerializationException(const std::string& text, const std::string& reason);

    std::string text;
    std::string reason;
};

class SerializedForm {
public:
    SerializedForm() = default;
    // Parses a whole text; throws BadSerializationException(text,
    // "Syntax error") when it does not have the shape.
    explicit SerializedForm(const std::string& text);

    void addArgument(const std::string& value);
    // The next argument with its escapes undone; "" when none is left.
    std::string nextArgument();

    template <typename T>
    void writeArgument(const T& value) {
        std::ostringstream out;
        out << std::boolalpha << value;
        addArgument(out.str());
    }

    // Throws BadSerializationException("Insufficient arguments", "") when no
    // argument is left, and (argument, "Bad argument") when the argument is
    // not wholly a T. A string receives the whole argument.
    template <typename T>
    void readArgument(T& value) {
        std::string argument = takeArgument();
        if constexpr (std::is_same_v<T, std::string>) {
            value = argument;
        } else {
            std::istringstream in(argument);
            T read{};
            in >> std::boolalpha >> read;
            if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
                throw BadSerializationException(argument, "Bad argument");
            }
            value = read;
        }
    }

    std::string className;
    std::string arguments;

private:
    std::string takeArgument();
};

} // namespace tarnel
