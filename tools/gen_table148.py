#!/usr/bin/env python3
"""Generates the predefined code trees of StuffIt method 13 ("TABLE" 148).

The resource holds 16 trees of 321 nodes, each node two 16-bit big-endian
branches (0 bit, 1 bit): a value with bit 15 set is a leaf whose symbol is the
low 15 bits, any other value the index of the next node. Tree 0 decodes the
code lengths of transmitted trees and has codes of its own; trees 1 to 15 are
the first, second and distance trees of the five predefined sets, each the
canonical tree of its code lengths.

    gen_table148.py OUT.inc        write the table as C initializer bytes
    gen_table148.py --check FILE   exit 1 unless FILE is what would be written

The module is also imported by sit_encoder.py for the same code lengths.
"""
import sys

NODES = 321
TREE_BYTES = NODES * 4
TREE_COUNT = 16

# The code-length code, symbol by symbol, each code written in the order its
# bits arrive. Symbols 0 to 30 set lengths 1 to 31, 31 means no code, 32 and
# 33 step the current length up and down, 34 to 36 repeat it.
CODE_LENGTH_CODE = [
    "00011011101", "00011010", "00000010", "00000011", "00000000",
    "0001111", "110101", "00101", "00110", "00111",
    "11011", "110100", "00001", "000001", "0001110",
    "0001100", "000110110", "000110111101", "0000000110", "00000001011",
    "00000001110", "000000011111", "000000011110", "00000001001", "00000001000",
    "00000001010", "000110111100", "000110111111", "000110111110", "000110111001",
    "000110111000", "00100", "10", "01", "111",
    "1100", "00010",
]

# Distance trees of sets 1 to 5.
DISTANCE_LENGTHS = {
    1: [5, 6, 3, 3, 3, 3, 3, 3, 3, 4, 6],
    2: [5, 6, 4, 4, 3, 3, 3, 3, 3, 4, 4, 4, 6],
    3: [6, 7, 4, 4, 3, 3, 3, 3, 3, 4, 4, 4, 5, 7],
    4: [3, 6, 5, 4, 2, 3, 3, 3, 4, 4, 6],
    5: [6, 7, 7, 6, 4, 3, 2, 2, 3, 3, 6],
}

# First and second trees of sets 1 to 5: one base-36 digit per symbol 0..320
# (literal bytes 0..255, match lengths 256..319, end of fork 320).
_LENGTH_TEXT = {
    (1, "first"): (
        "45788999979998999999999a99aa9a9959999a9999999979989999999999999998998899999997897"
        "99779999a9aaa9995987598879988557a585899999a99a99aaaaaaa9aaaaaaa9aaaaaaaaaaaaaaa9a"
        "aaaaaa99aaaaaaaaaaaaaaaa9aaaaa9aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa9aaaaaaaaaaa99aa9aa"
        "aaaaa9aaa9a956558999999aaa9aaaaaaaaaaaaaaaaaaaaa9a999a9a9a9a9aaa9a9aa999699a95"
    ),
    (1, "second"): (
        "456677677768788889698989998a5979698a9a8899798989886998899a899a8a8888897a699b78898"
        "a7869a99a8b9b9a9898888a99aa89888b98899a8baa8a9a899b9b9aabac9cabab9aababababaaa999"
        "8768bb9cac9bbbacbbacabaaababbb9cacbcabacbcbcbcacbcbbacabacacacabbbabbbacbcaabb9cb"
        "cabacabacaba754667778877686779899abbbcbabcbcbccccbccbcbcbdbcadaeedefegffiii9i8"
    ),
    (2, "first"): (
        "4778788887878798889999aa9aaaaa9959899ba9899989788899999a999a99a988777889889988787"
        "a8779999aabbba9868775777698676679666788889a9a9989aa9aa99aaaaaaa9aabaaaaaaababaa9b"
        "aaaaaa99abababacabacbcacababbb9abbbccaaabbabaa9bababbbabbcbbaaabaabbcaabbcbbab9ca"
        "bbbababab9a97356677888999baaacdbccbdccbccdcededfdeffedffefeffefddeffeeggfffcfa"
    ),
    (2, "second"): (
        "566667777778787778888989899979886989898989898988888989899a8a899888788989798a89898"
        "98889999a9b9a9a88898889989a89888b8789999a9a9a98899a9a9a8a9a9bab9baaab9b9a9b9baa9a"
        "998a9b999bab9b9b9bababab9aabaa8a9aab9b9aab9aa99a9a9a9a9b9baa9a9b9b9b9a9b9b9b9a8b9"
        "a9a9a8a898987445666777788878899aaaaaabbaacbbccbccbccccccbcbdcdcdeeefdedeiih7g9"
    ),
    (3, "first"): (
        "6666698849898999899a8aaa9aaa9aa9998a9a9a9a9a99898999aaaa999a9a9978898999899a99898"
        "988899999aaaaa98898978898aa89888a88889999aaaaa9799aaaaa9aaaaaa99aaaaaaaa9aaaaaa9a"
        "aaaaaa999aaaaaaaaaaaaaaa9aaaa989aaaaaaaaaa9aaa9aaaaaaaaaaaaaa99aaaaaa9aaaaaa999aa"
        "aaaa99a998989466678899aaa9aaaaaaaaaaaaaaaaa7aaa7aa7777767a77a77767667766969a6a"
    ),
    (3, "second"): (
        "56666777687879887789999a899a8a986a8a8a99999a998989899a9a998a9ba88889799a898b9a9a8"
        "9999899aaacabaa89998988a9ab8a998c8999989a9caaa87ba9ab9b7bacacab9b9cacaca9bcacab9a"
        "9a9bbc9a8cbc9cacadacacaca9aca98bacacacabac8cabaaac9bacacbca9ac9aacababac8c9c8c8ba"
        "bab9a8a99898743556566778887779899b9b9899bcbccddcdedededddcddcddeeddeeeefihi8ga"
    ),
    (4, "first"): (
        "266778787889899988999aa98a9a9a9969899a999a9999888889999999999aa977888899789a88788"
        "a8889899a9bab998798868887a978778a77789999ab9ba979aaabbaabaaabba9aabababaaababaa9a"
        "abaaaa9aaaababababbbacabababba8aababbbabababbb9abbabbbabbbaaaaabaabbaa9baabbaaaba"
        "aaaaa9baa8a86566778889abaabbccabccccdddddcddfecefgccdfegfhifhgffffddaecdhhiah4"
    ),
    (4, "second"): (
        "4566667767796887788869887989898969898a998a8a8989887999998a9a9a98789989997a9a99898"
        "988899a998b9baa88a88999a9ab999989888aa998ababb989ab9abb9caaacbb9bbc9b9aaaac9bab9b"
        "bbabbc9aacbbab9babab9bb98babba7cbbbbbcacbdbacbabababbbacbbabaaabacbcab9bababac9bb"
        "b9baa9baa9a974555667687899788a9aacabbbbabcbbbbbdcbcdcccdb9cd7dbdbabdffcefff6f5"
    ),
    (5, "first"): (
        "79999999989997999999999a9a9a9a995979999977797787887799997779999997977779979977777"
        "9787999999999999787778867977875695756779899999999a9aaa99aaaaaaa9aaaaaaaaaaa9aaa9a"
        "aa99a9999aaaaaaaaaaa9aaaaaaaaa9aaa9aaa999aaaaa9a9aa9aa9aaaaaaa9aaaaaaaaaaaaaaa9aa"
        "aaaaa9a9a9aa9568877799999999999999999999999999aaaaaaaaaaaaaaaaaaaaaaa9aa5a8989"
    ),
    (5, "second"): (
        "8abbbcbbc6bca5cccccccddeddcdcdcf4a79bba967896767877888888987a9aab786788987aa87887"
        "a767998bbbabbb8b676666876a967667a656777a8b9d7egceeffggeffffffffefdeegfhehfhcedgch"
        "dheddeecdffefhehfefgcgfefgfghhffhhdeffdcgghefgffddfdghfhhhghehegfhffehfhfgffggehh"
        "ffgfhfegggggc4455666777888899999aaababbbbbcccddcdceecddddecddeeedeeffdfdhhh9h7"
    ),
}


