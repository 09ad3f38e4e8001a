// The module table's name index, module lookup by name and the class
// search by packed names, over assembled modules on the core's fake host.
#include "jvm/host/VmSystem.h"

#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::VmProgram;

// The findModule replacement captures nothing, so it records the names it is asked for here; SetUp
// empties the list for each test.
std::vector<std::string> gAsked;

class ModuleTable : public ::testing::Test {
protected:
    void SetUp() override {
        gAsked.clear();
        // The host table is copied and one entry replaced, which leaves the original table as it
        // was.
        table_ = *p.vm->host;
        // Answering 0 means the store has no such module, so a name absent from the index ends as
        // not found.
        table_.findModule = [](const char* name) {
            gAsked.emplace_back(name);
            return 0u;
        };
        p.vm->host = &table_;
    }
    // The index entry is made by hand after loading, so a later lookup by name finds the module
    // without asking the store.
    VmModule* load(const std::string& name, const std::string& body = "class C\nend\n") {
        VmModule* m = p.load("module " + name + "\n" + body);
        vmModuleIndexInsert(p.vm, m);
        return m;
    }
    VmProgram p;
    HostInterface table_;
};

// Each step multiplies the hash by 31 and adds the character, and the bucket is the result modulo
// 128. For "ab" that is 97 * 31 + 98 = 3105, bucket 33. The character 0xE9 is added as 0xFFFFFFE9,
// which gives bucket 105.
TEST(ModuleNames, BucketsHashSignedCharacters) {
    struct Case {
        const char* name;
        std::uint32_t bucket;
    } cases[] = {{"", 0}, {"a", 97}, {"ab", (97 * 31 + 98) % 128}, {"\xE9", 0xFFFFFFE9u % 128}};
    for (const Case& c : cases) EXPECT_EQ(vmNameBucket(c.name), c.bucket) << c.name;
}

TEST_F(ModuleTable, NamesSharingABucketAreAllFoundAndAMissingOneAsksTheStore) {
    // Three names of one bucket.
    std::vector<std::string> names;
    // The search starts at i = 0, so "m0" itself is the first name. The third name is never
    // loaded: its lookup meets a bucket with two other modules and must tell them apart by
    // comparing names.
    const std::uint32_t bucket = vmNameBucket("m0");
    for (int i = 0; names.size() < 3; ++i)
        if (vmNameBucket(("m" + std::to_string(i)).c_str()) == bucket) names.push_back("m" + std::to_string(i));
    VmModule* first = load(names[0]);
    VmModule* second = load(names[1]);
    VmModule* found = nullptr;
    EXPECT_EQ(vmFindOrLoadModule(p.vm, 0, names[0].c_str(), &found), 0u);
    EXPECT_EQ(found, first);
    EXPECT_EQ(vmFindOrLoadModule(p.vm, 0, names[1].c_str(), &found), 0u);
    EXPECT_EQ(found, second);
    EXPECT_TRUE(gAsked.empty());
    EXPECT_EQ(vmFindOrLoadModule(p.vm, 0, names[2].c_str(), &found), 7u);
    // The result still held the second module from the lookup before, so this shows that a failed
    // lookup sets it to null.
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(gAsked, std::vector<std::string>{names[2]});
    EXPECT_EQ(std::string(vmTextBuffer(p.vm)), "Module '" + names[2] + "' not found.");
    EXPECT_NE(VmProgram::host().output.find("Module '" + names[2] + "' not found.\n"), std::string::npos);
    EXPECT_TRUE(vmTextBufferHasText(p.vm));
    EXPECT_EQ(vmTextBufferEnd(p.vm), vmTextBuffer(p.vm) + std::strlen(vmTextBuffer(p.vm)));
    vmTextBufferClear(p.vm);
    EXPECT_FALSE(vmTextBufferHasText(p.vm));
}

TEST_F(ModuleTable, AModuleWithARemovedSiblingAnswers61) {
    VmModule* m = load("broken");
    vmModuleSetHasRemovedSibling(m);
    VmModule* found = nullptr;
    EXPECT_EQ(vmFindOrLoadModule(p.vm, 0, "broken", &found), 61u);
    EXPECT_EQ(std::string(vmTextBuffer(p.vm)), "Module 'broken' has verification errors.");
    // A reason stored in the module replaces the general message; the status stays 61.
    m->errorText = "stored reason";
    EXPECT_EQ(vmFindOrLoadModule(p.vm, 0, "broken", &found), 61u);
    EXPECT_EQ(std::string(vmTextBuffer(p.vm)), "stored reason");
}

// Modules are numbered from 1 in load order, so base is 1, user 2 and other 3. Shared is the
// second class of base, hence the reference (1, 1).
TEST_F(ModuleTable, ClassesAreFoundInTheModuleItsSlotsThenEveryModule) {
    load("base", "class Base\nend\nclass Shared\nend\n");
    VmModule* user = load("user", "import base\nclass User\nend\n");
    VmModule* other = load("other", "class Lone\nend\n");
    auto packed = [](const char* s) { return reinterpret_cast<const std::uint8_t*>(s); };
    struct Case {
        VmModule* from;
        const char* name;
        ClassRef expected;
    } cases[] = {
        {user, "User", vmMakeClassRef(2, 0)},
        {user, "Shared", vmMakeClassRef(1, 1)},  // through the slot of "base"
        {user, "Lone", vmMakeClassRef(3, 0)},    // not reachable: every module
        {other, "Base", vmMakeClassRef(1, 0)},
        {user, "Missing", kNoClass},
    };
    for (const Case& c : cases) EXPECT_EQ(vmFindClass(p.vm, c.from, packed(c.name), nullptr), c.expected) << c.name;
    // The class name matches but the package does not; a null package, as in the rows above, finds
    // classes of the unnamed one.
    EXPECT_EQ(vmFindClass(p.vm, user, packed("User"), packed("pkg")), kNoClass);
    // No module may stay marked as visited after a search, whether it found its class or went
    // through every module in vain.
    for (VmModule* m = vmFirstModule(p.vm); m; m = vmModuleNext(p.vm, m)) EXPECT_FALSE(vmModuleIsVisited(m));
}

} // namespace
} // namespace tarnel::jvm
