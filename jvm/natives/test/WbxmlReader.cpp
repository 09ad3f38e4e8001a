/*
 * Turns WBXML bytes and markup text into the same kind of MarkupNode tree, so that two documents
 * can be compared with ==. Both readers go once through a borrowed buffer with a cursor that moves
 * forward; reading an element reads its children by recursion, then appends the finished node to
 * its parent's list. Texts pass through one joining helper, so the places where the input splits
 * them do not show in the tree. The byte reader passes each failure up until the result is empty,
 * while the text reader has no failure result and expects well-formed input.
 */
#include "jvm/natives/test/WbxmlReader.h"

#include <cstdlib>

namespace tarnel::jvm::test {

namespace {

// Adjacent texts joined into one.
void addText(std::vector<MarkupNode>& children, const std::string& text) {
    // A node without a name is a text, so the joining below needs only the last child's name:
    // "a<!-- x -->b" becomes the single text "ab". An empty text adds no node.
    if (text.empty()) return;
    if (!children.empty() && children.back().name.empty()) children.back().text += text;
    else children.push_back(MarkupNode{"", text, {}, {}});
}

class Wbxml {
public:
    Wbxml(const std::vector<std::uint8_t>& b, const WbxmlTokens& t) : b_(b), t_(t) {}

    // Seven bits per byte, highest first, with the top bit set on all but the last: 0x81 0x20
    // gives 1 << 7 | 0x20 = 160. A fifth byte that still asks for more is refused.
    bool multiByte(std::uint32_t& v) {
        v = 0;
        for (int i = 0; i < 5; ++i) {
            if (at_ >= b_.size()) return false;
            const std::uint8_t x = b_[at_++];
            v = v << 7 | (x & 0x7F);
            if (!(x & 0x80)) return true;
        }
        return false;
    }
    bool string(std::string& s) {
        s.clear();
        while (at_ < b_.size() && b_[at_] != 0) s.push_back(static_cast<char>(b_[at_++]));
        if (at_ >= b_.size()) return false;
        ++at_;
        return true;
    }
    // An inline string or variable; false when the byte is neither.
    bool value(std::string& out, bool& ok) {
        // The result says whether an item started here, ok whether its string was complete. On
        // false the cursor has not moved, so the caller can read the same byte as a tag or
        // attribute.
        if (at_ >= b_.size()) return false;
        const std::uint8_t x = b_[at_];
        std::string s;
        if (x == 0x03) {
            ++at_;
            ok = string(s);
            out += s;
            return true;
        }
        if (x >= 0x40 && x <= 0x42) {
            ++at_;
            ok = string(s);
            out += "$(" + s + (x == 0x40 ? ":e" : x == 0x41 ? ":u" : "") + ")";
            return true;
        }
        return false;
    }
    // The low six bits of the tag byte name the element, 0x80 announces attributes and 0x40
    // content, each list closed by 0x01: 0xC5 is tag 5 with both. The node is appended only when
    // complete, so a failure leaves into unchanged.
    bool element(std::vector<MarkupNode>& into) {
        if (at_ >= b_.size()) return false;
        const std::uint8_t tag = b_[at_++];
        const auto name = t_.tags.find(tag & 0x3F);
        if (name == t_.tags.end()) return false;
        MarkupNode node{name->second, "", {}, {}};
        if (tag & 0x80) {
            while (true) {
                if (at_ >= b_.size()) return false;
                const std::uint8_t a = b_[at_];
                if (a == 0x01) {
                    ++at_;
                    break;
                }
                ++at_;
                std::string attrName, attrValue;
                // A pair token supplies the name and the start of the value; strings and variables
                // that follow are appended to it. A token found in both tables counts as a pair.
                if (const auto p = t_.pairs.find(a); p != t_.pairs.end()) {
                    attrName = p->second.first, attrValue = p->second.second;
                } else if (const auto n = t_.attributes.find(a); n != t_.attributes.end()) {
                    attrName = n->second;
                } else {
                    return false;
                }
                bool ok = true;
                while (value(attrValue, ok))
                    if (!ok) return false;
                node.attributes.emplace_back(attrName, attrValue);
            }
        }
        if (tag & 0x40) {
            while (true) {
                if (at_ >= b_.size()) return false;
                if (b_[at_] == 0x01) {
                    ++at_;
                    break;
                }
                std::string text;
                bool ok = true;
                // Tried before the tags, because the ranges overlap: 0x42 is a variable here,
                // while 0x43 is tag 3 with content.
                if (value(text, ok)) {
                    if (!ok) return false;
                    addText(node.children, text);
                } else if (!element(node.children)) {
                    return false;
                }
            }
        }
        into.push_back(std::move(node));
        return true;
    }
    std::optional<std::vector<MarkupNode>> document() {
        std::uint32_t id = 0, charset = 0, table = 0;
        if (b_.size() < 1 || b_[at_++] != 0x01) return std::nullopt;
        // The numbers are read from left to right before the size test, which compares with the
        // bytes left, so a huge table length cannot overflow a sum.
        if (!multiByte(id) || !multiByte(charset) || !multiByte(table) || table > b_.size() - at_) return std::nullopt;
        at_ += table;
        std::vector<MarkupNode> nodes;
        while (at_ < b_.size()) {
            std::string text;
            bool ok = true;
            if (value(text, ok)) {
                if (!ok) return std::nullopt;
                addText(nodes, text);
            } else if (!element(nodes)) {
                return std::nullopt;
            }
        }
        return nodes;
    }

private:
    const std::vector<std::uint8_t>& b_;
    const WbxmlTokens& t_;
    std::size_t at_ = 0;
};

std::string decodeText(const std::string& s) {
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            if (!space) out.push_back(' ');
            space = true;
            continue;
        }
        space = false;
        if (c == '&') {
            const std::size_t end = s.find(';', i);
            const std::string name = s.substr(i + 1, end - i - 1);
            // Leaves i on the semicolon, which the loop's own step then passes. "&#65;" yields
            // 'A'; an unknown name adds nothing.
            i = end;
            if (name == "amp") out.push_back('&');
            else if (name == "lt") out.push_back('<');
            else if (name == "gt") out.push_back('>');
            else if (name == "quot") out.push_back('"');
            else if (name == "apos") out.push_back('\'');
            else if (name[0] == '#') out.push_back(static_cast<char>(std::strtol(name.c_str() + 1, nullptr, 10)));
            continue;
        }
        out.push_back(c);
    }
    return out;
}

