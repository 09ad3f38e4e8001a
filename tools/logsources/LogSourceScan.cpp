/*
 * Reads C and C++ source as plain text, with no preprocessor or parser, and works out the source,
 * line and format that logging calls name. scanText goes over the text in two stages: the first
 * resolves direct calls and collects functions that hand their own line parameter on, the second
 * resolves the calls of those functions. Both locate calls with callsOf, split them with
 * callArguments and turn the pieces into values with stringOf and lineOf, which look constants up
 * in the same text. sourceLines then filters, orders and formats the results.
 */
#include "LogSourceScan.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

namespace tarnel::logsources {
namespace {

bool isIdentifierChar(char c) {
    // The cast matters: std::isalnum is undefined for negative values, which a plain char can hold
    // for bytes outside ASCII.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The end of the string or character literal that starts at `at` (one past
// its closing quote), escapes included.
std::size_t skipLiteral(const std::string& text, std::size_t at) {
    const char quote = text[at];
    std::size_t i = at + 1;
    while (i < text.size() && text[i] != quote) {
        // An escape counts as two characters, so an escaped quote does not end the literal. A
        // backslash at the very end can push `i` past the text, which the std::min below brings
        // back to its size.
        i += text[i] == '\\' ? 2 : 1;
    }
    return std::min(i + 1, text.size());
}

// The end of the comment that starts at `at`, or `at` when none does.
std::size_t skipComment(const std::string& text, std::size_t at) {
    if (text.compare(at, 2, "//") == 0) {
        const std::size_t end = text.find('\n', at);
        return end == std::string::npos ? text.size() : end;
    }
    if (text.compare(at, 2, "/*") == 0) {
        const std::size_t end = text.find("*/", at + 2);
        return end == std::string::npos ? text.size() : end + 2;
    }
    return at;
}

// A half-open range of offsets into the scanned text; it means nothing without that same text.
struct Argument {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The top-level arguments of the call whose opening parenthesis is at
// `open`, or nothing when the text ends first.
std::optional<std::vector<Argument>> callArguments(const std::string& text, std::size_t open) {
    std::vector<Argument> arguments;
    // The parenthesis at `open` raises this to 1, so only commas directly inside the call split
    // it. For "(a, f(1, 2))" with `open` 0 the ranges are {1, 2} and {3, 11}; the comma inside f
    // stands at depth 2.
    int depth = 0;
    std::size_t start = open + 1;
    for (std::size_t i = open; i < text.size();) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = skipLiteral(text, i);
            continue;
        }
        if (const std::size_t end = skipComment(text, i); end != i) {
            i = end;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) {
                // The last argument has no comma after it and is added here. An empty list "()"
                // therefore gives one empty argument, not none.
                arguments.push_back({start, i});
                return arguments;
            }
        } else if (c == ',' && depth == 1) {
            arguments.push_back({start, i});
            start = i + 1;
        }
        ++i;
    }
    return std::nullopt;
}

std::string trimmed(const std::string& text, Argument a) {
    while (a.begin < a.end && std::isspace(static_cast<unsigned char>(text[a.begin])) != 0)
        ++a.begin;
    while (a.end > a.begin && std::isspace(static_cast<unsigned char>(text[a.end - 1])) != 0)
        --a.end;
    return text.substr(a.begin, a.end - a.begin);
}

bool isIdentifier(const std::string& s) {
    return !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])) == 0 &&
           std::all_of(s.begin(), s.end(), isIdentifierChar);
}

// The value of a C string literal's body (the text between its quotes).
std::string unescaped(const std::string& body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // A backslash with nothing after it has no character to escape and is kept as it is.
        if (body[i] != '\\' || i + 1 == body.size()) {
            out.push_back(body[i]);
            continue;
        }
        const char e = body[++i];
        switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case '0': out.push_back('\0'); break;
        case 'x': {
            int value = 0;
            // Takes as many hex digits as follow, as C does: for \x1b the value goes from 1 to 1 *
            // 16 + 11 = 27.
            while (i + 1 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1])) != 0) {
                const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(body[++i])));
                value = value * 16 + (h <= '9' ? h - '0' : h - 'a' + 10);
            }
            out.push_back(static_cast<char>(value));
            break;
        }
        // Quotes and backslashes stand for themselves once the backslash before them is gone.
        default: out.push_back(e); break;
        }
    }
    return out;
}

