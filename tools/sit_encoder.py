#!/usr/bin/env python3
"""Writes StuffIt archives ("SIT!", version 2) for tests and benchmarks.

Forks are stored or compressed by method 13 with any of the five predefined
tree sets, with transmitted trees (a second tree of its own, or the first
tree shared through bit 3 of the block header), from an LZ77 parse of the
data or from an explicit list of tokens. Damaged archives are described in
the same way (wrong CRCs, bad block headers, unusable code lengths, forks
running past the end).

    sit_encoder.py SPEC.json OUT.sit [MANIFEST.tsv]
    sit_encoder.py --bench OUT.sit MEGABYTES

MANIFEST.tsv, when named, lists every entry as it should come out: "folder",
path; or "file", path, data size, data SHA-256, resource size, resource
SHA-256 (paths are the entries' names in UTF-8 joined by "/").

SPEC.json describes the archive:

    {"entries": [ENTRY, ...],        the top-level list
     "count": N,                      top-level count in the header (default:
                                      the number of entries)
     "end": "zero" | "marker" | "both",
     "truncate": N}                   drop the archive's last N bytes

A folder ENTRY is {"folder": NAME, "entries": [...], "end": ...}; an empty
folder's first entry is its end marker. A file ENTRY:

    {"name": NAME, "name_hex": HEX (raw Mac Roman bytes instead of NAME),
     "type": "TEXT", "creator": "ttxt", "finder_flags": 0, "flags": 0,
     "icon": [v, h], "created": SECONDS, "modified": SECONDS (since 1904),
     "data": CONTENT, "rsrc": CONTENT,
     "data_method": METHOD, "rsrc_method": METHOD,
     "data_method_byte": N, "rsrc_method_byte": N (override the method byte),
     "data_crc": "ok" | "bad" | N, "rsrc_crc": ...,
     "name_crc": "ok" | "zero" | "bad", "header_crc": "ok" | "zero" | "bad",
     "data_length": N, "rsrc_length": N (override the stored lengths),
     "data_pad": "length", "rsrc_pad": "length" (zero bytes after a
     compressed fork, so its compressed length equals its length),
     "name_length": N (override the name's length byte),
     "next": "self" | "start" (a next-entry offset pointing to the entry
     itself or back to the archive's first entry)}

CONTENT is {"text": "..."} (a byte per character, "\\r" for line ends), {"hex": "..."},
{"repeat": "abc", "count": N}, {"random": N, "seed": S},
{"textlike": N, "seed": S}, {"binarylike": N, "seed": S}, or
{"tokens": [["lit", "text"], ["lithex", "00ff"], ["match", LENGTH, DISTANCE]]}
whose bytes are what the tokens produce and which a method 13 fork encodes
token by token (["reach", LENGTH, DISTANCE] is a match reaching back before
the fork's first byte, as if zeros lay there), or {"texttokens": N, "seed": S} / {"binarytokens": N, "seed": S},
text-like and binary-like data made directly as such a parse.

METHOD is "stored", "set1" to "set5", "dynamic" (transmitted first, second
and distance trees), "shared" (transmitted trees, bit 3: the second tree is
the first), or a damaged method 13 fork: "bad-selector" (selector 7),
"long-code" (a code length of 25), "incomplete" (lengths that leave codes
unused), "cut" (the compressed bytes end after the trees).
"""
import hashlib
import heapq
import json
import os
import random
import struct
import sys

# The tests run this script from the source tree: leave no byte-code there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_table148 as tables  # noqa: E402

MAX_MATCH = 65 + 32767
MAX_DISTANCE = 65536
END = 320


def crc16_arc(data, crc=0):
    table = _crc_table()
    for b in data:
        crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF]
    return crc


_CRC_TABLE = None


def _crc_table():
    global _CRC_TABLE
    if _CRC_TABLE is None:
        t = []
        for b in range(256):
            c = b
            for _ in range(8):
                c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
            t.append(c)
        _CRC_TABLE = t
    return _CRC_TABLE


