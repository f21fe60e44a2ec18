// TIFF through libtiff, over memory. Grey, RGB and CMYK of 8 or 16 bits a
// sample and 8-bit palettes, with or without alpha, interleaved or in
// planes, in strips or tiles, are read sample by
// sample so that alpha and colour come through exactly; every other layout
// goes through the library's RGBA reader, whose premultiplied 8-bit result
// is turned back into straight alpha. Writing gives
// 8-bit RGB or RGBA (unassociated alpha) in LZW-compressed strips.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/image-codec-formats.h"

namespace vum::imaging::detail {

namespace {

// The most pixels one byte of the file can stand for, from the greatest
// expansion of the compression and the bits a pixel.
int64_t pixels_per_byte(TIFF* tif) {
    uint16_t compression = COMPRESSION_NONE, bits = 1, samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    int64_t bytes_per_byte;
    switch (compression) {
        case COMPRESSION_NONE: bytes_per_byte = 1; break;
        case COMPRESSION_PACKBITS: bytes_per_byte = 64; break;  // 2 bytes for a run of 128
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: bytes_per_byte = 1032; break;
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG: return 1024;  // as for JPEG files
        default: bytes_per_byte = 4096;  // LZW's longest string; fax codes are bits per run
    }
    const int64_t bits_per_pixel = int64_t(std::max<uint16_t>(bits, 1)) * std::max<uint16_t>(samples, 1);
    return std::max<int64_t>(bytes_per_byte * 8 / bits_per_pixel, 1);
}

// Bytes in memory, read or written through the library's client calls.
struct Memory {
    const uint8_t* bytes = nullptr;  // reading
    size_t length = 0;
    std::vector<uint8_t>* sink = nullptr;  // writing
    uint64_t at = 0;
    char message[200] = "";
};

Memory* memory_of(thandle_t h) { return static_cast<Memory*>(h); }

size_t size_of(Memory* m) { return m->sink ? m->sink->size() : m->length; }

tmsize_t read_proc(thandle_t h, void* into, tmsize_t count) {
    Memory* m = memory_of(h);
    const uint8_t* base = m->sink ? m->sink->data() : m->bytes;
    const size_t size = size_of(m);
    if (count <= 0 || m->at >= size) return 0;
    const size_t take = std::min<uint64_t>(uint64_t(count), size - m->at);
    std::memcpy(into, base + m->at, take);
    m->at += take;
    return tmsize_t(take);
}

tmsize_t write_proc(thandle_t h, void* from, tmsize_t count) {
    Memory* m = memory_of(h);
    if (!m->sink || count < 0) return -1;
    if (count == 0) return 0;
    try {
        const uint64_t end = m->at + uint64_t(count);
        if (end > uint64_t(max_bytes) * 2) return -1;
        if (end > m->sink->size()) m->sink->resize(size_t(end));
        std::memcpy(m->sink->data() + m->at, from, size_t(count));
        m->at = end;
        return count;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
    Memory* m = memory_of(h);
    uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? size_of(m) : 0;
    if (offset > UINT64_MAX - base) return toff_t(-1);
    m->at = base + offset;
    return m->at;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return size_of(memory_of(h)); }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// Keeps the first error as the reason; warnings are dropped.
int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
    Memory* m = static_cast<Memory*>(user);
    if (m->message[0] == 0) std::vsnprintf(m->message, sizeof m->message, format, args);
    return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Messages the library gives before a handle exists go to its process-wide
// handlers; nothing else here uses the library, so those are silenced.
void silence_global_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

struct Handle {
    TIFF* tif = nullptr;
    ~Handle() {
        if (tif) TIFFClose(tif);
    }
};

TIFF* open_memory(Memory* m, const char* mode, tmsize_t max_allocation) {
    silence_global_handlers();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, m);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, m);
    if (max_allocation) TIFFOpenOptionsSetMaxSingleMemAlloc(options, max_allocation);
    TIFF* tif = TIFFClientOpenExt("memory", mode, m, read_proc, write_proc, seek_proc, close_proc, size_proc,
                                  map_proc, unmap_proc, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

inline uint8_t unpremultiply(uint32_t c, uint32_t a) { return uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); }

// A 16-bit sample to 8 bits, rounded.
inline uint8_t to_8(uint32_t v) { return uint8_t((v * 255 + 32767) / 65535); }

// The layouts read here sample by sample, at the file's own precision, so
// that alpha and every channel come through as exactly as 8 bits hold
// them: 8 or 16 bits a sample, samples interleaved or in separate planes,
// in strips or tiles, any compression the library decodes, grey (either
// polarity), RGB, CMYK or an 8-bit palette, with alpha straight or
// premultiplied, in the four orientations that keep rows as rows. (The
// library's RGBA reader, the way for everything else, premultiplies to 8
// bits, which loses the colour of pixels of low alpha.)
enum class Colour { grey, grey_inverted, rgb, cmyk, palette };

struct DirectLayout {
    Colour colour = Colour::rgb;
    int samples = 0;      // a pixel's
    int bytes = 1;        // a sample's: 1 or 2
    int alpha_at = -1;    // the alpha sample's index, or -1
    bool associated = false;
    bool flip_x = false;
    bool flip_y = false;
    bool planes = false;  // each sample in a plane of its own
    const uint16_t* map[3] = {nullptr, nullptr, nullptr};  // a palette's red, green and blue
    int map_shift = 8;    // 0 for the old files whose map holds 8-bit values
    int packed_bits = 0;  // 1, 2 or 4: a grey or palette sample of fewer bits than a byte
};

bool direct_layout(TIFF* tif, DirectLayout* d) {
    uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, format = 0, orientation = 0, inkset = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    // Grey and palette samples of 1, 2 or 4 bits are read here too (as 8):
    // the library's RGBA reader refuses some of their layouts, such as
    // uncompressed tiles.
    const bool packed = (bits == 1 || bits == 2 || bits == 4) && samples == 1 &&
                        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
                         photometric == PHOTOMETRIC_PALETTE);
    if ((bits != 8 && bits != 16 && !packed) || format != SAMPLEFORMAT_UINT) return false;
    if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) return false;
    d->planes = planar == PLANARCONFIG_SEPARATE && samples > 1;
    int colours = 0;
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK: d->colour = Colour::grey, colours = 1; break;
        case PHOTOMETRIC_MINISWHITE: d->colour = Colour::grey_inverted, colours = 1; break;
        case PHOTOMETRIC_RGB: d->colour = Colour::rgb, colours = 3; break;
        case PHOTOMETRIC_SEPARATED:
            if (inkset != INKSET_CMYK) return false;
            d->colour = Colour::cmyk, colours = 4;
            break;
        case PHOTOMETRIC_PALETTE:
            // The map has 2^bits entries: an index of that many bits always lands in it.
            if (bits == 16 || !TIFFGetField(tif, TIFFTAG_COLORMAP, &d->map[0], &d->map[1], &d->map[2]) ||
                !d->map[0] || !d->map[1] || !d->map[2])
                return false;
            d->colour = Colour::palette, colours = 1;
            // Maps are 16 bits an entry, high byte first in meaning (the
            // byte shifted up, or times 257); some writers put 8-bit
            // values there, which the library's own reader also allows.
            d->map_shift = 0;
            for (int c = 0; c < 3; c++)
                for (int i = 0; i < (1 << bits); i++)
                    if (d->map[c][i] > 255) d->map_shift = 8;
            break;
        default: return false;
    }
    if (samples < colours) return false;
    switch (orientation) {
        case ORIENTATION_TOPLEFT: break;
        case ORIENTATION_TOPRIGHT: d->flip_x = true; break;
        case ORIENTATION_BOTRIGHT: d->flip_x = d->flip_y = true; break;
        case ORIENTATION_BOTLEFT: d->flip_y = true; break;
        default: return false;  // the transposed ones
    }
    d->samples = samples;
    d->bytes = packed ? 1 : bits / 8;
    d->packed_bits = packed ? bits : 0;
    if (samples > colours) {
        uint16_t extra_count = 0;
        uint16_t* extra = nullptr;
        TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
        if (extra_count >= 1 && extra && extra[0] != EXTRASAMPLE_UNSPECIFIED) {
            d->alpha_at = colours;
            d->associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
        }
    }
    return true;
}

