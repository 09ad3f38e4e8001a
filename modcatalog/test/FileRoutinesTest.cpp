/*
 * Checks the lookup of files by name without regard to case, on folders created for each test.
 * FolderIndex remembers a folder's names and reads them again once the folder has changed;
 * getFullPath uses it, or reads folders itself, to turn a path into its real spelling level by
 * level.
 */
#include "modcatalog/Libraries/LoaderLib/FileRoutines.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace modcatalog {
namespace {

using test::TempDir;

TEST(FolderIndex, FindsNamesWithoutRegardToCase) {
    TempDir dir;
    dir.write("Mixed.COD", "x");
    dir.write("b.cod", "x");
    // Needs a file system that tells the two spellings apart. B comes before b in byte order.
    dir.write("B.cod", "x");
    FolderIndex index;
    std::string found;
    ASSERT_TRUE(index.find(dir.path().string(), "mixed.cod", found));
    EXPECT_EQ(found, "Mixed.COD");
    ASSERT_TRUE(index.find(dir.path().string(), "b.COD", found));
    EXPECT_EQ(found, "B.cod") << "the first in byte order among equal names";
    EXPECT_FALSE(index.find(dir.path().string(), "absent.cod", found));
    EXPECT_FALSE(index.find(dir.file("no-such-folder"), "a", found));
}

TEST(FolderIndex, AFolderThatChangedIsReadAgain) {
    TempDir dir;
    dir.write("first.cod", "x");
    FolderIndex index;
    std::string found;
    // This failed lookup makes the index read the folder before the second file exists.
    EXPECT_FALSE(index.find(dir.path().string(), "SECOND.cod", found));
    // A later modification time of the folder, as a file added a moment later has.
    dir.write("Second.cod", "x");
    test::fs::last_write_time(dir.path(), test::fs::last_write_time(dir.path()) + std::chrono::seconds(2));
    ASSERT_TRUE(index.find(dir.path().string(), "SECOND.cod", found));
    EXPECT_EQ(found, "Second.cod");
}

TEST(FileRoutines, FullPathMatchesEachLevelThroughTheIndex) {
    TempDir dir;
    dir.write("Sub/Module.cod", "x");
    FolderIndex index;
    std::string full;
    // A backslash separates levels just as a slash does, and the result is written with slashes.
    ASSERT_TRUE(getFullPath(dir.file("sub\\MODULE.cod"), full, &index));
    EXPECT_EQ(full, dir.file("Sub/Module.cod"));
    ASSERT_TRUE(getFullPath(dir.file("SUB/module.COD"), full));
    EXPECT_EQ(full, dir.file("Sub/Module.cod")) << "without an index each folder is read once per call";
}

} // namespace
} // namespace modcatalog
