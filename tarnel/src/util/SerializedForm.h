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
    // argument is left or it is empty; otherwise readValue.
    template <typename T>
    void readArgument(T& value) {
        readValue(takeArgument(), value);
    }

    // The one rule for reading an argument's text as a T, for commands and
    // events alike: a string receives the whole text; any other T must be
    // read from the whole text by an input stream (booleans as the words
    // true and false, a character as the one character that is not blank,
    // an unsigned number without a minus sign). Anything else throws
    // BadSerializationException(argument, "Bad argument") and leaves
    // `value` as it was.
    template <typename T>
    static void readValue(const std::string& argument, T& value) {
        if constexpr (std::is_same_v<T, std::string>) {
            value = argument;
        } else {
            if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>) {
                if (argument.find('-') != std::string::npos) {
                    throw BadSerializationException(argument, "Bad argument");
                }
            }
            std::istringstream in(argument);
            T read{};
            in >> std::boolalpha >> read;
            if (in.fail() || (in >> std::ws).peek() != std::char_traits<char>::eof()) {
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
