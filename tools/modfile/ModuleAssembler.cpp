/*
 * Turns the text form of a module into a binary image, either linked, with slots and offsets
 * resolved here, or unlinked, with the places a linker must patch listed in fixup tables. An
 * Assembler first parses the source into classes, methods and instructions of known size, so
 * layout can assign offsets before a byte is emitted. The linked path then builds vtables, the
 * data section and last the code, because headers and operands read what the earlier steps stored.
 * The unlinked path shares the layout and the emitter but hands its result to a module writer
 * three times. The steps share member state, so their order matters.
 */
#include "tools/modfile/ModuleAssembler.h"

#include "jvm/core/DeviceAddress.h"
#include "jvm/core/Opcodes.h"
#include "jvm/core/VmModule.h"
#include "tools/modfile/ModuleFileWriter.h"
#include "tools/modfile/UnlinkedModuleWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace tarnel::jvm::test {

namespace {

// The code section starts this many bytes into the image. run() counts it against the size limit
// and dataRecord() skips it to find the data section.
constexpr std::uint32_t kHeaderSize = 44;
// Fixed part of a class descriptor in the data section. The lists that follow it are addressed
// from the start of the descriptor, so the first list lies at offset 0x28.
constexpr std::uint32_t kDescriptorSize = 0x28;

struct TypeName {
    const char* name;
    std::uint8_t code;
};
constexpr TypeName kTypes[] = {{"boolean", 1}, {"byte", 2}, {"char", 3},   {"short", 4}, {"int", 5},
                               {"long", 6},    {"ref", 7},  {"void", 10}, {"float", 11}, {"double", 12}};

// One parsed instruction. The size is fixed while parsing and the offset is filled in by
// layoutCode(); emitInsn() compares that offset with the bytes written so far, so the two must
// agree.
struct Insn {
    int line;
    unsigned opcode;
    std::vector<std::string> operands;
    std::uint32_t offset = 0;  // code offset of the opcode byte
    std::uint32_t size = 0;
};

// A handler range kept as label names, since the labels may be defined later in the method. An
// empty cls means that the handler names no class.
struct Catch {
    int line;
    std::string from, to, handler, cls;
};

// A method from its declaration to its place in the code section. The line attributes come from
// parse(), offsets and labels from layoutCode(), and the name, signature and return offsets from
// buildData(), which runs only for linked modules.
struct Method {
    std::string name;
    int line = 0;
    bool isStatic = false, isVirtual = false, isNative = false, isRaw = false, isPublic = false;
    bool isPrivate = false, isProtected = false, isAbstract = false;
    // -1 marks a count the source did not give. layoutCode() replaces it: args from the signature,
    // locals from args, and stack with 8.
    int locals = -1, args = -1, stack = -1;
    std::vector<std::uint8_t> sigTypes, returnTypes;
    std::map<std::size_t, std::string> sigClasses;  // entry index -> class of this module ("ref:Name")
    std::vector<Insn> code;
    std::map<std::string, std::uint32_t> labels;  // label -> code offset
    std::map<std::string, std::size_t> labelIndex;  // label -> index of the instruction it names
    std::vector<Catch> catches;
    bool compact = true;
    // The offset is that of the first code byte, behind the method header. The length covers the
    // entry opcode and the instructions, but neither the header nor the handler table.
    std::uint32_t codeOffset = 0, codeLength = 0;
    // Offsets into the data section that the method header repeats. A returnOffset of 0 stands for
    // a method without a return type.
    std::uint32_t nameOffset = 0, sigOffset = 0, returnOffset = 0;
};

// An instance or static field. Arrays and "ref:Name" fields both carry type code 7 and take one
// word; arrayType or typeClass then holds the detail that goes into the encoded type list.
struct Field {
    std::string name;
    std::uint8_t type;
    std::uint32_t index;  // field word or static slot
    std::vector<std::uint8_t> arrayType;  // an array field's type list entry: {8, 1, element}
    std::string typeClass;                // "ref:Name": the class of this module it refers to
};

// A class with its members and the numbers that layout gives it. The index is its position in the
// source and is stored in single bytes in many places, which is why layoutClasses() limits the
// number of classes.
struct Class {
    std::string name, superName, package;
    int line = 0;
    bool isAbstract = false, isInterface = false;
    bool isNonPublic = false, isLenient = false;
    std::uint32_t protection = 255;  // access-rule index; 255 unprotected
    std::vector<std::string> interfaces;
    std::vector<Field> fields, statics;
    std::vector<Method> methods;
    std::uint32_t index = 0, classId = 0, instanceWords = 0;
    // Holds inherited entries too, so a slot number means the same method name in a class and in
    // its subclasses. Interfaces leave it empty.
    std::vector<std::uint32_t> vtable;      // code offsets by slot (full table)
    std::vector<std::uint32_t> ownSlots;    // slot of each own virtual method
};

std::uint8_t typeCode(int line, const std::string& name) {
    for (const TypeName& t : kTypes)
        if (name == t.name) return t.code;
    throw AssemblerError(line, "unknown type '" + name + "'");
}
bool isTypeName(const std::string& name) {
    for (const TypeName& t : kTypes)
        if (name == t.name) return true;
    return false;
}
// Codes 6 and 12, long and double, take two words, and every other type takes one. Field
// positions, static slots and argument counts all rest on this.
std::uint32_t typeWords(std::uint8_t code) { return code == 6 || code == 12 ? 2 : 1; }

// Encoded type list of the writer's encoder. `types` holds type codes, an
// array as {8, dimensions, element}. A class entry names no class
// ({255, 255}) unless `classIndexes` gives the index of a class of this
// module (slot 0) for its position in `types`.
std::vector<std::uint8_t> encodeTypes(const std::vector<std::uint8_t>& types,
                                      const std::map<std::size_t, std::uint32_t>& classIndexes = {}) {
    // An array spans three bytes of `types` but gives two entries: {8, 1, 5} becomes an entry of
    // code 8 with one dimension, then a plain entry of code 5 for the element. The extra step of i
    // consumes the dimension byte only.
    std::vector<tools::TypeEntry> entries;
    for (std::size_t i = 0; i < types.size(); ++i) {
        tools::TypeEntry e;
        e.code = types[i];
        if (e.code == 8 && i + 1 < types.size()) {
            e.dimensions = types[++i];
        } else if (e.code == 7) {
            // The key is the position in `types`, not in `entries`, so a caller that puts
            // something in front of the list must shift its keys by the same amount.
            const auto k = classIndexes.find(i);
            e.slot = k == classIndexes.end() ? 255 : 0;
            e.classIndex = k == classIndexes.end() ? 255 : static_cast<std::uint8_t>(k->second);
        }
        entries.push_back(e);
    }
    try {
        return tools::encodeTypeList(entries);
    } catch (const std::exception& e) {
        throw AssemblerError(0, e.what());  // a list longer than the format holds
    }
}

const std::map<std::string, unsigned>& mnemonics() {
    // Built on the first call and shared by later ones. The value is the index into kOpcodes,
    // which can exceed a byte; emitInsn() splits such an index into an escape byte and a second
    // byte.
    static const std::map<std::string, unsigned> table = [] {
        std::map<std::string, unsigned> m;
        for (unsigned i = 0; i < kOpcodeCount; ++i) {
            std::string name(kOpcodes[i].mnemonic);
            if (!name.empty() && name.back() == '_') name.pop_back();  // goto_, throw_
            m[name] = i;
        }
        return m;
    }();
    return table;
}

std::vector<std::string> tokenize(const std::string& line) {
    // Everything from the first semicolon on is a comment and commas count as blanks. Quotes get
    // no special treatment, so a quoted text has to be one token, without blanks, commas or
    // semicolons.
    std::string text = line.substr(0, line.find(';'));
    std::replace(text.begin(), text.end(), ',', ' ');
    std::istringstream in(text);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;) tokens.push_back(t);
    return tokens;
}

// Looks only at an optional sign and the first digit. Something like 12x therefore counts as a
// number and is refused by parseNumber(), and a label that starts with a digit cannot be used as
// an operand.
bool isNumber(const std::string& t) {
    if (t.empty()) return false;
    std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    return i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]));
}

std::int64_t parseNumber(int line, const std::string& t) {
    try {
        std::size_t used = 0;
        // Base 0 lets the prefix choose the base: 0x10 gives 16, 010 gives 8 and 10 gives 10. The
        // check on `used` refuses trailing characters, which stoll would otherwise ignore.
        const long long v = std::stoll(t, &used, 0);
        if (used != t.size()) throw std::invalid_argument(t);
        return v;
    } catch (const std::exception&) {
        throw AssemblerError(line, "bad number '" + t + "'");
    }
}

// Bytes taken by one letter of an opcode's operand layout; a letter other than b, h or w counts as
// 8. addInsn() sizes instructions with it and emitInsn() writes with it, so both stay in step.
std::uint32_t layoutWidth(char c) { return c == 'b' ? 1 : c == 'h' ? 2 : c == 'w' ? 4 : 8; }

// Holds the whole state of one assembly. The tables for strings, constants, names and cache slots
// grow as the steps run and are not reset by run(), so one object serves one source text.
class Assembler {
public:
    Assembler(const AssemblerOptions& options) : options_(options), unlinked_(options.unlinked) {}