// One pixel's samples (16-bit values) to straight BGRA.
void put_pixel(const DirectLayout& d, const uint8_t* src, uint8_t* dst) {
    uint32_t v[5] = {0, 0, 0, 0, 0};
    const int wanted = std::min(d.samples, 5);
    for (int i = 0; i < wanted; i++) {
        if (d.bytes == 1) {
            v[i] = uint32_t(src[i]) * 257;
        } else {
            uint16_t w;
            std::memcpy(&w, src + 2 * i, 2);  // the library gives host order
            v[i] = w;
        }
    }
    uint32_t r, g, b;
    switch (d.colour) {
        case Colour::grey: r = g = b = v[0]; break;
        case Colour::grey_inverted: r = g = b = 65535 - v[0]; break;
        case Colour::rgb: r = v[0], g = v[1], b = v[2]; break;
        case Colour::palette: {
            const uint32_t i = v[0] >> 8;  // the 8-bit index
            r = uint32_t(d.map[0][i] >> d.map_shift) * 257;
            g = uint32_t(d.map[1][i] >> d.map_shift) * 257;
            b = uint32_t(d.map[2][i] >> d.map_shift) * 257;
            break;
        }
        case Colour::cmyk: {
            const uint64_t k = 65535 - v[3];
            r = uint32_t((65535 - v[0]) * k / 65535);
            g = uint32_t((65535 - v[1]) * k / 65535);
            b = uint32_t((65535 - v[2]) * k / 65535);
            break;
        }
        default: r = g = b = 0;
    }
    uint32_t a = d.alpha_at >= 0 ? v[d.alpha_at] : 65535;
    if (d.associated && a < 65535) {
        auto straight = [a](uint32_t c) { return a ? std::min<uint32_t>(65535, uint32_t((uint64_t(c) * 65535 + a / 2) / a)) : 0; };
        r = straight(r), g = straight(g), b = straight(b);
    }
    dst[0] = to_8(b), dst[1] = to_8(g), dst[2] = to_8(r), dst[3] = to_8(a);
}

