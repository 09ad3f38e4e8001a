/*
 * Builds the module descriptions that the linker tests feed to the module-file writer: small
 * classes with hand-assembled bytecode whose operands are still unlinked. A builder fills in
 * classes, imports and class references, has extendObject hang the classes under java.lang.Object,
 * and, where fixups need code offsets, writes the module once to learn where its methods landed
 * before it lists the operand positions. References are plain numbers: slot 0 is the module
 * itself, slot n its nth import, and a class is an index into the class list or the class
 * references. Appending therefore keeps earlier numbers valid, while reordering breaks them.
 */
#include "jvm/linker/test/ModuleFixtures.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tarnel::jvm::test {

using tools::ByteList;
using tools::encodeTypeList;
using tools::Fixups;

namespace {

// Walks the entries of an encoded type list: `visit` (type code, repeat
// count, position of the byte behind the type byte) for each; an array's
// element entry is visited as its own entry.
template <typename Visit>
void walkTypeList(const ByteList& list, Visit visit) {
    // A first byte of 0 is the empty list, which the builders pass as {0} for no parameters or a
    // void return.
    if (list.empty() || list[0] == 0) return;
    // The entries, and whether the first byte's high nibble is a length.
    std::size_t from = 0, end = 0;
    bool lengthNibble = true;
    // The top two bits of the first byte choose the form. With 10 the low six bits give the end
    // position, header included: 0x85 means entries at bytes 1 to 4.
    if ((list[0] & 0xC0) == 0x80) {
        from = 1, end = std::size_t(list[0] & 0x3F), lengthNibble = false;
    } else if ((list[0] & 0xC0) == 0xC0) {
        // With 11 the header carries no length here, so the entries run to the end of the list.
        from = 1, end = list.size();
    } else {
        // Otherwise the first byte is length and first entry at once: 0x15 ends at 1 and holds
        // code 5, and 0x37 ends at 3, code 7 with its two bytes behind it.
        end = list[0] >> 4;
    }
    // A length that claims more bytes than the list has is cut, so the loop does not read a type
    // byte past the end.
    end = std::min(end, list.size());
    for (std::size_t at = from; at < end;) {
        const std::uint8_t code = list[at] & 0x0F;
        // In the short form the first entry's high nibble is the length already used above, so its
        // repeat counts as 0; later entries carry a real repeat there.
        const unsigned repeat = (at == from && lengthNibble) ? 0 : list[at] >> 4;
        ++at;
        // The visitor runs before the operand bytes are skipped and may change them in place, as
        // brittle does; it must not resize the list or touch type bytes still to be walked.
        visit(code, repeat, at);
        // Codes 7 and 9 are followed by a slot byte and a class byte, code 8 by one byte. Without
        // these skips the operands would be read as further entries.
        if (code == 7 || code == 9) at += 2;
        if (code == 8) ++at;
    }
}

} // namespace

// Counts the words that the parameters take. Codes 6 and 12 take two words each, other codes one,
// and a repeat of n stands for n + 1 parameters: code 6 with repeat 1 adds (1 + 1) * 2 = 4. An
// array adds one word through its code 8 entry.
std::uint8_t parameterWords(const ByteList& list) {
    unsigned words = 0;
    bool element = false;  // the entry behind an array's dimensions
    walkTypeList(list, [&](std::uint8_t code, unsigned repeat, std::size_t) {
        if (!element) words += (1 + repeat) * ((code == 6 || code == 12) ? 2 : 1);
        // Set after the count, so it marks the entry that comes next: the element type behind a
        // code 8 is skipped, and the entry after that counts again.
        element = code == 8;
    });
    return static_cast<std::uint8_t>(words);
}

// Puts together a method whose argument words are worked out from its type list. `counts` is the
// stack depth and the least number of locals; builders that need other values overwrite the fields
// afterwards.
tools::MethodSpec method(std::string name, ByteList parameters, ByteList returnType, std::uint16_t flags,
                         tools::MethodList list, ByteList code, std::uint8_t counts) {
    tools::MethodSpec m;
    m.name = std::move(name);
    // Must come before the next line, which moves the parameter list away.
    m.args = parameterWords(parameters);
    m.parameters = std::move(parameters);
    m.returnType = std::move(returnType);
    m.flags = flags;
    m.list = list;
    // The arguments live in the locals, so there are at least as many locals as argument words,
    // even when `counts` is smaller.
    m.locals = std::max(counts, m.args);
    m.stack = counts;
    m.code = std::move(code);
    return m;
}

