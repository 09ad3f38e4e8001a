// MethodRecords: the per-object method records that give proxy objects
// their own method tables.
//
// A record is a node keyed by the object's handle in one of 32 rings
// (handle AND 31), holding the flash record of the table, its current
// address, the method references, a resolved byte per slot and the target
// object. An object with a node has header bit 26. The node lives as long as
// its object: the collector marks the target of every live object's node
// with the object, and freeing the object removes its node and record.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

struct MethodRecordNode {
    std::uint32_t key = 0;  // the object's handle
    MethodRecordNode* next = nullptr;
    MethodRecordNode* previous = nullptr;
    std::uint32_t record = 0;                // flash record of the method table
    const std::uint8_t* recordAddress = nullptr;
    std::uint32_t slots = 0;
    ObjectRef* methods = nullptr;            // slots entries
    std::uint8_t* resolved = nullptr;        // slots entries, non-zero once resolved
    ObjectRef target = 0;
    void* block = nullptr;  // the transient block that holds the node
};
// A node for the object's handle over the record, with `slots` empty
// method slots, from transient memory; null when memory is short.
MethodRecordNode* vmNewMethodRecordNode(VmInstance* vm, std::uint32_t key, std::uint32_t record, std::uint32_t slots);
void vmAddMethodRing(VmInstance* vm, MethodRecordNode* node);
// The node of the key; null when there is none (the caller knows there is one
// from the object's header bit 26).
MethodRecordNode* vmFindMethodRing(const VmInstance* vm, std::uint32_t key);
// Unlinks the node, frees its flash record and the node.
void vmRemoveMethodRing(VmInstance* vm, std::uint32_t key);
void vmRemoveAllMethodRings(VmInstance* vm);
// Takes every node's record address again from the record pointer table.
void vmRebaseMethodRings(VmInstance* vm);

} // namespace tarnel::jvm
