"""Small reference models of the cipher steps for the unit tests' golden data:
the ChaCha block function and HChaCha written from RFC 8439, and RC4. BLAKE2s
comes from Python's own hashlib."""
import struct

MASK = 0xffffffff
CONSTS = (0x61707865, 0x3320646e, 0x79622d32, 0x6b206574)


def rotl(v, n):
    return ((v << n) | (v >> (32 - n))) & MASK


def permute(x, nrounds):
    """Double rounds while fewer than nrounds were done."""
    x = list(x)

    def qr(a, b, c, d):
        x[a] = (x[a] + x[b]) & MASK; x[d] = rotl(x[d] ^ x[a], 16)
        x[c] = (x[c] + x[d]) & MASK; x[b] = rotl(x[b] ^ x[c], 12)
        x[a] = (x[a] + x[b]) & MASK; x[d] = rotl(x[d] ^ x[a], 8)
        x[c] = (x[c] + x[d]) & MASK; x[b] = rotl(x[b] ^ x[c], 7)

    i = 0
    while i < nrounds:
        qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15)
        qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14)
        i += 2
    return x


def state(key, counter=0, nonce=b"\0" * 12):
    return list(CONSTS) + list(struct.unpack("<8I", key)) + [counter] + list(struct.unpack("<3I", nonce))


def block(st, nrounds=20):
    """One 64-byte keystream block of a 16-word state."""
    x = permute(st, nrounds)
    return struct.pack("<16I", *[(a + b) & MASK for a, b in zip(x, st)])


def hchacha(st, nrounds=20):
    x = permute(st, nrounds)
    return x[0:4] + x[12:16]


def chacha20_stream(key, length, counter=0):
    out = b""
    while len(out) < length:
        out += block(state(key, counter))
        counter += 1
    return out[:length]


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xff
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for b in data:
        i = (i + 1) & 0xff
        j = (j + s[i]) & 0xff
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 0xff])
    return bytes(out)


def c_bytes(b):
    return "{" + ", ".join("0x%02x" % v for v in b) + "}"