// Builds a module that touches many parts of the file format: statics with values and strings, a
// native method, an exception handler, a class initialiser and several kinds of fixup. The version
// decides where the java.lang classes live and which type references are used. Its import matches
// the name, version and timestamp of baseModule.
tools::UnlinkedModuleSpec libraryModule(std::uint16_t version) {
    constexpr std::uint8_t kEnter = 14, kPushOne = 44, kReturnWord = 24, kReturnVoid = 31, kLoadRef0 = 63,
                           kVirtualCall = 1, kPop = 205, kNop = 204, kThrow = 188, kPutField = 95, kUnlinked = 255;
    tools::UnlinkedModuleSpec s;
    s.codFileVersion = version;
    s.name = "shapes";
    s.version = "1.0";
    s.timestamp = 0x32345678;
    s.staticSlots = 3;
    s.callCacheSlots = 4;
    s.imports = {{"base", "2.1", 0xCAFE0001}};
    const ByteList receiverShape = encodeTypeList({{7, 0, 0, 0}});
    const ByteList receiverCircle = encodeTypeList({{7, 0, 0, 1}});
    const ByteList intType = encodeTypeList({{5}});
    const ByteList longType = encodeTypeList({{6}});
    tools::ClassSpec shape;
    shape.package = "geo";
    shape.name = "Shape";
    shape.flags = 1 | 1u << 4;
    shape.methods.push_back(method("area", receiverShape, intType, tools::methodflag::kPublic,
                                   tools::MethodList::kVirtual, {kEnter, kPushOne, kReturnWord}));
    // Shape.measure(Shape s) calls s.area() three times, 128 and then 16384
    // code bytes apart, so that the sites' offset list takes every length.
    ByteList measureCode = {kEnter};
    // A call site is 6 bytes long, so a gap is filled with gap - 6 no-ops to put the next site
    // exactly that far on. The sites start at bytes 1, 129 and 16513 of the method, and their
    // operands lie two bytes further, at 3, 131 and 16515.
    for (std::size_t gap : {std::size_t(0), std::size_t(128), std::size_t(16384)}) {
        measureCode.resize(measureCode.size() + gap - (gap ? 6 : 0), kNop);
        measureCode.insert(measureCode.end(), {kLoadRef0, kVirtualCall, kUnlinked, kUnlinked, 1, kPop});
    }
    measureCode.push_back(kReturnVoid);
    shape.methods.push_back(method("measure", receiverShape, {0}, tools::methodflag::kStatic | tools::methodflag::kPublic,
                                   tools::MethodList::kStatic, measureCode));
    tools::ClassSpec circle;
    circle.package = "geo";
    circle.name = "Circle";
    circle.flags = 1;
    // Slot 0, class 0 is Shape. Since the slot is not 255, extendObject leaves this superclass
    // alone.
    circle.superSlot = 0;
    circle.superClass = 0;
    const tools::MethodSpec area = method("area", receiverCircle, intType, tools::methodflag::kPublic,
                                          tools::MethodList::kVirtual, {kEnter, kPushOne, kReturnWord});
    tools::MethodSpec native =
        method("hash", receiverCircle, intType, tools::methodflag::kPublic, tools::MethodList::kVirtual, {});
    native.nativeOpcode = 9;
    native.nativeCells = 1;
    // guarded answers 1; a Throwable raised on the way is thrown on.
    tools::MethodSpec guarded = method("guarded", {0}, intType, tools::methodflag::kStatic | tools::methodflag::kPrivate,
                                       tools::MethodList::kStatic, {kEnter, kNop, kPushOne, kReturnWord, kThrow}, 2);
    const tools::MethodSpec clinit = method("<clinit>", {0}, {0},
                                            tools::methodflag::kStatic | tools::methodflag::kClassInitialiser,
                                            tools::MethodList::kStatic, {kEnter, kReturnVoid}, 0);
    // grow stores 1 in radius twice: through the instance-field table, then
    // through the own-class field table.
    const tools::MethodSpec grow =
        method("grow", receiverCircle, {0}, tools::methodflag::kPrivate, tools::MethodList::kInstance,
               {kEnter, kLoadRef0, kPushOne, kPutField, kUnlinked, kLoadRef0, kPushOne, kPutField, kUnlinked, kReturnVoid},
               2);
    // The order counts: the handler code below reaches guarded as methods[2] of classes[1].
    circle.methods = {area, native, guarded, clinit, grow};
    circle.fields = {{"radius", intType}, {"stamp", longType}};
    s.classes = {shape, circle};
    // These take entries 0 to 2, which the fixups below use by number. In the later layouts
    // extendObject adds Object as entry 3, and the runtimeClass calls then add Throwable as 4 and
    // String as 5.
    s.classRefs = {{1, "lang", "Root"}, {0, "geo", "Shape", 0, 0}, {0, "geo", "Circle", 0, 1}};
    extendObject(s);
    // Works only after extendObject. In version 74 this is class 5 of the module itself, behind
    // Shape, Circle, Object, String and Class; otherwise it is a class reference in slot 2.
    const tools::TypeEntry throwable = runtimeClass(s, "Throwable");
    // Handler entries hold code offsets: the method's bytes 1-3 are guarded
    // by its byte 4. (The table's size alone moves the code.)
    s.classes[1].methods[2].handlers = {{1, 4, 4, throwable.slot, throwable.classIndex}};
    // This first write already contains the handler entry with its method-relative numbers, so the
    // table has its final size and the offset found here still holds once the numbers are
    // corrected.
    const std::uint16_t guardedAt = tools::writeUnlinkedModule(s).methods.at("Circle.guarded");
    // Turns the method-relative positions into code offsets: with guarded at 100, the entry 1, 4,
    // 4 becomes 101, 104, 104.
    for (tools::HandlerSpec& h : s.classes[1].methods[2].handlers) h.start += guardedAt, h.end += guardedAt, h.handler += guardedAt;
    // A caught class of an import is bound through the code's class-reference table.
    if (version != 74) s.fixup(Fixups::kClassForCode) = {{throwable.classIndex, "", {}, 0, 0, {}}};
    // The last number is the static slot; count, label and origin take 0, 1 and 2, which is why
    // staticSlots is 3.
    s.classes[1].statics = {{"count", intType, 0}, {"label", encodeTypeList({runtimeClass(s, "String")}), 1}};
    // Layout 0 names only classes of the module itself in its type lists;
    // later layouts name lang.Root through its class-reference entry 0.
    if (version != 74) s.classes[1].statics.push_back({"origin", encodeTypeList({{7, 0, 1, 0}}), 2});
    // Keyed by static slot: the value 7 goes to slot 0, count, and the string below to slot 1,
    // label.
    s.staticValues = {{0, 7}};
    s.staticStrings = {{1, "unit circle"}};
    // Class reference 0 is lang.Root; baseWithMax supplies a static max there with the same
    // parameter list.
    s.fixup(Fixups::kStaticMethod) = {{0, "max", encodeTypeList({{5}, {5, 1}}), 0, 0, {}}};
    // Written again now that classes, handlers and statics are complete, since the offsets for the
    // fixups below must come from the final code layout.
    const auto written = tools::writeUnlinkedModule(s);
    // The first call's operand lies behind enter, load and the call opcode, at byte 3. The later
    // two are 128 and 128 + 16384 = 16512 bytes further, as laid out by the gaps above.
    const auto measureAt = static_cast<std::uint16_t>(written.methods.at("Shape.measure") + 3);
    s.fixup(Fixups::kVirtualMethod) = {
        {1, "area", receiverShape, 0, 0,
         {measureAt, static_cast<std::uint16_t>(measureAt + 128), static_cast<std::uint16_t>(measureAt + 16512)}}};
    s.entryPoints[0] = {1, "main", {0}};
    // The field accesses of Circle.grow: the code does not move with the fixups.
    const std::uint16_t growAt = written.methods.at("Circle.grow");
    // In grow the first store is opcode byte 3 with its operand at 4, the second opcode byte 7
    // with its operand at 8. The own-class entry below names its target by number: class 1,
    // Circle, field 0, radius.
    s.fixup(Fixups::kInstanceField) = {{2, "radius", intType, 0, 0, {static_cast<std::uint16_t>(growAt + 4)}}};
    s.fixup(Fixups::kOwnClassField) = {{0, "", {}, 1, 0, {static_cast<std::uint16_t>(growAt + 8)}}};
    return s;
}

