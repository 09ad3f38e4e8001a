// The policy blob: defaults without rules, the 10-byte malformed blob, name
// lists, module records overriding the global rules, reads past the blob,
// and the rules read from the policy NV item.
#include "jvm/host/PolicyRules.h"
#include "jvm/host/test/ExportHarness.h"

#include "jvm/natives/NvStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using Bytes = std::vector<std::uint8_t>;

void be(Bytes& b, std::uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct ListEntry {
    std::uint8_t type;
    std::uint16_t string;
};
struct ModuleRule {
    Bytes hash;
    Bytes bits;
    std::vector<ListEntry> lists;
};

Bytes blob(const std::vector<std::string>& strings, const Bytes& bits, const std::vector<ListEntry>& lists,
           const std::vector<ModuleRule>& modules = {}) {
    Bytes b{0};
    be(b, static_cast<std::uint32_t>(strings.size()), 2);
    for (const std::string& s : strings) {
        be(b, static_cast<std::uint32_t>(s.size()), 2);
        b.insert(b.end(), s.begin(), s.end());
    }
    auto rules = [&](const Bytes& set, const std::vector<ListEntry>& entries) {
        be(b, static_cast<std::uint32_t>(set.size()), 4);
        b.insert(b.end(), set.begin(), set.end());
        be(b, static_cast<std::uint32_t>(entries.size()), 1);
        for (const ListEntry& e : entries) {
            be(b, e.type, 1);
            be(b, e.string, 2);
        }
    };
    rules(bits, lists);
    be(b, static_cast<std::uint32_t>(modules.size()), 2);
    for (const ModuleRule& m : modules) {
        b.insert(b.end(), m.hash.begin(), m.hash.end());
        rules(m.bits, m.lists);
    }
    return b;
}

const Bytes kHashA(20, 0xAA), kHashB(20, 0xBB);

PolicyAnswer look(const Bytes& b, const Bytes& hash, PolicyMode mode, std::uint32_t x, std::u16string_view name = {}) {
    return policyLookup({b.data(), static_cast<std::uint32_t>(b.size()), 0}, hash.data(), mode, x, name);
}

TEST(PolicyRules, DefaultsApplyWithoutRulesAndForABlobOfTenBytes) {
    const Bytes ten(10, 0);
    const PolicySource sources[] = {{nullptr, 0, kPolicyNoRules}, {ten.data(), 10, 0}};
    for (const PolicySource& s : sources) {
        // 0x3F 0xF3 0x80: bit 2 set, bit 0 clear.
        EXPECT_EQ(policyLookup(s, kHashA.data(), PolicyMode::Bit, 2, {}).result, 0u);
        EXPECT_EQ(policyLookup(s, kHashA.data(), PolicyMode::Bit, 0, {}).result, 1u);
        EXPECT_EQ(policyLookup(s, kHashA.data(), PolicyMode::Bit, 40, {}).result, 1u);  // beyond the set: clear
        EXPECT_FALSE(policyLookup(s, kHashA.data(), PolicyMode::GetList, 1, {}).list);
    }
    // 0x35 0xBF 0x80 without the item: bit 2 set, bit 4 clear, bit 3 set.
    const PolicySource none{nullptr, 0, kPolicyNoItem};
    EXPECT_EQ(policyLookup(none, kHashA.data(), PolicyMode::Bit, 4, {}).result, 1u);
    EXPECT_EQ(policyLookup(none, kHashA.data(), PolicyMode::Bit, 2, {}).result, 0u);
    // List type 1 decides on bits 3 and 4: 3 set, 4 clear -> 0.
    EXPECT_EQ(policyLookup(none, kHashA.data(), PolicyMode::NameList, 1, u"x").result, 0u);
}

TEST(PolicyRules, NameListsMatchWholeNames) {
    // Bits 3 and 4 set: a type-1 name that is not listed is decided 2.
    const Bytes b = blob({"zero", "a;bc;d", ""}, {0x18}, {{1, 1}, {2, 2}, {3, 9}});
    struct Case {
        std::uint32_t type;
        std::u16string name;
        std::uint32_t answer;
    } cases[] = {
        {1, u"bc", 0}, {1, u"b", 2}, {1, u"a", 0}, {1, u"d", 0}, {1, u"a;bc", 2},
        {2, u"bc", 1},  // an empty list string
        {3, u"bc", 1},  // a string index past the count
        {4, u"bc", 1},  // no list of that type: bits (0, 0), bit 0 clear
    };
    for (const Case& c : cases) EXPECT_EQ(look(b, kHashA, PolicyMode::NameList, c.type, c.name).result, c.answer);
    const auto list = look(b, kHashA, PolicyMode::GetList, 1).list;
    ASSERT_TRUE(list);
    EXPECT_EQ(std::string(list->begin(), list->end()), "a;bc;d");
    EXPECT_FALSE(look(b, kHashA, PolicyMode::GetList, 4).list);
    EXPECT_FALSE(look(b, kHashA, PolicyMode::GetList, 3).list);
}

TEST(PolicyRules, AMatchingModuleRecordOverridesTheGlobalRules) {
    const Bytes b = blob({"a;bc;d"}, {0xFF, 0xFF}, {{1, 0}},
                         {{kHashB, {0x40}, {}}, {kHashA, {0x00}, {}}});
    EXPECT_EQ(look(b, kHashA, PolicyMode::Bit, 1).result, 1u);
    EXPECT_EQ(look(b, kHashB, PolicyMode::Bit, 1).result, 0u);
    EXPECT_EQ(look(b, Bytes(20, 0), PolicyMode::Bit, 1).result, 0u);
    EXPECT_EQ(look(b, Bytes(20, 0), PolicyMode::Bit, 15).result, 0u);
    EXPECT_EQ(look(b, Bytes(20, 0), PolicyMode::Bit, 16).result, 1u);  // beyond the two bytes
    // The record has no list of type 1: its index is none, the global one does not count.
    EXPECT_EQ(look(b, kHashA, PolicyMode::NameList, 1, u"bc").result, 1u);
    EXPECT_EQ(look(b, Bytes(20, 0), PolicyMode::NameList, 1, u"bc").result, 0u);
    EXPECT_FALSE(look(b, kHashA, PolicyMode::GetList, 1).list);
}

TEST(PolicyRules, ReadsPastTheBlobAreMalformed) {
    const Bytes whole = blob({"a;bc;d"}, {0xFF}, {{1, 0}}, {{kHashA, {0x00}, {{1, 0}}}});
    for (std::size_t cut = 11; cut < whole.size(); ++cut) {
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(look(part, kHashA, PolicyMode::Bit, 0).result, kPolicyMalformed) << cut;
    }
    EXPECT_EQ(look(whole, kHashA, PolicyMode::Bit, 0).result, 1u);
}

TEST(PolicyRules, TheDeviceRulesComeFromThePolicyItem) {
    test::ExportHarness::instance().resetDevice();
    EXPECT_EQ(JvmPolicySource().missing, kPolicyNoItem);
    const Bytes rules = blob({}, {0x80}, {});
    // Item 4: entry 24 holding entry 25 (tag, length, data padded to 4, little-endian).
    Bytes inner;
    auto item = [](Bytes& out, std::uint16_t tag, const Bytes& data) {
        out.push_back(static_cast<std::uint8_t>(tag));
        out.push_back(static_cast<std::uint8_t>(tag >> 8));
        out.push_back(static_cast<std::uint8_t>(data.size()));
        out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
        out.insert(out.end(), data.begin(), data.end());
        while (out.size() % 4) out.push_back(0);
    };
    item(inner, 25, rules);
    Bytes outer;
    item(outer, 24, inner);
    ASSERT_TRUE(nvsWriteItem(kNvItemPolicy, outer.data(), static_cast<std::uint32_t>(outer.size())));
    EXPECT_TRUE(JvmPolicyForbidsDeletion(kHashA.data()));
    EXPECT_EQ(JvmPolicyBit(kHashA.data(), 1), 1u);
    test::ExportHarness::instance().resetDevice();
}

} // namespace
} // namespace tarnel::jvm
