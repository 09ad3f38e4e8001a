#!/usr/bin/env python3
"""Runs the translated CurveKeys program on the VM with the public point of
a fresh openssl key on prime256v1 and checks what it prints with the
openssl command: the program's public point with the openssl key's private
key derives the program's ECDH value, and its ECDSA signature verifies over
the raw hash."""
import pathlib
import re
import subprocess
import sys
import tempfile

# SubjectPublicKeyInfo of an uncompressed prime256v1 point, before the point.
SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, timeout=60)


def der_integer(v):
    body = v.to_bytes((v.bit_length() + 8) // 8, "big")
    return bytes([2, len(body)]) + body


def main(runner, module):
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        key = folder / "peer.pem"
        if openssl("ecparam", "-genkey", "-noout", "-name", "prime256v1", "-out", str(key)).returncode:
            sys.exit("openssl could not make a key")
        text = openssl("ec", "-text", "-noout", "-in", str(key)).stdout.decode()
        point = "".join(re.search(r"pub:\n((?:\s+[0-9a-f:]+\n)+)", text).group(1).split()).replace(":", "")
        run = subprocess.run([runner, module, point], capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            sys.exit(f"javarun ended with {run.returncode}:\n{run.stdout}\n{run.stderr}")
        out = dict(line.split(" ", 1) for line in run.stdout.splitlines() if " " in line)
        if out.get("verified") != "yes":
            sys.exit("the program's own verification failed")
        ours = folder / "ours.der"
        ours.write_bytes(SPKI_PREFIX + bytes.fromhex(out["public"]))
        derived = openssl("pkeyutl", "-derive", "-inkey", str(key), "-peerkey", str(ours), "-peerform", "DER")
        if derived.returncode or derived.stdout.hex() != out["shared"]:
            sys.exit(f"openssl derives {derived.stdout.hex()} {derived.stderr}, the program {out['shared']}")
        (folder / "hash").write_bytes(bytes.fromhex(out["hash"]))
        body = der_integer(int(out["r"], 16)) + der_integer(int(out["s"], 16))
        (folder / "sig").write_bytes(bytes([0x30, len(body)]) + body)
        verified = openssl("pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", str(ours), "-in",
                           str(folder / "hash"), "-sigfile", str(folder / "sig"))
        if verified.returncode:
            sys.exit(f"openssl refuses the signature: {verified.stdout} {verified.stderr}")
    print("the key pair, the ECDH value and the signature check out")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
