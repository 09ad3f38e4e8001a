#include "jvm/natives/CryptoStart.h"
#include "jvm/natives/KitPorting.h"

#include "jvm/natives/CipherNatives.h"
#include "jvm/natives/RandomNatives.h"

namespace tarnel::jvm {

void cryInit(VmThread* mainThread) {
    cryCipherInit(mainThread);
    cryDigestInit(mainThread);
    cryPoolInit(mainThread);
    cryFips186ClassInit(mainThread);
    // The public-key kit takes its records from the native heap.
    cryKitInstallPorting();
}

} // namespace tarnel::jvm
