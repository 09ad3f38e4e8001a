/*
 * Checks the XML layer under the configuration code, from raw text to node handles. The handle
 * tests parse a small document, derive child handles from its root and look at what the child
 * shares with or copies from its parent. The parser tests feed streams to parseXmlDocument or
 * parseXml and compare the resulting nodes, or the diagnostics and the too-deep flag when a
 * document is refused.
 */
#include "ConfigTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarnel::testing {
namespace {

TEST(NodeInfoTest, ChildHandleKeepsItsDocumentAfterEveryOtherHandleIsGone) {
    std::unique_ptr<NodeInfo> child;
    {
        // The root handle dies at the end of this block, so the child alone has to keep the
        // document alive for the reads below.
        NodeInfoPtr root = parseXml("<root><item key=\"k\">value</item></root>");
        child = std::make_unique<NodeInfo>(childNamed(*root, "item"));
    }
    EXPECT_EQ(xmlName(child->element), "item");
    EXPECT_EQ(xmlAttribute(child->element, "key"), "k");
    EXPECT_EQ(xmlContent(child->element->GetChildren()), "value");
    EXPECT_EQ(child->path, "/test/settings.conf");
}

TEST(NodeInfoTest, ChildCopiesTheParentsExtraValueUnlessGivenOne) {
    NodeInfoPtr root = parseXml("<root><a/></root>", "/p.conf", ExtraNodeInfo{false, true, "r"});
    NodeInfo child = childNamed(*root, "a");
    EXPECT_TRUE(isQuiet(child));
    EXPECT_EQ(replacementText(child), "r");

    setQuiet(child, false);
    EXPECT_TRUE(isQuiet(*root)) << "changing the child's extra value leaves the parent's";

    // A handle given its own extra value does not take the parent's, and replacementText also
    // accepts a plain string there.
    NodeInfo marked(*root, root->element->GetChildren(), std::string("value text"));
    EXPECT_EQ(replacementText(marked), "value text");
}

// What a parsed document holds: node types, names, contents, attributes in
// order and the lines of their start tags.
TEST(ParseXmlTest, BuildsTheNodesOfTheDocument) {
    NodeInfoPtr root = parseXml("<?xml version=\"1.0\"?>\n"
                                "<root b=\"2\" a=\"1\">\n"
                                "  <!-- note -->\n"
                                "  <item>one &amp;\ntwo</item>\n"
                                "  <empty>   </empty><![CDATA[<raw>]]><?tool data?>\n"
                                "</root>");
    EXPECT_EQ(xmlName(root->element), "root");
    const wxXmlAttribute* attribute = root->element->GetAttributes();
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(attribute->GetName(), "b");
    ASSERT_NE(attribute->GetNext(), nullptr);
    EXPECT_EQ(attribute->GetNext()->GetName(), "a");

    std::vector<std::string> kinds;
    for (wxXmlNode* child = root->element->GetChildren(); child != nullptr; child = child->GetNext()) {
        kinds.push_back(xmlName(child) + "@" + std::to_string(child->GetLineNumber()));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"comment@3", "item@4", "empty@6", "cdata@6", "tool@6"}));
    wxXmlNode* item = childNamed(*root, "item").element;
    ASSERT_NE(item->GetChildren(), nullptr);
    EXPECT_TRUE(isXmlText(item->GetChildren()));
    EXPECT_EQ(xmlContent(item->GetChildren()), "one &\ntwo") << "one text node for the whole run";
    EXPECT_EQ(item->GetChildren()->GetNext(), nullptr);
    EXPECT_EQ(childNamed(*root, "empty").element->GetChildren(), nullptr) << "blank text makes no node";
}

struct NestingCase {
    int depth;
    bool accepted;
};

// GoogleTest calls this to show the parameter when a case fails.
void PrintTo(const NestingCase& c, std::ostream* out) {
    *out << c.depth << " deep";
}

class NestingTest : public ::testing::TestWithParam<NestingCase> {};

TEST_P(NestingTest, DeepNestingIsRefusedWithoutBuildingIt) {
    std::string xml;
    for (int i = 0; i < GetParam().depth; ++i) {
        xml += "<a>";
    }
    for (int i = 0; i < GetParam().depth; ++i) {
        xml += "</a>";
    }
    wxXmlDocument document;
    std::istringstream in(xml);
    std::string diagnostics;
    // Starts as true so that an accepted document passes only if the parser itself writes false.
    bool tooDeep = true;
    EXPECT_EQ(parseXmlDocument(document, in, diagnostics, &tooDeep), GetParam().accepted) << diagnostics;
    EXPECT_EQ(tooDeep, !GetParam().accepted);
    if (!GetParam().accepted) {
        EXPECT_EQ(diagnostics, "XML parsing error: 'elements nested too deeply' at line 1");
    }
}

// The limit lies between the first two cases: 256 open elements are accepted, 257 are not. The
// last case is far beyond it.
INSTANTIATE_TEST_SUITE_P(Depths, NestingTest,
                         ::testing::Values(NestingCase{256, true}, NestingCase{257, false},
                                           NestingCase{200000, false}));

TEST(ParseXmlTest, BrokenDocumentsNameTheReasonAndTheLine) {
    for (const auto& [xml, text] : std::vector<std::pair<std::string, std::string>>{
             {"<a>\n<b></a>", "XML parsing error: 'mismatched tag' at line 2"},
             {"", "XML parsing error: 'no element found' at line 1"},
             {"<a>&nothing;</a>", "XML parsing error: 'undefined entity' at line 1"}}) {
        wxXmlDocument document;
        std::istringstream in(xml);
        std::string diagnostics;
        bool tooDeep = true;
        EXPECT_FALSE(parseXmlDocument(document, in, diagnostics, &tooDeep));
        EXPECT_EQ(diagnostics, text);
        EXPECT_FALSE(tooDeep);
    }
}

TEST(ParseXmlTest, SingleByteEncodingsAreRead) {
    wxXmlDocument document;
    std::istringstream in("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80 \xe9</a>");
    std::string diagnostics;
    ASSERT_TRUE(parseXmlDocument(document, in, diagnostics)) << diagnostics;
    // Byte 80 is the euro sign in windows-1252 and becomes three UTF-8 bytes; byte e9 is an
    // accented e and becomes two.
    EXPECT_EQ(xmlContent(document.GetRoot()->GetChildren()), "\xe2\x82\xac \xc3\xa9");
}

TEST(NodeInfoTest, AskingForTheMarkerOfANodeWithoutOneIsAProgrammingError) {
    NodeInfoPtr root = parseXml("<root/>", "/p.conf");
    // The extra value now holds a bool, so the typed read of the marker throws instead of
    // returning a default.
    root->extra = false;
    EXPECT_THROW(allowsDefinitions(*root), std::bad_any_cast);
}

} // namespace
} // namespace tarnel::testing
