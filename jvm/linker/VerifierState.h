// VerifierState: the inside of a VerifierContext, shared by the driver
// (Verifier.cpp) and the method walk (VerifierWalk.cpp).
#pragma once

#include "jvm/linker/Verifier.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarnel::jvm {

// The failure exit: thrown by `fail`, caught only by `vmVerifyModule`.
struct VerifyFailure {
    int number;
};

// A method header as the verifier reads it.
struct VerifierMethodHeader {
    std::uint16_t codeOffset = 0;   // first byte of the bytecode (module code offset)
    std::uint16_t headerOffset = 0; // where the header starts
    bool longForm = false;
    std::uint16_t name = 0, params = 0, returnType = 0;
    std::uint16_t codeLength = 0;
    std::uint16_t flags = 0;
    std::uint16_t locals = 0, paramWords = 0, maxStack = 0;
    std::uint8_t typeMapCount = 0;
};

namespace mflag {
inline constexpr std::uint16_t kPublic = 1, kPrivate = 2, kProtected = 4, kFinal = 8, kStatic = 16, kNoCode = 32,
                               kHandlers = 64, kConstructor = 128, kClassInit = 256;
}
namespace cflag {
inline constexpr std::uint16_t kPublic = 1, kFinal = 8, kAbstract = 16, kInterface = 32, kLenient = 64,
                               kSiblingPrivate = 512;
}

struct Handler {
    std::uint16_t start, end, target, catchClass;
};

// Type states come from a pool: chunks of about 8 KB carved into states of
// the module's maximum slot count, handed out zeroed from a free list.
class TypeStatePool {
public:
    void reset(std::size_t slots) { slots_ = slots < 1 ? 1 : slots; chunks_.clear(); free_.clear(); }
    std::size_t slots() const { return slots_; }
    bool needsChunk() const { return free_.empty(); }
    void addChunk();
    TypeValue* take();
    void give(TypeValue* state) { free_.push_back(state); }
    void clear() { chunks_.clear(); free_.clear(); }

private:
    std::size_t slots_ = 1;
    std::vector<std::unique_ptr<TypeValue[]>> chunks_;
    std::vector<TypeValue*> free_;
};

class VerifierState {
public:
    VerifierState(VerifierModule& module, bool link) : module_(module), link_(link) {}

    int run();

    // ---- failure and memory ----
    [[noreturn]] void fail(int number) const { throw VerifyFailure{number}; }
    [[noreturn]] void outOfMemory(int number);
    // Called around every allocation: may fail it, then re-derives the blocks.
    void beforeAllocation(int number);
    void afterAllocation() { refetchBlocks(); }
    void refetchBlocks();

    // ---- reads from the code block (module code offsets) ----
    std::size_t codeSize() const { return codeSize_; }
    std::uint8_t codeByte(std::size_t offset) const;
    std::uint16_t codeU16(std::size_t offset) const { return std::uint16_t(codeByte(offset) | codeByte(offset + 1) << 8); }
    std::uint32_t codeU32(std::size_t offset) const { return codeU16(offset) | std::uint32_t(codeU16(offset + 2)) << 16; }

    // ---- data section of the verified module ----
    std::span<const std::uint8_t> dataSection() const;
    std::optional<std::uint16_t> dataU16(std::size_t offset) const;
    // A name in the names region (318, 321; 322 when `required` and empty).
    std::string_view checkName(std::uint16_t offset, bool required) const;
    // A type list in the type-list region (191, 192) whose entries are
    // well formed; `module` selects whose data section (the verified one in a
    // file check).
    void checkTypeList(std::uint16_t offset) const;
    std::span<const std::uint8_t> typeListBytes(std::uint16_t module, std::uint16_t offset) const;
    std::string_view textOf(std::uint16_t module, std::uint16_t offset) const;

    // ---- methods ----
    VerifierMethodHeader readMethodHeader(std::uint16_t codeOffset) const; // both checks; fails 149/123/136/156
    std::optional<VerifierMethodHeader> methodHeaderIn(std::uint16_t module, std::uint16_t codeOffset) const;
    std::vector<Handler> handlersOf(const VerifierMethodHeader& method) const;

    // ---- the walk (VerifierWalk.cpp) ----
    void verifyBody(const VerifierClass& cls, std::uint16_t classIndex, const VerifierMethodHeader& method);
    bool typeAssignable(const TypeValue& source, const TypeValue& target);
    bool classAssignable(VerifierClassRef source, VerifierClassRef target);

    VerifierModule& module_;
    bool link_;
    bool outOfMemory_ = false;
    bool hasNatives_ = false;
    std::uint16_t failingPc_ = 0;
    std::uint16_t codfileVersion_ = 0;

    // blocks as last fetched
    std::span<const std::uint8_t> codeBlock_, dataBlock_;
    std::size_t codeSize_ = 0;      // bytecode bytes (behind the 44-byte header)
    std::size_t dataSize_ = 0;      // data-section bytes (behind the 8-byte record header)
    std::uint8_t layout_ = 0;
    std::uint16_t maxSlots_ = 0;
    std::uint16_t staticCount_ = 0;
    std::uint16_t namesStart_ = 0, namesEnd_ = 0, typesStart_ = 0, typesEnd_ = 0;
    std::uint16_t word2_ = 0;
    std::uint16_t moduleIndex_ = 0;

    VerifierClassRef root_ = kVerifierNoClass, string_ = kVerifierNoClass, classClass_ = kVerifierNoClass,
                     throwable_ = kVerifierNoClass;
    std::vector<std::uint8_t> staticClaims_;
    std::vector<VerifierMethodHeader> allMethods_;      // every method of the module, for 185 and 717

    // walk state
    TypeStatePool pool_;
    std::vector<std::uint16_t> savedPcs_;
    std::vector<TypeValue*> savedStates_;
    std::vector<std::uint8_t> targetBits_, startBits_;
    std::vector<TypeValue> scratch_[3];
    int scratchDepth_ = 0;
};

} // namespace tarnel::jvm
