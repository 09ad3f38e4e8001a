// ClassFile: what the translator reads of a Java class file (version 52 and
// below): the constant pool, the class's names and flags, its
// fields with their constant values, and its methods with their code and
// exception tables. Class files are big-endian; every read goes through the
// project's bounded reader, and a file that ends early or names a constant
// of the wrong kind throws ClassFileError naming the file.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel::tools::javatrans {

class ClassFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace acc {
inline constexpr std::uint16_t kPublic = 0x0001, kPrivate = 0x0002, kProtected = 0x0004, kStatic = 0x0008,
                               kFinal = 0x0010, kSynchronized = 0x0020, kNative = 0x0100, kInterface = 0x0200,
                               kAbstract = 0x0400, kBridge = 0x0040;
}

// Constant-pool tags.
namespace cp {
inline constexpr std::uint8_t kUtf8 = 1, kInteger = 3, kFloat = 4, kLong = 5, kDouble = 6, kClass = 7, kString = 8,
                              kFieldref = 9, kMethodref = 10, kInterfaceMethodref = 11, kNameAndType = 12,
                              kMethodHandle = 15, kMethodType = 16, kInvokeDynamic = 18;
}

struct Constant {
    std::uint8_t tag = 0;
    std::string text;           // Utf8
    std::uint64_t value = 0;    // Integer, Float (bits), Long, Double (bits)
    std::uint16_t a = 0, b = 0; // indexes: Class/String a; refs a=class b=nameAndType; NameAndType a=name b=type
};

struct MemberRef {
    std::string owner, name, descriptor;
};

struct ExceptionEntry {
    std::uint16_t start = 0, end = 0, handler = 0;
    std::string catchType;  // empty: any
};

// A verification type of a stack-map frame.
namespace vt {
inline constexpr std::uint8_t kTop = 0, kInteger = 1, kFloat = 2, kDouble = 3, kLong = 4, kNull = 5,
                              kUninitializedThis = 6, kObject = 7, kUninitialized = 8;
}
struct VerificationType {
    std::uint8_t tag = vt::kTop;
    std::string className;     // Object: internal name or array descriptor
    std::uint16_t newPc = 0;   // Uninitialized: the pc of its new
};
// A stack-map frame in full: the locals (a long or double is one entry)
// and the operand stack at `pc`.
struct StackMapFrame {
    std::uint16_t pc = 0;
    std::vector<VerificationType> locals, stack;
};

struct Code {
    std::uint16_t maxStack = 0, maxLocals = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<ExceptionEntry> handlers;
    std::vector<StackMapFrame> frames;  // from the StackMapTable attribute
};

struct Field {
    std::uint16_t access = 0;
    std::string name, descriptor;
    std::optional<std::uint16_t> constantValue;  // constant-pool index
};

struct Method {
    std::uint16_t access = 0;
    std::string name, descriptor;
    std::optional<Code> code;
};

struct ClassFile {
    std::uint16_t major = 0;
    std::uint16_t access = 0;
    std::string name, superName;  // internal form: java/lang/Object; no super for Object
    std::vector<std::string> interfaces;
    std::vector<Constant> pool;
    std::vector<Field> fields;
    std::vector<Method> methods;

    const Constant& constant(std::uint16_t index, std::uint8_t tag) const;
    const std::string& utf8(std::uint16_t index) const { return constant(index, cp::kUtf8).text; }
    const std::string& className(std::uint16_t index) const { return utf8(constant(index, cp::kClass).a); }
    // A field, method or interface-method reference.
    MemberRef member(std::uint16_t index) const;
};

// Parses the bytes of a class file; `origin` names it in errors.
ClassFile parseClassFile(const std::vector<std::uint8_t>& bytes, const std::string& origin);

} // namespace tarnel::tools::javatrans
