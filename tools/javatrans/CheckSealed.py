#!/usr/bin/env python3
"""Runs the translated SealedBlocks program on the VM and checks its sealed
form with the openssl command: the 4 counter bytes and 12 zeros are the
initial value of AES-CBC with PKCS #7 padding under the printed key."""
import subprocess
import sys
import tempfile


def main(runner, module):
    run = subprocess.run([runner, module], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        sys.exit(f"javarun ended with {run.returncode}:\n{run.stdout}\n{run.stderr}")
    fields = dict(line.split(" ", 1) for line in run.stdout.splitlines() if " " in line)
    key, sealed = bytes.fromhex(fields["key"]), bytes.fromhex(fields["sealed"])
    plain, opened = bytes.fromhex(fields["plain"]), bytes.fromhex(fields["opened"])
    if opened != plain:
        sys.exit(f"unsealing gave {opened.hex()}, not {plain.hex()}")
    iv = sealed[:4] + bytes(12)
    with tempfile.NamedTemporaryFile() as body:
        body.write(sealed[4:])
        body.flush()
        out = subprocess.run(["openssl", "enc", "-d", f"-aes-{8 * len(key)}-cbc", "-K", key.hex(), "-iv", iv.hex(),
                              "-in", body.name], capture_output=True, timeout=60)
    if out.returncode != 0 or out.stdout != plain:
        sys.exit(f"openssl opened {out.stdout.hex()} (status {out.returncode}), not {plain.hex()}")
    print("openssl opens the sealed form")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