// Builds a module of public classes without members, for tests that need just names and
// references. Imports take slots 1, 2 and so on in the order given, with version "1" and timestamp
// 0.
tools::UnlinkedModuleSpec namedClasses(const std::string& name, const std::vector<ClassName>& classes,
                                       const std::vector<std::string>& imports,
                                       const std::vector<tools::ClassRefSpec>& refs) {
    tools::UnlinkedModuleSpec s;
    s.name = name;
    s.version = "1";
    for (const ClassName& c : classes) {
        tools::ClassSpec cls;
        cls.package = c.package;
        cls.name = c.name;
        cls.flags = 1;
        s.classes.push_back(cls);
    }
    for (const std::string& i : imports) s.imports.push_back({i, "1", 0});
    s.classRefs = refs;
    // Comes last, so what it appends lies behind the caller's classes, imports and references, and
    // the indexes inside `refs` stay right.
    extendObject(s);
    return s;
}

// Builds the runtime module that other fixtures import, with four classes in java.lang. Its name,
// version and timestamp must agree with the import that extendObject adds.
tools::UnlinkedModuleSpec runtimeModule() {
    tools::UnlinkedModuleSpec s;
    s.name = "runtime";
    s.version = "1.0";
    s.timestamp = kRuntimeTimestamp;
    // Brittle, so that brittle modules may import it too; its classes
    // carry their (empty) instance sizes, as a brittle module must.
    s.moduleFlags = 1 | 1u << 4;
    // The order is relied on: Object must be class 0, because the other three and the classes of
    // brittle importers name it by that index.
    for (const char* name : {"Object", "String", "Class", "Throwable"}) {
        tools::ClassSpec c;
        c.package = "java.lang";
        c.name = name;
        c.flags = 1;
        c.instanceWords = 0;
        // The list is still empty for Object alone, so Object gets 255, no superclass, and the
        // later ones extend class 0 of this module.
        if (s.classes.empty()) c.superSlot = 255;
        else c.superSlot = 0, c.superClass = 0;
        s.classes.push_back(c);
    }
    return s;
}

