// The verifier's driver: the module check, the class check and the method
// header check, in the order that decides which number a module gets when a
// condition fits two checks. Method bodies are walked by VerifierWalk.cpp.
#include "jvm/linker/Verifier.h"

#include "jvm/linker/VerifierErrors.h"
#include "jvm/linker/VerifierState.h"

#include "jvm/core/ModuleTag.h"
#include "jvm/core/PackedNames.h"
#include "platform/ByteReader.h"

#include <algorithm>
#include <new>
#include <string>

namespace tarnel::jvm {

namespace err = verifier_error;

namespace {

// The code section starts behind this header in the code record, so code offset 0 is record byte
// 44. codeSize_ does not count the header.
constexpr std::size_t kCodeHeader = 44;
constexpr std::size_t kDataRecordHeader = 8;
// This header belongs to the data section and is counted in dataSize_, unlike the 8 record bytes
// in front of it. Offsets into the section, such as a class descriptor's, are therefore compared
// with 54 directly.
constexpr std::size_t kDataHeader = 54;

// A field of a module section, read through the bounded reader. The checks
// bound every offset before they read, so the 0 of a read past the end never
// decides one.
std::uint16_t u16At(std::span<const std::uint8_t> b, std::size_t at) {
    return platform::ByteReader(b).u16At(at).value_or(0);
}
std::uint32_t u32At(std::span<const std::uint8_t> b, std::size_t at) {
    return platform::ByteReader(b).u32At(at).value_or(0);
}

// Bits 0 to 2 exclude each other. Flags of 3 give 2 and are refused by the callers; flags of 8
// give 0, which is allowed.
int countAccessBits(std::uint16_t flags) {
    return (flags & 1) + (flags >> 1 & 1) + (flags >> 2 & 1);
}

} // namespace

// ---- pool ------------------------------------------------------------------

void TypeStatePool::addChunk() {
    const std::size_t bytes = slots_ * sizeof(TypeValue);
    // A chunk holds as many whole states as fit into 8192 bytes: states of 300 bytes give 27. A
    // larger state gets a chunk of its own.
    const std::size_t perChunk = bytes > 8191 ? 1 : 8192 / bytes;
    chunks_.push_back(std::make_unique<TypeValue[]>(perChunk * slots_));
    // The chunk owns the memory and free_ only points into it, so the pointers stay good while
    // chunks_ keeps the chunk, even when chunks_ itself grows.
    TypeValue* base = chunks_.back().get();
    for (std::size_t i = 0; i < perChunk; ++i) free_.push_back(base + i * slots_);
}

// The caller has to make sure that free_ is not empty, with addChunk() if need be, since back()
// and pop_back() on an empty container are undefined.
TypeValue* TypeStatePool::take() {
    TypeValue* state = free_.back();
    free_.pop_back();
    // A state may come back from earlier use with old contents, so every slot is set to the blank
    // value before it is handed out.
    std::fill(state, state + slots_, TypeValue{kVerifierNoClass, 0, 0, 0, 0});
    return state;
}

// ---- hint lists -------------------------------------------------------------

void HintList::sort() {
    // take() searches by halves and needs this order. The sort is stable, so hints for the same
    // position are handed out in the order in which they were added.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.position < b.position; });
}

// Each hint is given out once. With two hints at position 40 the first call answers the first one,
// the second call the other, and a third call kVerifierNoClass, the same answer as for a position
// without hints.
VerifierClassRef HintList::take(std::uint16_t position) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), position,
                               [](const Entry& e, std::uint16_t p) { return e.position < p; });
    for (; it != entries_.end() && it->position == position; ++it) {
        if (it->taken) continue;
        it->taken = true;
        return it->cls;
    }
    return kVerifierNoClass;
}

// Hints below `end` count as used from here on, so consumed() does not report them. A hint exactly
// at `end` stays open.
void HintList::skipTo(std::size_t end) {
    for (Entry& e : entries_)
        if (e.position < end) e.taken = true;
}

// An empty list counts as consumed, so a module without a table of some kind passes the check in
// run().
bool HintList::consumed() const {
    return std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.taken; });
}

// ---- memory and blocks ---------------------------------------------------------

void VerifierState::outOfMemory(int number) {
    // The flag has to be set first, because fail() does not come back. vmVerifierFailureText()
    // uses it to choose its wording.
    outOfMemory_ = true;
    fail(number);
}

// Called right before an allocation with the number that belongs to it, so the answer tells which
// allocation could not be made.
void VerifierState::beforeAllocation(int number) {
    if (module_.allocationFails()) outOfMemory(number);
}

// Both blocks are fetched together. Spans and names taken from the blocks before this call may
// point to the old place and have to be taken again.
void VerifierState::refetchBlocks() {
    codeBlock_ = module_.refetch(VerifierBlock::Code);
    dataBlock_ = module_.refetch(VerifierBlock::Data);
}

std::uint8_t VerifierState::codeByte(std::size_t offset) const {
    // Every caller has bounded `offset` by the code size first; the check
    // keeps a missed bound from reading outside the block.
    if (offset >= codeSize_) fail(err::kCodePastTheCode);
    return codeBlock_[kCodeHeader + offset];
}

std::span<const std::uint8_t> VerifierState::dataSection() const {
    return dataBlock_.subspan(kDataRecordHeader, dataSize_);
}

std::optional<std::uint16_t> VerifierState::dataU16(std::size_t offset) const {
    // Both bytes have to lie inside the section: with a data size of 100, offset 98 can be read
    // and 99 gives nothing.
    if (offset + 2 > dataSize_) return std::nullopt;
    return u16At(dataSection(), offset);
}

// Answers a view into the data block without the closing zero. The zero has to lie inside the name
// region, so a name cannot run on into the next region. An empty name passes unless `required` is
// set.
std::string_view VerifierState::checkName(std::uint16_t offset, bool required) const {
    if (offset < namesStart_ || offset >= namesEnd_) fail(err::kNameOutsideNames);
    const auto data = dataSection();
    std::size_t end = offset;
    while (end < namesEnd_ && data[end] != 0) ++end;
    if (end >= namesEnd_) fail(err::kNameRunsToRegionEnd);
    if (required && end == offset) fail(err::kNameEmpty);
    return {reinterpret_cast<const char*>(data.data()) + offset, end - offset};
}

std::string_view VerifierState::textOf(std::uint16_t module, std::uint16_t offset) const {
    const auto data = module == moduleIndex_ ? dataSection() : module_.moduleData(module);
    std::size_t end = offset;
    while (end < data.size() && data[end] != 0) ++end;
    // An offset outside the data gives an empty text instead of a failure, and a text without a
    // closing zero ends with the data. This function never fails the module; checkName() does that
    // for own names.
    if (offset >= data.size()) return {};
    return {reinterpret_cast<const char*>(data.data()) + offset, end - offset};
}

namespace {
// The length of an encoded type list and the position of its first type
// byte, or nothing when the length bytes are cut off.
std::optional<std::pair<std::size_t, std::size_t>> typeListShape(std::span<const std::uint8_t> d, std::size_t at) {
    // The pair is the length with header and the offset of the first type byte. 0x35 gives (3, 0),
    // 0x8A gives (10, 1), and 0xC4 followed by 0x10 gives 4 * 16 + 1 = 65, so (65, 1). A length of
    // 0 is possible in the header forms and has to be refused by the caller.
    if (at >= d.size()) return std::nullopt;
    const std::uint8_t b0 = d[at];
    if (!(b0 & 0x80)) return std::pair<std::size_t, std::size_t>((b0 >> 4 & 7) ? (b0 >> 4 & 7) : 1, 0);
    if (!(b0 & 0x40)) return std::pair<std::size_t, std::size_t>(b0 & 0x3F, 1);
    if (at + 1 >= d.size()) return std::nullopt;
    return std::pair<std::size_t, std::size_t>(std::size_t(b0 & 0x3F) << 4 | d[at + 1] >> 4, 1);
}
} // namespace

// Anything malformed gives an empty span and no failure. A valid list is never empty, since even
// the list without types takes one byte, so callers can tell the two apart.
std::span<const std::uint8_t> VerifierState::typeListBytes(std::uint16_t module, std::uint16_t offset) const {
    const auto data = module == moduleIndex_ ? dataSection() : module_.moduleData(module);
    const auto shape = typeListShape(data, offset);
    if (!shape || shape->first == 0 || offset + shape->first > data.size()) return {};
    return data.subspan(offset, shape->first);
}

