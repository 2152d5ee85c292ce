#!/usr/bin/env python3
"""Draws the control's icon (vororo.ico, 32x32 and 16x16) and its toolbox bitmap (vororo.bmp,
16x15): a white "v" on a blue tile. Run once; the outputs are committed beside this script."""
import struct

BLUE, WHITE, EDGE = (0xC0, 0x60, 0x10), (0xFF, 0xFF, 0xFF), (0x80, 0x30, 0x00)  # B, G, R


def pixel(x, y, w, h):
    """Colour at (x, y), top-down: a tile with a one-pixel edge and a "v" of two strokes."""
    if x in (0, w - 1) or y in (0, h - 1):
        return EDGE
    cx, top, bottom = (w - 1) / 2, h * 0.22, h * 0.78
    if top <= y <= bottom:
        reach = (y - top) / (bottom - top) * (cx - w * 0.22)
        for side in (w * 0.22 + reach, (w - 1) - w * 0.22 - reach):
            if abs(x - side) <= max(1.0, w / 14):
                return WHITE
    return BLUE


def rows_bottom_up(w, h, bpp):
    """Pixel rows as a DIB stores them, bottom row first, each padded to four bytes."""
    out = b""
    for y in reversed(range(h)):
        row = b"".join(bytes(pixel(x, y, w, h)) + (b"\xff" if bpp == 32 else b"") for x in range(w))
        out += row + b"\0" * (-len(row) % 4)
    return out


def icon_image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    mask = b"\0" * (((size + 31) // 32 * 4) * size)  # all opaque: the alpha channel rules anyway
    return header + rows_bottom_up(size, size, 32) + mask


def write_icon(path, sizes):
    images = [icon_image(s) for s in sizes]
    offset = 6 + 16 * len(images)
    out = struct.pack("<HHH", 0, 1, len(images))
    for s, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


def write_bitmap(path, w, h):
    pixels = rows_bottom_up(w, h, 24)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(head + info + pixels)


if __name__ == "__main__":
    write_icon("vororo.ico", [32, 16])
    write_bitmap("vororo.bmp", 16, 15)