// Gives each class whose superSlot is 255 the superclass java.lang.Object. Version 74 gets copies
// of the runtime classes inside the module; other versions import the runtime. Call it once, after
// the module's own classes, imports and references are in place, and before runtimeClass.
void extendObject(tools::UnlinkedModuleSpec& s) {
    constexpr std::uint16_t kBrittle = 1u << 4;
    if (s.codFileVersion == 74) {
        // Taken before anything is appended, so it is the index that the copied Object will get:
        // with two classes of its own, a module has Object at 2.
        const auto object = static_cast<std::uint8_t>(s.classes.size());
        // Runs before the copies are added; afterwards Object itself, which also has 255, would be
        // made its own superclass.
        for (tools::ClassSpec& c : s.classes)
            if (c.superSlot == 255) c.superSlot = 0, c.superClass = object;
        for (const tools::ClassSpec& c : runtimeModule().classes) {
            s.classes.push_back(c);
            s.classes.back().instanceWords = 0xFFFF;
            // The copies arrive with superclass index 0, which was right in the runtime module;
            // here Object sits behind the module's own classes.
            if (c.superSlot != 255) s.classes.back().superClass = object;
        }
        return;
    }
    s.imports.push_back({"runtime", "1.0", kRuntimeTimestamp});
    // Slots count imports from 1, so the size after the push is the slot of the runtime.
    // runtimeClass and brittle rely on it being the last import.
    const auto slot = static_cast<std::uint8_t>(s.imports.size());
    const auto entry = static_cast<std::uint8_t>(s.classRefs.size());
    s.classRefs.push_back({slot, "java.lang", "Object"});
    for (tools::ClassSpec& c : s.classes) {
        if (c.superSlot != 255) continue;
        c.superSlot = slot;
        // A brittle module names the superclass by its index in the runtime, where Object is 0;
        // others go through the reference just added.
        c.superClass = (s.moduleFlags & kBrittle) ? 0 : entry;
    }
}

// Answers a type entry for a java.lang class in the form the module's version needs. In the later
// layouts it may append a class reference to `s`, so the module has to be written after this call,
// not before.
tools::TypeEntry runtimeClass(tools::UnlinkedModuleSpec& s, const std::string& name) {
    if (s.codFileVersion == 74) {
        for (std::size_t i = 0; i < s.classes.size(); ++i)
            if (s.classes[i].package == "java.lang" && s.classes[i].name == name)
                return {7, 0, 0, static_cast<std::uint8_t>(i)};
        // Reached when extendObject has not yet copied the runtime classes into the module, or
        // when the name is not one of them.
        throw std::invalid_argument("no class java.lang." + name);
    }
    const auto slot = static_cast<std::uint8_t>(s.imports.size());
    std::size_t entry = 0;
    // An existing reference is reused, so asking twice for the same class gives the same entry;
    // otherwise the index one past the end becomes the new entry.
    while (entry < s.classRefs.size() &&
           !(s.classRefs[entry].slot == slot && s.classRefs[entry].package == "java.lang" && s.classRefs[entry].name == name))
        ++entry;
    if (entry == s.classRefs.size()) s.classRefs.push_back({slot, "java.lang", name});
    return {7, 0, slot, static_cast<std::uint8_t>(entry)};
}

