#!/usr/bin/env python3
"""Writes samples/hello.hqx: a small BinHex 4.0 file holding a Macintosh text
file, for trying the program out. Run again to recreate it."""
import os
import struct

ALPHABET = b"!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr"


def crc16_xmodem(data: bytes) -> int:
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def run_length(data: bytes) -> bytes:
    out = bytearray()
    i = 0
    while i < len(data):
        b = data[i]
        n = 1
        while i + n < len(data) and data[i + n] == b and n < 255:
            n += 1
        out.append(b)
        if b == 0x90:
            out.append(0)
        if n > 2:
            out += bytes([0x90, n])
        else:
            for _ in range(n - 1):
                out.append(b)
                if b == 0x90:
                    out.append(0)
        i += n
    return bytes(out)


def encode(name: bytes, ftype: bytes, creator: bytes, data: bytes, rsrc: bytes) -> bytes:
    header = bytes([len(name)]) + name + b"\0" + ftype + creator + b"\0\0"
    header += struct.pack(">II", len(data), len(rsrc))
    stream = header + struct.pack(">H", crc16_xmodem(header))
    stream += data + struct.pack(">H", crc16_xmodem(data))
    stream += rsrc + struct.pack(">H", crc16_xmodem(rsrc))
    packed = run_length(stream)
    chars = bytearray()
    for i in range(0, len(packed), 3):
        group = packed[i:i + 3]
        value = int.from_bytes(group.ljust(3, b"\0"), "big")
        count = len(group) + 1
        for k in range(count):
            chars.append(ALPHABET[(value >> (18 - 6 * k)) & 0x3F])
    lines = [bytes(chars[i:i + 64]) for i in range(0, len(chars), 64)]
    body = b"\n".join(lines)
    return (b"(This file must be converted with BinHex 4.0)\n\n:" + body + b":\n")


def main():
    text = (b"Hello from Oxtavel!\r\rThis little Macintosh text file came out of a "
            b"BinHex 4.0 file.\rIts lines end with CR, as on the Macintosh; "
            b"Oxtavel writes them with the line ends of this system.\r")
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hello.hqx")
    with open(out, "wb") as f:
        f.write(encode(b"Hello", b"TEXT", b"ttxt", text, b""))
    print(out)


if __name__ == "__main__":
    main()
