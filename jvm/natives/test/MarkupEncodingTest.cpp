// The markup engine over the generated HTML and WML tables: exact bytes of
// the binary page format and of WBXML, the same output for every chunking,
// the tokenizer's and the encoders' edge cases, and values of the caller's
// state that are refused.
#include "jvm/natives/test/MarkupFixture.h"
#include "jvm/natives/test/WbxmlReader.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace tarnel::jvm::test {
namespace {

using namespace markup;

// A missing name records a failure but does not stop the test. The returned -1 becomes 0xFF in the
// one-byte helpers below, so the byte comparison that follows fails as well.
std::int32_t codeIn(const std::vector<MarkupName>& table, const std::string& name) {
    for (const MarkupName& n : table)
        if (name == n.name) return n.value;
    ADD_FAILURE() << "no " << name;
    return -1;
}
std::uint8_t el(const std::string& name) { return static_cast<std::uint8_t>(codeIn(kHtmlElements, name)); }
std::uint8_t at(const std::string& name) { return static_cast<std::uint8_t>(codeIn(kHtmlAttributes, name)); }
std::uint8_t pair(const std::string& name) { return static_cast<std::uint8_t>(codeIn(kHtmlPairs, name)); }
std::uint8_t wml(const std::string& name) { return static_cast<std::uint8_t>(codeIn(kWmlElements, name)); }
std::uint8_t wat(const std::string& name) { return static_cast<std::uint8_t>(codeIn(kWmlAttributes, name)); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The header of a page whose charset is not named. The charset tests below expect the fifth byte
// to change: 3, 1, 106 for detected UTF-8, or 4, a length and the name for a declared charset,
// each followed by two zeros.
const Bytes kPageHeader = {16, 2, 1, 4, 0, 0};
// In WBXML terms: version 1.1, public identifier 4 for WML 1.1, charset 106 for UTF-8, and a
// string table of length 0.
const Bytes kWbxmlHeader = {1, 4, 106, 0};
// A string record (single-byte unless `utf8`).
Bytes rec(const std::string& s, bool utf8 = false) {
    // The length counts bytes, not characters, and is a single byte here, so expected strings must
    // stay short. For example, rec("go") gives 1, 0, 2, 'g', 'o'.
    return cat({{1, static_cast<std::uint8_t>(utf8), static_cast<std::uint8_t>(s.size())}, bytesOf(s)});
}
// A text: its record, then the reference to record `index`.
Bytes text(std::uint8_t index, const std::string& s, bool utf8 = false) { return cat({rec(s, utf8), {2, index}}); }
// An inline WBXML string: the token 3, the bytes and a terminating zero, so s itself cannot hold a
// zero byte.
Bytes str(const std::string& s) { return cat({{3}, bytesOf(s), {0}}); }

std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t x : b) s += std::string{digits[x >> 4], digits[x & 15], ' '};
    return s;
}

struct PageCase {
    const char* what;
    std::string document;
    Bytes body;  // after the header
    MarkupOptions options = {};
};

