// Reading archives whose member names are longer than any fixed buffer.
#include "ZipArchive.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace tarnel {
namespace {

// A member stored under a name of `length` bytes or a little more: folders
// of 200 characters down to a file "member.txt".
std::string longMemberName(std::size_t length) {
    std::string name;
    char letter = 'a';
    while (name.size() + 11 < length) {
        name += std::string(200, letter++) + "/";
    }
    return name + "member.txt";
}

class MemberNameLongerThanTheNameBuffer : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override {
        name = longMemberName(GetParam());
        folder.write("content/" + name, "long-named bytes");
        folder.write("content/short.txt", "short");
        const std::string command = "cd '" + folder.path() + "content' && zip -q -r ../long-names.zip .";
        ASSERT_EQ(std::system(command.c_str()), 0);
        archive = folder.path() + "long-names.zip";
    }

    testing::TemporaryFolder folder;
    std::string name;
    std::string archive;
};

TEST_P(MemberNameLongerThanTheNameBuffer, IsListedWholeAndReadable) {
    ASSERT_GE(name.size(), GetParam());
    auto names = ZipArchive::memberNames(archive);
    ASSERT_TRUE(names.has_value());
    EXPECT_NE(std::find(names->begin(), names->end(), name), names->end());
    EXPECT_EQ(ZipArchive::findFile(archive, name), name);
    EXPECT_EQ(ZipArchive::read(archive, name), "long-named bytes");
    EXPECT_EQ(ZipArchive::read(archive, "short.txt"), "short");
    EXPECT_TRUE(ZipArchive::isDirectory(archive, name.substr(0, 200)));
}

// Around minizip's own lookup limit (256), the old buffer (1024) and far
// beyond both.
INSTANTIATE_TEST_SUITE_P(Lengths, MemberNameLongerThanTheNameBuffer,
                         ::testing::Values(std::size_t{300}, std::size_t{1024}, std::size_t{1100},
                                           std::size_t{3000}));

} // namespace
} // namespace tarnel
