#!/usr/bin/python3
"""Draws the main window's toolbar buttons, 16 by 15 pixels each, side by
side in one strip: Expand, Options, Help, Exit. Writes resources/toolbar.png.

    /usr/bin/python3 tools/make_toolbar.py [OUTPUT]

Needs PIL (Debian: python3-pil). The strip is committed; run this only to
change the pictures.
"""
import sys
from PIL import Image, ImageDraw

W, H = 16, 15
INK = (40, 48, 64, 255)
BOX = (214, 160, 84, 255)
BOX_DARK = (160, 110, 48, 255)
GREEN = (46, 140, 72, 255)
BLUE = (52, 101, 164, 255)
RED = (186, 52, 52, 255)


def expand(d, x):
    # An open box with an arrow coming out of it.
    d.rectangle([x + 2, 8, x + 13, 13], fill=BOX, outline=BOX_DARK)
    d.line([x + 2, 8, x + 4, 6], fill=BOX_DARK)
    d.line([x + 13, 8, x + 11, 6], fill=BOX_DARK)
    d.polygon([(x + 7, 1), (x + 11, 5), (x + 9, 5), (x + 9, 9), (x + 6, 9), (x + 6, 5), (x + 3, 5)],
              fill=GREEN, outline=(30, 96, 50, 255))


def options(d, x):
    # Three sliders.
    for i, knob in enumerate((5, 10, 7)):
        y = 3 + i * 4
        d.line([x + 2, y, x + 13, y], fill=INK)
        d.rectangle([x + knob - 1, y - 1, x + knob + 1, y + 1], fill=BLUE, outline=INK)


def help_(d, x):
    # A question mark in a circle.
    d.ellipse([x + 1, 0, x + 14, 13], fill=BLUE, outline=(32, 70, 120, 255))
    white = (255, 255, 255, 255)
    d.arc([x + 5, 2, x + 10, 7], 180, 400, fill=white, width=2)
    d.line([x + 8, 7, x + 8, 8], fill=white, width=2)
    d.point([(x + 7, 11), (x + 8, 11), (x + 7, 10), (x + 8, 10)], fill=white)


def exit_(d, x):
    # A door with an arrow leaving it.
    d.rectangle([x + 2, 1, x + 8, 13], fill=(236, 230, 214, 255), outline=INK)
    d.point([(x + 7, 7)], fill=INK)
    d.polygon([(x + 15, 7), (x + 11, 3), (x + 11, 5), (x + 6, 5), (x + 6, 9), (x + 11, 9), (x + 11, 11)],
              fill=RED, outline=(120, 30, 30, 255))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/toolbar.png"
    strip = Image.new("RGBA", (4 * W, H), (0, 0, 0, 0))
    d = ImageDraw.Draw(strip)
    for i, draw in enumerate((expand, options, help_, exit_)):
        draw(d, i * W)
    strip.save(out)


if __name__ == "__main__":
    main()
