/*
 * Gives the start-up call an empty body, so its thread goes unused.
 */
#include "jvm/crypto/CryptoStart.h"

namespace tarnel::jvm {

void cryInit(VmThread*) {}

} // namespace tarnel::jvm
