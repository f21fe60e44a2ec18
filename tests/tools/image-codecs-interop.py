#!/usr/bin/env python3
"""Holds our image codecs against PIL, both ways.

    image-codecs-interop.py --tool BUILD/tests/vum-image-codec-tool

PIL must read what our encoders write (PNG, TIFF and BMP with alpha
exactly, GIF exactly for few colours and within the colour cube's step for
many, JPEG as our own decoder reads it), and our decoder must give the
pixels PIL gives for files PIL writes in each colour type, depth and
compression it offers, and for a few layouts built here by hand (interlaced
and 16-bit PNG, bit-mask, top-down, OS/2 and run-length compressed BMP;
16-bit grey with alpha, 16-bit CMYK, 16-bit RGBA at low alpha and tiled
TIFF), these held against the pixels they were made of. Nothing is kept on
disk.
"""
import argparse
import io
import os
import random
import struct
import subprocess
import sys
import zlib

try:
    from PIL import Image
except ImportError:
    # PIL comes as Debian's python3-pil; a Python of its own earlier on the
    # path (a pyenv one, say) does not see it, the system's does.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pass_timeout import scaled  # noqa: E402

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


class Tool:
    def __init__(self, path):
        self.path = path

    def run(self, args, data):
        return subprocess.run([self.path] + args, input=data, capture_output=True, timeout=scaled(60))

    def decode(self, data):
        """(width, height, RGBA bytes) or None with the reason printed."""
        r = self.run(["decode"], data)
        if r.returncode != 0:
            print("  our decoder refused:", r.stderr.decode(errors="replace").strip())
            return None
        w, h = struct.unpack_from("<II", r.stdout)
        return w, h, bgra_to_rgba(r.stdout[8:])

    def encode(self, fmt, image):
        rgba = image.convert("RGBA")
        r = self.run(["encode", fmt], struct.pack("<II", *rgba.size) + rgba_to_bgra(rgba.tobytes()))
        if r.returncode != 0:
            print("  our encoder refused:", r.stderr.decode(errors="replace").strip())
            return None
        return r.stdout


def bgra_to_rgba(b):
    out = bytearray(b)
    out[0::4], out[2::4] = b[2::4], b[0::4]
    return bytes(out)


rgba_to_bgra = bgra_to_rgba


def max_difference(a, b, channels=(0, 1, 2, 3)):
    return max((abs(a[i + c] - b[i + c]) for i in range(0, len(a), 4) for c in channels), default=0)


def pil_rgba(data):
    with Image.open(io.BytesIO(data)) as im:
        im.seek(0)
        return im.convert("RGBA")


def sample_image(width, height, seed, alpha=True):
    """Distinct pixels, with partial alpha when asked."""
    rng = random.Random(seed)
    im = Image.new("RGBA", (width, height))
    im.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256),
                 rng.randrange(256) if alpha else 255) for _ in range(width * height)])
    return im


def gradient(width, height):
    im = Image.new("RGBA", (width, height))
    im.putdata([(x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1), (x + y) * 127 // (width + height), 255)
                for y in range(height) for x in range(width)])
    return im


def few_colours(width, height):
    palette = [(255, 0, 0, 255), (0, 128, 255, 255), (10, 20, 30, 255), (0, 0, 0, 0), (200, 200, 0, 60)]
    im = Image.new("RGBA", (width, height))
    im.putdata([palette[(x * 3 + y) % len(palette)] for y in range(height) for x in range(width)])
    return im


# --- our encoders, PIL's decoder ---------------------------------------------

