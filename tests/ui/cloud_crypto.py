#!/usr/bin/python3
"""An independent implementation of the cloud history's transcript sealing, for interop tests.

    cloud_crypto.py open USER_ID      reads a JSON list of sealed texts on stdin, prints the plain texts
    cloud_crypto.py seal USER_ID      reads a JSON list of plain texts on stdin, prints sealed texts

A sealed text is base64(iv[12] || AES-256-GCM ciphertext || tag[16]) under a key made by
PBKDF2-HMAC-SHA-256 (100,000 iterations, 32 bytes) of the user id, salted with the prefix and the id.
"""
import base64
import json
import os
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

SALT_PREFIX = b"zorvane-cloud-1-"
ITERATIONS = 100_000


def derive_key(user_id: str) -> bytes:
    secret = user_id.encode("utf-8")
    return PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=SALT_PREFIX + secret,
                      iterations=ITERATIONS).derive(secret)


def main():
    command, user_id = sys.argv[1], sys.argv[2]
    aead = AESGCM(derive_key(user_id))
    texts = json.load(sys.stdin)
    if command == "open":
        out = []
        for sealed in texts:
            blob = base64.b64decode(sealed, validate=True)
            out.append(aead.decrypt(blob[:12], blob[12:], None).decode("utf-8"))
    elif command == "seal":
        out = []
        for plain in texts:
            iv = os.urandom(12)
            out.append(base64.b64encode(iv + aead.encrypt(iv, plain.encode("utf-8"), None)).decode("ascii"))
    else:
        sys.exit("unknown command " + command)
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