// The joined value of an expression made only of string literals, or
// nothing when it holds anything else.
std::optional<std::string> stringLiterals(const std::string& expression) {
    std::string value;
    bool any = false;
    for (std::size_t i = 0; i < expression.size();) {
        if (std::isspace(static_cast<unsigned char>(expression[i])) != 0) {
            ++i;
            continue;
        }
        if (expression[i] != '"')
            return std::nullopt;
        const std::size_t end = skipLiteral(expression, i);
        // `end` is one past the closing quote, so both quotes come off the length: for "ab" at 0,
        // `end` is 4 and the body is 2 characters from 1.
        value += unescaped(expression.substr(i + 1, end - i - 2));
        any = true;
        i = end;
    }
    // Tells a blank expression, which has no value, from an empty literal, whose value is the
    // empty string.
    if (!any)
        return std::nullopt;
    return value;
}

// The text after `name = ` (or `name[] = `, `name{`) where the file defines
// the constant `name`, up to its semicolon.
std::optional<std::string> constantDefinition(const std::string& text, const std::string& name) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        // Only whole words count, so a name inside a longer identifier is passed over. Reading at
        // text.size() is allowed for a const std::string and gives a null character, which is no
        // identifier character.
        if ((at > 0 && isIdentifierChar(text[at - 1])) || isIdentifierChar(text[at + name.size()]))
            continue;
        std::size_t i = at + name.size();
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0)
            ++i;
        if (text.compare(i, 2, "[]") == 0)
            i += 2;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0)
            ++i;
        // A mere use of the name, as in a call's arguments, is followed by neither sign, and the
        // search goes on to the next occurrence.
        if (i >= text.size() || (text[i] != '=' && text[i] != '{'))
            continue;
        std::size_t end = i + 1;
        // Literals are jumped over whole, so a semicolon or brace within a string does not cut the
        // definition short. For `kLine = 118;` the result is " 118", its leading space included;
        // callers deal with the space.
        while (end < text.size() && text[end] != ';' && text[end] != '}') {
            end = text[end] == '"' ? skipLiteral(text, end) : end + 1;
        }
        return text.substr(i + 1, end - i - 1);
    }
    return std::nullopt;
}

std::optional<std::string> stringOf(const std::string& text, const std::string& expression) {
    if (isIdentifier(expression)) {
        // Goes one step only: a constant defined by the name of another constant gives nothing,
        // because stringLiterals accepts quotes and white space alone.
        const auto definition = constantDefinition(text, expression);
        return definition ? stringLiterals(*definition) : std::nullopt;
    }
    return stringLiterals(expression);
}

std::optional<int> numberOf(const std::string& expression) {
    // Nine digits at most, so the largest value is 999999999; it fits a 32-bit int and std::stoi
    // cannot throw for range. Signs and suffixes are refused.
    if (expression.empty() || expression.size() > 9 ||
        !std::all_of(expression.begin(), expression.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
        return std::nullopt;
    return std::stoi(expression);
}

int lineAt(const std::string& text, std::size_t at) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// The line an argument names: __LINE__ where it stands, a number, or a
// constant of the file that holds a number.
std::optional<int> lineOf(const std::string& text, Argument a) {
    const std::string expression = trimmed(text, a);
    // A call can span several lines, so the position of the token itself is looked up, not that of
    // the call. Searching from the argument's start finds this token and no earlier one.
    if (expression == "__LINE__")
        return lineAt(text, text.find("__LINE__", a.begin));
    if (const auto number = numberOf(expression))
        return number;
    if (isIdentifier(expression)) {
        if (const auto definition = constantDefinition(text, expression)) {
            Argument whole{0, definition->size()};
            return numberOf(trimmed(*definition, whole));
        }
    }
    return std::nullopt;
}

// Positions of the calls of `function` in code (outside literals and comments).
std::vector<std::size_t> callsOf(const std::string& text, const std::string& function) {
    // Holds the positions of the opening parentheses, which is what callArguments expects.
    // Declarations and definitions of the function match too; scanText drops them when their
    // arguments give no source or line.
    std::vector<std::size_t> opens;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = skipLiteral(text, i);
            continue;
        }
        if (const std::size_t end = skipComment(text, i); end != i) {
            i = end;
            continue;
        }
        if (text.compare(i, function.size(), function) == 0 && (i == 0 || !isIdentifierChar(text[i - 1]))) {
            std::size_t j = i + function.size();
            while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j])) != 0)
                ++j;
            if (j < text.size() && text[j] == '(')
                opens.push_back(j);
            // The name and the space after it are done with either way. The scan resumes on the
            // parenthesis, so calls nested in the arguments are still found.
            i = j;
            continue;
        }
        ++i;
    }
    return opens;
}

