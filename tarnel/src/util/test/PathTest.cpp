/*
 * Checks how a Path is parsed, compared, listed and used for file operations, by matching its
 * text, file contents and exception messages against expected values. The first tests work on text
 * alone: they set a current path, build a Path from a string and read the normalised form, so the
 * named files need not exist. The PathFiles tests run in a temporary folder with a real zip
 * archive, where the part after '#' names a member. The current-path stack outlives a single test,
 * so a test that changes it must put it back. Two tests fork a child that stalls during a
 * replacement, to see how the next replacement treats its temporary file.
 */
#include "util/Path.h"

#include "RecordingServices.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// Keeps the current-path stack as it was found.
class CurrentPathScope {
public:
    // A relative path is resolved when the Path is made, so Paths that should start from this
    // folder must be built while the scope is alive.
    explicit CurrentPathScope(const std::string& folder) { Path::pushCurrentPath(folder); }
    // Takes off a single entry. Code inside the scope that pushes more must pop its own entries
    // first, or this removes the wrong one.
    ~CurrentPathScope() { Path::popCurrentPath(); }
};

// One row of the table: `text`, parsed while `current` is the current path, must give `result`.
// With current "/sim/tarnel.dat#etc", the text "../x.conf" drops "etc" and gives
// "/sim/tarnel.dat#x.conf".
struct ResolveCase {
    const char* current;
    const char* text;
    const char* result;
};

class PathResolves : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(PathResolves, AgainstTheCurrentPath) {
    CurrentPathScope scope(GetParam().current);
    EXPECT_EQ(Path(GetParam().text).text(), GetParam().result) << GetParam().text;
}

// The rows fix these rules. Backslashes and runs of separators become a single '/', and the
// "file:" and "zip:" prefixes are dropped. A path that ends in "." or ".." names a folder and
// keeps a final '/': "/a/b/.." gives "/a/". Two dots step up when they start a segment, even with
// text after them, so "/a/b/..x" gives "/a/x", while "a..b" stays a name. At an archive's root,
// ".." leaves the archive for the folder that holds it. A text starting with '#' begins at the
// root of the current archive.
INSTANTIATE_TEST_SUITE_P(
    Table, PathResolves,
    ::testing::Values(ResolveCase{"/sim", "", "/sim/"}, ResolveCase{"/sim", "file:", "/sim/"},
                      ResolveCase{"/x", "/sim//data\\\\x", "/sim/data/x"},
                      ResolveCase{"/x", "///server/share", "/server/share"},
                      ResolveCase{"/x", "/sim/tarnel.dat/#/etc/menu.conf", "/sim/tarnel.dat#etc/menu.conf"},
                      ResolveCase{"/x", "\\sim\\tarnel.dat\\#\\etc\\menu.conf", "/sim/tarnel.dat#etc/menu.conf"},
                      ResolveCase{"/x", "file:/sim/tarnel.dat#zip:etc/menu.conf", "/sim/tarnel.dat#etc/menu.conf"},
                      ResolveCase{"/x", "/a/b/../c", "/a/c"}, ResolveCase{"/x", "/a/b/../../c", "/c"},
                      ResolveCase{"/x", "/a/b/..", "/a/"}, ResolveCase{"/x", "/a..b/c", "/a..b/c"},
                      ResolveCase{"/x", "/a/b/..x", "/a/x"}, ResolveCase{"/x", "/a/./b/.", "/a/b/"},
                      ResolveCase{"/sim/tarnel.dat#res", "#etc\\menu.conf", "/sim/tarnel.dat#etc/menu.conf"},
                      ResolveCase{"/sim/tarnel.dat#etc", "profile\\x.conf", "/sim/tarnel.dat#etc/profile/x.conf"},
                      ResolveCase{"/sim/tarnel.dat#etc", "../x.conf", "/sim/tarnel.dat#x.conf"},
                      ResolveCase{"/sim/tarnel.dat#", "../tarnel-a.conf", "/sim/tarnel-a.conf"},
                      // A leading separator is a host path, also inside an archive folder.
                      ResolveCase{"/sim/tarnel.dat#etc", "/etc/x.conf", "/etc/x.conf"},
                      ResolveCase{"/sim", "x.conf", "/sim/x.conf"}, ResolveCase{"/sim/bin", "..", "/sim/"},
                      ResolveCase{"/sim/bin", ".", "/sim/bin/"}, ResolveCase{"/sim/bin", "./a/../b", "/sim/bin/b"},
                      ResolveCase{"/sim", "\\tmp\\x", "/tmp/x"},
                      ResolveCase{"/sim", "data.zip#a\\b", "/sim/data.zip#a/b"}));

