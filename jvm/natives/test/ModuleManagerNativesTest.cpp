// The code store's rows of the VM library's native table, called by number
// from an assembled module over the export fakes' flash store: groups,
// installing in chunks, commits with and without transactions, deletion,
// module names, hashes, signatures and trailers, the policy rules; and every
// handle, index and range from Java checked before it reaches the store.
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmModule.h"
#include "jvm/host/CodeSigning.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/GroupStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/PolicyRules.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/GroupRecordFixture.h"
#include "jvm/natives/ModuleManagerNatives.h"
#include "jvm/natives/NvStore.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/test/CryptoModule.h"

#include "tools/modfile/ModuleFileWriter.h"

#include <TarnelExports.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <cstring>
#include <memory>

namespace tarnel::jvm {
namespace {

using namespace test;

// Each row gives the name the tests use, the number of the native and how many argument words it
// takes. The count has to match the lists passed to word() and call(); "write", for example, takes
// five: handle, module offset, array, array offset and length.
const std::vector<Row> kRows = {
    {"createGroup", 507, 1},   {"findGroup", 508, 1},      {"groups", 509, 0},          {"deleteGroup", 510, 1},
    {"groupBytes", 511, 1},    {"findModule", 514, 1},     {"findByHash", 515, 1},      {"deleteModule", 516, 2},
    {"flags", 517, 1},         {"hash", 518, 1},           {"signerTag", 519, 2},       {"signature", 520, 2},
    {"slotName", 525, 2},      {"create", 528, 3},         {"write", 529, 5},           {"commit", 530, 3},
    {"abandon", 531, 1},       {"newTransaction", 532, 0}, {"commitAll", 533, 1},       {"abandonAll", 534, 1},
    {"checkSignature", 536, 3}, {"signedKrt", 537, 1},     {"installTime", 539, 1},     {"trailerAttribute", 541, 3},
    {"trailer", 542, 3},       {"timestamp", 543, 1},      {"nameList", 855, 3},        {"permission", 856, 2},
    {"list", 857, 2},          {"moduleOf", 513, 1},       {"headerBit0", 521, 1},      {"headerBit1", 522, 1},
    {"countHeaderBit1", 523, 0}, {"deleteForbidden", 540, 0}, {"slotVersion", 526, 2},  {"hasEntry", 544, 2},
    {"modules", 512, 0},       {"setSize", 524, 1},        {"dependsOnKrt", 538, 1},   {"signerKey", 547, 1},
    {"createRaw", 527, 1},     {"attribute", 535, 2},      {"classRequirement", 545, 1}, {"signerRequirement", 546, 2},
};

// The word a Java int of -1 becomes. The tests pass it as a negative size, offset or index, and
// also expect it back where a row answers "nothing found", as signerTag and trailerAttribute do.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Builds the image of a module whose slot 0 is the module itself at version "1.0" and whose
// further slots are the references, each at version "2.0". The slot name and slot version checks
// depend on these fixed versions.
Bytes moduleBytes(const std::string& name, const Bytes& trailer = {}, std::uint32_t timestamp = 0x40000000,
                  std::uint8_t headerFlags = 0, const std::vector<std::string>& references = {"net_kov_cldc"},
                  const std::vector<std::string>& aliases = {}) {
    tools::CodeModuleSpec spec;
    spec.name = name;
    spec.version = "1.0";
    spec.timestamp = timestamp;
    spec.code = Bytes(6000, 0x5A);  // more than one piece of the row's writes
    for (const std::string& r : references) spec.siblings.emplace_back(r, "2.0");
    spec.aliases = aliases;
    spec.trailer = trailer;
    Bytes m = tools::writeCodeModule(spec);
    // The flag byte is patched into the finished image at offset 42, inside the 44-byte header.
    // Bit 0 and bit 1 of it are what the rows headerBit0 and headerBit1 report.
    m[42] = headerFlags;
    return m;
}

// Rules with one string "a;bc;d", the global bits (0xA0: bits 0 and 2
// set), list type 1 naming string 0.
void storeRules(std::uint8_t bits = 0xA0) {
    // Global bits are counted from the top of the byte: bit n is 0x80 >> n. So 0xA0 sets bits 0
    // and 2, 0x60 sets bits 1 and 2, and 0xE0 sets bits 0 to 2.
    const Bytes rules = {0,    0, 1, 0, 6, 'a', ';', 'b', 'c', ';', 'd',  // strings
                         0,    0, 0, 1, bits,                             // bits
                         1,    1, 0, 0,                                   // list entries
                         0,    0};                                        // module records
    Bytes inner, outer;
    // Appends one item: tag and length as little-endian 16-bit values, the data, then zeros up to
    // a multiple of four. The length leaves out the item's own padding. The 22 bytes of rules give
    // an inner item of 4 + 22 = 26 bytes padded to 28, and the outer item then records a length of
    // 28.
    auto item = [](Bytes& out, std::uint16_t tag, const Bytes& data) {
        out.insert(out.end(), {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8),
                               static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)});
        out.insert(out.end(), data.begin(), data.end());
        while (out.size() % 4) out.push_back(0);
    };
    item(inner, 25, rules);
    item(outer, 24, inner);
    ASSERT_TRUE(nvsWriteItem(kNvItemPolicy, outer.data(), static_cast<std::uint32_t>(outer.size())));
}