void VerifierState::checkTypeList(std::uint16_t offset) const {
    if (offset < typesStart_) fail(err::kTypeListBeforeRegion);
    if (offset >= typesEnd_) fail(err::kTypeListAfterRegion);
    // The view is cut at the end of the region, so length bytes that would lie behind it count as
    // missing even when the data section goes on.
    const auto data = dataSection().first(typesEnd_);
    const auto shape = typeListShape(data, offset);
    if (!shape) fail(err::kTypeListEndOutside);
    const auto [length, first] = *shape;
    if (length == 0 || offset + length > typesEnd_) fail(err::kTypeListEndOutside);
    if (data[offset] == 0) return; // the empty list
    const std::size_t end = offset + length;
    std::size_t p = offset + first;
    while (p < end) {
        // Only the low nibble names the kind. The high nibble holds length bits or a repeat count
        // and is not judged here.
        const std::uint8_t kind = data[p] & 0x0F;
        ++p;
        if (kind < 1 || kind > 12) fail(err::kTypeKind);
        if (kind == 7 || kind == 9) {
            if (p + 2 > end) fail(err::kClassTypeCut);
            // Without the link the reference may not be resolvable yet, so only its two bytes are
            // checked for being there.
            if (link_) {
                VerifierClassRef ignored;
                if (const int e = module_.resolveLocalClass(moduleIndex_, u16At(data, p), ignored)) fail(e);
            }
            p += 2;
        } else if (kind == 8) {
            // Here p is at the dimension count and p + 1 at the element entry. The list 38 02 05
            // has length 3 and ends right behind the element. With a class element, as in 58 01 07
            // 01 04, two more bytes follow. An array as the element is refused, since the count
            // already tells the depth.
            if (p + 2 > end) fail(err::kArrayTypeCut);
            const std::uint8_t element = data[p + 1] & 0x0F;
            if (element > 12 || element == 8) fail(err::kArrayTypeElement);
            p += 2;
            if (element == 7 || element == 9) {
                if (p + 2 > end) fail(err::kArrayTypeCut);
                p += 2;
            }
        }
    }
    if (p != end) fail(err::kTypeListEntriesMiss);
}

// ---- method headers --------------------------------------------------------------

std::optional<VerifiedMethod> VerifierState::methodHeaderIn(std::uint16_t module, std::uint16_t codeOffset) const {
    // Only the fields a call reads; an offset that names no method is
    // refused later by the search for its class (717).
    const auto code = module == moduleIndex_ ? codeBlock_.subspan(kCodeHeader, codeSize_) : module_.moduleCode(module);
    // Reads only name, parameter list, return type and flags, also from other modules; lengths and
    // counts keep their defaults. An offset that cannot have a 9-byte header in front of it gives
    // nothing instead of a failure.
    if (codeOffset < 9 || codeOffset > code.size()) return std::nullopt;
    // Below 14 only the compact header fits, so the form is known without the probe byte.
    if (codeOffset < 14) {
        VerifiedMethod m;
        m.codeOffset = codeOffset;
        const std::size_t h = codeOffset - 9u;
        m.returnType = u16At(code, h), m.params = u16At(code, h + 2), m.flags = code[h + 5], m.name = u16At(code, h + 6);
        return m;
    }
    VerifiedMethod m;
    m.codeOffset = codeOffset;
    // Five bytes before the code lies byte 9 of a 14-byte header, the high half of its flags, or
    // byte 4 of a 9-byte header, which is the length plus 2. For code at 100 this is byte 95: 0 or
    // 1 means the long form, 2 or more the compact one.
    const std::uint8_t probe = code[codeOffset - 5];
    m.longForm = probe == 0 || probe == 1;
    const std::size_t h = codeOffset - (m.longForm ? 14 : 9);
    if (m.longForm) {
        m.name = u16At(code, h), m.params = u16At(code, h + 2), m.returnType = u16At(code, h + 4);
        m.flags = u16At(code, h + 8);
    } else {
        m.returnType = u16At(code, h), m.params = u16At(code, h + 2), m.flags = code[h + 5], m.name = u16At(code, h + 6);
    }
    return m;
}

// Reads the full header of a method of the verified module and fails the module when header or
// code leaves the code section. methodHeaderIn() is the forgiving form for methods of any module.
VerifiedMethod VerifierState::readMethodHeader(std::uint16_t codeOffset) const {
    if (codeOffset < 9 || codeOffset > codeSize_) fail(err::kPositionPastTheCode);
    VerifiedMethod m;
    m.codeOffset = codeOffset;
    // The long form's high flag byte (0 or 1) lies where the compact form
    // keeps its length byte (2 or more).
    const std::uint8_t probe = codeOffset >= 14 ? codeByte(codeOffset - 5) : 2;
    // Below 14 the probe was replaced by 2, so such an offset takes the compact form and no byte
    // in front of the section is read.
    m.longForm = probe == 0 || probe == 1;
    const std::size_t size = m.longForm ? 14 : 9;
    if (codeOffset < size) fail(err::kHeaderBeforeTheCode);
    const std::size_t h = codeOffset - size;
    m.headerOffset = std::uint16_t(h);
    if (m.longForm) {
        m.name = codeU16(h), m.params = codeU16(h + 2), m.returnType = codeU16(h + 4);
        m.codeLength = codeU16(h + 6), m.flags = codeU16(h + 8), m.typeMapCount = codeByte(h + 10);
        m.locals = codeByte(h + 11), m.paramWords = codeByte(h + 12), m.maxStack = codeByte(h + 13);
    } else {
        m.returnType = codeU16(h), m.params = codeU16(h + 2);
        // The compact length byte is stored 2 too high, which keeps it apart from the long form's
        // flag byte. A method of 10 bytes has 12 there, and an empty one has 2.
        m.codeLength = std::uint16_t(codeByte(h + 4) - 2), m.flags = codeByte(h + 5), m.name = codeU16(h + 6);
        const std::uint8_t counts = codeByte(h + 8);
        // Four counts of two bits share one byte. 0x59 gives maxStack 1, paramWords 2, locals 1
        // and typeMapCount 1.
        m.maxStack = counts & 3, m.paramWords = counts >> 2 & 3, m.locals = counts >> 4 & 3;
        m.typeMapCount = std::uint8_t(counts >> 6);
    }
    if (std::size_t(codeOffset) + m.codeLength > codeSize_) fail(err::kCodePastTheCode);
    if (m.codeLength > 0) {
        const std::uint8_t first = codeByte(codeOffset);
        // A method that begins with one of these two codes carries the high bytes of its counts in
        // the next three bytes. A header value of 4 locals with 1 in the first of them means 260.
        // The length test keeps the three reads inside the method.
        if ((first == 15 || first == 17) && m.codeLength >= 4) {
            m.locals = std::uint16_t(m.locals + 256 * codeByte(codeOffset + 1));
            m.paramWords = std::uint16_t(m.paramWords + 256 * codeByte(codeOffset + 2));
            m.maxStack = std::uint16_t(m.maxStack + 256 * codeByte(codeOffset + 3));
        }
    }
    return m;
}

std::vector<Handler> VerifierState::handlersOf(const VerifiedMethod& method) const {
    std::vector<Handler> handlers;
    if (!(method.flags & mflag::kHandlers)) return handlers;
    // The table starts right behind the code and has entries of 8 bytes: code at 100 with length
    // 20 puts the entries at 120, 128 and so on. The closing 0xFFFF is only one word, so 2 bytes
    // are checked before the start word is read and the full 8 after it. Without the closing word
    // the walk ends in a failure at the end of the code.
    for (std::size_t at = std::size_t(method.codeOffset) + method.codeLength;; at += 8) {
        if (at + 2 > codeSize_) fail(err::kCodePastTheCode);
        const std::uint16_t start = codeU16(at);
        if (start == 0xFFFF) break;
        if (at + 8 > codeSize_) fail(err::kCodePastTheCode);
        handlers.push_back({start, codeU16(at + 2), codeU16(at + 4), codeU16(at + 6)});
    }
    return handlers;
}

// ---- the module check --------------------------------------------------------------

namespace {

// Runs the module-wide checks over one VerifierState. Each step relies on what earlier ones have
// stored: header() sets the section sizes and the layout, dataHeader() the region bounds and the
// static counters, and classes() the sorted method offsets. A failure leaves through fail(), so a
// step that runs can take the earlier conditions as met, and moving a step changes both the
// reported number and what it may read.
class ModuleCheck {
public:
    explicit ModuleCheck(VerifierState& s) : s_(s) {}

    void run() {
        s_.refetchBlocks();
        header();
        dataHeader();
        // Linked modules need the four special classes and the hints before any method body is
        // walked. An unlinked module has no resolved references to take them from, so its run-time
        // header fields are checked instead.
        if (s_.link_) {
            wellKnownClasses();
            hintLists();
        } else {
            runTimeFields();
        }
        classes();
        if (s_.link_) {
            static constexpr int kUnused[kHintKinds] = {err::kOwnFieldHintsUnused, err::kFieldHintsUnused,
                                                        err::kStaticHintsUnused, err::kMethodHintsUnused,
                                                        err::kVirtualHintsUnused};
            // All method bodies have been walked by now. A hint that nobody took belongs to a
            // position where no fitting instruction was found, and the number tells which kind of
            // hint it was.
            for (int kind = 0; kind < kHintKinds; ++kind)
                if (!s_.hints_[kind].consumed()) s_.fail(kUnused[kind]);
            // Class state slots, static fields and the second slots of two-word statics have all
            // been counted. If a class state uses slots 4 and 5 and a static field also names 5,
            // that counter is 2 and the module is refused.
            for (std::uint8_t claims : s_.staticClaims_)
                if (claims > 1) s_.fail(err::kStaticSlotClaimedTwice);
        }
        typeListRegion();
        moduleNames();
        // String values are checked against the resolved string class, which only a link has.
        if (s_.link_) staticValues();
        classReferences();
        interfaceMethodRefs();
        fixupTables();
        entryPoints();
    }

private:
    void header() {
        auto code = s_.codeBlock_;
        if (code.empty()) s_.fail(err::kNoCodeRecord);
        if (code.size() < kCodeHeader) s_.fail(err::kCodeRecordShort);
        s_.codfileVersion_ = u16At(code, 36);
        const std::uint16_t codeSize = u16At(code, 38), dataSize = u16At(code, 40);
        s_.maxSlots_ = u16At(code, 24);
        if (s_.codfileVersion_ < 74 || s_.codfileVersion_ > 78) s_.fail(err::kCodfileVersion);
        if (u32At(code, 12) < 0x30000000) s_.fail(err::kTimestampTooOld);
        if (u16At(code, 42) & 0xFF00) s_.fail(err::kHeaderFlagsHighByte);
        if (kCodeHeader + codeSize > code.size()) s_.fail(err::kCodeSizePastRecord);
        // The short record is tested first, since the subtraction is unsigned and would wrap to a
        // huge number for fewer than 8 bytes.
        if (s_.dataBlock_.size() < kDataRecordHeader || dataSize > s_.dataBlock_.size() - kDataRecordHeader)
            s_.fail(err::kDataSizePastRecord);
        // The sizes are stored only after both have been checked, because dataSection() and the
        // code reads cut their blocks by them without a test of their own.
        s_.codeSize_ = codeSize;
        // Each type state has room for maxSlots_ values. methodHeader() refuses a method whose
        // locals and stack together need more.
        s_.pool_.reset(s_.maxSlots_);
        s_.dataSize_ = dataSize;
        // A section too small for the layout byte gets 0xFF, which neither of the tests below
        // accepts.
        s_.layout_ = dataSize >= 2 ? s_.dataSection()[1] : 0xFF;
        // Version 74 goes with layout 0 and versions 76 to 78 with layout 5, while 75 is refused.
        // From here on a layout that is not 0 is 5, and the later checks branch on just these two.
        if (s_.codfileVersion_ < 76) {
            if (s_.codfileVersion_ != 74 || s_.layout_ != 0) s_.fail(err::kOldVersionLayout);
        } else if (s_.layout_ != 5) {
            s_.fail(err::kLayoutNotFive);
        }
    }

