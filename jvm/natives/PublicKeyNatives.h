// PublicKeyNatives: the rows of Java code's big-number, discrete-log (DH,
// DSA) and RSA natives.
//
// The big-number natives copy their operands out of (array, offset, length)
// ranges of at most 512 bytes and write right-aligned results; argument
// faults are 60, read-only results 71, and arithmetic faults raise an
// ArithmeticException with their text. The discrete-log and RSA natives
// follow the kit call sequence of KitPorting.h: yield, validate (60, 71),
// create the generator, yield object, parameters and keys, run the kit, and
// release everything in reverse order on every path (a KitScope). A nonzero
// kit status raises the crypto failure with the entry point's name; the
// kit's status values never reach Java code. Offset and length sums are
// computed in 64 bits.
#pragma once

#include "jvm/core/VmStatus.h"
#include "jvm/core/VmThread.h"

namespace tarnel::jvm {

VmStatus natBnCompare(VmThread* thread);
VmStatus natBnMul2Mod(VmThread* thread);
VmStatus natBnMul2Pow2(VmThread* thread);
VmStatus natBnHalfMod(VmThread* thread);
VmStatus natBnHalfPow2(VmThread* thread);
VmStatus natBnAddMod(VmThread* thread);
VmStatus natBnAddPow2(VmThread* thread);
VmStatus natBnSubMod(VmThread* thread);
VmStatus natBnSubPow2(VmThread* thread);
VmStatus natBnMulMod(VmThread* thread);
VmStatus natBnMulPow2(VmThread* thread);
VmStatus natBnSqrMod(VmThread* thread);
VmStatus natBnSqrPow2(VmThread* thread);
VmStatus natBnMod(VmThread* thread);
VmStatus natBnTruncate(VmThread* thread);
VmStatus natBnInverse(VmThread* thread);
VmStatus natBnGcd(VmThread* thread);
VmStatus natBnModPow(VmThread* thread);
VmStatus natBnDivide(VmThread* thread);
VmStatus natDlConst(VmThread* thread);
VmStatus natDlParamsCheck(VmThread* thread);

VmStatus natDlPublicKey(VmThread* thread);
VmStatus natDlKeyPair(VmThread* thread);
VmStatus natDhSharedSecret(VmThread* thread);
VmStatus natDsaSign(VmThread* thread);
VmStatus natDsaVerify(VmThread* thread);

VmStatus natRsaConst(VmThread* thread);
VmStatus natRsaBitsSupported(VmThread* thread);
VmStatus natRsaKeyPair(VmThread* thread);
VmStatus natRsaPrivate(VmThread* thread);
VmStatus natRsaPrivatePq(VmThread* thread);
VmStatus natRsaPrivateCrt(VmThread* thread);
VmStatus natRsaPublic(VmThread* thread);

} // namespace tarnel::jvm
