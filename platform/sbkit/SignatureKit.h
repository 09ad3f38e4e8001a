// SignatureKit: the public-key kit behind the code-signature checks, a thin
// layer over Crypto++.
//
// Two operations, each answering "could not be done" apart from its result
// so that a caller can fail closed: the raw RSA public operation (the caller
// checks the block it gives), and ECDSA verification over the SEC 2 curve
// sect163k1 of a value that is already a hash (no further hashing). Inputs
// are big-endian byte strings. Every Crypto++ exception stays inside.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnel::platform::sbkit {

using Bytes = std::span<const std::uint8_t>;

// input^exponent mod modulus as a big-endian block of the modulus' length;
// none when the kit fails or the input is not below the modulus.
std::optional<std::vector<std::uint8_t>> rsaPublicOperation(Bytes modulus, Bytes exponent, Bytes input);

// Whether (r, s) signs the integer `digest` under the public point `key`
// (SEC 1 encoding, compressed or not) on sect163k1; none when the key does
// not decode to a point of the curve or the kit fails.
std::optional<bool> ecdsaSect163k1Verify(Bytes key, Bytes digest, Bytes r, Bytes s);

} // namespace tarnel::platform::sbkit
