#include "tools/javatrans/Translator.h"

#include "jvm/core/Opcodes.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

namespace tarnel::tools::javatrans {

namespace {

namespace op = jvm::op;

// Java opcodes the translator names.
namespace jop {
inline constexpr std::uint8_t kLdc = 18, kLdcW = 19, kLdc2W = 20, kIinc = 132, kIfeq = 153, kIfAcmpne = 166,
                              kGoto = 167, kJsr = 168, kRet = 169, kTableSwitch = 170, kLookupSwitch = 171,
                              kGetStatic = 178, kPutStatic = 179, kGetField = 180, kPutField = 181,
                              kInvokeVirtual = 182, kInvokeSpecial = 183, kInvokeStatic = 184,
                              kInvokeInterface = 185, kInvokeDynamic = 186, kNew = 187, kNewArray = 188,
                              kANewArray = 189, kCheckCast = 192, kInstanceOf = 193, kWide = 196,
                              kMultiANewArray = 197, kIfNull = 198, kIfNonNull = 199, kGotoW = 200, kJsrW = 201;
}

// The instance fields of one class a field reference can name (its index byte).
constexpr std::size_t kMaxInstanceFields = 256;

std::uint8_t lo(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t hi(std::uint32_t v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }

// Word count of one field descriptor.
std::uint32_t wordsOf(const std::string& d) { return d == "J" || d == "D" ? 2 : 1; }

// The argument descriptors and the result of a method descriptor.
struct Descriptor {
    std::vector<std::string> arguments;
    std::string result;
};
Descriptor splitDescriptor(const std::string& d) {
    Descriptor out;
    std::size_t i = 1;
    while (i < d.size() && d[i] != ')') {
        const std::size_t start = i;
        while (d[i] == '[') ++i;
        if (d[i] == 'L') i = d.find(';', i);
        ++i;
        out.arguments.push_back(d.substr(start, i - start));
    }
    out.result = d.substr(i + 1);
    return out;
}
std::uint32_t argumentWords(const Descriptor& d) {
    std::uint32_t n = 0;
    for (const std::string& a : d.arguments) n += wordsOf(a);
    return n;
}

// The VM's type code of a primitive descriptor letter; 0 for others.
std::uint8_t typeCode(char c) {
    switch (c) {
    case 'Z': return 1;
    case 'B': return 2;
    case 'C': return 3;
    case 'S': return 4;
    case 'I': return 5;
    case 'J': return 6;
    case 'F': return 11;
    case 'D': return 12;
    default: return 0;
    }
}

// Enum.valueOf(Class, String), and the library's form of it over the
// enum's values, which the translator calls in its place.
// The library class whose store(Object[], int, Object) makes every
// reference-array store of a program; its own store is the plain one.
inline constexpr const char* kArrayStores = "net/kov/vm/ArrayStores";

inline constexpr const char* kEnumValueOf = "(Ljava/lang/Class;Ljava/lang/String;)Ljava/lang/Enum;";
inline constexpr const char* kEnumValuesValueOf = "([Ljava/lang/Enum;Ljava/lang/String;)Ljava/lang/Enum;";

bool isEnumValueOf(const MemberRef& ref) {
    return ref.owner == "java/lang/Enum" && ref.name == "valueOf" && ref.descriptor == kEnumValueOf;
}

// Whether the class literal at an ldc ending at `at` is javac's valueOf
// pattern: the literal, a reference local, then Enum.valueOf(Class, String).
bool enumValueOfAt(const ClassFile& cf, const std::vector<std::uint8_t>& b, std::size_t at, const std::string& literal) {
    if (literal.empty() || literal[0] == '[') return false;
    std::size_t call = at;
    if (at < b.size() && b[at] >= 42 && b[at] <= 45) call = at + 1;       // aload_0..3
    else if (at + 1 < b.size() && b[at] == 25) call = at + 2;             // aload n
    else return false;
    if (call + 2 >= b.size() || b[call] != 184) return false;             // invokestatic
    const auto index = static_cast<std::uint16_t>((b[call + 1] << 8) | b[call + 2]);
    return isEnumValueOf(cf.member(index));
}

// Whether the code may call an array's clone: any byte of invokevirtual
// followed by a method reference to one (a byte that is an operand only adds
// a stack word).
bool mayCloneArray(const ClassFile& cf, const std::vector<std::uint8_t>& b) {
    for (std::size_t i = 0; i + 2 < b.size(); ++i) {
        if (b[i] != 182) continue;
        const auto index = static_cast<std::uint16_t>((b[i + 1] << 8) | b[i + 2]);
        if (index == 0 || index >= cf.pool.size() || cf.pool[index].tag != cp::kMethodref) continue;
        const MemberRef ref = cf.member(index);
        if (!ref.owner.empty() && ref.owner[0] == '[' && ref.name == "clone") return true;
    }
    return false;
}

struct Item;

// One method's code being built: instructions with symbolic branches, laid
// out once the branch forms are settled.
struct Item {
    enum Kind { kPlain, kBranch, kGoto, kTableSwitch, kLookupSwitch, kInstanceBranch } kind = kPlain;
    std::uint32_t javaPc = 0;
    ByteList bytes;                       // plain bytes, or the condition opcode of a branch
    std::uint8_t inverse = 0;             // the inverted condition of a branch
    std::vector<std::uint32_t> targets;   // Java pcs: branch target; switch: default first, then entries
    std::vector<std::int32_t> keys;       // switch keys (table switch: the base first)
    bool wide = false;                    // branch in its far form
    // Direct-call and string patches inside `bytes`: byte position, what.
    std::vector<std::pair<std::uint32_t, std::pair<int, int>>> calls;  // {class, method}
    std::vector<std::pair<std::uint32_t, std::string>> strings;
    std::vector<std::pair<std::uint32_t, std::pair<int, int>>> fields;  // {class, field}
    std::vector<std::pair<std::uint32_t, std::pair<int, int>>> virtuals;  // {class, method}
    std::vector<std::pair<std::uint32_t, int>> interfaceRefs;             // interface-method reference index

    std::uint32_t size() const {
        switch (kind) {
        case kPlain: return static_cast<std::uint32_t>(bytes.size());
        case kBranch: return wide ? 5 : 2;
        case kGoto: return wide ? 3 : 2;
        case kTableSwitch: return 1 + 2 + 4 + 2 * static_cast<std::uint32_t>(targets.size());
        case kLookupSwitch: return 1 + 2 + 6 * static_cast<std::uint32_t>(keys.size()) + 2;
        case kInstanceBranch: return 4;
        }
        return 0;
    }
};

struct MethodInfo {
    const Method* java = nullptr;
    Descriptor descriptor;
    MethodSpec form;
    // Patches in draft.code, by local position.
    std::vector<std::pair<std::uint32_t, std::pair<int, int>>> calls, fields, virtuals;
    std::vector<std::pair<std::uint32_t, std::string>> strings;
    std::vector<std::pair<std::uint32_t, int>> interfaceRefs;
    struct LocalHandler {
        std::uint32_t start, end, handler;
        int catchClass;  // -1: any
    };
    std::vector<LocalHandler> handlers;
    // Declared type states by Java pc, placed once the code is laid out.
    std::vector<std::pair<std::uint32_t, ByteList>> javaTypeMap;
    std::uint32_t codeOffset = 0;
};

struct ClassInfo {
    const ClassFile* java = nullptr;
    int index = 0;
    int super = -1;
    std::string package, simple;
    std::vector<std::string> instanceFields;   // names, declaration order
    std::map<std::string, std::uint16_t> staticSlots;
    // The class's methods, and for an abstract class the interface methods
    // it leaves to its subclasses, declared abstract so that they have
    // virtual slots from this class on.
    std::vector<Method> allMethods;
    std::vector<MethodInfo> methods;
};

class Translator {
public:
    Translator(const std::vector<ClassFile>& classes, std::string moduleName, std::string mainClass)
        : moduleName_(std::move(moduleName)), mainClass_(std::move(mainClass)) {
        if (classes.size() > 255) throw TranslateError("a module holds at most 255 classes, " +
                                                       std::to_string(classes.size()) + " given");
        for (const ClassFile& c : classes) {
            ClassInfo info;
            info.java = &c;
            info.index = static_cast<int>(classes_.size());
            const std::size_t slash = c.name.rfind('/');
            info.simple = slash == std::string::npos ? c.name : c.name.substr(slash + 1);
            info.package = slash == std::string::npos ? "" : c.name.substr(0, slash);
            // The VM tells methods apart by name and parameters alone: a
            // bridge javac adds for a covariant return (same parameters,
            // a wider return type) would clash with the method it calls,
            // which takes its virtual slot anyway.
            for (const Method& m : c.methods)
                if (!isReturnBridge(c, m)) info.allMethods.push_back(m);
            std::replace(info.package.begin(), info.package.end(), '/', '.');
            if (!byName_.emplace(c.name, info.index).second) throw TranslateError("class " + c.name + " given twice");
            classes_.push_back(std::move(info));
        }
    }

    Translation run() {
        for (ClassInfo& c : classes_) {
            if (!c.java->superName.empty()) c.super = classIndex(c.java->superName, c.java->name);
            for (const Field& f : c.java->fields) {
                if (f.access & acc::kStatic) {
                    c.staticSlots[f.name] = staticSlots_;
                    staticSlots_ = static_cast<std::uint16_t>(staticSlots_ + wordsOf(f.descriptor));
                } else {
                    c.instanceFields.push_back(f.name);
                }
            }
            // A field reference of the module names a class's own field in
            // one byte: a wider class would share storage between fields.
            if (c.instanceFields.size() > kMaxInstanceFields)
                throw TranslateError("class " + c.java->name + " has " + std::to_string(c.instanceFields.size()) +
                                     " instance fields; a class holds at most " + std::to_string(kMaxInstanceFields));
        }
        for (ClassInfo& c : classes_) {
            const bool isAbstract = (c.java->access & acc::kAbstract) && !(c.java->access & acc::kInterface);
            if (!isAbstract) continue;
            std::vector<Method> missing;
            collectInterfaceMethods(c.index, missing);
            for (const Method& m : missing)
                if (!findClassMethod(c.index, m.name, m.descriptor)) c.allMethods.push_back(m);
        }
        for (ClassInfo& c : classes_)
            for (const Method& m : c.allMethods) c.methods.push_back(translateMethod(c, m));

        UnlinkedModuleSpec draft = moduleSpec();
        // The code layout does not depend on the operands: place the methods,
        // then fill in the sites, handlers and call targets.
        placeMethods();
        fillSites(draft);
        UnlinkedModule first = writeUnlinkedModule(draft);
        fillStrings(draft, first);
        UnlinkedModule written = writeUnlinkedModule(draft);
        if (written.constants != first.constants || written.code.size() != first.code.size())
            throw std::logic_error("the module's layout moved between its writes");
        Translation out;
        out.module = std::move(written);
        out.mainOffset = static_cast<std::uint16_t>(mainMethod().codeOffset);
        return out;
    }

private:
    static std::string parametersOf(const std::string& descriptor) { return descriptor.substr(0, descriptor.find(')') + 1); }
    static bool isReturnBridge(const ClassFile& c, const Method& m) {
        if (!(m.access & acc::kBridge)) return false;
        for (const Method& other : c.methods)
            if (&other != &m && other.name == m.name && parametersOf(other.descriptor) == parametersOf(m.descriptor))
                return true;
        return false;
    }

    [[noreturn]] void refuse(const ClassInfo& c, const Method& m, std::uint32_t pc, const std::string& what) const {
        throw TranslateError(c.java->name + "." + m.name + m.descriptor + " at pc " + std::to_string(pc) + ": " + what);
    }

    int classIndex(const std::string& name, const std::string& from) const {
        const auto it = byName_.find(name);
        if (it == byName_.end()) throw TranslateError("class " + name + " (named by " + from + ") is not in the translated set");
        return it->second;
    }

    // Type list entries of one field descriptor.
    void typeEntries(const std::string& d, std::vector<TypeEntry>& out, const std::string& from) const {
        std::size_t i = 0;
        std::uint8_t dims = 0;
        while (d[i] == '[') ++dims, ++i;
        if (dims) out.push_back({8, 0, 0, 0, dims});
        if (d[i] == 'L') {
            const int c = classIndex(d.substr(i + 1, d.size() - i - 2), from);
            out.push_back({7, 0, 0, static_cast<std::uint8_t>(c)});
        } else {
            out.push_back({typeCode(d[i])});
        }
    }
    ByteList typeList(const std::vector<std::string>& descriptors, int receiver, const std::string& from) const {
        std::vector<TypeEntry> entries;
        if (receiver >= 0) entries.push_back({7, 0, 0, static_cast<std::uint8_t>(receiver)});
        for (const std::string& d : descriptors)
            if (d != "V") typeEntries(d, entries, from);
        return encodeTypeList(entries);
    }

    // The method of that name and descriptor in the class or a superclass.
    std::optional<std::pair<int, int>> findClassMethod(int c, const std::string& name, const std::string& descriptor) const {
        for (int k = c; k >= 0; k = classes_[k].super) {
            const auto& methods = classes_[k].allMethods;
            for (std::size_t i = 0; i < methods.size(); ++i)
                if (methods[i].name == name && methods[i].descriptor == descriptor) return std::make_pair(k, static_cast<int>(i));
        }
        return std::nullopt;
    }

    // The abstract methods of every interface the class and its superclasses implement.
    void collectInterfaceMethods(int c, std::vector<Method>& out) const {
        for (int k = c; k >= 0; k = classes_[k].super) {
            const ClassInfo& info = classes_[static_cast<std::size_t>(k)];
            if (info.java->access & acc::kInterface)
                for (const Method& m : info.java->methods)
                    if (!(m.access & acc::kStatic)) {
                        Method abstract = m;
                        abstract.access = acc::kPublic | acc::kAbstract;
                        abstract.code.reset();
                        out.push_back(abstract);
                    }
            for (const std::string& i : info.java->interfaces) collectInterfaceMethods(classIndex(i, info.java->name), out);
        }
    }

    // The method of that name and descriptor, from the class up its superclasses.
    std::optional<std::pair<int, int>> findMethod(int c, const std::string& name, const std::string& descriptor) const {
        for (int k = c; k >= 0; k = classes_[k].super) {
            const auto& methods = classes_[k].allMethods;
            for (std::size_t i = 0; i < methods.size(); ++i)
                if (methods[i].name == name && methods[i].descriptor == descriptor) return std::make_pair(k, static_cast<int>(i));
        }
        // An interface method reached through a class or a further interface.
        for (int k = c; k >= 0; k = classes_[k].super)
            for (const std::string& i : classes_[k].java->interfaces)
                if (const auto found = findMethod(classIndex(i, classes_[k].java->name), name, descriptor)) return found;
        return std::nullopt;
    }
    struct FieldPlace {
        int cls = 0;
        bool isStatic = false;
        int index = 0;  // instance field index, or the static slot
        std::string descriptor;
    };
    // Java's field lookup: the class's own fields, then its interfaces'
    // (with theirs), then the superclass's.
    std::optional<FieldPlace> findField(int c, const std::string& name) const {
        for (; c >= 0; c = classes_[c].super) {
            for (const Field& f : classes_[c].java->fields) {
                if (f.name != name) continue;
                FieldPlace p{c, (f.access & acc::kStatic) != 0, 0, f.descriptor};
                if (p.isStatic) {
                    p.index = classes_[c].staticSlots.at(name);
                } else {
                    const auto& names = classes_[c].instanceFields;
                    p.index = static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
                }
                return p;
            }
            for (const std::string& i : classes_[c].java->interfaces)
                if (auto found = findField(classIndex(i, classes_[c].java->name), name)) return found;
        }
        return std::nullopt;
    }

    static std::uint16_t methodFlags(const Method& m) {
        std::uint16_t f = 0;
        if (m.access & acc::kPublic) f |= methodflag::kPublic;
        if (m.access & acc::kPrivate) f |= methodflag::kPrivate;
        if (m.access & acc::kProtected) f |= methodflag::kProtected;
        if (m.access & acc::kFinal) f |= methodflag::kFinal;
        if (m.access & acc::kStatic) f |= methodflag::kStatic;
        if (m.access & acc::kAbstract) f |= methodflag::kNoCode;
        if (m.name == "<init>") f |= methodflag::kConstructor;
        if (m.name == "<clinit>") f |= methodflag::kClassInitialiser;
        return f;
    }

    // A field's access bits: 0 public, 1 private, 2 protected, 3 final.
    static std::uint8_t fieldFlags(std::uint16_t access) {
        std::uint8_t f = 0;
        if (access & acc::kPublic) f |= 1u << 0;
        if (access & acc::kPrivate) f |= 1u << 1;
        if (access & acc::kProtected) f |= 1u << 2;
        if (access & acc::kFinal) f |= 1u << 3;
        return f;
    }

    MethodInfo translateMethod(const ClassInfo& c, const Method& m) {
        MethodInfo out;
        out.java = &m;
        out.descriptor = splitDescriptor(m.descriptor);
        const bool isStatic = (m.access & acc::kStatic) != 0;
        MethodSpec& s = out.form;
        s.name = m.name;
        s.parameters = typeList(out.descriptor.arguments, isStatic ? -1 : c.index, c.java->name);
        s.returnType = typeList({out.descriptor.result}, -1, c.java->name);
        s.flags = methodFlags(m);
        s.list = isStatic ? MethodList::kStatic
                 : (m.access & acc::kPrivate) || m.name == "<init>" ? MethodList::kInstance
                                                                    : MethodList::kVirtual;
        const std::uint32_t args = argumentWords(out.descriptor) + (isStatic ? 0 : 1);
        if (m.access & acc::kNative) {
            const char r = out.descriptor.result[0];
            s.nativeOpcode = static_cast<std::uint8_t>(r == 'V' ? 10 : r == 'J' || r == 'D' ? 11 : 9);
            if (args > 255) refuse(c, m, 0, "more argument words than a native stub holds");
            s.nativeCells = static_cast<std::uint8_t>(args);
            s.args = s.nativeCells;  // the check matches the stub's cells with the header's
            s.stack = 8;
            return out;
        }
        if (!m.code) {  // abstract: a method without code keeps a single zero byte as its body
            s.code = {0};
            return out;
        }
        if ((c.java->access & acc::kInterface) && m.name != "<clinit>")
            refuse(c, m, 0, "default and static interface methods have no form in the VM");
        const Code& code = *m.code;
        // An array's clone holds the source and its copy where javac's
        // clone held one word: a method that may clone gets a word more.
        const std::uint32_t stack = code.maxStack + (mayCloneArray(*c.java, code.bytes) ? 1u : 0u);
        if (code.maxLocals > 255 || stack > 250 || args > 255)
            refuse(c, m, 0, "more locals or stack words than a method header holds");
        s.locals = static_cast<std::uint8_t>(code.maxLocals);
        s.args = static_cast<std::uint8_t>(args);
        s.stack = static_cast<std::uint8_t>(stack);
        declareTypeStates(c, m, out);
        translateCode(c, m, out);
        return out;
    }

    // The type states javac declares at branch and handler targets, as type
    // lists of the locals and then the stack. A handler's stack is the
    // caught exception, which the check sets itself, so only its locals are
    // listed. Unlisted locals at the end are unusable; a state with an
    // unusable local before a listed slot, or an object still to be
    // constructed, has no list form and is left to the check's own flow.
    void declareTypeStates(const ClassInfo& c, const Method& m, MethodInfo& out) const {
        const Code& code = *m.code;
        std::set<std::uint32_t> handlerTargets;
        for (const ExceptionEntry& h : code.handlers) handlerTargets.insert(h.handler);
        for (const StackMapFrame& f : code.frames) {
            const bool handler = handlerTargets.count(f.pc) != 0;
            std::vector<VerificationType> slots = f.locals;
            std::size_t words = 0;
            for (const VerificationType& t : slots) words += t.tag == vt::kLong || t.tag == vt::kDouble ? 2 : 1;
            const bool withStack = !handler && !f.stack.empty();
            if (withStack) {
                if (words > code.maxLocals) continue;
                slots.insert(slots.end(), code.maxLocals - words, VerificationType{});
                slots.insert(slots.end(), f.stack.begin(), f.stack.end());
            }
            while (!slots.empty() && slots.back().tag == vt::kTop) slots.pop_back();
            std::vector<TypeEntry> entries;
            bool expressible = true;
            for (const VerificationType& t : slots) {
                switch (t.tag) {
                case vt::kInteger: entries.push_back({5}); break;
                case vt::kFloat: entries.push_back({11}); break;
                case vt::kLong: entries.push_back({6}); break;
                case vt::kDouble: entries.push_back({12}); break;
                case vt::kNull: entries.push_back({7, 0, 0, lo(classIndex("java/lang/Object", c.java->name))}); break;
                case vt::kUninitializedThis: entries.push_back({7, 0, 0, lo(c.index)}); break;
                case vt::kObject:
                    typeEntries(t.className[0] == '[' ? t.className : "L" + t.className + ";", entries, c.java->name);
                    break;
                default: expressible = false;
                }
            }
            if (expressible) out.javaTypeMap.push_back({f.pc, encodeTypeList(entries)});
        }
    }

    void translateCode(const ClassInfo& c, const Method& m, MethodInfo& out) {
        const Code& code = *m.code;
        const std::vector<std::uint8_t>& b = code.bytes;
        std::vector<Item> items;
        const bool compact = out.form.locals <= 3 && out.form.args <= 3 && out.form.stack <= 3 && out.form.flags <= 0xFF &&
                             out.javaTypeMap.size() <= 3;
        Item prologue;
        prologue.javaPc = 0xFFFFFFFF;
        prologue.bytes.push_back(static_cast<std::uint8_t>(compact ? op::enter_compact : op::enter));
        const bool clinit = m.name == "<clinit>";
        if (clinit) {
            if (c.super >= 0) prologue.bytes.insert(prologue.bytes.end(), {op::init_class, lo(c.super)});
            prologue.bytes.insert(prologue.bytes.end(), {op::lock_class, lo(c.index), op::clinit_enter});
        } else if (m.access & acc::kSynchronized) {
            if (m.access & acc::kStatic) prologue.bytes.insert(prologue.bytes.end(), {op::lock_class, lo(c.index)});
            else prologue.bytes.push_back(op::lock_this);
        }
        items.push_back(prologue);

        const auto u16at = [&](std::size_t at) -> std::uint16_t {
            if (at + 2 > b.size()) refuse(c, m, static_cast<std::uint32_t>(at), "the code ends inside an instruction");
            return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
        };
        const auto s32at = [&](std::size_t at) -> std::int32_t {
            if (at + 4 > b.size()) refuse(c, m, static_cast<std::uint32_t>(at), "the code ends inside an instruction");
            return static_cast<std::int32_t>((std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                                             (std::uint32_t{b[at + 2]} << 8) | b[at + 3]);
        };
        const ClassFile& cf = *c.java;

        for (std::size_t pc = 0; pc < b.size();) {
            Item it;
            it.javaPc = static_cast<std::uint32_t>(pc);
            const std::uint8_t q = b[pc];
            std::size_t next = pc + 1;
            ByteList& e = it.bytes;
            const auto fail = [&](const std::string& what) { refuse(c, m, it.javaPc, what); };
            // Float and double constants, locals, array elements and results
            // move through the word and long forms behind the typed prefix, which gives
            // them their type for the check and does nothing when run.
            const auto floating = [](std::uint8_t k) {
                return (k >= 11 && k <= 15) || k == 23 || k == 24 || (k >= 34 && k <= 41) || k == 48 || k == 49 || k == 56 || k == 57 ||
                       (k >= 67 && k <= 74) || k == 81 || k == 82 || k == 174 || k == 175;
            };
            if (floating(q) || (q == jop::kWide && pc + 1 < b.size() && floating(b[pc + 1]))) e.push_back(op::nop2);
            const auto pushInt = [&](std::int32_t v) {
                if (v == 0) e.push_back(op::push_zero);
                else if (v == 1) e.push_back(op::push_one);
                else if (v >= -128 && v <= 127) e.insert(e.end(), {op::push_byte, static_cast<std::uint8_t>(v)});
                else if (v >= -32768 && v <= 32767) e.insert(e.end(), {op::push_short, lo(static_cast<std::uint32_t>(v)), hi(static_cast<std::uint32_t>(v))});
                else {
                    e.push_back(op::push_int);
                    for (int k = 0; k < 4; ++k) e.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
                }
            };
            const auto pushLong = [&](std::uint64_t v) {
                e.push_back(op::push_long);
                for (int k = 0; k < 8; ++k) e.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
            };
            const auto escape = [&](unsigned x) { e.insert(e.end(), {op::escape, static_cast<std::uint8_t>(x - jvm::kEscapeBase)}); };
            // A local load or store: kind 0 word, 1 reference, 2 long.
            const auto local = [&](bool store, int kind, std::uint32_t n) {
                static const std::uint8_t kNarrow[2][3] = {{op::load_word, op::load_ref, op::load_long},
                                                           {op::store_word, op::store_ref, op::store_long}};
                static const std::uint8_t kWide[2][3] = {{op::load_word_wide, op::load_ref_wide, op::load_long_wide},
                                                         {op::store_word_wide, op::store_ref_wide, op::store_long_wide}};
                static const std::uint8_t kShort[2][2] = {{op::load_word_0, op::load_ref_0}, {op::store_word_0, op::store_ref_0}};
                if (kind < 2 && n < 8) e.push_back(static_cast<std::uint8_t>(kShort[store][kind] + n));
                else if (n < 256) e.insert(e.end(), {kNarrow[store][kind], lo(n)});
                else e.insert(e.end(), {kWide[store][kind], lo(n), hi(n)});
            };
            const auto arrayClass = [&](const std::string& d, std::uint8_t& dims, int& cls, std::uint8_t& type) {
                std::size_t i = 0;
                while (d[i] == '[') ++i;
                dims = static_cast<std::uint8_t>(i);
                cls = -1;
                type = 0;
                if (d[i] == 'L') cls = classIndex(d.substr(i + 1, d.size() - i - 2), cf.name);
                else type = typeCode(d[i]);
            };
            const auto directCall = [&](int cls, int method, std::uint32_t words, bool isStaticCall) {
                const auto at = static_cast<std::uint32_t>(e.size());
                if (isStaticCall) {
                    e.insert(e.end(), {op::invoke_static_init, lo(cls), 0, 0});
                    it.calls.push_back({at + 2, {cls, method}});
                } else {
                    // Constructors are called by their own form, which the
                    // verifier follows to mark the receiver initialised.
                    const bool constructor = classes_[static_cast<std::size_t>(cls)].allMethods[static_cast<std::size_t>(method)].name == "<init>";
                    e.insert(e.end(), {static_cast<std::uint8_t>(constructor ? op::invoke_direct2 : op::invoke_direct), 0, 0, lo(words)});
                    it.calls.push_back({at + 1, {cls, method}});
                }
            };

            if (q == 0) {
                e.push_back(op::nop);
            } else if (q == 1) {
                e.push_back(op::push_null);
            } else if (q >= 2 && q <= 8) {
                pushInt(q - 3);
            } else if (q == 9 || q == 10) {
                pushLong(q - 9);
            } else if (q >= 11 && q <= 13) {
                static const std::uint32_t kFloats[] = {0x00000000, 0x3F800000, 0x40000000};
                e.push_back(op::push_int);
                for (int k = 0; k < 4; ++k) e.push_back(static_cast<std::uint8_t>(kFloats[q - 11] >> (8 * k)));
            } else if (q == 14 || q == 15) {
                pushLong(q == 14 ? 0 : 0x3FF0000000000000ull);
            } else if (q == 16) {
                pushInt(static_cast<std::int8_t>(b.at(pc + 1)));
                next = pc + 2;
            } else if (q == 17) {
                pushInt(static_cast<std::int16_t>(u16at(pc + 1)));
                next = pc + 3;
            } else if (q == jop::kLdc || q == jop::kLdcW || q == jop::kLdc2W) {
                const std::uint16_t index = q == jop::kLdc ? b.at(pc + 1) : u16at(pc + 1);
                next = pc + (q == jop::kLdc ? 2 : 3);
                if (index == 0 || index >= cf.pool.size()) fail("no constant " + std::to_string(index));
                const Constant& k = cf.pool[index];
                if (k.tag == cp::kInteger) pushInt(static_cast<std::int32_t>(k.value));
                else if (k.tag == cp::kFloat) {
                    e.insert(e.end(), {op::nop2, op::push_int});
                    for (int n = 0; n < 4; ++n) e.push_back(static_cast<std::uint8_t>(k.value >> (8 * n)));
                } else if (k.tag == cp::kLong) pushLong(k.value);
                else if (k.tag == cp::kDouble) {
                    e.push_back(op::nop2);
                    pushLong(k.value);
                }
                else if (k.tag == cp::kString) {
                    const std::string& text = cf.utf8(k.a);
                    for (char ch : text)
                        if (static_cast<unsigned char>(ch) >= 0x80) fail("a string constant outside ASCII");
                    e.insert(e.end(), {op::push_string, 0, 0});
                    it.strings.push_back({1, text});
                    strings_.insert(text);
                } else if (k.tag == cp::kClass) {
                    // The VM pushes no class objects. javac's valueOf(String)
                    // of an enum, Enum.valueOf(E.class, name), takes E's
                    // values instead (the call is taken as the library's
                    // Enum.valueOf(Enum[], String) below); other literals have no form.
                    const std::string literal = cf.className(index);
                    if (!enumValueOfAt(cf, b, next, literal)) fail("a class literal has no form in the VM");
                    const int enumClass = classIndex(literal, cf.name);
                    const auto values = findMethod(enumClass, "values", "()[L" + literal + ";");
                    if (!values) fail("the enum " + literal + " has no values()");
                    directCall(values->first, values->second, 0, true);
                }
                else fail("a constant of kind " + std::to_string(k.tag) + " has no form in the VM");
            } else if (q >= 21 && q <= 25) {
                local(false, q == 25 ? 1 : q == 22 || q == 24 ? 2 : 0, b.at(pc + 1));
                next = pc + 2;
            } else if (q >= 26 && q <= 45) {
                const int group = (q - 26) / 4;  // i l f d a
                local(false, group == 4 ? 1 : group == 1 || group == 3 ? 2 : 0, (q - 26) % 4);
            } else if (q >= 46 && q <= 53) {
                static const std::uint8_t kLoads[] = {op::load_int_elem, op::load_long_elem, op::load_int_elem,
                                                      op::load_long_elem, op::load_ref_elem, op::load_byte_elem,
                                                      op::load_char_elem, op::load_short_elem};
                e.push_back(kLoads[q - 46]);
            } else if (q >= 54 && q <= 58) {
                local(true, q == 58 ? 1 : q == 55 || q == 57 ? 2 : 0, b.at(pc + 1));
                next = pc + 2;
            } else if (q >= 59 && q <= 78) {
                const int group = (q - 59) / 4;
                local(true, group == 4 ? 1 : group == 1 || group == 3 ? 2 : 0, (q - 59) % 4);
            } else if (q >= 79 && q <= 86) {
                static const std::uint8_t kStores[] = {op::store_int_elem, op::store_long_elem, op::store_int_elem,
                                                       op::store_long_elem, op::store_ref_elem, op::store_byte_elem,
                                                       op::store_half_elem, op::store_half_elem2};
                if (q == 83 && cf.name != kArrayStores) {
                    // javac's declared type of the array is not in the class
                    // file between branch targets, so the link check may see a
                    // narrower one (the allocation's, a field's) and refuse a
                    // store that Java checks when it runs. The library's
                    // ArrayStores.store(Object[], int, Object) takes the
                    // array as Object[] and stores with the run-time check,
                    // which raises ArrayStoreException.
                    const int helper = classIndex(kArrayStores, cf.name);
                    const auto store = findMethod(helper, "store", "([Ljava/lang/Object;ILjava/lang/Object;)V");
                    if (!store) fail("the library's ArrayStores has no store(Object[], int, Object)");
                    directCall(store->first, store->second, 3, true);
                } else {
                    e.push_back(kStores[q - 79]);
                }
            } else if (q >= 87 && q <= 95) {
                static const std::uint8_t kStack[] = {op::pop, op::pop2, op::dup, op::dup_x1, op::dup_x2,
                                                      op::dup2, op::dup2_x1, op::dup2_x2, op::swap};
                e.push_back(kStack[q - 87]);
            } else if (q >= 96 && q <= 131) {
                // i l f d for add sub mul div rem neg, then i l for the shifts and logic.
                static const unsigned kArith[] = {
                    op::int_add, op::long_add, op::float_add, op::double_add, op::int_sub, op::long_sub, op::float_sub,
                    op::double_sub, op::int_mul, op::long_mul, op::float_mul, op::double_mul, op::int_div, op::long_div,
                    op::float_div, op::double_div, op::int_rem, op::long_rem, op::float_rem, op::double_rem, op::int_neg,
                    op::long_neg, op::float_neg, op::double_neg, op::int_shl, op::long_shl, op::int_shr, op::long_shr,
                    op::int_ushr, op::long_ushr, op::int_and, op::long_and, op::int_or, op::long_or, op::int_xor,
                    op::long_xor};
                const unsigned v = kArith[q - 96];
                if (v >= jvm::kEscapeBase) escape(v);
                else e.push_back(static_cast<std::uint8_t>(v));
            } else if (q == jop::kIinc) {
                const std::uint8_t n = b.at(pc + 1);
                e.insert(e.end(), {op::int_inc, n, b.at(pc + 2)});
                next = pc + 3;
            } else if (q >= 133 && q <= 152) {
                static const unsigned kConvert[] = {
                    op::int_to_long, op::int_to_float, op::int_to_double, op::long_to_int, op::long_to_float,
                    op::long_to_double, op::float_to_int, op::float_to_long, op::float_to_double, op::double_to_int,
                    op::double_to_long, op::double_to_float, op::int_to_byte, op::int_to_char, op::int_to_short,
                    op::long_cmp, op::float_cmp_l, op::float_cmp_g, op::double_cmp_l, op::double_cmp_g};
                const unsigned v = kConvert[q - 133];
                if (v >= jvm::kEscapeBase) escape(v);
                else e.push_back(static_cast<std::uint8_t>(v));
            } else if ((q >= jop::kIfeq && q <= jop::kIfAcmpne) || q == jop::kIfNull || q == jop::kIfNonNull) {
                // {condition, inverse} for ifeq..if_acmpne, then ifnull and ifnonnull.
                static const std::uint8_t kBranch[][2] = {
                    {op::if_zero, op::if_nonzero}, {op::if_nonzero, op::if_zero}, {op::if_lt_zero, op::if_ge_zero},
                    {op::if_ge_zero, op::if_lt_zero}, {op::if_gt_zero, op::if_le_zero}, {op::if_le_zero, op::if_gt_zero},
                    {op::if_int_eq, op::if_int_ne}, {op::if_int_ne, op::if_int_eq}, {op::if_int_lt, op::if_int_ge},
                    {op::if_int_ge, op::if_int_lt}, {op::if_int_gt, op::if_int_le}, {op::if_int_le, op::if_int_gt},
                    {op::if_ref_eq, op::if_ref_ne}, {op::if_ref_ne, op::if_ref_eq}};
                static const std::uint8_t kNull[2] = {op::if_null, op::if_nonnull}, kNonNull[2] = {op::if_nonnull, op::if_null};
                const std::uint8_t* pair = q == jop::kIfNull ? kNull : q == jop::kIfNonNull ? kNonNull : kBranch[q - jop::kIfeq];
                it.kind = Item::kBranch;
                e.push_back(pair[0]);
                it.inverse = pair[1];
                it.targets.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(pc) + static_cast<std::int16_t>(u16at(pc + 1))));
                next = pc + 3;
            } else if (q == jop::kGoto || q == jop::kGotoW) {
                it.kind = Item::kGoto;
                const std::int32_t d = q == jop::kGoto ? static_cast<std::int16_t>(u16at(pc + 1)) : s32at(pc + 1);
                it.targets.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(pc) + d));
                next = pc + (q == jop::kGoto ? 3 : 5);
            } else if (q == jop::kJsr || q == jop::kRet || q == jop::kJsrW) {
                fail("subroutines (jsr, ret) have no form in the VM");
            } else if (q == jop::kTableSwitch || q == jop::kLookupSwitch) {
                std::size_t at = (pc + 4) & ~std::size_t{3};
                const std::int32_t def = s32at(at);
                it.targets.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(pc) + def));
                if (q == jop::kTableSwitch) {
                    const std::int32_t low = s32at(at + 4), high = s32at(at + 8);
                    const std::int64_t count = std::int64_t{high} - low + 1;
                    if (count <= 0 || count > 65000) fail("a table switch of " + std::to_string(count) + " entries");
                    it.kind = Item::kTableSwitch;
                    // Entry 0 is the VM's default and serves base itself: base is one below low.
                    it.keys.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(low) - 1));
                    for (std::int64_t k = 0; k < count; ++k)
                        it.targets.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(pc) + s32at(at + 12 + 4 * static_cast<std::size_t>(k))));
                    next = at + 12 + 4 * static_cast<std::size_t>(count);
                } else {
                    const std::int32_t n = s32at(at + 4);
                    if (n < 0 || n > 10000) fail("a lookup switch of " + std::to_string(n) + " pairs");
                    it.kind = Item::kLookupSwitch;
                    for (std::int32_t k = 0; k < n; ++k) {
                        it.keys.push_back(s32at(at + 8 + 8 * static_cast<std::size_t>(k)));
                        it.targets.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(pc) + s32at(at + 12 + 8 * static_cast<std::size_t>(k))));
                    }
                    next = at + 8 + 8 * static_cast<std::size_t>(n);
                }
            } else if (q >= 172 && q <= 177) {
                // A reference leaves by its own form, which the check types.
                static const std::uint8_t kReturns[] = {op::return_word, op::return_long, op::return_word,
                                                        op::return_long, op::return_word2, op::return_void};
                e.push_back(clinit && q == 177 ? op::clinit_return : kReturns[q - 172]);
            } else if (q >= jop::kGetStatic && q <= jop::kPutField) {
                const MemberRef ref = cf.member(u16at(pc + 1));
                next = pc + 3;
                const auto place = findField(classIndex(ref.owner, cf.name), ref.name);
                if (!place) fail("no field " + ref.owner + "." + ref.name);
                const bool two = wordsOf(place->descriptor) == 2;
                const bool isStaticAccess = q == jop::kGetStatic || q == jop::kPutStatic;
                if (isStaticAccess != place->isStatic) fail("field " + ref.name + " is accessed with the wrong kind");
                if (isStaticAccess) {
                    const std::uint8_t opcode = q == jop::kGetStatic ? (two ? op::get_static_long : op::get_static)
                                                                     : (two ? op::put_static_long : op::put_static);
                    e.insert(e.end(), {opcode, lo(place->cls), lo(place->index), hi(place->index)});
                } else {
                    const std::uint8_t opcode = q == jop::kGetField ? (two ? op::get_field_long : op::get_field)
                                                                    : (two ? op::put_field_long : op::put_field);
                    e.insert(e.end(), {opcode, 0xFF});
                    it.fields.push_back({1, {place->cls, place->index}});
                }
            } else if (q == jop::kInvokeVirtual && cf.member(u16at(pc + 1)).owner[0] == '[' &&
                       cf.member(u16at(pc + 1)).name == "clone") {
                // An array's clone: a new array of the same type and length,
                // filled by the library's ArrayClones.fill(source, copy).
                const std::string d = cf.member(u16at(pc + 1)).owner;
                next = pc + 3;
                std::uint8_t dims = 0, type = 0;
                int cls = -1;
                arrayClass(d, dims, cls, type);
                e.insert(e.end(), {op::dup, op::array_length});
                if (dims == 1 && cls >= 0) e.insert(e.end(), {op::new_ref_array, lo(cls)});
                else if (dims == 1) e.insert(e.end(), {op::new_array, type});
                else if (cls >= 0) e.insert(e.end(), {op::new_multi_ref_array, lo(cls), 1, dims});
                else e.insert(e.end(), {op::new_multi_array, 1, dims, type});
                const int helper = classIndex("net/kov/vm/ArrayClones", cf.name);
                const auto fill = findMethod(helper, "fill", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;");
                if (!fill) fail("the library's ArrayClones has no fill(Object, Object)");
                directCall(fill->first, fill->second, 2, true);
            } else if (q >= jop::kInvokeVirtual && q <= jop::kInvokeInterface) {
                MemberRef ref = cf.member(u16at(pc + 1));
                next = pc + (q == jop::kInvokeInterface ? 5 : 3);
                if (ref.owner[0] == '[') ref.owner = "java/lang/Object";  // the methods an array inherits
                if (isEnumValueOf(ref)) ref.descriptor = kEnumValuesValueOf;  // its class literal became the values
                const int owner = classIndex(ref.owner, cf.name);
                const auto target = findMethod(owner, ref.name, ref.descriptor);
                if (!target) fail("no method " + ref.owner + "." + ref.name + ref.descriptor + " in the translated set");
                const Method& callee = classes_[target->first].allMethods[static_cast<std::size_t>(target->second)];
                const std::uint32_t words = argumentWords(splitDescriptor(ref.descriptor)) + (q == jop::kInvokeStatic ? 0 : 1);
                if (q == jop::kInvokeInterface) {
                    // The call names an interface-method reference of the
                    // module and takes a call-cache slot of its own.
                    const auto key = std::make_pair(target->first, target->second);
                    const auto [ref, added] = interfaceRefs_.try_emplace(key, static_cast<int>(interfaceRefs_.size()));
                    (void)added;
                    const std::uint16_t slot = callCacheSlots_++;
                    e.insert(e.end(), {op::invoke_interface, 0, 0, lo(words), lo(slot), hi(slot)});
                    it.interfaceRefs.push_back({1, ref->second});
                } else if (q == jop::kInvokeStatic) {
                    if (!(callee.access & acc::kStatic)) fail(ref.name + " is not static");
                    directCall(target->first, target->second, words, true);
                } else if (q == jop::kInvokeSpecial || (callee.access & (acc::kPrivate | acc::kFinal)) ||
                           (classes_[target->first].java->access & acc::kFinal)) {
                    if (callee.access & acc::kAbstract) fail(ref.name + " has no code to call directly");
                    directCall(target->first, target->second, words, false);
                } else {
                    e.insert(e.end(), {op::invoke_virtual, 0xFF, 0xFF, lo(words)});
                    it.virtuals.push_back({1, {target->first, target->second}});
                }
            } else if (q == jop::kInvokeDynamic) {
                fail("invokedynamic (a lambda or method reference) has no form in the VM");
            } else if (q == jop::kNew) {
                const int cls = classIndex(cf.className(u16at(pc + 1)), cf.name);
                next = pc + 3;
                e.insert(e.end(), {op::new_object, lo(cls)});
            } else if (q == jop::kNewArray) {
                static const std::uint8_t kTypes[] = {1, 3, 11, 12, 2, 4, 5, 6};  // T_BOOLEAN..T_LONG
                const std::uint8_t t = b.at(pc + 1);
                if (t < 4 || t > 11) fail("newarray of type " + std::to_string(t));
                e.insert(e.end(), {op::new_array, kTypes[t - 4]});
                next = pc + 2;
            } else if (q == jop::kANewArray || q == jop::kMultiANewArray) {
                const std::string element = cf.className(u16at(pc + 1));
                const std::uint8_t given = q == jop::kMultiANewArray ? b.at(pc + 3) : 1;
                next = pc + (q == jop::kMultiANewArray ? 4 : 3);
                const std::string d = q == jop::kANewArray ? (element[0] == '[' ? "[" + element : "[L" + element + ";") : element;
                std::uint8_t dims = 0, type = 0;
                int cls = -1;
                arrayClass(d, dims, cls, type);
                if (dims == 1 && cls >= 0) e.insert(e.end(), {op::new_ref_array, lo(cls)});
                else if (cls >= 0) e.insert(e.end(), {op::new_multi_ref_array, lo(cls), given, dims});
                else e.insert(e.end(), {op::new_multi_array, given, dims, type});
            } else if (q == 190) {
                e.push_back(op::array_length);
            } else if (q == 191) {
                e.push_back(op::throw_);
            } else if (q == jop::kCheckCast || q == jop::kInstanceOf) {
                const std::string name = cf.className(u16at(pc + 1));
                next = pc + 3;
                const bool cast = q == jop::kCheckCast;
                if (name[0] != '[') {
                    e.insert(e.end(), {lo(cast ? op::check_cast : op::instance_of), lo(classIndex(name, cf.name))});
                } else {
                    std::uint8_t dims = 0, type = 0;
                    int cls = -1;
                    arrayClass(name, dims, cls, type);
                    if (cls >= 0) e.insert(e.end(), {lo(cast ? op::check_array_of : op::is_array_of), lo(cls), dims});
                    else e.insert(e.end(), {lo(cast ? op::check_prim_array : op::is_prim_array), dims, type});
                }
            } else if (q == 194 || q == 195) {
                e.push_back(q == 194 ? op::monitor_enter : op::monitor_exit);
            } else if (q == jop::kWide) {
                const std::uint8_t w = b.at(pc + 1);
                const std::uint16_t n = u16at(pc + 2);
                if (w == jop::kIinc) {
                    const std::uint16_t d = u16at(pc + 4);
                    e.insert(e.end(), {op::int_inc_wide, lo(n), hi(n), lo(d), hi(d)});
                    next = pc + 6;
                } else if (w >= 21 && w <= 25) {
                    local(false, w == 25 ? 1 : w == 22 || w == 24 ? 2 : 0, n);
                    next = pc + 4;
                } else if (w >= 54 && w <= 58) {
                    local(true, w == 58 ? 1 : w == 55 || w == 57 ? 2 : 0, n);
                    next = pc + 4;
                } else {
                    fail("wide form of opcode " + std::to_string(w));
                }
            } else {
                fail("opcode " + std::to_string(q) + " has no form in the VM");
            }
            items.push_back(std::move(it));
            pc = next;
        }
        if (!(m.access & acc::kStatic)) fuseThisFieldLoads(code, items);
        dropStoredNarrowing(code, items);
        dupStoredFloating(code, items);
        invertBranchesOverGotos(code, items);
        fuseInstanceTests(code, items);
        if (code.handlers.empty()) {
            rotateLoops(items, out.javaTypeMap);
            copySwitchHeads(items);
        }
        // More declared states than the compact header holds take the long one.
        if (out.javaTypeMap.size() > 3 && items[0].bytes[0] == op::enter_compact) items[0].bytes[0] = op::enter;
        layOut(c, m, items, out);
    }

    // javac tests a loop's condition at its head and jumps back there from
    // its end. When the head is a short run of plain instructions ending in
    // the branch that leaves the loop to just behind that jump, the jump
    // becomes a copy of the run and the inverted branch back to the body:
    // one instruction fewer on every turn. (Only in methods without
    // handlers, whose ranges the copy would leave.) The body's start, now
    // the target of a backward branch, declares the head's type state: the
    // run leaves the locals and the stack as it found them.
    static void rotateLoops(std::vector<Item>& items, std::vector<std::pair<std::uint32_t, ByteList>>& states) {
        constexpr std::size_t kMaxHead = 6;
        std::map<std::uint32_t, std::size_t> byPc;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].javaPc != 0xFFFFFFFF) byPc.emplace(items[i].javaPc, i);
        std::vector<Item> out;
        out.reserve(items.size());
        for (std::size_t g = 0; g < items.size(); ++g) {
            const Item& jump = items[g];
            std::optional<std::size_t> branch;
            if (jump.kind == Item::kGoto && jump.targets[0] < jump.javaPc && g + 1 < items.size()) {
                const auto head = byPc.find(jump.targets[0]);
                const std::size_t first = head == byPc.end() ? g : head->second;
                for (std::size_t k = first; k < g && k <= first + kMaxHead; ++k) {
                    const Item& it = items[k];
                    if (it.kind == Item::kBranch) {
                        if (it.targets[0] == items[g + 1].javaPc && k + 1 < g) branch = k;
                        break;
                    }
                    if (it.kind != Item::kPlain || !it.calls.empty() || !it.strings.empty() || !it.fields.empty() ||
                        !it.virtuals.empty() || !it.interfaceRefs.empty())
                        break;
                }
            }
            const auto headState = !branch ? states.end()
                                           : std::find_if(states.begin(), states.end(),
                                                          [&](const auto& st) { return st.first == jump.targets[0]; });
            if (headState == states.end()) {
                out.push_back(jump);
                continue;
            }
            const std::uint32_t body = items[*branch + 1].javaPc;
            if (std::none_of(states.begin(), states.end(), [&](const auto& st) { return st.first == body; })) {
                const ByteList list = headState->second;
                states.push_back({body, list});
            }
            for (std::size_t k = byPc.at(jump.targets[0]); k < *branch; ++k) {
                Item copy = items[k];
                copy.javaPc = k == byPc.at(jump.targets[0]) ? jump.javaPc : 0xFFFFFFFF;
                out.push_back(std::move(copy));
            }
            Item back = items[*branch];
            back.javaPc = 0xFFFFFFFF;
            std::swap(back.bytes[0], back.inverse);
            back.targets = {body};
            back.wide = false;
            out.push_back(std::move(back));
        }
        items = std::move(out);
        std::sort(states.begin(), states.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    // A loop around a switch, as an interpreter's dispatch loop is, ends
    // every case with a jump back to a head that computes the switch's value
    // (a few plain instructions) and switches. Each such jump becomes a copy
    // of the head and its switch: one instruction fewer on every turn. The
    // copy leaves the locals and the stack as the head does, and every switch
    // target declares its type state, so the states stay as they are. (Only
    // in methods without handlers, whose ranges the copy would leave; small
    // switches only, so that the code grows by a bounded amount.)
    static void copySwitchHeads(std::vector<Item>& items) {
        constexpr std::size_t kMaxHead = 6;
        constexpr std::uint32_t kMaxSwitchBytes = 72, kMaxAddedBytes = 4096;
        std::map<std::uint32_t, std::size_t> byPc;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].javaPc != 0xFFFFFFFF) byPc.emplace(items[i].javaPc, i);
        // The index of the switch that ends the short plain run at items[first], if any.
        const auto switchAfter = [&](std::size_t first) -> std::optional<std::size_t> {
            for (std::size_t k = first; k < items.size() && k <= first + kMaxHead; ++k) {
                const Item& it = items[k];
                if (it.kind == Item::kTableSwitch || it.kind == Item::kLookupSwitch) {
                    if (it.size() > kMaxSwitchBytes) return std::nullopt;
                    return k;
                }
                // Field reads copy with their patches; calls stay where they are.
                if (it.kind != Item::kPlain || !it.calls.empty() || !it.strings.empty() || !it.virtuals.empty() ||
                    !it.interfaceRefs.empty())
                    return std::nullopt;
            }
            return std::nullopt;
        };
        std::vector<Item> out;
        out.reserve(items.size());
        std::uint32_t added = 0;
        for (std::size_t g = 0; g < items.size(); ++g) {
            const Item& jump = items[g];
            const auto head = jump.kind == Item::kGoto && jump.targets[0] < jump.javaPc ? byPc.find(jump.targets[0]) : byPc.end();
            const auto last = head == byPc.end() ? std::nullopt : switchAfter(head->second);
            std::uint32_t bytes = 0;
            if (last)
                for (std::size_t k = head->second; k <= *last; ++k) bytes += items[k].size();
            if (!last || added + bytes > kMaxAddedBytes) {
                out.push_back(jump);
                continue;
            }
            added += bytes;
            for (std::size_t k = head->second; k <= *last; ++k) {
                Item copy = items[k];
                copy.javaPc = k == head->second ? jump.javaPc : 0xFFFFFFFF;
                out.push_back(std::move(copy));
            }
        }
        items = std::move(out);
    }

    // A load of local 0 followed by a one-word field load becomes the load
    // of a field of the object in local 0 (in an instance method, this),
    // unless something branches to the field load or a handler range or
    // declared type state begins or ends there.
    static void fuseThisFieldLoads(const Code& code, std::vector<Item>& items) {
        const std::set<std::uint32_t> boundaries = boundariesOf(code, items);
        std::vector<Item> fused;
        fused.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            Item& it = items[i];
            if (i + 1 < items.size() && it.kind == Item::kPlain && it.bytes == ByteList{op::load_ref_0}) {
                const Item& field = items[i + 1];
                if (field.kind == Item::kPlain && field.bytes.size() == 2 && field.bytes[0] == op::get_field &&
                    field.fields.size() == 1 && !boundaries.count(field.javaPc)) {
                    it.bytes = {op::get_this_field, field.bytes[1]};
                    it.fields = field.fields;
                    fused.push_back(std::move(it));
                    ++i;
                    continue;
                }
            }
            fused.push_back(std::move(it));
        }
        items = std::move(fused);
    }

    // One pass over the items: `merge(i, out)` either leaves items[i] as it
    // is (answering 0) or appends what takes the place of the items from i
    // on to `out` and answers how many it took.
    template <class Merge> static void rewriteItems(std::vector<Item>& items, Merge merge) {
        std::vector<Item> out;
        out.reserve(items.size());
        for (std::size_t i = 0; i < items.size();) {
            if (const std::size_t taken = merge(i, out)) {
                i += taken;
                continue;
            }
            out.push_back(std::move(items[i]));
            ++i;
        }
        items = std::move(out);
    }

    // The Java pcs that something else than the instruction before reaches
    // or names: branch and switch targets, handler ranges and handlers, and
    // declared type states. Instructions there cannot merge with the one
    // before them.
    static std::set<std::uint32_t> boundariesOf(const Code& code, const std::vector<Item>& items) {
        std::set<std::uint32_t> boundaries;
        for (const Item& it : items)
            if (it.kind != Item::kPlain) boundaries.insert(it.targets.begin(), it.targets.end());
        for (const ExceptionEntry& h : code.handlers) boundaries.insert({h.start, h.end, h.handler});
        for (const StackMapFrame& f : code.frames) boundaries.insert(f.pc);
        return boundaries;
    }

    // An array store keeps only the low 8 or 16 bits of its value, so a
    // narrowing to at least as many bits just before it changes nothing:
    // (char) before a char, short or byte store, (short) likewise, (byte)
    // before a byte store. The conversion is left without code; its pc
    // stays, now the store's place, for whatever branches to it.
    static void dropStoredNarrowing(const Code& code, std::vector<Item>& items) {
        const std::set<std::uint32_t> boundaries = boundariesOf(code, items);
        const auto plainOne = [](const Item& it, std::uint8_t opcode) {
            return it.kind == Item::kPlain && it.bytes == ByteList{opcode};
        };
        for (std::size_t i = 0; i + 1 < items.size(); ++i) {
            const Item& store = items[i + 1];
            if (boundaries.count(store.javaPc)) continue;
            const bool half = plainOne(store, op::store_half_elem) || plainOne(store, op::store_half_elem2);
            const bool byte = plainOne(store, op::store_byte_elem);
            if (((plainOne(items[i], op::int_to_char) || plainOne(items[i], op::int_to_short)) && (half || byte)) ||
                (plainOne(items[i], op::int_to_byte) && byte))
                items[i].bytes.clear();
        }
    }

    // A float or double stored into a local and loaded again at once is
    // duplicated before the store instead: the load and its typed prefix
    // leave, dup or dup2 (which keep the words' types) take their place.
    static void dupStoredFloating(const Code& code, std::vector<Item>& items) {
        const std::set<std::uint32_t> boundaries = boundariesOf(code, items);
        // The load of the local that a prefixed store writes, and the duplication its value takes.
        const auto loadOf = [](const ByteList& store) -> std::optional<std::pair<ByteList, std::uint8_t>> {
            if (store.size() < 2 || store[0] != op::nop2) return std::nullopt;
            ByteList load = store;
            const std::uint8_t s = store[1];
            if (s >= op::store_word_0 && s <= op::store_word_7) load[1] = static_cast<std::uint8_t>(op::load_word_0 + (s - op::store_word_0));
            else if (s == op::store_word) load[1] = op::load_word;
            else if (s == op::store_word_wide) load[1] = op::load_word_wide;
            else if (s == op::store_long) load[1] = op::load_long;
            else if (s == op::store_long_wide) load[1] = op::load_long_wide;
            else return std::nullopt;
            const bool two = s == op::store_long || s == op::store_long_wide;
            return std::make_pair(load, static_cast<std::uint8_t>(two ? op::dup2 : op::dup));
        };
        rewriteItems(items, [&](std::size_t i, std::vector<Item>& out) -> std::size_t {
            Item& it = items[i];
            if (i + 1 == items.size() || it.kind != Item::kPlain || items[i + 1].kind != Item::kPlain ||
                boundaries.count(items[i + 1].javaPc))
                return 0;
            const auto found = loadOf(it.bytes);
            if (!found || items[i + 1].bytes != found->first) return 0;
            it.bytes.insert(it.bytes.begin(), found->second);
            out.push_back(std::move(it));
            return 2;
        });
    }

    // javac's `if (c) continue;` and its kin branch over a goto: on the
    // inverted condition to the goto's target, the goto leaves (unless
    // something else reaches it).
    static void invertBranchesOverGotos(const Code& code, std::vector<Item>& items) {
        const std::set<std::uint32_t> boundaries = boundariesOf(code, items);
        rewriteItems(items, [&](std::size_t i, std::vector<Item>& out) -> std::size_t {
            Item& it = items[i];
            if (it.kind != Item::kBranch || i + 2 >= items.size() || items[i + 1].kind != Item::kGoto ||
                it.targets[0] != items[i + 2].javaPc || items[i + 1].javaPc == 0xFFFFFFFF ||
                boundaries.count(items[i + 1].javaPc))
                return 0;
            std::swap(it.bytes[0], it.inverse);
            it.targets = items[i + 1].targets;
            out.push_back(std::move(it));
            return 2;
        });
    }

    // javac's `if (o instanceof C)` tests and branches away on 0. The
    // instruction set's keep-or-branch test does both: it keeps the object
    // when it is an instance (a pop drops it) and pops it and branches
    // otherwise. Where the code behind loads the same local again and casts
    // it to C, as `if (o instanceof C) ((C) o)...` does, the kept object
    // serves instead.
    static void fuseInstanceTests(const Code& code, std::vector<Item>& items) {
        const std::set<std::uint32_t> boundaries = boundariesOf(code, items);
        const auto plain = [&](const Item& it) { return it.kind == Item::kPlain && !boundaries.count(it.javaPc); };
        const auto isRefLoad = [](const ByteList& b) {
            return (b.size() == 1 && b[0] >= op::load_ref_0 && b[0] <= op::load_ref_7) || (b.size() == 2 && b[0] == op::load_ref);
        };
        rewriteItems(items, [&](std::size_t i, std::vector<Item>& out) -> std::size_t {
            const Item& test = items[i];
            if (i + 1 == items.size() || !plain(test) || test.bytes.size() != 2 || test.bytes[0] != op::instance_of ||
                items[i + 1].kind != Item::kBranch || items[i + 1].bytes[0] != op::if_zero ||
                boundaries.count(items[i + 1].javaPc))
                return 0;
            Item fused;
            fused.kind = Item::kInstanceBranch;
            fused.javaPc = test.javaPc;
            fused.bytes = {op::if_not_instance, test.bytes[1]};
            fused.targets = items[i + 1].targets;
            const bool castAgain = !out.empty() && i + 3 < items.size() && out.back().kind == Item::kPlain &&
                                   isRefLoad(out.back().bytes) && plain(items[i + 2]) &&
                                   items[i + 2].bytes == out.back().bytes && plain(items[i + 3]) &&
                                   items[i + 3].bytes == ByteList{op::check_cast, test.bytes[1]};
            Item pop;
            pop.javaPc = items[i + 1].javaPc;
            pop.bytes = {op::pop};
            out.push_back(std::move(fused));
            if (!castAgain) out.push_back(std::move(pop));
            return castAgain ? 4 : 2;
        });
    }

    // Settles the branch forms, then writes the items into the method's code.
    void layOut(const ClassInfo& c, const Method& m, std::vector<Item>& items, MethodInfo& out) {
        const std::uint32_t javaEnd = static_cast<std::uint32_t>(m.code->bytes.size());
        std::map<std::uint32_t, std::uint32_t> at;  // Java pc -> local offset
        const auto place = [&]() {
            at.clear();
            std::uint32_t offset = 0;
            for (const Item& it : items) {
                if (it.javaPc != 0xFFFFFFFF) at[it.javaPc] = offset;
                offset += it.size();
            }
            at[javaEnd] = offset;
        };
        const auto target = [&](const Item& it, std::uint32_t javaPc) {
            const auto found = at.find(javaPc);
            if (found == at.end()) refuse(c, m, it.javaPc, "a branch into the middle of an instruction");
            return found->second;
        };
        for (bool changed = true; changed;) {
            changed = false;
            place();
            std::uint32_t offset = 0;
            for (Item& it : items) {
                if ((it.kind == Item::kBranch || it.kind == Item::kGoto) && !it.wide) {
                    const std::int64_t d = std::int64_t{target(it, it.targets[0])} - (offset + 1);
                    if (d < -128 || d > 127) {
                        it.wide = true;
                        changed = true;
                    }
                }
                offset += it.size();
            }
        }
        ByteList& code = out.form.code;
        const auto put16 = [&](std::int64_t v, const Item& it) {
            if (v < -32768 || v > 32767) refuse(c, m, it.javaPc, "a jump beyond 32 KiB");
            code.push_back(lo(static_cast<std::uint32_t>(v)));
            code.push_back(hi(static_cast<std::uint32_t>(v)));
        };
        for (const Item& it : items) {
            const auto base = static_cast<std::uint32_t>(code.size());
            switch (it.kind) {
            case Item::kPlain:
                code.insert(code.end(), it.bytes.begin(), it.bytes.end());
                for (const auto& [pos, what] : it.calls) out.calls.push_back({base + pos, what});
                for (const auto& [pos, what] : it.fields) out.fields.push_back({base + pos, what});
                for (const auto& [pos, what] : it.virtuals) out.virtuals.push_back({base + pos, what});
                for (const auto& [pos, text] : it.strings) out.strings.push_back({base + pos, text});
                for (const auto& [pos, ref] : it.interfaceRefs) out.interfaceRefs.push_back({base + pos, ref});
                break;
            case Item::kBranch:
                if (!it.wide) {
                    code.insert(code.end(), {it.bytes[0], static_cast<std::uint8_t>(target(it, it.targets[0]) - (base + 1))});
                } else {
                    // The inverted condition skips the far jump behind it.
                    code.insert(code.end(), {it.inverse, 4, op::goto_wide});
                    put16(std::int64_t{target(it, it.targets[0])} - (base + 3), it);
                }
                break;
            case Item::kInstanceBranch:
                code.insert(code.end(), it.bytes.begin(), it.bytes.end());
                put16(std::int64_t{target(it, it.targets[0])} - (base + 2), it);
                break;
            case Item::kGoto:
                if (!it.wide) {
                    code.insert(code.end(), {op::goto_, static_cast<std::uint8_t>(target(it, it.targets[0]) - (base + 1))});
                } else {
                    code.push_back(op::goto_wide);
                    put16(std::int64_t{target(it, it.targets[0])} - (base + 1), it);
                }
                break;
            case Item::kTableSwitch: {
                const auto count = static_cast<std::uint32_t>(it.targets.size());
                code.insert(code.end(), {op::table_switch, lo(count), hi(count)});
                for (int k = 0; k < 4; ++k) code.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(it.keys[0]) >> (8 * k)));
                for (std::uint32_t t : it.targets) put16(std::int64_t{target(it, t)} - static_cast<std::int64_t>(code.size()), it);
                break;
            }
            case Item::kLookupSwitch: {
                const auto n = static_cast<std::uint32_t>(it.keys.size());
                code.insert(code.end(), {op::lookup_switch, lo(n), hi(n)});
                for (std::uint32_t k = 0; k < n; ++k) {
                    for (int i = 0; i < 4; ++i) code.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(it.keys[k]) >> (8 * i)));
                    put16(std::int64_t{target(it, it.targets[k + 1])} - static_cast<std::int64_t>(code.size()), it);
                }
                put16(std::int64_t{target(it, it.targets[0])} - static_cast<std::int64_t>(code.size()), it);
                break;
            }
            }
        }
        // The writer gives a body of more than 253 bytes the long header,
        // whose entry instruction is enter.
        if (code[0] == op::enter_compact && code.size() + 2 > 0xFF) code[0] = op::enter;
        for (const ExceptionEntry& h : m.code->handlers) {
            MethodInfo::LocalHandler l{};
            const auto start = at.find(h.start), end = at.find(h.end), handler = at.find(h.handler);
            if (start == at.end() || end == at.end() || handler == at.end()) refuse(c, m, h.start, "a handler range off the instructions");
            l.start = start->second;
            l.end = end->second;
            l.handler = handler->second;
            l.catchClass = h.catchType.empty() ? -1 : classIndex(h.catchType, c.java->name);
            out.handlers.push_back(l);
        }
        out.form.handlers.resize(out.handlers.size());  // filled once the method is placed
        for (const auto& [javaPc, list] : out.javaTypeMap) {
            const auto found = at.find(javaPc);
            if (found == at.end() || javaPc == javaEnd) refuse(c, m, javaPc, "a stack-map frame off the instructions");
            out.form.typeMap.push_back({static_cast<std::uint16_t>(found->second), list});
        }
    }

    UnlinkedModuleSpec moduleSpec() const {
        UnlinkedModuleSpec s;
        s.codFileVersion = 78;
        s.name = moduleName_;
        s.version = "1.0";
        s.staticSlots = staticSlots_;
        for (const ClassInfo& c : classes_) {
            ClassSpec k;
            k.package = c.package;
            k.name = c.simple;
            if (c.super >= 0) {
                k.superSlot = 0;
                k.superClass = static_cast<std::uint8_t>(c.super);
            }
            // Class flags: bit 0 public, bit 3 final, bit 4 abstract, bit 5 interface.
            if (c.java->access & acc::kPublic) k.flags |= 1u << 0;
            if (c.java->access & acc::kFinal) k.flags |= 1u << 3;
            if (c.java->access & acc::kInterface) k.flags |= (1u << 5) | (1u << 4);
            else if (c.java->access & acc::kAbstract) k.flags |= 1u << 4;
            for (const std::string& i : c.java->interfaces) k.interfaces.push_back({0, lo(classIndex(i, c.java->name))});
            for (const Field& f : c.java->fields) {
                std::vector<TypeEntry> entries;
                typeEntries(f.descriptor, entries, c.java->name);
                if (f.access & acc::kStatic) {
                    const std::uint16_t slot = c.staticSlots.at(f.name);
                        k.statics.push_back({f.name, encodeTypeList(entries), slot, fieldFlags(f.access)});
                    if (f.constantValue) {
                        const Constant& v = c.java->pool.at(*f.constantValue);
                        if (v.tag == cp::kString) s.staticStrings.push_back({slot, c.java->utf8(v.a)});
                        else if (v.tag == cp::kLong || v.tag == cp::kDouble) {
                            s.staticValues.push_back({slot, static_cast<std::uint32_t>(v.value)});
                            s.staticValues.push_back({static_cast<std::uint16_t>(slot + 1), static_cast<std::uint32_t>(v.value >> 32)});
                        } else {
                            s.staticValues.push_back({slot, static_cast<std::uint32_t>(v.value)});
                        }
                    }
                } else {
                    k.fields.push_back({f.name, encodeTypeList(entries), fieldFlags(f.access)});
                }
            }
            for (const MethodInfo& m : c.methods) k.methods.push_back(m.form);
            s.classes.push_back(std::move(k));
            s.classRefs.push_back({0, c.package, c.simple, 0, static_cast<std::uint8_t>(c.index)});
        }
        s.stringConstants.assign(strings_.begin(), strings_.end());
        s.callCacheSlots = callCacheSlots_;
        s.interfaceMethodRefs.resize(interfaceRefs_.size());
        for (const auto& [method, index] : interfaceRefs_) {
            const MethodSpec& target = classes_[static_cast<std::size_t>(method.first)].methods[static_cast<std::size_t>(method.second)].form;
            s.interfaceMethodRefs[static_cast<std::size_t>(index)] = {0, lo(method.first), target.name, target.parameters, target.returnType};
        }
        // Entry point 0 names main by its name and its type list, as the
        // start-up resolves it: main(String[]).
        const int main = classIndex(mainClass_, "the command line");
        s.entryPoints[0] = {main, "main", typeList({"[Ljava/lang/String;"}, -1, mainClass_)};
        return s;
    }

    // Where the writer puts each method (its layout rule: a compact 9-byte
    // header when every count fits, else 14 bytes; handlers behind the code).
    void placeMethods() {
        std::uint32_t at = 0;
        for (ClassInfo& c : classes_) {
            for (MethodInfo& m : c.methods) {
                const MethodSpec& s = m.form;
                const std::size_t body = s.nativeOpcode ? 4 : s.code.size();
                const std::uint8_t first = s.nativeOpcode ? s.nativeOpcode : body ? s.code[0] : 0;
                const bool compact = s.locals <= 3 && s.args <= 3 && s.stack <= 3 && s.flags <= 0xFF &&
                                     body + 2 <= 0xFF && body > 0 && first > 1 && s.typeMap.size() <= 3;
                at += 4 * static_cast<std::uint32_t>(s.typeMap.size());  // the type-map entries before the header
                m.codeOffset = at + (compact ? 9 : 14);
                at = m.codeOffset + static_cast<std::uint32_t>(body);
                if (!s.handlers.empty()) at += 8 * static_cast<std::uint32_t>(s.handlers.size() + 1);
            }
        }
    }

    void fillSites(UnlinkedModuleSpec& draft) {
        std::map<std::pair<int, int>, std::vector<std::uint16_t>> fieldSites, virtualSites;
        for (std::size_t ci = 0; ci < classes_.size(); ++ci) {
            ClassInfo& c = classes_[ci];
            for (std::size_t mi = 0; mi < c.methods.size(); ++mi) {
                MethodInfo& m = c.methods[mi];
                ByteList& code = draft.classes[ci].methods[mi].code;
                for (const auto& [pos, target] : m.calls) {
                    const std::uint32_t offset = classes_[target.first].methods[target.second].codeOffset;
                    code[pos] = lo(offset);
                    code[pos + 1] = hi(offset);
                }
                for (const auto& [pos, field] : m.fields) fieldSites[field].push_back(static_cast<std::uint16_t>(m.codeOffset + pos));
                for (const auto& [pos, method] : m.virtuals) virtualSites[method].push_back(static_cast<std::uint16_t>(m.codeOffset + pos));
                auto& handlers = draft.classes[ci].methods[mi].handlers;
                for (std::size_t h = 0; h < m.handlers.size(); ++h) {
                    const auto& l = m.handlers[h];
                    handlers[h].start = static_cast<std::uint16_t>(m.codeOffset + l.start);
                    handlers[h].end = static_cast<std::uint16_t>(m.codeOffset + l.end);
                    handlers[h].handler = static_cast<std::uint16_t>(m.codeOffset + l.handler);
                    handlers[h].slot = l.catchClass < 0 ? 255 : 0;
                    handlers[h].classIndex = l.catchClass < 0 ? 0 : lo(l.catchClass);
                }
            }
        }
        for (auto& [field, sites] : fieldSites) {
            std::sort(sites.begin(), sites.end());
            draft.fixup(Fixups::kOwnClassField).push_back({0, "", {}, lo(field.first), lo(field.second), sites});
        }
        for (auto& [method, sites] : virtualSites) {
            std::sort(sites.begin(), sites.end());
            const MethodSpec& target = draft.classes[method.first].methods[method.second];
            draft.fixup(Fixups::kVirtualMethod).push_back({static_cast<std::uint16_t>(method.first), target.name, target.parameters, 0, 0, sites});
        }
    }

    void fillStrings(UnlinkedModuleSpec& draft, const UnlinkedModule& first) {
        const std::map<std::string, std::uint16_t>& constants = first.constants;
        const std::uint32_t interfaceRefsAt = first.data.at(16) | (std::uint32_t{first.data.at(17)} << 8);
        for (std::size_t ci = 0; ci < classes_.size(); ++ci)
            for (std::size_t mi = 0; mi < classes_[ci].methods.size(); ++mi) {
                ByteList& code = draft.classes[ci].methods[mi].code;
                for (const auto& [pos, ref] : classes_[ci].methods[mi].interfaceRefs) {
                    const std::uint32_t at = interfaceRefsAt + 8 * static_cast<std::uint32_t>(ref);
                    code[pos] = lo(at);
                    code[pos + 1] = hi(at);
                }
                for (const auto& [pos, text] : classes_[ci].methods[mi].strings) {
                    ByteList& code = draft.classes[ci].methods[mi].code;
                    const std::uint16_t offset = constants.at(text);
                    code[pos] = lo(offset);
                    code[pos + 1] = hi(offset);
                }
            }
    }

    const MethodInfo& mainMethod() const {
        const ClassInfo& c = classes_[static_cast<std::size_t>(classIndex(mainClass_, "the command line"))];
        for (const MethodInfo& m : c.methods)
            if (m.java->name == "main" && m.java->descriptor == "([Ljava/lang/String;)V" && (m.java->access & acc::kStatic)) return m;
        throw TranslateError("class " + mainClass_ + " has no static main(String[])");
    }

    std::string moduleName_, mainClass_;
    std::vector<ClassInfo> classes_;
    std::map<std::string, int> byName_;
    std::uint16_t staticSlots_ = 0;
    std::set<std::string> strings_;
    std::map<std::pair<int, int>, int> interfaceRefs_;
    std::uint16_t callCacheSlots_ = 0;
};

} // namespace

Translation translateClasses(const std::vector<ClassFile>& classes, const std::string& moduleName,
                             const std::string& mainClass) {
    return Translator(classes, moduleName, mainClass).run();
}

} // namespace tarnel::tools::javatrans
