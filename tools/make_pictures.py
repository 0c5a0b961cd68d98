#!/usr/bin/env python3
"""Draws the desktop program's pictures and saves them as JPEGs.

Usage: make_pictures.py [OUTDIR]     (default: resources/pictures)

Every picture is drawn here from shapes and the DejaVu Sans fonts (Debian's
fonts-dejavu-core), four times over-size and then reduced, which smooths
the edges. The output, committed under resources/pictures/, is:

  151.jpg  413 x 307  About box background, progressive JPEG. Its top right
                      corner stays plain: the box writes its version there.
  153.jpg  503 x 286  Setup dialog background: a banner across the top, a
                      plain pale area below it for the dialog's text.
  155.jpg  503 x 286  Thank You dialog background, the same with its title.
  156.jpg  262 x 230  Main window: a tray to drop archives and encoded files on.

Needs Python 3 with PIL (Debian: python3-pil).
"""
import math
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFilter, ImageFont

SCALE = 4  # drawn at this multiple of the final size, then reduced

FONT_DIR = Path("/usr/share/fonts/truetype/dejavu")
BOLD = FONT_DIR / "DejaVuSans-Bold.ttf"
BOOK = FONT_DIR / "DejaVuSans.ttf"
LIGHT = FONT_DIR / "DejaVuSans-ExtraLight.ttf"

# The program's colours: a calm deep blue, a lighter blue, a warm accent.
NAVY = (22, 66, 104)
BLUE = (38, 112, 168)
SKY = (86, 160, 212)
ACCENT = (242, 150, 52)
INK = (33, 52, 71)
MUTED = (98, 118, 138)
PALE = (244, 248, 251)
WHITE = (255, 255, 255)


def font(path, size_px):
    return ImageFont.truetype(str(path), int(round(size_px * SCALE)))


def s(v):
    """A length in final pixels as drawing pixels."""
    return int(round(v * SCALE))


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def vertical_gradient(size, top, bottom):
    w, h = size
    column = Image.new("RGB", (1, h))
    for y in range(h):
        column.putpixel((0, y), mix(top, bottom, y / max(1, h - 1)))
    return column.resize((w, h))


def horizontal_gradient(size, left, right):
    w, h = size
    row = Image.new("RGB", (w, 1))
    for x in range(w):
        row.putpixel((x, 0), mix(left, right, x / max(1, w - 1)))
    return row.resize((w, h))


def soft_shadow(canvas, box, radius, blur, offset, opacity):
    """A blurred dark rounded rectangle under `box` (drawing pixels)."""
    shadow = Image.new("L", canvas.size, 0)
    x0, y0, x1, y1 = box
    ImageDraw.Draw(shadow).rounded_rectangle(
        (x0 + offset[0], y0 + offset[1], x1 + offset[0], y1 + offset[1]), radius, fill=opacity)
    shadow = shadow.filter(ImageFilter.GaussianBlur(blur))
    canvas.paste((20, 40, 60), (0, 0), shadow)


def rounded_rectangle_path(box, radius, step):
    """Points every `step` drawing pixels or so around a rounded rectangle,
    clockwise from the end of the top left corner."""
    x0, y0, x1, y1 = box
    r = radius
    points = []

    def line(ax, ay, bx, by):
        n = max(1, int(math.hypot(bx - ax, by - ay) / step))
        points.extend((ax + (bx - ax) * i / n, ay + (by - ay) * i / n) for i in range(n))

    def arc(cx, cy, start):
        n = max(2, int(math.pi / 2 * r / step))
        for i in range(n):
            a = math.radians(start + 90 * i / n)
            points.append((cx + r * math.cos(a), cy + r * math.sin(a)))

    line(x0 + r, y0, x1 - r, y0)
    arc(x1 - r, y0 + r, -90)
    line(x1, y0 + r, x1, y1 - r)
    arc(x1 - r, y1 - r, 0)
    line(x1 - r, y1, x0 + r, y1)
    arc(x0 + r, y1 - r, 90)
    line(x0, y1 - r, x0, y0 + r)
    arc(x0 + r, y0 + r, 180)
    points.append(points[0])
    return points


