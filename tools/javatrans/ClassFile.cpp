/*
 * Turns the bytes of a Java class file into a ClassFile whose names are resolved to text, and
 * throws ClassFileError on input it can't take. parseClassFile runs once from front to back
 * through a Reader: the constant pool comes first, because the class, field, method and attribute
 * names after it are indexes into that pool. Control then passes to readFrames for a method's
 * stack maps; it starts from entryLocals and so needs the class name, superclass, method name,
 * access flags and descriptor already filled in. member resolves a reference constant later, from
 * the finished pool.
 */
#include "tools/javatrans/ClassFile.h"

#include "platform/ByteReader.h"

namespace tarnel::tools::javatrans {

namespace {

// Big-endian reads over the bounded little-endian reader.
class Reader {
public:
    // The origin is held by reference and the byte reader gets only a pointer and a size, so both
    // arguments must outlive the Reader.
    Reader(const std::vector<std::uint8_t>& bytes, const std::string& origin) : r_(bytes.data(), bytes.size()), origin_(origin) {}

    std::uint8_t u8() { return need(r_.u8()); }
    // The bytes 12 34 come back from the inner reader as 0x3412, and the swap makes them 0x1234.
    std::uint16_t u16() { return __builtin_bswap16(need(r_.u16())); }
    std::uint32_t u32() { return __builtin_bswap32(need(r_.u32())); }
    // Copies the span, so what the parser keeps does not point into the input.
    std::vector<std::uint8_t> bytes(std::uint32_t n) {
        const auto span = need(r_.bytes(n));
        return {span.begin(), span.end()};
    }
    void skip(std::uint32_t n) {
        if (!r_.skip(n)) fail();
    }
    [[noreturn]] void fail() const { throw ClassFileError(origin_ + ": the class file ends early"); }

private:
    // Turns an empty result into the exception, so callers can chain reads without testing each
    // one.
    template <class T>
    T need(std::optional<T> v) const {
        if (!v) fail();
        return *v;
    }
    platform::ByteReader r_;
    const std::string& origin_;
};

} // namespace

// Index 0 names no entry in a class file's pool. Checking the tag here lets callers use the fields
// that belong to that kind without a test of their own.
const Constant& ClassFile::constant(std::uint16_t index, std::uint8_t tag) const {
    if (index == 0 || index >= pool.size() || pool[index].tag != tag)
        throw ClassFileError(name + ": constant " + std::to_string(index) + " is not of kind " + std::to_string(tag));
    return pool[index];
}

// Follows two steps: the reference's a is the class and its b a name-and-type entry, whose a and b
// are the name and the descriptor. Three kinds of reference are accepted, so the tag is tested
// here and not through constant(), which takes one.
MemberRef ClassFile::member(std::uint16_t index) const {
    if (index == 0 || index >= pool.size()) throw ClassFileError(name + ": no member reference " + std::to_string(index));
    const Constant& ref = pool[index];
    if (ref.tag != cp::kFieldref && ref.tag != cp::kMethodref && ref.tag != cp::kInterfaceMethodref)
        throw ClassFileError(name + ": constant " + std::to_string(index) + " is not a member reference");
    const Constant& nt = constant(ref.b, cp::kNameAndType);
    return {className(ref.a), utf8(nt.a), utf8(nt.b)};
}

namespace {

VerificationType readVerificationType(Reader& r, const ClassFile& c, const std::string& origin) {
    VerificationType t;
    t.tag = r.u8();
    // Only these two tags are followed by a two-byte operand; reading one for another tag would
    // put every later read out of step.
    if (t.tag == vt::kObject) t.className = c.className(r.u16());
    else if (t.tag == vt::kUninitialized) t.newPc = r.u16();
    else if (t.tag > vt::kUninitialized) throw ClassFileError(origin + ": unknown verification type " + std::to_string(t.tag));
    return t;
}

// The locals on entry: the receiver (uninitialised in a constructor other
// than Object's), then one entry per argument.
std::vector<VerificationType> entryLocals(const ClassFile& c, const Method& m) {
    // A long or double is one entry here although it fills two local slots. Frames count the same
    // way, so the chop and append steps in readFrames work on whole values.
    std::vector<VerificationType> locals;
    if (!(m.access & acc::kStatic)) {
        if (m.name == "<init>" && !c.superName.empty()) locals.push_back({vt::kUninitializedThis, "", 0});
        else locals.push_back({vt::kObject, c.name, 0});
    }
    // For "(I[JLjava/lang/String;)V" this gives an integer, the object "[J" and the object
    // "java/lang/String". An array keeps its whole descriptor as its class name, while a plain
    // class loses the L and the semicolon.
    for (std::size_t i = 1; i < m.descriptor.size() && m.descriptor[i] != ')'; ++i) {
        const std::size_t start = i;
        while (m.descriptor[i] == '[') ++i;
        if (m.descriptor[i] == 'L') i = m.descriptor.find(';', i);
        // A class name with no closing semicolon ends the walk, before i is used in the substr
        // lengths below.
        if (i == std::string::npos) break;
        const char k = m.descriptor[start];
        if (k == '[') locals.push_back({vt::kObject, m.descriptor.substr(start, i + 1 - start), 0});
        else if (k == 'L') locals.push_back({vt::kObject, m.descriptor.substr(start + 1, i - start - 1), 0});
        else if (k == 'J') locals.push_back({vt::kLong, "", 0});
        else if (k == 'D') locals.push_back({vt::kDouble, "", 0});
        else if (k == 'F') locals.push_back({vt::kFloat, "", 0});
        else locals.push_back({vt::kInteger, "", 0});
    }
    return locals;
}

// The frames of a StackMapTable attribute, each made whole from the one
// before it (the first from the method's entry locals).
std::vector<StackMapFrame> readFrames(Reader& r, const ClassFile& c, const Method& m, const std::string& origin) {
    std::vector<StackMapFrame> frames;
    StackMapFrame last;
    last.locals = entryLocals(c, m);
    std::uint32_t pc = 0;
    for (std::uint16_t n = r.u16(); n > 0; --n) {
        const std::uint8_t type = r.u8();
        StackMapFrame f;
        // Only the locals carry over. The stack starts empty, and the forms that have stack
        // entries add them.
        f.locals = last.locals;
        std::uint32_t delta = 0;
        if (type < 64) {
            delta = type;
        } else if (type < 128) {
            delta = type - 64u;
            f.stack.push_back(readVerificationType(r, c, origin));
        } else if (type < 247) {
            throw ClassFileError(origin + ": unknown stack-map frame type " + std::to_string(type));
        } else if (type == 247) {
            delta = r.u16();
            f.stack.push_back(readVerificationType(r, c, origin));
        } else if (type < 251) {
            delta = r.u16();
            // Type 250 drops the last local, 248 the last three.
            const std::size_t chop = 251u - type;
            if (chop > f.locals.size()) throw ClassFileError(origin + ": a stack-map frame drops more locals than there are");
            f.locals.resize(f.locals.size() - chop);
        } else if (type == 251) {
            delta = r.u16();
        } else if (type < 255) {
            delta = r.u16();
            // Type 252 adds one local, 254 three.
            for (unsigned k = 0; k < type - 251u; ++k) f.locals.push_back(readVerificationType(r, c, origin));
        } else {
            delta = r.u16();
            f.locals.clear();
            for (std::uint16_t k = r.u16(); k > 0; --k) f.locals.push_back(readVerificationType(r, c, origin));
            for (std::uint16_t k = r.u16(); k > 0; --k) f.stack.push_back(readVerificationType(r, c, origin));
        }
        // The first delta is the offset itself; later ones are stored one too small, so two frames
        // can't share an offset. Types 5 and then 70 give offsets 5 and 5 + 6 + 1 = 12.
        pc = frames.empty() ? delta : pc + delta + 1;
        // Tested in 32 bits, before the narrowing below could wrap the offset.
        if (pc > 0xFFFF) throw ClassFileError(origin + ": a stack-map frame beyond the code");
        f.pc = static_cast<std::uint16_t>(pc);
        frames.push_back(f);
        last = std::move(f);
    }
    return frames;
}

} // namespace

// Reading stops after the methods, so the attributes of the class itself are not looked at.
ClassFile parseClassFile(const std::vector<std::uint8_t>& bytes, const std::string& origin) {
    Reader r(bytes, origin);
    if (r.u32() != 0xCAFEBABE) throw ClassFileError(origin + ": not a class file");
    ClassFile c;
    // The minor version is read only to move past it.
    r.u16();
    c.major = r.u16();
    if (c.major > 52) throw ClassFileError(origin + ": class-file version " + std::to_string(c.major) + " is above 52");
    const std::uint16_t count = r.u16();
    c.pool.resize(count);
    // Entries are numbered from 1. They may refer to later ones, so indexes are stored here
    // unresolved.
    for (std::uint16_t i = 1; i < count; ++i) {
        Constant& k = c.pool[i];
        k.tag = r.u8();
        switch (k.tag) {
        case cp::kUtf8: {
            const std::vector<std::uint8_t> text = r.bytes(r.u16());
            k.text.assign(text.begin(), text.end());
            break;
        }
        case cp::kInteger:
        case cp::kFloat: k.value = r.u32(); break;
        case cp::kLong:
        case cp::kDouble:
            // The high word comes first in the file. Two statements fix the order of the reads,
            // which operands of a single | would not.
            k.value = std::uint64_t{r.u32()} << 32;
            k.value |= r.u32();
            ++i;  // takes two entries
            break;
        case cp::kClass:
        case cp::kString:
        case cp::kMethodType: k.a = r.u16(); break;
        case cp::kFieldref:
        case cp::kMethodref:
        case cp::kInterfaceMethodref:
        case cp::kNameAndType:
        case cp::kInvokeDynamic:
            k.a = r.u16();
            k.b = r.u16();
            break;
        case cp::kMethodHandle:
            k.a = r.u8();
            k.b = r.u16();
            break;
        default: throw ClassFileError(origin + ": unknown constant kind " + std::to_string(k.tag));
        }
    }
    c.access = r.u16();
    c.name = c.className(r.u16());
    // Index 0 means no superclass, as in Object; entryLocals relies on the name then being empty.
    if (const std::uint16_t super = r.u16()) c.superName = c.className(super);
    for (std::uint16_t n = r.u16(); n > 0; --n) c.interfaces.push_back(c.className(r.u16()));
    for (std::uint16_t n = r.u16(); n > 0; --n) {
        Field f;
        f.access = r.u16();
        f.name = c.utf8(r.u16());
        f.descriptor = c.utf8(r.u16());
        for (std::uint16_t a = r.u16(); a > 0; --a) {
            const std::string& attribute = c.utf8(r.u16());
            const std::uint32_t length = r.u32();
            if (attribute == "ConstantValue" && length == 2) f.constantValue = r.u16();
            else r.skip(length);
        }
        c.fields.push_back(std::move(f));
    }
    for (std::uint16_t n = r.u16(); n > 0; --n) {
        Method m;
        m.access = r.u16();
        m.name = c.utf8(r.u16());
        m.descriptor = c.utf8(r.u16());
        for (std::uint16_t a = r.u16(); a > 0; --a) {
            const std::string& attribute = c.utf8(r.u16());
            const std::uint32_t length = r.u32();
            if (attribute != "Code") {
                r.skip(length);
                continue;
            }
            Code code;
            code.maxStack = r.u16();
            code.maxLocals = r.u16();
            code.bytes = r.bytes(r.u32());
            for (std::uint16_t e = r.u16(); e > 0; --e) {
                ExceptionEntry entry;
                entry.start = r.u16();
                entry.end = r.u16();
                entry.handler = r.u16();
                // Type 0 marks a handler for every exception, and catchType is then left as
                // constructed.
                if (const std::uint16_t type = r.u16()) entry.catchType = c.className(type);
                code.handlers.push_back(entry);
            }
            for (std::uint16_t n = r.u16(); n > 0; --n) {
                const std::string& codeAttribute = c.utf8(r.u16());
                const std::uint32_t size = r.u32();
                // Other attributes are passed over by their size, which keeps the reader at the
                // start of the next one.
                if (codeAttribute != "StackMapTable") {
                    r.skip(size);
                    continue;
                }
                code.frames = readFrames(r, c, m, origin);
            }
            m.code = std::move(code);
        }
        c.methods.push_back(std::move(m));
    }
    return c;
}

} // namespace tarnel::tools::javatrans
