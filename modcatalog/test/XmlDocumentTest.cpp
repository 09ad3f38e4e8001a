/*
 * Checks the element tree that XmlDocument::parse builds and the errors it throws. Lookups return
 * references even when nothing matches, so the tests chain them without null checks and ask
 * empty() instead. Malformed or too deeply nested text must end in XmlParseError.
 */
#include "modcatalog/Libraries/LoaderLib/XmlDocument.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

namespace modcatalog {
namespace {

TEST(XmlDocument, ElementsTextsAndAttributesInOrder) {
    auto doc = XmlDocument::parse("<?xml version=\"1.0\"?>\n<root a=\"1\" b=\"two\">\n"
                                  "  <item>first</item>\n  <other/>\n  <item x=\"y\">sec<b>!</b>ond &amp; more</item>\n"
                                  "</root>");
    const XmlElement& root = doc->root();
    EXPECT_EQ(root.name(), "root");
    ASSERT_EQ(root.attributes().size(), 2u);
    EXPECT_EQ(root.attributes()[0].name, "a");
    EXPECT_EQ(root.attributes()[1].value, "two");
    EXPECT_EQ(root.attribute("b").value, "two");
    EXPECT_FALSE(root.attribute("B").present());
    EXPECT_EQ(root.child("item").text(), "first");
    // The text joins the element's own pieces, "sec" and "ond & more", and leaves out the "!" that
    // belongs to the nested b.
    EXPECT_EQ(root.child("item", 1).text(), "second & more");
    EXPECT_EQ(root.child("item", 1).attribute("x").value, "y");
    // The index counts among children of that name from 0, so 2 is past the last item.
    EXPECT_TRUE(root.child("item", 2).empty());
    EXPECT_TRUE(root.child("Item").empty());
    EXPECT_EQ(root.child("item").parent(), &root);
    EXPECT_EQ(root.parent(), nullptr);
    // Compares addresses, so both lookups must return the very same elements, in document order.
    EXPECT_EQ(root.childrenNamed("item"),
              (std::vector<const XmlElement*>{&root.child("item"), &root.child("item", 1)}));
    EXPECT_TRUE(root.childrenNamed("Item").empty());
}

TEST(XmlDocument, MissingLookupsGiveTheEmptyElement) {
    auto doc = XmlDocument::parse("<a/>");
    const XmlElement& none = doc->root().child("x").child("y", 3);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.text(), "");
    EXPECT_TRUE(none.attributes().empty());
    EXPECT_EQ(none.attribute("z").value, "");
    EXPECT_TRUE(none.childrenNamed("y").empty());
}

struct XmlBadCase {
    const char* text;
    int line;
};

void PrintTo(const XmlBadCase& c, std::ostream* os) {
    *os << "line" << c.line << "_";
    // Other characters become underscores. The cast matters because isalnum is undefined for
    // negative char values.
    for (const char* p = c.text; *p; ++p)
        *os << (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
}

class XmlParseErrorTest : public ::testing::TestWithParam<XmlBadCase> {};

TEST_P(XmlParseErrorTest, CarriesLineAndColumn) {
    try {
        XmlDocument::parse(GetParam().text);
        // Reached only if parse returns normally, which would mean the malformed text was
        // accepted.
        FAIL() << "parsed " << GetParam().text;
    } catch (const XmlParseError& e) {
        EXPECT_EQ(e.line(), GetParam().line);
        EXPECT_GE(e.column(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Malformed, XmlParseErrorTest,
                         ::testing::Values(XmlBadCase{"", 1}, XmlBadCase{"<a>\n<b></a>", 2}, XmlBadCase{"<a>\n\n&undefined;</a>", 3},
                                           XmlBadCase{"<a></a><b/>", 1}, XmlBadCase{"no xml", 1}));

TEST(XmlDocument, ExternalEntitiesAreNotLoaded) {
    auto doc = XmlDocument::parse("<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>x&e;y</a>");
    EXPECT_EQ(doc->root().text().find("root:"), std::string::npos);
}

// The 1000 tags are properly closed, so depth is the sole reason for a refusal.
TEST(XmlDocument, DeepNestingIsRefused) {
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "<a>";
    for (int i = 0; i < 1000; ++i)
        text += "</a>";
    EXPECT_THROW(XmlDocument::parse(text), XmlParseError);
}

} // namespace
} // namespace modcatalog