def dashed_rounded_rectangle(draw, box, radius, dash, gap, fill, width):
    """A rounded rectangle's edge as dashes of equal length all the way round."""
    points = rounded_rectangle_path(box, radius, 1.0)
    lengths = [math.hypot(b[0] - a[0], b[1] - a[1]) for a, b in zip(points, points[1:])]
    total = sum(lengths)
    count = max(1, round(total / (dash + gap)))
    period = total / count  # the pattern closes exactly on itself
    run, travelled = [], 0.0
    for (a, b), seg in zip(zip(points, points[1:]), lengths):
        on = (travelled % period) < period * dash / (dash + gap)
        if on:
            run.append(a)
        elif run:
            run.append(a)
            draw.line(run, fill=fill, width=int(width), joint="curve")
            run = []
        travelled += seg
    if run:
        run.append(points[-1])
        draw.line(run, fill=fill, width=int(width), joint="curve")


def text_center(draw, cx, y, text, fnt, fill, spacing=0):
    """Draws `text` centred on cx with its top at y; returns its height."""
    if spacing:
        widths = [draw.textlength(c, font=fnt) for c in text]
        total = sum(widths) + spacing * (len(text) - 1)
        x = cx - total / 2
        for c, w in zip(text, widths):
            draw.text((x, y), c, font=fnt, fill=fill)
            x += w + spacing
        return fnt.getbbox(text)[3]
    w = draw.textlength(text, font=fnt)
    draw.text((cx - w / 2, y), text, font=fnt, fill=fill)
    return fnt.getbbox(text)[3]


# --- the emblem: a tile with an arrow coming down into an open tray ------------

def draw_emblem(canvas, x, y, size, shadow=True):
    """The program's emblem in a square of `size` drawing pixels at (x, y)."""
    radius = size * 0.24
    if shadow:
        soft_shadow(canvas, (x, y, x + size, y + size), radius, size * 0.06, (0, size * 0.04), 90)
    tile = vertical_gradient((int(size), int(size)), SKY, NAVY)
    mask = Image.new("L", tile.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, size - 1, size - 1), radius, fill=255)
    canvas.paste(tile, (int(x), int(y)), mask)
    d = ImageDraw.Draw(canvas)
    # A faint highlight across the upper half of the tile.
    gloss = Image.new("L", tile.size, 0)
    ImageDraw.Draw(gloss).rounded_rectangle((size * 0.04, size * 0.04, size * 0.96, size * 0.5),
                                            radius * 0.8, fill=28)
    canvas.paste(WHITE, (int(x), int(y)), gloss)

    u = size / 100.0
    stroke = max(1, int(7 * u))
    # The tray: an open box seen from the front, its rim a little wider.
    tray = [(x + 20 * u, y + 56 * u), (x + 30 * u, y + 56 * u), (x + 36 * u, y + 66 * u),
            (x + 64 * u, y + 66 * u), (x + 70 * u, y + 56 * u), (x + 80 * u, y + 56 * u),
            (x + 80 * u, y + 80 * u), (x + 20 * u, y + 80 * u)]
    d.line(tray + [tray[0]], fill=WHITE, width=stroke, joint="curve")
    for px, py in tray:
        d.ellipse((px - stroke / 2, py - stroke / 2, px + stroke / 2, py + stroke / 2), fill=WHITE)
    # The arrow, in the accent colour, pointing into the tray.
    shaft = 6.5 * u
    d.rectangle((x + 50 * u - shaft, y + 16 * u, x + 50 * u + shaft, y + 44 * u), fill=ACCENT)
    d.polygon([(x + 33 * u, y + 40 * u), (x + 67 * u, y + 40 * u), (x + 50 * u, y + 60 * u)], fill=ACCENT)


def wordmark(draw, x, y, size_px, fill):
    draw.text((x, y), "Oxtavel", font=font(BOLD, size_px), fill=fill)


def finish(canvas, size):
    return canvas.resize(size, Image.LANCZOS)


# --- 156: the main window ---------------------------------------------------

