#!/usr/bin/env python3
"""Makes the Zip, gzip and deflate fixtures of the zip tests.

Usage: make_zip_fixtures.py OUTDIR

Everything is made by tools: Python's zipfile, gzip and zlib modules, the
system's zip and gzip programs, and, for the deflate streams no compressor
will make (a match reaching back exactly 32 KiB, a match right after stored
blocks that fill a 64 KiB window), a small fixed-Huffman encoder below whose
every stream is checked against zlib before it is written. Archives with a
deliberate fault (a wrong CRC-32, junk between entries, descriptors without
their signature) are assembled here from zlib output, since no tool writes
them that way.

OUTDIR receives:
  src/       the original files, which the tests compare outputs with
  inflate/   raw deflate streams NAME.deflate with their output NAME.out
  zip/       Zip archives
  gzip/      gzip files
  unzipped/  STEM/: what the system's unzip makes of zip/STEM.jar, to compare with
  MISSING    names of fixtures skipped because a system tool is absent
"""
import gzip
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib
from pathlib import Path

DATE_TIME = (2021, 3, 14, 15, 9, 26)  # a DOS time (even seconds)


# --- contents -----------------------------------------------------------------

def text_kinds():
    """Files named as text, with each kind of line end and encoding."""
    windows = b"x" * 65535 + b"\r\nthe pair above is split\r\n\r\nlast line\r\n"
    return [
        ("mac.txt", b"one\rtwo\r\rthree\r"),
        ("windows.txt", windows),
        ("utf16.txt", b"\xff\xfe" + "one\r\ntwo\r\n".encode("utf-16-le")),
        ("utf16be.txt", b"\xfe\xff" + "one\r\ntwo\r\n".encode("utf-16-be")),
        ("nul.txt", b"a\rb\0c\r"),
    ]