    AssembledModule run(const std::string& source) {
        parse(source);
        // Tested after parsing because the source itself can ask for an unlinked module with its
        // `unlinked` statement, whatever the options say.
        if (unlinked_) return runUnlinked();
        layoutClasses();
        layoutCode();
        // Needs the code offsets from layoutCode(), since the tables store them and find method
        // names through them.
        buildVtables();
        AssembledModule out;
        out.name = moduleName_;
        // Has to come before emitCode(): it sets the name, signature and return offsets that
        // method headers carry, and the offsets of string constants and interface references that
        // operands read.
        std::vector<std::uint8_t> data = buildData();
        std::vector<std::uint8_t> code = emitCode();
        out.codeSize = static_cast<std::uint32_t>(code.size());
        out.dataSize = static_cast<std::uint32_t>(data.size());
        // Code and data are each held to 0xFFFF bytes elsewhere, yet together they can still be
        // too large: 65535 + 65535 + 44 is 131114, while the limit is 131068.
        if (kHeaderSize + code.size() + data.size() > 0x1FFFC) throw AssemblerError(0, "module larger than 0x1FFFC bytes");
        out.image = tools::writeModuleFile(78, 0x40000000, code, data, {});
        out.vtableRecord = vtableRecord();
        out.referenceMaps = referenceMaps();
        out.staticSlots = staticSlots_;
        out.callCacheSlots = cacheSlots_;
        out.imports = imports_;
        for (const Class& c : classes_) {
            // In a linked module these slots count the two words per class at the front of the
            // static storage. With three classes the first static has slot 6.
            for (const Field& f : c.statics) out.staticSlots_[c.name + "." + f.name] = f.index;
            out.classNames.push_back(c.name);
            out.classIds.push_back(c.classId);
            for (const Method& m : c.methods) out.methodOffsets[c.name + "." + m.name] = m.codeOffset;
        }
        return out;
    }

private:
    // --- parsing -------------------------------------------------------------------
    void parse(const std::string& source) {
        std::istringstream in(source);
        std::string text;
        int line = 0;
        // cls and method point into vectors that can move when they grow. This holds up because
        // each push_back is followed at once by taking the pointer anew, and no class is added
        // while a method is open.
        Class* cls = nullptr;
        Method* method = nullptr;
        while (std::getline(in, text)) {
            ++line;
            std::vector<std::string> t = tokenize(text);
            if (t.empty()) continue;
            // Inside a method, every line is a label, a catch, an instruction or the end.
            // Statements such as `field` are thus looked up as mnemonics until the method is
            // closed.
            if (method) {
                if (t[0] == "end") {
                    // Labels right before `end` name no instruction, so they get the index one
                    // past the last. layoutCode() turns that into the offset just behind the code,
                    // which suits the end of a handler range.
                    for (const std::string& label : pendingLabels_) method->labelIndex[label] = method->code.size();
                    pendingLabels_.clear();
                    method = nullptr;
                } else if (t[0].back() == ':' && t.size() == 1) {
                    // A label waits here until the next instruction or the end of the method gives
                    // it an index. Several labels in a row can thus name the same instruction.
                    pendingLabels_.push_back(t[0].substr(0, t[0].size() - 1));
                } else if (t[0] == "catch") {
                    if (t.size() < 4) throw AssemblerError(line, "catch needs from, to and handler labels");
                    method->catches.push_back({line, t[1], t[2], t[3], t.size() > 4 ? t[4] : ""});
                } else {
                    addInsn(*method, line, t);
                }
                continue;
            }
            if (t[0] == "module") {
                need(line, t, 2);
                moduleName_ = t[1];
            } else if (t[0] == "import") {
                need(line, t, 2);
                imports_.push_back(t[1]);
                importLines_.push_back(line);
                // The module itself takes slot 0, so 254 imports make 255 slots, the largest count
                // that fits the byte in the data header.
                if (imports_.size() > 254) throw AssemblerError(line, "too many imports");
            } else if (t[0] == "unlinked") {
                // Where the options do not already ask for an unlinked module, this statement must
                // stand before any far static access with a single `$Class.field` operand, because
                // addInsn() accepts that form only once the flag is set.
                unlinked_ = true;
                if (t.size() > 1) {
                    const auto v = parseNumber(line, t[1]);
                    if (v != 74 && v != 78) throw AssemblerError(line, "an unlinked module is code-file version 74 or 78");
                    codFileVersion_ = static_cast<std::uint16_t>(v);
                }
            } else if (t[0] == "entry") {
                need(line, t, 3);
                const auto n = parseNumber(line, t[1]);
                if (n < 0 || n > 1) throw AssemblerError(line, "entry 0 or 1");
                // The number is limited to 0 and 1 because the data header has room for two entry
                // records of six bytes. Class and method are looked up later, so an entry may
                // precede its class.
                entries_[static_cast<std::uint32_t>(n)] = {t[2], line};
            } else if (t[0] == "class") {
                need(line, t, 2);
                classes_.push_back({});
                cls = &classes_.back();
                cls->name = t[1];
                cls->line = line;
                // Attributes may come in any order except that `implements` takes all the
                // remaining tokens as interface names, so it has to be the last one.
                for (std::size_t i = 2; i < t.size(); ++i) {
                    if (t[i] == "extends" && i + 1 < t.size()) cls->superName = t[++i];
                    else if (t[i] == "abstract") cls->isAbstract = true;
                    else if (t[i] == "interface") cls->isInterface = cls->isAbstract = true;
                    else if (t[i] == "nonpublic") cls->isNonPublic = true;
                    else if (t[i] == "lenient") cls->isLenient = true;
                    else if (t[i] == "protected" && i + 1 < t.size()) cls->protection = static_cast<std::uint32_t>(parseNumber(line, t[++i]));
                    else if (t[i] == "package" && i + 1 < t.size()) cls->package = t[++i];
                    else if (t[i] == "implements") while (i + 1 < t.size()) cls->interfaces.push_back(t[++i]);
                    else throw AssemblerError(line, "unknown class attribute '" + t[i] + "'");
                }
            } else if (t[0] == "field" || t[0] == "static") {
                if (!cls) throw AssemblerError(line, "field outside a class");
                need(line, t, 3);
                const std::string& type = t[2];
                // The size test keeps a bare "[]" from counting as an array of nothing. Only one
                // dimension is accepted: for int[][] the element name would be int[], which
                // typeCode() refuses.
                const bool array = type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0;
                if (array)
                    (t[0] == "field" ? cls->fields : cls->statics)
                        .push_back({t[1], 7, 0, {8, 1, typeCode(line, type.substr(0, type.size() - 2))}, {}});
                else if (type.rfind("ref:", 0) == 0)
                    (t[0] == "field" ? cls->fields : cls->statics).push_back({t[1], 7, 0, {}, type.substr(4)});
                else
                    (t[0] == "field" ? cls->fields : cls->statics).push_back({t[1], typeCode(line, type), 0, {}, {}});
                if (t.size() > 3 && t[3] == "=") {
                    // Exactly five tokens are required, so a text with a blank in it, which the
                    // tokenizer splits, is refused here instead of being cut short.
                    if (t[0] != "static" || t.size() != 5) throw AssemblerError(line, "an initial value is '= <number>' or '= \"text\"' on a static");
                    initialValues_[cls->name + "." + t[1]] = {t[4], line};
                }
            } else if (t[0] == "method") {
                if (!cls) throw AssemblerError(line, "method outside a class");
                need(line, t, 2);
                cls->methods.push_back({});
                method = &cls->methods.back();
                method->name = t[1];
                method->line = line;
                for (std::size_t i = 2; i < t.size(); ++i) {
                    const std::string& a = t[i];
                    // Reads the token after the attribute and moves the loop's own index past it,
                    // so the count is not taken for another attribute.
                    auto count = [&]() {
                        if (i + 1 >= t.size()) throw AssemblerError(line, a + " needs a count");
                        return static_cast<int>(parseNumber(line, t[++i]));
                    };
                    if (a == "static") method->isStatic = true;
                    else if (a == "virtual") method->isVirtual = true;
                    else if (a == "native") method->isNative = true;
                    else if (a == "raw") method->isRaw = true;
                    else if (a == "abstract") method->isAbstract = true;
                    else if (a == "public") method->isPublic = true;
                    else if (a == "private") method->isPrivate = true;
                    else if (a == "protected") method->isProtected = true;
                    else if (a == "locals") method->locals = count();
                    else if (a == "args") method->args = count();
                    else if (a == "stack") method->stack = count();
                    else if (a == "sig")
                        while (i + 1 < t.size() && (isTypeName(t[i + 1]) || t[i + 1].rfind("ref:", 0) == 0)) {
                            const std::string& type = t[++i];
                            // The key is the position the entry is about to take, so this must run
                            // before the push_back. For `sig int ref:Foo` it records Foo under 1.
                            if (type.rfind("ref:", 0) == 0) method->sigClasses[method->sigTypes.size()] = type.substr(4);
                            method->sigTypes.push_back(type.rfind("ref:", 0) == 0 ? 7 : typeCode(line, type));
                        }
                    else if (a == "returns") {
                        if (i + 1 >= t.size()) throw AssemblerError(line, "returns needs a type");
                        method->returnTypes.push_back(typeCode(line, t[++i]));
                    }
                    else throw AssemblerError(line, "unknown method attribute '" + a + "'");
                }
                if (method->isStatic && method->isVirtual) throw AssemblerError(line, "a static method is not virtual");
            } else if (t[0] == "end") {
                cls = nullptr;
            } else {
                throw AssemblerError(line, "unexpected '" + t[0] + "'");
            }
        }
        if (method) throw AssemblerError(line, "method without end");
        if (moduleName_.empty()) throw AssemblerError(line, "no module name");
        // A linked module takes the members of its imports from the
        // assembled modules; an unlinked one names them for the linker.
        if (!unlinked_ && !initialValues_.empty())
            throw AssemblerError(initialValues_.begin()->second.second, "static initial values are written in unlinked modules");
        // Importing is checked only for linked modules, because only they read offsets and slots
        // out of the imported modules. importedMember() relies on this when it fetches the module
        // by name.
        for (std::size_t i = 0; i < imports_.size() && !unlinked_; ++i)
            if (!options_.imports.count(imports_[i])) throw AssemblerError(importLines_[i], "unknown module '" + imports_[i] + "'");
    }

    static void need(int line, const std::vector<std::string>& t, std::size_t n) {
        if (t.size() < n) throw AssemblerError(line, "'" + t[0] + "' needs more operands");
    }