// Turns a finished module into a brittle one. Numbers that name a runtime class through a class
// reference are replaced by the class's index in the runtime. The argument is taken by value, so
// the caller's module stays as it was.
tools::UnlinkedModuleSpec brittle(tools::UnlinkedModuleSpec s) {
    constexpr std::uint16_t kBrittle = 1u << 4;
    // A second pass would do harm: in libraryModule Throwable's entry 4 becomes class 3, and 3 is
    // also Object's entry, so it would then become 0.
    if (s.moduleFlags & kBrittle) return s;
    s.moduleFlags |= kBrittle;
    // Version 74 holds the runtime classes itself, and without the runtime as last import there is
    // no slot to convert; the flag alone is enough.
    if (s.codFileVersion == 74 || s.imports.empty() || s.imports.back().name != "runtime") return s;
    // A brittle module names an import's class by its exact index, in its
    // class references and in every LocalClassRef.
    const auto slot = static_cast<std::uint8_t>(s.imports.size());
    const std::vector<tools::ClassSpec> runtime = runtimeModule().classes;
    std::map<std::uint8_t, std::uint8_t> exact;  // class-reference entry -> class index
    // For libraryModule this maps entry 3 to class 0 (Object), 4 to 3 (Throwable) and 5 to 1
    // (String). References into other slots get no mapping.
    for (std::size_t e = 0; e < s.classRefs.size(); ++e) {
        tools::ClassRefSpec& r = s.classRefs[e];
        for (std::size_t i = 0; r.slot == slot && i < runtime.size(); ++i)
            if (runtime[i].package == r.package && runtime[i].name == r.name)
                exact[static_cast<std::uint8_t>(e)] = r.localClass = static_cast<std::uint8_t>(i);
    }
    // Each class byte may pass through here once, because old and new numbers overlap. A byte
    // without a mapping is left as it is, and callers check the slot first.
    const auto remap = [&](std::uint8_t& classByte) {
        if (const auto it = exact.find(classByte); it != exact.end()) classByte = it->second;
    };
    const auto remapList = [&](ByteList& list) {
        walkTypeList(list, [&](std::uint8_t code, unsigned, std::size_t at) {
            // The bytes at `at` and `at + 1` are slot and class. The bound keeps a list that is
            // cut short from being read past its end.
            if ((code == 7 || code == 9) && at + 1 < list.size() && list[at] == slot) remap(list[at + 1]);
        });
    };
    for (tools::ClassSpec& c : s.classes) {
        if (c.superSlot == slot) remap(c.superClass);
        for (tools::MethodSpec& m : c.methods) {
            remapList(m.parameters);
            remapList(m.returnType);
            for (tools::HandlerSpec& h : m.handlers)
                if (h.slot == slot) remap(h.classIndex);
            for (auto& [pc, list] : m.typeMap) remapList(list);
        }
        for (tools::FieldSpec& f : c.fields) remapList(f.type);
        for (tools::StaticFieldSpec& f : c.statics) remapList(f.type);
    }
    // The fixups' types change too, but their class-reference numbers do not, since the references
    // keep their positions.
    for (auto& table : s.fixups)
        for (tools::FixupSpec& f : table) remapList(f.type);
    return s;
}

// Builds the library that others import, with Root as class 0 and Text as class 1. The field link
// has the type of its own class: slot 0, class 0.
tools::UnlinkedModuleSpec baseModule(std::uint16_t version) {
    tools::UnlinkedModuleSpec s;
    s.codFileVersion = version;
    s.name = "base";
    s.version = "2.1";
    s.timestamp = 0xCAFE0001;
    tools::ClassSpec root;
    root.package = "lang";
    root.name = "Root";
    root.flags = 1;
    root.fields = {{"link", encodeTypeList({{7, 0, 0, 0}})}};
    tools::ClassSpec text;
    text.package = "lang";
    text.name = "Text";
    text.flags = 1;
    s.classes = {root, text};
    extendObject(s);
    return s;
}

tools::UnlinkedModuleSpec baseWithMax() {
    tools::UnlinkedModuleSpec s = baseModule();
    // Added after extendObject has run, which is fine because a method shifts no class index.
    s.classes[0].methods.push_back(method("max", encodeTypeList({{5}, {5, 1}}), encodeTypeList({{5}}),
                                          tools::methodflag::kStatic | tools::methodflag::kPublic,
                                          tools::MethodList::kStatic, {14, 55, 24}, 2));
    return s;
}

constexpr std::uint8_t kEnter = 14, kLoadRef0 = 63, kLoadWord1 = 56, kIntAdd = 122, kReturnWord = 24, kPutField = 95,
                       kGetField = 99, kUnlinked = 255;

