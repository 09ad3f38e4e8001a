// RandomPoolInputs: the random pool's inputs in the simulator. The readings
// are the simulator's (native ticks, idle time, battery and signal levels,
// the radio record, the device value) through its exports, with 32 fresh
// host bits for the fifth word; the seed record is the VM's "Random Seed"
// database and the saved pool item NV item 34. The start-up installs them
// before `cryInit` seeds the pool.
#pragma once

#include "jvm/crypto/RandomPool.h"

namespace tarnel::jvm {

PoolInputs& jvmRandomPoolInputs();

} // namespace tarnel::jvm