// A function of the file that passes its own parameters on as the line (and
// the format) of a call: `void logName(int line, const char* format, ...)
// { LogPrint(0, kSource, line, format, ...); }`.
struct Forwarder {
    std::string name;
    std::string source;
    // Index into the parameters, counted from 0, and so also into the arguments of a call of this
    // function.
    std::size_t lineAt = 0;
    std::optional<std::size_t> formatAt; // else the fixed format
    std::string format;
    bool memory = false;
};

std::vector<std::string> parameterNames(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // Runs one step past the end so that the last parameter, which no comma follows, is handled
    // like the others.
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] != ',')
            continue;
        std::size_t end = i;
        while (end > start && !isIdentifierChar(list[end - 1]))
            --end;
        std::size_t begin = end;
        while (begin > start && isIdentifierChar(list[begin - 1]))
            --begin;
        // The name is the last identifier of the piece: `const char* format` gives "format". A
        // piece without one, such as `...`, adds an empty name, which keeps the indexes in step
        // with the arguments.
        names.push_back(list.substr(begin, end - begin));
        start = i + 1;
    }
    return names;
}

// The name and parameters of the function whose body holds `at`: the last
// "name(parameters) {" before it, or nothing.
std::optional<std::pair<std::string, std::vector<std::string>>> enclosingFunction(const std::string& text,
                                                                                   std::size_t at) {
    const std::size_t brace = text.rfind('{', at);
    if (brace == std::string::npos)
        return std::nullopt;
    std::size_t close = brace;
    while (close > 0 && std::isspace(static_cast<unsigned char>(text[close - 1])) != 0)
        --close;
    if (close == 0 || text[close - 1] != ')')
        return std::nullopt;
    const std::size_t open = text.rfind('(', close - 1);
    // The first bracket, brace or semicolon after the opening parenthesis must be the closing one,
    // so a parameter list with parentheses of its own gives nothing.
    if (open == std::string::npos || text.find_first_of("(){};", open + 1) != close - 1)
        return std::nullopt;
    std::size_t nameEnd = open;
    while (nameEnd > 0 && std::isspace(static_cast<unsigned char>(text[nameEnd - 1])) != 0)
        --nameEnd;
    std::size_t nameBegin = nameEnd;
    while (nameBegin > 0 && isIdentifierChar(text[nameBegin - 1]))
        --nameBegin;
    if (nameBegin == nameEnd)
        return std::nullopt;
    return std::make_pair(text.substr(nameBegin, nameEnd - nameBegin),
                          parameterNames(text.substr(open + 1, close - 1 - open - 1)));
}

std::optional<std::size_t> indexOf(const std::vector<std::string>& names, const std::string& name) {
    const auto found = std::find(names.begin(), names.end(), name);
    // Unnamed parameters are stored as empty names, so an empty name must not match one of them.
    if (found == names.end() || name.empty())
        return std::nullopt;
    return static_cast<std::size_t>(found - names.begin());
}

} // namespace