class ModuleManagerNatives : public CryptoModuleTest {
    // installMember is a free function but calls word() and bytes() through the fixture, which it
    // can do just as a friend.
    friend std::uint32_t installMember(ModuleManagerNatives&, const std::string&, const std::vector<std::string>&);

protected:
    // Both the flash store and the state the host keeps in memory are cleared, since pending
    // modules occupy a limited number of slots. Four creates may be open at once, so leftovers
    // from an earlier test would make the tests that count slots fail.
    void SetUp() override {
        harness().resetDevice();
        JvmResetHostState();
        cmmForgetPending();
        cmgForgetPending();
        JvmForgetSignatureChecks();
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups", "ModuleGroups"}) DbGetHandle(db);
        // The assembled module of the test VM names code record 1: stored
        // modules start beyond it, so the store never takes them for loaded.
        harness().newRecord(DbGetHandle("VMFixups"), 4);
        // The declared field order fixes the offsets the tests read later: tag at 0, key at 4 and
        // text at 8. Guarded carries the number 1, which picks the second entry of the module's
        // signer requirements; Open carries none.
        load(kRows, "class CodeSignerKey package net.kov.vm\n  field tag int\n  field key byte[]\nend\n"
                    "class CodeSignerRequirement package net.kov.vm\n  field tag int\n  field key byte[]\n"
                    "  field text ref:String\nend\n"
                    "class Guarded protected 1\nend\nclass Open\nend\n");
    }
    // The table entries go first, while the modules they point to still exist. Texts and pointers
    // of the parameters are cleared together, because the pointers refer to the characters of the
    // texts.
    void TearDown() override {
        forgetLoaded();
        harness().parameterTexts.clear();
        harness().parameterPointers.clear();
        cmmForgetPending();
        cmgForgetPending();
        JvmResetHostState();
        harness().resetDevice();
    }
    static ExportHarness& harness() { return ExportHarness::instance(); }
    // For calls that must not throw: an exception is reported as a failure under the row's name,
    // and the result is handed back all the same. Tests that expect an exception use call() or
    // expectExceptions() instead.
    std::uint32_t word(const std::string& row, const std::vector<std::uint32_t>& args) {
        const Outcome o = call(row, args);
        EXPECT_EQ(o.exception, "") << row;
        return o.result;
    }
    // A null reference and an empty array both come back as empty bytes. Where the difference
    // matters, a test has to compare the reference itself with 0, as the attribute test does.
    Bytes arrayBytes(ObjectRef a) { return a ? contents(a) : Bytes{}; }
    // Installs a module through rows 528 and 530; its handle.
    std::uint32_t install(const std::string& name, const Bytes& trailer = {}, std::uint8_t headerFlags = 0) {
        const Bytes m = moduleBytes(name, trailer, 0x40000000, headerFlags);
        const std::uint32_t h = word("create", {static_cast<std::uint32_t>(m.size()), bytes(m, 256),
                                                 static_cast<std::uint32_t>(m.size())});
        EXPECT_NE(h, 0u);
        // The last argument of commit is the transaction; 0 files the module at once.
        EXPECT_EQ(word("commit", {h, 0, 0}), kCommitAdded) << name;
        return h;
    }
    // Installs a module that names `references` in its slots, with aliases,
    // and with `loaded` enters it into the VM's module table.
    std::uint32_t installReferring(const std::string& name, const std::vector<std::string>& references, bool loaded,
                                   const std::vector<std::string>& aliases = {}) {
        const Bytes m = moduleBytes(name, {}, 0x40000000, 0, references, aliases);
        const auto n = static_cast<std::uint32_t>(m.size());
        const std::uint32_t h = word("create", {n, bytes(m), n});
        EXPECT_EQ(word("commit", {h, 0, 0}), kCommitAdded) << name;
        if (loaded) {
            loaded_.push_back(std::make_unique<VmModule>());
            loaded_.back()->codeRecordHandle = h;
            // Slot 1 of the table belongs to the assembled module, so added modules start at slot
            // 2. The size is read after the push: with the first module it is 1, which gives slot
            // 1 + 1 = 2. forgetLoaded() counts on the same numbering.
            p.vm->moduleTable[1 + loaded_.size()] = loaded_.back().get();
        }
        return h;
    }
    // Clears the table slots before the modules are freed, so the VM is not left with pointers to
    // destroyed objects. The slots are found from the size of loaded_, which is why the list is
    // emptied last.
    void forgetLoaded() {
        for (std::size_t i = 0; i < loaded_.size(); ++i) p.vm->moduleTable[2 + i] = nullptr;
        loaded_.clear();
    }
    // Owns the modules entered into the VM's table, which itself holds plain pointers. The order
    // matters: the entry at index i sits in table slot 2 + i.
    std::vector<std::unique_ptr<VmModule>> loaded_;
    ObjectRef string(const std::string& s) { return vmNewStringFromText(thread, s.c_str(), static_cast<std::int32_t>(s.size())); }
};

// --- groups --------------------------------------------------------------------------------

TEST_F(ModuleManagerNatives, GroupsAreCommittedFoundListedCopiedAndDeleted) {
    // The record is kept in a variable because the row has to give back exactly the bytes that
    // were stored, not a rebuilt form of them.
    const Bytes alpha = groupRecord("alpha", "net_kov_alpha");
    const std::uint32_t a = word("createGroup", {bytes(alpha)});
    ASSERT_NE(a, 0u);
    EXPECT_EQ(word("findGroup", {string("alpha")}), a);
    EXPECT_EQ(word("findGroup", {string("beta")}), 0u);
    EXPECT_EQ(arrayBytes(word("groupBytes", {a})), alpha);
    // The same name again replaces the stored group.
    const std::uint32_t again = word("createGroup", {bytes(groupRecord("alpha", "net_kov_other"))});
    ASSERT_NE(again, 0u);
    const std::uint32_t beta = word("createGroup", {bytes(groupRecord("beta", "net_kov_beta"), 16)});
    const ObjectRef list = word("groups", {});
    // Three groups were created, but the list holds two: the second "alpha" took the place of the
    // first. The replacement comes before "beta" in the list, and it is its new handle that is
    // reported.
    ASSERT_EQ(vmArrayLength(thread, list), 2u);
    ArrayWindow w(thread, list, true);
    EXPECT_EQ(static_cast<std::uint32_t>(w.get(0)), again);
    EXPECT_EQ(static_cast<std::uint32_t>(w.get(1)), beta);
    w.unlock();
    word("deleteGroup", {again});
    EXPECT_EQ(word("findGroup", {string("alpha")}), 0u);
}

TEST_F(ModuleManagerNatives, GroupRecordsThatFailTheirCheckAreNotStored) {
    ::testing::internal::CaptureStderr();
    // The last argument makes the fixture spoil the checksum, while the next record keeps its
    // contents but for one flipped bit in byte 0. Each fault has its own message, so the output
    // tells which check refused the record.
    EXPECT_EQ(word("createGroup", {bytes(groupRecord("alpha", "m", true))}), 0u);
    Bytes noCookie = groupRecord("beta", "m");
    noCookie[0] ^= 1;
    EXPECT_EQ(word("createGroup", {bytes(noCookie)}), 0u);
    EXPECT_EQ(word("createGroup", {bytes({})}), 0u);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("CMG:invalid CRC\n"), std::string::npos) << out;
    EXPECT_NE(out.find("CMG:invalid cookie\n"), std::string::npos) << out;
    // An answer of 0 would not show a record that was stored and then disowned, so the store
    // itself is asked for its first group.
    EXPECT_EQ(cmgFirstGroup(), 0u);
}

TEST_F(ModuleManagerNatives, GroupRowsRefuseWhatIsNoStoredGroup) {
    // A stored module gives a handle that is valid but of the wrong kind. The rows must look at
    // what the record is, not merely whether it exists.
    const std::uint32_t module = install("net_kov_alpha");
    const std::string longName(300, 'g');
    expectExceptions({
        {"null record", "createGroup", {0}, "NullPointerException"},
        {"null name", "findGroup", {0}, "NullPointerException"},
        {"name beyond 256 bytes", "findGroup", {string(longName)}, "OutOfMemoryError"},
        {"delete of no handle", "deleteGroup", {0}, "IllegalArgumentException"},
        {"delete of a module", "deleteGroup", {module}, "IllegalArgumentException"},
        {"bytes of a module", "groupBytes", {module}, "IllegalArgumentException"},
        {"bytes of an unknown handle", "groupBytes", {0xFFFF}, "IllegalArgumentException"},
    });
    // The refused deleteGroup must not have touched the module whose handle it was given.
    EXPECT_EQ(cmmFindModuleByName("net_kov_alpha", true), module);
}

// --- installing ----------------------------------------------------------------------------

