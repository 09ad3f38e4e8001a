#include "tools/javatrans/ClassFile.h"

#include "platform/ByteReader.h"

namespace tarnel::tools::javatrans {

namespace {

// Big-endian reads over the bounded little-endian reader.
class Reader {
public:
    Reader(const std::vector<std::uint8_t>& bytes, const std::string& origin) : r_(bytes.data(), bytes.size()), origin_(origin) {}

    std::uint8_t u8() { return need(r_.u8()); }
    std::uint16_t u16() { return __builtin_bswap16(need(r_.u16())); }
    std::uint32_t u32() { return __builtin_bswap32(need(r_.u32())); }
    std::vector<std::uint8_t> bytes(std::uint32_t n) {
        const auto span = need(r_.bytes(n));
        return {span.begin(), span.end()};
    }
    void skip(std::uint32_t n) {
        if (!r_.skip(n)) fail();
    }
    [[noreturn]] void fail() const { throw ClassFileError(origin_ + ": the class file ends early"); }

private:
    template <class T>
    T need(std::optional<T> v) const {
        if (!v) fail();
        return *v;
    }
    platform::ByteReader r_;
    const std::string& origin_;
};

} // namespace

const Constant& ClassFile::constant(std::uint16_t index, std::uint8_t tag) const {
    if (index == 0 || index >= pool.size() || pool[index].tag != tag)
        throw ClassFileError(name + ": constant " + std::to_string(index) + " is not of kind " + std::to_string(tag));
    return pool[index];
}

MemberRef ClassFile::member(std::uint16_t index) const {
    if (index == 0 || index >= pool.size()) throw ClassFileError(name + ": no member reference " + std::to_string(index));
    const Constant& ref = pool[index];
    if (ref.tag != cp::kFieldref && ref.tag != cp::kMethodref && ref.tag != cp::kInterfaceMethodref)
        throw ClassFileError(name + ": constant " + std::to_string(index) + " is not a member reference");
    const Constant& nt = constant(ref.b, cp::kNameAndType);
    return {className(ref.a), utf8(nt.a), utf8(nt.b)};
}

ClassFile parseClassFile(const std::vector<std::uint8_t>& bytes, const std::string& origin) {
    Reader r(bytes, origin);
    if (r.u32() != 0xCAFEBABE) throw ClassFileError(origin + ": not a class file");
    ClassFile c;
    r.u16();
    c.major = r.u16();
    if (c.major > 52) throw ClassFileError(origin + ": class-file version " + std::to_string(c.major) + " is above 52");
    const std::uint16_t count = r.u16();
    c.pool.resize(count);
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
    if (const std::uint16_t super = r.u16()) c.superName = c.className(super);
    for (std::uint16_t n = r.u16(); n > 0; --n) c.interfaces.push_back(c.className(r.u16()));
    const auto skipAttributes = [&r]() {
        for (std::uint16_t n = r.u16(); n > 0; --n) {
            r.u16();
            r.skip(r.u32());
        }
    };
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
                if (const std::uint16_t type = r.u16()) entry.catchType = c.className(type);
                code.handlers.push_back(entry);
            }
            skipAttributes();
            m.code = std::move(code);
        }
        c.methods.push_back(std::move(m));
    }
    return c;
}

} // namespace tarnel::tools::javatrans