std::vector<LoggedLine> scanText(const std::string& text) {
    std::vector<LoggedLine> found;
    struct Function {
        const char* name;
        std::size_t sourceAt; // the argument that names the source
        bool memory;
    };
    // The posting loggers pass their message first and their own line on.
    const Function functions[] = {{"LogPrint", 1, false}, {"ShowMemory", 0, true}, {"logPostingLine", 1, false}};
    std::vector<Forwarder> forwarders;
    for (const Function& function : functions) {
        const bool memory = function.memory;
        for (std::size_t open : callsOf(text, function.name)) {
            const auto arguments = callArguments(text, open);
            const std::size_t sourceAt = function.sourceAt;
            // The line follows the source and the format follows the line, so LogPrint needs at
            // least 1 + 3 = 4 arguments and ShowMemory 0 + 2 = 2.
            if (!arguments || arguments->size() < sourceAt + (memory ? 2u : 3u))
                continue;
            const auto source = stringOf(text, trimmed(text, (*arguments)[sourceAt]));
            const auto line = lineOf(text, (*arguments)[sourceAt + 1]);
            if (source && !line) {
                // The line may be a parameter of a function that forwards it.
                const auto function = enclosingFunction(text, open);
                const std::string lineName = trimmed(text, (*arguments)[sourceAt + 1]);
                const auto lineAt = function ? indexOf(function->second, lineName) : std::nullopt;
                if (lineAt) {
                    Forwarder f{function->first, *source, *lineAt, std::nullopt, {}, memory};
                    if (!memory) {
                        const std::string formatName = trimmed(text, (*arguments)[sourceAt + 2]);
                        // The format may be another parameter, chosen at each call, or a fixed
                        // text inside the function. When it is neither, the function is not
                        // recorded.
                        f.formatAt = indexOf(function->second, formatName);
                        if (!f.formatAt) {
                            const auto fixed = stringOf(text, formatName);
                            if (!fixed)
                                continue;
                            f.format = *fixed;
                        }
                    }
                    forwarders.push_back(f);
                }
                continue;
            }
            if (!source || !line)
                continue;
            if (memory) {
                found.push_back({*source, *line, "memory", true});
                continue;
            }
            if (const auto format = stringOf(text, trimmed(text, (*arguments)[sourceAt + 2])))
                found.push_back({*source, *line, *format, false});
        }
    }
    // Runs after all direct calls are read, so a forwarder may be called above its definition.
    // Forwarders are not collected here, so a function that passes its line to another forwarder
    // is not followed.
    for (const Forwarder& f : forwarders) {
        for (std::size_t open : callsOf(text, f.name)) {
            const auto arguments = callArguments(text, open);
            // Both indexes must exist: with the line at 0 and the format at 1, a call needs at
            // least two arguments.
            if (!arguments || arguments->size() <= std::max(f.lineAt, f.formatAt.value_or(0)))
                continue;
            const auto line = lineOf(text, (*arguments)[f.lineAt]);
            const auto format = f.formatAt ? stringOf(text, trimmed(text, (*arguments)[*f.formatAt]))
                                           : std::optional<std::string>(f.format);
            if (line && format)
                found.push_back({f.source, *line, f.memory ? "memory" : *format, f.memory});
        }
    }
    return found;
}

std::vector<std::string> sourceLines(const std::vector<LoggedLine>& logged, const std::map<std::string, int>& ids) {
    std::map<std::pair<int, int>, std::string> byLine;
    for (const LoggedLine& l : logged) {
        const auto id = ids.find(l.source);
        if (id == ids.end())
            continue;
        std::string format = l.format;
        while (!format.empty() && format.back() == '\n')
            format.pop_back();
        if (format.find_first_of("\n\r") != std::string::npos)
            continue;
        // emplace leaves an existing entry alone, which makes the first call win. Formats skipped
        // above never take the place, so a later call at the same line still can.
        byLine.emplace(std::make_pair(id->second, l.line), l.memory ? "memory" : format);
    }
    std::vector<std::string> lines;
    for (const auto& [at, format] : byLine)
        lines.push_back(std::to_string(at.first) + ' ' + std::to_string(at.second) + ' ' + format);
    return lines;
}

} // namespace tarnel::logsources