TEST_F(ModuleManagerNatives, AModuleInstalledInChunksReadsBackThroughTheRows) {
    const Bytes m = moduleBytes("net_kov_alpha", tools::writeTrailer(7, 0x33, {1, 2, 3}), 0x41234567);
    // Create with the first 100 bytes, the rest in two writes from a pieced array.
    const ObjectRef data = bytes(m, 64);
    const std::uint32_t h = word("create", {static_cast<std::uint32_t>(m.size()), data, 100});
    ASSERT_NE(h, 0u);
    // The remainder is split so that an odd length loses no byte: the first write takes rest / 2
    // and the second rest - rest / 2. With a rest of 7 these are 3 and 4. Module offset and array
    // offset advance together, since the array holds the whole image.
    const auto rest = static_cast<std::uint32_t>(m.size() - 100);
    EXPECT_EQ(word("write", {h, 100, data, 100, rest / 2}), 1u);
    EXPECT_EQ(word("write", {h, 100 + rest / 2, data, 100 + rest / 2, rest - rest / 2}), 1u);
    EXPECT_EQ(word("commit", {h, 0, 0}), kCommitAdded);

    EXPECT_EQ(word("findModule", {string("net_kov_alpha")}), h);
    EXPECT_EQ(word("findModule", {string("net_kov_beta")}), 0u);
    // After a plain commit the module carries both flags, which shows it is already active without
    // any further step.
    EXPECT_EQ(word("flags", {h}), kModuleInstaller | kModuleActive);
    EXPECT_EQ(word("timestamp", {h}), 0x41234567u);
    Sha1Digest digest{};
    // The digest is taken from the store, not computed here, so this checks that the row and the
    // store agree and that the same 20 bytes lead back to the handle.
    ASSERT_TRUE(cmmModuleHash(h, &digest));
    const Bytes hash(digest.begin(), digest.end());
    EXPECT_EQ(arrayBytes(word("hash", {h})), hash);
    EXPECT_EQ(word("findByHash", {bytes(hash)}), h);
    EXPECT_EQ(word("findByHash", {bytes(Bytes(hash.begin(), hash.end() - 1))}), 0u);  // 19 bytes: none
    EXPECT_EQ(text(word("slotName", {h, 0})), "net_kov_alpha");
    EXPECT_EQ(text(word("slotName", {h, 1})), "net_kov_cldc");
    EXPECT_EQ(word("slotName", {h, 2}), 0u);
    EXPECT_EQ(word("slotName", {h, kNone}), 0u);
    // Slots outside the table are answered differently by the two rows: slotName gives a null
    // reference, slotVersion a string with the text "(null)".
    struct Version {
        std::uint32_t slot;
        const char* text;
    } versions[] = {{0, "1.0"}, {1, "2.0"}, {2, "(null)"}, {kNone, "(null)"}};
    for (const Version& v : versions) EXPECT_EQ(text(word("slotVersion", {h, v.slot})), v.text) << v.slot;
    EXPECT_EQ(word("trailerAttribute", {h, 7, 0}), 0x33u);
    EXPECT_EQ(arrayBytes(word("trailer", {h, 7, 0})), (Bytes{1, 2, 3}));
    EXPECT_EQ(word("trailerAttribute", {h, 7, 1}), kNone);
    EXPECT_EQ(word("trailer", {h, 1, 0}), 0u);
    // The low byte of 0x107 is 7, the type that does exist. A row that cut the argument down to a
    // byte would wrongly find the trailer, so the whole word has to be looked at.
    EXPECT_EQ(word("trailerAttribute", {h, 0x107, 0}), kNone);  // no such type byte
    EXPECT_EQ(word("trailer", {h, 7, kNone}), 0u);
    std::uint32_t size = 0;
    // Offset 32 of the code record names the module's info record, and the install time starts at
    // offset 44 of that. word() returns one 32-bit result, hence the comparison with four bytes.
    const std::uint8_t* info = cmmRecordBytes(cmmRecordWord(h, 32), &size);
    ASSERT_NE(info, nullptr);
    std::uint32_t lowTime = 0;
    std::memcpy(&lowTime, info + 44, 4);
    EXPECT_EQ(word("installTime", {h}), lowTime);  // the long's low word
}

TEST_F(ModuleManagerNatives, ACreateWhoseLaterWriteFailsIsAbandonedAndAnswersNothing) {
    // The array holds more bytes than the module's size: the last write
    // falls outside the module and the store refuses it.
    const Bytes m = moduleBytes("net_kov_alpha");
    // The code alone is 6000 bytes, more than the row writes at once, so earlier pieces have
    // already been accepted when the last one fails. By then a pending module exists, and the row
    // has to give it up before it answers 0.
    Bytes longer = m;
    longer.resize(m.size() + 10, 0);
    EXPECT_EQ(word("create", {static_cast<std::uint32_t>(m.size()), bytes(longer),
                              static_cast<std::uint32_t>(longer.size())}), 0u);
    // No pending slot is left behind: four creates still succeed.
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(word("create", {static_cast<std::uint32_t>(m.size()), bytes(m), 100}), 0u) << i;
}

// A raw record becomes a module with its first write at offset 0 and keeps
// its handle through the commit.
TEST_F(ModuleManagerNatives, ARawRecordBecomesAModuleWithItsFirstWrite) {
    const Bytes m = moduleBytes("net_kov_raw");
    const auto n = static_cast<std::uint32_t>(m.size());
    const ObjectRef data = bytes(m);
    // createRaw is given nothing but the size. Until the first write brings the header, the store
    // has a record of that length but no module.
    const std::uint32_t h = word("createRaw", {n});
    ASSERT_NE(h, 0u);
    // The range itself lies within the record, so it is the order that gets it refused. The
    // refusal does no harm to the record: the next write, at offset 0, succeeds on the same
    // handle.
    EXPECT_EQ(word("write", {h, 100, data, 100, n - 100}), 0u) << "a raw record is written first at offset 0";
    EXPECT_EQ(word("write", {h, 0, data, 0, 100}), 1u);
    EXPECT_EQ(word("write", {h, 100, data, 100, n - 100}), 1u);
    EXPECT_EQ(word("commit", {h, 0, 0}), kCommitAdded);
    EXPECT_EQ(word("findModule", {string("net_kov_raw")}), h);
    EXPECT_EQ(word("timestamp", {h}), 0x40000000u);
    EXPECT_EQ(text(word("slotName", {h, 1})), "net_kov_cldc");
}

TEST_F(ModuleManagerNatives, RawRecordsAreRefusedWhatMakesNoModule) {
    struct Case {
        const char* what;
        std::uint32_t size;
        bool created;
    } cases[] = {{"no bytes", 0, false}, {"a negative size", kNone, false}, {"a plain size", 4096, true}};
    for (const Case& c : cases) {
        // A record that was created is abandoned within the loop, as the slots counted at the end
        // of this test must all be free at that point.
        const std::uint32_t h = word("createRaw", {c.size});
        EXPECT_EQ(h != 0, c.created) << c.what;
        if (h) {
            EXPECT_EQ(word("abandon", {h}), 0u) << c.what;
        }
    }
    // A first chunk that is no module header leaves the raw record pending.
    const std::uint32_t h = word("createRaw", {4096});
    ASSERT_NE(h, 0u);
    // The write is refused because of its content, as its offset and length are in range. The
    // handle stays pending and so goes on using one of the slots.
    EXPECT_EQ(word("write", {h, 0, bytes(Bytes(64, 0x11)), 0, 64}), 0u);
    EXPECT_TRUE(cmmIsPending(h));
    // The four pending slots hold raw records too: a fifth is refused.
    for (int i = 0; i < 3; ++i) EXPECT_NE(word("createRaw", {4096}), 0u) << i;
    // The record left pending above and the three just created make four, which is the limit that
    // a create runs into.
    EXPECT_EQ(word("createRaw", {4096}), 0u);
}

// --- data-section attributes and signer requirements ---------------------------------------