// Rows of `columns` pixels from a decoded strip or tile, placed at (x0, y0)
// of the stored image and clipped to it.
void put_block(const DirectLayout& d, const uint8_t* block, size_t row_bytes, int64_t x0, int64_t y0,
               int64_t columns, int64_t rows, Pixels* out) {
    const size_t pixel_bytes = size_t(d.samples) * size_t(d.bytes);
    for (int64_t r = 0; r < rows && y0 + r < out->height; r++) {
        const int64_t y = d.flip_y ? out->height - 1 - (y0 + r) : y0 + r;
        const uint8_t* src = block + size_t(r) * row_bytes;
        for (int64_t c = 0; c < columns && x0 + c < out->width; c++, src += pixel_bytes) {
            const int64_t x = d.flip_x ? out->width - 1 - (x0 + c) : x0 + c;
            put_pixel(d, src, out->bgra.data() + size_t(y * out->width + x) * 4);
        }
    }
}

bool sized_buffer(std::vector<uint8_t>* buffer, uint64_t bytes, int64_t max_allocation) {
    if (bytes == 0 || bytes > uint64_t(max_allocation)) return false;
    try {
        buffer->assign(size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Separate planes: each plane's strips or tiles are decoded in turn and
// their samples put in place among the others of the whole image, which is
// then converted as an interleaved one.
bool read_planes(TIFF* tif, const DirectLayout& d, int64_t max_allocation, Pixels* out) {
    const uint64_t bytes = uint64_t(d.bytes);
    const uint64_t pixel_bytes = uint64_t(d.samples) * bytes;
    const uint64_t width = uint64_t(out->width), height = uint64_t(out->height);
    std::vector<uint8_t> image, block;
    if (!sized_buffer(&image, width * height * pixel_bytes, max_allocation)) return false;
    // Rows of `columns` samples of one plane, placed at (x0, y0), clipped.
    auto scatter = [&](int sample, uint64_t row_bytes, uint64_t x0, uint64_t y0, uint64_t columns, uint64_t rows) {
        for (uint64_t r = 0; r < rows && y0 + r < height; r++) {
            const uint8_t* src = block.data() + r * row_bytes;
            uint8_t* dst = image.data() + ((y0 + r) * width + x0) * pixel_bytes + uint64_t(sample) * bytes;
            for (uint64_t c = 0; c < columns && x0 + c < width; c++, src += bytes, dst += pixel_bytes)
                std::memcpy(dst, src, size_t(bytes));
        }
    };
    if (TIFFIsTiled(tif)) {
        uint32_t tile_width = 0, tile_height = 0;
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height) ||
            tile_width == 0 || tile_height == 0)
            return false;
        const uint64_t row_bytes = uint64_t(tile_width) * bytes;
        if (!sized_buffer(&block, row_bytes * tile_height, max_allocation) || TIFFTileSize64(tif) > block.size())
            return false;
        for (int sample = 0; sample < d.samples; sample++)
            for (uint64_t y = 0; y < height; y += tile_height)
                for (uint64_t x = 0; x < width; x += tile_width) {
                    const uint32_t tile = TIFFComputeTile(tif, uint32_t(x), uint32_t(y), 0, uint16_t(sample));
                    if (TIFFReadEncodedTile(tif, tile, block.data(), tmsize_t(block.size())) < 0) return false;
                    scatter(sample, row_bytes, x, y, tile_width, tile_height);
                }
    } else {
        uint32_t rows_per_strip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        const uint64_t rows = std::min<uint64_t>(rows_per_strip ? rows_per_strip : height, height);
        const uint64_t row_bytes = width * bytes;
        if (uint64_t(TIFFScanlineSize64(tif)) != row_bytes || !sized_buffer(&block, row_bytes * rows, max_allocation))
            return false;
        for (int sample = 0; sample < d.samples; sample++)
            for (uint64_t y = 0; y < height; y += rows) {
                const uint32_t strip = TIFFComputeStrip(tif, uint32_t(y), uint16_t(sample));
                const tmsize_t got = TIFFReadEncodedStrip(tif, strip, block.data(), tmsize_t(block.size()));
                if (got < 0) return false;
                scatter(sample, row_bytes, 0, y, width, uint64_t(got) / row_bytes);
            }
    }
    put_block(d, image.data(), size_t(width * pixel_bytes), 0, 0, out->width, out->height, out);
    return true;
}

// Rows of packed samples (the first pixel in a byte's high bits, each row
// whole bytes) as a byte a sample: a grey level stretched to 0-255, a
// palette index as it is.
void unpack_rows(const DirectLayout& d, const uint8_t* from, size_t packed_row_bytes, int64_t columns,
                 int64_t rows, std::vector<uint8_t>* into) {
    const int bits = d.packed_bits;
    const unsigned top = (1u << bits) - 1;
    const bool stretch = d.colour != Colour::palette;
    into->resize(size_t(columns * rows));
    uint8_t* out = into->data();
    for (int64_t r = 0; r < rows; r++) {
        const uint8_t* row = from + size_t(r) * packed_row_bytes;
        for (int64_t c = 0; c < columns; c++) {
            const int64_t bit = c * bits;
            const unsigned v = (row[bit / 8] >> (8 - bits - bit % 8)) & top;
            *out++ = uint8_t(stretch ? v * 255 / top : v);
        }
    }
}

bool read_direct(TIFF* tif, const DirectLayout& d, int64_t max_allocation, Pixels* out) {
    if (d.planes) return read_planes(tif, d, max_allocation, out);
    const uint64_t pixel_bytes = uint64_t(d.samples) * uint64_t(d.bytes);
    std::vector<uint8_t> block, unpacked;
    auto sized = [&](uint64_t bytes) { return sized_buffer(&block, bytes, max_allocation); };
    // The bytes of `columns` stored pixels in a row of the file.
    auto stored_row_bytes = [&](uint64_t columns) {
        return d.packed_bits ? (columns * uint64_t(d.packed_bits) + 7) / 8 : columns * pixel_bytes;
    };
    // A decoded strip or tile, unpacked first where its samples are packed.
    auto put = [&](const uint8_t* data, uint64_t row_bytes, int64_t x0, int64_t y0, int64_t columns, int64_t rows) {
        if (!d.packed_bits) return put_block(d, data, size_t(row_bytes), x0, y0, columns, rows, out);
        unpack_rows(d, data, size_t(row_bytes), columns, rows, &unpacked);
        put_block(d, unpacked.data(), size_t(columns), x0, y0, columns, rows, out);
    };
    if (TIFFIsTiled(tif)) {
        uint32_t tile_width = 0, tile_height = 0;
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height) ||
            tile_width == 0 || tile_height == 0)
            return false;
        const uint64_t row_bytes = stored_row_bytes(tile_width);
        if (!sized(row_bytes * tile_height) || TIFFTileSize64(tif) > block.size()) return false;
        for (int64_t y = 0; y < out->height; y += tile_height) {
            for (int64_t x = 0; x < out->width; x += tile_width) {
                const uint32_t tile = TIFFComputeTile(tif, uint32_t(x), uint32_t(y), 0, 0);
                if (TIFFReadEncodedTile(tif, tile, block.data(), tmsize_t(block.size())) < 0) return false;
                put(block.data(), row_bytes, x, y, tile_width, tile_height);
            }
        }
        return true;
    }
    uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    const uint64_t rows = std::min<uint64_t>(rows_per_strip ? rows_per_strip : uint64_t(out->height), uint64_t(out->height));
    const uint64_t row_bytes = stored_row_bytes(uint64_t(out->width));
    if (uint64_t(TIFFScanlineSize64(tif)) != row_bytes || !sized(row_bytes * rows)) return false;
    for (int64_t y = 0; y < out->height; y += int64_t(rows)) {
        const uint32_t strip = TIFFComputeStrip(tif, uint32_t(y), 0);
        const tmsize_t got = TIFFReadEncodedStrip(tif, strip, block.data(), tmsize_t(block.size()));
        if (got < 0) return false;
        put(block.data(), row_bytes, 0, y, out->width, int64_t(uint64_t(got) / row_bytes));
    }
    return true;
}