// The module "counter": app.Counter with the int fields first and count,
// and the static int bump(Counter c, int by) that adds `by` to c.count and
// answers it. Its field operands are left unlinked (255) for the linker.
tools::UnlinkedModuleSpec counterModule(std::uint16_t version, const std::vector<tools::ImportSpec>& imports) {
    // Counter stays class 0 whatever the version, since extendObject appends behind it; the
    // receiver type and the own-class fixup depend on that.
    tools::UnlinkedModuleSpec s;
    s.codFileVersion = version;
    s.name = "counter";
    s.version = "1.0";
    s.imports = imports;
    const ByteList intType = encodeTypeList({{5}});
    tools::ClassSpec counter;
    counter.package = "app";
    counter.name = "Counter";
    counter.flags = 1;
    counter.fields = {{"first", intType}, {"count", intType}};
    tools::MethodSpec bump = method("bump", encodeTypeList({{7, 0, 0, 0}, {5}}), intType,
                                          tools::methodflag::kStatic | tools::methodflag::kPublic,
                                          tools::MethodList::kStatic,
                                          {kEnter, kLoadRef0, kLoadRef0, kGetField, kUnlinked, kLoadWord1, kIntAdd,
                                           kPutField, kUnlinked, kLoadRef0, kGetField, kUnlinked, kReturnWord});
    // Replaces the values from method(). The stack is deepest when the object, the old count and
    // `by` lie on it just before the add, which makes 3.
    bump.locals = 2;
    bump.args = 2;
    bump.stack = 3;
    counter.methods = {bump};
    s.classes = {counter};
    s.classRefs = {{0, "app", "Counter", 0, 0}};
    extendObject(s);
    // The method's place in the code is known only from a written module, so a trial write comes
    // before the fixup.
    const auto at = tools::writeUnlinkedModule(s).methods.at("Counter.bump");
    const auto site = [&](std::uint16_t operand) { return static_cast<std::uint16_t>(at + operand); };
    // The two field reads have their operands at bytes 4 and 11 of bump, the store at 8. The
    // target is class 0, field 1, which is count.
    s.fixup(Fixups::kOwnClassField) = {{0, "", {}, 0, 1, {site(4), site(8), site(11)}}};
    return s;
}

// Builds a class and a subclass that overrides value: Entry answers 5 and Ledger 7, so a virtual
// call shows by its answer which method ran. The runtime import is set by hand, in slot 1, and
// Object is class reference 0; extendObject is not called.
tools::UnlinkedModuleSpec ledgerModule() {
    constexpr std::uint8_t kVirtualCall = 1, kPushByte = 36;
    tools::UnlinkedModuleSpec s;
    s.name = "ledger";
    s.version = "1.0";
    s.imports = {{"runtime", "1.0", 0}};
    const ByteList intType = encodeTypeList({{5}});
    const ByteList entryReceiver = encodeTypeList({{7, 0, 0, 0}});
    const ByteList receiver = encodeTypeList({{7, 0, 0, 1}});
    tools::ClassSpec entry;
    entry.package = "app";
    entry.name = "Entry";
    entry.flags = 1 | 1u << 4;
    entry.superSlot = 1;
    entry.superClass = 0;
    tools::MethodSpec entryValue = method("value", entryReceiver, intType, tools::methodflag::kPublic,
                                          tools::MethodList::kVirtual, {kEnter, kPushByte, 5, kReturnWord});
    const tools::MethodSpec viaEntry =
        method("viaEntry", entryReceiver, intType, tools::methodflag::kStatic | tools::methodflag::kPublic,
               tools::MethodList::kStatic, {kEnter, kLoadRef0, kVirtualCall, 0xFF, 0xFF, 1, kReturnWord});
    entry.methods = {entryValue, viaEntry};
    tools::ClassSpec ledger;
    ledger.package = "app";
    ledger.name = "Ledger";
    ledger.flags = 1;
    // Slot 0, class 0 is Entry, so both classes must keep their order in the list below.
    ledger.superSlot = 0;
    ledger.superClass = 0;
    ledger.fields = {{"first", intType}, {"count", intType}};
    tools::MethodSpec bump = method("bump", encodeTypeList({{7, 0, 0, 1}, {5}}), intType,
                                    tools::methodflag::kStatic | tools::methodflag::kPublic, tools::MethodList::kStatic,
                                    {kEnter, kLoadRef0, kLoadRef0, kGetField, kUnlinked, kLoadWord1, kIntAdd, kPutField,
                                     kUnlinked, kLoadRef0, kGetField, kUnlinked, kReturnWord});
    bump.locals = 2;
    bump.args = 2;
    bump.stack = 3;
    const tools::MethodSpec value = method("value", receiver, intType, tools::methodflag::kPublic,
                                           tools::MethodList::kVirtual, {kEnter, kPushByte, 7, kReturnWord});
    const tools::MethodSpec viaVirtual =
        method("viaVirtual", receiver, intType, tools::methodflag::kStatic | tools::methodflag::kPublic,
               tools::MethodList::kStatic, {kEnter, kLoadRef0, kVirtualCall, 0xFF, 0xFF, 1, kReturnWord});
    ledger.methods = {bump, value, viaVirtual};
    s.classes = {entry, ledger};
    s.classRefs = {{1, "java.lang", "Object"}, {0, "app", "Entry", 0, 0}, {0, "app", "Ledger", 0, 1}};
    const auto written = tools::writeUnlinkedModule(s);
    const auto at = written.methods.at("Ledger.bump");
    const auto site = [&](std::uint16_t operand) { return static_cast<std::uint16_t>(at + operand); };
    // Class 1, field 1: Ledger's count, with the operands at the same places as in counterModule's
    // bump.
    s.fixup(Fixups::kOwnClassField) = {{0, "", {}, 1, 1, {site(4), site(8), site(11)}}};
    // In both callers the call opcode is byte 2, so its operand starts at byte 3. The two fixups
    // name the same method, once through Entry and once through Ledger.
    const auto viaEntryCall = static_cast<std::uint16_t>(written.methods.at("Entry.viaEntry") + 3);
    const auto viaLedgerCall = static_cast<std::uint16_t>(written.methods.at("Ledger.viaVirtual") + 3);
    s.fixup(Fixups::kVirtualMethod) = {{1, "value", entryReceiver, 0, 0, {viaEntryCall}},
                                       {2, "value", receiver, 0, 0, {viaLedgerCall}}};
    return s;
}