// In the expected bodies an element is its code, then 2 without attributes or 3 with a list that a
// 0 ends; a later 0 closes the element. In the href and onclick case, at("href"), 1, 1 is a known
// attribute whose value is record 1, and 4, 2, 1, 3 is an unknown one named by record 2 with
// record 3 as its value. Records are numbered from 1 across the whole document, so adding a string
// to a case shifts every later index.
std::vector<PageCase> pageCases() {
    // The three flags are, in order, keep scripts, keep styles and detect the charset; the cases
    // depend on this order.
    const MarkupOptions scripts{true, false, false}, styles{false, true, false};
    return {
        {"a plain text", "hello", text(1, "hello")},
        {"an element with a text", "<p>a</p>", cat({{el("p"), 2}, text(1, "a"), {0}})},
        {"texts between elements are numbered in order", "<b>x</b> <i>y</i>",
         cat({{el("b"), 2}, text(1, "x"), {0}, text(2, " "), {el("i"), 2}, text(3, "y"), {0}})},
        {"attributes: a valued code, and an unknown one kept by name (its name's record first)",
         "<a href=\"x.html\" onclick=go>t</a>",
         cat({rec("x.html"), rec("onclick"), rec("go"), {el("a"), 3, at("href"), 1, 1, 4, 2, 1, 3, 0}, text(4, "t"), {0}})},
        {"a pair-table attribute is its code alone", "<p align=\"Center\">x</p>",
         cat({{el("p"), 3, pair("aligncenter"), 0}, text(1, "x"), {0}})},
        {"an empty value is a 0", "<input value=''>", cat({{el("input"), 3, at("value"), 0, 0}, {0}})},
        {"an attribute without a value", "<input disabled>", cat({{el("input"), 3, at("disabled"), 0, 0}, {0}})},
        {"single-quoted values keep their spaces", "<img alt='a  b'>", cat({rec("a  b"), {el("img"), 3, at("alt"), 1, 1, 0}, {0}})},
        {"a new cell closes the open cell, a new row the open row",
         "<table><tr><td>a<td>b<tr><td>c</table>",
         cat({{el("table"), 2, el("tr"), 2, el("td"), 2}, text(1, "a"), {0, el("td"), 2}, text(2, "b"),
              {0, 0, el("tr"), 2, el("td"), 2}, text(3, "c"), {0, 0, 0}})},
        {"a cell closes an open th too", "<table><tr><th>a<td>b</table>",
         cat({{el("table"), 2, el("tr"), 2, el("th"), 2}, text(1, "a"), {0, el("td"), 2}, text(2, "b"), {0, 0, 0}})},
        {"a th closes an open td", "<table><tr><td>a<th>b</table>",
         cat({{el("table"), 2, el("tr"), 2, el("td"), 2}, text(1, "a"), {0, el("th"), 2}, text(2, "b"), {0, 0, 0}})},
        {"implicit closing stays inside the innermost table", "<table><tr><td><table><tr><td>x</table><td>y</table>",
         cat({{el("table"), 2, el("tr"), 2, el("td"), 2, el("table"), 2, el("tr"), 2, el("td"), 2}, text(1, "x"),
              {0, 0, 0, 0, el("td"), 2}, text(2, "y"), {0, 0, 0}})},
        {"a new column closes the open column", "<table><col><b>x<col></table>",
         cat({{el("table"), 2, el("col"), 2, el("b"), 2}, text(1, "x"), {0, 0, el("col"), 2, 0, 0}})},
        {"white space collapses, and drops at a block start", "<p>  a \n b </p>",
         cat({{el("p"), 2}, text(1, "a b "), {0}})},
        {"white space at the document start becomes one space", "  x", text(1, " x")},
        {"pre keeps white space; its end collapses again", "<pre> a\n  b</pre>  c",
         cat({{el("pre"), 2}, text(1, " a\n  b"), {0}, text(2, " c")})},
        {"textarea keeps white space", "<textarea>a  b</textarea>", cat({{el("textarea"), 2}, text(1, "a  b"), {0}})},
        {"a script is skipped when scripts are off", "<p>a<script>x<y</script>b</p>",
         cat({{el("p"), 2}, text(1, "a"), text(2, "b"), {0}})},
        {"a script is kept raw when scripts are on", "<script>if (a<b) s=\"</script>\"; &amp;</script>",
         cat({{el("script"), 2}, text(1, "if (a<b) s=\"</script>\"; &amp;"), {0}}), scripts},
        {"a style is kept raw when styles are on", "<style>p {}</style>", cat({{el("style"), 2}, text(1, "p {}"), {0}}), styles},
        // Script and style text that spans chunks: a character of 256 or above
        // (0x86 reads as U+2020) turns the collected text into UTF-8 once.
        {"a script character above 255 turns the collected text into UTF-8", "<script>a\x86" "b</script>",
         cat({{el("script"), 2}, text(1, "a\xE2\x80\xA0" "b", true), {0}}), scripts},
        {"script text is not encoded twice by later characters above 255", "<script>\x86x\x86y\x86\x86</script>",
         cat({{el("script"), 2}, text(1, "\xE2\x80\xA0x\xE2\x80\xA0y\xE2\x80\xA0\xE2\x80\xA0", true), {0}}), scripts},
        {"script text of Latin-1 characters before and after one above 255", "<script>\xE9 \x86\xE9</script>",
         cat({{el("script"), 2}, text(1, "\xC3\xA9 \xE2\x80\xA0\xC3\xA9", true), {0}}), scripts},
        {"script text of Latin-1 characters only stays single-byte", "<script>\xE9\xFF\xC3\xA9</script>",
         cat({{el("script"), 2}, text(1, "\xE9\xFF\xC3\xA9"), {0}}), scripts},
        {"a broken end tag is kept in a UTF-8 script text", "<script>\x86</scr\x86</script>",
         cat({{el("script"), 2}, text(1, "\xE2\x80\xA0</scr\xE2\x80\xA0", true), {0}}), scripts},
        {"style text is not encoded twice by later characters above 255", "<style>\x93p\x94 \x93</style>",
         cat({{el("style"), 2}, text(1, "\xE2\x80\x9Cp\xE2\x80\x9D \xE2\x80\x9C", true), {0}}), styles},
        {"a style is dropped when styles are off", "<style>p {}</style>x", text(1, "x")},
        {"noscript is dropped when scripts are on", "<noscript>no</noscript>x", text(1, "x"), scripts},
        {"noscript's content is kept when scripts are off", "<noscript>no</noscript>x", cat({text(1, "no"), text(2, "x")})},
        {"skipped elements keep their content", "<span>x</span><blink>y</blink>", cat({text(1, "x"), text(2, "y")})},
        {"comments, declarations and processing instructions are dropped", "a<!-- c -- d -->b<?pi x?>c<!DOCTYPE html>d",
         cat({text(1, "a"), text(2, "b"), text(3, "c"), text(4, "d")})},
        {"a CDATA section is text", "<![CDATA[a]b]]c]]>", text(1, "a]b]]c")},
        {"an end tag of an element not open closes everything", "<b><i>x</p>y",
         cat({{el("b"), 2, el("i"), 2}, text(1, "x"), {0, 0}, text(2, "y")})},
        {"a self-closing tag", "<br/>x", cat({{el("br"), 2}, text(1, "x"), {0}})},
        {"stray < characters stay text", "a < b <> c <-d",
         cat({text(1, "a "), text(2, "< b "), text(3, "<> c "), text(4, "<-d")})},
        {"an attribute named at the tag end", "<td nowrap>", cat({{el("td"), 3, at("nowrap"), 0, 0}, {0}})},
        {"the caller's own elements", "<note>x</note><wrap>y</wrap>", cat({{el("note"), 2}, text(1, "x"), {0}, text(2, "y")})},
    };
}

