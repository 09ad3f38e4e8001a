// Every digest as one row over a record held in plain bytes, as the digest
// objects of Java code hold it: the tests and the fuzz driver walk the same
// table.
#pragma once

#include "jvm/crypto/Md2.h"
#include "jvm/crypto/Md4.h"
#include "jvm/crypto/Ripemd.h"
#include "jvm/crypto/Sha1.h"
#include "jvm/crypto/Sha2.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm::testing {

// Gives every digest the same set of untyped function pointers, so one loop can drive them all. A
// caller allocates stateBytes of storage, calls reset on it before any update, feeds input through
// update, and takes digestBytes of output from digest; hash does the whole job without a caller's
// record. The templates below turn the typed functions into these signatures.
struct DigestRow {
    const char* name;
    std::size_t stateBytes;
    int digestBytes;
    bool (*reset)(void* state);
    bool (*update)(void* state, const std::uint8_t* bytes, int length);
    bool (*digest)(void* state, std::uint8_t* out, bool resetAfter);
    bool (*hash)(const std::uint8_t* bytes, int length, std::uint8_t* out);
};

// The wrapped function is a template argument, so each instance is an ordinary function whose
// address fits the row. The cast requires s to point to storage for this very State.
template <class State, bool (*F)(State*)>
bool resetOf(void* s) {
    return F(static_cast<State*>(s));
}
template <class State, bool (*F)(State*, const std::uint8_t*, int)>
bool updateOf(void* s, const std::uint8_t* b, int n) {
    return F(static_cast<State*>(s), b, n);
}
template <class State, bool (*F)(State*, std::uint8_t*, bool)>
bool digestOf(void* s, std::uint8_t* out, bool r) {
    return F(static_cast<State*>(s), out, r);
}

// Naming State once keeps the record size and the casts of a row in agreement.
#define TARNEL_DIGEST_ROW(label, State, prefix, bytes)                                                        \
    DigestRow {                                                                                               \
        label, sizeof(State), bytes, resetOf<State, prefix##Reset>, updateOf<State, prefix##Update>,           \
            digestOf<State, prefix##GetDigest>, prefix##Hash                                                  \
    }

// Rows may share a record type, as SHA-224 and SHA-256 do, so a record must be reset through its
// own row.
inline const DigestRow kDigestRows[] = {
    TARNEL_DIGEST_ROW("MD2", Md2State, md2, 16),
    TARNEL_DIGEST_ROW("MD4", Md4State, md4, 16),
    TARNEL_DIGEST_ROW("MD5", Md4State, md5, 16),
    TARNEL_DIGEST_ROW("RIPEMD-128", Md4State, ripemd128, 16),
    TARNEL_DIGEST_ROW("RIPEMD-160", Ripemd160State, ripemd160, 20),
    TARNEL_DIGEST_ROW("SHA-1", Sha1State, sha1, 20),
    TARNEL_DIGEST_ROW("SHA-224", Sha256State, sha224, 28),
    TARNEL_DIGEST_ROW("SHA-256", Sha256State, sha256, 32),
    TARNEL_DIGEST_ROW("SHA-384", Sha512State, sha384, 48),
    TARNEL_DIGEST_ROW("SHA-512", Sha512State, sha512, 64),
};

#undef TARNEL_DIGEST_ROW

} // namespace tarnel::jvm::testing