// Builds a module that calls into counterModule, with parameters that can make single references
// go wrong. `method` is looked up in app.Counter, where bump fits the parameter list; a
// `virtualMethod` other than "value" names no virtual method of Caller.
tools::UnlinkedModuleSpec callerModule(const std::string& method, std::uint16_t againSymbol,
                                       const std::string& virtualMethod, bool asInterface, bool listedStatics) {
    constexpr std::uint8_t kStaticCall = 8, kVirtualCall = 1, kPushByte = 36, kGetStaticFar = 110;
    tools::UnlinkedModuleSpec s;
    s.codFileVersion = 78;
    s.name = "caller";
    s.version = "1.0";
    s.imports = {{"counter", "1.0", 0}};
    const ByteList intType = encodeTypeList({{5}});
    // app.Counter through class-reference entry 0, in import slot 1.
    const ByteList parameters = encodeTypeList({{7, 0, 1, 0}, {5}});
    const auto caller = [&](const std::string& name, std::uint16_t symbol) {
        // The qualifier is needed because the parameter `method` hides the function of that name.
        tools::MethodSpec m = test::method(name, parameters, intType,
                                           tools::methodflag::kStatic | tools::methodflag::kPublic,
                                           tools::MethodList::kStatic,
                                           {kEnter, kLoadRef0, kLoadWord1, kStaticCall, kUnlinked, kUnlinked,
                                            static_cast<std::uint8_t>(symbol & 0xFF),
                                            static_cast<std::uint8_t>(symbol >> 8), kReturnWord});
        m.locals = m.args = m.stack = 2;
        return m;
    };
    tools::ClassSpec cls;
    cls.package = "use";
    cls.name = "Caller";
    cls.flags = 1;
    if (asInterface) cls.flags |= 1u << 5;
    const ByteList receiver = encodeTypeList({{7, 0, 0, 0}});
    tools::MethodSpec value = test::method("value", receiver, intType, tools::methodflag::kPublic,
                                           tools::MethodList::kVirtual, {kEnter, kPushByte, 7, kReturnWord});
    tools::MethodSpec viaVirtual =
        test::method("viaVirtual", receiver, intType, tools::methodflag::kStatic | tools::methodflag::kPublic,
                     tools::MethodList::kStatic, {kEnter, kLoadRef0, kVirtualCall, 0xFF, 0xFF, 1, kReturnWord});
    // With listedStatics the symbol word of the static access is 0xFFFF, otherwise the ordinary
    // key 0. The same flag goes into listStaticFieldFixups below.
    const std::uint8_t symbol = listedStatics ? 0xFF : 0;
    const tools::MethodSpec readTotal =
        test::method("readTotal", {0}, intType, tools::methodflag::kStatic | tools::methodflag::kPublic,
                     tools::MethodList::kStatic, {kEnter, kGetStaticFar, kUnlinked, kUnlinked, symbol, symbol, kReturnWord});
    // call uses symbol 0 and again uses againSymbol, while one static method is listed. With 0
    // both calls share that entry; another symbol asks for a second one.
    cls.methods = {value, caller("call", 0), caller("again", againSymbol), viaVirtual, readTotal};
    cls.statics = {{"total", intType, 0}};
    s.staticSlots = 1;
    s.listStaticFieldFixups = listedStatics;
    s.classes = {cls};
    s.classRefs = {{1, "app", "Counter"}, {0, "use", "Caller", 0, 0}};
    extendObject(s);
    s.fixup(Fixups::kStaticMethod) = {{0, method, encodeTypeList({{7, 0, 1, 0}, {5}}), 0, 0, {}}};
    const auto site = static_cast<std::uint16_t>(tools::writeUnlinkedModule(s).methods.at("Caller.viaVirtual") + 3);
    s.fixup(Fixups::kVirtualMethod) = {{1, virtualMethod, receiver, 0, 0, {site}}};
    // The far access is opcode byte 1, so its slot and class operands start at byte 2 and the
    // symbol word at 4.
    const auto totalAt = static_cast<std::uint16_t>(tools::writeUnlinkedModule(s).methods.at("Caller.readTotal") + 2);
    s.fixup(Fixups::kStaticField) = {{1, "total", intType, 0, 0, {totalAt}}};
    return s;
}