class BitWriter:
    """Packs bits lowest first, as the decoder takes them."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def bits(self, value, count):
        self.acc |= value << self.n
        self.n += count
        if self.n >= 64:
            nbytes = self.n >> 3
            self.out += (self.acc & ((1 << (nbytes * 8)) - 1)).to_bytes(nbytes, "little")
            self.acc >>= nbytes * 8
            self.n -= nbytes * 8

    def code(self, bitstring):
        # Codes are given in the order their bits arrive.
        for ch in bitstring:
            self.bits(1 if ch == "1" else 0, 1)

    def finish(self):
        nbytes = (self.n + 7) >> 3
        self.out += self.acc.to_bytes(nbytes, "little") if nbytes else b""
        self.acc = self.n = 0
        return bytes(self.out)


class Code:
    """A canonical code from lengths, ready to write symbols with."""

    def __init__(self, lengths):
        self.lengths = lengths
        codes = tables.canonical_codes(lengths)
        # (value with the first bit lowest, bit count) per symbol
        self.table = {}
        for s, bits in codes.items():
            self.table[s] = (int(bits[::-1], 2), len(bits))

    def put(self, w, symbol):
        value, n = self.table[symbol]
        w.bits(value, n)


def huffman_lengths(freqs, limit):
    """Code lengths (0 for unused symbols) of a complete code no longer than
    `limit`, for the symbols whose frequency is not 0."""
    freqs = list(freqs)
    used = [s for s, f in enumerate(freqs) if f]
    if len(used) < 2:
        # A complete code needs two symbols at least.
        for s in range(len(freqs)):
            if s not in used:
                freqs[s] = 1
                used.append(s)
                if len(used) >= 2:
                    break
    while True:
        heap = [(freqs[s], i, [s]) for i, s in enumerate(used)]
        heapq.heapify(heap)
        lengths = [0] * len(freqs)
        tie = len(heap)
        while len(heap) > 1:
            f1, _, a = heapq.heappop(heap)
            f2, _, b = heapq.heappop(heap)
            for s in a + b:
                lengths[s] += 1
            heapq.heappush(heap, (f1 + f2, tie, a + b))
            tie += 1
        if max(lengths) <= limit:
            return lengths
        freqs = [(f + 1) // 2 if f else 0 for f in freqs]


CLC = tables.CODE_LENGTH_CODE


def write_code_lengths(w, lengths):
    """Writes lengths (0 or less: no code) with the code-length code."""
    cur = 0
    i = 0
    n = len(lengths)
    while i < n:
        v = lengths[i] if lengths[i] > 0 else -1
        r = 1
        while i + r < n and (lengths[i + r] if lengths[i + r] > 0 else -1) == v:
            r += 1
        i += r
        if v != cur:
            if v == -1:
                w.code(CLC[31])
            elif v == cur + 1:
                w.code(CLC[32])
            elif v == cur - 1 and cur > 0:
                w.code(CLC[33])
            else:
                assert 1 <= v <= 31
                w.code(CLC[v - 1])
            cur = v
            r -= 1
        while r > 0:
            if r >= 11:
                k = min(r, 74)
                w.code(CLC[36])
                w.bits(k - 11, 6)
            elif r >= 3:
                k = min(r, 10)
                w.code(CLC[35])
                w.bits(k - 3, 3)
            else:
                k = r
                w.code(CLC[34])
                w.bits(1 if k == 2 else 0, 1)
            r -= k


def length_symbol(length):
    if length <= 64:
        return length + 253, None, 0
    if length - 65 < 1024:
        return 318, length - 65, 10
    return 319, length - 65, 15


def distance_symbol(distance):
    d = (distance - 1).bit_length()
    if d < 2:
        return d, None, 0
    return d, distance - 1 - (1 << (d - 1)), d - 1


def lz77(data, max_distance=MAX_DISTANCE, chain=12):
    """A greedy parse into tokens ("lit", byte) and ("match", length, distance)."""
    data = bytes(data)
    n = len(data)
    head = {}
    prev = {}
    tokens = []
    i = 0

    def insert(p):
        key = data[p:p + 3]
        old = head.get(key)
        if old is not None:
            prev[p] = old
        head[key] = p

    while i < n:
        best_len = 0
        best_dist = 0
        if i + 3 <= n:
            cand = head.get(data[i:i + 3])
            tries = chain
            limit = min(MAX_MATCH, n - i)
            while cand is not None and tries and i - cand <= max_distance:
                # Only a candidate that also matches one byte further than
                # the best so far can be longer.
                if best_len < limit and data[cand + best_len] == data[i + best_len]:
                    length = _common(data, cand, i, limit)
                    if length > best_len:
                        best_len, best_dist = length, i - cand
                        if length == limit:
                            break
                cand = prev.get(cand)
                tries -= 1
        if best_len >= 3:
            tokens.append(("match", best_len, best_dist))
            end = i + best_len
            # Index only some positions of long matches: it keeps the parse
            # quick on repetitive data, and the output is correct either way.
            step = 1 if best_len < 32 else best_len // 8
            p = i
            while p < end and p + 3 <= n:
                insert(p)
                p += step
            i = end
        else:
            tokens.append(("lit", data[i]))
            if i + 3 <= n:
                insert(i)
            i += 1
    return tokens


def _common(data, a, b, limit):
    n = 0
    while n < limit and n < 8 and data[a + n] == data[b + n]:
        n += 1
    if n < 8:
        return n
    for step in (4096, 256, 16, 1):
        while n + step <= limit and data[a + n:a + n + step] == data[b + n:b + n + step]:
            n += step
    return n


def run_tokens(spec_tokens):
    """The bytes that explicit tokens produce, and the tokens in parse form."""
    out = bytearray()
    tokens = []
    for t in spec_tokens:
        if t[0] in ("lit", "lithex"):
            raw = t[1].encode("latin-1") if t[0] == "lit" else bytes.fromhex(t[1])
            for b in raw:
                tokens.append(("lit", b))
            out += raw
        elif t[0] == "reach":
            # A match reaching back before the fork's first byte, as damage
            # makes one: its bytes are taken as zeros before the fork.
            length, distance = t[1], t[2]
            assert 3 <= length <= MAX_MATCH and len(out) < distance <= MAX_DISTANCE
            window = bytearray(distance - len(out)) + out
            copy_match(window, length, distance)
            out += window[-length:]
            tokens.append(("match", length, distance))
        else:
            length, distance = t[1], t[2]
            assert 3 <= length <= MAX_MATCH and 1 <= distance <= min(MAX_DISTANCE, len(out))
            copy_match(out, length, distance)
            tokens.append(("match", length, distance))
    return bytes(out), tokens


def copy_match(out, length, distance):
    # The bytes from `start` on repeat with the period `distance`, so each
    # step may copy all that lies between `start` and the end: runs double.
    start = len(out) - distance
    while length > 0:
        k = min(length, len(out) - start)
        out += out[start:start + k]
        length -= k


def encode_tokens(tokens, method):
    w = BitWriter()
    if method.startswith("set"):
        s = int(method[3:])
        first_l, second_l, dist_l = tables.set_lengths(s)
        w.bits(s << 4, 8)
        first, second, dist = Code(first_l), Code(second_l), Code(dist_l)
    else:
        shared = method == "shared"
        f1 = [0] * 321
        f2 = [0] * 321
        fd = [0] * 17
        after_match = False
        for t in tokens:
            if t[0] == "lit":
                sym = t[1]
            else:
                sym = length_symbol(t[1])[0]
                fd[distance_symbol(t[2])[0]] += 1
            (f2 if after_match and not shared else f1)[sym] += 1
            after_match = t[0] == "match"
        (f2 if after_match and not shared else f1)[END] += 1
        nd = max(10, max([d for d in range(17) if fd[d]] + [0]) + 1)
        first_l = huffman_lengths(f1, 16)
        second_l = first_l if shared else huffman_lengths(f2, 16)
        dist_l = huffman_lengths(fd[:nd], 15)
        w.bits((0x08 if shared else 0) | (nd - 10), 8)
        write_code_lengths(w, first_l)
        if not shared:
            write_code_lengths(w, second_l)
        write_code_lengths(w, dist_l)
        first, second, dist = Code(first_l), Code(second_l), Code(dist_l)
    current = first
    for t in tokens:
        if t[0] == "lit":
            current.put(w, t[1])
            current = first
            continue
        sym, extra, nbits = length_symbol(t[1])
        current.put(w, sym)
        if extra is not None:
            w.bits(extra, nbits)
        d, extra, nbits = distance_symbol(t[2])
        dist.put(w, d)
        if extra is not None:
            w.bits(extra, nbits)
        current = second
    current.put(w, END)
    return w.finish()


def encode_damaged(method):
    w = BitWriter()
    if method == "bad-selector":
        w.bits(0x70, 8)
        w.bits(0, 32)
        return w.finish()
    if method == "cut":
        w.bits(0x00, 8)
        lengths = huffman_lengths([1] * 321, 16)
        write_code_lengths(w, lengths)
        return w.finish()
    # Transmitted trees whose first tree cannot be used: one code longer
    # than 24 bits, or lengths that leave part of the code space empty.
    w.bits(0x08, 8)
    if method == "long-code":
        lengths = list(range(1, 25)) + [25, 25] + [0] * (321 - 26)
    else:
        lengths = [9] * 321
    write_code_lengths(w, lengths)
    write_code_lengths(w, [3, 3, 3, 3, 3, 3, 3, 3, 0, 0])
    w.bits(0, 32)
    return w.finish()


def encode_fork(data, method, tokens=None):
    """The compressed bytes of a fork."""
    if method == "stored" or not data and tokens is None:
        return bytes(data)
    if method in ("bad-selector", "long-code", "incomplete", "cut"):
        return encode_damaged(method)
    if tokens is None:
        max_distance = MAX_DISTANCE
        if method.startswith("set"):
            # The predefined distance trees reach 2 ** (symbols - 1) back.
            max_distance = 1 << (len(tables.DISTANCE_LENGTHS[int(method[3:])]) - 1)
        tokens = lz77(data, max_distance)
    return encode_tokens(tokens, method)


# --- contents -------------------------------------------------------------

WORDS = ("the of and to in is that for it as with was on be by at this are from or "
         "an which have not they but had his one all were there can been has more "
         "file fork window archive folder resource data item length offset table "
         "record header method code tree match literal distance symbol byte block").split()


def textlike(size, seed):
    rng = random.Random(seed)
    parts = []
    total = 0
    while total < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14)))
        line = line[0].upper() + line[1:] + ".\r"
        parts.append(line)
        total += len(line)
    return "".join(parts).encode("latin-1")[:size]


def binarylike(size, seed):
    rng = random.Random(seed)
    out = bytearray()
    records = [bytes(rng.getrandbits(8) for _ in range(rng.randint(8, 40))) for _ in range(64)]
    while len(out) < size:
        kind = rng.random()
        if kind < 0.45:
            # A record much like earlier ones: repeated with a changed field.
            rec = bytearray(rng.choice(records))
            rec[rng.randrange(len(rec))] = rng.getrandbits(8)
            out += rec
        elif kind < 0.75:
            out += struct.pack(">HHI", rng.randint(0, 300), rng.randint(0, 15), len(out))
        elif kind < 0.9:
            out += bytes([rng.getrandbits(8)]) * rng.randint(3, 40)
        else:
            out += rng.randbytes(rng.randint(16, 96))
    return bytes(out[:size])


def text_tokens(size, seed):
    """Tokens of text-like data made as a parse: lines of words, often
    repeating phrases from up to 64 KiB back, as prose and source do."""
    rng = random.Random(seed)
    out = bytearray()
    tokens = []
    while len(out) < size:
        if len(out) > 1024 and rng.random() < 0.7:
            distance = min(len(out), int(rng.paretovariate(0.6) * 40))
            distance = max(1, min(distance, MAX_DISTANCE))
            length = min(3 + int(rng.expovariate(1 / 24)), MAX_MATCH, size - len(out))
            if length >= 3:
                copy_match(out, length, distance)
                tokens.append(("match", length, distance))
                continue
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4)))
        raw = (line + (".\r" if rng.random() < 0.3 else " ")).encode("latin-1")[:size - len(out)]
        out += raw
        tokens.extend(("lit", b) for b in raw)
    return bytes(out), tokens


def binary_tokens(size, seed):
    """Tokens of binary-like data: runs, repeated records at fixed strides,
    and stretches of noise."""
    rng = random.Random(seed)
    out = bytearray()
    tokens = []
    while len(out) < size:
        left = size - len(out)
        kind = rng.random()
        if len(out) > 256 and kind < 0.55:
            distance = rng.choice((4, 8, 16, 32, 64, 128, 256, 1024, 4096, 65536, rng.randint(1, 65536)))
            distance = min(distance, len(out))
            length = min(3 + int(rng.expovariate(1 / 30)), left)
            if length >= 3:
                copy_match(out, length, distance)
                tokens.append(("match", length, distance))
                continue
        if kind < 0.6 and left >= 4:
            # A run: one byte, then a match one byte back.
            length = min(rng.randint(3, 300), left - 1)
            out.append(rng.getrandbits(8))
            tokens.append(("lit", out[-1]))
            copy_match(out, length, 1)
            tokens.append(("match", length, 1))
            continue
        raw = rng.randbytes(min(rng.randint(2, 40), left))
        out += raw
        tokens.extend(("lit", b) for b in raw)
    return bytes(out), tokens


def content(spec):
    """(bytes, tokens or None)."""
    if spec is None:
        return b"", None
    if "text" in spec:
        return spec["text"].encode("latin-1"), None
    if "hex" in spec:
        return bytes.fromhex(spec["hex"]), None
    if "repeat" in spec:
        return spec["repeat"].encode("latin-1") * spec["count"], None
    if "random" in spec:
        return random.Random(spec.get("seed", 1)).randbytes(spec["random"]), None
    if "textlike" in spec:
        return textlike(spec["textlike"], spec.get("seed", 1)), None
    if "binarylike" in spec:
        return binarylike(spec["binarylike"], spec.get("seed", 1)), None
    if "tokens" in spec:
        return run_tokens(spec["tokens"])
    if "texttokens" in spec:
        return text_tokens(spec["texttokens"], spec.get("seed", 1))
    if "binarytokens" in spec:
        return binary_tokens(spec["binarytokens"], spec.get("seed", 1))
    raise ValueError("unknown content %r" % (spec,))


# --- archives -------------------------------------------------------------

def ostype(text):
    return text.encode("latin-1").ljust(4, b" ")[:4]


def method_byte(method):
    return 0 if method == "stored" else 13


def entry_name(e, key):
    if "name_hex" in e:
        return bytes.fromhex(e["name_hex"])
    return e[key].encode("mac_roman")


def finish_header(h, e):
    """Name CRC at 34 and header CRC at 110, as the entry asks."""
    name_crc = crc16_arc(bytes(h[2:34]))
    mode = e.get("name_crc", "ok")
    h[34:36] = struct.pack(">H", 0 if mode == "zero" else name_crc ^ (0x5A5A if mode == "bad" else 0))
    header_crc = crc16_arc(bytes(h[0:110]))
    mode = e.get("header_crc", "ok")
    h[110:112] = struct.pack(">H", 0 if mode == "zero" else header_crc ^ (0x5A5A if mode == "bad" else 0))
    return bytes(h)


def file_entry(e):
    data, dtok = content(e.get("data"))
    rsrc, rtok = content(e.get("rsrc"))
    dmethod = e.get("data_method", "stored")
    rmethod = e.get("rsrc_method", "stored")
    dcomp = encode_fork(data, dmethod, dtok)
    rcomp = encode_fork(rsrc, rmethod, rtok)

    def pad(comp, raw, key):
        # Zero bytes after a compressed fork's end, up to the fork's length:
        # the method byte, not the lengths, tells how the fork is read.
        if e.get(key) != "length":
            return comp
        if len(comp) > len(raw):
            raise ValueError("%s: the compressed fork is longer than the fork" % key)
        return comp + b"\0" * (len(raw) - len(comp))

    dcomp = pad(dcomp, data, "data_pad")
    rcomp = pad(rcomp, rsrc, "rsrc_pad")

    def fork_crc(key, raw):
        mode = e.get(key, "ok")
        if isinstance(mode, int):
            return mode
        return crc16_arc(raw) ^ (0x1234 if mode == "bad" else 0)

    h = bytearray(112)
    h[0] = e.get("rsrc_method_byte", method_byte(rmethod))
    h[1] = e.get("data_method_byte", method_byte(dmethod))
    name = entry_name(e, "name")
    h[2] = e.get("name_length", len(name))
    h[3:3 + min(len(name), 31)] = name[:31]
    h[36] = e.get("flags", 0)
    v, hz = e.get("icon", [0, 0])
    h[62:66] = struct.pack(">hh", v, hz)
    h[66:70] = ostype(e.get("type", "????"))
    h[70:74] = ostype(e.get("creator", "????"))
    h[74:76] = struct.pack(">H", e.get("finder_flags", 0))
    h[76:80] = struct.pack(">I", e.get("created", 3000000000))
    h[80:84] = struct.pack(">I", e.get("modified", 3000000000))
    h[84:88] = struct.pack(">I", e.get("rsrc_length", len(rsrc)))
    h[88:92] = struct.pack(">I", e.get("data_length", len(data)))
    h[92:96] = struct.pack(">I", len(rcomp))
    h[96:100] = struct.pack(">I", len(dcomp))
    h[100:102] = struct.pack(">H", fork_crc("rsrc_crc", rsrc))
    h[102:104] = struct.pack(">H", fork_crc("data_crc", data))
    return h, rcomp + dcomp, data, rsrc


class Layout:
    def __init__(self):
        self.out = bytearray(22)
        self.manifest = []
        self.path = []

    def place(self, header, body, e):
        at = len(self.out)
        self.out += header + body
        return at

    def patch_next(self, at, value):
        self.out[at + 54:at + 58] = struct.pack(">I", value)

    def seal(self, at, e):
        self.out[at:at + 112] = finish_header(bytearray(self.out[at:at + 112]), e)

    def marker(self):
        h = bytearray(112)
        h[0] = h[1] = 0x21
        at = len(self.out)
        self.out += finish_header(h, {})
        return at

    def write_list(self, entries, end):
        """Writes a list; returns (offset of its first entry, end marker offset or None)."""
        starts = []
        seals = []
        for e in entries:
            if "folder" in e:
                h = bytearray(112)
                h[0] = h[1] = 0x20
                name = entry_name(e, "folder")
                h[2] = len(name)
                h[3:3 + min(len(name), 31)] = name[:31]
                at = self.place(h, b"", e)
                self.path.append(name.decode("mac_roman"))
                self.manifest.append(("folder", "/".join(self.path)))
                children = e.get("entries", [])
                child_end = e.get("end", "marker") if children else "marker"
                first, marker = self.write_list(children, child_end)
                self.out[at + 62:at + 66] = struct.pack(">I", first if children else marker)
                self.path.pop()
                starts.append(at)
                seals.append((at, e))
            else:
                h, body, data, rsrc = file_entry(e)
                at = self.place(h, body, e)
                self.manifest.append(("file", "/".join(self.path + [entry_name(e, "name").decode("mac_roman")]),
                                      len(data), hashlib.sha256(data).hexdigest(),
                                      len(rsrc), hashlib.sha256(rsrc).hexdigest()))
                starts.append(at)
                seals.append((at, e))
        marker = self.marker() if end in ("marker", "both") or not entries else None
        for k, at in enumerate(starts):
            e = entries[k]
            if e.get("next") == "self":
                self.patch_next(at, at)
            elif e.get("next") == "start":
                self.patch_next(at, 22)
            elif k + 1 < len(starts):
                # A folder's next entry comes after everything inside it.
                self.patch_next(at, starts[k + 1])
            else:
                self.patch_next(at, marker if end == "marker" else 0)
        for at, e in seals:
            self.seal(at, e)
        return (starts[0] if starts else marker), marker


def build_archive(spec, manifest=None):
    lay = Layout()
    entries = spec.get("entries", [])
    first, _ = lay.write_list(entries, spec.get("end", "zero"))
    out = lay.out
    out[0:22] = (b"SIT!" + struct.pack(">H", spec.get("count", len(entries))) +
                 struct.pack(">I", len(out)) + b"rLau" + bytes([2, 0]) +
                 struct.pack(">I", first) + b"\0\0")
    if spec.get("truncate"):
        del out[len(out) - spec["truncate"]:]
    if manifest is not None:
        manifest.extend(lay.manifest)
    return bytes(out)


def bench_spec(megabytes):
    """Text-like and binary-like items of 8 MiB, alternating, made as
    parses so that a benchmark archive of any size is quick to write."""
    item = 8 << 20
    count = max(2, -(-(megabytes << 20) // item))
    entries = []
    for i in range(count):
        text = i % 2 == 0
        entries.append({"name": "%s %02d" % ("text" if text else "binary", i),
                        "type": "TEXT" if text else "BINA", "creator": "ttxt" if text else "????",
                        "data": {("texttokens" if text else "binarytokens"): item, "seed": i},
                        "data_method": "dynamic"})
    return {"entries": entries}


def main(argv):
    if len(argv) == 4 and argv[1] == "--bench":
        data = build_archive(bench_spec(int(argv[3])))
        with open(argv[2], "wb") as f:
            f.write(data)
        return 0
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        spec = json.load(f)
    manifest = []
    data = build_archive(spec, manifest)
    with open(argv[2], "wb") as f:
        f.write(data)
    if len(argv) == 4:
        with open(argv[3], "w", encoding="utf-8") as f:
            for row in manifest:
                f.write("\t".join(str(x) for x in row) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
