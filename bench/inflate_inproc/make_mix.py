#!/usr/bin/env python3
"""Writes mix.dat: data made as an LZ77 parse of every kind of token, so that
a deflate stream of it holds literals, matches of every length from 3 to 258
and distances from 1 to 32768 in changing proportions: stretches of new bytes,
runs, short repeats close by, long repeats far back.

Usage: make_mix.py OUTDIR MEGABYTES
"""
import random
import sys
from pathlib import Path


def mix(rng, total):
    out = bytearray()
    alphabet = bytes(range(32, 127))
    while len(out) < total:
        kind = rng.random()
        if len(out) < 64 or kind < 0.25:
            # literals: text-like or noise
            n = rng.randint(1, 24)
            if rng.random() < 0.6:
                out += bytes(rng.choices(alphabet, k=n))
            else:
                out += rng.randbytes(n)
            continue
        if kind < 0.35:
            distance = rng.randint(1, 8)              # runs and short periods
        elif kind < 0.75:
            distance = int(rng.paretovariate(0.8) * 8)  # mostly close by
        else:
            distance = rng.randint(1, 32768)          # anywhere in reach
        distance = max(1, min(distance, len(out), 32768))
        length = min(3 + int(rng.expovariate(1 / 20)), 258) if rng.random() < 0.9 else rng.randint(3, 258)
        start = len(out) - distance
        if distance >= length:
            out += out[start:start + length]
        else:
            out += (out[start:] * (length // distance + 1))[:length]
    return bytes(out[:total])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    outdir = Path(sys.argv[1])
    outdir.mkdir(parents=True, exist_ok=True)
    (outdir / "mix.dat").write_bytes(mix(random.Random(20261218), int(sys.argv[2]) << 20))


if __name__ == "__main__":
    main()
