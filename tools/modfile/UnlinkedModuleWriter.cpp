/*
 * Turns a module description into an unlinked code module: code section, data section and the file
 * around them. Writer runs the same layout three times on separate objects, because the data
 * section refers forward: the first run collects names and string constants, the second learns
 * where the type lists land, and the third writes the final bytes. Within a run placeCode precedes
 * writeData, since descriptors hold code offsets, and writeCode comes last, since method headers
 * hold name and type-list offsets. DataBuilder holds back name offsets until the names are placed.
 * applyFaults overwrites chosen bytes of a finished module.
 */
#include "tools/modfile/UnlinkedModuleWriter.h"

#include "jvm/core/PackedNames.h"
#include "tools/modfile/ModuleFileWriter.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace tarnel::tools {

// Writes the entries one after another, then puts the list's length at the front in one of three
// forms. Two of the forms store length bits in the high nibble of the first entry, which is why
// that entry may carry no repeat.
ByteList encodeTypeList(const std::vector<TypeEntry>& entries, TypeListForm form) {
    ByteList types;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TypeEntry& e = entries[i];
        if (e.code == 0 || e.code > 15 || e.repeat > 15 || (i == 0 && e.repeat != 0))
            throw std::invalid_argument("a type entry needs a code of 1-15 and repeats only after the first");
        // The code takes the low nibble and the repeat the high one: code 5 with repeat 2 becomes
        // 0x25.
        types.push_back(static_cast<std::uint8_t>(e.code | (e.repeat << 4)));
        if (e.code == 7 || e.code == 9) {
            types.push_back(e.slot);
            types.push_back(e.classIndex);
        } else if (e.code == 8) {
            types.push_back(e.dimensions);
        }
    }
    // Code 0 is refused above, so a lone zero byte can't be confused with an entry.
    if (types.empty()) return {0};
    const std::size_t n = types.size();
    // The choice goes by encoded bytes, not by entries: up to 7 need no extra byte, 8 to 62 take a
    // header byte, and longer lists take the ten-bit length.
    if (form == TypeListForm::kShortest) form = n < 8 ? TypeListForm::kShortest : n <= 62 ? TypeListForm::kHeader : TypeListForm::kTenBit;
    switch (form) {
    case TypeListForm::kShortest:
        // n is at most 7 here, so bit 7 stays clear and sets this form apart from the two with a
        // leading byte. One code-7 entry with slot 0 and class 2 becomes 37 00 02.
        types[0] = static_cast<std::uint8_t>(types[0] | (n << 4));
        return types;
    case TypeListForm::kHeader:
        if (n > 62) throw std::length_error("a header byte holds lists of up to 63 bytes");
        // The stored length includes the header byte itself: 10 bytes of entries give 0x8B.
        types.insert(types.begin(), static_cast<std::uint8_t>(0x80 | (n + 1)));
        return types;
    case TypeListForm::kTenBit:
        if (n + 1 > 1023) throw std::length_error("a type list holds at most 1023 bytes");
        // The total length, leading byte included, is split: 99 bytes of entries make 100 = 0x64,
        // so the leading byte is 0xC6 and the first entry's high nibble is 4. The nibble is set
        // before the insertion moves that entry to index 1.
        types[0] = static_cast<std::uint8_t>(types[0] | (((n + 1) & 0x0F) << 4));
        types.insert(types.begin(), static_cast<std::uint8_t>(0xC0 | ((n + 1) >> 4)));
        return types;
    }
    return types;
}

namespace {

// Where pass one put a method in the code section.
struct MethodPlace {
    // Section offsets of the header's first byte and of the body's first byte, which lies 9 or 14
    // bytes further on.
    std::uint32_t header = 0, code = 0;
    bool compact = true;
};

// Gives the bytes of the method's body. placeCode and writeCode both call it, so the size that was
// planned and the bytes written agree. A native method's code is ignored in favour of a four-byte
// stub.
ByteList methodBody(const MethodSpec& m) {
    if (m.nativeOpcode == 0) return m.code;
    if (m.nativeOpcode < 9 || m.nativeOpcode > 11) throw std::invalid_argument("a native stub opcode is 9, 10 or 11");
    return {m.nativeOpcode, m.nativeCells, 0xFF, 0xFF};  // row not bound yet
}

// The compact header holds counts up to 3 and a short body; a body that
// opens with one of the frame-building opcodes (14-17, 255) takes the long
// header, as the verifier asks.
bool compactHeader(const MethodSpec& m, const ByteList& body) {
    const bool framed = !body.empty() && ((body[0] >= 14 && body[0] <= 17) || body[0] == 255);
    // The limits follow the fields that writeCode fills: two bits each for locals, args, stack and
    // type states, one byte for the flags, and one byte for the body size plus 2, so a body has at
    // most 253 bytes.
    return m.locals <= 3 && m.args <= 3 && m.stack <= 3 && m.flags <= 0xFF && body.size() + 2 <= 0xFF &&
           !body.empty() && body[0] > 1 && !framed && m.typeMap.size() <= 3;
}

// The result, zero byte included, is the key under which the pool stores the name, so lookups must
// go through this function as well.
ByteList packed(const std::string& text) {
    const std::string name = packName(text);
    ByteList out(name.begin(), name.end());
    out.push_back(0);
    return out;
}

// Grows the data section and manages its pool of names and texts. An offset to a pooled item is
// written as 0 and remembered, then filled by finishPool. After placePool the items are known
// beforehand, and fields written from then on are filled at once.
class DataBuilder {
public:
    ByteList d;