def text_bytes(rng, size):
    words = ["archive", "stream", "window", "match", "literal", "block", "header",
             "folder", "entry", "deflate", "inflate", "table", "code", "length",
             "distance", "the", "a", "of", "and", "to", "in", "is", "it", "that"]
    # Words in lines of 3 to 14, drawn in bulk: the tests run this often.
    picks = rng.choices(words, k=size // 4)
    breaks = set(range(0, len(picks), 9)) | set(rng.sample(range(len(picks)), len(picks) // 12))
    out = []
    for i, w in enumerate(picks):
        out.append(w + (".\n" if i in breaks else " "))
    return "".join(out).encode()[:size]


def binary_bytes(rng, size):
    out = bytearray()
    counter = 0
    while len(out) < size:
        if rng.random() < 0.75:
            # a run of records: a counter, small numbers, padding
            for _ in range(16):
                counter += 1
                out += struct.pack("<IHh", counter, counter % 500, (counter * 7) % 19 - 9)
                out += bytes(counter % 7)
        else:
            out += rng.randbytes(rng.randint(1, 256))
    return bytes(out[:size])


# --- raw deflate --------------------------------------------------------------

def deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, wbits=15, memlevel=8):
    c = zlib.compressobj(level, zlib.DEFLATED, -wbits, memlevel, strategy)
    return c.compress(data) + c.flush()


class BitWriter:
    """Deflate's bit order: values from their low bit, Huffman codes from their top bit."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def bits(self, value, count):
        self.acc |= value << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def code(self, code, length):
        rev = 0
        for i in range(length):
            rev |= ((code >> (length - 1 - i)) & 1) << i
        self.bits(rev, length)

    def align(self):
        if self.n:
            self.bits(0, 8 - self.n)

    def finish(self):
        self.align()
        return bytes(self.out)


LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59,
               67, 83, 99, 115, 131, 163, 195, 227, 258]
LENGTH_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513,
             769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577]
DIST_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10,
              11, 11, 12, 12, 13, 13]


def fixed_symbol(w, sym):
    if sym < 144:
        w.code(0x30 + sym, 8)
    elif sym < 256:
        w.code(0x190 + sym - 144, 9)
    elif sym < 280:
        w.code(sym - 256, 7)
    else:
        w.code(0xC0 + sym - 280, 8)


def fixed_match(w, length, dist):
    i = max(k for k in range(29) if LENGTH_BASE[k] <= length)
    if length == 258:
        i = 28
    fixed_symbol(w, 257 + i)
    w.bits(length - LENGTH_BASE[i], LENGTH_EXTRA[i])
    j = max(k for k in range(30) if DIST_BASE[k] <= dist)
    w.code(j, 5)
    w.bits(dist - DIST_BASE[j], DIST_EXTRA[j])


def stored_block(w, data, last):
    w.bits(1 if last else 0, 1)
    w.bits(0, 2)
    w.align()
    w.bits(len(data), 16)
    w.bits(len(data) ^ 0xFFFF, 16)
    w.out += data  # byte-aligned here


def run_program(ops):
    """Encodes ('stored', bytes, last) / ('fixed', [items], last) blocks, where
    an item is a byte value or (length, distance); returns (stream, output)."""
    w = BitWriter()
    out = bytearray()
    for op in ops:
        if op[0] == "stored":
            stored_block(w, op[1], op[2])
            out += op[1]
            continue
        w.bits(1 if op[2] else 0, 1)
        w.bits(1, 2)
        for item in op[1]:
            if isinstance(item, int):
                fixed_symbol(w, item)
                out.append(item)
            else:
                length, dist = item
                fixed_match(w, length, dist)
                for _ in range(length):
                    out.append(out[-dist])
        fixed_symbol(w, 256)
    stream = w.finish()
    assert zlib.decompress(stream, -15) == bytes(out), "zlib disagrees with the encoder"
    return stream, bytes(out)


def inflate_fixtures(out, rng):
    d = out / "inflate"
    d.mkdir()
    text = text_bytes(rng, 200_000)
    binary = binary_bytes(rng, 150_000)
    noise = rng.randbytes(100_000)
    block = rng.randbytes(30_000)
    streams = {
        "empty": (deflate(b""), b""),
        "text_level0": (deflate(text[:70_000], 0), text[:70_000]),
        "text_level1": (deflate(text, 1), text),
        "text_level6": (deflate(text, 6), text),
        "text_level9": (deflate(text, 9), text),
        "text_fixed": (deflate(text, 6, zlib.Z_FIXED), text),
        "text_huffman_only": (deflate(text, 6, zlib.Z_HUFFMAN_ONLY), text),
        "text_rle": (deflate(text, 6, zlib.Z_RLE), text),
        "text_small_window": (deflate(text, 9, wbits=9, memlevel=1), text),
        "binary_level6": (deflate(binary, 6), binary),
        "noise_level6": (deflate(noise, 6), noise),
        # Matches of 30000 bytes back, across every flush of the window.
        "far_matches": (deflate(block * 8, 9), block * 8),
    }
    # A match reaching back the full 32 KiB, again and again past the window's
    # flushes: no compressor of ours emits distance 32768.
    first = rng.randbytes(32768)
    streams["max_distance"] = run_program(
        [("stored", first, False), ("fixed", [(258, 32768)] * 600 + [7, (3, 32768)], True)])
    # Stored blocks that fill a 64 KiB window exactly, then a match reaching
    # back 100 bytes into them.
    streams["stored_fill_then_match"] = run_program(
        [("stored", rng.randbytes(65535), False), ("stored", b"\x5a", False),
         ("fixed", [(50, 100), 0x41], True)])
    streams["one_empty_fixed_block"] = run_program([("fixed", [], True)])
    # Matches of every distance up to 40 at lengths of every size class,
    # each after a literal or two, past several flushes of the window: the
    # periods, word and chunk copies of the decoder all meet every length.
    items = list(rng.randbytes(64))
    for dist in range(1, 41):
        for length in list(range(3, 50)) + [63, 64, 65, 72, 73, 100, 129, 200, 257, 258]:
            items += list(rng.randbytes(1 + (length & 1))) + [(length, dist)]
    streams["short_distances"] = run_program([("fixed", items, True)])
    for name, (stream, data) in streams.items():
        (d / (name + ".deflate")).write_bytes(stream)
        (d / (name + ".out")).write_bytes(data)
    return text, binary


# --- Zip archives assembled here ------------------------------------------------

def dos_time(dt):
    y, mo, da, h, mi, s = dt
    return (h << 11) | (mi << 5) | (s // 2), ((y - 1980) << 9) | (mo << 5) | da


class RawZip:
    """A Zip writer that can say anything: raw name bytes, any method, a wrong
    CRC-32, data descriptors with or without their signature, junk."""

    def __init__(self):
        self.body = bytearray()
        self.central = bytearray()
        self.count = 0

    def add(self, name, data, method=8, flags=0, crc=None, descriptor=None, payload=None,
            extra=b"", local_sizes=None, central_extra=b"", central_sizes=None):
        """`local_sizes` and `central_sizes` (compressed, uncompressed) put
        other sizes in the headers; the extra fields go in as given."""
        if isinstance(name, str):
            name = name.encode()
        if payload is None:
            payload = deflate(data) if method == 8 else data
        real_crc = zlib.crc32(data)
        crc = real_crc if crc is None else crc
        t, d = dos_time(DATE_TIME)
        offset = len(self.body)
        if descriptor:
            flags |= 0x08
            header_crc, csize, usize = 0, 0, 0
        else:
            header_crc, csize, usize = crc, len(payload), len(data)
        if local_sizes:
            csize, usize = local_sizes
        self.body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, t, d,
                                 header_crc, csize, usize, len(name), len(extra)) + name + extra
        self.body += payload
        if descriptor == "signature":
            self.body += struct.pack("<IIII", 0x08074B50, crc, len(payload), len(data))
        elif descriptor == "bare":
            self.body += struct.pack("<III", crc, len(payload), len(data))
        csize, usize = central_sizes or (len(payload), len(data))
        self.central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method,
                                    t, d, crc, csize, usize, len(name), len(central_extra), 0,
                                    0, 0, 0, offset) + name + central_extra
        self.count += 1

    def junk(self, data):
        self.body += data

    def bytes(self, between=b""):
        """The archive; `between` stands between the last entry and the
        central directory, as an APK's signing block does."""
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, self.count, self.count,
                          len(self.central), len(self.body) + len(between), 0)
        return bytes(self.body + between + self.central + end)


def zip64_end(count, central_size, central_offset):
    """A ZIP64 end of central directory record and its locator, for a
    directory of `count` headers at `central_offset`, followed by the end
    record whose fields say to look there."""
    record_offset = central_offset + central_size
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count,
                         central_size, central_offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, record_offset, 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return record + locator + end


class StreamingZip:
    """Archives as the writers that cannot seek back make them: general
    purpose bit 3 and zeros in every local header, the sizes and CRC-32 in a
    data descriptor with its signature, the truth in the central directory.
    `style` picks the bytes of one writer:
      "jdk": the JDK's JarOutputStream (the jar tool): UTF-8 flag, every file
             deflated, META-INF/ deflated too (two bytes of data) with the
             0xCAFE extra block, other folders stored without a descriptor;
      "go":  Go's archive/zip: an extended timestamp block, Create deflates,
             CreateHeader with Store stores, folders stored without a
             descriptor; optionally the ZIP64 end records."""

    def __init__(self, style):
        self.style = style
        self.body = bytearray()
        self.central = bytearray()
        self.count = 0

    def add(self, name, data, method=8):
        raw = name.encode()
        folder = name.endswith("/")
        t, d = dos_time(DATE_TIME)
        extra = b""
        if self.style == "jdk":
            flags = 0x800
            if folder and name != "META-INF/":
                method, version = 0, 10
            else:
                method, version = 8, 20
                flags |= 0x08
            if self.count == 0:
                extra = struct.pack("<HH", 0xCAFE, 0)
        else:
            flags, version = 0x08, 20
            if folder:
                method, flags = 0, 0
            extra = struct.pack("<HHBI", 0x5455, 5, 1, 1615734566)
        payload = deflate(data) if method == 8 else data
        crc = zlib.crc32(data)
        offset = len(self.body)
        descriptor = bool(flags & 0x08)
        local = (0, 0, 0) if descriptor else (crc, len(payload), len(data))
        self.body += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, flags, method, t, d,
                                 *local, len(raw), len(extra)) + raw + extra + payload
        if descriptor:
            self.body += struct.pack("<IIII", 0x08074B50, crc, len(payload), len(data))
        made_by = 20 if self.style == "jdk" else 0x0314  # version 2.0 on FAT, or on Unix
        self.central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, version, flags,
                                    method, t, d, crc, len(payload), len(data), len(raw),
                                    len(extra), 0, 0, 0, 0, offset) + raw + extra
        self.count += 1

    def bytes(self, zip64=False, between=b""):
        """The archive; `between` stands between the last entry and the
        central directory, as an APK's signing block does."""
        offset = len(self.body) + len(between)
        if zip64:
            end = zip64_end(self.count, len(self.central), offset)
        else:
            end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, self.count, self.count,
                              len(self.central), offset, 0)
        return bytes(self.body + between + self.central + end)


