#include "LogSourceScan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::logsources {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LoggedLine and outside the unnamed one.
void PrintTo(const LoggedLine& l, std::ostream* out) {
    *out << l.source << ':' << l.line << " \"" << l.format << '"' << (l.memory ? " memory" : "");
}

namespace {

struct Case {
    // Also becomes part of the test's name through the lambda at the end of the suite, so it must
    // be unique and hold only letters, digits and underscores.
    const char* name;
    std::string text;
    // Order counts, as the vectors are compared element by element: direct calls come first, then
    // those made through forwarders.
    std::vector<LoggedLine> found;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class LogSourceScanTest : public ::testing::TestWithParam<Case> {};

TEST_P(LogSourceScanTest, FindsTheFormatLoggedAtEachLine) {
    EXPECT_EQ(scanText(GetParam().text), GetParam().found);
}

const char* const kUnit = "const char* const kSource = \"src/kernel/Unit\";\n";

INSTANTIATE_TEST_SUITE_P(
    Calls, LogSourceScanTest,
    ::testing::Values(
        Case{"LineOfTheLineToken",
             std::string(kUnit) + "void f() {\n    LogPrint(0, kSource,\n             __LINE__, \"Creating %(ThreadId)\", 3);\n}\n",
             {{"src/kernel/Unit", 4, "Creating %(ThreadId)", false}}},
        Case{"NumberedLine", std::string(kUnit) + "::LogPrint(1, kSource, 195, \"Unsupported %d\", mode);\n",
             {{"src/kernel/Unit", 195, "Unsupported %d", false}}},
        Case{"LineAndFormatConstants",
             std::string(kUnit) + "constexpr int kGenericLine = 118;\nconst char kText[] = \"No call \" \"for %s\";\n"
                                  "LogPrint(0, kSource, kGenericLine, kText, n);\n",
             {{"src/kernel/Unit", 118, "No call for %s", false}}},
        Case{"LiteralSourceAndEscapes", "LogPrint(0, \"src/display/Zoom\", 7, \"a \\\"%s\\\", (b)\\t%d\", s, f(1, 2));\n",
             {{"src/display/Zoom", 7, "a \"%s\", (b)\t%d", false}}},
        Case{"MemoryLine", std::string(kUnit) + "ShowMemory(kSource, 40, \"Buffer\", p, n);\n",
             {{"src/kernel/Unit", 40, "memory", true}}},
        Case{"PostingLogger", std::string(kUnit) + "logPostingLine(m, kSource, 20, \"Posting %(EVENT)( %d )\");\n",
             {{"src/kernel/Unit", 20, "Posting %(EVENT)( %d )", false}}},
        Case{"FunctionsThatPassTheirLineOn",
             std::string(kUnit) + "void logName(int line, const char* format, const std::string& name) {\n"
                                  "    LogPrint(0, kSource, line, format, name.c_str());\n}\n"
                                  "void fatal(int line, const char* text) {\n    LogPrint(2, kSource, line, \"%s\", text);\n}\n"
                                  "void f() {\n    logName(78, \"Constructing %s\", n);\n    fatal(__LINE__, \"Bad\");\n}\n",
             {{"src/kernel/Unit", 78, "Constructing %s", false}, {"src/kernel/Unit", 10, "%s", false}}},
        Case{"ComputedPartsAreLeftOut",
             std::string(kUnit) + "LogPrint(2, source, line, \"%s\", t);\nLogPrint(0, kSource, line, \"%s\", t);\n"
                                  "LogPrint(0, kSource, __LINE__, on ? \"On\" : \"Off\");\n"
                                  "void LogPrint(int level, const char* file, int line, const char* format, ...);\n",
             {}},
        Case{"CommentsAndTextsAreNoCalls",
             std::string(kUnit) + "// LogPrint(0, kSource, 5, \"old\");\n/* LogPrint(0, kSource, 6, \"older\"); */\n"
                                  "const char* t = \"LogPrint(0, kSource, 7, \\\"text\\\")\";\n",
             {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogSourceLinesTest, WritesUnitsWithFileIdsInOrderAndLeavesOutMultiLineFormats) {
    const std::vector<LoggedLine> logged = {
        {"src/b/Second", 9, "Late %d\n", false},   {"src/a/First", 30, "memory", true},
        {"src/a/First", 4, "Early", false},        {"src/a/First", 4, "Same line again", false},
        {"src/a/First", 5, "Two\nlines", false},   {"src/c/NoId", 1, "Unknown unit", false},
    };
    const std::vector<std::string> expected = {"2 4 Early", "2 30 memory", "3 9 Late %d"};
    EXPECT_EQ(sourceLines(logged, {{"src/a/First", 2}, {"src/b/Second", 3}}), expected);
}

} // namespace
} // namespace tarnel::logsources
