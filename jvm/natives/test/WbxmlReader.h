// WbxmlReader: reads WBXML 1.1 (one code page, inline strings, the three
// inline variable extensions) back into an element tree, and a small reader
// of well-formed markup text into the same tree, so that the tests compare
// a document with what the encoder made of it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

struct MarkupNode {
    std::string name;  // empty for a text
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<MarkupNode> children;
    bool operator==(const MarkupNode&) const = default;
};

// Token tables of the reader: tag names, attribute names, and attribute
// tokens that stand for a name together with its value ("align=center").
struct WbxmlTokens {
    std::map<int, std::string> tags;
    std::map<int, std::string> attributes;
    std::map<int, std::pair<std::string, std::string>> pairs;
};

// The document's root children; nullopt when the bytes are not WBXML 1.1
// as the tables know it. Variables read as "$(name)", "$(name:e)", "$(name:u)".
std::optional<std::vector<MarkupNode>> readWbxml(const std::vector<std::uint8_t>& bytes, const WbxmlTokens& tokens);

// Elements, attributes and texts of well-formed markup; runs of white space
// become one space, &amp; &lt; &gt; &quot; &apos; and numeric references are
// decoded, comments dropped.
std::vector<MarkupNode> readMarkupText(const std::string& text);

} // namespace tarnel::jvm::test
