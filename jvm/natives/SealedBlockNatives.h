// SealedBlockNatives: byte ranges sealed with AES-CBC for Java code, and the
// resumable MIME boundary scanner.
//
// A sealed range is a 4-byte IV counter in clear, then the CBC ciphertext of
// the plain bytes with PKCS #7 padding, under the IV made of the counter's
// bytes and 12 zeros. The counter lives for the library's run: the first
// seal draws it from the random pool, every later one adds 1. The form has
// no integrity check and is kept as Java code expects it; unsealing writes
// every block but the last before it checks the padding.
//
// The scanner's state travels to Java and back as one packed int
// (jvm/crypto/MimeScan.h); a state or range that the packing cannot hold is
// refused with the crypto failure "internal error" before any byte is read.
#pragma once

#include "jvm/core/VmStatus.h"
#include "jvm/core/VmThread.h"

namespace tarnel::jvm {

VmStatus natSealedLength(VmThread* thread);
VmStatus natSeal(VmThread* thread);
VmStatus natUnseal(VmThread* thread);
VmStatus natMimeBoundaryScan(VmThread* thread);

// Sets the IV counter (0: the next seal draws a fresh one); for tests.
void crySetSealCounter(std::uint32_t counter);

} // namespace tarnel::jvm
