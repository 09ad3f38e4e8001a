// CipherNatives: cipher and digest objects for Java code.
//
// A cipher object holds one block cipher with its key set up for one
// direction; a digest object one running hash. Neither holds native memory:
// the whole algorithm state lives in a Java byte array that the object
// refers to, reached afresh on every call, and the object's int fields name
// the functions to run as rows of the driver tables below (a row index).
//
// Java code can change both the object's fields and the state bytes, so
// every call checks what it reads before use: each identifier must be a
// row, the state array a byte array of at least the row's state size,
// `blockLength` 1-32 and the block length the state record gives,
// `digestLength` 1-64 and the algorithm's own; the algorithms check the
// fields of their records that index or bound their work. Anything else is
// the crypto failure of the routine. State records are copied into aligned
// native memory for each call and wiped afterwards.
//
// `cryCipherInit` and `cryDigestInit` find the classes `CipherObject` and
// `DigestObject` and their fields from the calling thread's module; the
// natives answer the crypto failure until they have.
#pragma once

#include "jvm/core/VmStatus.h"
#include "jvm/core/VmThread.h"

namespace tarnel::jvm {

// True when the class and all of its fields were found.
bool cryCipherInit(VmThread* thread);
bool cryDigestInit(VmThread* thread);

VmStatus natCipherConst(VmThread* thread);
VmStatus natCipherAes(VmThread* thread);
VmStatus natCipherCast(VmThread* thread);
VmStatus natCipherDes(VmThread* thread);
VmStatus natCipherRc2(VmThread* thread);
VmStatus natCipherRc5(VmThread* thread);
VmStatus natCipherSkipjack(VmThread* thread);
VmStatus natCipherCrypt(VmThread* thread);

VmStatus natDigestConst(VmThread* thread);
VmStatus natDigestMd2(VmThread* thread);
VmStatus natDigestMd4(VmThread* thread);
VmStatus natDigestMd5(VmThread* thread);
VmStatus natDigestRipemd128(VmThread* thread);
VmStatus natDigestRipemd160(VmThread* thread);
VmStatus natDigestSha1(VmThread* thread);
VmStatus natDigestSha224(VmThread* thread);
VmStatus natDigestSha256(VmThread* thread);
VmStatus natDigestSha384(VmThread* thread);
VmStatus natDigestSha512(VmThread* thread);
VmStatus natDigestReset(VmThread* thread);
VmStatus natDigestUpdateRange(VmThread* thread);
VmStatus natDigestGetDigest(VmThread* thread);
VmStatus natDigestUpdateByte(VmThread* thread);

} // namespace tarnel::jvm