def apk_signing_block(rng):
    """The block an APK signer puts before the central directory: its size,
    id-value pairs (a signature, padding to 4096 bytes), the size again and
    the magic."""
    pairs = bytearray()
    signature = rng.randbytes(1200)
    pairs += struct.pack("<QI", 4 + len(signature), 0x7109871A) + signature
    padding = 4096 - (len(pairs) + 8 + 12 + 8 + 16) % 4096
    pairs += struct.pack("<QI", 4 + padding, 0x42726577) + bytes(padding)
    size = len(pairs) + 8 + 16
    return struct.pack("<Q", size) + bytes(pairs) + struct.pack("<Q", size) + b"APK Sig Block 42"


def cut_before_directory(archive):
    """The archive's entries without its central directory and end records,
    as a download that stopped there leaves them."""
    assert archive[-22:-18] == b"PK\x05\x06", "an end record without a comment"
    return archive[: struct.unpack_from("<I", archive, len(archive) - 6)[0]]


class Unseekable(io.RawIOBase):
    """A pipe-like stream: zipfile then writes sizes in data descriptors."""

    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def seekable(self):
        return False

    def write(self, b):
        self.buf += b
        return len(b)


def streamed_zip(entries, compression, zip64=False):
    """Entries (name, data) or (name, data, compression) as zipfile writes
    them to a stream."""
    sink = Unseekable()
    with zipfile.ZipFile(sink, "w", compression) as z:
        for name, data, *own in entries:
            info = zipfile.ZipInfo(name, DATE_TIME)
            info.compress_type = own[0] if own else compression
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
    return bytes(sink.buf)


