/*
 * Keeps cache entries in a circular doubly linked list whose head is the most recently used one,
 * so head_->previous is the eviction end. Lookups try the bucket table first, which remembers one
 * node per bucket as a shortcut, then fall back to walking the list. A hit moves its node to the
 * head, and an insertion purges from the tail before linking the new node. Code that removes a
 * node has to keep count_, totalSize_ and the bucket table in step.
 */
#include "ReCache.h"

#include <cstring>

namespace tarnel::jvm {

ReCache::ReCache(std::int32_t capacity, std::int32_t minCount, bool ownsEntries)
    : capacity_(capacity), minCount_(minCount), ownsEntries_(ownsEntries) {}

ReCache::~ReCache() {
    clear();
    freeIndex();
}

void ReCache::freeIndex() {
    if (index_ != nullptr) {
        reFree(index_->bucket);
        delete index_;
        index_ = nullptr;
    }
}

std::uint32_t ReCache::bucketOf(const void* key) const {
    std::uint32_t h;
    if (index_->hash != nullptr) {
        h = index_->hash(key);
    } else {
        // Without a hash function the key must have at least four readable bytes.
        std::memcpy(&h, key, 4);
    }
    return h % std::uint32_t(index_->buckets);
}

void ReCache::moveToFront(Node* n) {
    if (n == head_)
        return;
    n->previous->next = n->next;
    n->next->previous = n->previous;
    n->next = head_;
    n->previous = head_->previous;
    head_->previous->next = n;
    head_->previous = n;
    head_ = n;
}

// Adjusts the ring and count_ but neither frees the node nor touches totalSize_ or the buckets;
// those are left to the caller.
void ReCache::unlinkNode(Node* n) {
    if (n->next == n) {
        head_ = nullptr;
    } else {
        n->previous->next = n->next;
        n->next->previous = n->previous;
        if (head_ == n)
            head_ = n->next;
    }
    --count_;
}

ReCacheEntry* ReCache::find(const void* key) {
    if (head_ == nullptr)
        return nullptr;
    // A miss in the bucket proves nothing, since a different key may have taken the slot. The list
    // walk below must still run, and it refreshes the slot on a hit.
    if (index_ != nullptr) {
        Node* n = index_->bucket[bucketOf(key)];
        if (n != nullptr && n->entry->matches(key)) {
            moveToFront(n);
            return n->entry;
        }
    }
    Node* n = head_;
    do {
        if (n->entry->matches(key)) {
            moveToFront(n);
            if (index_ != nullptr)
                index_->bucket[bucketOf(key)] = n;
            return n->entry;
        }
        n = n->next;
    } while (n != head_);
    return nullptr;
}

ReStatus ReCache::insert(ReCacheEntry* entry) {
    Node* n = new Node;
    if (n == nullptr)
        return re::noMemory;
    // Summed in 64 bits so it cannot overflow. With capacity 1000, 900 held and an entry of size
    // 250, the excess is 150.
    std::int64_t excess = std::int64_t(totalSize_) + entry->memorySize() - capacity_;
    if (excess > 0)
        purge(std::int32_t(excess));
    n->entry = entry;
    if (head_ == nullptr) {
        n->next = n->previous = n;
    } else {
        n->next = head_;
        n->previous = head_->previous;
        head_->previous->next = n;
        head_->previous = n;
    }
    head_ = n;
    ++count_;
    totalSize_ += entry->memorySize();
    if (index_ != nullptr)
        index_->bucket[bucketOf(entry->key())] = n;
    return re::ok;
}

std::int32_t ReCache::purge(std::int32_t amount) {
    std::int64_t target = std::int64_t(totalSize_) - amount;
    std::int32_t released = 0;
    if (head_ == nullptr)
        return 0;
    Node* n = head_->previous;
    for (;;) {
        if (count_ < minCount_)
            break;
        Node* towardHead = n->previous;
        // Recorded before unlinkNode, which moves head_ on when the head itself is removed.
        bool wasHead = n == head_;
        if (!n->entry->isInUse()) {
            if (index_ != nullptr) {
                Node*& slot = index_->bucket[bucketOf(n->entry->key())];
                // Another node may have claimed this bucket since, and its shortcut must survive.
                if (slot == n)
                    slot = nullptr;
            }
            unlinkNode(n);
            std::int32_t size = n->entry->memorySize();
            totalSize_ -= size;
            released += size;
            delete n->entry;
            delete n;
        }
        if (wasHead || head_ == nullptr || totalSize_ <= target)
            break;
        n = towardHead;
    }
    return released;
}

ReStatus ReCache::setIndex(std::int32_t buckets, HashFunction hash) {
    if (buckets <= 0) {
        freeIndex();
        return re::ok;
    }
    Index* index = new Index;
    if (index == nullptr)
        return re::noMemory;
    index->bucket = static_cast<Node**>(reAlloc(std::uint32_t(buckets) * sizeof(Node*)));
    if (index->bucket == nullptr) {
        delete index;
        return re::noMemory;
    }
    std::memset(index->bucket, 0, std::size_t(buckets) * sizeof(Node*));
    index->hash = hash;
    index->buckets = buckets;
    // The old table goes only once the new one is complete, so a failed allocation leaves it in
    // use. The new table starts empty and is filled by later finds and insertions.
    freeIndex();
    index_ = index;
    return re::ok;
}

void ReCache::clear() {
    while (head_ != nullptr) {
        Node* n = head_;
        unlinkNode(n);
        if (ownsEntries_)
            delete n->entry;
        delete n;
    }
    totalSize_ = 0;
    // The nodes are gone, so slots left as they were would dangle.
    if (index_ != nullptr)
        std::memset(index_->bucket, 0, std::size_t(index_->buckets) * sizeof(Node*));
}

} // namespace tarnel::jvm
