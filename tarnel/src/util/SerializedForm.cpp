/*
 * Splits a text into a class name and one undivided argument text, then builds or consumes that
 * argument text piece by piece. addArgument appends to the end of arguments and nextArgument cuts
 * from the front, so reads must follow the order of the writes. What needsQuotes quotes has to
 * stay in step with what nextArgument trims and splits on, or values no longer read back
 * unchanged.
 */
#include "SerializedForm.h"

#include <boost/regex.hpp>

namespace tarnel {

namespace {

// isEdgeBlank below lists the same three characters; one trimmed here but not quoted there would
// vanish from a value's edge.
const char* const kBlanks = " \n\t";

// Quoted: values with a double quote or a comma, and values whose edges
// are blanks, tabs or line feeds (an unquoted reader drops those).
bool needsQuotes(const std::string& value) {
    if (value.empty()) {
        return false;
    }
    auto isEdgeBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    return value.find_first_of("\",") != std::string::npos || isEdgeBlank(value.front()) ||
           isEdgeBlank(value.back());
}

} // namespace

BadSerializationException::BadSerializationException(const std::string& text_, const std::string& reason_)
    : Exception("Bad serialization" + (reason_.empty() ? std::string() : ": " + reason_) + " (" + text_ + ")"),
      text(text_),
      reason(reason_) {}

SerializedForm::SerializedForm(const std::string& text) {
    // The greedy (.*) runs to the last closing parenthesis, so F(a(1)) gives the name F and the
    // arguments a(1).
    static const boost::regex withArguments(R"(^\s*(\w+)\s*\((.*)\)\s*$)", boost::regex::perl);
    static const boost::regex nameOnly(R"(^\s*(\w+)\s*$)", boost::regex::perl);
    boost::smatch match;
    bool matched = false;
    try {
        if (boost::regex_match(text, match, withArguments)) {
            className = match[1];
            arguments = match[2];
            matched = true;
        } else if (boost::regex_match(text, match, nameOnly)) {
            className = match[1];
            matched = true;
        }
    } catch (const std::runtime_error&) {
        // The matcher gave up on a pathological text: not a form either.
    }
    if (!matched) {
        throw BadSerializationException(text, "Syntax error");
    }
}

void SerializedForm::addArgument(const std::string& value) {
    if (!arguments.empty()) {
        arguments += ", ";
    }
    std::string escaped;
    escaped.reserve(value.size() + 2);
    for (char c : value) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    // Tests the value as it was before escaping: a closing line feed is now a backslash and an n,
    // but still needs quotes, because the reader trims after undoing the escapes.
    if (needsQuotes(value)) {
        escaped = '"' + escaped + '"';
    }
    arguments += escaped;
}

std::string SerializedForm::nextArgument() {
    std::size_t start = arguments.find_first_not_of(kBlanks);
    if (start == std::string::npos) {
        return std::string();
    }
    arguments.erase(0, start);

    std::string raw;
    bool quoted = arguments.front() == '"';
    if (quoted) {
        // With "a, b", 3 the scan stops at index 5, the closing quote; the comma inside is passed
        // over, the one at 6 ends the argument, and a blank and 3 remain for the next call.
        std::size_t at = 1;
        while (at < arguments.size() && arguments[at] != '"') {
            at += arguments[at] == '\\' ? 2 : 1;
        }
        at = std::min(at, arguments.size());
        raw = arguments.substr(1, at - 1);
        std::size_t comma = arguments.find(',', at);
        arguments.erase(0, comma == std::string::npos ? arguments.size() : comma + 1);
    } else {
        std::size_t comma = arguments.find(',');
        raw = arguments.substr(0, comma);
        arguments.erase(0, comma == std::string::npos ? arguments.size() : comma + 1);
    }

    std::string value;
    value.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            ++i;
            value += raw[i] == 'n' ? '\n' : raw[i];
        } else if (raw[i] != '\\') {
            value += raw[i];
        }
    }
    // A quoted value keeps its blanks: the writer quotes a value exactly so
    // that its edges survive.
    if (!quoted) {
        std::size_t end = value.find_last_not_of(kBlanks);
        value.erase(end == std::string::npos ? 0 : end + 1);
    }
    return value;
}

std::string SerializedForm::takeArgument() {
    // An exhausted list and an empty argument look alike here and both throw; nextArgument returns
    // "" for either.
    std::string argument = nextArgument();
    if (argument.empty()) {
        throw BadSerializationException("Insufficient arguments", "");
    }
    return argument;
}

} // namespace tarnel