def tool_zip(out, name, files, cwd, extra_args=(), missing=None, pipe=False):
    if shutil.which("zip") is None:
        missing.append(name)
        return
    target = out / name
    if pipe:
        # zip writing to a pipe cannot go back to fill in sizes: it writes
        # data descriptors.
        data = subprocess.run(["zip", "-q", "-", *files], cwd=cwd, check=True,
                              stdout=subprocess.PIPE).stdout
        target.write_bytes(data)
    else:
        subprocess.run(["zip", "-q", *extra_args, str(target), *files], cwd=cwd, check=True)


def zip_fixtures(out, src, text, binary, rng, missing):
    z = out / "zip"
    z.mkdir()

    def write_zip(name, entries, compression=zipfile.ZIP_DEFLATED):
        with zipfile.ZipFile(z / name, "w", compression) as f:
            for entry, data in entries:
                info = zipfile.ZipInfo(entry, DATE_TIME)
                info.compress_type = compression
                if entry.endswith("/"):
                    info.external_attr = 0o40755 << 16
                f.writestr(info, data)

    readme = b"Read me first.\nThis archive holds one file.\n"
    (src / "readme.txt").write_bytes(readme)
    (src / "a.txt").write_bytes(text)
    (src / "b.bin").write_bytes(binary)
    write_zip("readme.zip", [("readme.txt", readme)], zipfile.ZIP_STORED)
    write_zip("pair.zip", [("a.txt", text), ("b.bin", binary)])
    write_zip("docs.zip", [("docs/", b""), ("docs/guide.txt", text[:5000]),
                           ("docs/img/logo.bin", binary[:3000])])
    write_zip("nested.zip", [("a/b/c.txt", readme), ("top.txt", readme)])
    write_zip("only_folder.zip", [("empty/", b"")], zipfile.ZIP_STORED)
    write_zip("escape.zip", [("../x.txt", b"x"), ("/abs/y.txt", b"y"), ("a/../../z.txt", b"z"),
                             ("./dot/w.txt", b"w")])
    write_zip("empty_file.zip", [("empty.dat", b"")], zipfile.ZIP_STORED)
    cr_text = b"line one\rline two\r\rline four\r"
    (src / "cr.txt").write_bytes(cr_text)
    write_zip("text_cr.zip", [("notes.TXT", cr_text), ("data.bin", cr_text)])
    # Text conversion changes only the lone CRs of 8-bit text: line ends of
    # CR LF (one pair split between the 64 KiB pieces a stored entry is
    # copied in), UTF-16 and data with a NUL stay as they are.
    for name, data in text_kinds():
        (src / name).write_bytes(data)
    write_zip("text_kinds_stored.zip", text_kinds(), zipfile.ZIP_STORED)
    write_zip("text_kinds.zip", text_kinds())

    fixed = RawZip()
    fixed.add("fixed.txt", text, payload=deflate(text, 6, zlib.Z_FIXED))
    (z / "fixed.zip").write_bytes(fixed.bytes())

    far = RawZip()
    for name in ("far_matches", "max_distance"):
        data = (out / "inflate" / (name + ".out")).read_bytes()
        stream = (out / "inflate" / (name + ".deflate")).read_bytes()
        (src / (name + ".out")).write_bytes(data)
        far.add(name + ".out", data, payload=stream)
    (z / "far.zip").write_bytes(far.bytes())

    names = RawZip()
    names.add(b"\x81ber.txt", b"cp437")                 # no UTF-8 flag, not UTF-8: code page 437
    names.add("naïve.txt".encode(), b"flagged", flags=0x800)
    names.add("café.txt".encode(), b"valid")              # valid UTF-8 without the flag
    names.add("what?:now.txt", b"mapped")
    names.add(b"win\\sub\\file.txt", b"backslashes")
    (z / "names.zip").write_bytes(names.bytes())

    longname = RawZip()
    longname.add("L" * 300 + ".txt", b"long")
    longname.add("short.txt", b"short")
    (z / "long_name.zip").write_bytes(longname.bytes())
    toolong = RawZip()
    toolong.add("ok.txt", b"ok")
    toolong.add("N" * 600, b"never")
    (z / "name_over_512.zip").write_bytes(toolong.bytes())

    for kind, method in (("stored", 0), ("deflated", 8)):
        bad = RawZip()
        bad.add("bad.txt", readme, method=method, crc=zlib.crc32(readme) ^ 0x1234)
        bad.add("good.txt", readme, method=method)
        (z / ("bad_crc_%s.zip" % kind)).write_bytes(bad.bytes())

    damaged = RawZip()
    damaged.add("broken.bin", b"x" * 10, payload=b"\x07" + b"\x00" * 9)  # block type 3
    damaged.add("after.txt", readme)
    (z / "damaged_deflate.zip").write_bytes(damaged.bytes())

    junk = RawZip()
    junk.add("first.txt", readme)
    junk.junk(rng.randbytes(40))
    junk.add("second.txt", readme)
    (z / "junk_between.zip").write_bytes(junk.bytes())

    method6 = RawZip()
    method6.add("fine.txt", readme)
    method6.add("imploded.bin", readme, method=6, payload=b"\x01\x02\x03\x04")
    method6.add("after.txt", readme)
    (z / "method6.zip").write_bytes(method6.bytes())
    write_zip("bzip2.zip", [("packed.txt", readme)], zipfile.ZIP_BZIP2)
    # Sizes after the data of a method no inflater ends: only the central
    # directory tells where the next entry starts.
    (z / "stream_bzip2.zip").write_bytes(
        streamed_zip([("packed.txt", readme, zipfile.ZIP_BZIP2), ("after.txt", readme)],
                     zipfile.ZIP_DEFLATED))

    # Sizes beyond what any disk holds: 2^63 in a ZIP64 block of the local
    # header, and in the central directory of an entry that needs its sizes.
    huge = RawZip()
    huge.add("ok.txt", b"ok")
    huge.add("huge.bin", b"abc", method=0, local_sizes=(0xFFFFFFFF, 0xFFFFFFFF),
             extra=struct.pack("<HHQQ", 1, 16, 1 << 63, 1 << 63))
    (z / "zip64_local_2e63.zip").write_bytes(huge.bytes())
    huge = RawZip()
    huge.add("ok.txt", b"ok")
    huge.add("huge.bin", b"abc", method=0, descriptor="signature",
             central_sizes=(0xFFFFFFFF, 0xFFFFFFFF),
             central_extra=struct.pack("<HHQQ", 1, 16, 1 << 63, 1 << 63))
    (z / "zip64_directory_2e63.zip").write_bytes(huge.bytes())

    # Sizes after the data.
    (z / "stream_deflated.zip").write_bytes(
        streamed_zip([("a.txt", text), ("b.bin", binary)], zipfile.ZIP_DEFLATED))
    (z / "stream_zip64.zip").write_bytes(
        streamed_zip([("a.txt", text), ("b.bin", binary)], zipfile.ZIP_DEFLATED, zip64=True))
    stream_stored = streamed_zip([("a.txt", text[:1000])], zipfile.ZIP_STORED)
    (z / "stream_stored.zip").write_bytes(stream_stored)
    (z / "stream_stored_cut.zip").write_bytes(cut_before_directory(stream_stored))
    with_sig = RawZip()
    with_sig.add("a.txt", text, descriptor="signature")
    with_sig.add("b.bin", binary, descriptor="signature")
    (z / "descriptor_signature.zip").write_bytes(with_sig.bytes())
    bare = RawZip()
    bare.add("a.txt", text, descriptor="bare")
    bare.add("b.bin", binary, descriptor="bare")
    (z / "descriptor_bare.zip").write_bytes(bare.bytes())

    # Go's archive/zip: stored entries with zeros in their local headers (one
    # holds a whole archive, whose headers must not be taken for the next
    # entry's), with the plain end record or the ZIP64 ones.
    go = StreamingZip("go")
    go.add("docs/", b"")
    go.add("docs/readme.txt", readme, method=0)
    go.add("docs/inner.zip", (z / "pair.zip").read_bytes(), method=0)
    go.add("docs/a.txt", text[:20000], method=8)
    go.add("docs/empty.dat", b"", method=0)
    shutil.copy(z / "pair.zip", src / "inner.zip")
    (z / "go_stored.zip").write_bytes(go.bytes())
    (z / "go_zip64_end.zip").write_bytes(go.bytes(zip64=True))

    # An APK: its signing block stands between the last entry and the
    # central directory.
    apk = RawZip()
    apk.add("AndroidManifest.xml", binary[:4000])
    apk.add("classes.dex", binary[4000:12000], method=0)
    apk.add("res/raw/notes.txt", text[:3000])
    (src / "manifest.bin").write_bytes(binary[:4000])
    (src / "classes.dex").write_bytes(binary[4000:12000])
    (src / "notes.txt").write_bytes(text[:3000])
    (z / "signed.apk").write_bytes(apk.bytes(between=apk_signing_block(rng)))

    # Jars: the JDK's bytes written here, and the jar tool's own when there
    # is one; what unzip makes of each is kept to compare with.
    jar_entries = [("META-INF/", b""),
                   ("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\nCreated-By: 17\r\n\r\n"),
                   ("pkg/", b""), ("pkg/a.txt", text[:7000]), ("pkg/sub/", b""),
                   ("pkg/sub/b.bin", binary[:9000])]
    jdk = StreamingZip("jdk")
    for name, data in jar_entries:
        jdk.add(name, data)
    (z / "jdk_stream.jar").write_bytes(jdk.bytes())
    jars = ["jdk_stream.jar"]
    if shutil.which("jar"):
        tree = out / "jar_tree"
        for name, data in jar_entries:
            if name.startswith("pkg/"):
                (tree / name).parent.mkdir(parents=True, exist_ok=True)
                if not name.endswith("/"):
                    (tree / name).write_bytes(data)
        subprocess.run(["jar", "cf", str(z / "jar_tool.jar"), "pkg"], cwd=tree, check=True)
        jars.append("jar_tool.jar")
    else:
        missing.append("jar_tool.jar")
    (out / "unzipped").mkdir()
    for name in jars:
        if shutil.which("unzip"):
            subprocess.run(["unzip", "-q", str(z / name), "-d", str(out / "unzipped" / Path(name).stem)],
                           check=True)
        else:
            missing.append(name)

    # The system's zip: streaming to a pipe, forced descriptors, encryption.
    tool_zip(z, "zip_pipe.zip", ["a.txt", "b.bin"], src, missing=missing, pipe=True)
    tool_zip(z, "zip_fd.zip", ["a.txt", "b.bin"], src, ["-fd"], missing=missing)
    if shutil.which("zip"):
        shutil.copy(src / "readme.txt", src / "plain.txt")
        shutil.copy(src / "readme.txt", src / "secret.txt")
        subprocess.run(["zip", "-q", str(z / "encrypted.zip"), "plain.txt"], cwd=src, check=True)
        subprocess.run(["zip", "-q", "-P", "password", str(z / "encrypted.zip"), "secret.txt"],
                       cwd=src, check=True)
    else:
        missing.append("encrypted.zip")


