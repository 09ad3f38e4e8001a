// Application groups of a simulator configuration through the built
// catalogue library: group records into the group store, module files into
// the code store, their paths into the manifest.
#include "jvm/host/PkxGroups.h"

#include "jvm/host/CodeStore.h"
#include "jvm/host/GroupStore.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/test/ExportHarness.h"

#include "tools/modfile/ModuleFileWriter.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
namespace fs = std::filesystem;
using test::harness;

// Runs JvmLoadPkxGroupsWith against a temporary folder and checks what it leaves behind in the
// stores, in the manifest and on stderr. A test first writes module files with module(), then lets
// configuration() add the device file, the descriptor and sim.xml, whose path goes to the loader.
// The manifest is looked for beside that configuration, under its name plus .manifest. The fixture
// owns the folder: SetUp must have created it before a helper writes, and TearDown removes it with
// whatever the loader added.
const char* kDevice = R"(<devicesrc>
  <languagekeys><lang keycodfile="net_kov_keys_de">07</lang></languagekeys>
  <osfiles><os JVMLevel="1.2" radio="mobitex" model="zephra-colour">80000503</os></osfiles>
</devicesrc>)";

// The id must equal the text passed to configuration(), and the file names must equal those passed
// to module(), or the group would not lead to the files on disk. The list is separated by a comma
// and a space.
const char* kDescriptor = R"xml(<loader>
  <application id="net.kov.notes"><name>Notes</name><fileset><files>notes.cod, notes_lib.cod</files></fileset></application>
</loader>)xml";

class PkxGroups : public ::testing::Test {
protected:
    void SetUp() override {
        harness().resetDevice();
        cmmForgetPending();
        char pattern[] = "/tmp/pkxgroups-test-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array and not a string literal. The result points into that local array, and folder_
        // keeps a copy.
        folder_ = ::mkdtemp(pattern);
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups", "ModuleGroups"}) DbGetHandle(db);
    }
    void TearDown() override {
        cmmForgetPending();
        // Recursive removal is needed: one test leaves a directory where the manifest's working
        // file belongs.
        fs::remove_all(folder_);
        harness().resetDevice();
    }
    // Accepts names with a subfolder, such as pkx/notes.cod, and creates the folder first. The
    // returned path is what the manifest is later compared with.
    std::string write(const std::string& name, const std::string& text) {
        const fs::path path = fs::path(folder_) / name;
        fs::create_directories(path.parent_path());
        // Binary mode keeps the bytes as given. The stream is a temporary, so the file is flushed
        // and closed at the end of this statement, before a loader can open it.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // The file name and the module's own name are separate: the manifest is checked by path, the
    // code store by name without .cod. Files go under pkx, the folder that configuration() gives
    // as the source.
    std::string module(const std::string& file, const std::string& name) {
        tools::CodeModuleSpec spec;
        spec.name = name;
        spec.version = "4.2.0.7";
        spec.code = {1, 2, 3, 4};
        const std::vector<std::uint8_t> bytes = tools::writeCodeModule(spec);
        // The string is built from a byte range, so zero bytes inside the module do not cut it
        // short.
        return write("pkx/" + file, std::string(bytes.begin(), bytes.end()));
    }
    // A configuration that selects the listed applications.
    std::string configuration(const std::vector<std::string>& applications) {
        write("pkx/device.xml", kDevice);
        write("pkx/notes.pkx", kDescriptor);
        // The hardware id 0x80000503 is the same number as the os entry 80000503 in kDevice; keep
        // the two in step when changing either.
        std::string text = "<SimulatorConfiguration hardwareid=\"0x80000503\" flashSize=\"65536\" "
                           "platformVersion=\"4.2.0.64\"><PKXSources>" + folder_ + "/pkx</PKXSources>";
        for (const std::string& a : applications) text += "<Application>" + a + "</Application>";
        return write("sim.xml", text + "</SimulatorConfiguration>");
    }
    // A file that cannot be opened also reads as an empty string, so a test that expects an empty
    // manifest has to check separately that it exists.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string folder_;
};

TEST_F(PkxGroups, AConfigurationLoadsItsGroupsAndListsTheirFilesInTheManifest) {
    const std::string notes = module("notes.cod", "notes");
    const std::string lib = module("notes_lib.cod", "notes_lib");
    const std::string config = configuration({"net.kov.notes"});
    // Leftover text shows that the manifest is replaced: had the loader appended, the exact
    // comparison below would fail.
    write("sim.xml.manifest", "from an earlier run\r\n");
    ::testing::internal::CaptureStderr();
    JvmLoadPkxGroupsWith(config.c_str(), MODCATALOG_LIBRARY);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Loading group: net.kov.notes\n"), std::string::npos) << printed;
    EXPECT_NE(cmgFindGroup("net.kov.notes"), 0u);
    for (const char* name : {"notes", "notes_lib"}) EXPECT_NE(cmmFindModuleByName(name, true), 0u) << name;
    const std::string manifest = read(config + ".manifest");
    // Both orders are accepted, so the test does not depend on which file is handled first. Each
    // path ends in a carriage return and line feed, the last one too.
    EXPECT_TRUE(manifest == notes + "\r\n" + lib + "\r\n" || manifest == lib + "\r\n" + notes + "\r\n") << manifest;
    EXPECT_FALSE(fs::exists(config + ".manifest.tmp"));
}

TEST_F(PkxGroups, NoGroupStillWritesAnEmptyManifest) {
    const std::string config = configuration({});
    write("sim.xml.manifest", "from an earlier run\r\n");
    ::testing::internal::CaptureStderr();
    JvmLoadPkxGroupsWith(config.c_str(), MODCATALOG_LIBRARY);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("Loading group"), std::string::npos) << printed;
    EXPECT_TRUE(fs::exists(config + ".manifest"));
    EXPECT_EQ(read(config + ".manifest"), "");
}

TEST_F(PkxGroups, WithoutTheCatalogueLibraryNothingIsLoaded) {
    const std::string config = configuration({"net.kov.notes"});
    ::testing::internal::CaptureStderr();
    // The temporary folder holds no such library. Since no manifest is written beforehand either,
    // its absence below shows that the load stopped before creating one.
    JvmLoadPkxGroupsWith(config.c_str(), folder_ + "/libmissing.so");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Cannot load modcatalog.dll"), std::string::npos) << printed;
    EXPECT_FALSE(fs::exists(config + ".manifest"));
    EXPECT_EQ(cmgFindGroup("net.kov.notes"), 0u);
}

TEST_F(PkxGroups, AManifestThatCannotBeCreatedStopsTheLoad) {
    // Both modules are put in place so that the blocked manifest is the one obstacle to the load.
    module("notes.cod", "notes");
    module("notes_lib.cod", "notes_lib");
    const std::string config = configuration({"net.kov.notes"});
    fs::create_directories(config + ".manifest.tmp");  // the manifest's working file cannot be made
    ::testing::internal::CaptureStderr();
    JvmLoadPkxGroupsWith(config.c_str(), MODCATALOG_LIBRARY);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Cannot load open " + config + ".manifest"), std::string::npos) << printed;
    // The missing group shows that the manifest is opened before groups are stored; a failure
    // there leaves the group store untouched.
    EXPECT_EQ(cmgFindGroup("net.kov.notes"), 0u);
}

TEST(LibraryFolder, IsTheFolderOfTheCodeThatAsks) {
    // Linked into this test program, the host layer lives in the program's folder.
    EXPECT_EQ(fs::canonical(JvmLibraryFolder()), fs::canonical("/proc/self/exe").parent_path());
}

} // namespace
} // namespace tarnel::jvm