    // Turns a line into an instruction and fixes its size in bytes without resolving any operand.
    // The sizes have to match what emitInsn() writes, since labels and displacements are computed
    // from them.
    void addInsn(Method& m, int line, const std::vector<std::string>& t) {
        const auto it = mnemonics().find(t[0]);
        if (it == mnemonics().end()) throw AssemblerError(line, "unknown mnemonic '" + t[0] + "'");
        Insn insn{line, it->second, {t.begin() + 1, t.end()}};
        const std::string_view layout = kOpcodes[insn.opcode].layout;
        // One opcode byte, or an escape byte and a second one for opcodes from kEscapeBase on.
        std::uint32_t size = insn.opcode >= kEscapeBase ? 2 : 1;
        if (layout == "v") {
            const std::size_t n = insn.operands.size();
            if (insn.opcode == op::table_switch) {
                if (n < 2) throw AssemblerError(line, "table_switch needs a base and entries");
                // A two-byte count, a four-byte base and two bytes per entry. With a base and
                // three labels, n is 4 and the operands take 2 + 4 + 6 = 12 bytes.
                size += 2 + 4 + 2 * static_cast<std::uint32_t>(n - 1);
            } else if (insn.opcode == op::lookup_switch || insn.opcode == op::lookup_switch_short) {
                // The operand count must be odd: one default label and then pairs of key and
                // label. A default alone is valid and gives zero pairs.
                if (n < 1 || (n - 1) % 2 != 0) throw AssemblerError(line, "lookup switch needs a default and key/label pairs");
                // A two-byte count, then per pair a key of 4 or 2 bytes and a two-byte target,
                // then the two-byte default. Two pairs take 16 bytes in the wide form and 12 in
                // the short one.
                size += 2 + static_cast<std::uint32_t>((n - 1) / 2) * (insn.opcode == op::lookup_switch ? 6 : 4) + 2;
            } else if (insn.opcode == op::push_string_array) {
                size += 2 + 2 * static_cast<std::uint32_t>(n);
            } else {
                throw AssemblerError(line, "'" + t[0] + "' is not supported by the assembler");
            }
        } else {
            // A far static access may name its static with one operand although the layout has
            // three. Its size still follows from the layout, because emitInsn() fills all four
            // bytes with placeholders.
            if (insn.operands.size() != layout.size() && !farStatic(insn))
                throw AssemblerError(line, "'" + t[0] + "' takes " + std::to_string(layout.size()) + " operands");
            for (char c : layout) size += layoutWidth(c);
        }
        insn.size = size;
        for (const std::string& label : pendingLabels_) {
            // The index is taken before the instruction is added, so it is the index this
            // instruction is about to get. emplace() leaves an existing label alone, which is how
            // a second definition shows.
            if (!m.labelIndex.emplace(label, m.code.size()).second) throw AssemblerError(line, "label '" + label + "' defined twice");
        }
        pendingLabels_.clear();
        m.code.push_back(std::move(insn));
    }

    // --- layout --------------------------------------------------------------------
    Class* findClass(int line, const std::string& name) {
        for (Class& c : classes_)
            if (c.name == name) return &c;
        throw AssemblerError(line, "unknown class '" + name + "'");
    }

    // Looks in the named class first and then up its superclasses, by name alone; of several
    // methods with one name, the first declared is found. The class returned is the one named in
    // the text, not the one that declares the method. Callers that need the latter use
    // declaringClass().
    std::pair<Class*, Method*> findMethod(int line, const std::string& qualified) {
        const std::size_t dot = qualified.find('.');
        if (dot == std::string::npos) throw AssemblerError(line, "expected Class.member, got '" + qualified + "'");
        Class* c = findClass(line, qualified.substr(0, dot));
        for (Class* k = c; k; k = k->superName.empty() ? nullptr : findClass(k->line, k->superName))
            for (Method& m : k->methods)
                if (m.name == qualified.substr(dot + 1)) return {c, &m};
        throw AssemblerError(line, "unknown method '" + qualified + "'");
    }

    // Numbers the classes in source order and gives each field its word and each static its slot.
    // Methods play no part here; layoutCode() places those.
    void layoutClasses() {
        // The static storage opens with two words per class: its class object
        // and its initialisation state.
        staticSlots_ = 2 * static_cast<std::uint32_t>(classes_.size());
        for (std::size_t i = 0; i < classes_.size(); ++i) {
            Class& c = classes_[i];
            c.index = static_cast<std::uint32_t>(i);
            c.classId = options_.firstClassId + c.index;
            std::uint32_t words = 0;
            if (!c.superName.empty()) {
                const Class* s = findClass(c.line, c.superName);
                if (s->index >= c.index) throw AssemblerError(c.line, "superclass must come first");
                // Counting goes on from the superclass's total, so inherited fields keep their
                // words. Below a superclass with an int and a long, which fill words 0 to 2, the
                // first own field gets word 3.
                words = s->instanceWords;
            }
            for (Field& f : c.fields) {
                f.index = words;
                words += typeWords(f.type);
            }
            c.instanceWords = words;
            for (Field& f : c.statics) {
                f.index = staticSlots_;
                staticSlots_ += typeWords(f.type);
            }
        }
        // The highest index is then 254, which fits the single bytes that hold it and leaves 255
        // free to mean no class.
        if (classes_.size() > 255) throw AssemblerError(0, "more than 255 classes");
    }

    void layoutCode() {
        std::uint32_t at = 0;
        for (Class& c : classes_) {
            for (Method& m : c.methods) {
                std::uint32_t sigWords = 0;
                for (std::uint8_t ty : m.sigTypes) sigWords += typeWords(ty);
                // Arguments are counted in words and include the receiver: an instance method with
                // `sig int long` has 1 + 1 + 2 = 4, the static one 3.
                if (m.args < 0) m.args = static_cast<int>(sigWords + (m.isStatic ? 0 : 1));
                if (m.locals < 0) m.locals = m.args;
                if (m.stack < 0) m.stack = 8;
                // Ordinary methods get an entry opcode in front of their instructions. Native and
                // raw methods start with exactly what the source lists.
                const bool autoEntry = !m.isNative && !m.isRaw;
                std::uint32_t length = autoEntry ? 1 : 0;
                for (const Insn& i : m.code) length += i.size;
                if (length == 0) throw AssemblerError(m.line, "method '" + m.name + "' has no code");
                const unsigned first = autoEntry ? op::enter_compact : m.code.front().opcode;
                // The compact header keeps flags in one byte: a static initialiser (flag bit 8) needs the full one.
                m.compact = !unlinked_ && m.locals <= 3 && m.args <= 3 && m.stack <= 3 && length <= 253 && first > 1 &&
                            m.name != "<clinit>";
                m.codeLength = length;
                // Header sizes, which emitCode() must match. A compact method at the start of the
                // section has its header in bytes 0 to 8, its entry opcode at 9 and its first
                // instruction at 10.
                at += m.compact ? 9 : 14;
                m.codeOffset = at;
                std::uint32_t pc = at + (autoEntry ? 1 : 0);
                for (std::size_t k = 0; k < m.code.size(); ++k) {
                    m.code[k].offset = pc;
                    pc += m.code[k].size;
                }
                for (const auto& [label, index] : m.labelIndex)
                    m.labels[label] = index < m.code.size() ? m.code[index].offset : pc;
                at = pc;
                // Eight bytes per handler and eight for the closing entry. The table lies behind
                // the code and is not part of codeLength.
                if (!m.catches.empty()) at += 8 * static_cast<std::uint32_t>(m.catches.size()) + 8;
                // Code offsets are stored in two bytes throughout, in headers, tables and
                // operands, so a larger section could not be addressed.
                if (at > 0xFFFF) throw AssemblerError(m.line, "code section larger than 64 KiB");
            }
        }
        codeSize_ = at;
    }

    void buildVtables() {
        for (Class& c : classes_) {
            if (c.isInterface) continue;
            // Starting from a copy of the superclass's table keeps inherited slots in place. If
            // that table is {a, b} and this class declares virtual b and c, b replaces slot 1 and
            // c is added as slot 2.
            if (!c.superName.empty()) c.vtable = findClass(c.line, c.superName)->vtable;
            for (Method& m : c.methods) {
                if (!m.isVirtual) continue;
                std::uint32_t slot = static_cast<std::uint32_t>(c.vtable.size());
                for (std::uint32_t s = 0; s < c.vtable.size(); ++s)
                    if (methodNameAt(c.vtable[s]) == m.name) slot = s;
                // The zero only makes room and is overwritten by the next statement, so a later
                // name search does not meet it.
                if (slot == c.vtable.size()) c.vtable.push_back(0);
                c.vtable[slot] = m.codeOffset;
                c.ownSlots.push_back(slot);
            }
        }
    }

    // Works because every method has a header of its own, so no two share a code offset. It gives
    // an empty name for an offset that starts no method.
    std::string methodNameAt(std::uint32_t codeOffset) const {
        for (const Class& c : classes_)
            for (const Method& m : c.methods)
                if (m.codeOffset == codeOffset) return m.name;
        return {};
    }

    // Searches the table of the class named in the text, which also covers inherited methods. It
    // depends on buildVtables(), so it serves linked modules only; unlinked ones leave the slot to
    // the linker.
    std::uint32_t virtualSlot(int line, const std::string& qualified) {
        auto [c, m] = findMethod(line, qualified);
        for (std::uint32_t s = 0; s < c->vtable.size(); ++s)
            if (methodNameAt(c->vtable[s]) == m->name) return s;
        throw AssemblerError(line, "'" + qualified + "' is not a virtual method");
    }

    // --- data section --------------------------------------------------------------
    // Class, package, method and field names as the module stores them.
    std::string nameForm(const std::string& name) const {
        // Without a packName function the names are stored as written. Module and import names do
        // not pass through here.
        return options_.packName && !name.empty() ? options_.packName(name) : name;
    }