// One row of text that must be refused: `message` is the exact text of the exception when `text`
// is parsed with `current` as the current path.
struct MalformedCase {
    const char* current;
    const char* text;
    const char* message;
};

class PathRejects : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(PathRejects, WithTheMessage) {
    CurrentPathScope scope(GetParam().current);
    // Starts with a valid value so that the last check can tell whether a refused assignment left
    // the old path untouched.
    Path path("/kept");
    try {
        path = GetParam().text;
        FAIL() << "accepted " << GetParam().text;
    } catch (const MalformedPathException& e) {
        EXPECT_EQ(e.getMessage(), GetParam().message);
    }
    EXPECT_EQ(path.text(), "/kept");
}

// In "/a/../../c" the first ".." removes "a" and the second finds nothing left to remove. The '#'
// row fails because "/sim" has no archive whose root the text could start from.
INSTANTIATE_TEST_SUITE_P(
    Table, PathRejects,
    ::testing::Values(MalformedCase{"/x", "/a/../../c", "Too many ..s in path."},
                      MalformedCase{"/x", "/..", "Too many ..s in path."},
                      MalformedCase{"/sim", "#etc/menu.conf",
                                    "Cannot use an absolute local path when the current path is not virtual."}));

TEST(PathStack, SetPushAndPop) {
    Path bottom = Path::currentPath();
    Path::setCurrentPath("/sim");
    EXPECT_EQ(Path::currentPath().text(), "/sim/");
    // A folder given with its final '/' must not get a second one; the call before shows that a
    // missing one is added.
    Path::setCurrentPath("/sim/");
    EXPECT_EQ(Path::currentPath().text(), "/sim/");
    // An archive root ends in '#', which already marks it as a folder, so no '/' is added here.
    Path::pushCurrentPath("/sim/tarnel.dat#");
    EXPECT_EQ(Path::currentPath().text(), "/sim/tarnel.dat#");
    Path made("etc/menu.conf");
    Path::popCurrentPath();
    EXPECT_EQ(made.text(), "/sim/tarnel.dat#etc/menu.conf"); // made once, kept
    Path::popCurrentPath();                                  // the bottom entry stays
    EXPECT_EQ(Path::currentPath().text(), "/sim/");
    // Popping cannot undo setCurrentPath on the bottom entry, so the starting path is put back by
    // hand. Without this, later tests in the same process would start from "/sim/".
    Path::setCurrentPath(bottom.text());
    EXPECT_EQ(Path().text(), "/");
}

TEST(PathText, Parts) {
    // The directory runs up to and including the last '/' or '#', and a path that ends there has
    // "." as its file name. The extension starts after the last dot, so "x.tar.gz" splits into
    // "x.tar" and "gz", and ".cfg" has an empty base name.
    struct {
        const char* text;
        const char* directory;
        const char* fileName;
        const char* baseName;
        const char* extension;
    } const cases[] = {
        {"/sim/", "/sim/", ".", "", ""},
        {"/sim/tarnel.dat#", "/sim/tarnel.dat#", ".", "", ""},
        {"/sim/x.tar.gz", "/sim/", "x.tar.gz", "x.tar", "gz"},
        {"/sim/.cfg", "/sim/", ".cfg", "", "cfg"},
        {"/sim/tarnel.dat#etc/menu.conf", "/sim/tarnel.dat#etc/", "menu.conf", "menu", "conf"},
    };
    for (const auto& c : cases) {
        Path path(c.text);
        EXPECT_EQ(path.getDirectory(), c.directory) << c.text;
        EXPECT_EQ(path.getFileName(), c.fileName) << c.text;
        EXPECT_EQ(path.getBaseName(), c.baseName) << c.text;
        EXPECT_EQ(path.getExtension(), c.extension) << c.text;
    }
    Path member("/sim/tarnel.dat#etc/menu.conf");
    EXPECT_TRUE(member.isVirtual());
    EXPECT_EQ(member.getLocalPart(), "/sim/tarnel.dat");
    // The '#' belongs to the archive part and not to the local part, so the two parts joined give
    // the whole text back.
    EXPECT_EQ(member.getArchivePart(), "#etc/menu.conf");
    Path local("/sim/x");
    EXPECT_FALSE(local.isVirtual());
    EXPECT_EQ(local.getLocalPart(), "/sim/x");
    EXPECT_EQ(local.getArchivePart(), "");
    EXPECT_EQ(Path::toUrl("/sim/tarnel.dat#etc"), "file:/sim/tarnel.dat#zip:etc");
    // Parsing removes the prefixes that toUrl adds, so a path survives the round trip unchanged.
    EXPECT_EQ(Path(Path::toUrl(member.text())).text(), member.text());
}