// The library's reader gives packed A B G R words (red lowest), alpha
// premultiplied.
bool read_through_rgba(TIFF* tif, Pixels* out) {
    uint32_t* raster = reinterpret_cast<uint32_t*>(out->bgra.data());
    if (!TIFFReadRGBAImageOriented(tif, uint32_t(out->width), uint32_t(out->height), raster, ORIENTATION_TOPLEFT, 1))
        return false;
    uint8_t* p = out->bgra.data();
    for (size_t i = 0; i < out->bgra.size() / 4; i++, p += 4) {
        const uint32_t v = raster[i];
        const uint32_t r = v & 0xFF, g = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF, a = v >> 24;
        if (a == 255) {
            p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r);
        } else if (a == 0) {
            p[0] = p[1] = p[2] = 0;
        } else {
            p[0] = unpremultiply(b, a), p[1] = unpremultiply(g, a), p[2] = unpremultiply(r, a);
        }
        p[3] = uint8_t(a);
    }
    return true;
}

}  // namespace

bool decode_tiff(const uint8_t* bytes, size_t length, Pixels* out, std::string* why) {
    Memory m;
    m.bytes = bytes;
    m.length = length;
    // The library's own buffers (strips, tiles) are bounded like the pixels.
    const int64_t max_allocation = std::min<int64_t>(max_bytes, (int64_t(16) << 20) + int64_t(length) * 1032);
    Handle h;
    h.tif = open_memory(&m, "rm", tmsize_t(max_allocation));
    auto failed = [&](const char* fallback) {
        *why = m.message[0] ? m.message : fallback;
        return false;
    };
    if (!h.tif) return failed("damaged TIFF data");
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(h.tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(h.tif, TIFFTAG_IMAGELENGTH, &height))
        return failed("TIFF without a size");
    if (!size_is_acceptable(width, height, length, pixels_per_byte(h.tif), why)) return false;
    if (!allocate_pixels(int32_t(width), int32_t(height), out, why)) return false;
    DirectLayout direct;
    const bool ok = direct_layout(h.tif, &direct) ? read_direct(h.tif, direct, max_allocation, out)
                                                  : read_through_rgba(h.tif, out);
    return ok || failed("damaged TIFF data");
}