    void dataHeader() {
        if (s_.dataSize_ < kDataHeader) s_.fail(err::kDataPastTheData);
        const auto d = s_.dataSection();
        const std::size_t slots = d[4], classes = d[5];
        if (u16At(d, 6) < 52 + 2 * classes + slots) s_.fail(err::kImportListsOverHeader);
        // Regions: each from one header word to the next.
        const std::size_t lastEnd = s_.dataSize_;
        // Regions share their border words, so an end checked here is also the start of the next
        // region. A start equal to its end is an empty region and passes.
        auto region = [&](std::uint16_t start, std::size_t end, std::size_t align) {
            if (start % align != 0 || end % align != 0) s_.fail(err::kMisaligned);
            if (end < start) s_.fail(err::kRegionBackwards);
            if (end > lastEnd) s_.fail(err::kDataPastTheData);
        };
        region(u16At(d, 8), u16At(d, 10), 2);
        region(u16At(d, 10), u16At(d, 12), 2);
        region(u16At(d, 14), u16At(d, 16), 1);
        for (std::size_t w = 16; w < 26; w += 2) region(u16At(d, w), u16At(d, w + 2), 2);
        if (s_.layout_ == 0) {
            for (std::size_t w = 26; w < 36; w += 2) region(u16At(d, w), u16At(d, w + 2), 2);
            // The last region has to end on an even offset, so an odd data size is rounded down:
            // 1001 becomes 1000.
            region(u16At(d, 36), lastEnd & ~std::size_t(1), 2);
        } else {
            // In this layout word 28 holds the offset of the alias names and is no table border,
            // so the class table runs from word 26 straight to word 30.
            region(u16At(d, 26), u16At(d, 30), 2);
            region(u16At(d, 30), u16At(d, 32), 2);
            region(u16At(d, 32), u16At(d, 34), 2);
            region(u16At(d, 34), u16At(d, 36), 2);
            region(u16At(d, 36), lastEnd & ~std::size_t(1), 2);
        }
        // These bounds are what checkName() and checkTypeList() test against, so neither may be
        // called before this point.
        s_.namesStart_ = u16At(d, 8), s_.namesEnd_ = u16At(d, 10);
        s_.typesStart_ = u16At(d, 14), s_.typesEnd_ = u16At(d, 16);
        s_.word2_ = u16At(d, 2);
        s_.staticCount_ = u16At(d, 38);
        if (s_.staticCount_ > 8191) s_.fail(err::kTooManyStatics);
        if (s_.link_) {
            s_.beforeAllocation(err::kOutOfMemoryStaticClaims);
            // One counter for each static slot. The class state slots are counted below and the
            // static fields in classCheck(); run() judges the totals at the end.
            s_.staticClaims_.assign(s_.staticCount_, 0);
            s_.afterAllocation();
            // Each class keeps its initialisation state in two static slots
            // of its own.
            for (unsigned i = 0; i < s_.module_.classCount(); ++i) {
                const VerifierClass* c = s_.module_.classAt(ownClass(i));
                // A class that is missing is passed over here and refused later by classes().
                if (!c) continue;
                // Both state slots have to exist: with 12 statics a base of 10 is the last one
                // that fits.
                if (std::size_t(c->staticBase) + 2 > s_.staticCount_) s_.fail(err::kClassStaticsBeyond);
                ++s_.staticClaims_[c->staticBase];
                ++s_.staticClaims_[c->staticBase + 1u];
            }
        }
    }

    void wellKnownClasses() {
        const std::pair<VerifierWellKnown, int> wanted[] = {{VerifierWellKnown::Root, err::kNoRootClass},
                                                            {VerifierWellKnown::String, err::kNoStringClass},
                                                            {VerifierWellKnown::Class, err::kNoClassClass},
                                                            {VerifierWellKnown::Throwable, err::kNoThrowableClass}};
        // The two arrays run in step, so their order has to stay the same. classCheck() compares
        // superclasses with root_, and staticValues() compares types with string_, which is why
        // all four are looked up first.
        VerifierClassRef* into[] = {&s_.root_, &s_.string_, &s_.classClass_, &s_.throwable_};
        for (std::size_t i = 0; i < 4; ++i) {
            *into[i] = s_.module_.wellKnownClass(wanted[i].first);
            if (*into[i] == kVerifierNoClass) s_.fail(wanted[i].second);
        }
    }

    // The hint lists, from the fixup tables of the linked module: the own-
    // class field table (a class of this module by index), the instance-field
    // table (the class of a class reference), the static-field and method
    // tables in their listed form (a negative count, not in layout 0) and the
    // virtual-method table. A table the checks later refuse gives what it
    // can; nothing is read outside the data section.
    void hintLists() {
        static constexpr int kOutOfMemory[kHintKinds] = {err::kOutOfMemoryOwnFieldHints, err::kOutOfMemoryFieldHints,
                                                         err::kOutOfMemoryStaticHints, err::kOutOfMemoryMethodHints,
                                                         err::kOutOfMemoryVirtualHints};
        struct Source {
            HintKind kind;
            std::size_t startWord, endWord, fixed;
            bool needsNegative;
        };
        // Each row gives the header words that bound a table and the size of an entry without its
        // position list: 2 bytes for an own class index, 6 for class reference, name and type
        // list. The last column marks the two tables that carry lists only when their count is
        // negative.
        const Source sources[] = {{kOwnFieldHints, 32, 34, 2, false}, {kFieldHints, 30, 32, 6, false},
                                  {kStaticHints, 34, 36, 6, true}, {kMethodHints, 22, 24, 6, true},
                                  {kVirtualHints, 24, 26, 6, false}};
        for (const Source& source : sources) {
            s_.beforeAllocation(kOutOfMemory[source.kind]);
            // The blocks move only when they are fetched again, after the list is made.
            const auto d = s_.dataSection();
            const auto word = [&](std::size_t at) -> std::size_t { return at + 2 <= d.size() ? u16At(d, at) : 0; };
            const std::size_t start = word(source.startWord);
            const std::size_t end = std::min(word(source.endWord), d.size());
            // The table has no room for a count, which includes an empty region. Every way out of
            // this round still calls afterAllocation(), to match the beforeAllocation() above.
            if (start + 2 > end) {
                s_.afterAllocation();
                continue;
            }
            const std::int16_t count = std::int16_t(u16At(d, start));
            if (source.needsNegative && (s_.layout_ == 0 || count >= 0)) {
                s_.afterAllocation();
                continue;
            }
            const std::size_t n = std::size_t(count < 0 ? -count : count);
            std::size_t at = start + 2;
            // The loop also stops at the end of the region, so a count that is too high adds no
            // hints from the next table. The fault itself is reported later by fixupTables().
            for (std::size_t i = 0; i < n && at + source.fixed <= end; ++i) {
                const VerifierClassRef cls = source.kind == kOwnFieldHints ? ownClass(d[at]) : classOfReference(u16At(d, at));
                at += source.fixed;
                at = hintPositions(at, end, cls, s_.hints_[source.kind]);
            }
            // The tables are ordered by member and not by position, while take() searches by
            // position.
            s_.hints_[source.kind].sort();
            s_.afterAllocation();
        }
    }

    // The class a class reference's linked LocalClassRef (+6) names; none
    // when it names none.
    VerifierClassRef classOfReference(std::size_t at) {
        const auto d = s_.dataSection();
        VerifierClassRef cls = kVerifierNoClass;
        // The answer of the resolver is not looked at, since a reference that does not resolve may
        // still leave a hint without a class.
        if (at + 8 <= d.size()) s_.module_.resolveLocalClass(s_.moduleIndex_, u16At(d, at + 6), cls);
        return cls;
    }