TEST(PathText, AppendAndCompare) {
    Path a("/a");
    // Appending joins the texts without putting a separator between them, unlike resolving against
    // a folder. The joined text is then normalised: "\\b" brings its own separator, and the '/'
    // right after '#' is dropped.
    EXPECT_EQ((a + "b").text(), "/ab");
    EXPECT_EQ((a + "\\b").text(), "/a/b");
    EXPECT_EQ((a + "").text(), "/a");
    EXPECT_EQ((Path("/sim/tarnel.dat#") + "/etc/command-line.conf").text(), "/sim/tarnel.dat#etc/command-line.conf");
    // Equality ignores a final '/' on either side but respects case.
    EXPECT_TRUE(Path("/a/") == Path("/a"));
    EXPECT_TRUE(Path("/a") == Path("/a/"));
    EXPECT_FALSE(Path("/A") == Path("/a"));
    EXPECT_FALSE(Path("/a/b") == Path("/a"));
}

TEST(PathText, RelativePath) {
    // The argument is taken as a file, and the result leads from the folder that holds it. Shared
    // leading folders fall away, so from "/sim/b.conf" what remains is "etc/a.conf".
    EXPECT_EQ(Path("/sim/etc/a.conf").getRelativePath(Path("/sim/b.conf")), "etc/a.conf");
    EXPECT_EQ(Path("/sim/a.conf").getRelativePath(Path("/sim/etc/b.conf")), "../a.conf");
    // Inside one archive the same counting applies: leaving "gui" and "res" takes two steps up
    // before "etc/a.conf".
    EXPECT_EQ(Path("/sim/tarnel.dat#etc/a.conf").getRelativePath(Path("/sim/tarnel.dat#res/gui/x")),
              "../../etc/a.conf");
}

TEST(PathText, StreamsLineByLine) {
    CurrentPathScope scope("/sim");
    // Each extraction takes a line without its newline and parses it like any other text, so the
    // first line is resolved against "/sim" and the second, being absolute, is not.
    std::istringstream in("x.conf\n/abs/y\n");
    Path first;
    Path second;
    in >> first >> second;
    EXPECT_EQ(first.text(), "/sim/x.conf");
    EXPECT_EQ(second.text(), "/abs/y");
    std::ostringstream out;
    out << first;
    EXPECT_EQ(out.str(), "/sim/x.conf");
}