    std::uint32_t here() const { return static_cast<std::uint32_t>(d.size()); }
    void u8(std::uint8_t v) { d.push_back(v); }
    void u16(std::uint16_t v) { appendU16(d, v); }
    void u32(std::uint32_t v) { appendU32(d, v); }
    // Patches a word that is already there, and is the place where an offset too large for 16 bits
    // is caught.
    void set16(std::uint32_t at, std::uint32_t v) {
        if (v > 0xFFFF) throw std::length_error("data section larger than 64 KiB");
        putU16(d, at, static_cast<std::uint16_t>(v));
    }
    void align(std::uint32_t to) {
        while (d.size() % to) d.push_back(0);
    }
    // A u16 that will hold the offset of a name (packed) or a plain text.
    void name(const std::string& text) { deferred(packed(text)); }
    // The bytes in `after` follow the text's zero byte and belong to the pool key, so one version
    // text with two different timestamps is stored twice.
    void text(const std::string& text, const ByteList& after = {}) {
        ByteList bytes(text.begin(), text.end());
        bytes.push_back(0);
        bytes.insert(bytes.end(), after.begin(), after.end());
        deferred(bytes);
    }
    // A u16 that will hold the offset of these bytes, placed among the names.
    void bytes(const ByteList& bytes) { deferred(bytes); }
    // A u16 already in place that will hold the offset of a name.
    void nameAt(std::uint32_t at, const std::string& text) { pending_.emplace_back(at, packed(text)); }
    // A name that only the code refers to.
    void poolName(const std::string& text) { pending_.emplace_back(kNoPosition, packed(text)); }
    // Writes the pooled names and texts and fills every offset that names
    // them; answers where each went. Once the pool is placed, later names
    // take their offsets at once.
    std::map<ByteList, std::uint16_t> finishPool() {
        // Equal byte strings share one place, whether they came as names, texts or attribute
        // bytes.
        for (const auto& [at, bytes] : pending_) {
            auto it = placed_.find(bytes);
            if (it == placed_.end()) {
                // With the pool placed early, a new string would land in the middle of whatever is
                // being written, so it is refused.
                if (placedEarly_) throw std::logic_error("a name missing from the placed pool");
                if (here() > 0xFFFF) throw std::length_error("data section larger than 64 KiB");
                it = placed_.emplace(bytes, static_cast<std::uint16_t>(here())).first;
                order_.push_back(bytes);
                d.insert(d.end(), bytes.begin(), bytes.end());
            }
            if (at != kNoPosition) set16(at, it->second);
        }
        // Without this a later call would go through the filled offsets again.
        pending_.clear();
        return placed_;
    }
    // Places these names and texts here, ahead of the rest of the section.
    void placePool(const std::vector<ByteList>& pool) {
        // Fields waiting from before this call stand first in the list. They also came first in
        // the run that produced the pool, so the order is unchanged.
        for (const ByteList& bytes : pool) pending_.emplace_back(kNoPosition, bytes);
        finishPool();
        // Set after finishPool, which has to be free to add strings during this one call.
        placedEarly_ = true;
    }
    // The names and texts in the order they were placed.
    const std::vector<ByteList>& poolOrder() const { return order_; }

private:
    // Marks a string that must be in the pool although no word of the data section points at it.
    static constexpr std::uint32_t kNoPosition = 0xFFFFFFFF;