    // Stores each distinct string once, ended by a zero byte. The offset counts from the start of
    // the pool; buildData() adds the pool's own position when that is known.
    std::uint32_t stringOffset(const std::string& s) {
        const auto it = strings_.find(s);
        if (it != strings_.end()) return it->second;
        const auto offset = static_cast<std::uint32_t>(pool_.size());
        pool_.insert(pool_.end(), s.begin(), s.end());
        pool_.push_back(0);
        strings_[s] = offset;
        return offset;
    }

    // Builds the data section front to back. Offsets of parts still to come are written into the
    // header when the part begins, and names are noted in pendingNames_ and filled in at the end,
    // because the pool comes after all the records that refer to it.
    std::vector<std::uint8_t> buildData() {
        const auto C = static_cast<std::uint32_t>(classes_.size());
        const auto I = static_cast<std::uint32_t>(1 + imports_.size());
        // A fixed part of 0x34 bytes, a descriptor offset per class, then a name offset and a
        // version offset per module slot. Three classes and one import give 52 + 6 + 8 = 66 bytes.
        std::vector<std::uint8_t> d(0x34 + 2 * C + 4 * I, 0);
        d[0] = 1u << 3;  // linked
        d[1] = 5;        // layout of code-file versions 76 to 78
        d[4] = static_cast<std::uint8_t>(I);  // module slots: the module itself, then its imports
        d[5] = static_cast<std::uint8_t>(C);
        const auto aliasStart = static_cast<std::uint16_t>(d.size());
        wrU16(&d[6], aliasStart);
        wrU16(&d[28], aliasStart);
        wrU16(&d[38], static_cast<std::uint16_t>(staticSlots_));
        // Type lists.
        wrU16(&d[14], static_cast<std::uint16_t>(d.size()));
        std::map<std::vector<std::uint8_t>, std::uint32_t> lists;
        // Adds an encoded list to the section unless the same bytes are there already, and returns
        // its offset. Sharing is by content, so all methods with equal signatures point to one
        // list.
        auto typeList = [&](const std::vector<std::uint8_t>& types, const std::map<std::size_t, std::uint32_t>& classIndexes = {}) {
            const std::vector<std::uint8_t> bytes = encodeTypes(types, classIndexes);
            const auto it = lists.find(bytes);
            if (it != lists.end()) return it->second;
            const auto offset = static_cast<std::uint32_t>(d.size());
            d.insert(d.end(), bytes.begin(), bytes.end());
            lists[bytes] = offset;
            return offset;
        };
        for (Class& c : classes_) {
            for (Method& m : c.methods) {
                std::map<std::size_t, std::uint32_t> classIndexes;
                for (const auto& [at, name] : m.sigClasses) classIndexes[at] = findClass(m.line, name)->index;
                // Here the list holds only the declared parameters. The unlinked form puts the
                // receiver in front; see parameterList().
                m.sigOffset = typeList(m.sigTypes, classIndexes);
                if (!m.returnTypes.empty()) m.returnOffset = typeList(m.returnTypes);
            }
            for (Field& f : c.fields)
                fieldTypes_[&f] = f.typeClass.empty()
                                      ? typeList(f.arrayType.empty() ? std::vector<std::uint8_t>{f.type} : f.arrayType)
                                      : typeList({7}, {{0, findClass(c.line, f.typeClass)->index}});
            for (Field& f : c.statics) fieldTypes_[&f] = typeList(f.arrayType.empty() ? std::vector<std::uint8_t>{f.type} : f.arrayType);
        }
        // Interface-method references give a return type also for none: the empty list.
        bool interfaceCalls = false;
        for (const Class& c : classes_)
            for (const Method& m : c.methods)
                for (const Insn& i : m.code)
                    for (const std::string& o : i.operands) interfaceCalls = interfaceCalls || (!o.empty() && o[0] == '^');
        // Must be added before the next statement, which records where the type lists end and the
        // interface-method references begin. Without an interface call nothing is added.
        const std::uint32_t noReturn = interfaceCalls ? typeList({}) : 0;
        wrU16(&d[16], static_cast<std::uint16_t>(d.size()));
        // Interface-method references, collected from the code.
        for (Class& c : classes_)
            for (Method& m : c.methods)
                for (Insn& i : m.code)
                    for (const std::string& o : i.operands)
                        if (!o.empty() && o[0] == '^' && !ifaceRefs_.count(o)) {
                            auto [iface, im] = findMethod(i.line, o.substr(1));
                            ifaceRefs_[o] = static_cast<std::uint32_t>(d.size());
                            const std::size_t at = d.size();
                            d.resize(at + 8, 0);
                            d[at] = 0;
                            d[at + 1] = static_cast<std::uint8_t>(iface->index);
                            wrU16(&d[at + 4], static_cast<std::uint16_t>(im->sigOffset));
                            // The return type, the empty list for none.
                            wrU16(&d[at + 6], static_cast<std::uint16_t>(im->returnTypes.empty() ? noReturn : im->returnOffset));
                            pendingNames_.push_back({static_cast<std::uint32_t>(at + 2), nameForm(im->name)});
                        }
        wrU16(&d[18], static_cast<std::uint16_t>(d.size()));
        // Class references: one per entry point, naming the entry's class.
        for (const auto& [n, entry] : entries_) {
            auto [c, m] = findMethod(entry.second, entry.first);
            const auto at = static_cast<std::uint32_t>(d.size());
            // Byte 6 stays 0, the slot of this module, and byte 7 takes the class index. The entry
            // record in the header then gets this reference's offset, the method name and the
            // signature.
            d.resize(at + 8, 0);
            pendingNames_.push_back({at + 2, nameForm(c->package)});
            pendingNames_.push_back({at + 4, nameForm(c->name)});
            d[at + 7] = static_cast<std::uint8_t>(c->index);
            // Entry records lie at byte 40 and byte 46, which ends exactly at 0x34 where the
            // descriptor offsets start. An entry the source does not give stays zero.
            wrU16(&d[40 + 6 * n], static_cast<std::uint16_t>(at));
            pendingNames_.push_back({40 + 6 * n + 2, nameForm(m->name)});
            wrU16(&d[40 + 6 * n + 4], static_cast<std::uint16_t>(m->sigOffset));
        }
        const auto fixups = static_cast<std::uint16_t>(d.size());
        d.push_back(0);
        d.push_back(0);  // every fixup table: count 0 (the module is linked)
        // All eight header fields point to the same two zero bytes, so one count of 0 serves every
        // table.
        for (std::uint32_t f : {20u, 22u, 24u, 26u, 30u, 32u, 34u, 36u}) wrU16(&d[f], fixups);
        wrU16(&d[10], static_cast<std::uint16_t>(d.size()));  // no static initial values
        wrU16(&d[12], static_cast<std::uint16_t>(d.size()));
        // Class descriptors, each followed by its lists.
        for (Class& c : classes_) {
            if (d.size() % 2) d.push_back(0);
            const auto at = static_cast<std::uint32_t>(d.size());
            wrU16(&d[0x34 + 2 * c.index], static_cast<std::uint16_t>(at));
            d.resize(at + kDescriptorSize, 0);
            // This pointer is good only while d does not grow. The statements up to the final
            // insert therefore write in place and gather the lists in a separate vector.
            std::uint8_t* desc = &d[at];
            pendingNames_.push_back({at + 0, nameForm(c.package)});
            pendingNames_.push_back({at + 2, nameForm(c.name)});
            if (c.superName.empty()) {
                desc[4] = 255;
                desc[5] = 255;
            } else {
                desc[4] = 0;
                desc[5] = static_cast<std::uint8_t>(findClass(c.line, c.superName)->index);
            }
            wrU16(desc + 6, static_cast<std::uint16_t>(2 * c.index));  // class object and initialisation state
            for (const Method& m : c.methods) {
                if (m.name == "<clinit>") wrU16(desc + 8, static_cast<std::uint16_t>(m.codeOffset));
                // An args count of 1 means just the receiver, so this picks the constructor
                // without parameters.
                if (m.name == "<init>" && m.args == 1) wrU16(desc + 0x0A, static_cast<std::uint16_t>(m.codeOffset));
            }
            wrU16(desc + 0x0C, static_cast<std::uint16_t>(c.instanceWords));
            wrU16(desc + 0x0E, static_cast<std::uint16_t>(c.protection));
            wrU16(desc + 0x10, static_cast<std::uint16_t>(c.classId));
            if (!c.methods.empty()) {
                wrU16(desc + 0x12, static_cast<std::uint16_t>(c.methods.front().codeOffset));
                const Method& last = c.methods.back();
                // The range runs from the first method's first code byte to the end of the last
                // method's code, without the last handler table. It relies on the methods of a
                // class lying next to each other in source order.
                wrU16(desc + 0x14, static_cast<std::uint16_t>(last.codeOffset + last.codeLength));
            }
            // Bit 0 is set unless the class is declared nonpublic. A plain interface is also
            // abstract, so it gets 1 + 16 + 32 = 0x31.
            wrU16(desc + 0x16, static_cast<std::uint16_t>((c.isNonPublic ? 0u : 1u) | (c.isAbstract ? 1u << 4 : 0) | (c.isInterface ? 1u << 5 : 0) |
                                                   (c.isLenient ? 1u << 6 : 0)));
            std::vector<std::uint8_t> lists;
            // Stores where the next list begins, counted from the descriptor. It has to be called
            // before the list's first byte is added, and an empty list then gets the same offset
            // as the one after it.
            auto mark = [&](std::uint32_t field) {
                wrU16(&d[at + field], static_cast<std::uint16_t>(kDescriptorSize + lists.size()));
            };
            auto u16 = [&](std::uint32_t v) {
                lists.push_back(static_cast<std::uint8_t>(v));
                lists.push_back(static_cast<std::uint8_t>(v >> 8));
            };
            mark(0x18);
            // Three lists split the methods into virtual, other instance and static ones. As
            // parse() refuses a method that is both static and virtual, each method lands in
            // exactly one.
            for (const Method& m : c.methods) if (m.isVirtual) u16(m.codeOffset);
            mark(0x1A);
            for (const Method& m : c.methods) if (!m.isVirtual && !m.isStatic) u16(m.codeOffset);
            mark(0x1C);
            for (const Method& m : c.methods) if (m.isStatic) u16(m.codeOffset);
            mark(0x1E);
            for (Field& f : c.fields) {
                // The position is that of the zero pushed next, seen from the start of the
                // section: the lists will be appended right behind the fixed part of the
                // descriptor.
                pendingNames_.push_back({static_cast<std::uint32_t>(at + kDescriptorSize + lists.size()), nameForm(f.name)});
                u16(0);
                u16(fieldTypes_[&f]);
            }
            mark(0x20);
            for (Field& f : c.statics) {
                pendingNames_.push_back({static_cast<std::uint32_t>(at + kDescriptorSize + lists.size()), nameForm(f.name)});
                u16(0);
                u16(fieldTypes_[&f]);
                u16(f.index);
            }
            mark(0x22);
            for (const std::string& i : c.interfaces) {
                lists.push_back(0);
                lists.push_back(static_cast<std::uint8_t>(findClass(c.line, i)->index));
            }
            mark(0x24);
            for (const Field& f : c.fields) lists.push_back(f.type);
            mark(0x26);
            for (const Field& f : c.statics) lists.push_back(f.type);
            d.insert(d.end(), lists.begin(), lists.end());
        }
        // Import names and versions (slot 0: this module), then the names.
        pendingNames_.push_back({0x34 + 2 * static_cast<std::uint32_t>(classes_.size()), moduleName_});
        for (std::size_t i = 0; i < imports_.size(); ++i)
            pendingNames_.push_back({static_cast<std::uint32_t>(0x34 + 2 * classes_.size() + 2 * (i + 1)), imports_[i]});
        // Method names go into the pool with offsets relative to it, because its place in the
        // section is not yet fixed. The loop after the patching adds the base, and emitCode() then
        // reads final offsets.
        for (Class& c : classes_)
            for (Method& m : c.methods) m.nameOffset = stringOffset(nameForm(m.name));
        // A first pass only to bring every name into the pool. Offsets can be written once the
        // pool has its full size and the limit has been checked.
        for (const auto& [at, name] : pendingNames_) stringOffset(name);
        const auto versionAt = static_cast<std::uint32_t>(pool_.size());
        pool_.insert(pool_.end(), {'1', '.', '0', 0, 0, 0, 0, 0x40});
        const auto base = static_cast<std::uint32_t>(d.size());
        if (base + pool_.size() > 0xFFFF) throw AssemblerError(0, "data section larger than 64 KiB");
        for (const auto& [at, name] : pendingNames_) wrU16(&d[at], static_cast<std::uint16_t>(base + strings_[name]));
        // Every module slot points to the one version string, the imports as well as the module
        // itself.
        for (std::uint32_t i = 0; i < I; ++i)
            wrU16(&d[0x34 + 2 * classes_.size() + 2 * I + 2 * i], static_cast<std::uint16_t>(base + versionAt));
        for (Class& c : classes_)
            for (Method& m : c.methods) m.nameOffset += base;
        d.insert(d.end(), pool_.begin(), pool_.end());
        // Comes last so that the images do not shift the pool, whose offsets are already written.
        addStringConstants(d);
        return d;
    }