def check_our_encoders(tool):
    for size in [(3, 2), (37, 23)]:
        image = sample_image(*size, seed=size[0])
        for fmt in ["png", "tiff", "bmp"]:
            data = tool.encode(fmt, image)
            check(data is not None and pil_rgba(data).tobytes() == image.tobytes(),
                  f"PIL reads our {fmt} {size} exactly, alpha included")
        opaque = sample_image(*size, seed=size[1], alpha=False)
        for fmt in ["png", "tiff"]:
            data = tool.encode(fmt, opaque)
            check(data is not None and pil_rgba(data).tobytes() == opaque.tobytes(), f"PIL reads our opaque {fmt} {size}")

    image = few_colours(19, 7)
    data = tool.encode("gif", image)
    got = list(pil_rgba(data).getdata()) if data else []
    # Pixels below half opacity become the transparent entry, whose colour
    # does not matter; the others keep their colour, opaque.
    check(len(got) == image.size[0] * image.size[1] and all(
        g[3] == 0 if p[3] < 128 else g == p[:3] + (255,) for p, g in zip(image.getdata(), got)),
        "PIL reads our few-colour GIF exactly, transparency included")

    image = gradient(64, 48)
    data = tool.encode("gif", image)
    got = pil_rgba(data).tobytes() if data else b""
    # The 6x7x6 cube's nearest level is at most half a step away.
    check(len(got) == len(image.tobytes()) and max_difference(got, image.tobytes(), (0, 2)) <= 26
          and max_difference(got, image.tobytes(), (1,)) <= 22, "PIL reads our many-colour GIF within the cube's step")

    for image in [gradient(40, 30), sample_image(3, 2, seed=5, alpha=False)]:
        data = tool.encode("jpeg", image)
        ours = tool.decode(data) if data else None
        theirs = pil_rgba(data).tobytes() if data else b""
        check(ours is not None and ours[2] == theirs, f"our JPEG {image.size} decodes as PIL decodes it")
        check(max_difference(theirs, image.tobytes()) <= (8 if image.size[0] > 3 else 24),
              f"our JPEG {image.size} keeps the colours closely")


# --- PIL's encoders, our decoder ---------------------------------------------

def compare_with_pil(tool, name, data, tolerance=0, colour_of_transparent=True, expected=None):
    """`expected` stands in for PIL's reading where PIL's own conversion to
    RGBA is not the reference (it clips 16-bit grey instead of scaling)."""
    if expected is None:
        with Image.open(io.BytesIO(data)) as im:
            im.seek(0)
            expected = im.convert("RGBA")
    ours = tool.decode(data)
    if ours is None:
        check(False, f"{name}: our decoder refused it")
        return
    w, h, rgba = ours
    check((w, h) == expected.size, f"{name}: size {(w, h)} against PIL's {expected.size}")
    if (w, h) != expected.size:
        return
    theirs = expected.tobytes()
    if not colour_of_transparent:  # alpha-0 pixels may carry any colour
        rgba = bytes(0 if rgba[i - i % 4 + 3] == 0 else rgba[i] for i in range(len(rgba)))
        theirs = bytes(0 if theirs[i - i % 4 + 3] == 0 else theirs[i] for i in range(len(theirs)))
    difference = max_difference(rgba, theirs)
    check(difference <= tolerance, f"{name}: differs from PIL by {difference} (allowed {tolerance})")


def pil_save(image, fmt, **options):
    out = io.BytesIO()
    image.save(out, fmt, **options)
    return out.getvalue()