Bytes listOf(const std::vector<Bytes>& entries) {
    // Each entry is a 16-bit length, high byte first, followed by its bytes. An empty entry still
    // takes two bytes and keeps its position: {} and {1, 2, 3} become 00 00 00 03 01 02 03.
    Bytes list;
    for (const Bytes& e : entries) {
        list.push_back(static_cast<std::uint8_t>(e.size() >> 8));
        list.push_back(static_cast<std::uint8_t>(e.size()));
        list.insert(list.end(), e.begin(), e.end());
    }
    return list;
}

Bytes tagsOf(const std::vector<std::uint32_t>& tags) {
    // Tags are written low byte first, four bytes each, unlike the lengths in listOf(), which have
    // the high byte first.
    Bytes b;
    for (std::uint32_t t : tags)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t >> (8 * i)));
    return b;
}

// A module asking its users for KQC (a signer with a key of its own) and for
// a tag no signer has, whose key comes from the module's key list.
std::vector<std::pair<std::string, Bytes>> requirementAttributes() {
    // The three signer lists belong together by position: entry 0 is KQC with an empty key and
    // "first", entry 1 is ZZZ with the key {1, 2, 3} and "second". Reordering one list without the
    // others would pair a tag with the wrong key or text.
    return {{"Colour", ascii("blue")},
            {"Empty", {}},
            {kRequiredSignerTags, tagsOf({kSignerKQC, signerTag("ZZZ")})},
            {kRequiredSignerKeys, listOf({{}, {1, 2, 3}})},
            {kRequiredSignerTexts, listOf({ascii("first"), ascii("second")})}};
}

TEST_F(ModuleManagerNatives, AttributesAreFoundByNameAndEmptyOnesAnswerNull) {
    tools::CodeModuleSpec spec;
    spec.name = "net_kov_attributes";
    spec.version = "1.0";
    spec.code = {1, 2, 3, 4};
    spec.attributes = requirementAttributes();
    const Bytes m = tools::writeCodeModule(spec);
    const auto n = static_cast<std::uint32_t>(m.size());
    const std::uint32_t h = word("create", {n, bytes(m), n});
    ASSERT_EQ(word("commit", {h, 0, 0}), kCommitAdded);
    // "Colou" and "Colours" are one letter shorter and longer than the stored name, so a
    // comparison over the length of just one of the names would be caught. "Empty" exists but
    // answers null like a missing name.
    struct Case {
        const char* name;
        const char* bytes;  // null: a null answer
    } cases[] = {{"Colour", "blue"}, {"Empty", nullptr}, {"Missing", nullptr}, {"Colou", nullptr}, {"Colours", nullptr}};
    for (const Case& c : cases) {
        const std::uint32_t a = word("attribute", {h, string(c.name)});
        if (c.bytes) {
            EXPECT_EQ(arrayBytes(a), ascii(c.bytes)) << c.name;
        } else {
            EXPECT_EQ(a, 0u) << c.name;
        }
    }
    EXPECT_EQ(call("attribute", {h + 100, string("Colour")}).exception, "IllegalArgumentException");
    EXPECT_EQ(call("attribute", {h, 0}).exception, "NullPointerException");
}

TEST_F(ModuleManagerNatives, SignerRequirementsComeByTagAndByTheClassTheyGuard) {
    tools::CodeModuleSpec spec;
    spec.name = "net_kov_guarded";
    spec.version = "1.0";
    spec.code = {1, 2, 3, 4};
    spec.attributes = requirementAttributes();
    const Bytes m = tools::writeCodeModule(spec);
    const auto n = static_cast<std::uint32_t>(m.size());
    const std::uint32_t h = word("create", {n, bytes(m), n});
    ASSERT_EQ(word("commit", {h, 0, 0}), kCommitAdded);
    // The module lists an empty key for KQC, so the key in the answer is expected to be the
    // built-in one, fetched here for comparison.
    const std::optional<SignerKey> kqc = JvmKeyByTag(kSignerKQC);
    ASSERT_TRUE(kqc);
    struct Expected {
        std::uint32_t tag;
        Bytes key;
        const char* text;
    };
    // The fatal check on a null reference leaves just this lambda, before the object's fields are
    // read through the address; the test then goes on with its next check.
    const auto check = [&](ObjectRef r, const Expected& e, const char* what) {
        ASSERT_NE(r, 0u) << what;
        const std::uint8_t* fields = vmRefToAddress(p.vm, r);
        EXPECT_EQ(rdU32(fields), e.tag) << what;
        EXPECT_EQ(arrayBytes(rdU32(fields + 4)), e.key) << what;
        EXPECT_EQ(text(rdU32(fields + 8)), e.text) << what;
    };
    check(word("signerRequirement", {h, kSignerKQC}), {kSignerKQC, Bytes(kqc->begin(), kqc->end()), "first"}, "KQC");
    check(word("signerRequirement", {h, signerTag("ZZZ")}), {signerTag("ZZZ"), {1, 2, 3}, "second"}, "ZZZ");
    // KRT is a known signer, but this module does not list it, so there is no requirement and no
    // exception either.
    EXPECT_EQ(word("signerRequirement", {h, kSignerKRT}), 0u);
    EXPECT_EQ(call("signerRequirement", {h + 100, kSignerKQC}).exception, "IllegalArgumentException");

    // The assembled module stands for the stored one: Guarded asks for entry 1.
    VmModule* self = vmModuleTableGet(p.vm, 1);
    const std::uint32_t ownRecord = self->codeRecordHandle;
    // classRequirement starts from an object and reaches the stored attributes through the code
    // record its module names. Pointing the assembled module at h for a while lets its classes use
    // the requirements stored there.
    self->codeRecordHandle = h;
    const ObjectRef guarded = vmAllocObject(thread, p.vm, cls("Guarded"), false);
    // The pin is taken before the call that follows, because that call creates further objects
    // while the address of this one is still in use.
    VmPin pin(p.vm, guarded);
    check(word("classRequirement", {guarded}), {signerTag("ZZZ"), {1, 2, 3}, "second"}, "Guarded");
    EXPECT_EQ(word("classRequirement", {vmAllocObject(thread, p.vm, cls("Open"), false)}), 0u);
    EXPECT_EQ(call("classRequirement", {0}).exception, "IllegalArgumentException");
    // The assembled module gets its own record back, so the borrowed handle does not outlive the
    // test.
    self->codeRecordHandle = ownRecord;
}

TEST_F(ModuleManagerNatives, InstallRowsCheckTheirRangesBeforeTheStore) {
    const Bytes m = moduleBytes("net_kov_alpha");
    const auto n = static_cast<std::uint32_t>(m.size());
    const ObjectRef data = bytes(m);
    // Only the first 100 bytes are written, and the module stays pending, so the write cases below
    // have a valid handle and can fail by their ranges alone.
    const std::uint32_t h = word("create", {n, data, 100});
    ASSERT_NE(h, 0u);
    // The range n - 5 with length 6 ends at n + 1, one byte past the array. The wrapping case adds
    // 0x7FFFFFFF twice, which gives 0xFFFFFFFE or -2 as a signed word: a check that compared the
    // plain sum with the size would let it through.
    expectExceptions({
        {"create: null data", "create", {n, 0, 10}, "NullPointerException"},
        {"create: negative size", "create", {kNone, data, 10}, "IllegalArgumentException"},
        {"create: negative length", "create", {n, data, kNone}, "IllegalArgumentException"},
        {"create: array shorter than length", "create", {n, data, n + 1}, "IllegalArgumentException"},
        {"write: null data", "write", {h, 0, 0, 0, 1}, "NullPointerException"},
        {"write: negative offset", "write", {h, kNone, data, 0, 1}, "IllegalArgumentException"},
        {"write: negative data offset", "write", {h, 0, data, kNone, 1}, "IllegalArgumentException"},
        {"write: negative length", "write", {h, 0, data, 0, kNone}, "IllegalArgumentException"},
        {"write: range past the array", "write", {h, 0, data, n - 5, 6}, "IllegalArgumentException"},
        {"write: range wrapping", "write", {h, 0, data, 0x7FFFFFFF, 0x7FFFFFFF}, "IllegalArgumentException"},
    });
    // A write outside the module, or to no pending module, answers false.
    EXPECT_EQ(word("write", {h, n - 1, data, 0, 2}), 0u);
    EXPECT_EQ(word("write", {h + 1000, 0, data, 0, 2}), 0u);
    // A second abandon and a commit after it find nothing pending, which shows that the first one
    // really released the handle.
    EXPECT_EQ(word("abandon", {h}), 0u);
    EXPECT_EQ(word("abandon", {h}), kCommitNotPending);
    EXPECT_EQ(word("commit", {h, 0, 0}), kCommitNotPending);
}