    void deferred(ByteList bytes) {
        // The position is taken before the placeholder is appended, so it names the placeholder
        // itself.
        pending_.emplace_back(here(), std::move(bytes));
        u16(0);
        if (placedEarly_) finishPool();
    }
    std::vector<std::pair<std::uint32_t, ByteList>> pending_;
    std::map<ByteList, std::uint16_t> placed_;
    // The map sorts by content; this list keeps the order of placement, which the next run has to
    // repeat.
    std::vector<ByteList> order_;
    bool placedEarly_ = false;
};

// Every type list of the module description, in a stable order.
void forEachTypeList(const UnlinkedModuleSpec& spec, const std::function<void(const ByteList&)>& f) {
    // The order decides the lists' offsets, so it must depend on nothing but the description, or
    // the offsets learned in one run would not fit the next.
    for (const ClassSpec& c : spec.classes) {
        for (const MethodSpec& m : c.methods) {
            f(m.parameters);
            f(m.returnType);
            // writeCode writes 0xFFFF for an empty list here, so it needs no place in the section.
            for (const auto& [pc, list] : m.typeMap)
                if (!list.empty()) f(list);
        }
        for (const FieldSpec& field : c.fields) f(field.type);
        for (const StaticFieldSpec& s : c.statics) f(s.type);
    }
    for (const InterfaceMethodRefSpec& r : spec.interfaceMethodRefs) {
        f(r.signature);
        f(r.returnType);
    }
    for (const auto& table : spec.fixups)
        for (const FixupSpec& e : table)
            if (!e.type.empty()) f(e.type);
    for (const EntryPointSpec& e : spec.entryPoints)
        if (e.classRef >= 0) f(e.type);
}

class Writer {
public:
    // The layout number goes into data byte 1 and selects the table formats: 0 for version 74, 5
    // for version 78.
    explicit Writer(const UnlinkedModuleSpec& spec) : spec_(spec), layout_(spec.codFileVersion == 74 ? 0 : 5) {
        if (spec.codFileVersion != 74 && spec.codFileVersion != 78)
            throw std::invalid_argument("unlinked modules are written as code-file version 74 or 78");
        if (layout_ == 0 && !spec.aliases.empty()) throw std::invalid_argument("layout 0 has no aliases");
        // Imports stop at 254 because slot 0 is the module itself and the slot count is one byte.
        if (spec.classes.size() > 255 || spec.imports.size() > 254) throw std::length_error("too many classes or slots");
    }

    // Usable once per object: the steps append to members that are not cleared, and the result is
    // moved out at the end.
    UnlinkedModule write() {
        // A first pass learns every name, text and string constant; the
        // module keeps them in its names region, between the slot lists and
        // the static initial values.
        // The class descriptors lie between the static initial values and
        // the type lists, so a second pass learns where the type lists go.
        Writer first(spec_);
        first.placeCode();
        first.writeData();
        Writer second(spec_);
        second.pool_ = pool_ = first.data_.poolOrder();
        second.constants_ = constants_ = first.constantOrder_;
        second.namesFirst_ = namesFirst_ = true;
        second.placeCode();
        second.writeData();
        // These offsets hold for the final run too: the second run wrote zeros where the
        // descriptors refer to type lists, but in words of the same size, so nothing moves.
        earlierTypeLists_ = second.typeLists_;
        placeCode();
        writeData();
        // Needs the name and type-list offsets that writeData has just settled.
        writeCode();
        out_.file = writeModuleFile(spec_.codFileVersion, spec_.timestamp, out_.code, out_.data, spec_.trailer,
                                    spec_.moduleFlags);
        // The header's +24: the most slots (locals and stack) of any method.
        std::uint32_t slots = 0;
        for (const ClassSpec& c : spec_.classes)
            for (const MethodSpec& m : c.methods) slots = std::max<std::uint32_t>(slots, m.locals + m.stack);
        // Patched into the finished file, as writeModuleFile leaves this word zero.
        putU16(out_.file, 24, static_cast<std::uint16_t>(slots));
        return std::move(out_);
    }

private:
    // Pass one: where each method, its code and each class's range go.
    void placeCode() {
        // The arithmetic must match writeCode byte for byte. A method is its type states, header,
        // body and handlers: two states, a compact header, a 5-byte body and one handler from
        // offset 0 put the header at 8, the code at 17 and the end at 22 + 16 = 38.
        std::uint32_t at = 0;
        for (const ClassSpec& c : spec_.classes) {
            ranges_.push_back({at, at});
            std::vector<MethodPlace> places;
            for (const MethodSpec& m : c.methods) {
                const ByteList body = methodBody(m);
                MethodPlace p;
                if (m.typeMap.size() > 0xFF) throw std::length_error("a method declares at most 255 type states");
                // Four bytes per type state, a code offset and a type-list offset, in front of the
                // header.
                at += 4 * static_cast<std::uint32_t>(m.typeMap.size());
                p.header = at;
                p.compact = compactHeader(m, body);
                p.code = at + (p.compact ? 9 : 14);
                at = p.code + static_cast<std::uint32_t>(body.size());
                // One entry more than there are handlers, for the closing one; a method without
                // handlers has no table at all.
                if (!m.handlers.empty()) at += 8 * static_cast<std::uint32_t>(m.handlers.size() + 1);
                places.push_back(p);
                // Methods of a class that share a name share this key, and the last one placed
                // keeps it.
                out_.methods[c.name + "." + m.name] = static_cast<std::uint16_t>(p.code);
            }
            // The range takes in the type states of the class's first method and the handlers of
            // its last.
            ranges_.back()[1] = at;
            places_.push_back(std::move(places));
        }
        // The 16-bit offsets recorded above hold because this throws before they are used.
        if (at > 0xFFFF) throw std::length_error("code section larger than 64 KiB");
    }

    std::uint16_t typeListAt(const ByteList& list) const { return typeLists_.at(list); }
    // Descriptors come before the type lists: their offsets are those the
    // pass before found (0 in the pass that learns them).
    std::uint16_t descriptorTypeList(const ByteList& list) const {
        // In the first run the classes are written behind the type lists, so the offsets are
        // already known.
        if (!namesFirst_) return typeListAt(list);
        const auto it = earlierTypeLists_.find(list);
        return it == earlierTypeLists_.end() ? 0 : it->second;
    }

