#!/usr/bin/env python3
"""Checks an object stored by a large upload with Python's `cryptography`,
independently of the C++ code: the object must be one envelope per part of
the original file, each at the given stride, each opening to its part.

  envelope_parts_peer.py <master hex> <object> <original> <stride>

Prints the number of parts and exits 0 when every part opens to the
original's bytes; prints what was wrong and exits 1 otherwise.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vorp_crypto_peer import HEADER, content_key  # noqa: E402

from cryptography.hazmat.primitives.ciphers.aead import AESGCM  # noqa: E402


def main(argv):
    master, object_path, original_path, stride = bytes.fromhex(argv[1]), argv[2], argv[3], int(argv[4])
    aead = AESGCM(content_key(master))
    part_bytes = stride - 33
    parts = 0
    with open(object_path, "rb") as stored, open(original_path, "rb") as original:
        while True:
            envelope = stored.read(stride)
            expected = original.read(part_bytes)
            if not envelope and not expected:
                break
            if envelope[:5] != HEADER:
                print(f"part {parts + 1}: no envelope header")
                return 1
            plaintext = aead.decrypt(envelope[5:17], envelope[17:], HEADER)
            if plaintext != expected:
                print(f"part {parts + 1}: opens to other bytes")
                return 1
            parts += 1
    print(parts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