TEST_F(ModuleManagerNatives, TransactionsFileTheirModulesTogetherOrNotAtAll) {
    // Both ways of finishing give the same answer, so the answer cannot tell whether the modules
    // were filed. The field filed is therefore checked by looking the names up afterwards.
    struct Case {
        const char* what;
        const char* finish;
        std::uint32_t answer;
        bool filed;
    } cases[] = {
        {"committed", "commitAll", kTransactionAdded, true},
        {"abandoned", "abandonAll", kTransactionAdded, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t t = word("newTransaction", {});
        ASSERT_NE(t, 0u);
        std::vector<std::uint32_t> handles;
        for (const char* name : {"net_kov_one", "net_kov_two"}) {
            const Bytes m = moduleBytes(name);
            const std::uint32_t h = word("create", {static_cast<std::uint32_t>(m.size()), bytes(m),
                                                     static_cast<std::uint32_t>(m.size())});
            // With a transaction the commit already answers kCommitAdded, although the module
            // cannot be found by name until commitAll runs.
            EXPECT_EQ(word("commit", {h, 0, t}), kCommitAdded);
            handles.push_back(h);
        }
        EXPECT_EQ(cmmFindModuleByName("net_kov_one", false), 0u);  // not filed before the end
        EXPECT_EQ(word(c.finish, {t}), c.answer);
        EXPECT_EQ(word(c.finish, {t}), kCommitBadTransaction);  // the transaction is gone
        EXPECT_EQ(cmmFindModuleByName("net_kov_one", true), c.filed ? handles[0] : 0u);
        EXPECT_EQ(cmmFindModuleByName("net_kov_two", true), c.filed ? handles[1] : 0u);
        // Both cases use the same two names, so modules filed by the first have to go before the
        // second can expect to find none.
        for (std::uint32_t h : handles)
            if (c.filed) cmmDeleteModule(nullptr, h, false);
    }
    EXPECT_EQ(word("commitAll", {0x1234}), kCommitBadTransaction);
    EXPECT_EQ(word("abandonAll", {0}), kCommitBadTransaction);
}

TEST_F(ModuleManagerNatives, DeletionTakesActiveModulesOnly) {
    const std::uint32_t h = install("net_kov_alpha");
    // The second argument says whether the deletion may wait. For a module the VM does not hold, 0
    // is enough and the deletion is done at once.
    EXPECT_EQ(word("deleteModule", {h, 0}), kDeleteDone);
    EXPECT_EQ(cmmFindModuleByName("net_kov_alpha", false), 0u);
    expectExceptions({
        {"deleted module", "deleteModule", {h, 0}, "IllegalArgumentException"},
        {"no handle", "deleteModule", {0, 1}, "IllegalArgumentException"},
    });
}

TEST_F(ModuleManagerNatives, AModuleTheVmHoldsIsScheduledForDeletionOnlyWhenItMayWait) {
    const std::uint32_t h = install("net_kov_alpha");
    VmModule* loaded = vmModuleTableGet(p.vm, 1);
    const std::uint32_t own = loaded->codeRecordHandle;
    // The VM counts as holding a module when an entry of its module table names the module's code
    // record. Changing the handle of the assembled module is enough to bring that about.
    loaded->codeRecordHandle = h;  // the VM now holds the module
    EXPECT_EQ(word("deleteModule", {h, 0}), kDeleteInUse);
    // A refused deletion must leave no trace, so the flag is checked before the call that does
    // schedule the module and sets it.
    EXPECT_EQ(word("flags", {h}) & kModuleDeleted, 0u);
    EXPECT_EQ(word("deleteModule", {h, 1}), kDeleteScheduled);
    EXPECT_EQ(word("flags", {h}) & kModuleDeleted, kModuleDeleted);
    loaded->codeRecordHandle = own;
}

TEST_F(ModuleManagerNatives, ModulesThePolicyForbidsAreDeletedOrScheduled) {
    // Against the first row, 0x60 adds global bit 1, with which unsigned modules are forbidden,
    // and 0xE0 further adds bit 0, with which they stay. In the held case the first module is
    // still found by name, as it is just scheduled, while the second is gone.
    struct Case {
        const char* what;
        std::uint8_t bits;
        bool held;  // the VM holds the first module
        std::uint32_t answer;
        bool firstStays, secondStays;
    } cases[] = {
        {"no rule forbids", 0x20, false, kDeleteDone, true, true},
        {"forbidden: both deleted", 0x60, false, kDeleteDone, false, false},
        {"forbidden, one held: scheduled", 0x60, true, kDeleteScheduled, true, false},
        {"forbidden, deletion forbidden too: both stay", 0xE0, false, kDeleteDone, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty store, so the steps of SetUp that concern the databases and the
        // spare first record are repeated after the reset.
        harness().resetDevice();
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups"}) DbGetHandle(db);
        harness().newRecord(DbGetHandle("VMFixups"), 4);
        const std::uint32_t first = install("net_kov_one"), second = install("net_kov_two");
        // The rules are stored after the reset, which would otherwise take them away, and replace
        // those of the case before.
        storeRules(c.bits);
        VmModule* loaded = vmModuleTableGet(p.vm, 1);
        const std::uint32_t own = loaded->codeRecordHandle;
        if (c.held) loaded->codeRecordHandle = first;
        jvmHost().secureDevice = true;  // unsigned modules count as unsigned
        // Answers remembered from an earlier case must not be reused, since the mode has changed
        // and handles may repeat after the reset.
        JvmForgetSignatureChecks();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(word("deleteForbidden", {}), c.answer);
        ::testing::internal::GetCapturedStderr();
        jvmHost().secureDevice = false;
        loaded->codeRecordHandle = own;
        EXPECT_EQ(cmmFindModuleByName("net_kov_one", true), c.firstStays ? first : 0u);
        EXPECT_EQ(cmmFindModuleByName("net_kov_two", true), c.secondStays ? second : 0u);
    }
}

TEST_F(ModuleManagerNatives, HeaderFlagsAreReportedByBit) {
    // The flag bytes 0, 1, 2 and 3 cover each combination of the two bits, so a row that mixed
    // them up would fail on 1 or 2.
    const std::uint32_t none = install("net_kov_none"), zero = install("net_kov_zero", {}, 1),
                        one = install("net_kov_one", {}, 2), both = install("net_kov_both", {}, 3);
    struct Case {
        std::uint32_t module, bit0, bit1;
    } cases[] = {{none, 0, 0}, {zero, 1, 0}, {one, 0, 1}, {both, 1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(word("headerBit0", {c.module}), c.bit0) << c.module;
        EXPECT_EQ(word("headerBit1", {c.module}), c.bit1) << c.module;
    }
    // The two counted modules are those with flag bytes 2 and 3.
    EXPECT_EQ(word("countHeaderBit1", {}), 2u);
    const Bytes m = moduleBytes("net_kov_pending", {}, 0x40000000, 2);
    // The image has bit 1 set, but it is not committed, so the row must refuse the handle and not
    // report the bit.
    const std::uint32_t pending = word("create", {static_cast<std::uint32_t>(m.size()), bytes(m), 100});
    expectExceptions({
        {"bit 0 of no module", "headerBit0", {0}, "IllegalArgumentException"},
        {"bit 1 of a pending module", "headerBit1", {pending}, "IllegalArgumentException"},
    });
}

// A module of a sibling set: written with the member names as aliases, the
// alias array then moved to the end of the offset table so that the names
// become the set's member list.
std::uint32_t installMember(ModuleManagerNatives& t, const std::string& name, const std::vector<std::string>& members);

// Takes the fixture as an argument because it is not a member of it. The result is the handle of
// the committed module, as with install().
std::uint32_t installMember(ModuleManagerNatives& t, const std::string& name, const std::vector<std::string>& members) {
    tools::CodeModuleSpec spec;
    spec.name = name;
    spec.version = "1.0";
    spec.aliases = members;
    Bytes m = tools::writeCodeModule(spec);
    // The data section follows the 44-byte header and the code. The two assignments below copy the
    // 16-bit offset at position 6 of that section to position 0x1C, one byte at a time.
    const std::size_t ds = 44 + spec.code.size();
    m[ds + 0x1C] = m[ds + 6];
    m[ds + 0x1D] = m[ds + 7];
    const auto n = static_cast<std::uint32_t>(m.size());
    const std::uint32_t h = t.word("create", {n, t.bytes(m), n});
    EXPECT_EQ(t.word("commit", {h, 0, 0}), kCommitAdded) << name;
    return h;
}

TEST_F(ModuleManagerNatives, ListsShowModulesOutsideSetsAndPrimaryMembersOnly) {
    const std::uint32_t plain = install("net_kov_plain");
    // Both members carry the same list of names, and the one named first in it is the primary. The
    // other is left out of the list of modules, although it is stored like any other.
    const std::uint32_t primary = installMember(*this, "net_kov_set", {"net_kov_set", "net_kov_set_1"});
    const std::uint32_t second = installMember(*this, "net_kov_set_1", {"net_kov_set", "net_kov_set_1"});
    const ObjectRef list = word("modules", {});
    ASSERT_EQ(vmArrayLength(thread, list), 2u);
    ArrayWindow w(thread, list, true);
    EXPECT_EQ(static_cast<std::uint32_t>(w.get(0)), plain);
    EXPECT_EQ(static_cast<std::uint32_t>(w.get(1)), primary);
    w.unlock();
    // A module's own size is its code record plus its data record. The data record starts with 8
    // bytes that are not part of the module, hence the subtraction; the info record is not
    // counted.
    auto own = [](std::uint32_t m) {
        std::uint32_t code = 0, data = 0;
        cmmRecordBytes(m, &code);
        cmmRecordBytes(cmmRecordWord(m, 28), &data);
        return code + data - 8;
    };
    EXPECT_EQ(word("setSize", {plain}), own(plain));
    EXPECT_EQ(word("setSize", {primary}), own(primary) + own(second));
    // Asking for the second member gives the total of the set too, so the answer does not depend
    // on which member is named.
    EXPECT_EQ(word("setSize", {second}), own(primary) + own(second));
    expectExceptions({{"size of no module", "setSize", {0}, "IllegalArgumentException"}});
}

TEST_F(ModuleManagerNatives, DependingOnKrtFollowsTheModulesSlotsThroughLoadedModules) {
    jvmHost().secureDevice = true;  // unsigned modules are neither KRT nor KRTT signed
    const std::uint32_t platformOnly = installReferring("net_kov_a", {"net_kov_cldc"}, true);
    const std::uint32_t notLoaded = installReferring("net_kov_b", {"net_kov_cldc"}, false);
    const std::uint32_t unknown = installReferring("net_kov_c", {"net_kov_nowhere"}, true);
    const std::uint32_t onLoaded = installReferring("net_kov_d", {"net_kov_a"}, true);
    const std::uint32_t onUnloaded = installReferring("net_kov_e", {"net_kov_b"}, true);
    const std::uint32_t byAlias = installReferring("net_kov_f", {"bee"}, true);
    installReferring("net_kov_g", {"net_kov_os"}, true, {"bee"});
    // The first module of the cycle names one that is not installed yet. That is no obstacle to
    // the commit: names are followed when the dependency is asked for.
    const std::uint32_t cycle = installReferring("net_kov_h", {"net_kov_i"}, true);
    installReferring("net_kov_i", {"net_kov_h"}, true);
    // An answer of 1 also covers what cannot be followed: net_kov_b names just a platform module
    // but is not loaded, and net_kov_e depends on it. net_kov_f names "bee", reaches the loaded
    // net_kov_g by its alias and ends at a platform module, so it answers 0. The cycle must come
    // to an end and answers 0 as well.
    struct Case {
        const char* what;
        std::uint32_t module, depends;
    } cases[] = {
        {"only a platform module", platformOnly, 0},
        {"not loaded: no number", notLoaded, 1},
        {"a name nothing answers to", unknown, 1},
        {"an unsigned loaded module", onLoaded, 0},
        {"a module that is not loaded", onUnloaded, 1},
        {"a name resolved by alias", byAlias, 0},
        {"a cycle", cycle, 0},
    };
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) EXPECT_EQ(word("dependsOnKrt", {c.module}), c.depends) << c.what;
    ::testing::internal::GetCapturedStderr();
    jvmHost().secureDevice = false;
    EXPECT_EQ(call("dependsOnKrt", {0}).exception, "IllegalArgumentException");
}

// A module signed by `tag` with a fresh RSA key (exponent 3) that the
// signer's key option names.
struct TestSigner {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::InvertibleRSAFunction key;
    // A 1024-bit modulus takes 128 bytes, the size used for the key text, the padded block and the
    // signature.
    TestSigner() { key.Initialize(rng, 1024, 3); }
    // The option is the tag followed by a colon and the modulus as 256 lower-case hex digits, high
    // byte first. The buffer has three places: two digits and the terminating zero.
    std::string option(const std::string& tag) const {
        Bytes m(128);
        key.GetModulus().Encode(m.data(), m.size());
        std::string text = "JvmSignerKey" + tag + ":";
        char two[3];
        for (std::uint8_t b : m) {
            std::snprintf(two, sizeof two, "%02x", b);
            text += two;
        }
        return text;
    }
    // The trailer of a signature over the module's hash: the digest alone behind the separator at 107.
    Bytes trailer(const std::string& tag, const Bytes& module) {
        // The lengths come from the header, low byte first: the code size at offset 38 and the
        // data size at 40. The hash therefore ends with the data section, and trailers appended
        // later do not change it.
        const std::size_t codeBytes = 44 + (module[38] | module[39] << 8);
        const std::size_t dataSize = module[40] | module[41] << 8;
        Sha1State h;
        h.reset();
        h.update(module.data(), codeBytes);
        h.update(module.data() + codeBytes, dataSize);
        Sha1Digest d;
        h.digest(d.data(), true);
        // The block is 00 01, then bytes of FF, then 00 at 107, then the 20 bytes of the digest
        // from 108 to 127. The leading zero keeps its value below the 1024-bit modulus, as the RSA
        // operation requires.
        Bytes block(128, 0xFF);
        block[0] = 0x00;
        block[1] = 0x01;
        block[107] = 0x00;
        std::copy(d.begin(), d.end(), block.begin() + 108);
        Bytes sig(128);
        // CalculateInverse is the bare private key operation and adds no padding, which is why the
        // block is laid out by hand. Encode fills the result up to 128 bytes with leading zeros if
        // it is shorter.
        key.CalculateInverse(rng, CryptoPP::Integer(block.data(), block.size())).Encode(sig.data(), sig.size());
        return tools::signatureTrailer(tag, sig);
    }
};

TEST_F(ModuleManagerNatives, AReferenceToAKrtSignedModuleDependsOnKrtUnlessKrttSignedToo) {
    TestSigner signer;
    // One key serves both tags, so the two cases differ just in which signatures the module
    // carries.
    harness().parameterTexts = {signer.option("KRT"), signer.option("KRTT")};
    harness().parameterPointers.clear();
    // The pointers are taken once the list of texts is complete. A later change to that list could
    // move the strings and leave the pointers dangling.
    for (const std::string& t : harness().parameterTexts) harness().parameterPointers.push_back(t.c_str());
    jvmHost().secureDevice = true;
    struct Case {
        const char* what;
        std::vector<std::string> tags;  // the referenced module's signatures
        std::uint32_t depends;
    } cases[] = {
        {"KRT-signed", {"KRT"}, 1},
        {"KRT- and KRTT-signed: passed over", {"KRT", "KRTT"}, 0},
    };
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The modules of the previous case leave the VM's table before the device is reset, as
        // their handles mean nothing afterwards. It also makes the numbering start at slot 2
        // again.
        forgetLoaded();
        harness().resetDevice();
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups"}) DbGetHandle(db);
        harness().newRecord(DbGetHandle("VMFixups"), 4);
        JvmForgetSignatureChecks();
        // The signatures cover the module without its trailer.
        const Bytes plain = moduleBytes("net_kov_lib", {}, 0x40000000, 0, {});
        Bytes trailers;
        for (const std::string& tag : c.tags) {
            const Bytes t = signer.trailer(tag, plain);
            trailers.insert(trailers.end(), t.begin(), t.end());
        }
        Bytes lib = plain;
        // The trailers follow one another behind the module, in the order of the tags, with each
        // signature made over the same plain image.
        lib.insert(lib.end(), trailers.begin(), trailers.end());
        const auto n = static_cast<std::uint32_t>(lib.size());
        const std::uint32_t h = word("create", {n, bytes(lib), n});
        ASSERT_EQ(word("commit", {h, 0, 0}), kCommitAdded);
        loaded_.push_back(std::make_unique<VmModule>());
        loaded_.back()->codeRecordHandle = h;
        p.vm->moduleTable[1 + loaded_.size()] = loaded_.back().get();
        // Both cases pass this check, so the differing answers for the application below come from
        // the added KRTT signature and not from a failed KRT one.
        EXPECT_EQ(word("signedKrt", {h}), 1u);
        const std::uint32_t app = installReferring("net_kov_app", {"net_kov_lib"}, true);
        EXPECT_EQ(word("dependsOnKrt", {app}), c.depends);
    }
    ::testing::internal::GetCapturedStderr();
    jvmHost().secureDevice = false;
}

TEST_F(ModuleManagerNatives, AnEntryPointIsDefinedWhenAllItsWordsAreSet) {
    const std::uint32_t h = install("net_kov_alpha");
    std::uint32_t dataRecord = cmmRecordWord(h, 28);
    // Offset 28 of the code record names the data record, and the data section begins 8 bytes into
    // it. The test writes to the stored bytes directly.
    std::uint8_t* ds = harness().recordBytes(static_cast<std::uint16_t>(dataRecord)) + 8;
    // Entry 0: all three words set; entry 1: its last word clear.
    const std::uint8_t records[12] = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 0};
    std::memcpy(ds + 0x28, records, sizeof records);
    struct Case {
        std::uint32_t entry, defined;
    } cases[] = {{0, 1}, {1, 0}, {2, 0}, {kNone, 0}};
    for (const Case& c : cases) EXPECT_EQ(word("hasEntry", {h, c.entry}), c.defined) << c.entry;
    EXPECT_EQ(call("hasEntry", {0, 0}).exception, "IllegalArgumentException");
}