    std::uint16_t classRefAt(std::size_t index) const {
        // A class reference has an offset once writeData has written it, so fixups and entry
        // points must come after the references.
        if (index >= classRefAt_.size()) throw std::invalid_argument("a fixup names a class reference that is not there");
        return classRefAt_[index];
    }

    void writeData() {
        DataBuilder& b = data_;
        const std::size_t C = spec_.classes.size(), I = spec_.imports.size() + 1;
        // Fixed fields fill the first 52 bytes; words not set later stay zero.
        b.d.assign(52, 0);
        b.d[1] = layout_;
        putU16(b.d, 2, spec_.callCacheSlots);
        b.d[4] = static_cast<std::uint8_t>(I);
        b.d[5] = static_cast<std::uint8_t>(C);
        // Each class keeps its initialisation state in two static slots of
        // its own, behind the declared statics.
        putU16(b.d, 38, static_cast<std::uint16_t>(spec_.staticSlots + 2 * C));
        // The tables that follow need the class offsets in front of them, so their room is made
        // now although the descriptors come much later.
        b.d.resize(52 + 2 * C, 0);  // class offsets, filled below
        b.text(spec_.name);
        for (const ImportSpec& s : spec_.imports) b.text(s.name);
        // The timestamp goes into the pool directly behind the version text it belongs to, for the
        // module and for its imports.
        ByteList ownStamp(4), stamp(4);
        putU32(ownStamp, 0, spec_.timestamp);
        b.text(spec_.version, ownStamp);
        for (const ImportSpec& s : spec_.imports) {
            putU32(stamp, 0, s.timestamp);
            b.text(s.version, stamp);
        }
        for (const std::string& s : spec_.siblings) b.text(s);
        // The aliases end the offset table, so this position is both their start and, when there
        // are none, the table's end.
        const std::uint32_t aliasStart = b.here();
        for (const std::string& a : spec_.aliases) b.text(a);
        if (layout_ >= 2) {
            // Layout 0 uses the word at 28 for a fixup table, so the start of the aliases is
            // written in the newer layout alone.
            b.set16(28, aliasStart);
            b.set16(6, b.here());
        } else {
            b.set16(6, aliasStart);
        }
        // Named attributes {u16 packed name, u16 byte count, u16 offset of
        // the bytes (0: none)}, up to the names region at the word at 8.
        for (const auto& [name, bytes] : spec_.attributes) {
            b.name(name);
            b.u16(static_cast<std::uint16_t>(bytes.size()));
            // An attribute without bytes gets a plain 0, with nothing sent to the pool.
            if (bytes.empty()) {
                b.u16(0);
            } else {
                b.bytes(bytes);
            }
        }
        // The first run has no pool yet: it leaves the word at 8 zero and lets the names fall at
        // the end. Later runs put names and then constants here, in the order learned.
        if (namesFirst_) {
            b.set16(8, b.here());
            b.placePool(pool_);
            for (const std::string& text : constants_) constant(text);
        }

        // Static strings look up their constants, which the later runs have placed just above.
        writeStaticValues();
        if (namesFirst_) writeClasses();
        // Type lists, interned.
        b.set16(14, b.here());
        forEachTypeList(spec_, [&](const ByteList& list) {
            // Equal lists share one offset. Comparison is by encoded bytes, so the same types in
            // two encodings count as two lists.
            if (typeLists_.count(list)) return;
            typeLists_[list] = static_cast<std::uint16_t>(b.here());
            b.d.insert(b.d.end(), list.begin(), list.end());
        });
        // The lists have odd and even lengths, while the tables that follow are made of u16 words.
        b.align(2);
        b.set16(16, b.here());
        for (const InterfaceMethodRefSpec& r : spec_.interfaceMethodRefs) {
            b.u8(r.slot);
            b.u8(r.classIndex);
            b.name(r.name);
            b.u16(typeListAt(r.signature));
            b.u16(typeListAt(r.returnType));
        }
        b.set16(18, b.here());
        for (const ClassRefSpec& r : spec_.classRefs) {
            // Recorded in the order of the description, so the index in a fixup or entry point
            // leads to the offset of its reference.
            classRefAt_.push_back(static_cast<std::uint16_t>(b.here()));
            b.u16(r.slot);
            b.name(r.package);
            b.name(r.name);
            b.u8(r.localSlot);
            b.u8(r.localClass);
        }
        out_.classRefs = classRefAt_;
        b.set16(20, b.here());
        writeFixupTables();
        writeEntryPoints();
        if (!namesFirst_) writeClasses();
        for (const ClassSpec& c : spec_.classes)
            for (const MethodSpec& m : c.methods) b.poolName(m.name);
        // Also fills the entry points' name words, which were left pending.
        names_ = b.finishPool();
        if (!namesFirst_) writeStringConstants();
        if (b.here() > 0xFFFF) throw std::length_error("data section larger than 64 KiB");
        out_.data = b.d;
    }