TEST(Wildcard, Table) {
    // '*' also matches nothing, which is why "tarnel-.conf" passes while "tarnel.conf" lacks the
    // required '-'. '?' stands for exactly one character, brackets have no special meaning, and
    // case counts.
    struct {
        const char* name;
        const char* pattern;
        bool matches;
    } const cases[] = {
        {"tarnel-a.conf", "tarnel-*.conf", true}, {"tarnel-.conf", "tarnel-*.conf", true},
        {"tarnel.conf", "tarnel-*.conf", false},  {"a.conf", "?.conf", true},
        {"ab.conf", "?.conf", false},             {"[x]", "[x]", true},
        {"x", "[x]", false},                      {"anything", "*", true},
        {"", "*", true},                          {"abc", "a*c*", true},
        {"aXbXc", "a*b*c", true},                 {"Menu.conf", "menu.conf", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchesWildcard(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
    }
}

// A temporary folder with a few files and a data archive made by zip.
class PathFiles : public testing::RecordingServicesFixture {
protected:
    void SetUp() override {
        folder.write("content/etc/menu.conf", "menu");
        folder.write("content/etc/global-options.conf", "global");
        folder.write("content/etc/profile/zephra-classic.conf", "profile");
        folder.write("content/etc/Notes.TXT", "notes");
        folder.write("content/res/gui/main.xrc", "layout");
        // zip runs inside "content" so that member names begin with "etc/" and "res/" instead of
        // the temporary folder's path. -r takes in the subfolders.
        std::string command = "cd '" + dir + "/content' && zip -q -r ../tarnel.dat etc res";
        // These tests need the zip command. If it is missing or fails, the fatal assertion ends
        // the set-up and the test body is not run.
        ASSERT_EQ(std::system(command.c_str()), 0);
        archive = dir + "/tarnel.dat";
        // Ten bytes of known content, so the tests can work out sizes after an append: 10 plus 5
        // gives 15.
        folder.write("local.conf", "0123456789");
    }

    static void write(const std::string& file, const std::string& bytes) {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string readAll(std::istream& in) { return std::string(std::istreambuf_iterator<char>(in), {}); }

    // Runs the action and returns the message of an exception of type E. A normal return yields a
    // marker text, so a comparison fails readably; an exception of another type is not caught and
    // fails the test by itself.
    template <typename E>
    static std::string messageOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const E& e) {
            return e.getMessage();
        }
        return "(nothing thrown)";
    }

    // Collects the matches as a set, so tests do not depend on the order in which a folder is
    // listed. A duplicate match would go unnoticed here.
    std::set<std::string> globbed(const std::string& pattern) {
        std::set<std::string> found;
        // A default-constructed iterator serves as the end. A glob without matches equals it at
        // once, so the loop body does not run and the set stays empty.
        for (PathIterator it = Path(pattern).glob(); !(it == PathIterator()); ++it) {
            found.insert(it->text());
        }
        return found;
    }

    // Must stay declared before `dir`, whose initialiser reads it: members are initialised in the
    // order of declaration.
    testing::TemporaryFolder folder{"tarnel-path-"};
    // The folder's path without the final '/'.
    std::string dir = folder.path().substr(0, folder.path().size() - 1);
    // Filled in by SetUp once zip has succeeded.
    std::string archive;
};

TEST_F(PathFiles, ReadsAnArchiveMember) {
    Path member(archive + "#etc\\menu.conf");
    EXPECT_EQ(member.text(), archive + "#etc/menu.conf");
    EXPECT_TRUE(member.isFile());
    EXPECT_FALSE(member.isDirectory());
    EXPECT_EQ(readAll(*Path::openInputStream(member)), "menu");
    // Names match regardless of case.
    EXPECT_EQ(readAll(*Path::openInputStream(Path(archive + "#ETC/notes.txt"))), "notes");
    CurrentPathScope scope(archive + "#res");
    // The leading '#' goes back to the archive's root, so the current folder "res" plays no part;
    // the next path has no '#' and is looked up below "res".
    EXPECT_EQ(readAll(*Path::openInputStream(Path("#etc/global-options.conf"))), "global");
    EXPECT_EQ(readAll(*Path::openInputStream(Path("gui/main.xrc"))), "layout");
}

TEST_F(PathFiles, ArchiveFoldersAndMissingMembers) {
    // The root, a folder without a final '/' and one with it are all recognised. A missing member
    // or a missing archive answers false instead of throwing.
    EXPECT_TRUE(Path(archive + "#").isDirectory());
    EXPECT_TRUE(Path(archive + "#etc").isDirectory());
    EXPECT_TRUE(Path(archive + "#etc/profile/").isDirectory());
    EXPECT_FALSE(Path(archive + "#etc/").isFile());
    EXPECT_FALSE(Path(archive + "#nothing").isDirectory());
    EXPECT_FALSE(Path(dir + "/missing.dat#etc").isDirectory());

    Path missing(archive + "#etc/missing.conf");
    // Opening tells the two failures apart: a name that is absent and a name that is a folder have
    // different messages.
    EXPECT_EQ(messageOf<FileNotFoundException>([&] { Path::openInputStream(missing); }),
              "The path " + missing.text() + " does not exist");
    Path folder(archive + "#etc/profile");
    EXPECT_EQ(messageOf<FileNotFoundException>([&] { Path::openInputStream(folder); }),
              "The path " + folder.text() + " is a directory, when a file was expected.");
    EXPECT_EQ(messageOf<FileNotFoundException>([&] { Path(archive + "#etc/menu.conf").requireDirectory(); }),
              "The path " + archive + "#etc/menu.conf is a file, when a directory was expected.");
}

TEST_F(PathFiles, GlobListsMembersDirectlyInsideAFolder) {
    // '*' does not reach into subfolders, so "profile/zephra-classic.conf" is left out, and
    // Notes.TXT fails the pattern.
    EXPECT_EQ(globbed(archive + "#etc/*.conf"),
              (std::set<std::string>{archive + "#etc/menu.conf", archive + "#etc/global-options.conf"}));
    // A subfolder is listed as one entry, without a final '/', next to the files.
    EXPECT_EQ(globbed(archive + "#etc/*"),
              (std::set<std::string>{archive + "#etc/menu.conf", archive + "#etc/global-options.conf",
                                     archive + "#etc/Notes.TXT", archive + "#etc/profile"}));
    EXPECT_EQ(globbed(archive + "#etc/profile/*.conf"),
              (std::set<std::string>{archive + "#etc/profile/zephra-classic.conf"}));
    EXPECT_EQ(globbed(archive + "#*"), (std::set<std::string>{archive + "#etc", archive + "#res"}));
    EXPECT_TRUE(Path(archive + "#etc/tarnel-*.conf").glob() == PathIterator());
}

TEST_F(PathFiles, GlobListsLocalFolders) {
    EXPECT_EQ(globbed(dir + "/*.conf"), (std::set<std::string>{dir + "/local.conf"}));
    EXPECT_EQ(globbed(dir + "/*"),
              (std::set<std::string>{dir + "/local.conf", dir + "/tarnel.dat", dir + "/content"}));
    EXPECT_TRUE(Path(dir + "/tarnel-*.conf").glob() == PathIterator());
    // A folder that does not exist gives an empty listing, not an exception.
    EXPECT_TRUE(Path(dir + "/missing/*").glob() == PathIterator());
}

TEST_F(PathFiles, IteratorsShareTheirList) {
    PathIterator first = Path(dir + "/*").glob();
    // The copy has a position of its own. The folder holds three entries, "content", "local.conf"
    // and "tarnel.dat", so three increments bring the copy to the end while `first` stays where it
    // was.
    PathIterator copy = first;
    ++copy;
    EXPECT_FALSE(first == copy);
    ++copy;
    ++copy;
    EXPECT_TRUE(copy == PathIterator());
    EXPECT_TRUE(PathIterator() == copy);
    // After the copy has run out, `first` must still give a path; rfind with position 0 tests
    // whether that path starts with `dir`.
    EXPECT_EQ(first->text().rfind(dir, 0), 0u);
}

TEST_F(PathFiles, WritingIntoAnArchiveIsRefused) {
    Path member(archive + "#etc/menu.conf");
    Path local(dir + "/local.conf");
    EXPECT_EQ(messageOf<FileOperationNotSupportedException>([&] { Path::openOutputStream(member, false); }),
              "Can't create output stream for a virtual file.");
    EXPECT_EQ(messageOf<FileOperationNotSupportedException>([&] { Path::touch(member, true); }),
              "Can't create output stream for a virtual file.");
    EXPECT_EQ(messageOf<FileOperationNotSupportedException>([&] { Path::erase(member); }),
              "Can't erase virtual file \"" + member.text() + "\".");
    // The target comes first and the source second, so this would write into the archive.
    EXPECT_EQ(messageOf<FileOperationNotSupportedException>([&] { Path::copy(member, local, false); }),
              "Can't copy to file \"" + member.text() + "\".");
    // A missing source is reported before the virtual target.
    Path missing(dir + "/missing.conf");
    EXPECT_EQ(messageOf<FileNotFoundException>([&] { Path::copy(member, missing, false); }),
              "The path " + missing.text() + " does not exist");
    // After the refused calls the member must still have its old content.
    EXPECT_EQ(readAll(*Path::openInputStream(member)), "menu");
}

TEST_F(PathFiles, CopiesFromAnArchiveMember) {
    Path target(dir + "/copied.conf");
    Path::copy(target, Path(archive + "#etc/menu.conf"), false);
    EXPECT_EQ(read(target.text()), "menu");
    Path::copy(target, Path(archive + "#etc/menu.conf"), true);
    EXPECT_EQ(read(target.text()), "menumenu");
    Path created(dir + "/created.conf");
    // Appending from an archive member creates a missing target. Between two local files the same
    // call fails, as CopyFailuresAreReported expects.
    Path::copy(created, Path(archive + "#etc/menu.conf"), true);
    EXPECT_EQ(read(created.text()), "menu");
}

TEST_F(PathFiles, LocalCopyReplacesWholeAndLeavesNoTemporaryFile) {
    Path source(dir + "/local.conf");
    Path target(dir + "/target.conf");
    // At 15 bytes this is longer than the 10-byte source, so a copy that overwrote without
    // truncating would leave a visible tail.
    write(target.text(), "old old old old");
    Path::copy(target, source, false);
    EXPECT_EQ(read(target.text()), "0123456789");
    Path::copy(target, source, true);
    EXPECT_EQ(read(target.text()), "01234567890123456789");
    // The temporary file's name begins with the target's name, so the trailing '*' would list a
    // leftover as a second entry.
    EXPECT_EQ(globbed(dir + "/target.conf*"), (std::set<std::string>{target.text()}));
}

TEST_F(PathFiles, ReplaceFileKeepsPermissionsAndRefusesArchiveMembers) {
    Path target(dir + "/private.conf");
    write(target.text(), "old");
    // Read and write for the owner alone differs from what a new file gets under a usual umask, so
    // the check fails if the replacement does not carry the permissions over.
    fs::permissions(target.text(), fs::perms::owner_read | fs::perms::owner_write);
    std::istringstream content("new content");
    Path::replaceFile(target, content);
    EXPECT_EQ(read(target.text()), "new content");
    EXPECT_EQ(fs::status(target.text()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(globbed(dir + "/private.conf*"), (std::set<std::string>{target.text()}));
    Path member(archive + "#etc/menu.conf");
    std::istringstream other("x");
    EXPECT_EQ(messageOf<FileOperationNotSupportedException>([&] { Path::replaceFile(member, other); }),
              "Can't replace virtual file \"" + member.text() + "\".");
    Path noFolder(dir + "/no/such/folder/x.conf");
    // The message says why.
    EXPECT_EQ(messageOf<FileIoException>([&] { Path::replaceFile(noFolder, other); }),
              "Could not replace " + noFolder.text() + ": No such file or directory");
}

// A content stream that tells the test it is being read (the replacement's
// temporary file exists by then) and then never ends.
class StallingContent : public std::streambuf {
public:
    // `notify` is the write end of a pipe. It is borrowed and not closed here.
    explicit StallingContent(int notify) : notify_(notify) {}

protected:
    // Called when the reader finds the buffer empty, which is at its first read since no buffer is
    // ever set. The byte goes out before the stall, so whoever waits on the pipe knows that
    // reading has begun.
    int_type underflow() override {
        const char byte = 'r';
        (void)!::write(notify_, &byte, 1);
        // pause() returns after a signal has been handled, so the loop is needed to keep stalling.
        // The process has to be ended from outside.
        for (;;) {
            ::pause();
        }
    }

private:
    int notify_;
};

// Starts a child that replaces `target` and stalls in the middle of it.
pid_t startStalledReplacement(const std::string& target) {
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    // The child must not return into the test runner. Exceptions are swallowed, and _exit skips
    // the destructors and exit handlers that it inherited with the copy of the parent's memory.
    if (child == 0) {
        ::close(ready[0]);
        StallingContent buffer(ready[1]);
        std::istream content(&buffer);
        try {
            Path::replaceFile(Path(target), content);
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    // The parent has closed its own write end by now. If the child ends without sending the byte,
    // read() therefore returns 0 and the function reports failure instead of waiting forever.
    char byte = 0;
    const bool started = child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return started ? child : -1;
}

// SIGKILL cannot be caught, so the child gets no chance to clean up. Waiting for it ensures that
// it has really ended before the caller goes on.
void killAndReap(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// A save killed half-way leaves its temporary file; the next save of the
// same file removes it.
TEST_F(PathFiles, TemporaryFileOfAKilledSaveIsRemovedByTheNextSave) {
    Path target(dir + "/killed-save.conf");
    write(target.text(), "old");
    const pid_t child = startStalledReplacement(target.text());
    ASSERT_GT(child, 0);
    killAndReap(child);
    // Two matches are the target and the temporary file of the killed child; without the leftover
    // the rest of the test would prove nothing.
    ASSERT_EQ(globbed(dir + "/killed-save.conf*").size(), 2u) << "the killed save left no temporary file";
    EXPECT_EQ(read(target.text()), "old");

    std::istringstream content("new");
    Path::replaceFile(target, content);
    EXPECT_EQ(read(target.text()), "new");
    EXPECT_EQ(globbed(dir + "/killed-save.conf*"), (std::set<std::string>{target.text()}));
}

// The temporary file of a save that is still running is not taken for an
// abandoned one; both saves complete.
TEST_F(PathFiles, TemporaryFileOfARunningSaveIsLeftAlone) {
    Path target(dir + "/running-save.conf");
    const pid_t child = startStalledReplacement(target.text());
    ASSERT_GT(child, 0);
    std::istringstream content("mine");
    Path::replaceFile(target, content);
    EXPECT_EQ(read(target.text()), "mine");
    // The finished target and the child's temporary file. The child must still be alive at this
    // point, so it is killed after the count.
    EXPECT_EQ(globbed(dir + "/running-save.conf*").size(), 2u);
    killAndReap(child);
}

TEST_F(PathFiles, CopyFailuresAreReported) {
    Path source(dir + "/local.conf");
    Path missingTarget(dir + "/absent.conf");
    // Appending a local file needs an existing target; the last check confirms that the failed
    // attempt did not create one.
    EXPECT_EQ(messageOf<FileIoException>([&] { Path::copy(missingTarget, source, true); }),
              "Could not append " + source.text() + " to " + missingTarget.text());
    Path noFolder(dir + "/no/such/folder/x.conf");
    EXPECT_EQ(messageOf<FileIoException>([&] { Path::copy(noFolder, source, false); }),
              "Could not copy " + source.text() + " to " + noFolder.text());
    EXPECT_FALSE(fs::exists(missingTarget.text()));
}

TEST_F(PathFiles, OutputStreamsTouchAndErase) {
    Path file(dir + "/local.conf");
    *Path::openOutputStream(file, true) << "abcde";
    EXPECT_EQ(read(file.text()).size(), 15u);
    *Path::openOutputStream(file, false) << "abcde";
    EXPECT_EQ(read(file.text()).size(), 5u);

    Path fresh(dir + "/fresh.conf");
    // With false, touch creates a missing file and leaves existing content alone; with true it
    // empties the file.
    Path::touch(fresh, false);
    EXPECT_TRUE(fresh.isFile());
    EXPECT_EQ(read(fresh.text()), "");
    Path::touch(file, false);
    EXPECT_EQ(read(file.text()), "abcde");
    Path::touch(file, true);
    EXPECT_EQ(read(file.text()), "");

    Path::erase(fresh);
    EXPECT_FALSE(fresh.isFile());
    // The file is already gone; erasing it again must not throw.
    Path::erase(fresh); // quietly

    Path inMissingFolder(dir + "/none/x");
    EXPECT_EQ(messageOf<FileIoException>([&] { Path::openOutputStream(inMissingFolder, false); }),
              "Could not open output stream to " + inMissingFolder.text() + ".");
    EXPECT_EQ(messageOf<FileNotFoundException>([&] { Path::openInputStream(Path(dir)); }),
              "The path " + Path(dir).text() + " is a directory, when a file was expected.");
}

TEST_F(PathFiles, MakeDirectoriesCreatesParentsFirst) {
    Path deep(dir + "/a/b/c");
    EXPECT_TRUE(Path::makeDirectories(deep));
    EXPECT_TRUE(fs::is_directory(dir + "/a/b/c"));
    // Folders that already exist count as success.
    EXPECT_TRUE(Path::makeDirectories(deep));
    // "local.conf" is a file and cannot hold a subfolder. The result is false, not an exception.
    EXPECT_FALSE(Path::makeDirectories(Path(dir + "/local.conf/sub")));
}

TEST_F(PathFiles, DamagedArchiveIsNoArchive) {
    // The text begins with a zip signature but has no valid structure behind it, so looking at the
    // first bytes is not enough to accept it. Lookups and listings must then behave as if nothing
    // were there.
    write(dir + "/broken.dat", "PK\x03\x04 not really a zip");
    EXPECT_FALSE(Path(dir + "/broken.dat#etc/menu.conf").isFile());
    EXPECT_FALSE(Path(dir + "/broken.dat#").isDirectory());
    EXPECT_TRUE(Path(dir + "/broken.dat#*").glob() == PathIterator());
}

} // namespace
} // namespace tarnel
