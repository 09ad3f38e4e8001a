// RandomNatives: the VM library's random pool as natives and the other
// natives see it, and Java's random numbers and FIPS 186 generator objects.
//
// One pool serves the whole library (jvm/crypto/RandomPool.h). Its inputs
// are installed with `cryPoolSetInputs`: the host layer's (the simulator's
// readings through its exports, the "Random Seed" record, NV item 34, fresh
// host bits) before the start-up, or a test's. `cryInit` seeds it at start-up;
// the host's device-message fetch feeds it every message; the public-key
// natives take their generator seeds from it.
//
// A Java generator object is an instance of `net.kov.crypto.Fips186Generator`
// whose `state` field refers to its 286-byte state array. Java code can
// change that array, so generation checks its fields (jvm/crypto/Fips186.h)
// and an XOR over a refused state raises the crypto failure
// "Ce_FIPS186PseudoRandomSource_xorBytes".
#pragma once

#include "jvm/core/VmStatus.h"
#include "jvm/core/VmThread.h"
#include "jvm/crypto/RandomPool.h"

#include <cstdint>

namespace tarnel::jvm {

// The pool's inputs; null puts back quiet ones (no readings, no records).
void cryPoolSetInputs(PoolInputs* inputs);
RandomPool& cryPool();

// Seeds the pool and hands the device its authentication seed.
void cryPoolInit(VmThread* thread);
// Pool entry points that check their arguments: nothing for a null pointer
// or a negative length.
void cryPoolAddEntropyChecked(const void* bytes, std::int32_t length);
void cryPoolGetRandomChecked(void* buffer, std::int32_t length);
void cryGetRandomBytes(void* buffer, std::uint32_t length);
// Mixes a Java value: a string or array's elements, an object's instance
// words, each 32-bit word followed as a possible reference down to depth 3.
void cryPoolAddObject(VmThread* thread, std::uint32_t value, int depth);

// Finds the generator class and its state field; true when both were found.
bool cryFips186ClassInit(VmThread* thread);

VmStatus natFips186Const(VmThread* thread);
VmStatus natFips186Create(VmThread* thread);
VmStatus natFips186XorBytes(VmThread* thread);
VmStatus natRandomTests(VmThread* thread);
VmStatus natRandomLong(VmThread* thread);
VmStatus natRandomInt(VmThread* thread);
VmStatus natRandomFill(VmThread* thread);
VmStatus natRandomAddObject(VmThread* thread);

} // namespace tarnel::jvm
