// A Java program of tests/fixtures/javaprograms run as the application
// manager inside the real tarnel program, compared with the JDK: the lines
// the program prints (standard error after the VM library's start-up) equal
// the JDK's output of the same class files, line for line, and reach the
// debug file too; the run ends as the JDK's did: a normal end (JVM Error
// 500) for exit status 0, an uncaught exception (its screen, then the run's
// end) for 1. The simulator keeps running until Exit(0).
//
// The application's folder, the JDK's output and its exit status come from
// the environment: TARNEL_JAVA_APP, TARNEL_JAVA_EXPECTED (the output; its
// status in the file beside it with ".status" appended).
#include <gtest/gtest.h>

// After the test library: the X headers define macros that clash with its names.
#include "JavaAppSession.h"

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace tarnel::test {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}

// Whether the picture holds more than one colour.
bool inked(const Picture& picture) {
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (picture.at(x, y) != picture.at(0, 0)) return true;
        }
    }
    return false;
}

const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

TEST(JavaProgramInTarnel, PrintsWhatTheJdkPrintsAndEndsAsItDid) {
    const std::string folder = variable("TARNEL_JAVA_APP"), expectedFile = variable("TARNEL_JAVA_EXPECTED");
    ASSERT_FALSE(folder.empty() || expectedFile.empty()) << "TARNEL_JAVA_APP and TARNEL_JAVA_EXPECTED name the program";
    const std::vector<std::string> expected = linesOf(testing::readFile(expectedFile));
    const int jdkStatus = std::stoi(testing::readFile(expectedFile + ".status"));

    JavaAppSession app;
    // In debug mode (the default) the VM stops at every exception it
    // reports as uncaught with a screen that waits for a key: those that
    // leave main, and also those only a handler for Throwable or a finally
    // catches. A program that ends normally runs without debug mode; for
    // one that does not, handlers for Throwable do not count, and the test
    // continues (Enter) past the screen of the exception that left main.
    JavaAppSession::Options options;
    options.jvmOptions = {jdkStatus == 0 ? "JvmDebugModeOff" : "JvmNoBreakOnThrowable"};
    ASSERT_TRUE(app.start(folder, options));
    if (jdkStatus != 0) {
        // The screen waits on the LCD until it is continued.
        ASSERT_TRUE(app.waitForLine("JVM Error 104")) << app.errors();
        EXPECT_TRUE(waitFor([&] { return inked(app.lcdPicture()); })) << "the LCD shows no screen";
        ASSERT_TRUE(app.remote("KeyDownEvent(ENTER)"));
    }
    ASSERT_TRUE(app.waitForRunEnd()) << app.errors();
    std::vector<std::string> printed = app.programLines();
    // An uncaught exception's screen lines close the program's lines.
    if (jdkStatus != 0) {
        ASSERT_GE(printed.size(), 2u) << app.errors();
        EXPECT_EQ(printed[printed.size() - 2], "JVM Error 104") << app.errors();
        EXPECT_EQ(printed.back().rfind("Uncaught: ", 0), 0u) << app.errors();
        printed.resize(printed.size() - 2);
    }
    EXPECT_EQ(printed, expected) << app.errors();
    // The debug file has each of the lines too, behind its time stamp.
    const std::string debug = app.debugFile();
    std::size_t at = 0;
    for (const std::string& line : expected) {
        at = debug.find("\t" + line + "\n", at);
        ASSERT_NE(at, std::string::npos) << "the debug file lacks \"" << line << "\"\n" << debug;
        at += line.size() + 2;
    }
    // A normal end shows screen 500; an uncaught exception ends the run
    // with result 6 (its trace line), screen 506.
    const std::vector<std::string> end = app.linesAfterTheRun();
    const std::vector<std::string> expectedEnd =
        jdkStatus == 0 ? std::vector<std::string>{"JVM Error 500"}
                       : std::vector<std::string>{"VM:RTSXv=6", "JVM Error 506", "Uncaught Exception"};
    EXPECT_EQ(std::vector<std::string>(end.begin(), end.begin() + std::min(end.size(), expectedEnd.size())), expectedEnd)
        << app.errors();
    // The start-up's number traces show their numbers (the device's
    // formatter has no 64-bit conversion).
    EXPECT_TRUE(std::regex_search(app.errors(), std::regex("\nVM:PSIDv=-?[0-9]+\n"))) << app.errors();
    EXPECT_EQ(app.exit(0), 0);
}

} // namespace
} // namespace tarnel::test