TEST(MarkupPage, DocumentsGiveTheExactBytesOfThePageFormat) {
    for (const PageCase& c : pageCases()) {
        CountingMemory memory;
        const Converted got = convert(kHtml, c.document, 0, c.options, &memory);
        ASSERT_EQ(got.status, 0) << c.what;
        EXPECT_EQ(hex(got.output), hex(cat({kPageHeader, c.body}))) << c.what;
        // Each block taken during the conversion must have been returned by the time it ends.
        EXPECT_EQ(memory.held, 0) << c.what;
        // This also holds for documents that leave elements open, such as the lone input element:
        // the end of the document closes them, which is where the final 0 in their bodies comes
        // from.
        EXPECT_TRUE(got.state.openElements.empty()) << c.what;
    }
}

TEST(MarkupPage, EveryChunkingGivesTheSameOutput) {
    for (const PageCase& c : pageCases()) {
        // The unsplit conversion serves as the reference here, because the previous test already
        // checks it against the exact bytes.
        const Bytes whole = convert(kHtml, c.document, 0, c.options).output;
        // A chunk of one byte puts a boundary inside every tag, name, reference and end tag, so
        // whatever the tokenizer is in the middle of must survive in the state between calls. The
        // largest chunk holds the whole document.
        for (std::size_t chunk = 1; chunk <= c.document.size(); ++chunk) {
            CountingMemory memory;
            const Converted got = convert(kHtml, c.document, chunk, c.options, &memory);
            ASSERT_EQ(got.status, 0) << c.what << " in chunks of " << chunk;
            ASSERT_EQ(hex(got.output), hex(whole)) << c.what << " in chunks of " << chunk;
            ASSERT_EQ(memory.held, 0) << c.what << " in chunks of " << chunk;
        }
    }
}

struct TextCase {
    const char* what;
    std::string document;
    Bytes body;
};

TEST(MarkupPage, CharacterReferences) {
    // The UTF-8 form of U+2013, the character that Windows-1252 has at byte 150.
    const std::string d2013 = "\xE2\x80\x93";
    // Named and decimal references differ when the semicolon is missing: "a&amp b" is resolved as
    // soon as the name ends, while "&#65 x" stays literal, although "x&#65" at the very end of a
    // text does resolve. A text switches to UTF-8 as a whole once one reference gives a character
    // above 255.
    const TextCase cases[] = {
        {"&amp; in a text", "a&amp;b", text(1, "a&b")},
        {"&amp without ; at the end of a text", "x &amp", text(1, "x &")},
        {"a name ends at another character", "a&amp b", text(1, "a& b")},
        {"a decimal reference needs its ; inside a text", "&#65 x", text(1, "&#65 x")},
        {"&#65;", "&#65;", text(1, "A")},
        {"&#x41;", "&#x41;", text(1, "A")},
        {"a decimal reference at the end of a text", "x&#65", text(1, "xA")},
        {"&#150; is read in Windows-1252", "&#150;", text(1, d2013, true)},
        {"an unknown name stays, with its ;", "&bogus; x", text(1, "&bogus; x")},
        {"a lone &", "a & b", text(1, "a & b")},
        {"&# without digits", "&#; &#x;", text(1, "&#; &#x;")},
        {"a second & restarts the reference", "&&amp;", text(1, "&&")},
        {"carriage returns are dropped", "a\r\nb", text(1, "a b")},
        {"an entity above 255 turns the text into UTF-8", "&euro;1", text(1, "\xE2\x82\xAC" "1", true)},
        {"U+FFFC reads as U+200B", "&#xFFFC;", text(1, "\xE2\x80\x8B", true)},
        {"a code point above U+FFFFF is written as UTF-8", "&#x10FFFF;", text(1, "\xF4\x8F\xBF\xBF", true)},
        {"beyond U+10FFFF is ?", "&#x110000;", text(1, "?", true)},
        {"references in attribute values", "<a href='a&amp;b'>", cat({rec("a&b"), {el("a"), 3, at("href"), 1, 1, 0}, {0}})},
    };
    for (const TextCase& c : cases) {
        const Converted got = convert(kHtml, c.document);
        ASSERT_EQ(got.status, 0) << c.what;
        EXPECT_EQ(hex(got.output), hex(cat({kPageHeader, c.body}))) << c.what;
    }
}

TEST(MarkupPage, ScriptEndTags) {
    const MarkupOptions scripts{true, false, false};
    // Whether an end tag counts depends on the script text before it: a quoted string hides it, a
    // // comment does not. In "a<</script>b</script>" the first < begins a match that the second
    // one breaks without beginning a new one, so the script runs on to the later end tag.
    const TextCase cases[] = {
        {"after // on the same line the end tag ends the script", "<script>x=1;// c</script>y",
         cat({{el("script"), 2}, text(1, "x=1;// c"), {0}, text(2, "y")})},
        {"inside a quoted string it does not", "<script>s='</script>';</script>",
         cat({{el("script"), 2}, text(1, "s='</script>';"), {0}})},
        {"a < directly before it breaks the match", "<script>a<</script>b</script>",
         cat({{el("script"), 2}, text(1, "a<</script>b"), {0}})},
        {"a new script starts in code: an earlier one that ended in a comment does not carry over",
         "<script>//</script><script>s='</script>'</script>",
         cat({{el("script"), 2}, text(1, "//"), {0}, {el("script"), 2}, text(2, "s='</script>'"), {0}})},
        {"an end tag in another case", "<script>a</SCRIPT>", cat({{el("script"), 2}, text(1, "a"), {0}})},
    };
    for (const TextCase& c : cases) {
        const Converted got = convert(kHtml, c.document, 0, scripts);
        ASSERT_EQ(got.status, 0) << c.what;
        EXPECT_EQ(hex(got.output), hex(cat({kPageHeader, c.body}))) << c.what;
        // Chunk boundaries may fall within a string, a comment or a half-matched end tag, so the
        // lexical position has to be carried over too.
        for (std::size_t chunk = 1; chunk < c.document.size(); ++chunk)
            ASSERT_EQ(hex(convert(kHtml, c.document, chunk, scripts).output), hex(got.output)) << c.what << " " << chunk;
    }
}