# --- gzip -----------------------------------------------------------------------

def gzip_member(data, name=None, flags=0, extra=b"", comment=None, crc=None):
    header = bytearray(b"\x1f\x8b\x08")
    if name is not None:
        flags |= 0x08
    if extra:
        flags |= 0x04
    if comment is not None:
        flags |= 0x10
    header.append(flags)
    header += struct.pack("<IBB", 0, 0, 3)
    if flags & 0x04:
        header += struct.pack("<H", len(extra)) + extra
    if flags & 0x08:
        header += name + b"\0"
    if flags & 0x10:
        header += comment + b"\0"
    if flags & 0x02:
        header += struct.pack("<H", zlib.crc32(bytes(header)) & 0xFFFF)
    trailer = struct.pack("<II", zlib.crc32(data) if crc is None else crc, len(data) & 0xFFFFFFFF)
    return bytes(header) + deflate(data) + trailer


def bgzf(data):
    """Block-compressed gzip as bgzip writes it: members of at most 65280
    input bytes, each with a "BC" extra block giving the member's size less
    one and no name, then the empty member that marks the end."""
    out = bytearray()
    for at in range(0, len(data), 65280):
        chunk = data[at:at + 65280]
        packed = deflate(chunk)
        size = 18 + len(packed) + 8
        out += b"\x1f\x8b\x08\x04" + struct.pack("<IBBH", 0, 0, 0xFF, 6)
        out += b"BC" + struct.pack("<HH", 2, size - 1) + packed
        out += struct.pack("<II", zlib.crc32(chunk), len(chunk))
    out += bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")
    return bytes(out)