    // Writes six-byte entries, a u16 slot and a u32 value, between the offsets at 10 and 12. The
    // numbers come first; when there are strings, an entry of all ones divides them from the
    // numbers.
    void writeStaticValues() {
        DataBuilder& b = data_;
        b.align(2);
        b.set16(10, b.here());
        for (const StaticValueSpec& v : spec_.staticValues) {
            b.u16(v.slot);
            b.u32(v.value);
        }
        if (!spec_.staticStrings.empty()) {
            b.u16(0xFFFF);
            b.u32(0xFFFFFFFF);
            for (const StaticStringSpec& s : spec_.staticStrings) {
                b.u16(s.slot);
                if (namesFirst_) {
                    // The value is the data offset of the string's object image. The first run
                    // doesn't know it yet and notes the position to be patched.
                    b.u32(out_.constants.at(s.text));
                } else {
                    stringPatches_.emplace_back(b.here(), s.text);
                    b.u32(0);
                }
            }
        }
        b.set16(12, b.here());
    }

    void writeOffsetList(const std::vector<std::uint16_t>& sites) {
        DataBuilder& b = data_;
        // The older layout stores a count and plain u16 offsets. The newer one stores the length
        // in bytes of a run of differences: 10 and 300 become 10 and 290, written as 03 0A A2 02.
        if (layout_ == 0) {
            b.u16(static_cast<std::uint16_t>(sites.size()));
            for (std::uint16_t s : sites) b.u16(s);
        } else {
            ByteList numbers;
            std::uint32_t previous = 0;
            for (std::uint16_t s : sites) {
                // A difference can't be negative in this encoding, so the sites must come sorted;
                // equal neighbours are allowed and give 0.
                if (s < previous) throw std::invalid_argument("compact offset lists ascend");
                appendVarNumber(numbers, s - previous);
                previous = s;
            }
            appendVarNumber(b.d, static_cast<std::uint32_t>(numbers.size()));
            b.d.insert(b.d.end(), numbers.begin(), numbers.end());
        }
        b.align(2);
    }

    // Seven bits per byte, lowest first, with the high bit set while more follow: 290 becomes A2
    // 02. Three bytes cover any 16-bit offset.
    static void appendVarNumber(ByteList& out, std::uint32_t v) {
        if (v < 0x80) {
            out.push_back(static_cast<std::uint8_t>(v));
        } else if (v < 0x4000) {
            out.push_back(static_cast<std::uint8_t>(0x80 | (v & 0x7F)));
            out.push_back(static_cast<std::uint8_t>(v >> 7));
        } else {
            out.push_back(static_cast<std::uint8_t>(0x80 | (v & 0x7F)));
            out.push_back(static_cast<std::uint8_t>(0x80 | ((v >> 7) & 0x7F)));
            out.push_back(static_cast<std::uint8_t>(v >> 14));
        }
    }

    void writeFixupTables() {
        DataBuilder& b = data_;
        struct Table {
            // `which` picks the description's list, and `field` is the fixed word that receives
            // the table's offset.
            Fixups which;
            std::uint32_t field;
        } tables[] = {{Fixups::kStaticMethod, 20}, {Fixups::kMethod, 22},       {Fixups::kVirtualMethod, 24},
                      {Fixups::kClassForCode, 26}, {Fixups::kClassForData, 28}, {Fixups::kInstanceField, 30},
                      {Fixups::kOwnClassField, 32}, {Fixups::kStaticField, 34}, {Fixups::kModuleSlot, 36}};
        for (const Table& t : tables) {
            const auto& entries = spec_.fixups[std::size_t(t.which)];
            // Each layout lacks one table, as it uses that table's word for something else: 36
            // holds the native list in layout 0, and 28 the alias start in the newer one.
            const bool present = layout_ == 0 ? t.which != Fixups::kModuleSlot : t.which != Fixups::kClassForData;
            if (!present) {
                if (!entries.empty()) throw std::invalid_argument("a fixup table this layout lacks");
                continue;
            }
            b.align(2);
            b.set16(t.field, b.here());
            // A scanned table names its targets but lists no code sites. Layout 0 has no such
            // tables and writes the sites of every entry.
            bool scanned = false;
            if (layout_ != 0) {
                scanned = t.which == Fixups::kStaticMethod || t.which == Fixups::kClassForCode ||
                          (t.which == Fixups::kMethod && !spec_.listMethodFixups) ||
                          (t.which == Fixups::kStaticField && !spec_.listStaticFieldFixups);
            }
            // In the newer layout these two tables exist with and without sites, and a negative
            // count marks the form with sites: three entries are written as 0xFFFD.
            const bool negative = layout_ != 0 && !scanned && (t.which == Fixups::kMethod || t.which == Fixups::kStaticField);
            const auto count = static_cast<std::int16_t>(entries.size());
            b.u16(static_cast<std::uint16_t>(negative ? -count : count));
            for (const FixupSpec& e : entries) {
                switch (t.which) {
                case Fixups::kClassForCode:
                case Fixups::kClassForData:
                    b.u16(classRefAt(e.classRef));
                    break;
                case Fixups::kOwnClassField:
                    b.u8(e.byte0);
                    b.u8(e.byte1);
                    break;
                case Fixups::kModuleSlot:
                    // One byte leaves the position odd, but this table is never a scanned one, so
                    // the site list follows and its alignment makes the position even again.
                    b.u8(e.byte0);
                    break;
                default:
                    b.u16(classRefAt(e.classRef));
                    b.name(e.name);
                    b.u16(typeListAt(e.type));
                }
                // The list directly follows its entry, so a reader has to walk through it to reach
                // the next one.
                if (!scanned) writeOffsetList(e.sites);
            }
        }
        if (layout_ == 0) {  // the native-method list takes the place of the module-slot table
            b.align(2);
            b.set16(36, b.here());
            std::vector<std::uint16_t> natives;
            for (std::size_t c = 0; c < spec_.classes.size(); ++c)
                for (std::size_t m = 0; m < spec_.classes[c].methods.size(); ++m)
                    if (spec_.classes[c].methods[m].nativeOpcode)
                        natives.push_back(static_cast<std::uint16_t>(places_[c][m].code));
            writeOffsetList(natives);
        }
    }