def check_pil_files(tool):
    base = sample_image(29, 17, seed=11)
    rgb, grey = base.convert("RGB"), base.convert("L")
    palette = base.convert("RGB").quantize(16)
    palette_alpha = palette.copy()
    palette_alpha.info["transparency"] = 3
    bilevel = grey.convert("1")
    grey16 = grey.point(lambda v: v * 256 + (v & 0x7F), "I").convert("I;16")  # high byte: the grey
    cases = [
        ("PNG RGBA", pil_save(base, "PNG"), {}),
        ("PNG RGB", pil_save(rgb, "PNG"), {}),
        ("PNG grey", pil_save(grey, "PNG"), {}),
        ("PNG grey+alpha", pil_save(base.convert("LA"), "PNG"), {}),
        ("PNG palette", pil_save(palette, "PNG"), {}),
        ("PNG 4-bit palette with tRNS", pil_save(palette, "PNG", bits=4, transparency=3), {}),
        ("PNG 1-bit", pil_save(bilevel, "PNG"), {}),
        ("PNG grey with tRNS", pil_save(grey, "PNG", transparency=grey.getpixel((0, 0))), {}),
        ("PNG RGB with tRNS", pil_save(rgb, "PNG", transparency=rgb.getpixel((1, 0))), {}),
        ("PNG 16-bit grey", pil_save(grey16, "PNG"), {"expected": grey.convert("RGBA")}),
        ("PNG interlaced 16-bit RGBA", handmade_png(base, 16, interlaced=True), {}),
        ("PNG interlaced 8-bit RGB", handmade_png(rgb.convert("RGBA"), 8, interlaced=True, alpha=False), {}),
        ("BMP RGB", pil_save(rgb, "BMP"), {}),
        ("BMP RGBA (alpha byte unused)", pil_save(base, "BMP"), {}),
        ("BMP grey", pil_save(grey, "BMP"), {}),
        ("BMP palette", pil_save(palette, "BMP"), {}),
        ("BMP 1-bit", pil_save(bilevel, "BMP"), {}),
        ("BMP 16-bit 565 top-down", handmade_bmp_565(rgb), {"tolerance": 1}),
        ("BMP 4-bit OS/2", handmade_bmp_core_4bit(palette), {}),
        ("GIF palette", pil_save(palette, "GIF"), {}),
        ("GIF with transparency", pil_save(palette_alpha, "GIF", transparency=3), {"colour_of_transparent": False}),
        ("GIF interlaced 64x40", pil_save(gradient(64, 40).convert("RGB").quantize(200), "GIF", interlace=True), {}),
        ("GIF animated, frame 0", pil_save(palette, "GIF", save_all=True,
                                           append_images=[palette.transpose(Image.FLIP_LEFT_RIGHT)]), {}),
        ("TIFF RGB raw", pil_save(rgb, "TIFF"), {}),
        ("TIFF RGBA LZW", pil_save(base, "TIFF", compression="tiff_lzw"), {}),
        ("TIFF RGBA deflate", pil_save(base, "TIFF", compression="tiff_adobe_deflate"), {}),
        ("TIFF RGB packbits", pil_save(rgb, "TIFF", compression="packbits"), {}),
        ("TIFF grey", pil_save(grey, "TIFF"), {}),
        ("TIFF grey+alpha", pil_save(base.convert("LA"), "TIFF"), {}),
        ("TIFF 1-bit", pil_save(bilevel, "TIFF"), {}),
        ("TIFF 1-bit group 4", pil_save(bilevel, "TIFF", compression="group4"), {}),
        ("TIFF palette", pil_save(palette, "TIFF"), {}),
        ("TIFF 16-bit grey", pil_save(grey16, "TIFF"), {"expected": grey.convert("RGBA")}),
        ("TIFF CMYK", pil_save(rgb.convert("CMYK"), "TIFF"), {"tolerance": 1}),
        ("TIFF premultiplied RGBA", handmade_tiff(base, premultiplied=True, order="<"), {"tolerance": 1}),
        ("TIFF big-endian RGBA", handmade_tiff(base, premultiplied=False, order=">"), {}),
        ("TIFF JPEG-compressed", pil_save(rgb, "TIFF", compression="jpeg"), {"tolerance": 2}),
        ("JPEG RGB 4:2:0", pil_save(rgb, "JPEG", quality=85), {"tolerance": 1}),
        ("JPEG RGB progressive", pil_save(gradient(64, 40).convert("RGB"), "JPEG", progressive=True), {"tolerance": 1}),
        ("JPEG grey", pil_save(grey, "JPEG"), {"tolerance": 1}),
        ("JPEG CMYK", pil_save(rgb.convert("CMYK"), "JPEG"), {"tolerance": 1}),
    ]
    for name, data, options in cases:
        compare_with_pil(tool, name, data, **options)


# --- files built by hand ------------------------------------------------------

