#include "ConfigTestSupport.h"

#include <gtest/gtest.h>

namespace tarnel::testing {
namespace {

TEST(NodeInfoTest, ChildHandleKeepsItsDocumentAfterEveryOtherHandleIsGone) {
    std::unique_ptr<NodeInfo> child;
    {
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

    NodeInfo marked(*root, root->element->GetChildren(), std::string("value text"));
    EXPECT_EQ(replacementText(marked), "value text");
}

TEST(NodeInfoTest, AskingForTheMarkerOfANodeWithoutOneIsAProgrammingError) {
    NodeInfoPtr root = parseXml("<root/>", "/p.conf");
    root->extra = false;
    EXPECT_THROW(allowsDefinitions(*root), std::bad_any_cast);
}

} // namespace
} // namespace tarnel::testing