// Script text left over at the end of a chunk is held as UTF-8 even when it has only Latin-1
// characters. The page cases show that such text still comes out single-byte in the end, so the
// held form is not the output form.
TEST(MarkupPage, ScriptTextWaitsForTheNextChunkAsUtf8) {
    struct Kept {
        const char* what;
        std::string chunk;
        std::string kept;
    } const cases[] = {
        {"ASCII", "<script>ab", "ab"},
        {"Latin-1 characters", "<script>a\xE9\xC3", "a\xC3\xA9\xC3\x83"},
        {"a character above 255", "<script>\xE9\x86", "\xC3\xA9\xE2\x80\xA0"},
    };
    for (const Kept& c : cases) {
        MarkupState st = newDocument(kHtml, {true, false, false});
        // Only the start flag is set. Without the end flag the engine has to expect more input, so
        // the unfinished script stays in the state instead of being written out.
        st.slot[kDocumentStart] = 1;
        CountingMemory memory;
        Bytes out;
        ASSERT_EQ(markupEncode(kHtml, bytesOf(c.chunk), st, out, memory), 0) << c.what;
        EXPECT_EQ(hex(st.rawText), hex(bytesOf(c.kept))) << c.what;
        // The raw length counts UTF-8 bytes, not characters: 'a', 0xE9 and 0xC3 are three
        // characters but are kept as 1 + 2 + 2 = 5 bytes.
        EXPECT_EQ(st.slot[kRawLength], static_cast<std::int32_t>(c.kept.size())) << c.what;
    }
}

TEST(MarkupPage, CharsetDetection) {
    const MarkupOptions detect{false, false, true};
    // A byte-order mark: UTF-8, the mark read as U+FEFF.
    Converted got = convert(kHtml, "\xEF\xBB\xBF" "ab", 0, detect);
    // The chunk has five bytes, the three of the mark and "ab", which is just enough for
    // detection; one byte fewer, as in the next step, leaves mode 1.
    EXPECT_EQ(got.state.slot[kCharsetMode], 2);
    EXPECT_EQ(hex(got.output), hex(cat({{16, 2, 1, 4, 3, 1, 106, 0, 0}, text(1, "\xEF\xBB\xBF" "ab", true)})));
    // With only four bytes in the chunk there is no detection.
    got = convert(kHtml, "\xEF\xBB\xBF" "a", 0, detect);
    EXPECT_EQ(got.state.slot[kCharsetMode], 1);
    // Without detection the three bytes of the mark are ordinary single-byte characters, so the
    // header and the record both stay in the plain form.
    EXPECT_EQ(hex(got.output), hex(cat({kPageHeader, text(1, "\xEF\xBB\xBF" "a")})));
    // 0x93 sets single-byte mode and reads as U+201C.
    got = convert(kHtml, "a\x93" "b", 0, detect);
    EXPECT_EQ(got.state.slot[kCharsetMode], 1);
    EXPECT_EQ(hex(got.output), hex(cat({kPageHeader, text(1, "a\xE2\x80\x9C" "b", true)})));
    EXPECT_EQ(got.state.slot[kDetectCharset], 0) << "cleared after the call";
    // A UTF-8 document stays UTF-8 in later chunks; an invalid sequence ends the chunk.
    got = convert(kHtml, "\xEF\xBB\xBF" "a\xC3\xA9" "b\xFF" "c", 0, detect);
    // The record ends before the 0xFF, and the "c" after it is lost as well, since the rest of the
    // chunk is not read.
    EXPECT_EQ(hex(got.output), hex(cat({{16, 2, 1, 4, 3, 1, 106, 0, 0}, text(1, "\xEF\xBB\xBF" "a\xC3\xA9" "b", true)})));
}

