// ReCache: a bounded most-recently-used cache of entries, with an optional
// hash index. It backs the library registry (ReEnvironment) and the font
// caches. Entries count `memorySize` against `capacity`; inserting beyond
// it evicts the least recently used entries that are not in use, but never
// below `minCount` entries.
#pragma once

#include "ReEnvironment.h"
#include "ReStatus.h"

#include <cstdint>

namespace tarnel::jvm {

class ReCacheEntry : public RePoolObject {
public:
    virtual ~ReCacheEntry() = default;
    virtual const void* key() const = 0;
    virtual std::int32_t keySize() const = 0;
    virtual std::int32_t memorySize() const = 0;
    virtual std::int32_t isInUse() const = 0;
    virtual bool matches(const void* key) const = 0;
};

class ReCache : public RePoolObject {
public:
    using HashFunction = std::uint32_t (*)(const void* key);

    ReCache(std::int32_t capacity, std::int32_t minCount, bool ownsEntries);
    ~ReCache();
    ReCache(const ReCache&) = delete;
    ReCache& operator=(const ReCache&) = delete;

    // The entry with `key`, moved to the front; null when absent.
    ReCacheEntry* find(const void* key);
    // Adds `entry` (whose key the caller knows to be absent) as the most
    // recent one, evicting first what exceeds the capacity. 1 when the node
    // cannot be allocated.
    ReStatus insert(ReCacheEntry* entry);
    // Evicts unpinned entries from the least recently used end until
    // `amount` was released; returns what was released.
    std::int32_t purge(std::int32_t amount);
    // n buckets hashed by `hash` (or the key's first word); 0 removes it.
    ReStatus setIndex(std::int32_t buckets, HashFunction hash);
    void clear();

    std::int32_t count() const { return count_; }
    std::int32_t totalSize() const { return totalSize_; }
    std::int32_t capacity() const { return capacity_; }

    // Each entry from the most recent to the least recent.
    template <class F>
    void forEach(F f) const {
        if (head_ == nullptr)
            return;
        Node* n = head_;
        do {
            f(n->entry);
            n = n->next;
        } while (n != head_);
    }

private:
    struct Node : RePoolObject {
        Node* previous;
        Node* next;
        ReCacheEntry* entry;
    };
    struct Index : RePoolObject {
        HashFunction hash;
        std::int32_t buckets;
        Node** bucket;
    };

    std::int32_t capacity_;
    std::int32_t minCount_;
    std::int32_t totalSize_ = 0;
    Node* head_ = nullptr;
    std::int32_t count_ = 0;
    bool ownsEntries_;
    Index* index_ = nullptr;

    std::uint32_t bucketOf(const void* key) const;
    void moveToFront(Node* n);
    void unlinkNode(Node* n);
    void freeIndex();
};

} // namespace tarnel::jvm