def draw_document(canvas, cx, cy, w, h, angle, lines_colour):
    """A sheet with a folded corner and a few text lines, turned by `angle`."""
    sheet = Image.new("RGBA", (int(w * 1.6), int(h * 1.6)), (0, 0, 0, 0))
    d = ImageDraw.Draw(sheet)
    ox, oy = w * 0.3, h * 0.3
    fold = w * 0.28
    outline = (150, 172, 192, 255)
    body = [(ox, oy), (ox + w - fold, oy), (ox + w, oy + fold), (ox + w, oy + h), (ox, oy + h)]
    d.polygon(body, fill=(255, 255, 255, 255), outline=outline)
    d.line(body + [body[0]], fill=outline, width=s(1.2))
    d.polygon([(ox + w - fold, oy), (ox + w - fold, oy + fold), (ox + w, oy + fold)],
              fill=(222, 233, 242, 255), outline=outline)
    for i in range(4):
        ly = oy + h * (0.42 + i * 0.13)
        right = ox + w * (0.78 if i % 2 == 0 else 0.6)
        d.line((ox + w * 0.18, ly, right, ly), fill=lines_colour + (255,), width=s(1.6))
    sheet = sheet.rotate(angle, resample=Image.BICUBIC, expand=False)
    shadow = sheet.split()[3].point(lambda a: a * 0.25).filter(ImageFilter.GaussianBlur(s(2)))
    canvas.paste((20, 40, 60), (int(cx - sheet.width / 2 + s(1)), int(cy - sheet.height / 2 + s(2))), shadow)
    canvas.paste(sheet, (int(cx - sheet.width / 2), int(cy - sheet.height / 2)), sheet)


def make_main():
    W, H = 262, 230
    img = vertical_gradient((s(W), s(H)), (248, 251, 253), (229, 238, 246))
    d = ImageDraw.Draw(img)

    # The drop zone: a white card with a dashed edge.
    zone = (s(12), s(12), s(W - 12), s(H - 12))
    soft_shadow(img, zone, s(14), s(5), (0, s(2)), 45)
    d.rounded_rectangle(zone, s(14), fill=WHITE)
    inner = (zone[0] + s(6), zone[1] + s(6), zone[2] - s(6), zone[3] - s(6))
    dashed_rounded_rectangle(d, inner, s(10), s(6), s(4.5), (150, 182, 208), s(1.6))

    cx = s(W / 2)
    # The program's name at the top of the card.
    text_center(d, cx, s(28), "OXTAVEL", font(BOLD, 10.5), (120, 146, 170), spacing=s(2.4))

    # The tray: a back wall, the files going in, then the front.
    tray_top, tray_bottom = s(104), s(140)
    left, right = cx - s(54), cx + s(54)
    back = [(left + s(8), tray_top - s(10)), (right - s(8), tray_top - s(10)),
            (right, tray_top), (left, tray_top)]
    d.polygon(back, fill=(206, 222, 236))
    # The inside of the tray, seen through the dip in its front.
    width = right - left
    d.rectangle((left + width * 0.3, tray_top, left + width * 0.7, tray_top + s(12)), fill=(188, 209, 228))
    draw_document(img, cx - s(22), s(84), s(30), s(38), 14, (168, 196, 220))
    draw_document(img, cx + s(20), s(80), s(30), s(38), -10, (242, 186, 120))
    d = ImageDraw.Draw(img)
    front = horizontal_gradient((right - left, tray_bottom - tray_top), SKY, BLUE)
    mask = Image.new("L", front.size, 0)
    md = ImageDraw.Draw(mask)
    fw, fh = front.size
    md.rounded_rectangle((0, 0, fw - 1, fh - 1), s(7), fill=255)
    # The front's dip, where the files go in.
    md.rounded_rectangle((fw * 0.3, -s(10), fw * 0.7, s(12)), s(6), fill=0)
    img.paste(front, (int(left), int(tray_top)), mask)
    d.line((left + s(10), tray_bottom - s(7), right - s(10), tray_bottom - s(7)), fill=(255, 255, 255), width=s(1))
    # The arrow into the tray, above the files.
    ax = cx
    d.rounded_rectangle((ax - s(5.5), s(44), ax + s(5.5), s(70)), s(2), fill=ACCENT)
    d.polygon([(ax - s(15), s(66)), (ax + s(15), s(66)), (ax, s(84))], fill=ACCENT)

    text_center(d, cx, s(152), "Drop files here", font(BOLD, 18), NAVY)
    text_center(d, cx, s(178), "to expand archives and", font(BOOK, 10), MUTED)
    text_center(d, cx, s(192), "encoded files", font(BOOK, 10), MUTED)
    return finish(img, (W, H))


