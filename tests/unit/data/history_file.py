#!/usr/bin/python3
"""An independent reader and writer of history.bin, for the interoperability tests.

    history_file.py write FILE SECRET ENTRIES_JSON   writes the entries of a JSON file
    history_file.py read FILE SECRET                 prints the entries as a JSON array
"""
import json
import os
import struct
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

SALT = b"zorvane-vusk-history1"
ITERATIONS = 100_000


def derive_key(secret: bytes) -> bytes:
    return PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=SALT, iterations=ITERATIONS).derive(secret)


def encode(entries) -> bytes:
    def text(value: str) -> bytes:
        data = value.encode("utf-8")
        return struct.pack("<Q", len(data)) + data

    out = struct.pack("<Q", len(entries))
    for e in entries:
        out += text(e["id"]) + text(e["text"]) + text(e["createdAt"])
        out += struct.pack("<dQ", e["durationSecs"], e["wordCount"])
    return out


def decode(data: bytes):
    pos = 0

    def take(n):
        nonlocal pos
        if pos + n > len(data):
            raise ValueError("end of input")
        chunk = data[pos:pos + n]
        pos += n
        return chunk

    def text():
        (length,) = struct.unpack("<Q", take(8))
        return take(length).decode("utf-8")

    (count,) = struct.unpack("<Q", take(8))
    entries = []
    for _ in range(count):
        entry = {"id": text(), "text": text(), "createdAt": text()}
        entry["durationSecs"], entry["wordCount"] = struct.unpack("<dQ", take(16))
        entries.append(entry)
    return entries


def main():
    command, path, secret = sys.argv[1], sys.argv[2], os.fsencode(sys.argv[3])
    key = derive_key(secret)
    if command == "write":
        with open(sys.argv[4], encoding="utf-8") as f:
            entries = json.load(f)
        nonce = os.urandom(12)
        with open(path, "wb") as f:
            f.write(nonce + AESGCM(key).encrypt(nonce, encode(entries), None))
    elif command == "read":
        with open(path, "rb") as f:
            blob = f.read()
        entries = decode(AESGCM(key).decrypt(blob[:12], blob[12:], None))
        json.dump(entries, sys.stdout, ensure_ascii=False)
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
