#include "jvm/crypto/ProcessorFeatures.h"

#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tarnel::jvm {

namespace {

std::atomic<bool> extensionsOn{true};
std::atomic<bool> vectorsOn{true};

#if defined(__x86_64__)
// The SHA extensions: CPUID leaf 7, EBX bit 29. Read directly, as not every
// compiler's __builtin_cpu_supports knows the name.
bool hasShaInstructions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;
}

// The AES instructions on 256-bit vectors: CPUID leaf 7, ECX bit 9, usable
// only where the system saves the 256-bit registers (CPUID 1 ECX bit 27,
// OSXSAVE, then XCR0 bits 1 and 2).
bool hasWideAesInstructions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || (c & (1u << 9)) == 0) return false;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (1u << 27)) == 0) return false;
    unsigned low = 0, high = 0;
    asm("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6u) == 6u;
}
#endif

ProcessorFeatures detected() {
    ProcessorFeatures f;
#if defined(__x86_64__)
    __builtin_cpu_init();  // may run before the library's own start-up code
    const bool sse41 = __builtin_cpu_supports("sse4.1");
    f.clmul = sse41 && __builtin_cpu_supports("pclmul");
    f.aes = sse41 && __builtin_cpu_supports("aes");
    f.sha = sse41 && __builtin_cpu_supports("ssse3") && hasShaInstructions();
    f.ssse3 = __builtin_cpu_supports("ssse3");
    f.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    f.vaes = f.aes && f.avx2 && hasWideAesInstructions();
#endif
    return f;
}

// What the processor has under each setting of the two switches, by
// extensions * 2 + vectors. Made once: a caller takes its features whole
// from the table (put together field by field at each call, they cost the
// block streams a measurable part of a read).
struct FeaturesBySwitches {
    ProcessorFeatures forms[4];
    FeaturesBySwitches() {
        const ProcessorFeatures has = detected();
        for (int i = 0; i < 4; ++i) {
            ProcessorFeatures f = has;
            if ((i & 2) == 0) f.clmul = f.aes = f.sha = f.vaes = false;
            if ((i & 1) == 0) f.avx2 = f.ssse3 = f.vaes = false;
            forms[i] = f;
        }
    }
};

} // namespace

ProcessorFeatures processorFeatures() {
    static const FeaturesBySwitches features;
    const int extensions = extensionsOn.load(std::memory_order_relaxed) ? 2 : 0;
    return features.forms[extensions + (vectorsOn.load(std::memory_order_relaxed) ? 1 : 0)];
}

void useProcessorExtensions(bool use) { extensionsOn.store(use, std::memory_order_relaxed); }
void useVectorUnits(bool use) { vectorsOn.store(use, std::memory_order_relaxed); }

} // namespace tarnel::jvm
