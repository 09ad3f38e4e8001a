/*
 * Keeps the method records of objects in 32 circular, doubly linked rings chosen by the key, with
 * the heads stored in the VmInstance. A node is created first, then added to its ring, and from
 * then on is found and removed by key. Node, method references and resolved bytes share one
 * transient block, so a single free releases them together.
 */
#include "jvm/core/MethodRecords.h"

#include "jvm/core/DeviceAddress.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/HostInterface.h"
#include "jvm/core/TransientHeap.h"

#include <cstring>
#include <new>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kRings = 32;

// Returns the head slot itself, not a copy, so that adding and removing can replace the head in
// place.
MethodRecordNode*& ringHead(VmInstance* vm, std::uint32_t key) {
    return reinterpret_cast<MethodRecordNode*&>(vm->methodRecordRings[key % kRings]);
}

} // namespace

// The block holds the node, 4 bytes per slot for references, 1 byte per slot for the resolved
// marks, and 4 spare bytes for the alignment shift: 3 slots need 12 + 3 + 4 bytes beyond the node.
MethodRecordNode* vmNewMethodRecordNode(VmInstance* vm, std::uint32_t key, std::uint32_t record, std::uint32_t slots) {
    // Transient blocks are 4-byte aligned; the node holds pointers, so it
    // starts at the block's first 8-byte boundary.
    const std::uint32_t bytes = static_cast<std::uint32_t>(sizeof(MethodRecordNode)) + slots * 4 + slots + 4;
    auto* raw = static_cast<std::uint8_t*>(vmTransientHeapAlloc(&vm->transient, bytes, ttag::kFixed));
    if (!raw) return nullptr;
    std::memset(raw, 0, bytes);
    std::uint8_t* block = raw + (reinterpret_cast<std::uintptr_t>(raw) & 4);
    auto* node = new (block) MethodRecordNode;
    // Freeing needs the address the heap gave out, which can be 4 bytes before the node.
    node->block = raw;
    node->key = key;
    node->record = record;
    node->recordAddress = record ? devPtr(vmFlashRecordAddress(vm, record)) : nullptr;
    node->slots = slots;
    node->methods = reinterpret_cast<ObjectRef*>(block + sizeof(MethodRecordNode));
    node->resolved = block + sizeof(MethodRecordNode) + slots * 4;
    return node;
}

void vmAddMethodRing(VmInstance* vm, MethodRecordNode* node) {
    MethodRecordNode*& head = ringHead(vm, node->key);
    if (!head) {
        node->next = node->previous = node;
        head = node;
        return;
    }
    // The new last node: just before the head.
    node->next = head;
    node->previous = head->previous;
    head->previous->next = node;
    head->previous = node;
}

MethodRecordNode* vmFindMethodRing(const VmInstance* vm, std::uint32_t key) {
    auto* head = static_cast<MethodRecordNode*>(vm->methodRecordRings[key % kRings]);
    if (!head) return nullptr;
    MethodRecordNode* n = head;
    do {
        if (n->key == key) return n;
        n = n->next;
    } while (n != head);
    return nullptr;
}

void vmRemoveMethodRing(VmInstance* vm, std::uint32_t key) {
    MethodRecordNode* node = vmFindMethodRing(vm, key);
    if (!node) return;
    MethodRecordNode*& head = ringHead(vm, key);
    if (node->next == node) {
        head = nullptr;
    } else {
        node->previous->next = node->next;
        node->next->previous = node->previous;
        // The head must not keep pointing at the node about to be freed.
        if (head == node) head = node->next;
    }
    if (node->record) vm->host->freeRecord(node->record);
    void* raw = node->block;
    node->~MethodRecordNode();
    vmTransientHeapFree(&vm->transient, raw);
}

// Each pass removes the current head, since the search by its key starts there; the ring is done
// when its slot becomes null.
void vmRemoveAllMethodRings(VmInstance* vm) {
    for (std::uint32_t r = 0; r < kRings; ++r)
        while (auto* head = static_cast<MethodRecordNode*>(vm->methodRecordRings[r])) vmRemoveMethodRing(vm, head->key);
}

// Only the cached address is renewed; nodes without a record keep null.
void vmRebaseMethodRings(VmInstance* vm) {
    for (std::uint32_t r = 0; r < kRings; ++r) {
        auto* head = static_cast<MethodRecordNode*>(vm->methodRecordRings[r]);
        if (!head) continue;
        MethodRecordNode* n = head;
        do {
            n->recordAddress = n->record ? devPtr(vmFlashRecordAddress(vm, n->record)) : nullptr;
            n = n->next;
        } while (n != head);
    }
}

} // namespace tarnel::jvm