TEST_F(ModuleManagerNatives, TheModuleOfAnObjectIsThatOfItsClass) {
    // A null object has no module and answers 0, unlike the rows that take a module handle and
    // throw for 0.
    EXPECT_EQ(word("moduleOf", {0}), 0u);
    const ObjectRef object = vmNewInstance(thread, cls("ClassObject"));
    ASSERT_NE(object, 0u);
    EXPECT_EQ(word("moduleOf", {object}), vmModuleTableGet(p.vm, 1)->codeRecordHandle);
}

// --- handles and arguments of the reading rows -----------------------------------------------

TEST_F(ModuleManagerNatives, ReadingRowsRefuseHandlesThatAreNoStoredModule) {
    const std::uint32_t group = word("createGroup", {bytes(groupRecord("alpha", "m"))});
    ASSERT_NE(group, 0u);
    const Bytes m = moduleBytes("net_kov_pending");
    const std::uint32_t pending = word("create", {static_cast<std::uint32_t>(m.size()), bytes(m), 100});
    ASSERT_NE(pending, 0u);
    const ObjectRef key = bytes(Bytes(128, 1));
    // The four handles fail for different reasons: no record at all, a stored record that is a
    // group, a module not yet committed, and -1. They must all end in the same exception, before
    // the other arguments come into play.
    for (std::uint32_t handle : {0u, group, pending, kNone}) {
        SCOPED_TRACE(handle);
        expectExceptions({
            {"flags", "flags", {handle}, "IllegalArgumentException"},
            {"hash", "hash", {handle}, "IllegalArgumentException"},
            {"signer tag", "signerTag", {handle, 0}, "IllegalArgumentException"},
            {"signature", "signature", {handle, 0}, "IllegalArgumentException"},
            {"slot name", "slotName", {handle, 0}, "IllegalArgumentException"},
            {"slot version", "slotVersion", {handle, 0}, "IllegalArgumentException"},
            {"header bit 0", "headerBit0", {handle}, "IllegalArgumentException"},
            {"entry point", "hasEntry", {handle, 0}, "IllegalArgumentException"},
            {"check signature", "checkSignature", {handle, 0, key}, "IllegalArgumentException"},
            {"signed with KRT", "signedKrt", {handle}, "IllegalArgumentException"},
            {"install time", "installTime", {handle}, "IllegalArgumentException"},
            {"trailer attribute", "trailerAttribute", {handle, 1, 0}, "IllegalArgumentException"},
            {"trailer", "trailer", {handle, 1, 0}, "IllegalArgumentException"},
            {"timestamp", "timestamp", {handle}, "IllegalArgumentException"},
        });
    }
    expectExceptions({
        {"find: null name", "findModule", {0}, "NullPointerException"},
        {"find by hash: null", "findByHash", {0}, "NullPointerException"},
    });
    // A name beyond 128 bytes cannot name a module.
    EXPECT_EQ(word("findModule", {string(std::string(200, 'n'))}), 0u);
}

