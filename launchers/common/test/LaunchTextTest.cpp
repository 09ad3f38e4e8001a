/*
 * Checks the text helpers and the file search that the launchers share, mostly through tables of
 * inputs and expected results. The search tests build real folders in a scratch folder and pass
 * the list as an argument, so the process's own PATH plays no part.
 */
#include "launchers/common/LaunchText.h"
#include "launchers/common/SearchPath.h"

#include "LaunchTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarnel::launchers {
namespace {

TEST(LaunchText, SplitAtBlanksMakesNoEmptyWords) {
    struct Case { std::string text; std::vector<std::string> words; };
    const Case cases[] = {
        {"java -Xmx256m", {"java", "-Xmx256m"}},
        {"  java   -Xmx1m  ", {"java", "-Xmx1m"}},
        {"", {}},
        {"   ", {}},
        {"one", {"one"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaunchText::splitAtBlanks(c.text), c.words) << '"' << c.text << '"';
}

TEST(LaunchText, CaseInsensitiveComparisons) {
    EXPECT_TRUE(LaunchText::equalsNoCase("-JSWAT", "-jswat"));
    // Equality covers the whole word, so a trailing blank makes a difference.
    EXPECT_FALSE(LaunchText::equalsNoCase("-jswat ", "-jswat"));
    EXPECT_TRUE(LaunchText::startsWithNoCase("-TONE HANDxyz", "-tone hand"));
    // A text shorter than the prefix does not match, even though it agrees as far as it goes.
    EXPECT_FALSE(LaunchText::startsWithNoCase("-tone", "-tone hand"));
}

TEST(SearchPath, FindsAlongThePathInOrderAndStopsAtAnEmptyEntry) {
    test::ScratchFolder scratch;
    std::filesystem::create_directories(scratch.path() / "a");
    std::filesystem::create_directories(scratch.path() / "b");
    // Each file exists in one folder only, so the result shows which folder was reached.
    std::ofstream(scratch.file("b/tool")) << "x";
    std::ofstream(scratch.file("a/other")) << "x";
    std::string a = scratch.file("a"), b = scratch.file("b");
    struct Case { std::string path; std::string name; std::string found; };
    // The second case shows that a folder already ending in '/' gets no second one. In the third,
    // "tool" does exist in b, but the empty entry between the colons ends the search before it.
    const Case cases[] = {
        {a + ":" + b, "tool", b + "/tool"},
        {a + "/:" + b + "/", "other", a + "/other"},
        {a + "::" + b, "tool", ""},
        {a, "tool", ""},
        {a + ":" + b, "missing", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SearchPath::find(c.name, c.path.c_str()), c.found) << c.path << " " << c.name;
    // Without a list only the name itself is tried, relative to the current folder.
    EXPECT_EQ(SearchPath::find("tool", nullptr), "");
}

TEST(SearchPath, FolderWithSeparator) {
    EXPECT_EQ(SearchPath::folderWithSeparator("/opt/kov/toolrun"), "/opt/kov/");
    EXPECT_EQ(SearchPath::folderWithSeparator("/toolrun"), "/");
    EXPECT_EQ(SearchPath::folderWithSeparator("toolrun"), "");
}

} // namespace
} // namespace tarnel::launchers