TEST(MarkupPage, DeclaredCharsetStopsTheFirstChunk) {
    const std::string doc =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"><title>x</title>";
    Converted got = convert(kHtml, doc, 0, {false, false, true});
    ASSERT_EQ(got.status, 0);
    ASSERT_TRUE(got.state.charsetName.has_value());
    EXPECT_EQ(std::string(got.state.charsetName->begin(), got.state.charsetName->end()), "windows-1252");
    // The output stops short of the meta element and has no closing zeros for html and head,
    // because this conversion is abandoned and the caller starts again with the charset found.
    EXPECT_EQ(hex(got.output), hex(cat({kPageHeader, {el("html"), 2, el("head"), 2}})));
    EXPECT_EQ(got.state.slot[kDetectCharset], 0);
    // The restarted conversion names the charset in its header.
    MarkupState restart = newDocument(kHtml);
    restart.charsetName = got.state.charsetName;
    // Both flags are set because the single call below carries the whole document. They have to be
    // set by hand here, as the state goes straight to markupEncode.
    restart.slot[kDocumentStart] = restart.slot[kDocumentEnd] = 1;
    CountingMemory memory;
    Bytes out;
    ASSERT_EQ(markupEncode(kHtml, bytesOf("x"), restart, out, memory), 0);
    // The 12 is the length of "windows-1252", and the name's bytes follow it.
    EXPECT_EQ(hex(out), hex(cat({{16, 2, 1, 4, 4, 12}, bytesOf("windows-1252"), {0, 0}, text(1, "x")})));
    // With the detect flag clear the meta element is written as any other.
    got = convert(kHtml, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">");
    EXPECT_FALSE(got.state.charsetName.has_value());
    // Both value records come before the element that refers to them as 1 and 2. Of the two final
    // zeros, the first ends the attribute list and the second closes the element.
    EXPECT_EQ(hex(got.output), hex(cat({kPageHeader, rec("Content-Type"), rec("text/html; charset=windows-1252"),
                                        {el("meta"), 3, at("http-equiv"), 1, 1, at("content"), 1, 2, 0, 0}})));
    // The charset attribute names it when the content does not.
    got = convert(kHtml, "<meta http-equiv=content-type content=text/html charset=utf-8>", 0, {false, false, true});
    ASSERT_TRUE(got.state.charsetName.has_value());
    EXPECT_EQ(std::string(got.state.charsetName->begin(), got.state.charsetName->end()), "utf-8");
    // Another http-equiv writes the element.
    got = convert(kHtml, "<meta http-equiv=refresh content='charset=x'>", 0, {false, false, true});
    EXPECT_FALSE(got.state.charsetName.has_value());
}

TEST(MarkupPage, PlainTextIsOneTextWithItsWhiteSpace) {
    // Tags are not recognised in this kind and both spaces stay, yet the carriage return is still
    // dropped and &amp; still becomes &.
    const Converted got = convert(kPlainText, "a  <b>\r\n&amp;");
    EXPECT_EQ(hex(got.output), hex(cat({kPageHeader, text(1, "a  <b>\n&")})));
}

TEST(MarkupPage, AChunkEndingInsideAStartTagKeepsTheElement) {
    const std::string doc = "<a href=\"x\" title=y>t</a>";
    // The cuts fall after the element name (2), inside an attribute name (5), just after the
    // opening quote (9), after the quoted value but before its closing quote (10), inside the
    // second name (13) and right after it (17).
    for (std::size_t cut : {2u, 5u, 9u, 10u, 13u, 17u}) {
        MarkupState st = newDocument(kHtml);
        CountingMemory memory;
        st.slot[kDocumentStart] = 1;
        Bytes first, second;
        ASSERT_EQ(markupEncode(kHtml, bytesOf(doc.substr(0, cut)), st, first, memory), 0);
        // Nothing of the element is written until its start tag is complete; what has been read so
        // far waits in savedElement.
        EXPECT_EQ(hex(first), hex(kPageHeader)) << cut;
        EXPECT_FALSE(st.savedElement.empty()) << cut;
        // The second call continues the same document, so the start flag must be cleared, and the
        // end flag makes it finish what is still open.
        st.slot[kDocumentStart] = 0;
        st.slot[kDocumentEnd] = 1;
        ASSERT_EQ(markupEncode(kHtml, bytesOf(doc.substr(cut)), st, second, memory), 0);
        EXPECT_EQ(hex(cat({first, second})), hex(convert(kHtml, doc).output)) << cut;
        EXPECT_EQ(memory.held, 0);
    }
}

// --- WBXML ----------------------------------------------------------------------------

