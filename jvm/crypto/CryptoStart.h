// CryptoStart: the crypto natives' one start-up call.
//
// The start-up calls `cryInit` once, with the VM's main thread, after every
// module is linked and before the code checks and the first run of Java
// threads. It is where the cipher, digest and random-number natives find
// the Java classes and fields they fill and where the random pool is
// seeded; none of those natives is built yet, so it has nothing to do.
#pragma once

namespace tarnel::jvm {

struct VmThread;

void cryInit(VmThread* mainThread);

} // namespace tarnel::jvm