class Text {
public:
    explicit Text(const std::string& s) : s_(s) {}
    void content(std::vector<MarkupNode>& into, const std::string& until) {
        while (at_ < s_.size()) {
            // The longer openings come first, since a plain '<' would match them all and be read
            // as an element.
            if (s_.compare(at_, 4, "<!--") == 0) {
                at_ = s_.find("-->", at_) + 3;
            } else if (s_.compare(at_, 9, "<![CDATA[") == 0) {
                const std::size_t end = s_.find("]]>", at_);
                // Taken as it stands: white space and '&' are not decoded here. The 9 is the
                // length of the opening mark.
                addText(into, s_.substr(at_ + 9, end - at_ - 9));
                at_ = end + 3;
            } else if (s_.compare(at_, 2, "</") == 0) {
                const std::size_t end = s_.find('>', at_);
                if (s_.substr(at_ + 2, end - at_ - 2) == until) {
                    at_ = end + 1;
                    return;
                }
                at_ = end + 1;
            } else if (s_[at_] == '<') {
                element(into);
            } else {
                const std::size_t end = s_.find('<', at_);
                addText(into, decodeText(s_.substr(at_, end - at_)));
                at_ = end == std::string::npos ? s_.size() : end;
            }
        }
    }

private:
    void skipSpace() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\t')) ++at_;
    }
    void element(std::vector<MarkupNode>& into) {
        ++at_;
        MarkupNode node;
        while (at_ < s_.size() && s_[at_] != ' ' && s_[at_] != '>' && s_[at_] != '/' && s_[at_] != '\n') node.name.push_back(s_[at_++]);
        bool empty = false;
        while (true) {
            skipSpace();
            if (s_[at_] == '/') {
                empty = true;
                at_ += 2;
                break;
            }
            if (s_[at_] == '>') {
                ++at_;
                break;
            }
            std::string name;
            while (s_[at_] != '=') name.push_back(s_[at_++]);
            const char quote = s_[++at_];
            const std::size_t end = s_.find(quote, ++at_);
            std::string value = s_.substr(at_, end - at_);
            at_ = end + 1;
            std::string decoded;
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (value.compare(i, 5, "&amp;") == 0) decoded.push_back('&'), i += 4;
                else decoded.push_back(value[i]);
            }
            node.attributes.emplace_back(name, decoded);
        }
        // An element closed by "/>" has no end tag; reading content for it would take its
        // following siblings as children.
        if (!empty) content(node.children, node.name);
        into.push_back(std::move(node));
    }

    const std::string& s_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<std::vector<MarkupNode>> readWbxml(const std::vector<std::uint8_t>& bytes, const WbxmlTokens& tokens) {
    Wbxml reader(bytes, tokens);
    return reader.document();
}

std::vector<MarkupNode> readMarkupText(const std::string& text) {
    std::vector<MarkupNode> nodes;
    Text reader(text);
    reader.content(nodes, "");
    return nodes;
}

} // namespace tarnel::jvm::test