    // Adds the positions of one offset list to `list`; answers the first
    // even offset behind it (or `end` when the list is cut).
    std::size_t hintPositions(std::size_t at, std::size_t end, VerifierClassRef cls, HintList& list) {
        const auto d = s_.dataSection();
        // Layout 0 stores a count word and then plain 16-bit positions. The other layout stores a
        // length in bytes and then the distances from one position to the next.
        if (s_.layout_ == 0) {
            if (at + 2 > end) return end;
            const std::size_t n = u16At(d, at);
            at += 2;
            for (std::size_t i = 0; i < n; ++i, at += 2) {
                if (at + 2 > end) return end;
                list.add(u16At(d, at), cls);
            }
            return at;
        }
        // Example: 03 05 80 01 has a length of 3, a first distance of 5 and a second of 128, so
        // the positions are 5 and 133. A cut list answers `end`, which makes the caller's loop
        // stop, and keeps the positions read so far.
        std::size_t length = 0;
        if (!varnum(at, end, length) || at + length > end) return end;
        const std::size_t listEnd = at + length;
        std::size_t position = 0;
        while (at < listEnd) {
            std::size_t difference = 0;
            if (!varnum(at, listEnd, difference)) return end;
            position += difference;
            list.add(std::uint16_t(position), cls);
        }
        // Entries start at even offsets, so a list that ends at 203 is followed by one unused byte
        // and the next entry is at 204.
        return at + (at & 1);
    }

    void runTimeFields() {
        // Runs only outside the link: the fields have to hold the values of a module file, which
        // are 0 or all ones behind the tag. The words at 8 and 20 come last, so a module with
        // several wrong fields gets the number of an earlier one.
        const auto code = s_.codeBlock_;
        if (u32At(code, 0) != kModuleTag) s_.fail(err::kFileMagic);
        if (u32At(code, 4) != 0) s_.fail(err::kFileWord4);
        if (u16At(code, 26) != 0xFFFF) s_.fail(err::kFileWord26);
        if (u32At(code, 28) != 0xFFFFFFFF) s_.fail(err::kFileHandle28);
        if (u32At(code, 32) != 0xFFFFFFFF) s_.fail(err::kFileHandle32);
        if (u32At(code, 8) != 0) s_.fail(err::kFileWord8);
        if (u32At(code, 20) != 0) s_.fail(err::kFileWord20);
    }

    void classes() {
        const unsigned count = s_.module_.classCount();
        if (count == 0) s_.fail(err::kNoClasses);
        // Every method of the module, for the special-method offsets.
        for (unsigned i = 0; i < count; ++i) {
            const VerifierClass* c = s_.module_.classAt(ownClass(i));
            // After this loop every class index below the count is known to give a class.
            // classCheck() and staticAt() use the pointer without testing it again.
            if (!c) s_.fail(err::kNoClasses);
            for (const auto* list : {&c->virtualMethods, &c->instanceMethods, &c->staticMethods})
                for (std::uint16_t offset : *list) methodOffsets_.push_back(offset);
        }
        // A class's special methods are searched for among the methods of the whole module, with a
        // search that needs sorted offsets. That is why all classes are gathered before the first
        // one is checked.
        std::sort(methodOffsets_.begin(), methodOffsets_.end());
        for (unsigned i = 0; i < count; ++i) classCheck(i);
    }

    // The module index fills the upper half and the class index the lower one: class 5 of module 3
    // is 0x00030005.
    VerifierClassRef ownClass(unsigned index) const { return VerifierClassRef(s_.moduleIndex_) << 16 | index; }

    bool lenient(const VerifierClass& c) const {
        // During a link the class flag alone is not enough; the module has to have the general
        // signature as well.
        return (c.flags & cflag::kLenient) && (!s_.link_ || s_.module_.hasGeneralSignature());
    }

    void classCheck(unsigned index) {
        const VerifierClass& c = *s_.module_.classAt(ownClass(index));
        s_.checkName(c.name, true);
        s_.checkName(c.packageName, false);
        const std::string_view package = s_.textOf(s_.moduleIndex_, c.packageName);
        if (s_.link_) {
            VerifierClassRef super = kVerifierNoClass;
            // The low byte of a stored class reference is its module slot, and this slot value
            // stands for no superclass.
            if ((c.superclass & 0xFF) != kUnresolvedSlot) {
                if (const int e = s_.module_.resolveLocalClass(s_.moduleIndex_, c.superclass, super)) s_.fail(e);
                const VerifierClass* sc = s_.module_.classAt(super);
                if (!sc) s_.fail(err::kLocalClassNotLoaded);
                if (sc->flags & cflag::kFinal) s_.fail(err::kSuperclassFinal);
                if (sc->flags & cflag::kInterface) s_.fail(err::kSuperclassInterface);
                // A superclass that is not public has to be of the same package. The names are
                // compared as text, because offsets into two modules' data say nothing about each
                // other.
                if (!(sc->flags & cflag::kPublic) && s_.textOf(sc->module, sc->packageName) != package)
                    s_.fail(err::kSuperclassHidden);
            } else if (ownClass(index) != s_.root_ && !lenient(c)) {
                s_.fail(err::kNoSuperclass);
            }
            // Kept for the interface test just below, which needs the root class as superclass. It
            // describes the class being checked and is set only during a link.
            superOf_ = super;
        }
        if (c.flags & cflag::kInterface) {
            if (!(c.flags & cflag::kAbstract)) s_.fail(err::kInterfaceNotAbstract);
            if (c.flags & cflag::kFinal) s_.fail(err::kInterfaceFinal);
            if (!c.instanceFields.empty()) s_.fail(err::kInterfaceWithFields);
            if (s_.link_ && superOf_ != s_.root_) s_.fail(err::kInterfaceBelowAClass);
        }
        if ((c.flags & cflag::kAbstract) && (c.flags & cflag::kFinal)) s_.fail(err::kAbstractAndFinal);
        descriptorTables(c);
        // An offset of 0 means that the class has no such method. Any other value has to be the
        // code offset of a method, not merely a place in the code.
        for (std::uint16_t special : {c.staticInitialiser, c.constructor}) {
            if (special != 0 && !std::binary_search(methodOffsets_.begin(), methodOffsets_.end(), special))
                s_.fail(err::kSpecialMethodNotAMethod);
        }
        // Nine bytes are the smallest header, so no method can start earlier. The offsets are
        // tested for all three lists before methods() reads the first header.
        for (const auto* list : {&c.virtualMethods, &c.instanceMethods, &c.staticMethods})
            for (std::uint16_t offset : *list)
                if (offset < 9 || offset > s_.codeSize_) s_.fail(err::kPositionPastTheCode);
        for (const VerifierField& f : c.instanceFields) {
            s_.checkName(f.name, false);
            s_.checkTypeList(f.type);
            if (f.flags > 15) s_.fail(err::kFieldFlagsTooHigh);
            if (countAccessBits(f.flags) > 1) s_.fail(err::kTwoAccessBits);
        }
        for (const VerifierField& f : c.staticFields) {
            s_.checkName(f.name, false);
            s_.checkTypeList(f.type);
            if (f.flags > 15) s_.fail(err::kStaticFlagsTooHigh);
            if (countAccessBits(f.flags) > 1) s_.fail(err::kTwoAccessBits);
            // The mask 9 takes bits 0 and 3, and both have to be set: flags of 9 pass, while 1 or
            // 8 alone do not.
            if ((c.flags & cflag::kInterface) && (f.flags & 9) != 9) s_.fail(err::kInterfaceStaticNotPublicFinal);
            if (f.slot >= s_.staticCount_) s_.fail(err::kStaticSlotBeyond);
            if (s_.link_) {
                ++s_.staticClaims_[f.slot];
                const auto type = s_.typeListBytes(s_.moduleIndex_, f.type);
                // A list of one byte with high nibble 1 is a single type, here code 6 (long) or 12
                // (double). Such a static takes two slots: at slot 7 it claims 7 and 8, so the
                // last slot is refused for it.
                if (type.size() == 1 && (type[0] == 0x16 || type[0] == 0x1C)) {
                    if (f.slot + 1 >= s_.staticCount_) s_.fail(err::kWideStaticAtLastSlot);
                    ++s_.staticClaims_[f.slot + 1];
                }
            }
        }
        if (s_.link_) interfaces(c, index);
        methods(c, index);
    }

    // The descriptor's list offsets: the lists follow the 40-byte
    // descriptor in order, one flag byte per field closes it, and all of it
    // lies within the data section.
    void descriptorTables(const VerifierClass& c) {
        // Entry i - 1 is the number for table i starting before table i - 1, so the array has to
        // keep the order of the tables.
        static constexpr int kOrder[] = {err::kInstanceMethodsBeforeVirtual, err::kStaticMethodsBeforeInstance,
                                         err::kFieldsBeforeStaticMethods,    err::kStaticsBeforeFields,
                                         err::kInterfacesBeforeStatics,      err::kFieldFlagsBeforeInterfaces,
                                         err::kStaticFlagsBeforeFieldFlags};
        const auto& t = c.tables;
        if (t[0] != 40) s_.fail(err::kFirstTableNotAt40);
        // The last offset is left out on purpose: it lies one byte per instance field behind t[6]
        // and may be odd.
        for (std::size_t i = 1; i < 7; ++i)
            if (t[i] % 2 != 0) s_.fail(err::kMisaligned);
        for (std::size_t i = 1; i < t.size(); ++i)
            if (t[i] < t[i - 1]) s_.fail(kOrder[i - 1]);
        // Three instance fields with t[6] at 60 need t[7] at 63.
        if (std::size_t(t[7] - t[6]) != c.instanceFields.size()) s_.fail(err::kFieldFlagsMiscounted);
        if (c.descriptor < kDataHeader) s_.fail(err::kDescriptorInDataHeader);
        // The list offsets count from the descriptor. The static flag bytes start at t[7] and
        // close the class's data, so their end is the furthest byte to test.
        if (std::size_t(c.descriptor) + t[7] + c.staticFields.size() > s_.dataSize_) s_.fail(err::kDataPastTheData);
    }

