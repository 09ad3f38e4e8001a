/*
 * Runs the XML helpers on small documents given as strings: reading booleans, folding text and
 * inserting option values, refusing child tags, and building error messages with file and line.
 * parse() makes the NodeInfo that the readers take, while the exception tests also start from
 * plain text such as the diagnostics of parseXmlDocument. XmlTextTest uses the process-wide
 * profile option set and empties it after each test.
 */
#include "module/XmlHelpers.h"

#include "module/NodeInfo.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <sstream>

#include <wx/init.h>
#include <wx/log.h>

namespace tarnel::testing {
namespace {

NodeInfo parse(const std::string& xml, const std::string& path = "etc/interface.conf") {
    // Being static, it sets up wxWidgets at the first call and keeps it up until the program ends.
    static wxInitializer initializer;
    // Shared ownership is handed on to the NodeInfo, because the root element belongs to the
    // document and is used after this function returns.
    auto document = std::make_shared<wxXmlDocument>();
    auto stream = std::make_shared<std::istringstream>(xml);
    std::string diagnostics;
    EXPECT_TRUE(parseXmlDocument(*document, *stream, diagnostics)) << diagnostics;
    return NodeInfo(document, stream, path, document->GetRoot(), std::any());
}

struct BoolCase {
    std::string content;
    bool defaultValue;
    int expected; // 0 false, 1 true, -1 "Bad boolean value."
};

// GoogleTest prints parameters through this function; the brackets make empty and blank contents
// visible.
void PrintTo(const BoolCase& c, std::ostream* out) {
    *out << "[" << c.content << "]";
}

class ReadXmlBoolTest : public ::testing::TestWithParam<BoolCase> {};

TEST_P(ReadXmlBoolTest, ReadsTheBooleanOfTheText) {
    const BoolCase& c = GetParam();
    NodeInfo node = parse("<v>" + c.content + "</v>");
    if (c.expected < 0) {
        // Written out instead of EXPECT_THROW so that the message can be checked as well.
        try {
            readXmlBool(node, c.defaultValue);
            FAIL() << "no exception for " << c.content;
        } catch (const BadXmlDataException& error) {
            EXPECT_EQ(error.getText(), "Bad boolean value.");
        }
    } else {
        EXPECT_EQ(readXmlBool(node, c.defaultValue), c.expected == 1);
    }
}

// The word may stand anywhere in the text, so "untrue" reads as true, but its case counts: "True"
// is an error. A '!' negates and two cancel out, so "!!false" is false. Empty or blank text gives
// the default. Where a word decides, the default is the opposite of the expected value, so
// returning the default by mistake would fail.
INSTANTIATE_TEST_SUITE_P(Texts, ReadXmlBoolTest,
                         ::testing::Values(BoolCase{"true", false, 1}, BoolCase{" true ", false, 1},
                                           BoolCase{"untrue", false, 1}, BoolCase{"yes true", false, 1},
                                           BoolCase{"false", true, 0}, BoolCase{"!true", true, 0},
                                           BoolCase{"!!false", true, 0}, BoolCase{"!false", false, 1},
                                           BoolCase{"!", false, -1}, BoolCase{"True", false, -1},
                                           BoolCase{"", true, 1}, BoolCase{"", false, 0},
                                           BoolCase{"   ", true, 1}));

class XmlTextTest : public RecordingServicesFixture {
protected:
    // Options added to the profile set would otherwise still be there for later tests.
    void TearDown() override { OptionSet::getProfileSet().clear(); }
};

TEST_F(XmlTextTest, FoldsEachTextNodeAndInsertsUseValues) {
    EXPECT_EQ(readXmlText(parse("<v>  a\n   b  </v>"), ""), "a b");
    // A use element without a name inserts the second argument.
    EXPECT_EQ(readXmlText(parse("<v><use/></v>"), "x"), "x");

    // A name no other test of this program defines in the global set, which
    // is searched first.
    std::shared_ptr<Option> sample(createOption("string", "xml-text-sample"));
    sample->setFromText("demo");
    OptionSet::getProfileSet().addOption(sample);
    // With a name it inserts that option's text: "p", "demo" and "q" are joined without blanks.
    EXPECT_EQ(readXmlText(parse("<v>p<use name=\"xml-text-sample\"/>q</v>"), ""), "pdemoq");
    EXPECT_EQ(readXmlText(parse("<v>x <use/> y</v>"), "1"), "x1y") << "blanks next to a use element are lost";
    // Comments and other child elements add nothing to the result.
    EXPECT_EQ(readXmlText(parse("<v>a<!-- note --><b>ignored</b>c</v>"), ""), "ac");
}

TEST_F(XmlTextTest, UseOfAnUnknownOptionFails) {
    EXPECT_THROW(readXmlText(parse("<v><use name=\"no-such-option\"/></v>"), ""), OptionNotFoundException);
}

TEST(XmlTextOnlyTest, AcceptsTextAndUseElementsOnly) {
    EXPECT_NO_THROW(checkXmlTextOnly(parse("<v>text<use name=\"x\"/></v>")));
    // Even a comment counts as a child here, although readXmlText passes over it.
    for (const char* xml : {"<description><b/></description>", "<description><!-- c --></description>"}) {
        try {
            checkXmlTextOnly(parse(xml));
            FAIL() << xml;
        } catch (const BadXmlDataException& error) {
            EXPECT_EQ(error.getText(), "<description> tag cannot have child tags.");
        }
    }
}

TEST(BadXmlDataExceptionTest, NamesTheFileAndTheTrueLineOfTheElement) {
    NodeInfo root = parse("<root>\n\n  <bad/>\n</root>", "/d/tarnel.dat#etc/interface.conf");
    NodeInfo bad(root, root.element->GetChildren());
    BadXmlDataException error(bad, "Unknown tag <bad>");
    EXPECT_EQ(error.getLine(), 3);
    EXPECT_EQ(error.getMessage(), "Unknown tag <bad> at\n/d/tarnel.dat#etc/interface.conf:3");
    BadXmlDataException onFirstLine(root, "x");
    EXPECT_EQ(onFirstLine.getLine(), 1);
}

struct CleanCase {
    std::string text;
    std::string message;
};

void PrintTo(const CleanCase& c, std::ostream* out) {
    *out << c.text;
}

class BadXmlDataCleaningTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(BadXmlDataCleaningTest, CleansTheLoadersText) {
    BadXmlDataException error("etc/interface.conf", 0, GetParam().text);
    EXPECT_EQ(error.getMessage(), GetParam().message);
    // Exceptions may be copied when thrown, so a copy must keep the finished message.
    BadXmlDataException copy(error);
    EXPECT_EQ(copy.getMessage(), GetParam().message);
}

// One leading "Error: " is removed, so "Error: Error: x" keeps the second. A closing "at line N"
// moves into the file:line part and replaces the 0 passed in; blanks around the number do no harm.
// A number too large for an int is left in the text, and the line stays 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, BadXmlDataCleaningTest,
    ::testing::Values(CleanCase{"Error: XML parsing error: 'mismatched tag' at line 7",
                                "XML parsing error: 'mismatched tag' at\netc/interface.conf:7"},
                      CleanCase{"Error: Error: x", "Error: x at\netc/interface.conf:0"},
                      CleanCase{"broken at line  12 ", "broken at\netc/interface.conf:12"},
                      // Not a number after the marker: the text stays whole.
                      CleanCase{"odd at line seven", "odd at line seven at\netc/interface.conf:0"},
                      CleanCase{"huge at line 99999999999999", "huge at line 99999999999999 at\netc/interface.conf:0"}));

TEST(ParseXmlDocumentTest, ReportsTheLibrarysTextAndRestoresTheLogTarget) {
    static wxInitializer initializer;
    // Remembered because parsing must leave the same log target active afterwards, even when it
    // fails.
    wxLog* before = wxLog::GetActiveTarget();
    wxXmlDocument document;
    std::istringstream in("<a>\n<b></a>");
    std::string diagnostics;
    EXPECT_FALSE(parseXmlDocument(document, in, diagnostics));
    EXPECT_NE(diagnostics.find("at line 2"), std::string::npos) << diagnostics;
    EXPECT_EQ(wxLog::GetActiveTarget(), before);
    // Ties the two halves together: the library's real wording must be one that the exception can
    // take the line from, turning the 0 into 2.
    BadXmlDataException error("f.conf", 0, diagnostics);
    EXPECT_EQ(error.getLine(), 2);
}

} // namespace
} // namespace tarnel::testing
