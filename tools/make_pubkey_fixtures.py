#!/usr/bin/env python3
"""Makes the public-key test fixtures once with the openssl command.

Each fixture is a PEM file for the openssl cross-checks and a text file of
`name=hex` lines (big-endian, minimal length) for the C++ tests. Files are
named by size and use: dh-512-params, dsa-1024-params, dsa-1024-key,
dh-512-key-a, dh-512-key-b, rsa-1024-key, rsa-2048-key.
"""
import pathlib
import re
import subprocess
import sys

OUT = pathlib.Path(__file__).resolve().parent.parent / "tests" / "fixtures" / "pubkey"


def run(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


def fields(text):
    """The numbers of `openssl ... -text -noout` output, by name, in hex."""
    out, name = {}, None
    for line in text.decode().splitlines():
        if not line.startswith(" ") and ":" in line:
            name, rest = (part.strip() for part in line.split(":", 1))
            small = re.match(r"^(\d+) \(0x([0-9a-f]+)\)", rest)
            if small:
                out[name], name = small.group(2), None
            elif rest:
                name = None
            else:
                out[name] = ""
        elif name and re.fullmatch(r"[0-9a-f:]+", line.strip()):
            out[name] += line.strip().replace(":", "")
    return {k: format(int(v, 16), "x") for k, v in out.items() if v}


def write(stem, pem, text, keys):
    (OUT / f"{stem}.pem").write_bytes(pem)
    f = fields(text)
    lines = [f"{short}={f[long]}" for short, long in keys]
    (OUT / f"{stem}.txt").write_text("\n".join(lines) + "\n")


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    dh = run("genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "dh_paramgen_prime_len:512",
             "-pkeyopt", "dh_paramgen_type:0")
    write("dh-512-params", dh, run("pkeyparam", "-text", "-noout", "-in", "/dev/stdin", data=dh),
          [("p", "P"), ("g", "G")])
    for party in ("a", "b"):
        key = run("genpkey", "-paramfile", "/dev/stdin", data=dh)
        write(f"dh-512-key-{party}", key, run("pkey", "-text", "-noout", data=key),
              [("p", "P"), ("g", "G"), ("x", "private-key"), ("y", "public-key")])
    dsa = run("genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024",
              "-pkeyopt", "dsa_paramgen_q_bits:160")
    write("dsa-1024-params", dsa, run("pkeyparam", "-text", "-noout", "-in", "/dev/stdin", data=dsa),
          [("p", "P"), ("q", "Q"), ("g", "G")])
    key = run("genpkey", "-paramfile", "/dev/stdin", data=dsa)
    write("dsa-1024-key", key, run("pkey", "-text", "-noout", data=key),
          [("p", "P"), ("q", "Q"), ("g", "G"), ("x", "priv"), ("y", "pub")])
    for bits in (1024, 2048):
        key = run("genpkey", "-algorithm", "RSA", "-pkeyopt", f"rsa_keygen_bits:{bits}")
        write(f"rsa-{bits}-key", key, run("pkey", "-text", "-noout", data=key),
              [("n", "modulus"), ("e", "publicExponent"), ("d", "privateExponent"), ("p", "prime1"),
               ("q", "prime2"), ("dP", "exponent1"), ("dQ", "exponent2"), ("qInv", "coefficient")])


if __name__ == "__main__":
    sys.exit(main())