    // String constants ("text" operands) become object images behind the
    // pool, 4-byte aligned.
    void addStringConstants(std::vector<std::uint8_t>& d) {
        for (const Class& c : classes_)
            for (const Method& m : c.methods)
                for (const Insn& insn : m.code)
                    for (const std::string& o : insn.operands) {
                        if (o.size() < 2 || o.front() != '"' || o.back() != '"') continue;
                        const std::string text = o.substr(1, o.size() - 2);
                        // Equal texts share one image. The offset kept in constants_ is what
                        // operandValue() returns for the quoted operand.
                        if (constants_.count(text)) continue;
                        while (d.size() % 4) d.push_back(0);
                        const auto at = static_cast<std::uint32_t>(d.size());
                        if (text.size() > 0xFFFF) throw AssemblerError(insn.line, "data section larger than 64 KiB");
                        const std::vector<std::uint8_t> image = tools::stringConstantImage(text);
                        d.insert(d.end(), image.begin(), image.end());
                        if (d.size() > 0xFFFF) throw AssemblerError(insn.line, "data section larger than 64 KiB");
                        constants_[text] = at;
                    }
    }

    // --- unlinked modules ---------------------------------------------------------
    static std::uint16_t methodFlags(const Method& m) {
        return static_cast<std::uint16_t>(
            (m.isPublic || m.isVirtual ? mflag::kPublic : 0u) | (m.isPrivate ? mflag::kPrivate : 0u) |
            (m.isProtected ? mflag::kProtected : 0u) | (m.catches.empty() ? 0u : mflag::kHasHandlers) |
            (m.isStatic ? mflag::kStatic : 0u) | (m.isAbstract ? mflag::kNoCode : 0u) | (m.name == "<init>" ? mflag::kConstructor : 0u) |
            (m.name == "<clinit>" ? mflag::kClassInitializer : 0u));
    }

    std::vector<std::uint8_t> fieldTypeList(const Class& c, const Field& f) {
        if (!f.typeClass.empty()) return encodeTypes({7}, {{0, findClass(c.line, f.typeClass)->index}});
        return encodeTypes(f.arrayType.empty() ? std::vector<std::uint8_t>{f.type} : f.arrayType);
    }

    // The parameter list as the module keeps it: the receiver (a class of
    // this module) first for an instance method.
    std::vector<std::uint8_t> parameterList(const Class& c, const Method& m) {
        std::vector<std::uint8_t> types;
        std::map<std::size_t, std::uint32_t> classIndexes;
        if (!m.isStatic) {
            types.push_back(7);
            classIndexes[0] = c.index;
        }
        // types.size() is the number of entries in front of the declared parameters, 1 or 0, so
        // this must run before they are appended. For an instance method with `sig ref:Foo int`
        // the types are {7, 7, 5}, with the own class at 0 and Foo at 1.
        for (const auto& [at, name] : m.sigClasses) classIndexes[types.size() + at] = findClass(m.line, name)->index;
        types.insert(types.end(), m.sigTypes.begin(), m.sigTypes.end());
        return encodeTypes(types, classIndexes);
    }

    // Compares addresses, not names, so the pointer must come from classes_ itself, as those of
    // findMethod() do. It is needed because an inherited method's receiver type is the class that
    // declares it.
    const Class& declaringClass(const Method* m) const {
        for (const Class& c : classes_)
            for (const Method& k : c.methods)
                if (&k == m) return c;
        throw AssemblerError(m->line, "method without class");
    }

    // Gives the index of the reference to a class and adds one if there is none. Since references
    // are reused and not removed, the repeated runs of fillCode() get the same numbers.
    std::size_t classRef(std::uint32_t classIndex) {
        for (std::size_t i = 0; i < spec_.classRefs.size(); ++i)
            if (spec_.classRefs[i].localClass == classIndex) return i;
        const Class& c = classes_[classIndex];
        spec_.classRefs.push_back({0, c.package, c.name, 0, static_cast<std::uint8_t>(classIndex)});
        return spec_.classRefs.size() - 1;
    }

    // A site the linker patches: an own-class field or a virtual call.
    struct LinkerSite {
        bool field = false, isStatic = false;
        std::uint32_t classIndex = 0, fieldIndex = 0;  // field: declaring class and field
        std::size_t ref = 0;                           // virtual call, static: class reference
        std::string name;
        std::vector<std::uint8_t> type;
        std::string method;           // "Class.method" holding the site
        std::uint32_t relative = 0;   // site counted from that method's first code byte
    };

    // Notes where the linker has to patch and returns a placeholder for the operand. Natives get
    // only the placeholder, virtual calls are noted with name and parameter types, and instance
    // fields with class and field index.
    std::int64_t linkerOperand(const Class& c, const Method& m, const Insn& insn, const std::string& t,
                               std::uint32_t operandAt) {
        const std::string rest = t.substr(1);
        LinkerSite site;
        site.method = c.name + "." + m.name;
        site.relative = operandAt - m.codeOffset;
        if (t[0] == '!') return 0xFFFF;  // bound by name
        if (t[0] == '#') {
            auto [named, target] = findMethod(insn.line, rest);
            if (!target->isVirtual) throw AssemblerError(insn.line, "'" + rest + "' is not a virtual method");
            // The reference names the class written in the text, while the parameter list is taken
            // from the class that declares the method. For an inherited method the two differ.
            site.ref = classRef(named->index);
            site.name = target->name;
            site.type = parameterList(declaringClass(target), *target);
            sites_.push_back(site);
            return 0xFFFF;
        }
        const std::size_t dot = rest.find('.');
        const std::string name = dot == std::string::npos ? "" : rest.substr(dot + 1);
        for (const Class* k = findClass(insn.line, rest.substr(0, dot)); k;
             k = k->superName.empty() ? nullptr : findClass(k->line, k->superName))
            for (std::size_t i = 0; i < k->fields.size(); ++i)
                if (k->fields[i].name == name) {
                    // The fixup entry has one byte for the field index, which counts the declaring
                    // class's own fields, not words.
                    if (i > 255) throw AssemblerError(insn.line, "'" + rest + "' lies beyond the 256 fields a class names by index");
                    site.field = true;
                    // The class that declares the field, found by walking up, so an inherited
                    // field is noted under its superclass.
                    site.classIndex = k->index;
                    site.fieldIndex = static_cast<std::uint32_t>(i);
                    sites_.push_back(site);
                    return 255;
                }
        throw AssemblerError(insn.line, "unknown field '" + rest + "'");
    }