bool encode_tiff(const Pixels& in, std::vector<uint8_t>* out) {
    Memory m;
    m.sink = out;
    Handle h;
    h.tif = open_memory(&m, "w", 0);
    if (!h.tif) return false;
    const bool alpha = any_alpha_below_opaque(in);
    const uint16_t samples = alpha ? 4 : 3;
    TIFFSetField(h.tif, TIFFTAG_IMAGEWIDTH, uint32_t(in.width));
    TIFFSetField(h.tif, TIFFTAG_IMAGELENGTH, uint32_t(in.height));
    TIFFSetField(h.tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(h.tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(h.tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(h.tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(h.tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(h.tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(h.tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(h.tif, 0));
    if (alpha) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(h.tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<uint8_t> line(size_t(in.width) * samples);
    for (int32_t y = 0; y < in.height; y++) {
        const uint8_t* src = in.bgra.data() + size_t(y) * size_t(in.width) * 4;
        uint8_t* dst = line.data();
        for (int32_t x = 0; x < in.width; x++, src += 4, dst += samples) {
            dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
            if (alpha) dst[3] = src[3];
        }
        if (TIFFWriteScanline(h.tif, line.data(), uint32_t(y), 0) < 0) return false;
    }
    if (!TIFFFlush(h.tif)) return false;
    TIFFClose(h.tif);
    h.tif = nullptr;
    return m.message[0] == 0;
}

}  // namespace vum::imaging::detail