def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def handmade_png(image, depth, interlaced, alpha=True):
    """RGBA or RGB, 8 or 16 bits a sample, optionally Adam7-interlaced."""
    w, h = image.size
    pixels = list(image.getdata())
    channels = 4 if alpha else 3

    def sample(p):
        values = p[:channels]
        if depth == 8:
            return bytes(values)
        return b"".join(struct.pack(">H", v * 257 ^ (v & 0x5A)) for v in values)  # low bytes vary

    def rows(xs, ys):
        return b"".join(b"\x00" + b"".join(sample(pixels[y * w + x]) for x in xs) for y in ys)

    if interlaced:
        raw = b"".join(rows(range(x0, w, dx), range(y0, h, dy)) for x0, y0, dx, dy in ADAM7
                       if x0 < w and y0 < h)
    else:
        raw = rows(range(w), range(h))
    header = struct.pack(">IIBBBBB", w, h, depth, 6 if alpha else 2, 0, 0, 1 if interlaced else 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(raw))
            + png_chunk(b"IEND", b""))


def bmp_file(info, palette, pixel_rows):
    offset = 14 + len(info) + len(palette)
    data = b"".join(pixel_rows)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data


def handmade_bmp_565(image):
    """16 bits a pixel with 5-6-5 masks in a version 4 header, rows top-down."""
    w, h = image.size
    stride = (w * 2 + 3) // 4 * 4
    rows = []
    for y in range(h):
        row = b"".join(struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                       for r, g, b in (image.getpixel((x, y)) for x in range(w)))
        rows.append(row.ljust(stride, b"\0"))
    info = struct.pack("<IiiHHIIiiII", 108, w, -h, 1, 16, 3, stride * h, 2835, 2835, 0, 0)
    info += struct.pack("<IIII", 0xF800, 0x07E0, 0x001F, 0).ljust(108 - 40, b"\0")
    return bmp_file(info, b"", rows)


def handmade_bmp_core_4bit(image):
    """The 12-byte OS/2 header, 4 bits a pixel, a palette of 3-byte entries."""
    w, h = image.size
    colours = image.getpalette()[:48]
    palette = b"".join(bytes([colours[i + 2], colours[i + 1], colours[i]]) for i in range(0, 48, 3))
    stride = (w * 4 + 31) // 32 * 4
    rows = []
    for y in reversed(range(h)):
        indices = [image.getpixel((x, y)) for x in range(w)] + [0]
        rows.append(bytes(indices[x] << 4 | indices[x + 1] for x in range(0, w, 2)).ljust(stride, b"\0"))
    info = struct.pack("<IHHHH", 12, w, h, 1, 4)
    return bmp_file(info, palette, rows)


