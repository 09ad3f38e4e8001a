#!/usr/bin/env python3
"""Runs a translated program on the VM and a reference program, and checks
that both print the same lines."""
import subprocess
import sys


def main(runner, module, reference):
    run = subprocess.run([runner, module], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        sys.exit(f"javarun ended with {run.returncode}:\n{run.stdout}\n{run.stderr}")
    expected = subprocess.run([reference], capture_output=True, text=True, timeout=60)
    if expected.returncode != 0:
        sys.exit(f"{reference} ended with {expected.returncode}:\n{expected.stderr}")
    if run.stdout.splitlines() != expected.stdout.splitlines():
        sys.exit(f"the VM printed:\n{run.stdout}\nthe reference:\n{expected.stdout}")
    print("the same output")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