    // A far static access whose one operand names a static of this module
    // (`get_static_far $Class.field`): the linker fills its four bytes.
    bool farStatic(const Insn& insn) const {
        // Asked both when the instruction is sized and when it is written, so both sides agree on
        // the one-operand form. In a linked module the three operands must be given.
        return unlinked_ && kOpcodes[insn.opcode].layout == std::string_view("bbh") && insn.operands.size() == 1 &&
               insn.operands[0][0] == '$';
    }

    void linkerStatic(const Class& c, const Method& m, const Insn& insn, std::uint32_t operandAt) {
        const std::string rest = insn.operands[0].substr(1);
        const std::size_t dot = rest.find('.');
        const std::string name = dot == std::string::npos ? "" : rest.substr(dot + 1);
        for (const Class* k = findClass(insn.line, rest.substr(0, dot)); k;
             k = k->superName.empty() ? nullptr : findClass(k->line, k->superName))
            for (const Field& f : k->statics)
                if (f.name == name) {
                    LinkerSite site;
                    site.isStatic = true;
                    // Unlike a virtual call, a static is noted under the class that declares it,
                    // even if the text names a subclass.
                    site.ref = classRef(k->index);
                    site.name = f.name;
                    site.type = fieldTypeList(*k, f);
                    site.method = c.name + "." + m.name;
                    site.relative = operandAt - m.codeOffset;
                    sites_.push_back(site);
                    return;
                }
        throw AssemblerError(insn.line, "unknown static '" + rest + "'");
    }

