// Every block cipher's block function as one row over a record held in plain
// bytes, as the cipher objects of Java code hold it: the tests and the fuzz
// driver walk the same table.
#pragma once

#include "jvm/crypto/Aes.h"
#include "jvm/crypto/Cast128.h"
#include "jvm/crypto/Des.h"
#include "jvm/crypto/Rc2.h"
#include "jvm/crypto/Rc5.h"
#include "jvm/crypto/Skipjack.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm::testing {

struct CipherRow {
    const char* name;
    std::size_t stateBytes;
    std::size_t maxBlockBytes;
    bool (*crypt)(const void* state, const std::uint8_t* in, std::uint8_t* out);
    // A key setup from 32 key bytes, the first of which picks the shape
    // (key and block length, rounds) where the cipher has one.
    bool (*setKey)(void* state, const std::uint8_t* key, bool encrypt);
};

template <class State, bool (*F)(const State*, const std::uint8_t*, std::uint8_t*)>
bool cryptOf(const void* s, const std::uint8_t* in, std::uint8_t* out) {
    return F(static_cast<const State*>(s), in, out);
}

inline const CipherRow kCipherRows[] = {
    {"Rijndael", sizeof(RijndaelState), 32, cryptOf<RijndaelState, rijndaelCrypt>,
     [](void* s, const std::uint8_t* k, bool e) {
         return rijndaelSetKey(k, 16 + 4 * (k[0] % 5), 16 + 4 * (k[0] / 5 % 5), e, static_cast<RijndaelState*>(s));
     }},
    {"DES", sizeof(DesState), 8, cryptOf<DesState, desCrypt>,
     [](void* s, const std::uint8_t* k, bool e) {
         return desSetKey(k, 8 * (1 + k[0] % 3), false, e, static_cast<DesState*>(s));
     }},
    {"CAST-128", sizeof(Cast128State), 8, cryptOf<Cast128State, cast128Crypt>,
     [](void* s, const std::uint8_t* k, bool e) { return cast128SetKey(k, 16, e, static_cast<Cast128State*>(s)); }},
    {"RC2", sizeof(Rc2State), 8, cryptOf<Rc2State, rc2Crypt>,
     [](void* s, const std::uint8_t* k, bool e) {
         return rc2SetKey(k, 1 + k[0] % 32, 1 + k[1] * 4, e, static_cast<Rc2State*>(s));
     }},
    {"RC5", sizeof(Rc5State), 8, cryptOf<Rc5State, rc5Crypt>,
     [](void* s, const std::uint8_t* k, bool e) {
         return rc5SetKey(k, k[0] % 33, k[1] % 17, e, static_cast<Rc5State*>(s));
     }},
    {"Skipjack", sizeof(SkipjackState), 8, cryptOf<SkipjackState, skipjackCrypt>,
     [](void* s, const std::uint8_t* k, bool e) { return skipjackSetKey(k, e, static_cast<SkipjackState*>(s)); }},
};

} // namespace tarnel::jvm::testing
