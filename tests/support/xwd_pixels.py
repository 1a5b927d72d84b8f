"""Counts pixels of an X screen that Xvfb keeps in a file (its -fbdir, XWD format).

Usage: xwd_pixels.py FILE LEFT TOP RIGHT BOTTOM (is|not) RRGGBB
Prints how many pixels of the rectangle (right and bottom exclusive) have, or do not
have, the colour.
       xwd_pixels.py FILE LEFT TOP RIGHT BOTTOM png OUT.png
Writes the rectangle as a PNG, to look at. Only the 24-bit true-colour screens our
tests start are read.
"""
import struct
import sys
import zlib


def read_screen(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    ncolors = fields[19]
    if bits_per_pixel != 32 or depth != 24:
        raise SystemExit(f"{path}: a {depth}-bit screen at {bits_per_pixel} bits per pixel is not read here")
    start = header_size + ncolors * 12
    order = "<" if byte_order == 0 else ">"
    return data, start, width, height, bytes_per_line, order


def write_png(out, rows, width):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    with open(out, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows), 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    path, left, top, right, bottom, mode, colour = sys.argv[1:8]
    left, top, right, bottom = int(left), int(top), int(right), int(bottom)
    data, start, width, height, stride, order = read_screen(path)
    if mode == "png":
        left, top, right, bottom = max(left, 0), max(top, 0), min(right, width), min(bottom, height)
        rows = []
        for y in range(top, bottom):
            row = bytearray()
            for x in range(left, right):
                (pixel,) = struct.unpack_from(order + "I", data, start + y * stride + x * 4)
                row += bytes(((pixel >> 16) & 255, (pixel >> 8) & 255, pixel & 255))
            rows.append(row)
        write_png(colour, rows, right - left)
        return
    wanted = int(colour, 16)
    count = 0
    for y in range(max(top, 0), min(bottom, height)):
        row = start + y * stride
        for x in range(max(left, 0), min(right, width)):
            (pixel,) = struct.unpack_from(order + "I", data, row + x * 4)
            same = (pixel & 0xFFFFFF) == wanted
            count += same if mode == "is" else not same
    print(count)


if __name__ == "__main__":
    main()