    void interfaces(const VerifierClass& c, unsigned index) {
        for (std::uint16_t ref : c.interfaces) {
            VerifierClassRef target = kVerifierNoClass;
            if (const int e = s_.module_.resolveLocalClass(s_.moduleIndex_, ref, target)) s_.fail(e);
            const VerifierClass* ic = target == kVerifierNoClass ? nullptr : s_.module_.classAt(target);
            // A resolver error has kept its own number above. This one covers a reference that
            // resolves without an error but gives no class that can be looked at.
            if (!ic) s_.fail(err::kInterfaceUnresolved);
            if (!(ic->flags & cflag::kInterface)) s_.fail(err::kNotAnInterface);
            if (!(ic->flags & cflag::kPublic) &&
                s_.textOf(ic->module, ic->packageName) != s_.textOf(s_.moduleIndex_, c.packageName))
                s_.fail(err::kInterfaceHidden);
        }
        // Only an interface can reach itself again through its own interface list, so the
        // recursive walk is left out for other classes.
        if (c.flags & cflag::kInterface) superInterfaces(ownClass(index), ownClass(index), 0);
    }

    void superInterfaces(VerifierClassRef self, VerifierClassRef at, int depth) {
        // The cycle test below sees only a way back to the starting interface. A circle among
        // other interfaces never meets it and is ended by this depth limit.
        if (depth >= 60) s_.fail(err::kSuperInterfacesTooDeep);
        const VerifierClass* c = s_.module_.classAt(at);
        if (!c) s_.fail(err::kSuperInterfaceUnresolved);
        for (std::uint16_t ref : c->interfaces) {
            VerifierClassRef next = kVerifierNoClass;
            // The references of a reached interface count in the link table of its own module,
            // which may not be the verified one.
            if (s_.module_.resolveLocalClass(c->module, ref, next) != 0 || next == kVerifierNoClass)
                s_.fail(err::kSuperInterfaceUnresolved);
            if (next == self) s_.fail(err::kSuperInterfacesCycle);
            superInterfaces(self, next, depth + 1);
        }
    }

    void methods(const VerifierClass& c, unsigned index) {
        std::vector<std::pair<VerifiedMethod, int>> seen; // method and the part of the list it lies in
        int part = 0;
        for (const auto* list : {&c.virtualMethods, &c.instanceMethods, &c.staticMethods}) {
            for (std::uint16_t offset : *list) {
                // The header has to pass before the body is walked, since verifyBody() is handed
                // the lengths and counts read here.
                const VerifiedMethod m = methodHeader(c, offset);
                if (s_.link_) s_.verifyBody(c, std::uint16_t(index), m);
                // The body was fine, so its last position must not show up in the text of a later
                // failure.
                s_.failingPc_ = 0;
                seen.emplace_back(m, part);
            }
            ++part;
        }
        if (!s_.link_) return;
        // Comparing methods needs the whole class, so it waits until every header has been read
        // and each body verified. Each pair is looked at once, with the later method as the
        // second.
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const VerifiedMethod& a = seen[i].first;
            if ((a.flags & mflag::kPrivate) || s_.checkName(a.name, false).empty()) continue;
            // Part 0 is the list of virtual methods; the other two parts do not override.
            if (seen[i].second == 0 && overridesFinal(c, a)) s_.fail(err::kOverridesFinal);
            for (std::size_t j = i + 1; j < seen.size(); ++j) {
                const VerifiedMethod& b = seen[j].first;
                if (s_.checkName(b.name, false) != s_.checkName(a.name, false)) continue;
                // Within one part the receivers have to match too. Between two parts they are
                // skipped, so methods of the same name that differ only there count as duplicates.
                if (sameList(a.params, b.params, seen[i].second != seen[j].second) &&
                    sameList(a.returnType, b.returnType, false))
                    s_.fail(err::kDuplicateMethod);
            }
        }
    }

    // Whether a virtual method has the name, parameters (the receiver
    // aside) and return type of a final method of a superclass in this
    // module.
    bool overridesFinal(const VerifierClass& c, const VerifiedMethod& m) {
        const std::string name(s_.checkName(m.name, false));
        std::uint16_t super = c.superclass;
        // Ends at a class without a superclass. The limit of 256 steps also ends the walk when
        // superclasses form a circle.
        for (int depth = 0; depth < 256 && (super & 0xFF) != kUnresolvedSlot; ++depth) {
            VerifierClassRef ref = kVerifierNoClass;
            if (s_.module_.resolveLocalClass(s_.moduleIndex_, super, ref) != 0) return false;
            const VerifierClass* sc = s_.module_.classAt(ref);
            // Only superclasses of this module are searched, because readMethodHeader() and
            // sameList() read this module's sections. It also means that the superclass field
            // taken below can be resolved in the same module on the next round.
            if (!sc || sc->module != s_.moduleIndex_) return false;
            for (const auto* list : {&sc->virtualMethods, &sc->instanceMethods, &sc->staticMethods}) {
                for (std::uint16_t offset : *list) {
                    const VerifiedMethod other = s_.readMethodHeader(offset);
                    if ((other.flags & mflag::kFinal) && s_.checkName(other.name, false) == name &&
                        sameList(m.params, other.params, true) && sameList(m.returnType, other.returnType, false))
                        return true;
                }
            }
            super = sc->superclass;
        }
        return false;
    }

    // Type lists compared as stored; across the parts of the method list
    // the receiver entry (3 bytes behind the first type byte) is skipped.
    bool sameList(std::uint16_t a, std::uint16_t b, bool skipReceiver) const {
        const auto la = s_.typeListBytes(s_.moduleIndex_, a), lb = s_.typeListBytes(s_.moduleIndex_, b);
        // Lists of different size are unequal anyway, so the plain comparison answers for them.
        if (!skipReceiver || la.size() != lb.size()) return std::equal(la.begin(), la.end(), lb.begin(), lb.end());
        // Top bit set means one header byte, so the skip is 4, else 3. The lists 47 01 02 05 and
        // 47 01 09 05 are equal when the receiver is skipped. A list too short to have a receiver
        // is compared whole.
        const std::size_t skip = std::size_t(la[0] >> 7) + 3;
        if (la.size() < skip) return std::equal(la.begin(), la.end(), lb.begin(), lb.end());
        return std::equal(la.begin() + skip, la.end(), lb.begin() + skip, lb.end());
    }

    VerifiedMethod methodHeader(const VerifierClass& c, std::uint16_t offset) {
        const VerifiedMethod m = s_.readMethodHeader(offset);
        if (m.longForm && (m.flags & ~0x1FF)) s_.fail(err::kHeaderFlagsTooHigh);
        // A type state has maxSlots_ values for locals and stack together, so this keeps the body
        // walk inside its states.
        if (m.locals + m.maxStack > s_.maxSlots_) s_.fail(err::kTooManySlots);
        if (countAccessBits(m.flags) > 1) s_.fail(err::kTwoAccessBits);
        if (s_.link_) {
            if (m.flags & mflag::kNoCode) {
                if (m.flags & mflag::kStatic) s_.fail(err::kNoCodeStatic);
                if (m.flags & mflag::kFinal) s_.fail(err::kNoCodeFinal);
                if (m.flags & mflag::kPrivate) s_.fail(err::kNoCodePrivate);
            }
            // Both bits have to be set at once: a public method with code fails as well as one
            // without code that is not public. Only the class initialiser of an interface is let
            // through.
            if ((c.flags & cflag::kInterface) && !(m.flags & mflag::kClassInit) &&
                (m.flags & (mflag::kNoCode | mflag::kPublic)) != (mflag::kNoCode | mflag::kPublic))
                s_.fail(err::kInterfaceMethodNotAbstract);
        }
        const std::string_view packedName = s_.checkName(m.name, false);
        s_.checkTypeList(m.params);
        if (s_.link_) {
            // Method names are stored packed; the two special names are
            // matched by their expansion. A longer expansion is cut at the
            // buffer and still differs from both.
            char plain[16];
            const std::string copy(packedName);  // zero-terminated for the unpacker
            const std::string_view name(plain, vmUnpackName(reinterpret_cast<const std::uint8_t*>(copy.c_str()), plain, sizeof plain));
            const auto params = s_.typeListBytes(s_.moduleIndex_, m.params);
            // The single byte 0 is the empty list.
            const bool noParams = params.size() == 1 && params[0] == 0;
            // The name alone does not make a class initialiser. A method of this name that takes
            // parameters goes to the next branch and must not have the flag.
            if (name == "<clinit>" && noParams) {
                if (!(m.flags & mflag::kClassInit)) s_.fail(err::kClassInitWithoutFlag);
            } else if (m.flags & mflag::kClassInit) {
                s_.fail(err::kClassInitFlagElsewhere);
            }
            // Name and flag have to agree in both directions, so later code may go by the flag
            // alone.
            if (name == "<init>") {
                if (!(m.flags & mflag::kConstructor)) s_.fail(err::kConstructorWithoutFlag);
                if (m.flags & mflag::kStatic) s_.fail(err::kConstructorStatic);
                if (m.flags & mflag::kNoCode) s_.fail(err::kConstructorWithoutCode);
            } else if (m.flags & mflag::kConstructor) {
                s_.fail(err::kConstructorFlagElsewhere);
            }
        }
        s_.checkTypeList(m.returnType);
        const std::size_t mapBytes = std::size_t(m.typeMapCount) * 4;
        // Tested before the subtraction below, which is unsigned and would wrap. The entries lie
        // in front of the header, 4 bytes each: a header at 100 with three entries has them at 88,
        // 92 and 96.
        if (mapBytes > m.headerOffset) s_.fail(err::kCodeBeforeTheCode);
        for (std::size_t e = m.headerOffset - mapBytes; e < m.headerOffset; e += 4) {
            const std::uint16_t pc = s_.codeU16(e), list = s_.codeU16(e + 2);
            if (pc < m.codeOffset || pc >= m.codeOffset + m.codeLength) s_.fail(err::kTypeMapOutsideMethod);
            // 0xFFFF stands for an entry without a type list.
            if (list != 0xFFFF) s_.checkTypeList(list);
        }
        // Without the link no body is walked, so the handler table is read here just for its
        // bounds checks and the result is dropped.
        if (!s_.link_) s_.handlersOf(m);
        return m;
    }

