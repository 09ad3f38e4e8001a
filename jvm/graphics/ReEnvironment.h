// The library environment: the process-wide state of the graphics and text
// library. It owns the pool over the 81,920-byte block from which every
// library object is allocated (`reAlloc`/`reFree`, class-level operator new
// of `RePoolObject`, the container allocator `ReAllocator`), the panic
// callback, and the registry of objects keyed by 32-bit identifiers.
//
// The environment is made on first use and registered under the reserved
// identifier 0x1000000; at exit the registry is emptied (its entries are
// deleted, never the registered objects).
#pragma once

#include "RePool.h"
#include "ReStatus.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace tarnel::jvm {

// Identifiers of the registry that the library itself uses.
constexpr std::uint32_t kReEnvironmentId = 0x1000000;
constexpr std::uint32_t kReFontManagerHolderId = 0x1000001;

using RePanicCallback = int (*)(int code, const char* file, int line);
// Lets the host run other work (the glyph look-up yields once while it
// recovers from running out of memory).
using ReYieldHook = void (*)();

class ReEnvironment;

ReEnvironment* reEnvironment();

// The object registered under `id`; the environment for 0x1000000.
void* reLookupObject(std::uint32_t id);
// Registers (or re-registers) `object` under `id`: 2 for the reserved
// identifier, 1 when memory fails, else 0.
ReStatus reRegisterObject(std::uint32_t id, void* object);

ReHeap* reAllocator();
ReHeap* reSetAllocator(ReHeap* heap);
// The library's allocation: null without allocator or memory.
void* reAlloc(std::uint32_t size);
void reFree(void* pointer);
// reAlloc for a count computed at native width: sizes beyond 32 bits fail.
void* reAllocBytes(std::size_t size);

RePanicCallback reSetPanicCallback(RePanicCallback callback);
RePanicCallback reGetPanicCallback();
// The yield hook: none until the host installs one; reYield calls it.
ReYieldHook reSetYieldHook(ReYieldHook hook);
void reYield();
// Reports through the callback, then ends the program.
[[noreturn]] void rePanic(int code, const char* file, int line);

// The pool of the environment (statistics for tests and the VM's status).
RePool& reEnvironmentPool();

// Base of every library type: `new` and `delete` go through the pool, and
// `new` answers null (the constructor is skipped) when the pool is full.
struct RePoolObject {
    static void* operator new(std::size_t size) noexcept { return reAllocBytes(size); }
    static void operator delete(void* pointer) noexcept { reFree(pointer); }
    static void* operator new[](std::size_t size) noexcept { return reAllocBytes(size); }
    static void operator delete[](void* pointer) noexcept { reFree(pointer); }
};

// Standard containers over the library pool. A failed allocation throws
// std::bad_alloc, as containers expect.
template <class T>
struct ReAllocator {
    using value_type = T;
    ReAllocator() noexcept = default;
    template <class U>
    ReAllocator(const ReAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= 8, "the pool aligns to 8 bytes");
        if (n > std::size_t(0x7FFFFFFF) / sizeof(T))
            throw std::bad_alloc();
        void* p = reAllocBytes(n * sizeof(T));
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { reFree(p); }
    template <class U>
    bool operator==(const ReAllocator<U>&) const noexcept { return true; }
};

} // namespace tarnel::jvm