// Builds an interface and a class that implements it: Job's run answers 9, while Task's run is
// marked as having no code.
tools::UnlinkedModuleSpec tasksModule() {
    constexpr std::uint8_t kPushByte = 36;
    constexpr std::uint16_t kPublicClass = 1, kAbstract = 1u << 4, kInterface = 1u << 5;
    tools::UnlinkedModuleSpec s;
    s.name = "tasks";
    s.version = "1.0";
    const ByteList intType = encodeTypeList({{5}});
    tools::ClassSpec task;
    task.package = "lib";
    task.name = "Task";
    task.flags = kPublicClass | kAbstract | kInterface;
    task.methods = {method("run", encodeTypeList({{7, 0, 0, 0}}), intType,
                           tools::methodflag::kPublic | tools::methodflag::kNoCode, tools::MethodList::kVirtual, {0})};
    tools::ClassSpec job;
    job.package = "lib";
    job.name = "Job";
    job.flags = kPublicClass;
    // Slot 0, class 0 is Task, so Task has to stay first in the class list.
    job.interfaces = {{0, 0}};
    job.methods = {method("run", encodeTypeList({{7, 0, 0, 1}}), intType, tools::methodflag::kPublic,
                          tools::MethodList::kVirtual, {kEnter, kPushByte, 9, kReturnWord})};
    s.classes = {task, job};
    s.classRefs = {{0, "lib", "Task", 0, 0}, {0, "lib", "Job", 0, 1}};
    extendObject(s);
    return s;
}

// Builds a caller that invokes lib.Task's run through an interface call. The call's operand is
// known only after a write, so the method is made twice, first with 0 in its place.
tools::UnlinkedModuleSpec runnerModule() {
    constexpr std::uint8_t kInterfaceCall = 2;
    tools::UnlinkedModuleSpec s;
    s.name = "runner";
    s.version = "1.0";
    s.imports = {{"tasks", "1.0", 0}};
    s.callCacheSlots = 1;
    const ByteList intType = encodeTypeList({{5}});
    // lib.Task through class-reference entry 0, in import slot 1.
    const ByteList task = encodeTypeList({{7, 0, 1, 0}});
    tools::ClassSpec runner;
    runner.package = "use";
    runner.name = "Runner";
    runner.flags = 1;
    s.classRefs = {{1, "lib", "Task"}, {0, "use", "Runner", 0, 0}};
    s.interfaceMethodRefs = {{1, 0, "run", task, intType}};
    // The call names the reference by its data-section offset, which the
    // code does not move: a first write finds it.
    const auto start = [&](std::uint16_t reference) {
        return method("start", task, intType, tools::methodflag::kStatic | tools::methodflag::kPublic,
                      tools::MethodList::kStatic,
                      {kEnter, kLoadRef0, kInterfaceCall, static_cast<std::uint8_t>(reference & 0xFF),
                       static_cast<std::uint8_t>(reference >> 8), 1, 0, 0, kReturnWord});
    };
    runner.methods = {start(0)};
    s.classes = {runner};
    extendObject(s);
    const tools::UnlinkedModule first = tools::writeUnlinkedModule(s);
    // The two bytes at data offset 16 are read low byte first and put back into the code in that
    // order: 0x34, 0x02 is 0x0234. The operand has a fixed width, so the method keeps its length.
    s.classes[0].methods[0] = start(static_cast<std::uint16_t>(first.data[16] | first.data[17] << 8));
    return s;
}

} // namespace tarnel::jvm::test