def gzip_fixtures(out, src, text, binary, missing):
    g = out / "gzip"
    g.mkdir()
    body = text[:20000]
    (src / "gz.txt").write_bytes(body)
    member = gzip_member(body, name=b"flagged.txt", extra=b"AB\x04\x00data", comment=b"a comment",
                         flags=0x02)
    assert gzip.decompress(member) == body
    (g / "flags.gz").write_bytes(member)
    (g / "long_name.gz").write_bytes(gzip_member(body, name=b"n" * 300))
    (g / "question.gz").write_bytes(gzip_member(body, name=b"why?.txt"))
    (g / "bad_crc.gz").write_bytes(gzip_member(body, name=b"bad.txt", crc=zlib.crc32(body) ^ 1))
    plain = gzip.compress(body, mtime=0)  # no stored name
    (g / "foo.txt.gz").write_bytes(plain)
    (g / "foo.txt.gZ").write_bytes(plain)
    (g / "foo.tgz").write_bytes(plain)
    (g / "padded.gz").write_bytes(gzip_member(body, name=b"padded.txt") + bytes(1000))
    for name, data in text_kinds():
        if name in ("mac.txt", "windows.txt", "utf16.txt"):
            (g / (name + ".gz")).write_bytes(gzip.compress(data, mtime=0))
    whole = gzip_member(body, name=b"cut.txt")
    (g / "truncated.gz").write_bytes(whole[: len(whole) // 2])
    # Bytes after the last member that start no member.
    (g / "newline_after.gz").write_bytes(gzip_member(body, name=b"newline.txt") + b"\n")
    (g / "signature_after.gz").write_bytes(
        gzip_member(body, name=b"signature.txt") +
        b"-----BEGIN PGP SIGNATURE-----\n\niQEzBAABCAAdFiEE\n-----END PGP SIGNATURE-----\n")
    (g / "magic_only_after.gz").write_bytes(gzip_member(body, name=b"magic.txt") + b"\x1f\x8b")

    # Members without a stored name continue the file before them; a member
    # with a name starts a file of its own.
    first, second = body[:7000], body[7000:]
    (src / "first.txt").write_bytes(first)
    (src / "second.txt").write_bytes(second)
    (g / "mixed.txt.gz").write_bytes(
        gzip_member(first[:3000]) + gzip_member(first[3000:]) +
        gzip_member(second[:5000], name=b"second.txt") + gzip_member(second[5000:]))
    (g / "bad_second.txt.gz").write_bytes(
        gzip_member(first[:3000]) + gzip_member(first[3000:], crc=zlib.crc32(first[3000:]) ^ 1))
    blocks = text + binary[:100000]
    (src / "blocks.txt").write_bytes(blocks)
    (g / "blocks.txt.gz").write_bytes(bgzf(blocks))
    bgzf_files = ["blocks.txt.gz"]
    if shutil.which("bgzip"):
        (g / "bgzip_tool.txt.gz").write_bytes(
            subprocess.run(["bgzip", "-c", str(src / "blocks.txt")], check=True,
                           stdout=subprocess.PIPE).stdout)
        bgzf_files.append("bgzip_tool.txt.gz")
    else:
        missing.append("bgzip_tool.txt.gz")
    # What gzip itself makes of them, to compare with.
    for name in bgzf_files:
        if shutil.which("gzip"):
            (src / (name + ".gunzip")).write_bytes(
                subprocess.run(["gzip", "-dc", str(g / name)], check=True,
                               stdout=subprocess.PIPE).stdout)
        else:
            missing.append(name)
    if shutil.which("gzip"):
        (src / "one.txt").write_bytes(b"first member\n")
        (src / "two.txt").write_bytes(b"second member\n")
        with open(g / "two.gz", "wb") as f:
            for name in ("one.txt", "two.txt"):
                f.write(subprocess.run(["gzip", "-c", "-N", name], cwd=src, check=True,
                                       stdout=subprocess.PIPE).stdout)
        (g / "nameless.txt.gz").write_bytes(
            subprocess.run(["gzip", "-c", "-n", "gz.txt"], cwd=src, check=True,
                           stdout=subprocess.PIPE).stdout)
    else:
        missing += ["two.gz", "nameless.txt.gz"]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1]).resolve()
    out.mkdir(parents=True, exist_ok=True)
    src = out / "src"
    src.mkdir()
    rng = random.Random(5)
    missing = []
    text, binary = inflate_fixtures(out, rng)
    zip_fixtures(out, src, text, binary, rng, missing)
    gzip_fixtures(out, src, text, binary, missing)
    (out / "MISSING").write_text("".join(m + "\n" for m in missing))


if __name__ == "__main__":
    main()
