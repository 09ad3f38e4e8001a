// CryptoStart: the crypto natives' one start-up call.
//
// The start-up calls `cryInit` once, with the VM's main thread, after every
// module is linked and before the code checks and the first run of Java
// threads. In this order it finds the cipher and digest classes and their
// fields, seeds the random pool (which hands the device its authentication
// seed) and finds the FIPS 186 generator class and its state field. A class
// it does not find leaves its natives answering as their units say; nothing
// is reported here.
#pragma once

namespace tarnel::jvm {

struct VmThread;

void cryInit(VmThread* mainThread);

} // namespace tarnel::jvm