    // The module without its code: classes, members, entry points.
    void describeUnlinked() {
        tools::UnlinkedModuleSpec& s = spec_;
        s.codFileVersion = codFileVersion_;
        s.name = moduleName_;
        s.version = "1.0";
        for (const std::string& i : imports_) s.imports.push_back({i, "1.0", 0});
        const auto C = static_cast<std::uint32_t>(classes_.size());
        // The layout reserves two words per class in front of the statics, which an unlinked
        // module does not count. With three classes, a static laid out in slot 6 becomes slot 0.
        s.staticSlots = static_cast<std::uint16_t>(staticSlots_ - 2 * C);
        s.listStaticFieldFixups = true;  // the far accesses name their sites
        for (const Class& c : classes_)
            for (const Field& f : c.statics) {
                const auto it = initialValues_.find(c.name + "." + f.name);
                if (it == initialValues_.end()) continue;
                const auto& [value, line] = it->second;
                const auto slot = static_cast<std::uint16_t>(f.index - 2 * C);
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                    if (f.type != 7) throw AssemblerError(line, "a string initial value is for a reference static");
                    s.staticStrings.push_back({slot, value.substr(1, value.size() - 2)});
                } else {
                    if (typeWords(f.type) != 1) throw AssemblerError(line, "initial values are for one-word statics");
                    const auto v = parseNumber(line, value);
                    // Accepts both signed and unsigned 32-bit values: -1 and 4294967295 are stored
                    // as the same word.
                    if (v < INT32_MIN || v > UINT32_MAX) throw AssemblerError(line, "initial value beyond 32 bits");
                    s.staticValues.push_back({slot, static_cast<std::uint32_t>(v)});
                }
            }
        for (const Class& c : classes_) {
            tools::ClassSpec cs;
            cs.package = c.package;
            cs.name = c.name;
            if (!c.superName.empty()) {
                cs.superSlot = 0;
                // The bytes name a class by its index in classes_, so the classes have to enter
                // the specification in that same order.
                cs.superClass = static_cast<std::uint8_t>(findClass(c.line, c.superName)->index);
            }
            cs.flags = static_cast<std::uint16_t>((c.isNonPublic ? 0u : 1u) | (c.isAbstract ? 1u << 4 : 0) | (c.isInterface ? 1u << 5 : 0) |
                                                   (c.isLenient ? 1u << 6 : 0));
            for (const std::string& i : c.interfaces) cs.interfaces.push_back({0, static_cast<std::uint8_t>(findClass(c.line, i)->index)});
            for (const Field& f : c.fields) cs.fields.push_back({f.name, fieldTypeList(c, f), 0});
            for (const Field& f : c.statics)
                cs.statics.push_back({f.name, fieldTypeList(c, f), static_cast<std::uint16_t>(f.index - 2 * C), 0});
            for (const Method& m : c.methods) {
                if (m.locals > 255 || m.args > 255 || m.stack > 255) throw AssemblerError(m.line, "counts above 255");
                tools::MethodSpec ms;
                ms.name = m.name;
                ms.parameters = parameterList(c, m);
                ms.returnType = m.returnTypes.empty() ? std::vector<std::uint8_t>{0} : encodeTypes(m.returnTypes);
                // The handler bit is taken out because the specification has no handlers yet at
                // this point; fillCode() adds them later.
                ms.flags = static_cast<std::uint16_t>(methodFlags(m) & ~mflag::kHasHandlers);
                ms.list = m.isVirtual ? tools::MethodList::kVirtual : m.isStatic ? tools::MethodList::kStatic : tools::MethodList::kInstance;
                ms.locals = static_cast<std::uint8_t>(m.locals);
                ms.args = static_cast<std::uint8_t>(m.args);
                ms.stack = static_cast<std::uint8_t>(m.stack);
                if (m.isNative) {
                    // Only the opcode and its cell count are passed on for a native method, so
                    // anything beyond one stub instruction could not be represented.
                    const bool stub = m.code.size() == 1 && m.code[0].opcode >= op::native_word && m.code[0].opcode <= op::native_long;
                    if (!stub) throw AssemblerError(m.line, "a native method is one native_word, native_void or native_long stub");
                    ms.nativeOpcode = static_cast<std::uint8_t>(m.code[0].opcode);
                    const auto cells = parseNumber(m.code[0].line, m.code[0].operands[0]);
                    if (cells < 0 || cells > 255) throw AssemblerError(m.code[0].line, "a native stub has 0 to 255 cells");
                    ms.nativeCells = static_cast<std::uint8_t>(cells);
                }
                cs.methods.push_back(std::move(ms));
            }
            s.classes.push_back(std::move(cs));
        }
        for (const auto& [n, entry] : entries_) {
            auto [named, m] = findMethod(entry.second, entry.first);
            // The class reference follows the class named in the entry, the parameter list the
            // class that declares the method.
            s.entryPoints[n] = {static_cast<int>(classRef(named->index)), m->name, parameterList(declaringClass(m), *m)};
        }
        for (const Class& c : classes_)
            for (const Method& m : c.methods)
                for (const Insn& insn : m.code)
                    for (const std::string& o : insn.operands)
                        if (o.size() >= 2 && o.front() == '"' && o.back() == '"' && !constants_.count(o.substr(1, o.size() - 2))) {
                            // The 0 is a placeholder that lets the first two runs of emitCode()
                            // look the text up. runUnlinked() replaces it with the real offset.
                            // The entry also keeps a text from being listed twice.
                            constants_[o.substr(1, o.size() - 2)] = 0;
                            s.stringConstants.push_back(o.substr(1, o.size() - 2));
                        }
    }

    // Each method's code behind its header, the sites the linker patches,
    // and the handler tables, at the places the writer gave the methods.
    void fillCode(const std::map<std::string, std::uint16_t>& places) {
        sites_.clear();
        cacheSlots_ = 0;
        const std::vector<std::uint8_t> image = emitCode();
        spec_.callCacheSlots = static_cast<std::uint16_t>(cacheSlots_);
        for (std::size_t ci = 0; ci < classes_.size(); ++ci) {
            const Class& c = classes_[ci];
            for (std::size_t mi = 0; mi < c.methods.size(); ++mi) {
                const Method& m = c.methods[mi];
                // Matches by position, which works because describeUnlinked() added one
                // specification per class and method in the same order.
                tools::MethodSpec& ms = spec_.classes[ci].methods[mi];
                if (!m.isNative)
                    ms.code.assign(image.begin() + m.codeOffset, image.begin() + m.codeOffset + m.codeLength);
                const auto at = places.find(c.name + "." + m.name);
                // The first run has no places yet and uses 0; its handler and site offsets only
                // fill the space and are replaced in the next run.
                const std::uint32_t base = at == places.end() ? 0 : at->second;
                ms.handlers.clear();
                for (const Catch& k : m.catches) {
                    auto label = [&](const std::string& l) {
                        const auto it = m.labels.find(l);
                        if (it == m.labels.end()) throw AssemblerError(k.line, "unknown label '" + l + "'");
                        // Moves a label from this layout to the writer's. With code laid out at
                        // 14, a label at 20 and the method placed at 100, the result is 106.
                        return static_cast<std::uint16_t>(base + it->second - m.codeOffset);
                    };
                    tools::HandlerSpec h{label(k.from), label(k.to), label(k.handler), 255, 0};
                    if (!k.cls.empty()) {
                        h.slot = 0;
                        h.classIndex = static_cast<std::uint8_t>(findClass(k.line, k.cls)->index);
                    }
                    ms.handlers.push_back(h);
                }
            }
        }
        auto& fields = spec_.fixup(tools::Fixups::kOwnClassField);
        auto& calls = spec_.fixup(tools::Fixups::kVirtualMethod);
        auto& statics = spec_.fixup(tools::Fixups::kStaticField);
        fields.clear();
        calls.clear();
        statics.clear();
        for (const LinkerSite& site : sites_) {
            const auto at = places.find(site.method);
            const auto offset = static_cast<std::uint16_t>((at == places.end() ? 0 : at->second) + site.relative);
            std::vector<tools::FixupSpec>& table = site.field ? fields : site.isStatic ? statics : calls;
            // Sites with the same target share one entry. Fields are the same by class and field
            // index, the others by class reference, name and type.
            auto same = [&](const tools::FixupSpec& e) {
                return site.field ? e.byte0 == site.classIndex && e.byte1 == site.fieldIndex
                                  : e.classRef == site.ref && e.name == site.name && e.type == site.type;
            };
            auto it = std::find_if(table.begin(), table.end(), same);
            if (it == table.end()) {
                tools::FixupSpec e;
                if (site.field) {
                    e.byte0 = static_cast<std::uint8_t>(site.classIndex);
                    e.byte1 = static_cast<std::uint8_t>(site.fieldIndex);
                } else {
                    e.classRef = static_cast<std::uint16_t>(site.ref);
                    e.name = site.name;  // the writer packs every name
                    e.type = site.type;
                }
                table.push_back(std::move(e));
                // Taken anew because push_back may have moved the entries, which leaves the old
                // iterator unusable.
                it = table.end() - 1;
            }
            it->sites.push_back(offset);
        }
    }

    tools::UnlinkedModule writeUnlinked() {
        try {
            return tools::writeUnlinkedModule(spec_);
        } catch (const std::exception& e) {
            throw AssemblerError(0, e.what());
        }
    }

    AssembledModule runUnlinked() {
        layoutClasses();
        layoutCode();
        describeUnlinked();
        // The writer places the methods, then the data section with the
        // sites; the code then takes the string constants' offsets.
        fillCode({});
        // The first result is used only for the method places. Code sizes do not depend on operand
        // values, so the places already hold although the sites are still wrong.
        const tools::UnlinkedModule placed = writeUnlinked();
        fillCode(placed.methods);
        const tools::UnlinkedModule sited = writeUnlinked();
        // Known only now: the data section has to hold the sites at their true offsets before the
        // constants behind them can be trusted to stay put.
        for (const auto& [text, at] : sited.constants) constants_[text] = at;
        fillCode(placed.methods);
        const tools::UnlinkedModule written = writeUnlinked();
        // The last run changed operand values only. If that still moved a method or a constant,
        // the offsets already written into the code would be stale, so assembly stops.
        if (written.methods != placed.methods || written.constants != sited.constants)
            throw AssemblerError(0, "internal layout mismatch");
        AssembledModule out;
        out.name = moduleName_;
        out.unlinked = true;
        out.image = written.file;
        out.codeSize = static_cast<std::uint32_t>(written.code.size());
        out.dataSize = static_cast<std::uint32_t>(written.data.size());
        out.staticSlots = staticSlots_;
        out.callCacheSlots = cacheSlots_;
        out.imports = imports_;
        const auto C = static_cast<std::uint32_t>(classes_.size());
        for (const Class& c : classes_) {
            for (const Field& f : c.statics) out.staticSlots_[c.name + "." + f.name] = f.index - 2 * C;
            out.classNames.push_back(c.name);
        }
        for (const auto& [name, at] : written.methods) out.methodOffsets[name] = at;
        return out;
    }

    // --- code ----------------------------------------------------------------------
    std::int64_t operandValue(const Class& c, const Method& m, const Insn& insn, const std::string& t,
                              std::uint32_t operandAt, bool* displacement) {
        *displacement = false;
        if (isNumber(t)) return parseNumber(insn.line, t);
        // The lookup succeeds because the quoted operands of all methods were entered beforehand,
        // by addStringConstants() or by describeUnlinked().
        if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return constants_.at(t.substr(1, t.size() - 2));
        if (unlinked_ && std::string_view("@$%^=").find(t[0]) != std::string_view::npos)
            throw AssemblerError(insn.line, "'" + t + "' is not written in an unlinked module");
        // Comes before the general cases below, which read vtables, field words and native numbers
        // that an unlinked module leaves to the linker.
        if (unlinked_ && (t[0] == '&' || t[0] == '#' || t[0] == '!'))
            return linkerOperand(c, m, insn, t, operandAt);
        const std::string rest = t.substr(1);
        if (t[0] == '=') {
            // Slot 0 is the module itself, so the first import has slot 1.
            for (std::size_t i = 0; i < imports_.size(); ++i)
                if (imports_[i] == rest) return static_cast<std::int64_t>(i + 1);
            throw AssemblerError(insn.line, "module '" + rest + "' is not imported");
        }
        if (const std::size_t colon = rest.find(':'); colon != std::string::npos && (t[0] == '@' || t[0] == '$' || t[0] == '%'))
            return importedMember(insn.line, t[0], rest.substr(0, colon), rest.substr(colon + 1));
        switch (t[0]) {
        case '@': return findMethod(insn.line, rest).second->codeOffset;
        case '#': return virtualSlot(insn.line, rest);
        case '%': return findClass(insn.line, rest)->index;
        case '^': return ifaceRefs_.at(t);
        // Every evaluation takes the next free cache slot, so an operand must be evaluated exactly
        // once per run of emitCode(). fillCode() sets the counter back before each run.
        case '?': return cacheSlots_++;
        case '!': {
            const auto it = options_.natives.find(rest);
            if (it == options_.natives.end()) throw AssemblerError(insn.line, "unknown native '" + rest + "'");
            return it->second;
        }
        case '&':
        case '$': {
            const std::size_t dot = rest.find('.');
            const Class* k = findClass(insn.line, rest.substr(0, dot));
            const std::string name = dot == std::string::npos ? "" : rest.substr(dot + 1);
            // A field gives its word in the object and a static its slot in the storage. The walk
            // starts at the named class, so its own member hides an inherited one of the same
            // name.
            for (; k; k = k->superName.empty() ? nullptr : findClass(k->line, k->superName))
                for (const Field& f : t[0] == '&' ? k->fields : k->statics)
                    if (f.name == name) return f.index;
            throw AssemblerError(insn.line, "unknown field '" + rest + "'");
        }
        default: break;
        }
        const auto it = m.labels.find(t);
        if (it == m.labels.end()) throw AssemblerError(insn.line, "unknown label '" + t + "' in " + c.name + "." + m.name);
        *displacement = true;
        // Counted from the operand's own first byte, not from the opcode. An operand at 20 that
        // names a label at 12 gives -8.
        return static_cast<std::int64_t>(it->second) - static_cast<std::int64_t>(operandAt);
    }

    // Module slot of a %Class or %module:Class token (0 = this module).
    std::int64_t classSlot(const std::string& token) const {
        const std::size_t colon = token.find(':');
        if (colon == std::string::npos) return 0;
        // Drops the leading % and everything from the colon on. A module that is not imported does
        // not get this far, as importedMember() has refused the token already.
        const auto it = std::find(imports_.begin(), imports_.end(), token.substr(1, colon - 1));
        return static_cast<std::int64_t>(it - imports_.begin()) + 1;
    }

    // Reads an offset, slot or class index from a module assembled earlier. The value counts
    // within that module, so the instruction needs the module slot as well to say which one is
    // meant.
    std::int64_t importedMember(int line, char kind, const std::string& module, const std::string& member) {
        if (std::find(imports_.begin(), imports_.end(), module) == imports_.end())
            throw AssemblerError(line, "module '" + module + "' is not imported");
        const AssembledModule& m = *options_.imports.at(module);
        const std::map<std::string, std::uint32_t>& table = kind == '@' ? m.methodOffsets : m.staticSlots_;
        if (kind == '%') {
            for (std::size_t i = 0; i < m.classNames.size(); ++i)
                if (m.classNames[i] == member) return static_cast<std::int64_t>(i);
        } else if (const auto it = table.find(member); it != table.end()) {
            return it->second;
        }
        throw AssemblerError(line, "'" + member + "' not found in module '" + module + "'");
    }

    void put(std::vector<std::uint8_t>& code, const Insn& insn, std::int64_t v, std::uint32_t width, bool displacement) {
        // Signed forms reach down to -2^(8w-1); unsigned ones up to 2^(8w)-1.
        if (width < 8) {
            const std::int64_t lo = -(std::int64_t{1} << (8 * width - 1));
            const std::int64_t hi = displacement ? (std::int64_t{1} << (8 * width - 1)) - 1 : (std::int64_t{1} << (8 * width)) - 1;
            if (v < lo || v > hi)
                throw AssemblerError(insn.line, "operand " + std::to_string(v) + " does not fit " + std::to_string(width) + " bytes");
        }
        // Low byte first: 0x1234 in two bytes is written as 34 12.
        for (std::uint32_t i = 0; i < width; ++i) code.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
    }

    // Writes all methods in the order layoutCode() placed them, with the same header sizes and
    // handler tables. Any change to one of the two must be made in the other.
    std::vector<std::uint8_t> emitCode() {
        std::vector<std::uint8_t> code;
        for (const Class& c : classes_) {
            for (const Method& m : c.methods) {
                const std::uint16_t flags = methodFlags(m);
                std::uint8_t h[14] = {};
                if (m.compact) {
                    wrU16(h, static_cast<std::uint16_t>(m.returnOffset));
                    wrU16(h + 2, static_cast<std::uint16_t>(m.sigOffset));
                    // The stored length is 2 more than the code, which is why layoutCode() allows
                    // no more than 253 bytes here.
                    h[4] = static_cast<std::uint8_t>(m.codeLength + 2);
                    h[5] = static_cast<std::uint8_t>(flags);
                    wrU16(h + 6, static_cast<std::uint16_t>(m.nameOffset));
                    // Two bits each for stack and args at the bottom and locals from bit 4 up.
                    // Locals 2, args 1 and stack 3 give 0x27.
                    h[8] = static_cast<std::uint8_t>((m.locals << 4) | (m.args << 2) | m.stack);
                    code.insert(code.end(), h, h + 9);
                } else {
                    if (m.locals > 255 || m.args > 255 || m.stack > 255) throw AssemblerError(m.line, "counts above 255");
                    wrU16(h, static_cast<std::uint16_t>(m.nameOffset));
                    wrU16(h + 2, static_cast<std::uint16_t>(m.sigOffset));
                    wrU16(h + 4, static_cast<std::uint16_t>(m.returnOffset));
                    wrU16(h + 6, static_cast<std::uint16_t>(m.codeLength));
                    wrU16(h + 8, flags);
                    h[0x0B] = static_cast<std::uint8_t>(m.locals);
                    h[0x0C] = static_cast<std::uint8_t>(m.args);
                    h[0x0D] = static_cast<std::uint8_t>(m.stack);
                    code.insert(code.end(), h, h + 14);
                }
                if (!m.isNative && !m.isRaw) code.push_back(static_cast<std::uint8_t>(m.compact ? op::enter_compact : op::enter));
                for (const Insn& insn : m.code) emitInsn(code, c, m, insn);
                if (!m.catches.empty()) {
                    for (const Catch& k : m.catches) {
                        auto label = [&](const std::string& l) {
                            const auto it = m.labels.find(l);
                            if (it == m.labels.end()) throw AssemblerError(k.line, "unknown label '" + l + "'");
                            // In this table, labels are offsets in the code section, not
                            // displacements like the labels in operands.
                            return static_cast<std::uint16_t>(it->second);
                        };
                        std::uint8_t e[8];
                        wrU16(e, label(k.from));
                        wrU16(e + 2, label(k.to));
                        wrU16(e + 4, label(k.handler));
                        e[6] = k.cls.empty() ? 255 : 0;
                        e[7] = k.cls.empty() ? 0 : static_cast<std::uint8_t>(findClass(k.line, k.cls)->index);
                        code.insert(code.end(), e, e + 8);
                    }
                    // Closes the table: 0xFFFF in place of a start offset marks the end, and
                    // layoutCode() has reserved these eight bytes.
                    const std::uint8_t end[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
                    code.insert(code.end(), end, end + 8);
                }
            }
        }
        return code;
    }

    void emitInsn(std::vector<std::uint8_t>& code, const Class& c, const Method& m, const Insn& insn) {
        // Catches a size in addInsn() that does not match the bytes written below, at the next
        // instruction to be emitted.
        if (code.size() != insn.offset) throw AssemblerError(insn.line, "internal layout mismatch");
        if (insn.opcode >= kEscapeBase) {
            code.push_back(op::escape);
            code.push_back(static_cast<std::uint8_t>(insn.opcode - kEscapeBase));
        } else {
            // Compiled code holds a field access in its narrow form until the linker knows the word.
            const bool wideField = insn.opcode >= 96 && insn.opcode <= 104 && insn.opcode % 2 == 0;
            const bool linkerField = unlinked_ && wideField && !insn.operands.empty() && insn.operands[0][0] == '&';
            code.push_back(static_cast<std::uint8_t>(insn.opcode - (linkerField ? 1 : 0)));
        }
        bool disp = false;
        auto at = [&]() { return static_cast<std::uint32_t>(code.size()); };
        if (insn.opcode == op::table_switch) {
            put(code, insn, static_cast<std::int64_t>(insn.operands.size() - 1), 2, false);
            // The base is an ordinary number but is checked as signed, which keeps it within -2^31
            // to 2^31 - 1.
            put(code, insn, operandValue(c, m, insn, insn.operands[0], at(), &disp), 4, true);
            for (std::size_t i = 1; i < insn.operands.size(); ++i)
                put(code, insn, operandValue(c, m, insn, insn.operands[i], at(), &disp), 2, true);
            return;
        }
        if (insn.opcode == op::push_string_array) {
            put(code, insn, static_cast<std::int64_t>(insn.operands.size()), 2, false);
            for (const std::string& o : insn.operands) put(code, insn, operandValue(c, m, insn, o, at(), &disp), 2, false);
            return;
        }
        if (insn.opcode == op::lookup_switch || insn.opcode == op::lookup_switch_short) {
            const std::uint32_t keyBytes = insn.opcode == op::lookup_switch ? 4 : 2;
            const std::size_t pairs = (insn.operands.size() - 1) / 2;
            put(code, insn, static_cast<std::int64_t>(pairs), 2, false);
            for (std::size_t i = 0; i < pairs; ++i) {
                // Pairs stand behind the default in the operand list, at 1 + 2i and 2 + 2i. In the
                // code the default comes last, after all pairs.
                put(code, insn, operandValue(c, m, insn, insn.operands[1 + 2 * i], at(), &disp), keyBytes, true);
                put(code, insn, operandValue(c, m, insn, insn.operands[2 + 2 * i], at(), &disp), 2, true);
            }
            put(code, insn, operandValue(c, m, insn, insn.operands[0], at(), &disp), 2, true);
            return;
        }
        if (farStatic(insn)) {
            // A static field of this module through the listed static-field table.
            linkerStatic(c, m, insn, at());
            put(code, insn, 255, 1, false);
            put(code, insn, 255, 1, false);
            put(code, insn, 0xFFFF, 2, false);
            return;
        }
        const std::string_view layout = kOpcodes[insn.opcode].layout;
        for (std::size_t i = 0; i < layout.size(); ++i) {
            std::int64_t v = operandValue(c, m, insn, insn.operands[i], at(), &disp);
            // A class in a two-byte operand is a local class reference {module slot, class index}.
            if (layout[i] == 'h' && insn.operands[i][0] == '%') v = (v << 8) | classSlot(insn.operands[i]);
            put(code, insn, v, layoutWidth(layout[i]), disp || v < 0);
        }
    }

    // Per class index a u16 offset of the word indexes of its reference
    // fields (inherited ones first), each list ended by 255.
    std::vector<std::uint8_t> referenceMaps() {
        // The offset table comes first and is filled while the lists are appended, so each offset
        // counts from the start of the record. A class without reference fields has a list of just
        // 255.
        std::vector<std::uint8_t> r(2 * classes_.size(), 0);
        for (const Class& c : classes_) {
            wrU16(&r[2 * c.index], static_cast<std::uint16_t>(r.size()));
            for (const Class* k = &c; k; k = k->superName.empty() ? nullptr : findClass(k->line, k->superName))
                for (const Field& f : k->fields)
                    if (f.type == 7) r.push_back(static_cast<std::uint8_t>(f.index));
            r.push_back(255);
        }
        return r;
    }

    // Behind 12 bytes of header come two tables of one u16 per class, first the list offsets and
    // then the entry counts, and then the lists. Interfaces are left out, so both of their values
    // stay 0.
    std::vector<std::uint8_t> vtableRecord() {
        const auto C = static_cast<std::uint32_t>(classes_.size());
        std::vector<std::uint8_t> r(12 + 4 * C, 0);
        wrU32(&r[0], 0xFFFF2201);
        wrU16(&r[10], static_cast<std::uint16_t>(2 * C));
        for (const Class& c : classes_) {
            if (c.isInterface) continue;
            wrU16(&r[12 + 2 * C + 2 * c.index], static_cast<std::uint16_t>(c.vtable.size()));
            // Offsets count from byte 12, where the first table starts. With two classes the lists
            // begin at byte 20, so the first offset is 8. It must be taken before the list is
            // appended.
            wrU16(&r[12 + 2 * c.index], static_cast<std::uint16_t>(r.size() - 12));
            if (c.isAbstract) {
                // An abstract class lists only the slot numbers of its own virtual methods, two
                // bytes each. The count written above is still that of its full table.
                for (std::uint32_t s : c.ownSlots) r.insert(r.end(), {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8)});
                continue;
            }
            for (std::uint32_t offset : c.vtable) {
                std::uint8_t e[4];
                // Each entry of a concrete class is four bytes, the module index and then the code
                // offset, whether the method is its own or inherited.
                wrU16(e, static_cast<std::uint16_t>(options_.moduleIndex));
                wrU16(e + 2, static_cast<std::uint16_t>(offset));
                r.insert(r.end(), e, e + 4);
            }
        }
        return r;
    }

    AssemblerOptions options_;
    bool unlinked_ = false;
    std::uint16_t codFileVersion_ = 78;
    tools::UnlinkedModuleSpec spec_;
    std::vector<LinkerSite> sites_;
    std::vector<int> importLines_;
    std::map<std::string, std::pair<std::string, int>> initialValues_;  // "Class.static" -> value token, line
    std::string moduleName_;
    std::vector<Class> classes_;
    std::vector<std::string> pendingLabels_;
    std::vector<std::string> imports_;
    std::uint32_t staticSlots_ = 0, codeSize_ = 0, cacheSlots_ = 0;
    std::map<std::string, std::uint32_t> constants_;  // string constant -> data offset of its image
    std::map<std::string, std::uint32_t> strings_;
    std::vector<std::uint8_t> pool_;
    // Places in the data section that await the offset of a name, kept as positions because the
    // vector moves as it grows.
    std::vector<std::pair<std::uint32_t, std::string>> pendingNames_;
    std::map<std::uint32_t, std::pair<std::string, int>> entries_;  // entry point -> Class.method, line
    // Keyed by the field's address, which stays the same because the classes and their fields do
    // not change after parsing.
    std::map<const Field*, std::uint32_t> fieldTypes_;
    std::map<std::string, std::uint32_t> ifaceRefs_;
};

} // namespace

std::vector<std::uint8_t> AssembledModule::dataRecord() const {
    std::vector<std::uint8_t> r(8, 0);
    wrU32(&r[0], 0xFFFFDA7A);
    // Eight bytes, of which the first four hold the marker and the others stay zero, followed by a
    // copy of the data section. It is cut out of the image by the sizes stored beside it, so image
    // and sizes must belong together.
    r.insert(r.end(), image.begin() + kHeaderSize + codeSize, image.begin() + kHeaderSize + codeSize + dataSize);
    return r;
}

std::uint32_t AssembledModule::method(const std::string& qualified) const {
    const auto it = methodOffsets.find(qualified);
    // An unknown name is an error and not offset 0, so a misspelt name cannot be mistaken for a
    // method.
    if (it == methodOffsets.end()) throw std::out_of_range("no method " + qualified);
    return it->second;
}

AssembledModule assembleModule(const std::string& source, const AssemblerOptions& options) {
    // A new Assembler for each call, so nothing carries over from one source to the next.
    return Assembler(options).run(source);
}

} // namespace tarnel::jvm::test