TEST(MarkupWbxml, ExactBytes) {
    // The two flag bits of a WBXML tag byte: 0x40 says that content follows, 0x80 that attributes
    // do. Each of the two lists is closed by its own END, the byte 1, so an element with neither
    // bit has no END at all.
    const std::uint8_t content = 0x40, attrs = 0x80;
    // A variable is written as 0x40, 0x41 or 0x42 followed by its zero-terminated name. The suffix
    // e gives 0x40, u gives 0x41, and n or no suffix gives 0x42, in either case of the letter as
    // $(b:N) shows. Attributes can change the default: a bare $(url) in href gives 0x40, while $x
    // in name gives 0x42.
    const TextCase cases[] = {
        {"an element with only unknown attributes has the 0x80 bit and an END at once", "<p foo=\"1\">x</p>",
         cat({kWbxmlHeader, {static_cast<std::uint8_t>(wml("p") | content | attrs), 1}, str("x"), {1}})},
        {"$(user:e) in a text", "<p>$(user:e)</p>", cat({kWbxmlHeader, {static_cast<std::uint8_t>(wml("p") | content), 0x40}, bytesOf("user"), {0, 1}})},
        {"$$ is one $", "<p>a$$b</p>", cat({kWbxmlHeader, {static_cast<std::uint8_t>(wml("p") | content)}, str("a$b"), {1}})},
        {"a trailing $ is literal", "<p>a$</p>", cat({kWbxmlHeader, {static_cast<std::uint8_t>(wml("p") | content)}, str("a$"), {1}})},
        {"$a-b is a reference and a literal", "<p>$a-b</p>",
         cat({kWbxmlHeader, {static_cast<std::uint8_t>(wml("p") | content), 0x42, 'a', 0}, str("-b"), {1}})},
        {"$(a:u) and $(b:n)", "<p>$(a:u)$(b:N)</p>",
         cat({kWbxmlHeader, {static_cast<std::uint8_t>(wml("p") | content), 0x41, 'a', 0, 0x42, 'b', 0, 1}})},
        {"a colon with another letter is part of the name", "<p>$(a:x)</p>",
         cat({kWbxmlHeader, {static_cast<std::uint8_t>(wml("p") | content), 0x42, 'a', ':', 'x', 0, 1}})},
        {"a pair-table attribute is its code alone", "<p align=\"center\">x</p>",
         cat({kWbxmlHeader, {static_cast<std::uint8_t>(wml("p") | content | attrs), 0x07, 1}, str("x"), {1}})},
        {"variables in escaped attributes", "<go href=\"$(url)\" />",
         cat({kWbxmlHeader, {static_cast<std::uint8_t>(wml("go") | attrs), wat("href"), 0x40, 'u', 'r', 'l', 0, 1}})},
        {"variables in other attributes", "<input name=\"$x\" />",
         cat({kWbxmlHeader, {static_cast<std::uint8_t>(wml("input") | attrs), wat("name"), 0x42, 'x', 0, 1}})},
        {"an empty value", "<input name=\"\" />",
         cat({kWbxmlHeader, {static_cast<std::uint8_t>(wml("input") | attrs), wat("name"), 3, 0, 1}})},
        {"closeAll writes one END per open element", "<wml><card><p>x",
         cat({kWbxmlHeader, {static_cast<std::uint8_t>(wml("wml") | content), static_cast<std::uint8_t>(wml("card") | content),
                             static_cast<std::uint8_t>(wml("p") | content)}, str("x"), {1, 1, 1}})},
        {"unknown elements and end tags are dropped", "<x>a</x></y>", cat({kWbxmlHeader, str("a")})},
    };
    for (const TextCase& c : cases) {
        CountingMemory memory;
        const Converted got = convert(kWmlVariables, c.document, 0, {}, &memory);
        ASSERT_EQ(got.status, 0) << c.what;
        EXPECT_EQ(hex(got.output), hex(c.body)) << c.what;
        EXPECT_EQ(memory.held, 0) << c.what;
        for (std::size_t chunk = 1; chunk < c.document.size(); ++chunk)
            ASSERT_EQ(hex(convert(kWmlVariables, c.document, chunk).output), hex(got.output)) << c.what << " " << chunk;
    }
    // Kind 4 writes attribute values as plain strings.
    const Converted plain = convert(kWmlStrings, "<go href=\"$(url)\" />");
    // The reference stays literal text within one inline string, where kWmlVariables would write
    // 0x40 and the name.
    EXPECT_EQ(hex(plain.output), hex(cat({kWbxmlHeader, {static_cast<std::uint8_t>(wml("go") | attrs), wat("href")}, str("$(url)"), {1}})));
}

WbxmlTokens wmlTokens() {
    WbxmlTokens t;
    for (const MarkupName& n : kWmlElements) t.tags[n.value] = n.name;
    for (const MarkupName& n : kWmlAttributes) t.attributes[n.value] = n.name;
    // These codes stand for an attribute together with its value. Only the pairs that the
    // documents below use are listed, so a new document with another such pair needs its entry
    // here.
    t.pairs[0x07] = {"align", "center"};
    t.pairs[0x1C] = {"method", "post"};
    t.pairs[0x48] = {"type", "text"};
    t.pairs[0x38] = {"type", "accept"};
    t.pairs[0x46] = {"type", "prev"};
    return t;
}

TEST(MarkupWbxml, AWbxmlReaderGivesBackTheDocumentsTree) {
    const std::string documents[] = {
        "<wml><card id=\"c1\" title=\"First\"><p align=\"center\">Hello <b>there</b>, &amp; welcome<br />again</p>"
        "<p><a href=\"#c2\">next</a></p></card><card id=\"c2\"><p>Name: <input name=\"n\" type=\"text\" /></p>"
        "<do type=\"accept\"><go href=\"/s\" method=\"post\"><postfield name=\"n\" value=\"$(n)\" /></go></do></card></wml>",
        "<wml>\n  <card id=\"x\">\n    <p>one\n    two</p>\n    <!-- a note -->\n    <p><![CDATA[<raw>]]></p>\n  </card>\n</wml>",
        "<wml><template><do type=\"prev\"><prev /></do></template><card><p><select name=\"s\"><option value=\"1\">One"
        "</option><option value=\"2\">Two</option></select></p></card></wml>",
    };
    for (const std::string& doc : documents) {
        // The expected tree is read from the document's source text, so this check does not depend
        // on byte sequences written by hand.
        const std::vector<MarkupNode> expected = readMarkupText(doc);
        // Both kinds must give the same tree although their bytes differ: the value "$(n)" is a
        // variable token in one and a plain string in the other.
        for (std::int32_t kind : {kWmlVariables, kWmlStrings}) {
            const Converted got = convert(kind, doc);
            ASSERT_EQ(got.status, 0);
            // A malformed stream gives an empty optional, which the assertion reports together
            // with the bytes before the tree is dereferenced.
            const auto tree = readWbxml(got.output, wmlTokens());
            ASSERT_TRUE(tree.has_value()) << hex(got.output);
            EXPECT_EQ(*tree, expected) << doc << " kind " << kind;
            for (std::size_t chunk : {1u, 2u, 3u, 7u, 64u})
                EXPECT_EQ(hex(convert(kind, doc, chunk).output), hex(got.output)) << chunk;
        }
    }
}