    std::uint16_t dataWord(std::size_t offset) const {
        // The failing form of dataU16(), for offsets that come out of the module and have no
        // bounds test of their own.
        const auto word = s_.dataU16(offset);
        if (!word) s_.fail(err::kDataPastTheData);
        return *word;
    }

    // The import names and versions of the module slots, the sibling names
    // and the alias names.
    void moduleNames() {
        const std::size_t classes = s_.dataSection()[5], slots = s_.dataSection()[4];
        // The lists follow each other without gaps. With 3 classes and 2 slots the names start at
        // 58, the versions at 62 and the siblings at 66.
        const std::size_t names = 52 + 2 * classes, versions = names + 2 * slots, siblings = versions + 2 * slots;
        for (std::size_t i = 0; i < slots; ++i) {
            s_.checkName(dataWord(names + 2 * i), true);
            s_.checkName(dataWord(versions + 2 * i), false);
        }
        const std::uint16_t listsEnd = dataWord(6);
        const std::size_t aliases = s_.layout_ >= 2 ? dataWord(28) : listsEnd;
        // Such a module has layout 0, so `aliases` equals the end of the lists. The second test
        // then refuses any word left between the versions and that end: this version has no
        // siblings.
        if (s_.codfileVersion_ == 74) {
            if (aliases < listsEnd) s_.fail(err::kOldVersionAliases);
            if (siblings < aliases) s_.fail(err::kOldVersionSiblings);
            return;
        }
        // Sibling and alias names stand in one run up to the end of the lists, so a single loop
        // checks both, and none may be empty.
        for (std::size_t at = siblings; at + 2 <= listsEnd; at += 2) s_.checkName(dataWord(at), true);
    }

    // The first type code of a static's type list, 0 when it has none.
    std::uint8_t typeCode(const VerifierField& f) const {
        const auto list = s_.typeListBytes(s_.moduleIndex_, f.type);
        const std::size_t first = list.empty() ? 0 : std::size_t(list[0] >> 7);
        return first < list.size() ? list[first] & 0x0F : 0;
    }

    // The static of this module that claims `slot` (first or, with
    // `secondWord`, second slot of a two-word static), or null.
    const VerifierField* staticAt(unsigned slot, bool secondWord) const {
        for (unsigned i = 0; i < s_.module_.classCount(); ++i) {
            for (const VerifierField& f : s_.module_.classAt(ownClass(i))->staticFields) {
                if (!secondWord && f.slot == slot) return &f;
                // Only codes 6 and 12 fill two slots. A search for a second slot therefore passes
                // over a one-word static that sits right in front of it.
                const std::uint8_t code = typeCode(f);
                if (secondWord && f.slot + 1u == slot && (code == 6 || code == 12)) return &f;
            }
        }
        return nullptr;
    }

    // The static initial values: plain values, then after the marker
    // (slot 0xFFFF) the offsets of string constants.
    void staticValues() {
        const std::uint16_t start = dataWord(10), end = dataWord(12);
        bool strings = false;
        for (std::size_t at = start; at + 6 <= end; at += 6) {
            const std::uint16_t slot = dataWord(at);
            // The value is stored low word first: 0x0001 followed by 0x0002 is 0x00020001.
            const std::uint32_t value = dataWord(at + 2) | std::uint32_t(dataWord(at + 4)) << 16;
            // The marker splits the list in two and may appear once. Entries before it are plain
            // values, entries after it name offsets.
            if (slot == 0xFFFF) {
                if (strings) s_.fail(err::kSecondStringMarker);
                if (value != 0xFFFFFFFF) s_.fail(err::kStringMarkerWithValue);
                strings = true;
                continue;
            }
            const VerifierField* f = staticAt(slot, false);
            if (!strings) {
                if (f) {
                    const std::uint8_t code = typeCode(*f);
                    if (!((code >= 1 && code <= 6) || code == 11 || code == 12)) s_.fail(err::kPlainValueForObject);
                } else if (!staticAt(slot, true)) {
                    // A plain value may also go to the second slot of a long or double, where no
                    // static starts. Only a slot that is neither a first nor a second one is
                    // refused.
                    s_.fail(err::kValueForNoStatic);
                }
                continue;
            }
            if (!f) s_.fail(err::kValueForNoStatic);
            const auto list = s_.typeListBytes(s_.moduleIndex_, f->type);
            const std::size_t first = list.empty() ? 0 : std::size_t(list[0] >> 7);
            const std::uint8_t code = typeCode(*f);
            if ((code != 7 && code != 9) || first + 3 > list.size()) s_.fail(err::kStringForNonObject);
            // The value is an offset into the names and has to fit 16 bits. Without this test the
            // cast below would cut it, and 0x00010050 would be checked as 0x0050.
            if (value > 0xFFFF) s_.fail(err::kNameOutsideNames);
            s_.checkName(std::uint16_t(value), false);
            VerifierClassRef cls = kVerifierNoClass;
            const std::uint16_t ref = std::uint16_t(list[first + 1] | list[first + 2] << 8);
            if (s_.module_.resolveLocalClass(s_.moduleIndex_, ref, cls) != 0 || cls != s_.string_)
                s_.fail(err::kStringForNonString);
        }
    }

    // A class reference: an 8-byte entry of its region {module slot,
    // package, name, LocalClassRef}.
    void classReference(std::uint16_t at) {
        const std::uint16_t start = dataWord(18), end = dataWord(20);
        // Besides lying in the region, the offset has to be the start of an entry. With a region
        // from 200 to 240, offset 208 passes, 204 is between two entries and 240 is behind the
        // last.
        if (at < start || std::size_t(at) + 8 > end || (at - start) % 8 != 0) s_.fail(err::kClassRefOutside);
        if (dataWord(at) >= s_.dataSection()[4]) s_.fail(err::kClassRefSlotBeyondImports);
        s_.checkName(dataWord(at + 4u), true);
        s_.checkName(dataWord(at + 2u), false);
    }

    // The interface-method references (8-byte entries of +16..+18):
    // {LocalClassRef, name, parameter list, return type}. The link check
    // finds the method in the interface they name.
    void interfaceMethodRefs() {
        const std::uint16_t start = dataWord(16), end = dataWord(18);
        for (std::size_t at = start; at + 8 <= end; at += 8) {
            const std::uint16_t name = dataWord(at + 2), params = dataWord(at + 4);
            s_.checkName(name, true);
            s_.checkTypeList(params);
            s_.checkTypeList(dataWord(at + 6));
            // Names and type lists are checked in both modes. What follows needs the class itself
            // and thus a linked module.
            if (!s_.link_) continue;
            VerifierClassRef cls = kVerifierNoClass;
            if (const int e = s_.module_.resolveLocalClass(s_.moduleIndex_, dataWord(at), cls)) s_.fail(e);
            const VerifierClass* ic = cls == kVerifierNoClass ? nullptr : s_.module_.classAt(cls);
            if (!ic) s_.fail(err::kInterfaceMethodClassUnresolved);
            if (!(ic->flags & cflag::kInterface)) s_.fail(err::kNotAnInterface);
            if (!declares(*ic, s_.textOf(s_.moduleIndex_, name), params)) s_.fail(err::kInterfaceMethodMissing);
        }
    }

    // Whether the class has a method of that name whose parameter list is
    // the same as `params` of the verified module.
    bool declares(const VerifierClass& c, std::string_view name, std::uint16_t params) {
        for (const auto* list : {&c.virtualMethods, &c.instanceMethods, &c.staticMethods}) {
            for (std::uint16_t offset : *list) {
                // The class may belong to another module, so the forgiving reader is used: a
                // method whose header cannot be read is no match and does not fail the module.
                const auto m = s_.methodHeaderIn(c.module, offset);
                if (m && s_.textOf(c.module, m->name) == name && sameTypes(s_.moduleIndex_, params, c.module, m->params))
                    return true;
            }
        }
        return false;
    }

