// The processor's instruction-set extensions that the checksums, digests and
// ciphers may use. Each has a portable form that gives the same results.
// Two switches pick the forms, which is how the tests check every form on
// one machine and how the benchmarks compare like with like: turning the
// extensions off leaves the portable code, which still uses the vector
// units where the processor has them; turning the vector units off as well
// leaves plain C++.
#pragma once

namespace tarnel::jvm {

struct ProcessorFeatures {
    bool clmul = false;  // carry-less multiplication (with SSE4.1)
    bool aes = false;    // the AES round instructions (with SSE4.1)
    bool sha = false;    // the SHA-1 and SHA-256 instructions (with SSSE3 and SSE4.1)
    bool avx2 = false;   // 256-bit integer vectors and the BMI1 and BMI2 bit-field instructions
    bool ssse3 = false;  // the byte shuffle of 128-bit vectors
    // The AES rounds on 256-bit vectors, two blocks an instruction (with the
    // AES instructions and AVX2, the system saving the 256-bit registers):
    // one of the processor's instructions that needs the vector units too,
    // so either switch turns it off.
    bool vaes = false;
};

// What the processor has, less what is turned off.
ProcessorFeatures processorFeatures();
// The AES, carry-less multiply and SHA instructions.
void useProcessorExtensions(bool use);
// The vector units of the portable code.
void useVectorUnits(bool use);

} // namespace tarnel::jvm
