#!/usr/bin/env python3
"""Writes the two benchmark inputs, the same bytes on every run.

text.dat   prose-like text: words of a Zipf-like vocabulary in sentences,
           lines and paragraphs (compresses about 3:1, like real prose);
binary.dat structured binary data: fixed records of counters, small
           integers, slowly changing measurements and short tags, with
           stretches of noise and of zeros (compresses about 2:1).

Usage: make_data.py OUTDIR [MEGABYTES]
"""
import random
import struct
import sys
from pathlib import Path

CHUNK = 1 << 20


def make_vocabulary(rng, count):
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    weights = [12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8, 2.8, 2.4,
               2.4, 2.2, 2.0, 2.0, 1.9, 1.5, 1.0, 0.8, 0.15, 0.15, 0.1, 0.07]
    words = set()
    while len(words) < count:
        n = max(1, min(14, int(rng.gauss(5, 2.5))))
        words.add("".join(rng.choices(letters, weights, k=n)))
    return sorted(words)


def text_chunks(rng, total):
    vocab = make_vocabulary(rng, 30000)
    # Zipf-like ranks: a few words are very common, most are rare.
    cum = []
    acc = 0.0
    for rank in range(len(vocab)):
        acc += 1.0 / (rank + 1) ** 1.05
        cum.append(acc)
    # A pool of sentences, drawn from again and again, keeps the generator fast;
    # it is far larger than deflate's 32 KiB reach, so repeats do not help it.
    pool = []
    for _ in range(120000):
        words = rng.choices(vocab, cum_weights=cum, k=rng.randint(4, 22))
        s = " ".join(words)
        s = s[0].upper() + s[1:] + rng.choice([".", ".", ".", "?", "!", ";", ":"])
        pool.append(s)
    written = 0
    while written < total:
        parts = []
        size = 0
        line = 0
        while size < CHUNK:
            s = rng.choice(pool)
            if line + len(s) > 72:
                parts.append("\n")
                size += 1
                line = 0
                if rng.random() < 0.12:
                    parts.append("\n")
                    size += 1
            elif line:
                parts.append(" ")
                size += 1
                line += 1
            parts.append(s)
            size += len(s)
            line += len(s)
        data = "".join(parts).encode("ascii")
        yield data
        written += len(data)


def binary_chunks(rng, total):
    tags = [b"ALPHA", b"BRAVO", b"CHARLIE", b"DELTA", b"ECHO", b"FOXTROT", b"GOLF", b"HOTEL"]
    counter = 0
    level = 1000.0
    written = 0
    while written < total:
        out = bytearray()
        while len(out) < CHUNK:
            kind = rng.random()
            if kind < 0.70:
                # a run of 48-byte records
                for _ in range(rng.randint(16, 256)):
                    counter += rng.choice((1, 1, 1, 2))
                    level += rng.gauss(0, 2.5)
                    out += struct.pack("<IIhhf", counter, 0x10000 + counter // 7,
                                       rng.randint(-40, 40), rng.randint(0, 1023), level)
                    out += rng.choice(tags).ljust(8, b"\0")
                    out += rng.randbytes(4)
                    out += struct.pack("<HH", rng.randint(0, 15), 0xABCD)
                    out += bytes(12)
            elif kind < 0.88:
                out += rng.randbytes(rng.randint(512, 8192))  # already compressed data
            elif kind < 0.95:
                out += bytes(rng.randint(256, 16384))
            else:
                # an array of slowly growing 32-bit values
                v = rng.randint(0, 1 << 20)
                for _ in range(rng.randint(256, 2048)):
                    v += rng.randint(0, 300)
                    out += struct.pack("<I", v & 0xFFFFFFFF)
        yield bytes(out)
        written += len(out)


def write(path, chunks):
    with open(path, "wb") as f:
        for c in chunks:
            f.write(c)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    outdir = Path(sys.argv[1])
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 128
    outdir.mkdir(parents=True, exist_ok=True)
    total = megabytes * CHUNK
    write(outdir / "text.dat", text_chunks(random.Random(20240501), total))
    write(outdir / "binary.dat", binary_chunks(random.Random(20240502), total))


if __name__ == "__main__":
    main()