// --- the caller's values ------------------------------------------------------------------

TEST(MarkupState, BadValuesGive60) {
    struct Bad {
        const char* what;
        // The lambdas capture nothing, so they convert to this plain function pointer; a case that
        // captured a variable would not compile.
        void (*spoil)(MarkupState&);
    };
    // Several cases sit exactly on a limit. "</style>" has 8 bytes and a match count of 8 is
    // already refused; a raw length of 3 exceeds its array of 2; and the pending position 2 is
    // within its two bytes but past its length of 1.
    const Bad cases[] = {
        {"a state outside the table", [](MarkupState& s) { s.slot[kTokenizerState] = 24; }},
        {"a negative state", [](MarkupState& s) { s.slot[kTokenizerState] = -1; }},
        {"a raw mode without an end tag", [](MarkupState& s) { s.slot[kTokenizerState] = kSkipMode; }},
        {"a table entry leading outside the table", [](MarkupState& s) { s.transitions[5] = 0x020000 | 200; }},
        {"a table of no whole state", [](MarkupState& s) { s.transitions.resize(20); }},
        {"a bucket past the names", [](MarkupState& s) { s.elements.buckets[3] = 1000; }},
        {"a negative bucket", [](MarkupState& s) { s.entities.buckets[0] = -1; }},
        {"too few buckets", [](MarkupState& s) { s.attributes.buckets.resize(25); }},
        {"fewer values than names", [](MarkupState& s) { s.pairs.values.pop_back(); }},
        {"a match count past the end tag",
         [](MarkupState& s) { s.endTag = bytesOf("</style>"), s.slot[kTokenizerState] = kCollectMode, s.slot[kMatchCount] = 8; }},
        {"a raw length past its array", [](MarkupState& s) { s.rawText = bytesOf("ab"), s.slot[kRawLength] = 3; }},
        {"a reference start below -1", [](MarkupState& s) { s.slot[kReferenceStart] = -2; }},
        {"a pending text longer than its array", [](MarkupState& s) { s.pending.length = 1; }},
        {"a pending position past its length", [](MarkupState& s) { s.pending.bytes = bytesOf("ab"), s.pending.length = 1, s.pending.position = 2; }},
        {"a pending mode of 3", [](MarkupState& s) { s.pending.mode = 3; }},
        {"a lexical state of 12", [](MarkupState& s) { s.slot[kScriptLexState] = 12; }},
    };
    for (const Bad& b : cases) {
        // Every case starts from a fresh state and spoils one thing, so a refusal can be put down
        // to that value.
        MarkupState st = newDocument(kHtml);
        st.slot[kDocumentStart] = 1;
        b.spoil(st);
        CountingMemory memory;
        Bytes out;
        EXPECT_EQ(markupEncode(kHtml, bytesOf("<p>x</p>"), st, out, memory), kBadValue) << b.what;
        // Not even the page header may appear, which shows that the state is checked before
        // anything is written.
        EXPECT_TRUE(out.empty()) << b.what;
        EXPECT_EQ(memory.held, 0) << b.what;
    }
}

TEST(MarkupState, ABrokenSavedElementGives60) {
    MarkupState st = newDocument(kHtml);
    st.slot[kDocumentStart] = 1;
    CountingMemory memory;
    Bytes out;
    ASSERT_EQ(markupEncode(kHtml, bytesOf("<a href=x title"), st, out, memory), 0);
    // The chunk ends inside the start tag, after the name title, so the state now holds a partly
    // read element to damage.
    const Bytes saved = st.savedElement;
    st.slot[kDocumentStart] = 0;
    for (std::size_t n = 0; n < saved.size(); ++n) {
        // Each attempt works on a copy, since markupEncode changes the state it is given and the
        // next length needs the intact one.
        MarkupState cut = st;
        // Every proper prefix is tried, from the empty one up to one byte short, so no truncation
        // point may be read past the end or taken as complete.
        cut.savedElement.resize(n);
        EXPECT_EQ(markupEncode(kHtml, bytesOf(">"), cut, out, memory), kBadValue) << n;
    }
    MarkupState huge = st;
    huge.savedElement[huge.savedElement.size() - 2] = 0x7F;  // a record longer than what follows
    EXPECT_EQ(markupEncode(kHtml, bytesOf(">"), huge, out, memory), kBadValue);
    EXPECT_EQ(memory.held, 0);
}

TEST(MarkupState, EveryFailedAllocationGives52AndReturnsEveryBlock) {
    const std::string doc = "<table><tr><td a=1 b='x'>t&amp;<td>u</table><script>x</script>";
    // The allowance grows by one each round, so each allocation in turn becomes the first to fail.
    // The loop ends with the first k that lets the whole conversion through.
    for (int k = 0;; ++k) {
        CountingMemory memory;
        memory.failAfter = k;
        const Converted got = convert(kHtml, doc, 7, {true, false, false}, &memory);
        // Checked before the break, so the successful round has to return its blocks too. Any
        // status other than success or kOutOfMemory stops the test.
        EXPECT_EQ(memory.held, 0) << k;
        if (got.status == 0) break;
        ASSERT_EQ(got.status, kOutOfMemory) << k;
    }
}

