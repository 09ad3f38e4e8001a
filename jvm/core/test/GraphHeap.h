// GraphHeap: a VM with a module of graph nodes {ref a, ref b, int id, ref c}
// and a root array of 16 slots held as process 0's object, for the tests of
// the collector and the memory passes.
#pragma once

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::jvm::test {

inline constexpr const char* kGraphModule = R"(
module graph
class Node
  field a ref
  field b ref
  field id int
  field c ref
end
)";
inline constexpr std::uint32_t kFieldA = 0, kFieldB = 1, kFieldId = 2, kFieldC = 3;
inline constexpr std::uint32_t kRefFields[] = {kFieldA, kFieldB, kFieldC};

// A VM with the graph module and a root array of 16 slots held as process
// 0's object.
class GraphHeap {
public:
    explicit GraphHeap(std::uint32_t memoryBytes = 1u << 20, std::uint32_t handles = 4096)
        : program_(FakeHostConfig{memoryBytes, handles, 1000}) {
        program_.load(kGraphModule);
        vm = program_.vm;
        EXPECT_EQ(vmAllocObjectArray(nullptr, vm, &roots, vmMakeClassRef(1, 0), 16, 0), status::kOk);
        vm->processTable[0].processObject = roots;
    }
    ObjectRef node(std::uint32_t id) {
        const ObjectRef r = vmAllocObject(nullptr, vm, vmMakeClassRef(1, 0), false);
        if (r) wrU32(vmMakeWritable(vm, r) + 4 * kFieldId, id);
        return r;
    }
    // A node marked persistable (the graph module's class is not).
    ObjectRef persistableNode(std::uint32_t id) {
        const ObjectRef r = node(id);
        if (r) vmSetHeaderBit(vmRefToHeader(vm, r), hdr::kPersistable);
        return r;
    }
    void set(ObjectRef object, std::uint32_t field, ObjectRef value) { wrU32(vmMakeWritable(vm, object) + 4 * field, value); }
    ObjectRef get(ObjectRef object, std::uint32_t field) const { return rdU32(vmRefToAddress(vm, object) + 4 * field); }
    // Puts a node at the head of the list hanging off root `slot` (through field a).
    void prepend(std::uint32_t slot, ObjectRef node) {
        set(node, kFieldA, root(slot));
        setRoot(slot, node);
    }
    void setRoot(std::uint32_t slot, ObjectRef value) { wrU32(vmArrayWritableElement(vm, roots, 4 * slot), value); }
    ObjectRef root(std::uint32_t slot) const { return rdU32(vmArrayElementPtr(vm, roots, 4 * slot)); }
    bool alive(ObjectRef r) const { return !vmHandleEntryIsFree(vm->handles.entries[vmRefHandle(r)]); }
    std::string& output() { return FakeHost::instance().output; }

    VmInstance* vm = nullptr;
    ObjectRef roots = 0;

private:
    VmProgram program_;
};

} // namespace tarnel::jvm::test