def handmade_tiff(image, premultiplied, order):
    """Uncompressed 8-bit RGBA in one strip, alpha associated or not, in
    either byte order."""
    w, h = image.size
    if premultiplied:
        data = bytes(v * p[3] // 255 if i < 3 else v for p in image.getdata() for i, v in enumerate(p))
    else:
        data = image.tobytes()
    tags = [(256, 4, w), (257, 4, h), (258, 3, 8), (259, 3, 1), (262, 3, 2), (273, 4, 0), (277, 3, 4),
            (278, 4, h), (279, 4, len(data)), (284, 3, 1), (338, 3, 1 if premultiplied else 2)]
    ifd_at = 8
    data_at = ifd_at + 2 + 12 * len(tags) + 4
    # Bits a sample: four values, stored after the pixel data.
    bits_at = data_at + len(data)
    entries = b""
    for tag, kind, value in tags:
        count = 4 if tag == 258 else 1
        if tag == 258:
            value, kind = bits_at, 3
            field = struct.pack(order + "I", value)
        elif tag == 273:
            field = struct.pack(order + "I", data_at)
        elif kind == 3:
            field = struct.pack(order + "HH", value, 0)
        else:
            field = struct.pack(order + "I", value)
        entries += struct.pack(order + "HHI", tag, kind, count) + field
    head = (b"II*\0" if order == "<" else b"MM\0*") + struct.pack(order + "I", ifd_at)
    ifd = struct.pack(order + "H", len(tags)) + entries + struct.pack(order + "I", 0)
    return head + ifd + data + struct.pack(order + "4H", 8, 8, 8, 8)


def tiff_file(width, height, bits, photometric, pixels, extra=None, tile=None, order="<", colormap=None):
    """A TIFF of `pixels` (rows of tuples of samples at `bits` bits; of 1,
    2 or 4 bits packed, the first pixel in a byte's high bits, each row
    whole bytes), uncompressed, samples interleaved, in one strip or in
    tiles of `tile` pixels a side; `extra` 1 (premultiplied alpha) or 2
    (straight) names the sample after the colours; `colormap` a palette's
    red, green and blue 16-bit values, one after the other."""
    samples = len(pixels[0][0])

    def pack_row(row):
        if bits >= 8:
            return b"".join(struct.pack(order + ("B" if bits == 8 else "H") * len(p), *p) for p in row)
        values = [v for p in row for v in p]
        out = bytearray((len(values) * bits + 7) // 8)
        for i, v in enumerate(values):
            out[i * bits // 8] |= v << (8 - bits - i * bits % 8)
        return bytes(out)

    def pack(rows):
        return b"".join(pack_row(row) for row in rows)
    if tile:
        blocks = []
        for ty in range(0, height, tile):
            for tx in range(0, width, tile):
                # Tiles past the edge are padded with zeros.
                rows = [[pixels[y][x] if y < height and x < width else (0,) * samples
                         for x in range(tx, tx + tile)] for y in range(ty, ty + tile)]
                blocks.append(pack(rows))
    else:
        blocks = [pack(pixels)]
    data = b"".join(blocks)
    tags = {256: (4, [width]), 257: (4, [height]), 258: (3, [bits] * samples), 259: (3, [1]),
            262: (3, [photometric]), 277: (3, [samples]), 284: (3, [1])}
    if extra is not None:
        tags[338] = (3, [extra])
    if colormap is not None:
        tags[320] = (3, colormap)
    if tile:
        tags[322] = (4, [tile])
        tags[323] = (4, [tile])
        tags[325] = (4, [len(b) for b in blocks])
    else:
        tags[278] = (4, [height])
        tags[279] = (4, [len(data)])
    offsets_tag = 324 if tile else 273
    tags[offsets_tag] = (4, [0] * len(blocks))  # filled in below
    ifd_at = 8
    ifd_size = 2 + 12 * len(tags) + 4
    out_of_line_at = ifd_at + ifd_size

    def values(kind, vals):
        return b"".join(struct.pack(order + ("H" if kind == 3 else "I"), v) for v in vals)
    # Out-of-line values first, then the pixel data; the offsets' values are
    # as long whatever they hold, so the data's place is known before them.
    long_values = (values(kind, vals) for kind, vals in tags.values())
    data_at = out_of_line_at + sum(len(raw) for raw in long_values if len(raw) > 4)
    starts, at = [], data_at
    for b in blocks:
        starts.append(at)
        at += len(b)
    tags[offsets_tag] = (4, starts)
    entries = []
    out_of_line = b""
    for tag in sorted(tags):
        kind, vals = tags[tag]
        raw = values(kind, vals)
        if len(raw) > 4:
            field = struct.pack(order + "I", out_of_line_at + len(out_of_line))
            out_of_line += raw
        else:
            field = raw.ljust(4, b"\0")
        entries.append(struct.pack(order + "HHI", tag, kind, len(vals)) + field)
    head = (b"II*\0" if order == "<" else b"MM\0*") + struct.pack(order + "I", ifd_at)
    ifd = struct.pack(order + "H", len(tags)) + b"".join(entries) + struct.pack(order + "I", 0)
    return head + ifd + out_of_line + data


def to_8(v, bits):
    return v if bits == 8 else (v * 255 + 32767) // 65535


def tiff_expected(width, height, bits, photometric, pixels, extra=None, colormap=None):
    """The straight 8-bit RGBA the file's own samples stand for."""
    top = (1 << bits) - 1
    im = Image.new("RGBA", (width, height))
    out = []
    for row in pixels:
        for p in row:
            if bits < 8:  # grey stretched to 8 bits, or a palette's colour
                entries = top + 1
                colour = ([colormap[c * entries + p[0]] >> 8 for c in range(3)] if photometric == 3
                          else [p[0] * 255 // top] * 3)
                out.append(tuple(colour) + (255,))
                continue
            if photometric == 1:
                colour = [p[0]] * 3
            elif photometric == 2:
                colour = list(p[:3])
            elif bits == 8:  # CMYK, rounded as 8 bits are read
                colour = [((top - c) * (top - p[3]) + top // 2) // top for c in p[:3]]
            else:  # CMYK
                colour = [(top - c) * (top - p[3]) // top for c in p[:3]]
            alpha = p[len(p) - 1] if extra is not None else top
            if extra == 1 and alpha < top:
                colour = [min(top, (c * top + alpha // 2) // alpha) if alpha else 0 for c in colour]
            out.append(tuple(to_8(v, bits) for v in colour + [alpha]))
    im.putdata(out)
    return im


def random_samples(rng, w, h, count, bits, low_alpha=False):
    """Rows of pixels of `count` random samples; with low_alpha the last
    sample is an alpha below 2.5 % (never 0)."""
    top = (1 << bits) - 1
    rows = []
    for _ in range(h):
        row = []
        for _ in range(w):
            p = [rng.randrange(top + 1) for _ in range(count)]
            if low_alpha:
                p[-1] = rng.randrange(1, max(2, top // 40))
            row.append(tuple(p))
        rows.append(row)
    return rows


def premultiplied(rows, bits):
    top = (1 << bits) - 1
    return [[tuple(c * p[-1] // top for c in p[:-1]) + (p[-1],) for p in row] for row in rows]


def check_handmade_tiffs(tool):
    """Layouts PIL cannot write, held against the samples they were made of:
    16-bit grey with alpha, 16-bit CMYK, 16-bit RGBA at low alpha (straight
    and premultiplied), tiled RGBA."""
    rng = random.Random(105)
    w, h = 21, 13

    def pixels(count, bits, low_alpha=False):
        return random_samples(rng, w, h, count, bits, low_alpha)

    cases = []
    grey_alpha = pixels(2, 16)
    cases.append(("TIFF 16-bit grey+alpha", (w, h, 16, 1, grey_alpha), {"extra": 2}))
    cmyk = pixels(4, 16)
    cases.append(("TIFF 16-bit CMYK", (w, h, 16, 5, cmyk), {}))
    low = pixels(4, 16, low_alpha=True)
    cases.append(("TIFF 16-bit RGBA, low alpha", (w, h, 16, 2, low), {"extra": 2}))
    cases.append(("TIFF 16-bit RGBA, low alpha, big-endian", (w, h, 16, 2, low), {"extra": 2, "order": ">"}))
    cases.append(("TIFF 16-bit premultiplied RGBA", (w, h, 16, 2, premultiplied(pixels(4, 16), 16)), {"extra": 1}))
    low8 = pixels(4, 8, low_alpha=False)
    for row in low8:
        for i, p in enumerate(row):
            row[i] = p[:3] + (rng.randrange(1, 8),)
    cases.append(("TIFF tiled RGBA, low alpha", (w, h, 8, 2, low8), {"extra": 2, "tile": 16}))
    cases.append(("TIFF tiled 16-bit grey+alpha", (w, h, 16, 1, grey_alpha), {"extra": 2, "tile": 16}))
    cases.append(("TIFF 8-bit grey+alpha", (w, h, 8, 1, pixels(2, 8)), {"extra": 2}))
    for name, args, options in cases:
        data = tiff_file(*args, **options)
        expected = tiff_expected(*args, extra=options.get("extra"))
        compare_with_pil(tool, name, data, expected=expected)


def tiffcp(data, options):
    """The same pixels in another layout, as libtiff's own copier writes
    them (planes, tiles, compression); files pass through a temporary
    folder that is removed at once."""
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        source, target = os.path.join(folder, "in.tif"), os.path.join(folder, "out.tif")
        with open(source, "wb") as f:
            f.write(data)
        r = subprocess.run(["tiffcp"] + options + [source, target], capture_output=True, timeout=scaled(60))
        if r.returncode != 0:
            return None
        with open(target, "rb") as f:
            return f.read()


def check_tiff_layouts(tool):
    """Every layout of the same pixels decodes as their chunky, uncompressed
    form does: samples interleaved or in separate planes, in strips or
    tiles (with partial edge tiles), each compression, for each kind of
    sample (grey, grey+alpha, RGB, RGBA straight and premultiplied at low
    alpha, CMYK, palette), 8 and 16 bits, and grey and palette of 1, 2
    and 4 bits. The chunky file is held against its own samples first."""
    rng = random.Random(112)
    w, h = 37, 21   # tiles of 16 leave partial tiles on the right and below

    def pixels(count, bits, low_alpha=False):
        return random_samples(rng, w, h, count, bits, low_alpha)

    kinds = []
    for bits in (8, 16):
        kinds += [
            (f"{bits}-bit grey", (w, h, bits, 1, pixels(1, bits)), {}),
            (f"{bits}-bit grey+alpha, low alpha", (w, h, bits, 1, pixels(2, bits, True)), {"extra": 2}),
            (f"{bits}-bit RGB", (w, h, bits, 2, pixels(3, bits)), {}),
            (f"{bits}-bit RGBA, low alpha", (w, h, bits, 2, pixels(4, bits, True)), {"extra": 2}),
            (f"{bits}-bit premultiplied RGBA, low alpha",
             (w, h, bits, 2, premultiplied(pixels(4, bits, True), bits)), {"extra": 1}),
            (f"{bits}-bit CMYK", (w, h, bits, 5, pixels(4, bits)), {}),
        ]
    # Grey and palette samples of fewer bits than a byte, packed.
    for bits in (1, 2, 4):
        colormap = [rng.randrange(256) * 257 for _ in range(3 << bits)]
        kinds += [
            (f"{bits}-bit grey", (w, h, bits, 1, pixels(1, bits)), {}),
            (f"{bits}-bit palette", (w, h, bits, 3, pixels(1, bits)), {"colormap": colormap}),
        ]
    chunky = []
    for name, args, options in kinds:
        data = tiff_file(*args, **options)
        expected = tiff_expected(*args, extra=options.get("extra"), colormap=options.get("colormap"))
        compare_with_pil(tool, f"TIFF {name}, chunky", data, expected=expected)
        chunky.append((name, data))
    # Palette images come from PIL, which writes them in strips.
    palette = sample_image(w, h, seed=5).convert("RGB").quantize(16)
    chunky.append(("palette", pil_save(palette, "TIFF")))
    layouts = []
    for planar in ("contig", "separate"):
        for tiles in (False, True):
            for compression in ("none", "lzw", "zip", "packbits"):
                options = ["-p", planar, "-c", compression]
                options += ["-t", "-w", "16", "-l", "16"] if tiles else ["-s", "-r", "7"]
                layouts.append((f"{planar}, {'tiles' if tiles else 'strips'}, {compression}", options))
    for name, data in chunky:
        reference = tool.decode(data)
        if reference is None:
            check(False, f"TIFF {name}: our decoder refused the chunky file")
            continue
        for layout, options in layouts:
            copy = tiffcp(data, options)
            if copy is None:
                continue  # a layout the copier does not write for this kind
            ours = tool.decode(copy)
            what = f"TIFF {name}, {layout}"
            if ours is None:
                check(False, f"{what}: our decoder refused it")
                continue
            difference = max_difference(ours[2], reference[2]) if ours[:2] == reference[:2] else 256
            check(difference == 0, f"{what}: differs from the chunky file by {difference}")


def bmp_rle(width, height, bits, palette, commands):
    """A BMP compressed with RLE8 (bits 8) or RLE4 (bits 4) from its byte
    commands, palette entries as (r, g, b)."""
    data = bytes(commands)
    pal = b"".join(bytes([b, g, r, 0]) for r, g, b in palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 1 if bits == 8 else 2, len(data), 2835, 2835,
                       len(palette), 0)
    return bmp_file(info, pal, [data])


def check_rle_bmps(tool):
    """Run-length compressed BMPs, as image tools write them: runs,
    literal runs (odd lengths padded to a word), line ends, a skip (delta)
    and the end of the bitmap; the pixels held against the indices they
    were made of. Pixels the data skips or never reaches are transparent."""
    palette = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255), (250, 250, 10), (9, 99, 199)] + \
              [(i * 16, 255 - i * 16, i) for i in range(10)]
    w, h = 7, 4
    # Rows bottom-up: row 0 is the last on screen.
    rle8 = [3, 1, 4, 2,  0, 0,                # row 0: 1 1 1 2 2 2 2
            0, 3, 5, 4, 3, 0,  1, 1, 0, 0,    # row 1: literal 5 4 3, then 1; the rest skipped by the line end
            2, 0, 0, 2, 3, 1,  3, 5, 0, 0,    # row 2: 0 0, then a skip 3 right and 1 up, and on
                                              # row 3 from x 5 a run of three cut at the edge
            0, 1]                             # the end
    rle4 = [4, 0x12, 3, 0x30,  0, 0,          # row 0: 1 2 1 2 3 0 3
            0, 5, 0x45, 0x61, 0x70, 0, 0, 0,  # row 1: literal 4 5 6 1 7, then a line end
            7, 0xAB,  0, 0,                   # row 2: A B A B A B A
            0, 2, 2, 0,  2, 0x21,  0, 1]      # row 3: a skip 2 right, then 2 1, and the end
    indexes8 = {0: [1, 1, 1, 2, 2, 2, 2], 1: [5, 4, 3, 1, None, None, None],
                2: [0, 0, None, None, None, None, None], 3: [None, None, None, None, None, 5, 5]}
    indexes4 = {0: [1, 2, 1, 2, 3, 0, 3], 1: [4, 5, 6, 1, 7, None, None],
                2: [10, 11, 10, 11, 10, 11, 10], 3: [None, None, 2, 1, None, None, None]}
    for name, bits, commands, indexes in [("BMP RLE8", 8, rle8, indexes8), ("BMP RLE4", 4, rle4, indexes4)]:
        expected = Image.new("RGBA", (w, h))
        expected.putdata([(0, 0, 0, 0) if i is None else palette[i] + (255,)
                          for y in reversed(range(h)) for i in indexes[y]])
        compare_with_pil(tool, name, bmp_rle(w, h, bits, palette, commands), expected=expected)
    # A whole picture as runs and literals, every pixel written: PIL reads
    # it the same.
    rng = random.Random(7)
    w, h = 40, 9
    commands, rows = [], []
    for y in range(h):
        row = []
        while len(row) < w:
            n = min(rng.randrange(1, 9), w - len(row))
            if rng.random() < 0.5 or n < 3:
                c = rng.randrange(16)
                commands += [n, c]
                row += [c] * n
            else:
                lit = [rng.randrange(16) for _ in range(n)]
                commands += [0, n] + lit + ([0] if n % 2 else [])
                row += lit
        commands += [0, 0]
        rows.append(row)
    commands += [0, 1]
    compare_with_pil(tool, "BMP RLE8 whole picture", bmp_rle(w, h, 8, palette, commands))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    tool = Tool(args.tool)
    check_our_encoders(tool)
    check_pil_files(tool)
    check_handmade_tiffs(tool)
    check_tiff_layouts(tool)
    check_rle_bmps(tool)
    if FAILURES:
        print(f"{len(FAILURES)} failed")
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