    // Two records of six bytes, at 40 and 46, fill the fixed fields up to 52. An unused entry
    // point leaves its record zero.
    void writeEntryPoints() {
        for (std::size_t i = 0; i < 2; ++i) {
            const EntryPointSpec& e = spec_.entryPoints[i];
            if (e.classRef < 0) continue;
            const std::uint32_t at = 40 + 6 * static_cast<std::uint32_t>(i);
            data_.set16(at, classRefAt(static_cast<std::size_t>(e.classRef)));
            data_.nameAt(at + 2, e.name);
            data_.set16(at + 4, typeListAt(e.type));
        }
    }

    // Writes a 40-byte descriptor for each class, with its lists directly behind it. The
    // descriptor is full of code offsets, so placeCode must have run.
    void writeClasses() {
        DataBuilder& b = data_;
        for (std::size_t i = 0; i < spec_.classes.size(); ++i) {
            const ClassSpec& c = spec_.classes[i];
            b.align(2);
            const std::uint32_t d = b.here();
            out_.classes.push_back(static_cast<std::uint16_t>(d));
            b.set16(52 + 2 * static_cast<std::uint32_t>(i), d);
            b.name(c.package);
            b.name(c.name);
            b.u8(c.superSlot);
            b.u8(c.superClass);
            // The class's own two slots follow the declared ones: with 5 declared slots, class 2
            // gets 9 and 10.
            b.u16(static_cast<std::uint16_t>(spec_.staticSlots + 2 * i));
            std::uint16_t clinit = 0, init = 0;
            for (std::size_t m = 0; m < c.methods.size(); ++m) {
                const MethodSpec& method = c.methods[m];
                // Zero stands for no initialiser; if several methods carry the flag, the last one
                // is used.
                if (method.flags & methodflag::kClassInitialiser) clinit = static_cast<std::uint16_t>(places_[i][m].code);
                // The first constructor whose encoded parameter list has at most 3 bytes is taken.
                // The test is on encoded bytes: a single code-7 entry, with its slot and class,
                // takes exactly 3.
                if ((method.flags & methodflag::kConstructor) && method.parameters.size() <= 3 && !init)
                    init = static_cast<std::uint16_t>(places_[i][m].code);
            }
            b.u16(clinit);
            b.u16(init);
            b.u16(c.instanceWords);
            b.u16(0x00FF);  // no protection index
            b.u16(0);       // class id
            b.u16(static_cast<std::uint16_t>(ranges_[i][0]));
            b.u16(static_cast<std::uint16_t>(ranges_[i][1]));
            b.u16(c.flags);
            const std::uint32_t lists = b.here();
            // Makes room for the eight list offsets at 24 to 38 before any list is appended, so
            // that the lists start behind them.
            b.d.resize(d + 40, 0);
            std::uint32_t field = lists;
            auto listStart = [&]() {
                // Counted from the descriptor, not from the section. A list has no count of its
                // own; the start of the next one bounds it, so empty lists still need their word.
                b.set16(field, b.here() - d);
                field += 2;
            };
            for (MethodList kind : {MethodList::kVirtual, MethodList::kInstance, MethodList::kStatic}) {
                listStart();
                // The lists hold offsets of the methods' code, not of their headers, and keep the
                // order of the description within a kind.
                for (std::size_t m = 0; m < c.methods.size(); ++m)
                    if (c.methods[m].list == kind) b.u16(static_cast<std::uint16_t>(places_[i][m].code));
            }
            listStart();
            for (const FieldSpec& f : c.fields) {
                b.name(f.name);
                b.u16(descriptorTypeList(f.type));
            }
            listStart();
            for (const StaticFieldSpec& s : c.statics) {
                b.name(s.name);
                b.u16(descriptorTypeList(s.type));
                b.u16(s.slot);
            }
            listStart();
            for (const auto& r : c.interfaces) {
                b.u8(r[0]);
                b.u8(r[1]);
            }
            // The flags are kept apart from the field entries, one byte per field, so they must
            // follow the same order.
            listStart();  // the instance fields' flag bytes
            for (const FieldSpec& f : c.fields) b.u8(f.flags);
            listStart();  // the static fields' flag bytes
            for (const StaticFieldSpec& s : c.statics) b.u8(s.flags);
        }
    }