TEST_F(ModuleManagerNatives, AModuleWithoutItsInfoRecordHasNoHashNorInstallTime) {
    const std::uint32_t h = install("net_kov_alpha");
    std::uint8_t* code = harness().recordBytes(static_cast<std::uint16_t>(h));
    // All ones in the word at offset 32 mean that there is no info record. The rows react
    // differently: hash answers null, flags answers 0, and installTime throws.
    std::memset(code + 32, 0xFF, 4);  // no module-info record
    EXPECT_EQ(word("hash", {h}), 0u);
    EXPECT_EQ(word("flags", {h}), 0u);
    EXPECT_EQ(call("installTime", {h}).exception, "NullPointerException");
}

// --- signatures ------------------------------------------------------------------------------

TEST_F(ModuleManagerNatives, SignatureTrailersAreReadByIndexAndTag) {
    // The two signatures have different lengths, 42 and 128 bytes, so the second is found only if
    // the length of the first trailer is respected. signerTag goes by position, signature by tag.
    Bytes trailers = tools::signatureTrailer("KQC", Bytes(42, 0xC1));
    const Bytes second = tools::signatureTrailer("KRT", Bytes(128, 0xC2));
    trailers.insert(trailers.end(), second.begin(), second.end());
    const std::uint32_t h = install("net_kov_alpha", trailers);
    EXPECT_EQ(word("signerTag", {h, 0}), tools::signerTagValue("KQC"));
    EXPECT_EQ(word("signerTag", {h, 1}), tools::signerTagValue("KRT"));
    EXPECT_EQ(word("signerTag", {h, 2}), kNone);
    EXPECT_EQ(word("signerTag", {h, kNone}), kNone);
    EXPECT_EQ(arrayBytes(word("signature", {h, tools::signerTagValue("KRT")})), Bytes(128, 0xC2));
    EXPECT_EQ(word("signature", {h, tools::signerTagValue("KZP")}), 0u);
}

