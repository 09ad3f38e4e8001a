/*
 * Keeps one process-wide object behind free functions: a fixed memory block with its pool, the
 * current allocator, two host callbacks and the registry of objects. The functions reach it
 * through reEnvironment, which builds it on the first call, so other static objects may use it
 * during start-up. An allocation runs from reAllocBytes through reAlloc to whichever heap is
 * installed at that moment. This code takes no lock around later changes, so threads that share
 * the state must order their own access.
 */
#include "ReEnvironment.h"

#include "ReCache.h"

#include <cstdlib>
#include <cstring>

namespace tarnel::jvm {

namespace {

class ReRegistryEntry final : public ReCacheEntry {
public:
    ReRegistryEntry(std::uint32_t id, void* object) : id_(id), object_(object) {}
    const void* key() const override { return &id_; }
    std::int32_t keySize() const override { return 4; }
    std::int32_t memorySize() const override { return 1; }
    std::int32_t isInUse() const override { return 0; }
    bool matches(const void* key) const override { return std::memcmp(key, &id_, 4) == 0; }
    void* object() const { return object_; }
    void setObject(void* object) { object_ = object; }

private:
    std::uint32_t id_;
    void* object_;
};

alignas(16) std::uint8_t poolBlock[kRePoolBlockBytes];

} // namespace

class ReEnvironment {
public:
    ReEnvironment() : pool(poolBlock), allocator(&pool), registry(0x7FFFFFFF, 0, true) {}
    // The exit routine: the registry's entries go, the objects stay.
    ~ReEnvironment() { registry.clear(); }

    // Declared before the allocator pointer and the registry, so the pool is constructed before
    // them and destroyed after them.
    RePool pool;
    ReHeap* allocator;
    RePanicCallback panicCallback = nullptr;
    ReYieldHook yieldHook = nullptr;
    ReCache registry;
};

ReEnvironment* reEnvironment() {
    static ReEnvironment environment;
    return &environment;
}

RePool& reEnvironmentPool() { return reEnvironment()->pool; }

void* reLookupObject(std::uint32_t id) {
    ReEnvironment* env = reEnvironment();
    // Answered without a search because reRegisterObject refuses this identifier, so it can't be
    // redirected.
    if (id == kReEnvironmentId)
        return env;
    auto* entry = static_cast<ReRegistryEntry*>(env->registry.find(&id));
    return entry != nullptr ? entry->object() : nullptr;
}

ReStatus reRegisterObject(std::uint32_t id, void* object) {
    if (id == kReEnvironmentId)
        return re::reservedId;
    ReEnvironment* env = reEnvironment();
    // Registering an identifier again swaps the pointer in place; this needs no memory, and the
    // earlier object is not deleted.
    if (auto* entry = static_cast<ReRegistryEntry*>(env->registry.find(&id))) {
        entry->setObject(object);
        return re::ok;
    }
    auto* entry = new ReRegistryEntry(id, object);
    if (entry == nullptr)
        return re::noMemory;
    // The registry holds the entry only after a successful insert; on failure it is freed here,
    // while the object stays with the caller.
    ReStatus status = env->registry.insert(entry);
    if (status != re::ok)
        delete entry;
    return status;
}

ReHeap* reAllocator() { return reEnvironment()->allocator; }

// Blocks don't record their heap: reFree hands a pointer to the heap installed at that time. A
// swap must therefore not leave live blocks that the new heap can't free.
ReHeap* reSetAllocator(ReHeap* heap) {
    ReEnvironment* env = reEnvironment();
    ReHeap* previous = env->allocator;
    env->allocator = heap;
    return previous;
}

void* reAlloc(std::uint32_t size) {
    ReHeap* heap = reEnvironment()->allocator;
    return heap != nullptr ? heap->alloc(size) : nullptr;
}

void* reAllocBytes(std::size_t size) {
    // Checked before narrowing; a request of 0x100000010 bytes would otherwise turn into one of
    // 16.
    if (size > 0xFFFFFFFFu)
        return nullptr;
    return reAlloc(std::uint32_t(size));
}

void reFree(void* pointer) {
    if (pointer == nullptr)
        return;
    ReHeap* heap = reEnvironment()->allocator;
    if (heap != nullptr)
        heap->free(pointer);
}

RePanicCallback reSetPanicCallback(RePanicCallback callback) {
    ReEnvironment* env = reEnvironment();
    RePanicCallback previous = env->panicCallback;
    env->panicCallback = callback;
    return previous;
}

RePanicCallback reGetPanicCallback() { return reEnvironment()->panicCallback; }

ReYieldHook reSetYieldHook(ReYieldHook hook) {
    ReEnvironment* env = reEnvironment();
    ReYieldHook previous = env->yieldHook;
    env->yieldHook = hook;
    return previous;
}

void reYield() {
    if (ReYieldHook hook = reEnvironment()->yieldHook)
        hook();
}

void rePanic(int code, const char* file, int line) {
    if (RePanicCallback callback = reGetPanicCallback())
        callback(code, file, line);
    std::abort();
}

} // namespace tarnel::jvm
