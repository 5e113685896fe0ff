#!/usr/bin/env python3
"""Draws the application icon: one 32x32 image of 16 colours (a database
drum with a green arrow), written as res/dbbackup.ico, and the same pixels as
res/dbbackup.xpm, which the Linux program builds in (Qt reads XPM by itself,
with no image plugin)."""
import struct
import sys

# The 16 standard colours, as the 4-bit palette.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DGREEN, DBLUE, DCYAN, SILVER, GREY, GREEN, BLUE, CYAN, WHITE = 0, 2, 4, 6, 7, 8, 10, 12, 14, 15
SIZE = 32


def draw():
    px = [[None] * SIZE for _ in range(SIZE)]  # None: transparent

    def ellipse_row(cy, y, rx, ry):
        d = (y - cy) / ry
        return rx * (1 - d * d) ** 0.5 if abs(d) <= 1 else None

    cx, rx, ry, top, bottom = 13.5, 11.5, 4.0, 6, 24
    for y in range(SIZE):
        for x in range(SIZE):
            dx = x - cx
            # body between the two ellipse centres
            if top <= y <= bottom and abs(dx) <= rx:
                px[y][x] = BLUE if dx < -4 else (CYAN if dx < 3 else DCYAN)
            for c in (bottom,):
                w = ellipse_row(c, y, rx, ry)
                if w is not None and abs(dx) <= w:
                    px[y][x] = BLUE if dx < -4 else (CYAN if dx < 3 else DCYAN)
            w = ellipse_row(top, y, rx, ry)
            if w is not None and abs(dx) <= w:
                px[y][x] = WHITE if abs(dx) < w - 1.5 and abs(y - top) < ry - 1 else SILVER
            # rings
            for c in (12, 18):
                w = ellipse_row(c, y, rx, ry)
                if w is not None and abs(dx) <= rx and y > c and abs(y - (c + (ry * (1 - (dx / rx) ** 2) ** 0.5))) < 0.6:
                    px[y][x] = DBLUE
    # outline of the drum
    for y in range(SIZE):
        for x in range(SIZE):
            if px[y][x] is not None and px[y][x] != BLACK:
                for ny, nx in ((y - 1, x), (y + 1, x), (y, x - 1), (y, x + 1)):
                    if not (0 <= ny < SIZE and 0 <= nx < SIZE) or px[ny][nx] is None:
                        px[y][x] = BLACK
                        break
    # green arrow, lower right, pointing down into the drum
    for y in range(14, 31):
        for x in range(19, 32):
            ax = x - 25
            if y < 23 and abs(ax) <= 2:
                px[y][x] = GREEN
            elif 23 <= y <= 29 and abs(ax) <= 29 - y:
                px[y][x] = GREEN
    for y in range(14, 31):
        for x in range(19, 32):
            if px[y][x] == GREEN:
                for ny, nx in ((y - 1, x), (y + 1, x), (y, x - 1), (y, x + 1)):
                    if 0 <= ny < SIZE and 0 <= nx < SIZE and px[ny][nx] not in (GREEN, DGREEN):
                        px[ny][nx] = DGREEN
    return px


def ico(px):
    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):  # bottom-up rows
        row = px[y]
        for x in range(0, SIZE, 2):
            a, b = (row[x] or 0), (row[x + 1] or 0)
            xor.append((a << 4) | b)
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if row[x] is None else 0)
        mask += struct.pack(">I", bits)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 22) + image


def xpm(px):
    keys = "0123456789abcdef"
    lines = ['"%d %d 17 1",' % (SIZE, SIZE), '"  c None",']
    lines += ['"%s c #%02x%02x%02x",' % (keys[i], r, g, b) for i, (r, g, b) in enumerate(PALETTE)]
    lines += ['"%s",' % "".join(" " if c is None else keys[c] for c in row) for row in px]
    lines[-1] = lines[-1].rstrip(",")
    return "/* XPM */\n/* Drawn by res/make_icon.py. */\nstatic const char* const kDbbackupIcon[] = {\n" + "\n".join(lines) + "};\n"


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "res/dbbackup.ico"
    px = draw()
    with open(out, "wb") as f:
        f.write(ico(px))
    with open(out[: -len(".ico")] + ".xpm" if out.endswith(".ico") else out + ".xpm", "w") as f:
        f.write(xpm(px))
