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
    bool (*crypt)(const void* state, const std::uint8_t* in, std::uint8_t* out);
};

template <class State, bool (*F)(const State*, const std::uint8_t*, std::uint8_t*)>
bool cryptOf(const void* s, const std::uint8_t* in, std::uint8_t* out) {
    return F(static_cast<const State*>(s), in, out);
}

inline const CipherRow kCipherRows[] = {
    {"Rijndael", sizeof(RijndaelState), cryptOf<RijndaelState, rijndaelCrypt>},
    {"DES", sizeof(DesState), cryptOf<DesState, desCrypt>},
    {"CAST-128", sizeof(Cast128State), cryptOf<Cast128State, cast128Crypt>},
    {"RC2", sizeof(Rc2State), cryptOf<Rc2State, rc2Crypt>},
    {"RC5", sizeof(Rc5State), cryptOf<Rc5State, rc5Crypt>},
    {"Skipjack", sizeof(SkipjackState), cryptOf<SkipjackState, skipjackCrypt>},
};

} // namespace tarnel::jvm::testing
