// The native-method table's layout and its name records, packed with the
// VM's routine at build time (a four-row fixture table shows the records).
#include "jvm/core/PackedNames.h"
#include "jvm/natives/NameRecordFixture.h"
#include "jvm/natives/NativeTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

std::vector<std::uint8_t> packed(const std::string& text) {
    std::vector<std::uint8_t> b(text.begin(), text.end());
    b.resize(vmPackName(b.data(), static_cast<std::uint32_t>(b.size())));
    b.push_back(0);
    return b;
}

std::vector<std::uint8_t> concat(const std::vector<std::vector<std::uint8_t>>& parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::uint8_t> record(const void* name) {
    const auto* bytes = static_cast<const std::uint8_t*>(name);
    return std::vector<std::uint8_t>(bytes, bytes + natNameRecordBytes(bytes));
}

TEST(NativeTable, LayoutOfTheRows) {
    const NativeRow* rows = natNativeTable();
    EXPECT_EQ(vmNativeRowCount(rows), 1132u);  // the binding scan reaches the null row 1132
    EXPECT_EQ(rows[1132].function, nullptr);
    EXPECT_EQ(rows[kNativeSeparatorRow].function, &natSeparatorRow);
    EXPECT_EQ(natSeparatorRow(nullptr), status::kError);
    for (std::uint32_t row : {1078u, 1079u, 1080u}) {
        EXPECT_EQ(rows[row].name, nullptr) << row;  // no native built yet: no name
        EXPECT_EQ(rows[row].function, &natUnsupported) << row;
    }
    // The second table's rows all have natives.
    for (std::uint32_t row = kNativeSeparatorRow + 1; row < 1132; ++row) EXPECT_NE(rows[row].function, &natUnsupported) << row;
}

TEST(NativeTable, NameRecordsArePackedAndCarryPackageAndClassOnTheFirstRowOfAClass) {
    const auto probe = packed("net.kov.probe"), gauge = packed("Gauge");
    const std::vector<std::uint8_t> receiver = concat({{7}, probe, gauge});
    EXPECT_EQ(record(kNameRecordFixture[0].name), concat({probe, gauge, packed("read"), receiver, {5, 6, 0}}));
    EXPECT_EQ(record(kNameRecordFixture[1].name),
              concat({{0}, {0}, packed("reset"), receiver, {8, 2, 7}, packed("java.lang"), packed("String"), {0}}));
    EXPECT_EQ(kNameRecordFixture[2].name, nullptr);
    EXPECT_EQ(kNameRecordFixture[2].function, &natSeparatorRow);
    EXPECT_EQ(kNameRecordFixture[3].function, nullptr);
    // A designation is the same bytes as the name record of that member.
    EXPECT_EQ(std::vector<std::uint8_t>(natname::kProbeGaugeRead, natname::kProbeGaugeRead + sizeof natname::kProbeGaugeRead),
              record(kNameRecordFixture[0].name));
    // The packing shortened the names: they are not the plain texts.
    EXPECT_LT(packed("net.kov.probe").size(), std::string("net.kov.probe").size() + 1);
}

TEST(NativeTable, SignatureEndsStepOverClassAndArrayEntries) {
    const std::vector<std::uint8_t> list = concat({{5, 8, 1, 7}, packed("a.b"), packed("C"), {8, 2, 5, 6, 0}});
    EXPECT_EQ(natSignatureEnd(list.data()), list.data() + list.size() - 1);
    const std::uint8_t empty[] = {0};
    EXPECT_EQ(natSignatureEnd(empty), empty);
}

// Every row of the crypto and compression natives is bound: the 106 stub
// rows and the direct rows of the subsystem have a name and a function of
// their own; rows 424 and 838 share theirs.
TEST(NativeTable, EveryCryptoRowIsBound) {
    const NativeRow* rows = natNativeTable();
    std::vector<std::uint32_t> crypto{0, 1, 438, 439, 440, 604, 605, 606};
    for (std::uint32_t r = 70; r <= 75; ++r) crypto.push_back(r);
    for (std::uint32_t r = 105; r <= 111; ++r) crypto.push_back(r);
    for (std::uint32_t r = 342; r <= 429; ++r) crypto.push_back(r);
    for (std::uint32_t r = 838; r <= 852; ++r) crypto.push_back(r);
    for (const std::uint32_t row : crypto) {
        EXPECT_NE(rows[row].name, nullptr) << row;
        EXPECT_NE(rows[row].function, &natUnsupported) << row;
    }
    EXPECT_EQ(rows[424].function, rows[838].function);
}

} // namespace
} // namespace tarnel::jvm
