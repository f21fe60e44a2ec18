// BMP, our own: reads the uncompressed layouts (1, 4 and 8 bits through a
// palette, 16 and 32 bits with or without bit masks, 24 bits), bottom-up or
// top-down, and the run-length compressed ones (RLE8, RLE4); writes 32 bits with an alpha mask in a version 4 header so that
// readers keep the alpha.
#include <bit>
#include <cstring>

#include "platform/image-codec-formats.h"

namespace vum::imaging::detail {

namespace {

constexpr size_t file_header_size = 14;
// Compression codes as stored in the info header; 3 and 6 mean that bit masks describe the pixels,
// and 6 adds an alpha mask.
constexpr uint32_t bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3, bi_alphabitfields = 6;

// Little-endian reads; u32_at joins two 16-bit halves, the low half first.
uint32_t u16_at(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t u32_at(const uint8_t* p) { return u16_at(p) | u16_at(p + 2) << 16; }

void put16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>* out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One channel of a bit-mask layout, scaled to 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // Records the mask, the position of its lowest set bit and the width of its run of bits, and
    // refuses a mask whose set bits are not contiguous. For example, 0x03E0 gives shift 5 and run
    // 0x1F, and 0x1F & 0x20 is 0, so it has 5 bits. The mask 0x5 gives run 5, and 5 & 6 is 4, so
    // it is refused. A zero mask is accepted and means the channel is absent.
    bool set(uint32_t m) {
        mask = m;
        if (m == 0) return true;
        shift = std::countr_zero(m);
        const uint32_t run = m >> shift;
        if ((run & (run + 1)) != 0) return false;  // not one run of bits
        bits = std::popcount(run);
        return true;
    }
    // A channel of 8 or more bits keeps its top 8 bits. A narrower channel is scaled to 0-255 with
    // rounding: at 5 bits, v = 16 gives (4080 + 15) / 31 = 132, and v = 31 gives 255.
    uint8_t take(uint32_t pixel, uint8_t absent) const {
        if (mask == 0) return absent;
        const uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8) return uint8_t(v >> (bits - 8));
        const uint32_t top = (1u << bits) - 1;
        return uint8_t((v * 255 + top / 2) / top);
    }
};

// palette_at is a byte offset from the start of the file. palette_entry is 3 for the 12-byte core
// header and 4 for the larger headers.
struct Layout {
    int64_t width = 0;
    int64_t height = 0;  // rows, always positive
    bool top_down = false;
    uint32_t bits = 0;
    uint32_t compression = bi_rgb;
    size_t palette_at = 0;
    size_t palette_entry = 4;
    uint32_t palette_count = 0;
    Channel red, green, blue, alpha;
};

// Stores the reason and returns false, so that a caller can return the result directly.
bool fail(std::string* why, const char* reason) {
    *why = reason;
    return false;
}

bool read_layout(const uint8_t* b, size_t n, Layout* l, std::string* why) {
    // The header size sits at offset 14, so the first 18 bytes must be present before anything
    // else is read.
    if (n < file_header_size + 4) return fail(why, "truncated BMP header");
    const uint32_t header = u32_at(b + 14);
    const bool core = header == 12;
    if (!core && header != 40 && header != 52 && header != 56 && header != 64 && header != 108 && header != 124)
        return fail(why, "unknown BMP header size");
    if (n < file_header_size + header) return fail(why, "truncated BMP header");
    const uint8_t* h = b + file_header_size;
    if (core) {
        // The core header has 16-bit unsigned sizes, no compression field and no palette count, so
        // its height is never negative.
        l->width = u16_at(h + 4);
        l->height = u16_at(h + 6);
        l->bits = u16_at(h + 10);
        l->palette_entry = 3;
    } else {
        // Sizes are signed 32-bit values. A negative height marks top-down rows. Negating in 64
        // bits keeps even the most negative height positive.
        l->width = int32_t(u32_at(h + 4));
        const int32_t height = int32_t(u32_at(h + 8));
        l->top_down = height < 0;
        l->height = height < 0 ? -int64_t(height) : height;
        l->bits = u16_at(h + 14);
        l->compression = u32_at(h + 16);
        l->palette_count = u32_at(h + 32);
    }
    l->palette_at = file_header_size + header;
    if (l->compression == bi_rle8 || l->compression == bi_rle4) {
        if (l->bits != (l->compression == bi_rle8 ? 8u : 4u)) return fail(why, "BMP run-length compression of another depth");
        if (l->top_down) return fail(why, "top-down BMP cannot be run-length compressed");
    }
    const bool rle = l->compression == bi_rle8 || l->compression == bi_rle4;
    const bool masked = l->compression == bi_bitfields || l->compression == bi_alphabitfields;
    if (!masked && !rle && l->compression != bi_rgb) return fail(why, "unsupported BMP compression");
    if (masked && header == 64) return fail(why, "unsupported BMP compression");
    if (masked && l->bits != 16 && l->bits != 32) return fail(why, "BMP bit masks need 16 or 32 bits a pixel");

    switch (l->bits) {
        case 1:
        case 4:
        case 8:
            // A count of zero, or one larger than the depth can index, becomes 2^bits (256 at 8
            // bits). The whole palette must then lie inside the file.
            if (l->palette_count == 0 || l->palette_count > (1u << l->bits)) l->palette_count = 1u << l->bits;
            if (l->palette_at + size_t(l->palette_count) * l->palette_entry > n)
                return fail(why, "truncated BMP palette");
            break;
        case 16:
        case 32: {
            uint32_t masks[4] = {0, 0, 0, 0};
            if (masked) {
                // Masks sit in the larger headers, or after the 40-byte one.
                const size_t count = header == 40 ? (l->compression == bi_alphabitfields ? 4 : 3)
                                     : (header >= 56 ? 4 : 3);
                const uint8_t* at = h + 40;
                if (header == 40) {
                    if (n < l->palette_at + count * 4) return fail(why, "truncated BMP bit masks");
                    l->palette_at += count * 4;
                }
                for (size_t i = 0; i < count; i++) masks[i] = u32_at(at + 4 * i);
            } else if (l->bits == 16) {
                masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
            } else {
                masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
            }
            if (!l->red.set(masks[0]) || !l->green.set(masks[1]) || !l->blue.set(masks[2]) ||
                !l->alpha.set(masks[3]))
                return fail(why, "BMP bit masks are not runs of bits");
            break;
        }
        case 24: break;
        default: return fail(why, "unsupported BMP bit depth");
    }
    return true;
}

// Converts one stored row to BGRA. Palette entries are stored blue, green, red, so copying 3 bytes
// gives the output order. 24-bit pixels are copied the same way.
void decode_row(const Layout& l, const uint8_t* b, const uint8_t* row, uint8_t* dst) {
    for (int64_t x = 0; x < l.width; x++, dst += 4) {
        switch (l.bits) {
            case 1:
            case 4:
            case 8: {
                // The first pixel sits in a byte's high bits. At 4 bits, x = 3 gives bit 12: byte
                // 1, shifted by 8 - 4 - 4 = 0, which is its low nibble.
                const uint64_t bit = uint64_t(x) * l.bits;
                const uint32_t index = (row[bit / 8] >> (8 - l.bits - bit % 8)) & ((1u << l.bits) - 1);
                if (index < l.palette_count) {
                    std::memcpy(dst, b + l.palette_at + size_t(index) * l.palette_entry, 3);
                } else {
                    dst[0] = dst[1] = dst[2] = 0;
                }
                dst[3] = 255;
                break;
            }
            case 24:
                std::memcpy(dst, row + x * 3, 3);
                dst[3] = 255;
                break;
            default: {
                // The pixel is a 16-bit or 32-bit value, depending on the depth, and each channel
                // mask is applied to it.
                const uint32_t pixel = l.bits == 16 ? u16_at(row + x * 2) : u32_at(row + x * 4);
                dst[0] = l.blue.take(pixel, 0);
                dst[1] = l.green.take(pixel, 0);
                dst[2] = l.red.take(pixel, 0);
                dst[3] = l.alpha.take(pixel, 255);
            }
        }
    }
}

// The colour of palette entry `index`, opaque (black past the palette).
void put_index(const Layout& l, const uint8_t* b, uint32_t index, uint8_t* dst) {
    if (index < l.palette_count) std::memcpy(dst, b + l.palette_at + size_t(index) * l.palette_entry, 3);
    else dst[0] = dst[1] = dst[2] = 0;
    dst[3] = 255;
}

// Run-length data, rows bottom-up: runs of one index (RLE4: two indices
// alternating), literal runs padded to a 16-bit boundary, line ends,
// skips and the end of the bitmap. Pixels it never writes (skipped, or
// past an early line end or end) stay transparent; what lies past a row's
// end is dropped. Data that ends early keeps what it wrote.
void decode_rle(const Layout& l, const uint8_t* b, size_t n, size_t data_at, Pixels* out) {
    // y counts rows from the bottom of the image. put flips it into the top-down output and clips
    // anything outside the image, but it still advances x.
    const bool four = l.compression == bi_rle4;
    int64_t x = 0, y = 0;
    auto put = [&](uint32_t index) {
        if (x < l.width && y < l.height)
            put_index(l, b, index, out->bgra.data() + size_t(((l.height - 1 - y) * l.width + x) * 4));
        x++;
    };
    size_t p = data_at;
    // Each command needs two bytes, and decoding stops once every row has been passed.
    while (p + 1 < n && y < l.height) {
        const uint32_t count = b[p], value = b[p + 1];
        p += 2;
        if (count > 0) {
            // An encoded run stops at the row's width. In RLE4 the run takes the byte's high
            // nibble first, then alternates.
            for (uint32_t i = 0; i < count && x < l.width; i++) put(four ? (i % 2 ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) {  // the line's end
            x = 0;
            y++;
        } else if (value == 1) {  // the bitmap's
            break;
        } else if (value == 2) {  // a skip right and up
            if (p + 1 >= n) break;
            x += b[p];
            y += b[p + 1];
            p += 2;
        } else {  // a literal run of `value` indices
            const size_t bytes = four ? (value + 1) / 2 : value;
            if (p + bytes > n) break;
            for (uint32_t i = 0; i < value; i++) put(four ? (i % 2 ? b[p + i / 2] & 15 : b[p + i / 2] >> 4) : b[p + i]);
            p += bytes + (bytes & 1);
        }
    }
}

}  // namespace

bool decode_bmp(const uint8_t* b, size_t n, Pixels* out, std::string* why) {
    Layout l;
    if (!read_layout(b, n, &l, why)) return false;
    const bool rle = l.compression == bi_rle8 || l.compression == bi_rle4;
    // A run of 255 pixels takes two bytes.
    if (!size_is_acceptable(l.width, l.height, n, rle ? 128 : 8, why)) return false;
    // Stored rows are padded to a multiple of 4 bytes. Width 3 at 24 bits gives (72 + 31) / 32 * 4
    // = 12 bytes: 9 bytes of pixels and 3 of padding.
    const size_t stride = size_t((l.width * l.bits + 31) / 32 * 4);
    // The offset of the pixel data is at byte 10 of the file header.
    const size_t data_at = u32_at(b + 10);
    if (rle) {
        if (data_at > n) return fail(why, "truncated BMP pixel data");
        if (!allocate_pixels(int32_t(l.width), int32_t(l.height), out, why)) return false;
        decode_rle(l, b, n, data_at, out);
        return true;
    }
    // Dividing rather than multiplying checks that all the rows fit in the file without any risk
    // of overflow.
    if (data_at > n || (n - data_at) / stride < size_t(l.height)) return fail(why, "truncated BMP pixel data");
    if (!allocate_pixels(int32_t(l.width), int32_t(l.height), out, why)) return false;
    for (int64_t y = 0; y < l.height; y++) {
        // Output rows run top-down. A bottom-up file stores row y at position height - 1 - y.
        const int64_t stored = l.top_down ? y : l.height - 1 - y;
        decode_row(l, b, b + data_at + size_t(stored) * stride, out->bgra.data() + size_t(y * l.width * 4));
    }
    return true;
}

// Writes the 14-byte file header and a 108-byte version 4 header with bit masks that match BGRA
// memory order, followed by the rows.
bool encode_bmp(const Pixels& in, std::vector<uint8_t>* out) {
    constexpr uint32_t info_size = 108;
    const uint32_t data_at = file_header_size + info_size;
    const uint64_t data_size = uint64_t(in.bgra.size());
    // The file size field holds only 32 bits.
    if (data_at + data_size > 0xFFFFFFFFu) return false;
    out->reserve(size_t(data_at + data_size));
    out->push_back('B');
    out->push_back('M');
    put32(out, uint32_t(data_at + data_size));
    // These are the two reserved 16-bit fields.
    put32(out, 0);
    put32(out, data_at);
    put32(out, info_size);
    put32(out, uint32_t(in.width));
    put32(out, uint32_t(in.height));  // positive: rows bottom-up, as most readers expect
    put16(out, 1);
    put16(out, 32);
    put32(out, bi_bitfields);
    put32(out, uint32_t(data_size));
    put32(out, 2835);  // 72 dots an inch
    put32(out, 2835);
    // A palette count of 0 and 0 important colours, since 32-bit pixels have no palette.
    put32(out, 0);
    put32(out, 0);
    put32(out, 0x00FF0000);
    put32(out, 0x0000FF00);
    put32(out, 0x000000FF);
    put32(out, 0xFF000000);
    put32(out, 0x73524742);  // colour space: sRGB
    // The 60 header bytes written so far are followed by 48 zero bytes: 36 bytes of end points and
    // 12 of gamma.
    out->resize(data_at, 0);  // no end points or gamma
    const size_t row = size_t(in.width) * 4;
    // Rows are written bottom row first and need no padding, because 32-bit rows are always a
    // multiple of 4 bytes.
    for (int32_t y = in.height - 1; y >= 0; y--) {
        const uint8_t* src = in.bgra.data() + size_t(y) * row;
        out->insert(out->end(), src, src + row);
    }
    return true;
}

}  // namespace vum::imaging::detail
