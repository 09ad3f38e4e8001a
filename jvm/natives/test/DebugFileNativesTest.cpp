// The host debug-file natives through the native table: files inside the
// working folder only, handles of this VM's own table.
#include "jvm/natives/test/NativeRowTest.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarnel::jvm {
namespace {

namespace fs = std::filesystem;

// Drives the four debug-file rows with guest byte arrays and checks the outcome against the real
// file system. Rows are called by name with one word per argument: open takes a name and a write
// flag, read and write take handle, array, offset and length. A result word is read as signed
// where failure or end of file shows as -1. The fixture sets up a working folder and a sibling
// folder outside it.
const std::vector<test::NativeRowSpec> kDebugFileRows = {
    {"open", 132, 2, "word"}, {"read", 133, 4, "word"}, {"close", 134, 1, "void"}, {"write", 135, 4, "void"},
};

class DebugFiles : public test::NativeRowTest {
protected:
    DebugFiles() : NativeRowTest(kDebugFileRows) {}
    // The old folder is saved before the switch, and the new one has to exist before current_path
    // can enter it. The process id keeps parallel processes apart; remove_all clears leftovers of
    // an earlier process with the same id.
    void SetUp() override {
        NativeRowTest::SetUp();
        previous = fs::current_path();
        root = fs::temp_directory_path() / ("debug-files-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "work");
        fs::create_directories(root / "outside");
        fs::current_path(root / "work");  // the VM's working folder
    }
    void TearDown() override {
        // Leave the tree before deleting it; otherwise the process's current folder would be gone
        // and the next SetUp could not read it.
        fs::current_path(previous);
        fs::remove_all(root);
    }
    // A zero-terminated byte array of the text.
    ObjectRef name(const std::string& text) {
        // The loop does not write the extra last element, which keeps the zero a new array starts
        // with. An empty text gives one zero element.
        const ObjectRef a = array(jtype::kByte, static_cast<std::int32_t>(text.size() + 1));
        ArrayWindow w(t, a, true);
        for (std::size_t i = 0; i < text.size(); ++i) w.set(static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
        return a;
    }
    ObjectRef bytes(const std::string& text) {
        const ObjectRef a = array(jtype::kByte, static_cast<std::int32_t>(text.size()));
        ArrayWindow w(t, a, true);
        for (std::size_t i = 0; i < text.size(); ++i) w.set(static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
        return a;
    }
    std::int32_t open(const std::string& file, bool write) {
        return static_cast<std::int32_t>(word("open", {name(file), write ? 1u : 0u}));
    }
    fs::path previous, root;
};

TEST_F(DebugFiles, WrittenFileReadsBackAndEndsWithMinusOne) {
    const std::int32_t w = open("trace.txt", true);
    ASSERT_GE(w, 0);
    word("write", {static_cast<std::uint32_t>(w), bytes("xxhello"), 2, 5});
    word("close", {static_cast<std::uint32_t>(w)});

    const std::int32_t r = open("trace.txt", false);
    ASSERT_GE(r, 0);
    const ObjectRef into = array(jtype::kByte, 8);
    // The 7 bytes asked for fit the array, since 1 + 7 = 8, but the file holds 5, so the count is
    // 5.
    EXPECT_EQ(word("read", {static_cast<std::uint32_t>(r), into, 1, 7}), 5u);
    EXPECT_EQ(text(into, 1, 5), "hello");
    EXPECT_EQ(static_cast<std::int32_t>(word("read", {static_cast<std::uint32_t>(r), into, 0, 8})), -1);
    word("close", {static_cast<std::uint32_t>(r)});
}

TEST_F(DebugFiles, NamesOutsideTheWorkingFolderGiveTheInvalidHandle) {
    std::ofstream(root / "outside" / "secret.txt") << "secret";
    // The two links have names without any .. and still lead outside, one as the last part of a
    // path and one as a folder within it.
    fs::create_symlink(root / "outside" / "secret.txt", root / "work" / "link.txt");
    fs::create_symlink(root / "outside", root / "work" / "dir");
    for (const char* file : {"../x", "../outside/secret.txt", "/etc/passwd", "link.txt", "dir/secret.txt", ""}) {
        EXPECT_EQ(open(file, false), -1) << file;
        // A refused open for writing must not create or truncate the target either, which the
        // checks after the loop confirm; ../x would appear as x in root.
        EXPECT_EQ(open(file, true), -1) << file;
    }
    std::ifstream in(root / "outside" / "secret.txt");
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "secret");
    EXPECT_FALSE(fs::exists(root / "x"));
}

TEST_F(DebugFiles, HandlesThisVmDidNotOpenAreIgnored) {
    // A descriptor of the process that the table does not hold.
    const int fd = ::open((root / "outside" / "other.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const ObjectRef data = bytes("abc");
    // This test opens nothing through the rows, so whatever number is passed is foreign. The last
    // value is -1 as a word, which is what a failed open returns.
    for (std::uint32_t handle : {static_cast<std::uint32_t>(fd), 15u, 16u, 0xFFFFFFFFu}) {
        word("write", {handle, data, 0, 3});
        EXPECT_EQ(static_cast<std::int32_t>(word("read", {handle, data, 0, 3})), -1) << handle;
        word("close", {handle});
    }
    EXPECT_EQ(fs::file_size(root / "outside" / "other.txt"), 0u);
    EXPECT_EQ(::write(fd, "z", 1), 1);  // still open: the close row left it alone
    ::close(fd);
}

TEST_F(DebugFiles, AnOpenFileIsExclusive) {
    const std::int32_t w = open("locked.txt", true);
    ASSERT_GE(w, 0);
    EXPECT_EQ(open("locked.txt", false), -1);
    EXPECT_EQ(open("locked.txt", true), -1);
    word("close", {static_cast<std::uint32_t>(w)});
    const std::int32_t r = open("locked.txt", false);
    EXPECT_GE(r, 0);
    word("close", {static_cast<std::uint32_t>(r)});
}

TEST_F(DebugFiles, BadArraysAndRanges) {
    const std::int32_t w = open("range.txt", true);
    ASSERT_GE(w, 0);
    const auto h = static_cast<std::uint32_t>(w);
    const ObjectRef data = bytes("abc");
    // The array data has 3 elements, so offset 2 with length 2 would end at 4. Offset 0xFFFFFFFF
    // is -1 when signed, and its 32-bit sum with length 1 wraps to 0, so a check of the sum alone
    // would let it through.
    struct Case {
        const char* row;
        std::vector<std::uint32_t> args;
        const char* raised;
    } cases[] = {
        {"open", {0, 0}, "NullPointerException"},
        {"open", {array(jtype::kInt, 3), 0}, "IllegalArgumentException"},
        {"write", {h, 0, 0, 1}, "NullPointerException"},
        {"write", {h, data, 2, 2}, "ArrayIndexOutOfBoundsException"},
        {"write", {h, data, 0xFFFFFFFF, 1}, "ArrayIndexOutOfBoundsException"},
        {"read", {h, data, 0, 0x7FFFFFFF}, "ArrayIndexOutOfBoundsException"},
    };
    for (const Case& c : cases) EXPECT_EQ(raised(c.row, c.args), c.raised) << c.row;
    word("close", {h});
    EXPECT_EQ(fs::file_size(root / "work" / "range.txt"), 0u);
}

} // namespace
} // namespace tarnel::jvm
