#!/usr/bin/python3
"""Draws the program's icon: an opened carton with an arrow rising out of it.

    make_icons.py            write resources/icons/oxtavel.svg and oxtavel-N.png
    make_icons.py --check    exit 1 unless the files are what would be written

One list of filled polygons on a 256 by 256 grid is the icon: the SVG
(the hicolor theme's scalable size) has them as paths, and the PNGs at
16, 32, 48, 64, 128 and 256 pixels are the same polygons filled at eight
times their size and reduced, so that their edges are smoothed. Needs PIL
(Debian's python3-pil) for the PNGs.
"""
import io
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(ROOT, "resources", "icons")
SIZES = [16, 32, 48, 64, 128, 256]
GRID = 256
OVERSAMPLE = 8

# Back to front: the inside of the carton and its back flap, the arrow
# coming out of it, the front and the side of the carton, its two other open
# flaps, and the label.
SHAPES = [
    # inside, the far wall in shadow
    ("#6b4420", [(40, 112), (180, 112), (216, 92), (84, 92)]),
    # back flap, standing up behind the opening
    ("#d69a55", [(84, 92), (216, 92), (230, 60), (98, 60)]),
    # the arrow: shaft and head
    ("#2e7d32", [(104, 118), (104, 60), (70, 60), (124, 8), (178, 60), (144, 60), (144, 118)]),
    ("#66bb6a", [(124, 16), (124, 118), (144, 118), (144, 60), (170, 60)]),
    # front face
    ("#c98a45", [(40, 112), (180, 112), (180, 236), (40, 236)]),
    # right side face
    ("#a86e33", [(180, 112), (216, 92), (216, 210), (180, 236)]),
    # front flap, folded down and out
    ("#e0a862", [(40, 112), (180, 112), (160, 150), (20, 150)]),
    # right flap, folded out to the side
    ("#b97a3b", [(180, 112), (216, 92), (246, 118), (210, 140)]),
    # label on the front
    ("#f4ead8", [(62, 174), (158, 174), (158, 214), (62, 214)]),
    ("#8d5a2b", [(74, 186), (146, 186), (146, 192), (74, 192)]),
    ("#8d5a2b", [(74, 198), (128, 198), (128, 204), (74, 204)]),
]


def svg():
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
             % (GRID, GRID, GRID, GRID)]
    for colour, points in SHAPES:
        path = "M" + " L".join("%d %d" % p for p in points) + " Z"
        lines.append('  <path fill="%s" d="%s"/>' % (colour, path))
    lines.append("</svg>")
    return ("\n".join(lines) + "\n").encode("ascii")


def png(size):
    from PIL import Image, ImageDraw

    big = size * OVERSAMPLE
    scale = big / GRID
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    for colour, points in SHAPES:
        draw.polygon([(x * scale, y * scale) for x, y in points], fill=colour)
    small = image.resize((size, size), Image.BOX)
    out = io.BytesIO()
    small.save(out, "PNG", optimize=False, compress_level=9)
    return out.getvalue()


def outputs():
    files = {"oxtavel.svg": svg()}
    for size in SIZES:
        files["oxtavel-%d.png" % size] = png(size)
    return files


def main(argv):
    check = argv[1:] == ["--check"]
    if argv[1:] and not check:
        raise SystemExit(__doc__)
    try:
        import PIL  # noqa: F401
    except ImportError:
        print("make_icons.py: PIL is not installed (python3-pil)", file=sys.stderr)
        return 77 if check else 1
    stale = []
    for name, data in outputs().items():
        path = os.path.join(OUTPUT, name)
        if check:
            try:
                with open(path, "rb") as f:
                    same = f.read() == data
            except FileNotFoundError:
                same = False
            if not same:
                stale.append(name)
        else:
            os.makedirs(OUTPUT, exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    if stale:
        print("make_icons.py: not what the script draws: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
