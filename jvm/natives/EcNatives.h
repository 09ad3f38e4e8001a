// EcNatives: the rows of Java code's elliptic-curve natives: the curve table
// ("EC163K1" to "EC521R1"), keys, points and domain parameters, hashing to
// a point, ECDH with and without the cofactor, ECMQV, and ECDSA and
// Nyberg-Rueppel signatures of a given hash.
//
// Curve names arrive as char arrays and are compared exactly; an unknown
// name is 60. Points are read in either SEC 1 form (the length decides) and
// written in the form the output's length selects, or compressed for the
// arithmetic; a public point must lie on the curve and not be the point at
// infinity, else the crypto failure "sb_ECCKeyCreate". Arithmetic whose
// result is the point at infinity raises the point-at-infinity exception.
// Every native follows the kit call sequence of KitPorting.h; offset and
// length sums are computed in 64 bits.
#pragma once

#include "jvm/core/VmStatus.h"
#include "jvm/core/VmThread.h"

namespace tarnel::jvm {

VmStatus natEcConst(VmThread* thread);
VmStatus natEcCurveSupported(VmThread* thread);      // curve and an unused cell
VmStatus natEcCurveSupportedOnly(VmThread* thread);  // curve alone
VmStatus natEcPublicKey(VmThread* thread);
VmStatus natEcKeyPair(VmThread* thread);
VmStatus natEcKeyPairSwapped(VmThread* thread);  // public output first
VmStatus natEcHashToPoint(VmThread* thread);
VmStatus natEcdh(VmThread* thread);
VmStatus natEcdhCofactor(VmThread* thread);
VmStatus natEcdhCofactorAtStart(VmThread* thread);  // peer public, own private, out; offset 0
VmStatus natEcdsaSign(VmThread* thread);
VmStatus natEcdsaVerify(VmThread* thread);
VmStatus natEcMqv(VmThread* thread);
VmStatus natEcMqvAtStart(VmThread* thread);  // offset 0
VmStatus natEcnrSign(VmThread* thread);
VmStatus natEcnrVerify(VmThread* thread);
VmStatus natEcCompress(VmThread* thread);
VmStatus natEcDecompress(VmThread* thread);
VmStatus natEcOrder(VmThread* thread);
VmStatus natEcCoefficientA(VmThread* thread);
VmStatus natEcCoefficientB(VmThread* thread);
VmStatus natEcCofactor(VmThread* thread);
VmStatus natEcFieldModulus(VmThread* thread);
VmStatus natEcBasePoint(VmThread* thread);
VmStatus natEcMult(VmThread* thread);
VmStatus natEc2Mult(VmThread* thread);
VmStatus natEcAdd(VmThread* thread);
VmStatus natEcNeg(VmThread* thread);

} // namespace tarnel::jvm
