// The processor's instruction-set extensions that the checksums, digests and
// ciphers may use. Each has a portable form that gives the same results;
// turning the extensions off makes every caller take that form, which is
// how the tests check both forms on one machine and how the benchmarks
// compare like with like.
#pragma once

namespace tarnel::jvm {

struct ProcessorFeatures {
    bool clmul = false;  // carry-less multiplication (with SSE4.1)
    bool aes = false;    // the AES round instructions (with SSE4.1)
    bool sha = false;    // the SHA-1 and SHA-256 instructions (with SSSE3 and SSE4.1)
};

// What the processor has, unless the extensions are turned off.
ProcessorFeatures processorFeatures();
void useProcessorExtensions(bool use);

} // namespace tarnel::jvm