TEST_F(ModuleManagerNatives, SignatureChecksFollowTheDevicesSecureMode) {
    const std::uint32_t h = install("net_kov_alpha", tools::signatureTrailer("KQC", Bytes(128, 0x01)));
    const ObjectRef key = bytes(Bytes(128, 0x7F));
    // Not in secure mode every check passes.
    EXPECT_EQ(word("checkSignature", {h, tools::signerTagValue("KQC"), key}), 1u);
    EXPECT_EQ(word("signedKrt", {h}), 1u);
    jvmHost().secureDevice = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(word("checkSignature", {h, tools::signerTagValue("KQC"), key}), 0u);
    EXPECT_EQ(word("signedKrt", {h}), 0u);
    const std::string out = ::testing::internal::GetCapturedStderr();
    // A tag is printed as a number with its first letter in the lowest byte: K, Q, C are 4b, 51,
    // 43 and give 0x43514b. The wording tells a signature that fails from one that is absent.
    EXPECT_NE(out.find("CMM: net_kov_alpha invalid sig for 0x43514b\n"), std::string::npos) << out;
    EXPECT_NE(out.find("CMM: net_kov_alpha no sig from 0x54524b\n"), std::string::npos) << out;
    EXPECT_EQ(call("checkSignature", {h, 0, 0}).exception, "NullPointerException");
}

TEST_F(ModuleManagerNatives, BuiltInKeysComeAsKeyObjects) {
    for (const char* tag : {"3", "KRT", "KQC", "KQI", "KQR", "KZP"}) {
        SCOPED_TRACE(tag);
        const std::uint32_t value = tools::signerTagValue(tag);
        const ObjectRef key = word("signerKey", {value});
        ASSERT_NE(key, 0u);
        EXPECT_EQ(className(key), "CodeSignerKey");
        // The object holds the tag at offset 0 and a reference to the key's byte array at offset
        // 4.
        const std::uint8_t* fields = vmRefToAddress(p.vm, key);
        EXPECT_EQ(rdU32(fields), value);
        const std::optional<SignerKey> builtIn = JvmKeyByTag(value);
        ASSERT_TRUE(builtIn);
        EXPECT_EQ(contents(rdU32(fields + 4)), Bytes(builtIn->begin(), builtIn->end()));
    }
    // KRTT's key serves its own check only; other tags have none.
    for (const char* tag : {"KRTT", "XYZ", ""})
        EXPECT_EQ(call("signerKey", {tools::signerTagValue(tag)}).exception, "IllegalArgumentException") << tag;
}

// --- policy rules ----------------------------------------------------------------------------

TEST_F(ModuleManagerNatives, PolicyRowsAnswerFromTheStoredRules) {
    storeRules();
    const ObjectRef hash = bytes(Bytes(20, 0xAA));
    // With 0xA0 stored, bits 0 and 2 answer 1 and bit 1 answers 0. Bit 16 is still accepted
    // although it lies beyond the stored byte and answers 0; 17 is refused with an exception.
    struct Case {
        std::uint32_t bit;
        std::uint32_t set;
    } bits[] = {{0, 1}, {1, 0}, {2, 1}, {16, 0}};
    for (const Case& c : bits) EXPECT_EQ(word("permission", {hash, c.bit}), c.set) << c.bit;
    // The list "a;bc;d" is compared entry by entry: "bc" is an entry, while "b" is just part of
    // one and so counts as not listed.
    EXPECT_EQ(word("nameList", {hash, string("bc"), 1}), 0u);
    EXPECT_EQ(word("nameList", {hash, string("b"), 1}), 1u);  // bit 3 clear: the type decision
    EXPECT_EQ(text(word("list", {hash, 1})), "a;bc;d");
    // The rules have an entry for list type 1 and none for type 2, which answers null.
    EXPECT_EQ(word("list", {hash, 2}), 0u);
    EXPECT_EQ(word("permission", {bytes(Bytes(24, 0xAA)), 0}), 1u);  // longer hashes use their first 20 bytes
}

TEST_F(ModuleManagerNatives, PolicyRowsRefuseShortHashesAndBitsOutOfRange) {
    // One byte short of the required 20 is refused here, and so is a null hash, with the same
    // exception. A null name raises a NullPointerException instead.
    const ObjectRef hash = bytes(Bytes(20, 0xAA)), shortHash = bytes(Bytes(19, 0xAA));
    expectExceptions({
        {"permission: null hash", "permission", {0, 0}, "IllegalArgumentException"},
        {"permission: 19 bytes", "permission", {shortHash, 0}, "IllegalArgumentException"},
        {"permission: bit 17", "permission", {hash, 17}, "IllegalArgumentException"},
        {"permission: bit -1", "permission", {hash, kNone}, "IllegalArgumentException"},
        {"name list: null hash", "nameList", {0, string("a"), 1}, "IllegalArgumentException"},
        {"name list: 19 bytes", "nameList", {shortHash, string("a"), 1}, "IllegalArgumentException"},
        {"name list: null name", "nameList", {hash, 0, 1}, "NullPointerException"},
        {"list: null hash", "list", {0, 1}, "IllegalArgumentException"},
        {"list: 19 bytes", "list", {shortHash, 1}, "IllegalArgumentException"},
    });
}

} // namespace
} // namespace tarnel::jvm