# --- 153 and 155: the first-run dialogs -----------------------------------

def make_first_run(title):
    W, H = 503, 286
    BANNER = 52
    img = Image.new("RGB", (s(W), s(H)), WHITE)
    banner = horizontal_gradient((s(W), s(BANNER)), NAVY, BLUE)
    img.paste(banner, (0, 0))
    d = ImageDraw.Draw(img)
    # Broad soft curves on the right of the banner.
    glow = Image.new("L", img.size, 0)
    gd = ImageDraw.Draw(glow)
    gd.ellipse((s(330), s(-120), s(640), s(70)), fill=26)
    gd.ellipse((s(410), s(-60), s(600), s(40)), fill=20)
    banner_mask = Image.new("L", img.size, 0)
    ImageDraw.Draw(banner_mask).rectangle((0, 0, s(W), s(BANNER) - 1), fill=255)
    glow = Image.composite(glow, Image.new("L", img.size, 0), banner_mask)
    img.paste(WHITE, (0, 0), glow)
    # The accent rule under the banner.
    d.rectangle((0, s(BANNER), s(W), s(BANNER + 3)), fill=ACCENT)
    # Below: plain white, where the dialog writes its text. The program shows
    # the pictures through a palette made for each; white comes back from the
    # JPEG exactly and so stays one flat colour, where a pale tint would come
    # back a step off and be dithered into a faint grain.
    draw_emblem(img, s(14), s(8), s(36), shadow=False)
    d = ImageDraw.Draw(img)
    wordmark(d, s(60), s(11), 22, WHITE)
    fnt = font(LIGHT, 15)
    tw = d.textlength(title, font=fnt)
    d.text((s(W - 22) - tw, s(17)), title, font=fnt, fill=(222, 236, 248))
    return finish(img, (W, H))


# --- 151: the About box -----------------------------------------------------

def make_about():
    W, H = 413, 307
    img = vertical_gradient((s(W), s(H)), WHITE, (236, 243, 249))
    d = ImageDraw.Draw(img)
    # A gentle wave along the bottom, under the OK button.
    wave = Image.new("L", img.size, 0)
    wd = ImageDraw.Draw(wave)
    wd.ellipse((s(-160), s(248), s(300), s(420)), fill=255)
    wd.ellipse((s(140), s(262), s(620), s(440)), fill=190)
    img.paste((214, 230, 244), (0, 0), wave.filter(ImageFilter.GaussianBlur(s(1))))
    d = ImageDraw.Draw(img)
    # The accent rule at the very top, left of the version text.
    d.rectangle((0, 0, s(W), s(4)), fill=NAVY)
    d.rectangle((0, s(4), s(W), s(5.5)), fill=ACCENT)

    cx = s(W / 2)
    size = s(86)
    draw_emblem(img, cx - size / 2, s(38), size)
    d = ImageDraw.Draw(img)
    text_center(d, cx, s(136), "Oxtavel", font(BOLD, 40), NAVY)
    text_center(d, cx, s(190), "Opens the files you download", font(BOOK, 13.5), INK)
    text_center(d, cx, s(226), "\u00a9 2026 Halvenrook", font(BOOK, 10), MUTED)
    return finish(img, (W, H))


def main():
    root = Path(__file__).resolve().parent.parent
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else root / "resources" / "pictures"
    out.mkdir(parents=True, exist_ok=True)
    # 4:4:4 keeps the colour of small text and thin rules sharp.
    common = dict(quality=92, subsampling=0, optimize=True)
    make_about().save(out / "151.jpg", progressive=True, **common)
    make_first_run("Setup").save(out / "153.jpg", **common)
    make_first_run("Thank You").save(out / "155.jpg", **common)
    make_main().save(out / "156.jpg", **common)


if __name__ == "__main__":
    main()
