#!/bin/sh
# Writes the default public keys of the seven code signers: fresh 1024-bit
# RSA moduli with the public exponent 3. The private halves are thrown away
# at once; nothing can sign with these defaults, and a device that needs a
# real signer gets its modulus through the JvmSignerKey... option.
# Run once; its output is checked in as jvm/host/SignerKeyDefaults.h.
set -eu
out=${1:-jvm/host/SignerKeyDefaults.h}
{
    echo "// The default public keys of the code signers (RSA-1024 moduli, exponent 3,"
    echo "// most significant byte first), written by tools/signerkeys/make-signer-keys.sh."
    echo "#pragma once"
    echo
    echo "namespace tarnel::jvm {"
    echo
    for tag in 3 KRT KRTT KQC KQI KQR KZP; do
        modulus=$(openssl genrsa -3 1024 2>/dev/null | openssl rsa -noout -modulus 2>/dev/null | sed 's/^Modulus=//')
        [ ${#modulus} -eq 256 ] || { echo "no modulus for $tag" >&2; exit 1; }
        echo "inline constexpr const char* kSignerKeyDefault$tag ="
        echo "    \"$(echo "$modulus" | cut -c1-128)\""
        echo "    \"$(echo "$modulus" | cut -c129-256)\";"
    done
    echo
    echo "} // namespace tarnel::jvm"
} > "$out.new"
mv "$out.new" "$out"
