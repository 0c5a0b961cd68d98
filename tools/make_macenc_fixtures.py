#!/usr/bin/env python3
"""Makes inputs for the Macintosh encodings, deterministically.

  make_macenc_fixtures.py bench DIR [--mb N]
      DIR/bench.hqx, a BinHex file of about N MB (default 64),
      DIR/bench.bin, a MacBinary file of N MB, and DIR/bench.mim, base64
      of about N MB in lines of 76, for bench/macenc/run.sh.
  make_macenc_fixtures.py fuzz-seeds DIR
      a few small inputs per fuzz target in DIR/binhex, DIR/macbinary and
      DIR/mime.
"""
import argparse
import base64
import binascii
import os
import random
import re
import struct

MB = 1 << 20
HQX_ALPHABET = b"!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr"
B64_ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
TO_HQX = bytes.maketrans(B64_ALPHABET, HQX_ALPHABET)
MARKER = b"(This file must be converted with BinHex 4.0)"


def crc16(data):
    """CRC-16/XMODEM, the CRC of BinHex and of the MacBinary II header."""
    return binascii.crc_hqx(data, 0)


def run_length(stream):
    """BinHex run-length encoding: runs of 3 to 255 bytes and every 0x90."""
    def one(m):
        run = m.group(0)
        if len(run) == 1:
            return b"\x90\x00"
        lead = b"\x90\x00" if run[0] == 0x90 else run[:1]
        return lead + bytes([0x90, len(run)])
    return re.sub(rb"([\x00-\xff])\1{2,254}|\x90", one, stream)


def binhex_stream(name, ftype, creator, flags, data, rsrc):
    header = bytes([len(name)]) + name + b"\0" + ftype + creator + struct.pack(
        ">HII", flags, len(data), len(rsrc))
    header += struct.pack(">H", crc16(header))
    return (header + data + struct.pack(">H", crc16(data)) +
            rsrc + struct.pack(">H", crc16(rsrc)))


def binhex_file(name, ftype, creator, flags, data, rsrc, line=64, eol=b"\r"):
    # The 6-bit groups are base64's, in another alphabet and without padding.
    chars = base64.b64encode(run_length(
        binhex_stream(name, ftype, creator, flags, data, rsrc))).rstrip(b"=")
    chars = b":" + chars.translate(TO_HQX) + b":"
    lines = [chars[i:i + line] for i in range(0, len(chars), line)]
    return MARKER + eol + eol.join(lines) + eol


def macbinary_header(name, ftype, creator, flags, data_length, rsrc_length):
    h = bytearray(128)
    h[1] = len(name)
    h[2:2 + len(name)] = name
    h[65:73] = ftype + creator
    h[73] = flags >> 8
    h[101] = flags & 0xFF
    struct.pack_into(">II", h, 83, data_length, rsrc_length)
    h[122] = h[123] = 129
    struct.pack_into(">H", h, 124, crc16(bytes(h[:124])))
    return bytes(h)


def pad128(b):
    return b + b"\0" * (-len(b) % 128)


def macbinary_file(name, ftype, creator, flags, data, rsrc):
    return (macbinary_header(name, ftype, creator, flags, len(data), len(rsrc)) +
            pad128(data) + pad128(rsrc))


def sample_data(length, seed):
    """Mostly random bytes with a run of equal bytes now and then, as real
    files have, so the run-length paths are taken."""
    rng = random.Random(seed)
    parts, size = [], 0
    while size < length:
        n = rng.randrange(1024, 16384)
        parts.append(rng.randbytes(n))
        run = rng.randrange(3, 600)
        parts.append(bytes([rng.choice((0, 0x20, 0x90, 0xFF))]) * run)
        size += n + run
    return b"".join(parts)[:length]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def bench(folder, mb):
    total = mb * MB
    # BinHex carries 3 bytes in 4 characters and adds a line end every 64.
    data = sample_data(total * 3 // 4 * 64 // 65, 1)
    write(os.path.join(folder, "bench.hqx"),
          binhex_file(b"Bench Data", b"BINA", b"test", 0, data, b"resource fork"))
    rsrc = sample_data(4096, 2)
    data = sample_data(total - 128 - len(pad128(rsrc)), 3)
    write(os.path.join(folder, "bench.bin"),
          macbinary_file(b"Bench Data", b"BINA", b"test", 0, data, rsrc))
    # base64 carries 3 bytes in 4 characters, with CR LF after every 76.
    data = sample_data(total * 3 // 4 * 76 // 78, 5)
    write(os.path.join(folder, "bench.mim"),
          b"Subject: bench\r\n\r\n" + base64.encodebytes(data).replace(b"\n", b"\r\n"))


def fuzz_seeds(folder):
    text = b"Line one\rLine two\r\r" * 20
    small = sample_data(3000, 4)
    # The BinHex target takes whole files, or 0x00, a layout byte and a
    # decoded stream whose header CRC it sets itself.
    write(os.path.join(folder, "binhex", "text.hqx"),
          binhex_file(b"Notes", b"TEXT", b"ttxt", 0, text, b"", line=64, eol=b"\n"))
    write(os.path.join(folder, "binhex", "runs.hqx"),
          binhex_file(b"Data:1", b"BINA", b"test", 0x0100, small, b"rsrc", eol=b"\r\n"))
    write(os.path.join(folder, "binhex", "stream-text"),
          b"\x00\x3f" + binhex_stream(b"Notes", b"TEXT", b"ttxt", 0, text, b""))
    write(os.path.join(folder, "binhex", "stream-runs"),
          b"\x00\x80" + binhex_stream(b"Runs", b"BINA", b"test", 0, small, b"x" * 40))
    write(os.path.join(folder, "macbinary", "plain.bin"),
          macbinary_file(b"Plain", b"BINA", b"test", 0, small, b"resource"))
    write(os.path.join(folder, "macbinary", "text.bin"),
          macbinary_file(b"Read Me", b"TEXT", b"ttxt", 0, text, b"") + b"\x01")
    write(os.path.join(folder, "mime", "mail.mim"),
          b"Subject: seed\r\n\r\n" + base64.encodebytes(small) + b"\r\n")
    write(os.path.join(folder, "mime", "short.mim"), base64.b64encode(b"ab"))
    # Long enough for the decoder's blocks of 4096 characters to meet.
    write(os.path.join(folder, "mime", "long.mim"),
          base64.encodebytes(sample_data(9000, 6)) + b"=\r\nafter the data\r\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="what", required=True)
    b = sub.add_parser("bench")
    b.add_argument("folder")
    b.add_argument("--mb", type=int, default=64)
    s = sub.add_parser("fuzz-seeds")
    s.add_argument("folder")
    args = parser.parse_args()
    if args.what == "bench":
        bench(args.folder, args.mb)
    else:
        fuzz_seeds(args.folder)


if __name__ == "__main__":
    main()
