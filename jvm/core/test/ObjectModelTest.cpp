// Bit layouts of references, handle entries, headers and method records.
#include "jvm/core/test/VmTestSupport.h"

#include "platform/DeviceArena.h"

namespace tarnel::jvm {
namespace {

using test::VmTest;

// A reference is a handle number in the upper 18 bits and a word offset in the lower 14. Handle 4
// with byte offset 8 is (4 << 14) + 8 / 4 = 0x00010002, and 262143 is the largest handle that
// fits.
TEST(ObjectRefLayout, HandleAndWordOffset) {
    EXPECT_EQ(vmRefHandle(0x00010000), 4u);
    EXPECT_EQ(vmMakeRef(4, 8), 0x00010002u);
    EXPECT_EQ(vmMakeRef(262143, 0) >> 14, 262143u);
}

// The upper half of an entry is the chunk number. In the lower half bit 0 marks a free entry and
// bit 1 picks the chunk table, which the chunk id shows as its top bit. So 0x00070012 is chunk 7
// in table 1 at offset 0x10, and 0x00070010 the same place in table 0.
TEST(HandleEntryLayout, FormsAndChunkIds) {
    struct Case {
        std::uint32_t entry;
        bool free;
        std::uint32_t chunkId, offset;
    } cases[] = {
        {0x00070012, false, 0x80000007, 0x10},
        {0x00070010, false, 0x00000007, 0x10},
        {(5u << 1) | 1, true, 0, 0},
        {0xFFFFFFFF, true, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vmHandleEntryIsFree(c.entry), c.free) << std::hex << c.entry;
        // A free entry has no chunk or offset to decode; the zeros in its rows are never compared.
        if (c.free) continue;
        EXPECT_EQ(vmHandleChunkId(c.entry), c.chunkId);
        EXPECT_EQ(vmHandleEntryOffset(c.entry), c.offset);
        EXPECT_EQ(vmMakeHandleEntry(c.chunkId, c.offset), c.entry);
    }
}

// The length is the low 17 bits and the element type the four bits above them: in 0x400A0005,
// 0xA0000 >> 17 gives type 5, and the length is 5. Bit 20 is shared: it marks a weak reference in
// an object that is no array, but belongs to the type in an array.
TEST(HeaderLayout, Word1Predicates) {
    struct Case {
        std::uint32_t w1;
        bool array, contiguous, string, weak;
        std::uint32_t length, type;
    } cases[] = {
        {0x400A0005, true, false, false, false, 5, 5},
        {0x500A0005, true, true, false, false, 5, 5},
        {0x00100000 | 42, false, false, false, true, 0x100000 | 42, 8},
        {0x40100003, true, false, false, false, 0x100003, 8},  // bit 20 of an array is part of type 8
        {0x48000007, false, false, true, false, 7, 0},          // compact string: not an array
        {0x30040010, true, true, false, false, 0x40010, 2},     // array piece
    };
    for (const Case& c : cases) {
        std::uint8_t h[8] = {};
        vmSetHeaderWord1(h, c.w1);
        EXPECT_EQ(vmObjectIsArray(h), c.array) << std::hex << c.w1;
        EXPECT_EQ(vmObjectIsContiguous(h), c.contiguous) << std::hex << c.w1;
        EXPECT_EQ(vmObjectIsString(h), c.string) << std::hex << c.w1;
        EXPECT_EQ(vmObjectIsWeakReference(h), c.weak) << std::hex << c.w1;
        // The rows give some lengths with higher bits still in them, so the mask cuts them to 17
        // bits: 0x40010 becomes 0x10.
        EXPECT_EQ(vmObjectLength(h), c.length & 0x1FFFF) << std::hex << c.w1;
        EXPECT_EQ(vmObjectElementType(h), c.type) << std::hex << c.w1;
    }
}

TEST(HeaderLayout, Word0SettersKeepTheOtherPart) {
    std::uint8_t h[8] = {};
    vmSetHeaderHandle(h, 0x3FFFF);
    // The block size is kept in words in 14 bits, so 65532 bytes, 16383 words, is the largest
    // value. Both parts are filled with ones to show a setter that spills into its neighbour.
    vmSetHeaderBlockBytes(h, 65532);
    EXPECT_EQ(vmHeaderHandle(h), 0x3FFFFu);
    EXPECT_EQ(vmHeaderBlockBytes(h), 65532u);
    vmSetHeaderHandle(h, 9);
    EXPECT_EQ(vmHeaderBlockBytes(h), 65532u);
    vmSetHeaderWord1(h, 0xABCD1234);
    // The class id replaces only the low 16 bits of word 1; the flag bits above them, 0xABCD here,
    // must stay.
    vmSetObjectClassId(h, 0x77);
    EXPECT_EQ(vmHeaderWord1(h), 0xABCD0077u);
    // Read as one value, word 1 is the upper half and word 0 the lower.
    EXPECT_EQ(vmHeaderBothWords(h), (std::uint64_t{0xABCD0077} << 32) | ((9u << 14) | 0x3FFF));
}

TEST(HeaderLayout, ElementSizeShifts) {
    // Indexed by type code; an element takes 1 << shift bytes, so a 3 stands for 8-byte elements.
    // Codes with no size of their own give 0.
    const std::uint8_t expected[16] = {0, 0, 0, 1, 1, 2, 3, 2, 2, 2, 0, 2, 3, 0, 0, 0};
    for (std::uint32_t t = 0; t < 16; ++t) EXPECT_EQ(vmTypeSizeShift(t), expected[t]) << t;
}

// The first byte chooses the form. 0x37 gives its length in the high nibble, 0x8A in the low one
// (10), and 0xC4 goes on into the next byte. An empty list still takes one byte.
TEST(TypeLists, LengthForms) {
    const std::uint8_t empty[] = {0};
    const std::uint8_t three[] = {0x37, 0, 1};
    const std::uint8_t header[] = {0x8A, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    // Two bytes are enough although the list would be 66 long, because the length must come from
    // these two alone.
    const std::uint8_t wide[] = {0xC4, 0x25};  // 10-bit length: 0x4 << 4 | 0x2 = 66
    EXPECT_EQ(vmTypeListLength(empty), 1u);
    EXPECT_EQ(vmTypeListLength(three), 3u);
    EXPECT_EQ(vmTypeListLength(header), 10u);
    EXPECT_EQ(vmTypeListLength(wide), 66u);
}

TEST_F(VmTest, ReferencesResolveThroughBothChunkTables) {
    // Table 1: a RAM chunk buffer of module 7.
    auto* ram = static_cast<std::uint8_t*>(platform::DeviceArena::global().allocate(64, 16));
    vm->ramChunkTable[7] = devAddr(ram);
    const std::uint32_t h = 5;
    vm->handles.entries[h] = 0x00070012;
    // Entry 0x00070012 leads to module 7's buffer at offset 0x10; the word offset 3 of the
    // reference adds 12 bytes.
    EXPECT_EQ(vmRefToAddress(vm, (h << 14) + 3), ram + 0x10 + 12);
    // Table 0: a flash record by record handle.
    std::uint8_t record[32] = {};
    const std::uint32_t r = host().addRecord(record, sizeof record);
    vm->handles.entries[h] = vmMakeHandleEntry(r, 16);
    EXPECT_EQ(vmRefToAddress(vm, h << 14), host().record(r) + 16);
    // The 8-byte header lies right before the data that a handle entry points to, hence 16 - 8.
    EXPECT_EQ(vmRefToHeader(vm, h << 14), host().record(r) + 8);
}

TEST_F(VmTest, ClassDescriptorsAndLocalClassRefs) {
    VmModule* m = installClasses({{2, 10, 0}, {3, 11, classflag::kAbstract}});
    const std::uint8_t* ds = vmModuleDataSection(m);
    EXPECT_EQ(vmDataSectionClassCount(ds), 2u);
    EXPECT_NE(vmDataSectionClassDescriptor(ds, 1), nullptr);
    EXPECT_EQ(vmDataSectionClassDescriptor(ds, 2), nullptr);
    // Slot 255 alone means no class; the class index beside it, 9 here, is not looked at. Slot 0
    // is the module itself, so {0, 1} in the next line is class 1 of module 1.
    EXPECT_EQ(vmResolveLocalClassRefValue(m, {255, 9}), kNoClass);
    EXPECT_EQ(vmResolveLocalClassRefValue(m, {0, 1}), vmMakeClassRef(1, 1));
    EXPECT_EQ(vmClassId(vmClassRefDescriptor(vm, vmMakeClassRef(1, 1))), 11u);
    EXPECT_EQ(vmClassRefModule(vm, kNoClass), nullptr);
    // The way back gives 255 in both parts for no class.
    const LocalClassRef none = vmLocalClassRefOf(vm, m, kNoClass);
    EXPECT_EQ(none.slot, 255);
    EXPECT_EQ(none.classIndex, 255);
}

TEST_F(VmTest, NoRoomForAnotherModuleSlotIsFatal44) {
    // A module without classes links to no others, so only its own slot 0 and the fixed answer 255
    // for 0xFFFF are available. Module 2 would need a new slot, for which there is no room.
    VmModule* m = installClasses({});
    EXPECT_EQ(vmModuleSlotOf(vm, m, 1), 0u);
    EXPECT_EQ(vmModuleSlotOf(vm, m, 0xFFFF), 255u);
    EXPECT_THROW(vmModuleSlotOf(vm, m, 2), VmFatalError);
    ASSERT_EQ(host().fatals.size(), 1u);
    EXPECT_EQ(host().fatals[0].code, 44u);
}

// A code record: 44-byte header, then methods laid out by the test.
struct CodeCase {
    std::uint16_t version;
    bool compact;
    std::uint16_t length;
    // Distance of the handler table from the first code byte. Version 78 puts it right behind the
    // code. Version 77 rounds header plus code up to an even count: a 9-byte header and 10 code
    // bytes are 19, rounded to 20, so the table is 11 bytes from the code; 14 + 11 = 25 becomes 26
    // and gives 12.
    std::uint32_t handlerOffsetFromCode;
};

class MethodHeaderTest : public VmTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(MethodHeaderTest, HeaderFormAndHandlerTablePlace) {
    const CodeCase c = GetParam();
    std::vector<std::uint8_t> rec(44 + 16 + c.length + 16, 0);
    wrU32(&rec[0], kModuleTag);
    wrU16(&rec[36], c.version);
    const std::uint32_t headerSize = c.compact ? 9 : 14;
    const std::uint32_t codeOffset = 16;  // code offsets count from the code section
    // The header ends where the code begins, so its start is found by counting back from the code
    // offset, by 9 or 14 bytes.
    std::uint8_t* h = &rec[44 + codeOffset - headerSize];
    if (c.compact) {
        // The compact form stores the length plus 2 in one byte. 253 is the longest code it can
        // describe, as 253 + 2 = 255; the case of 254 bytes therefore uses the full form.
        h[4] = static_cast<std::uint8_t>(c.length + 2);
        h[5] = mflag::kStatic | mflag::kHasHandlers;
        wrU16(h + 6, 0x55);
        // Locals in the upper four bits, arguments in the next two, stack in the lowest two: 2, 1
        // and 3.
        h[8] = (2 << 4) | (1 << 2) | 3;
    } else {
        wrU16(h, 0x55);
        wrU16(h + 6, c.length);
        wrU16(h + 8, mflag::kStatic | mflag::kHasHandlers);
        h[0x0B] = 2;
        h[0x0C] = 1;
        h[0x0D] = 3;
    }
    rec[44 + codeOffset] = 40;  // first opcode: not a wide-count form
    const std::uint32_t r = host().addRecord(rec.data(), static_cast<std::uint32_t>(rec.size()));
    // A bare module with just the two addresses that this lookup uses; `codeBase` lies behind the
    // 44-byte record header.
    VmModule m;
    m.recordAddress = host().pointTable[r];
    m.codeBase = host().record(r) + 44;
    const MethodHeader mh = vmMethodHeaderAt(vm, &m, codeOffset);
    EXPECT_EQ(mh.compact, c.compact);
    EXPECT_EQ(vmMethodCodeLength(mh), c.length);
    EXPECT_EQ(vmMethodNameOffset(mh), 0x55u);
    EXPECT_TRUE(vmMethodIsStatic(mh));
    EXPECT_TRUE(vmMethodHasHandlers(mh));
    const MethodCounts counts = vmMethodCounts(mh);
    EXPECT_EQ(counts.locals, 2u);
    EXPECT_EQ(counts.arguments, 1u);
    EXPECT_EQ(counts.stack, 3u);
    EXPECT_EQ(vmMethodHandlerTable(mh, &m) - m.codeBase, std::ptrdiff_t(codeOffset + c.handlerOffsetFromCode));
}

INSTANTIATE_TEST_SUITE_P(Forms, MethodHeaderTest,
                         ::testing::Values(CodeCase{77, true, 10, 11}, CodeCase{78, true, 10, 10},
                                           CodeCase{77, true, 11, 11}, CodeCase{77, false, 11, 12},
                                           CodeCase{77, false, 10, 10}, CodeCase{78, true, 253, 253},
                                           CodeCase{78, false, 254, 254}));

// When the code starts with opcode 15, the next three bytes are the high bytes of locals,
// arguments and stack: 4 + 1 * 256 = 260, 2 + 0 = 2 and 1 + 2 * 256 = 513.
TEST_F(VmTest, WideCountsComeFromTheFirstCodeBytes) {
    std::vector<std::uint8_t> rec(44 + 14 + 8, 0);
    wrU16(&rec[36], 78);
    std::uint8_t* h = &rec[44];
    wrU16(h + 6, 8);
    h[0x0B] = 4;
    h[0x0C] = 2;
    h[0x0D] = 1;
    std::uint8_t* code = h + 14;
    code[0] = 15;
    code[1] = 1;
    code[2] = 0;
    code[3] = 2;
    const std::uint32_t r = host().addRecord(rec.data(), static_cast<std::uint32_t>(rec.size()));
    VmModule m;
    m.recordAddress = host().pointTable[r];
    m.codeBase = host().record(r) + 44;
    // The header is at the very start of the code section, so the code follows at offset 14.
    const MethodCounts counts = vmMethodCounts(vmMethodHeaderAt(vm, &m, 14));
    EXPECT_EQ(counts.locals, 260u);
    EXPECT_EQ(counts.arguments, 2u);
    EXPECT_EQ(counts.stack, 513u);
}

} // namespace
} // namespace tarnel::jvm