TEST(MarkupState, ACallersEndTagShorterThanAnElementsEndsTheRawTextWithoutAName) {
    for (const char* tag : {"<", "</", "</>"}) {
        MarkupState st = newDocument(kHtml, {false, true, false});
        st.slot[kDocumentStart] = st.slot[kDocumentEnd] = 1;
        st.endTag = bytesOf(tag);
        // The state is put in the middle of collected text by hand, with no element open. So "ab"
        // is swallowed with the end tag, and only the "c" after it reaches the output.
        st.slot[kTokenizerState] = kCollectMode;
        CountingMemory memory;
        Bytes out;
        EXPECT_EQ(markupEncode(kHtml, bytesOf(std::string("ab") + tag + "c"), st, out, memory), 0) << tag;
        EXPECT_EQ(hex(out), hex(cat({kPageHeader, text(1, "c")}))) << tag;
        EXPECT_EQ(memory.held, 0);
    }
}

TEST(MarkupState, UnknownKindsConvertNothing) {
    const Converted got = convert(9, "<p>x</p>");
    EXPECT_EQ(got.status, 0);
    // The call succeeds, but without so much as a page header.
    EXPECT_TRUE(got.output.empty());
}

TEST(EncodedBuffer, GrowsIn20ByteStepsAndCountsCharacters) {
    CountingMemory memory;
    EncodedBuffer b(memory);
    ASSERT_EQ(b.setUp(), 0);
    EXPECT_EQ(b.capacity(), 20u);
    // Nineteen bytes fit in the first 20-byte block, and the twentieth already makes it grow to
    // 40, so the buffer keeps at least one byte spare.
    for (int i = 0; i < 19; ++i) b.writeByte('a');
    EXPECT_EQ(b.capacity(), 20u);
    b.writeByte('a');
    EXPECT_EQ(b.capacity(), 40u);
    b.reset();
    b.appendChar('x');
    b.appendChar(0xE9);
    EXPECT_EQ(b.mode(), 1);
    // 0xE9 still fits the single-byte mode, but 0x20AC does not. The switch to mode 2 also
    // re-encodes what is already there, so 0xE9 becomes C3 A9.
    b.appendChar(0x20AC);
    EXPECT_EQ(b.mode(), 2);
    EXPECT_EQ(hex(b.copy()), hex(bytesOf("x\xC3\xA9\xE2\x82\xAC")));
    // Three characters in six bytes: one for x, two for U+00E9 and three for U+20AC.
    EXPECT_EQ(b.countChars(), 3u);
    b.reset();
    // The values lie on both sides of the 7-bit and 14-bit limits, where the encoded length
    // changes, and end with the largest 32-bit value.
    for (std::uint32_t v : {0u, 127u, 128u, 0x3FFFu, 0x4000u, 0xFFFFFFFFu}) b.writeMultiByte(v);
    // Reading starts at the current position, so it has to go back to the first value.
    b.setPosition(0);
    for (std::uint32_t v : {0u, 127u, 128u, 0x3FFFu, 0x4000u, 0xFFFFFFFFu}) EXPECT_EQ(b.readMultiByte(), v);
    // UTF-8 reading: a four-byte lead and a broken continuation are invalid.
    EncodedBuffer u(memory);
    u.assign(bytesOf("\xF0\x9F\x98\x80"));
    u.setMode(2);
    // Four-byte sequences can be written, as the U+10FFFF reference case shows, but the reader
    // refuses them.
    EXPECT_EQ(u.readChar(), -1);
    u.assign(bytesOf("\xC3(")), u.setMode(2);
    EXPECT_EQ(u.readChar(), -1);
    u.assign(bytesOf("\xEF\xBF\xBC")), u.setMode(2);
    // EF BF BC is U+FFFC, which is replaced by U+200B on reading, just as the reference &#xFFFC;
    // is.
    EXPECT_EQ(u.readChar(), 0x200B);
}

// Blocks above `limit` bytes cannot be had.
class LimitedMemory : public CountingMemory {
public:
    explicit LimitedMemory(std::uint32_t limit) : limit_(limit) {}
    // A refused request does not reach the base class, so it does not change the count of held
    // blocks.
    void* take(std::uint32_t bytes) override { return bytes > limit_ ? nullptr : CountingMemory::take(bytes); }

private:
    std::uint32_t limit_;
};

TEST(EncodedBuffer, GrowsAsFarAsBlocksOfItsCapacityCanBeHad) {
    // Growing a long text takes larger blocks than the 20-byte steps need;
    // where only a block of the capacity's size can be had, it is taken.
    for (std::uint32_t limit : {100u, 140u, 1000u}) {
        LimitedMemory memory(limit);
        {
            EncodedBuffer b(memory);
            ASSERT_EQ(b.setUp(), 0);
            // Writes limit - 1 bytes, the most that fit with one byte spare. For a limit of 100
            // that is 99 bytes in a block of 100; the next byte would need 120, which cannot be
            // had. The limits are multiples of 20 so that the capacity can land exactly on them.
            for (std::uint32_t i = 0; i + 1 < limit; ++i) ASSERT_EQ(b.writeByte('a'), 0) << limit << " byte " << i;
            EXPECT_EQ(b.capacity(), limit);
            EXPECT_EQ(b.writeByte('a'), kOutOfMemory) << limit;
            // The write that failed must leave the text as it was.
            EXPECT_EQ(b.length(), limit - 1);
        }
        // The buffer was destroyed at the end of the inner block, so its memory has to be back by
        // now.
        EXPECT_EQ(memory.held, 0);
    }
}

} // namespace
} // namespace tarnel::jvm::test