    // Two type lists of two modules name the same types: the same bytes,
    // with each class reference resolved in its own module.
    bool sameTypes(std::uint16_t moduleA, std::uint16_t a, std::uint16_t moduleB, std::uint16_t b) {
        const auto la = s_.typeListBytes(moduleA, a), lb = s_.typeListBytes(moduleB, b);
        // An empty span means a malformed list, which equals nothing, not even another malformed
        // one.
        if (la.empty() || la.size() != lb.size()) return false;
        if (moduleA == moduleB) return std::equal(la.begin(), la.end(), lb.begin());
        // Copies the list but puts one resolved reference in place of each two-byte LocalClassRef.
        // If 37 01 02 in module A and 37 00 02 in module 2 both mean class 2 of module 2, both
        // become 0x37 and 0x00020002 and compare equal.
        const auto tokens = [&](std::uint16_t module, std::span<const std::uint8_t> l) {
            std::vector<std::uint32_t> out;
            const auto shape = typeListShape(l, 0);
            std::size_t p = shape ? shape->second : l.size();
            out.assign(l.begin(), l.begin() + long(p));
            auto classRef = [&](std::size_t at) {
                VerifierClassRef ref = kVerifierNoClass;
                if (at + 2 <= l.size()) s_.module_.resolveLocalClass(module, std::uint16_t(l[at] | l[at + 1] << 8), ref);
                out.push_back(ref);
            };
            while (p < l.size()) {
                const std::uint8_t kind = l[p] & 0x0F;
                out.push_back(l[p++]);
                if (kind == 7 || kind == 9) {
                    classRef(p);
                    p += 2;
                } else if (kind == 8 && p + 2 <= l.size()) {
                    const std::uint8_t element = l[p + 1] & 0x0F;
                    out.push_back(l[p]), out.push_back(l[p + 1]);
                    p += 2;
                    if (element == 7 || element == 9) {
                        classRef(p);
                        p += 2;
                    }
                }
            }
            return out;
        };
        return tokens(moduleA, la) == tokens(moduleB, lb);
    }

    void classReferences() {
        const std::uint16_t start = dataWord(18), end = dataWord(20);
        // Goes through the whole region, so an entry that no table points to is checked too.
        for (std::size_t at = start; at + 8 <= end; at += 8) classReference(std::uint16_t(at));
    }

    // ---- fixup tables ----

    struct TableErrors {
        // The numbers one table reports, so that all tables can share the readers below: no room
        // for the count, an entry cut off, a list without its length, a list that runs out of the
        // table, and a table that does not end where it should.
        int start, entry, listHead, listBody, end;
    };
    // Says what a listed position is an offset into, and so which bound check() applies.
    enum class Positions { Code, Data };

    // Reads one offset list at `at` (plain in layout 0, else compact
    // differences of variable-length numbers); checks each position; answers
    // the first even offset behind the list.
    std::size_t offsetList(std::size_t at, std::size_t end, unsigned width, Positions kind, const TableErrors& e) {
        const auto d = s_.dataSection();
        auto check = [&](std::size_t position) {
            if (kind == Positions::Code) {
                // `width` is the number of bytes that belong to a position. With 500 bytes of code
                // and a width of 2, position 498 is the last one allowed.
                if (position + width > s_.codeSize_) s_.fail(err::kPositionPastTheCode);
            } else if (!classRefWord(position)) {
                s_.fail(err::kFixupOutsideClassRefWords);
            }
        };
        if (s_.layout_ == 0) {
            if (at + 2 > end) s_.fail(e.listHead);
            const std::size_t n = u16At(d, at);
            at += 2;
            // The whole list is measured before the first position is read. The list 02 00 10 00
            // 20 00 holds the positions 16 and 32 and takes 6 bytes.
            if (at + 2 * n > end) s_.fail(e.listBody);
            for (std::size_t i = 0; i < n; ++i, at += 2) check(u16At(d, at));
        } else {
            std::size_t length = 0;
            if (!varnum(at, end, length)) s_.fail(e.listHead);
            const std::size_t listEnd = at + length;
            // The distances are then read against the end of the list and not of the table, so a
            // number that straddles the list's end is refused.
            if (listEnd > end) s_.fail(e.listBody);
            std::size_t position = 0;
            while (at < listEnd) {
                std::size_t difference = 0;
                if (!varnum(at, listEnd, difference)) s_.fail(e.listBody);
                position += difference;
                check(position);
            }
        }
        return at + (at & 1);
    }

    // A variable-length number of one to three bytes before `end`.
    bool varnum(std::size_t& at, std::size_t end, std::size_t& value) const {
        const auto d = s_.dataSection();
        if (at >= end) return false;
        // Seven bits per byte, lowest first, while the top bit is set: 85 03 is 5 + 3 * 128 = 389.
        // A third byte gives all its eight bits, so the largest value has 22 bits. When the number
        // is cut, `at` has already moved and `value` is unchanged, so a caller has to give up
        // there.
        const std::uint8_t b0 = d[at++];
        if (b0 < 0x80) return value = b0, true;
        if (at >= end) return false;
        const std::uint8_t b1 = d[at++];
        if (b1 < 0x80) return value = std::size_t(b0 & 0x7F) | std::size_t(b1) << 7, true;
        if (at >= end) return false;
        value = std::size_t(b0 & 0x7F) | std::size_t(b1 & 0x7F) << 7 | std::size_t(d[at++]) << 14;
        return true;
    }

    // Whether a data offset is one of the words +12..+18 of a class descriptor.
    // A data site of the layout-0 class-reference table patches a
    // LocalClassRef: it lies in the regions the header words +12 to +18
    // bound (the type lists and the interface-method references).
    bool classRefWord(std::size_t offset) const {
        const auto from = s_.dataU16(12), to = s_.dataU16(18);
        // Both bytes of the reference have to lie between the two borders: from 300 to 400, offset
        // 398 passes and 399 does not.
        return from && to && offset >= *from && offset + 2 <= *to;
    }

    // A member entry's fixed fields: {class reference, name, type list}.
    void memberFields(std::size_t at) {
        // table() has made sure that the six bytes are there. The offsets they hold are checked by
        // the three calls.
        const auto d = s_.dataSection();
        classReference(u16At(d, at));
        s_.checkName(u16At(d, at + 2), true);
        s_.checkTypeList(u16At(d, at + 4));
    }

    // A table of `count` entries of `fixed` bytes, each followed by an
    // offset list unless `lists` is false; it must end exactly at `end`
    // (one zero word may remain when `trailingZero` is not 0).
    template <class Entry>
    void table(std::size_t at, std::size_t end, std::size_t count, std::size_t fixed, bool lists, unsigned width,
               Positions kind, const TableErrors& e, int trailingZero, Entry entry) {
        const auto d = s_.dataSection();
        for (std::size_t i = 0; i < count; ++i) {
            // Each entry is measured before it is handed to `entry`, which may therefore read its
            // fixed bytes freely.
            if (at + fixed > end) s_.fail(e.entry);
            entry(at);
            at += fixed;
            if (lists) at = offsetList(at, end, width, kind, e);
        }
        // Only a caller that gives a number for it allows a leftover word, and the word has to be
        // 0.
        if (trailingZero && at + 2 == end) {
            if (u16At(d, at) != 0) s_.fail(trailingZero);
            at = end;
        }
        // A table has to use up its region. Two entries of 6 bytes without lists from 100 on take
        // the count word and 12 bytes, so the region has to end at 114.
        if (at != end) s_.fail(e.end);
    }

    // The count word of a table: nothing for an empty region.
    std::optional<std::int16_t> tableCount(std::size_t start, std::size_t end, int error) const {
        // An empty region has no table at all, which differs from a table with count 0. The count
        // is returned signed, since its sign tells the form of the member tables; other callers
        // turn it back into an unsigned number.
        if (start == end) return std::nullopt;
        if (start + 2 > end) s_.fail(error);
        return std::int16_t(u16At(s_.dataSection(), start));
    }

    // The member tables (static-method, method, static-field): listed in
    // layout 0 or with a negative count, else 6-byte entries without lists.
    void memberTable(std::size_t start, std::size_t end, unsigned width) {
        static constexpr TableErrors listed{err::kMemberTableCount, err::kMemberTableEntry, err::kMemberTableListHead,
                                            err::kMemberTableListBody, err::kMemberTableEnd};
        static constexpr TableErrors scanned{err::kScannedTableCount, err::kScannedTableEntry, err::kScannedTableEntry,
                                             err::kScannedTableEntry, err::kScannedTableEnd};
        const auto count = tableCount(start, end, err::kMemberTableCount);
        if (!count) return;
        // In layout 5 a count word of 0xFFFE is -2: two entries, each with its position list. A
        // count of 2 there means two bare entries of 6 bytes. The two forms report different
        // numbers.
        const bool isListed = s_.layout_ == 0 || *count < 0;
        const std::size_t n = std::size_t(*count < 0 ? -*count : *count);
        table(start + 2, end, n, 6, isListed, width, Positions::Code, isListed ? listed : scanned, 0,
              [&](std::size_t at) { memberFields(at); });
    }