def _digits(text):
    return [int(c, 36) for c in text]


def set_lengths(s):
    """(first, second, distance) code lengths of predefined set s (1..5)."""
    return (_digits(_LENGTH_TEXT[(s, "first")]), _digits(_LENGTH_TEXT[(s, "second")]),
            list(DISTANCE_LENGTHS[s]))


def canonical_codes(lengths):
    """Canonical codes as {symbol: bit string, most significant bit first}.

    Symbols are ordered by length, then by number; lengths of 0 or less have
    no code. Each code is the previous one plus 1, shifted left by the growth
    in length."""
    order = sorted((n, s) for s, n in enumerate(lengths) if n > 0)
    codes, code, prev = {}, 0, None
    for n, s in order:
        if prev is not None:
            code = (code + 1) << (n - prev)
        codes[s] = format(code, "0%db" % n)
        prev = n
    return codes


def is_complete(codes):
    """True when the codes form a prefix code that leaves no bit pattern unused."""
    total = sum(2 ** (24 - len(c)) for c in codes.values())
    return total == 2 ** 24


def build_tree(codes, symbol_order):
    """Nodes [[zero, one], ...] of the tree holding `codes` (bit strings, first
    bit first), symbols inserted in `symbol_order`; a branch that is still 0
    receives the next free node."""
    nodes = [[0, 0] for _ in range(NODES)]
    free = 1
    for s in symbol_order:
        bits = codes[s]
        node = 0
        for b in bits[:-1]:
            b = int(b)
            if nodes[node][b] == 0:
                nodes[node][b] = free
                free += 1
            node = nodes[node][b]
        nodes[node][int(bits[-1])] = 0x8000 | s
    assert free <= NODES
    return nodes


def canonical_tree(lengths):
    codes = canonical_codes(lengths)
    assert is_complete(codes)
    order = sorted(codes, key=lambda s: (lengths[s], s))
    return build_tree(codes, order)


def all_trees():
    clc = {s: c for s, c in enumerate(CODE_LENGTH_CODE)}
    assert is_complete(clc)
    trees = [build_tree(clc, range(len(CODE_LENGTH_CODE)))]
    for s in range(1, 6):
        for lengths in set_lengths(s):
            trees.append(canonical_tree(lengths))
    assert len(trees) == TREE_COUNT
    return trees


def table_bytes():
    out = bytearray()
    for nodes in all_trees():
        for zero, one in nodes:
            out += zero.to_bytes(2, "big") + one.to_bytes(2, "big")
    assert len(out) == TREE_COUNT * TREE_BYTES
    return bytes(out)


def render(data):
    lines = ["// Generated by tools/gen_table148.py: the predefined StuffIt method 13 code",
             "// trees, 16 trees of 321 nodes, each node two 16-bit big-endian branches."]
    for i in range(0, len(data), 16):
        lines.append(" ".join("0x%02x," % b for b in data[i:i + 16]))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2], encoding="ascii") as f:
            same = f.read() == render(table_bytes())
        if not same:
            print("%s is not what tools/gen_table148.py writes" % argv[2], file=sys.stderr)
        return 0 if same else 1
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "w", encoding="ascii") as f:
        f.write(render(table_bytes()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
