#!/usr/bin/env python3
"""Runs the translated PublicKeys program on the VM over the public-key
fixtures and checks what it prints: the modular power against Python's pow,
the DH value against `openssl pkeyutl -derive`, the DSA signature with
`openssl pkeyutl -verify` over the raw hash, and the RSA block against
`openssl pkeyutl -encrypt` without padding."""
import pathlib
import subprocess
import sys
import tempfile

FIXTURES = pathlib.Path(__file__).resolve().parent.parent.parent / "tests" / "fixtures" / "pubkey"


def fixture(stem):
    lines = (FIXTURES / f"{stem}.txt").read_text().split()
    return {name: int(value, 16) for name, value in (line.split("=", 1) for line in lines)}


def hexof(value, length=None):
    length = length or (value.bit_length() + 7) // 8
    return value.to_bytes(length, "big").hex()


def der(r, s):
    def integer(v):
        body = v.to_bytes((v.bit_length() + 8) // 8, "big")
        return bytes([2, len(body)]) + body
    body = integer(r) + integer(s)
    return bytes([0x30, len(body)]) + body


def openssl(*args):
    return subprocess.run(["openssl", *args], capture_output=True, timeout=60)


def main(runner, module):
    a, b, dsa, rsa = fixture("dh-512-key-a"), fixture("dh-512-key-b"), fixture("dsa-1024-key"), fixture("rsa-1024-key")
    p_len, q_len = (a["p"].bit_length() + 7) // 8, (dsa["p"].bit_length() + 7) // 8
    arguments = [hexof(a["p"]), hexof(a["g"], p_len), hexof(a["x"]), hexof(b["y"], p_len),
                 hexof(dsa["p"]), hexof(dsa["q"], 20), hexof(dsa["g"], q_len), hexof(dsa["x"], 20),
                 hexof(rsa["e"]), hexof(rsa["n"])]
    run = subprocess.run([runner, module, *arguments], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        sys.exit(f"javarun ended with {run.returncode}:\n{run.stdout}\n{run.stderr}")
    out = {k: bytes.fromhex(v) for k, v in (line.split(" ", 1) for line in run.stdout.splitlines() if " " in line)}
    number = lambda key: int.from_bytes(out[key], "big")

    if number("power") != pow(number("base"), number("exponent"), number("modulus")):
        sys.exit(f"the modular power {out['power'].hex()} is not Python's")
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        peer = folder / "peer.pem"
        if openssl("pkey", "-pubout", "-in", str(FIXTURES / "dh-512-key-b.pem"), "-out", str(peer)).returncode:
            sys.exit("openssl could not write the peer's public key")
        derived = openssl("pkeyutl", "-derive", "-inkey", str(FIXTURES / "dh-512-key-a.pem"), "-peerkey", str(peer),
                          "-pkeyopt", "dh_pad:1")
        if derived.returncode or derived.stdout != out["dh"]:
            sys.exit(f"the DH value {out['dh'].hex()} is not openssl's {derived.stdout.hex()}")
        (folder / "hash").write_bytes(out["hash"])
        (folder / "sig").write_bytes(der(number("r"), number("s")))
        verified = openssl("pkeyutl", "-verify", "-inkey", str(FIXTURES / "dsa-1024-key.pem"), "-in",
                           str(folder / "hash"), "-sigfile", str(folder / "sig"))
        if verified.returncode:
            sys.exit(f"openssl refuses the DSA signature: {verified.stdout} {verified.stderr}")
        (folder / "block").write_bytes(out["block"])
        encrypted = openssl("pkeyutl", "-encrypt", "-inkey", str(FIXTURES / "rsa-1024-key.pem"), "-pkeyopt",
                            "rsa_padding_mode:none", "-in", str(folder / "block"))
        if encrypted.returncode or encrypted.stdout != out["rsa"]:
            sys.exit(f"the RSA block {out['rsa'].hex()} is not openssl's {encrypted.stdout.hex()}")
    print("the power, the DH value, the DSA signature and the RSA block check out")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
