#!/usr/bin/env python3
"""An independent implementation of the off-site envelope and object names,
built on Python's `cryptography` package, for cross-checking the C++ code.

Every argument is hexadecimal so that the calling test needs no shell quoting.

  derive <master>                       content and name keys, one per line
  seal <master> <plaintext> [<nonce>]   envelope (random nonce unless given)
  open <master> <envelope>              plaintext; exit status 1 when it does not open
  name <master> <prefix> <logical key>  remote object key (printed as text)
"""
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

MAGIC = b"QXE1"
VERSION = 1
HEADER = MAGIC + bytes([VERSION])


def derive(master: bytes, info: str) -> bytes:
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=info.encode()).derive(master)


def content_key(master: bytes) -> bytes:
    return derive(master, "Tessaly/content/v1")


def name_key(master: bytes) -> bytes:
    return derive(master, "Tessaly/names/v1")


def seal(master: bytes, plaintext: bytes, nonce: bytes) -> bytes:
    # AESGCM returns the ciphertext with the 16-byte tag appended.
    return HEADER + nonce + AESGCM(content_key(master)).encrypt(nonce, plaintext, HEADER)


def open_envelope(master: bytes, envelope: bytes) -> bytes:
    if len(envelope) < 33 or envelope[:5] != HEADER:
        raise ValueError("not an envelope")
    return AESGCM(content_key(master)).decrypt(envelope[5:17], envelope[17:], HEADER)


def name(master: bytes, prefix: str, logical_key: str) -> str:
    mac = hmac.HMAC(name_key(master), hashes.SHA256())
    mac.update(logical_key.encode("utf-8"))
    h = mac.finalize().hex()
    tail = f"{h[0:2]}/{h[2:4]}/{h}"
    if prefix == "":
        return tail
    if prefix.endswith("/"):
        prefix = prefix[:-1]
    return f"{prefix}/{tail}"


def main(argv):
    command, args = argv[1], [bytes.fromhex(a) for a in argv[2:]]
    if command == "derive":
        print(content_key(args[0]).hex())
        print(name_key(args[0]).hex())
    elif command == "seal":
        nonce = args[2] if len(args) > 2 else os.urandom(12)
        print(seal(args[0], args[1], nonce).hex())
    elif command == "open":
        try:
            print(open_envelope(args[0], args[1]).hex())
        except (InvalidTag, ValueError):
            return 1
    elif command == "name":
        print(name(args[0], args[1].decode("utf-8"), args[2].decode("utf-8")))
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