    void fixupTables() {
        const auto w = [&](std::size_t word) -> std::size_t { return dataWord(word); };
        const std::size_t dataEnd = s_.dataSize_;
        static constexpr TableErrors members{err::kMemberTableCount, err::kMemberTableEntry, err::kMemberTableListHead,
                                             err::kMemberTableListBody, err::kMemberTableEnd};
        static constexpr TableErrors classRefs{err::kClassTableCount, err::kClassTableEntry, err::kClassTableListHead,
                                               err::kClassTableListBody, err::kClassTableEnd};
        static constexpr TableErrors ownFields{err::kOwnFieldTableCount, err::kOwnFieldTableEntry,
                                               err::kOwnFieldTableListHead, err::kOwnFieldTableListBody,
                                               err::kOwnFieldTableEnd};
        static constexpr TableErrors slots{err::kSlotTableCount, err::kSlotTableEntry, err::kSlotTableListHead,
                                           err::kSlotTableListBody, err::kSlotTableEnd};
        static constexpr TableErrors natives{err::kNativeListCount, err::kNativeListBody, err::kNativeListBody,
                                             err::kNativeListBody, err::kNativeListEnd};
        auto listed = [&](std::size_t start, std::size_t end, unsigned width, const TableErrors& e) {
            if (const auto count = tableCount(start, end, e.start))
                table(start + 2, end, std::size_t(*count < 0 ? -*count : *count), 6, true, width, Positions::Code, e,
                      0, [&](std::size_t at) { memberFields(at); });
        };
        // Its entries are 2 bytes, the offset of a class reference, and the count is taken as
        // unsigned: the sign has no meaning in this table.
        auto classRefTable = [&](std::size_t start, std::size_t end, Positions kind) {
            if (const auto count = tableCount(start, end, classRefs.start))
                table(start + 2, end, std::size_t(std::uint16_t(*count)), 2, true, 2, kind, classRefs, 0,
                      [&](std::size_t at) { classReference(u16At(s_.dataSection(), at)); });
        };
        memberTable(w(20), w(22), 3);
        if (s_.layout_ == 0) listed(w(22), w(24), 4, members);
        else memberTable(w(22), w(24), 4); // the scanned form is accepted, as the linker writes it
        listed(w(24), w(26), 2, members);
        if (s_.layout_ == 0) {
            classRefTable(w(26), w(28), Positions::Code);
            // The only table whose positions lie in the data section, so they are held against the
            // class reference words instead of the code size.
            classRefTable(w(28), w(30), Positions::Data);
        } else if (const auto count = tableCount(w(26), w(30), err::kPlainClassTableCount)) {
            // Here the entries are bare references without position lists, so no width is needed
            // and the table is just 2 bytes per entry.
            table(w(26) + 2, w(30), std::size_t(std::uint16_t(*count)), 2, false, 0, Positions::Code,
                  TableErrors{err::kPlainClassTableCount, err::kPlainClassTableEntry, err::kPlainClassTableEntry,
                              err::kPlainClassTableEntry, err::kPlainClassTableEnd},
                  0, [&](std::size_t at) { classReference(u16At(s_.dataSection(), at)); });
        }
        listed(w(30), w(32), 1, members);
        if (const auto count = tableCount(w(32), w(34), ownFields.start)) {
            table(w(32) + 2, w(34), std::size_t(std::uint16_t(*count)), 2, true, 1, Positions::Code, ownFields, 0,
                  [&](std::size_t at) {
                      // The entry names the class by its index in this module. The index is one
                      // byte, and the other byte of the entry is not looked at.
                      if (s_.dataSection()[at] >= s_.dataSection()[5]) s_.fail(err::kOwnFieldClassBeyond);
                  });
        }
        if (s_.layout_ == 0) {
            memberTable(w(34), w(36), 4);
            const std::size_t start = w(36);
            if (start != dataEnd) {
                if (start + 2 > dataEnd) s_.fail(natives.start);
                // This region has no count word. It is a single position list, which may be
                // followed by one word of 0.
                const std::size_t at = offsetList(start, dataEnd, 2, Positions::Code, natives);
                if (at + 2 == dataEnd && u16At(s_.dataSection(), at) != 0) s_.fail(err::kNativeListStrayWord);
                if (at != dataEnd && at + 2 != dataEnd) s_.fail(natives.end);
            }
        } else {
            memberTable(w(34), w(36), 4);
            if (const auto count = tableCount(w(36), dataEnd, slots.start)) {
                table(w(36) + 2, dataEnd, std::size_t(std::uint16_t(*count)), 1, true, 2, Positions::Code, slots,
                      err::kSlotTableStrayWord, [&](std::size_t at) {
                          // The entry is a single byte, the module slot, and its position list
                          // starts right behind it.
                          if (s_.dataSection()[at] >= s_.dataSection()[4]) s_.fail(err::kSlotTableSlotBeyond);
                      });
            }
        }
    }

    void entryPoints() {
        // Two records of 6 bytes, at 40 and 46, each with class reference, name and type list. A
        // class reference of 0 marks an unused record, whose other words are not read.
        for (std::size_t record = 40; record < 52; record += 6) {
            const std::uint16_t cls = dataWord(record);
            if (cls == 0) continue;
            classReference(cls);
            s_.checkName(dataWord(record + 2), false);
            s_.checkTypeList(dataWord(record + 4));
        }
    }

    void typeListRegion() {
        for (std::size_t at = s_.typesStart_; at < s_.typesEnd_;) {
            const auto shape = typeListShape(s_.dataSection().first(s_.typesEnd_), at);
            // A length of 0 has to be refused here, or the walk would stay at the same place for
            // ever. The lists have to stand back to back, since each one starts where the one
            // before ended, so stray bytes between them are read as a list.
            if (!shape || shape->first == 0) s_.fail(err::kTypeListEndOutside);
            if (at < s_.typesStart_) s_.fail(err::kTypeListStartOutside);
            s_.checkTypeList(std::uint16_t(at));
            at += shape->first;
        }
    }

    VerifierState& s_;
    // Filled once by classes() with the methods of all classes, then only searched.
    std::vector<std::uint16_t> methodOffsets_;
    VerifierClassRef superOf_ = kVerifierNoClass;
};

} // namespace

int VerifierState::run() {
    // Failures do not come back as a value but as an exception that vmVerifyModule() catches, so
    // reaching the next line means that the module passed.
    ModuleCheck(*this).run();
    return 0;
}

// ---- the public face ---------------------------------------------------------------

VerifierContext::VerifierContext() = default;
// Defined here, where VerifierState is a complete type, because destroying the context deletes the
// state.
VerifierContext::~VerifierContext() = default;

// Has to come before vmVerifyModule(). A second call replaces the old state, and with it the
// failure position and flags of the earlier run.
void vmVerifierInit(VerifierContext& context, VerifierModule& module, bool link) {
    context.state = std::make_unique<VerifierState>(module, link);
    context.state->moduleIndex_ = module.moduleIndex();
    context.state->refetchBlocks();
}

int vmVerifyModule(VerifierContext& context) {
    if (!context.state) return err::kNoCodeRecord;
    try {
        return context.state->run();
    } catch (const VerifyFailure& failure) {
        return failure.number;
    } catch (const std::bad_alloc&) {
        // Catches an allocation that failed without being announced by beforeAllocation(). It
        // cannot be told which one it was, so they all share this number.
        context.state->outOfMemory_ = true;
        return err::kOutOfMemoryTypeStates;
    }
}

void vmVerifierRelease(VerifierContext& context) {
    if (!context.state) return;
    VerifierState& s = *context.state;
    // Gives up the working memory but keeps the state itself, so the failing position, the version
    // and the out-of-memory flag can still be asked for afterwards.
    s.pool_.clear();
    s.savedPcs_ = {};
    s.savedStates_ = {};
    s.targetBits_ = {};
    s.startBits_ = {};
    s.staticClaims_ = {};
    for (auto& scratch : s.scratch_) scratch = {};
    for (HintList& list : s.hints_) list.clear();
}

bool vmVerifierOutOfMemory(const VerifierContext& context) {
    return context.state && context.state->outOfMemory_;
}
bool vmVerifierHasNatives(const VerifierContext& context) {
    return context.state && context.state->hasNatives_;
}
std::uint16_t vmVerifierFailingPc(const VerifierContext& context) {
    // Position 0 doubles as the sign for no position, and the failure text leaves the offset out
    // for it.
    return context.state ? context.state->failingPc_ : 0;
}
std::uint16_t vmVerifierCodfileVersion(const VerifierContext& context, bool* differs) {
    const std::uint16_t version = context.state ? context.state->codfileVersion_ : 0;
    // 78 is the highest version that header() accepts. A context without a state answers 0, which
    // also counts as different.
    if (differs) *differs = version != 78;
    return version;
}

std::string vmVerifierFailureText(const VerifierContext& context, std::string_view moduleName, int number) {
    std::string text = "Module '" + std::string(moduleName) + "'";
    // Lack of memory says nothing about the module's contents, so this text ends here, without
    // offset or version.
    if (vmVerifierOutOfMemory(context))
        return text + " ran out of memory during verification (" + std::to_string(number) + ")";
    text += " has verification error " + std::to_string(number);
    if (const std::uint16_t pc = vmVerifierFailingPc(context)) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        text += " at offset 0x";
        // Writes four digits, highest first, with leading zeros: position 300 becomes 012C.
        for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[pc >> shift & 0xF];
    }
    bool differs = false;
    const std::uint16_t version = vmVerifierCodfileVersion(context, &differs);
    if (differs) text += " (codfile version " + std::to_string(version) + ")";
    return text;
}

} // namespace tarnel::jvm
