// MemberAccess: the rule that decides whether code of one class may reach a
// member (field, method, constructor) declared by another class. The
// bytecode verifier applies it to every field and method an instruction
// names; the object services apply it when a native creates an instance on
// behalf of the calling method. The rule itself is here once; each user
// answers the three questions about classes it asks, from its own view of
// the loaded modules.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

// What the rule asks about classes (32-bit class references: module index
// << 16 | class index).
class MemberAccessClasses {
public:
    // Whether the two classes' package names are the same stored text.
    virtual bool samePackage(std::uint32_t a, std::uint32_t b) = 0;
    // Whether class `sub` is class `of` or a subclass of it.
    virtual bool isSubclass(std::uint32_t sub, std::uint32_t of) = 0;
    // The private exception: both classes carry class flag bit 9 and the
    // declaring class's module is a sibling of the accessing module.
    virtual bool privateSiblings(std::uint32_t accessing, std::uint32_t declaring) = 0;

protected:
    ~MemberAccessClasses() = default;
};

// Access bits of members (methods, fields and constructors).
namespace maccess {
inline constexpr std::uint16_t kPublic = 1u << 0;
inline constexpr std::uint16_t kPrivate = 1u << 1;
inline constexpr std::uint16_t kProtected = 1u << 2;
inline constexpr std::uint16_t kFinal = 1u << 3;
} // namespace maccess

struct MemberAccessQuery {
    bool write = false;          // a write: a final member is then treated like a private one
    std::uint16_t flags = 0;     // the member's access bits
    std::uint32_t accessing = 0; // the class whose code reaches the member
    std::uint32_t declaring = 0; // the class that declares it
    std::uint32_t object = 0xFFFF00FF; // the class of the accessed object, 0xFFFF00FF when not given
};

// Public members are reachable; private ones (and final ones for a write)
// only from the declaring class, unless the private exception applies; any
// other member from the same package, and a protected one also from a
// subclass of the declaring class, when the accessed object (if given) is
// of the accessing class or a subclass of it.
bool vmVerifyAccess(MemberAccessClasses& classes, const MemberAccessQuery& q);

} // namespace tarnel::jvm