    // A string constant, placed once.
    std::uint16_t constant(const std::string& text) {
        DataBuilder& b = data_;
        auto it = out_.constants.find(text);
        if (it != out_.constants.end()) return it->second;
        // The image begins with 32-bit words, so it starts at a multiple of 4 within the section.
        b.align(4);
        const std::uint32_t at = b.here();
        const ByteList image = stringConstantImage(text);
        b.d.insert(b.d.end(), image.begin(), image.end());
        if (at > 0xFFFF) throw std::length_error("data section larger than 64 KiB");
        // The first run hands this order on: static strings come first, then the remaining
        // constants.
        constantOrder_.push_back(text);
        return out_.constants[text] = static_cast<std::uint16_t>(at);
    }

    void writeStringConstants() {
        // constant may enlarge the section, which is fine because the position is an index and the
        // vector is passed by reference.
        for (const auto& [at, text] : stringPatches_) putU32(data_.d, at, constant(text));
        for (const std::string& text : spec_.stringConstants) constant(text);
    }

    // Writes the methods in the order and sizes that placeCode fixed; a change to either function
    // must be made in both.
    void writeCode() {
        ByteList& code = out_.code;
        for (std::size_t c = 0; c < spec_.classes.size(); ++c) {
            for (std::size_t i = 0; i < spec_.classes[c].methods.size(); ++i) {
                const MethodSpec& m = spec_.classes[c].methods[i];
                const MethodPlace& p = places_[c][i];
                const ByteList body = methodBody(m);
                // The handler flag is derived from the handler list, so a description need not set
                // it.
                const std::uint16_t flags =
                    static_cast<std::uint16_t>(m.flags | (m.handlers.empty() ? 0 : methodflag::kHandlers));
                const std::uint16_t name = nameOffset(m.name);
                ByteList h(p.compact ? 9 : 14, 0);
                if (p.compact) {
                    // The two headers order their fields differently: the compact one starts with
                    // the return type, the long one with the name.
                    putU16(h, 0, typeListAt(m.returnType));
                    putU16(h, 2, typeListAt(m.parameters));
                    h[4] = static_cast<std::uint8_t>(body.size() + 2);
                    h[5] = static_cast<std::uint8_t>(flags);
                    putU16(h, 6, name);
                    // Two bits each, type states on top: 1 state, 2 locals, 1 arg and a stack of 3
                    // give 0x67.
                    h[8] = static_cast<std::uint8_t>((m.typeMap.size() << 6) | (m.locals << 4) | (m.args << 2) | m.stack);
                } else {
                    putU16(h, 0, name);
                    putU16(h, 2, typeListAt(m.parameters));
                    putU16(h, 4, typeListAt(m.returnType));
                    putU16(h, 6, static_cast<std::uint16_t>(body.size()));
                    putU16(h, 8, flags);
                    h[10] = static_cast<std::uint8_t>(m.typeMap.size());
                    h[11] = m.locals;
                    h[12] = m.args;
                    h[13] = m.stack;
                }
                for (const auto& [pc, list] : m.typeMap) {
                    // Type states are given relative to the method and written as section offsets.
                    // Handler offsets below are written as the description gives them.
                    appendU16(code, static_cast<std::uint16_t>(p.code + pc));
                    appendU16(code, list.empty() ? 0xFFFF : typeListAt(list));
                }
                code.insert(code.end(), h.begin(), h.end());
                code.insert(code.end(), body.begin(), body.end());
                if (!m.handlers.empty()) {
                    for (const HandlerSpec& e : m.handlers) {
                        appendU16(code, e.start);
                        appendU16(code, e.end);
                        appendU16(code, e.handler);
                        code.push_back(e.slot);
                        code.push_back(e.classIndex);
                    }
                    // The closing entry is recognised by its start of 0xFFFF.
                    const std::uint8_t end[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
                    code.insert(code.end(), end, end + 8);
                }
            }
        }
    }

    std::uint16_t nameOffset(const std::string& text) const { return names_.at(packed(text)); }

    // A reference, so the description must outlive the writer.
    const UnlinkedModuleSpec& spec_;
    std::uint8_t layout_;
    UnlinkedModule out_;
    DataBuilder data_;
    std::vector<std::array<std::uint32_t, 2>> ranges_;
    // By class index, then method index, both as in the description.
    std::vector<std::vector<MethodPlace>> places_;
    std::map<ByteList, std::uint16_t> typeLists_;
    std::vector<std::uint16_t> classRefAt_;
    // Filled in the first run alone, where constants are placed after the values that refer to
    // them.
    std::vector<std::pair<std::uint32_t, std::string>> stringPatches_;
    std::map<ByteList, std::uint16_t> names_;
    // Second pass: the names, texts and constants of the first, in its order.
    bool namesFirst_ = false;
    std::vector<ByteList> pool_;
    std::vector<std::string> constants_, constantOrder_;
    // Filled in the final run alone. Where it has no entry, as in the second run, descriptors get
    // 0.
    std::map<ByteList, std::uint16_t> earlierTypeLists_;
};

} // namespace

UnlinkedModule writeUnlinkedModule(const UnlinkedModuleSpec& spec) { return Writer(spec).write(); }

// Builds two 32-bit words and then the text, padded with zeros to a multiple of 4. "hello" has 5
// bytes, padded to 8, so the image has 16 bytes and the first word is 4, the size in words.
ByteList stringConstantImage(const std::string& text) {
    if (text.size() > 0xFFFF) throw std::length_error("a string constant holds at most 65535 bytes");
    const auto n = static_cast<std::uint32_t>(text.size());
    const std::uint32_t padded = (n + 3) & ~3u;
    ByteList image;
    appendU32(image, (8 + padded) / 4);
    // The length shares this word with fixed bits from 17 upward. The limit of 65535 keeps it
    // below them; for "hello" the word is 0x58240005.
    appendU32(image, (1u << 30) | (1u << 28) | (1u << 27) | (1u << 21) | (2u << 17) | n);
    image.insert(image.end(), text.begin(), text.end());
    image.resize(8 + padded, 0);
    return image;
}

std::string packName(const std::string& text) {
    ByteList out;
    for (char ch : text) {
        const auto c = static_cast<std::uint8_t>(ch);
        // The module ends a name with a zero byte, so one inside would cut it short.
        if (c == 0) throw std::invalid_argument("a name holds no zero byte");
        // Bytes from 0x80 up get an escape in front before packing, since the packed form needs
        // those values for itself.
        if (c >= 0x80) out.push_back(jvm::kPackedEscape);
        out.push_back(c);
    }
    // The packing works in place and returns the new length, to which the buffer is cut.
    out.resize(jvm::vmPackName(out.data(), static_cast<std::uint32_t>(out.size())));
    return std::string(out.begin(), out.end());
}

// Each statement is a place, an offset, a width and a value, as in `class0 22 u16 5`, divided by
// semicolons or line ends. They are applied in order, so when one throws, those before it have
// already taken effect.
void applyFaults(UnlinkedModule& module, const std::string& faults) {
    std::string text = faults;
    std::replace(text.begin(), text.end(), ';', '\n');
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string place, offsetText, width, valueText;
        // Blank statements are skipped, so a trailing semicolon is allowed.
        if (!(words >> place)) continue;
        if (!(words >> offsetText >> width >> valueText)) throw std::invalid_argument("a fault is cut: " + line);
        const auto number = [&](const std::string& t) {
            std::size_t used = 0;
            // Base 0 accepts 0x for hexadecimal and reads a leading 0 as octal. The whole token
            // must be a number, so `12x` is refused.
            const unsigned long v = std::stoul(t, &used, 0);
            if (used != t.size()) throw std::invalid_argument("not a number: " + t);
            return v;
        };
        const unsigned long value = number(valueText);
        const std::size_t bytes = width == "u8" ? 1 : width == "u16" ? 2 : width == "u32" ? 4 : 0;
        if (bytes == 0) throw std::invalid_argument("a width is u8, u16 or u32: " + line);
        ByteList* section = &module.data;
        std::size_t at = number(offsetText);
        if (place == "header") {
            // The header exists in the file alone and has no separate section to keep in step.
            section = nullptr;
        } else if (place == "code") {
            section = &module.code;
        } else if (place.rfind("class", 0) == 0) {
            // The offset counts from the descriptor of the class with this index; an index out of
            // range throws from at().
            at += module.classes.at(number(place.substr(5)));
        } else if (place.rfind("ref", 0) == 0) {
            at += module.classRefs.at(number(place.substr(3)));
        } else if (place.rfind("method:", 0) == 0) {
            section = &module.code;
            // Counts from the first byte of the method's body, so the header in front can't be
            // reached this way.
            at += module.methods.at(place.substr(7));
        } else if (place != "data") {
            throw std::invalid_argument("no such place: " + place);
        }
        // The file holds the header, the code and the data in that order.
        const std::size_t fileAt = section == nullptr ? at : section == &module.code ? 44 + at : 44 + module.code.size() + at;
        // The bound is the end of the chosen section, not of the file, so a write can't run from
        // the code into the data.
        if ((section == nullptr ? at + bytes > 44 : at + bytes > section->size()) || fileAt + bytes > module.file.size())
            throw std::invalid_argument("a fault outside the module: " + line);
        // Low byte first, and into both copies, so the file and the separate sections stay equal.
        // Bits of the value beyond the width are dropped.
        for (std::size_t i = 0; i < bytes; ++i) {
            const auto b = static_cast<std::uint8_t>(value >> (8 * i));
            module.file[fileAt + i] = b;
            if (section) (*section)[at + i] = b;
        }
    }
}

} // namespace tarnel::tools
