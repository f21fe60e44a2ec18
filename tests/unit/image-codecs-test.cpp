// The image codec layer: round trips through every format, the signatures,
// zero sizes, a table of damaged files that must all be refused (cut short,
// sizes that the data does not back, sizes past the limits), the BMP layouts
// we read ourselves, and the pixel operations. The interop test holds the
// codecs against another implementation; here they are held against the
// formats' own fields, patched in files our encoders wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/checksum.h"
#include "platform/image-codecs.h"

using namespace vum::imaging;

namespace {

using Bytes = std::vector<uint8_t>;

// Every format the per-format loops below cover; the zero-size, mismatched-size, shortened,
// size-patching and byte-flipping tests each run once for every entry.
const Format all_formats[] = {Format::bmp, Format::png, Format::gif, Format::jpeg, Format::tiff};

// Used only to label failure messages; the return after the switch covers a value outside the
// listed enumerators.
const char* name_of(Format f) {
    switch (f) {
        case Format::bmp: return "bmp";
        case Format::png: return "png";
        case Format::gif: return "gif";
        case Format::jpeg: return "jpeg";
        case Format::tiff: return "tiff";
    }
    return "?";
}

// Stores each ARGB word as the bytes B, G, R, A, low byte first: 0x80FF0000 becomes 00 00 FF 80.
// The caller must pass exactly w * h values; the size is not checked against the vector.
Pixels make_pixels(int32_t w, int32_t h, const std::vector<uint32_t>& argb) {
    Pixels p;
    p.width = w;
    p.height = h;
    for (uint32_t v : argb) {
        p.bgra.push_back(uint8_t(v));
        p.bgra.push_back(uint8_t(v >> 8));
        p.bgra.push_back(uint8_t(v >> 16));
        p.bgra.push_back(uint8_t(v >> 24));
    }
    return p;
}

// 3x2, every pixel distinct, alpha partial (and one fully transparent).
Pixels sample() {
    // The fifth pixel has alpha zero but non-zero colour bits, so the lossless round trip, which
    // compares every byte, also checks that colour under zero alpha survives.
    return make_pixels(3, 2, {0xFF102030, 0x80FF0000, 0x4000FF80, 0xC0A0B0C0, 0x00000000 | 0x123456, 0xFFFFFFFF});
}

// A larger image whose pixels vary smoothly, opaque.
Pixels smooth(int32_t w, int32_t h) {
    Pixels p;
    p.width = w;
    p.height = h;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // Blue ramps from 0 to 255 across a row and green from 0 to 255 down the image; max(w
            // - 1, 1) keeps a one-pixel side from dividing by zero. For w = 3, x = 0, 1, 2 gives
            // 0, 127, 255.
            p.bgra.push_back(uint8_t(x * 255 / std::max(w - 1, 1)));
            p.bgra.push_back(uint8_t(y * 255 / std::max(h - 1, 1)));
            // Red stays below 127 because x + y never reaches w + h.
            p.bgra.push_back(uint8_t((x + y) * 127 / (w + h)));
            p.bgra.push_back(255);
        }
    return p;
}

// EXPECT rather than ASSERT, since an ASSERT cannot return a value; on failure the test goes on
// with whatever out holds.
Bytes encoded(const Pixels& p, Format f) {
    Bytes out;
    EXPECT_TRUE(encode(p, f, &out)) << name_of(f);
    return out;
}

// A scratch image takes the pixels when the caller only wants to know whether decoding succeeds;
// why is passed through and may be null.
bool decodes(const Bytes& data, Pixels* out = nullptr, std::string* why = nullptr) {
    Pixels scratch;
    return decode(data.data(), data.size(), out ? out : &scratch, why);
}

// Compares byte by byte over a's length, so b must be at least as long. With channels = 3 the
// alpha byte (offset 3 in each pixel) is skipped.
int max_channel_error(const Pixels& a, const Pixels& b, int channels = 4) {
    int worst = 0;
    for (size_t i = 0; i < a.bgra.size(); i++)
        if (int(i % 4) < channels) worst = std::max(worst, std::abs(int(a.bgra[i]) - int(b.bgra[i])));
    return worst;
}

// ---------------------------------------------------------------- round trips

TEST(ImageCodecs, LosslessFormatsKeepEveryPixelAndAlpha) {
    // Each lossless format takes the partly transparent sample, a tiny smooth image and a larger
    // one of odd width, and must return the same size and the same bytes.
    for (Format f : {Format::png, Format::bmp, Format::tiff})
        for (const Pixels& p : {sample(), smooth(3, 2), smooth(301, 77)}) {
            Pixels back;
            std::string why;
            ASSERT_TRUE(decodes(encoded(p, f), &back, &why)) << name_of(f) << ": " << why;
            EXPECT_EQ(back.width, p.width);
            EXPECT_EQ(back.height, p.height);
            EXPECT_EQ(back.bgra, p.bgra) << name_of(f) << " " << p.width << "x" << p.height;
        }
}

TEST(ImageCodecs, JpegDropsAlphaAndKeepsColoursClosely) {
    for (const Pixels& p : {sample(), smooth(64, 48)}) {
        Pixels back;
        ASSERT_TRUE(decodes(encoded(p, Format::jpeg), &back));
        ASSERT_EQ(back.width, p.width);
        ASSERT_EQ(back.height, p.height);
        // Offset 3 of every pixel is alpha, which must come back fully opaque.
        for (size_t i = 3; i < back.bgra.size(); i += 4) EXPECT_EQ(back.bgra[i], 255);
        // Six unrelated colours in one 8x8 block blur into each other more
        // than a smooth image does.
        EXPECT_LE(max_channel_error(back, p, 3), p.width > 3 ? 6 : 32);
    }
}

TEST(ImageCodecs, GifKeepsFewColoursExactlyWithOneTransparentEntry) {
    Pixels p = sample();
    Pixels back;
    ASSERT_TRUE(decodes(encoded(p, Format::gif), &back));
    ASSERT_EQ(back.bgra.size(), p.bgra.size());
    // In the sample the alphas are 0xFF, 0x80, 0x40, 0xC0, 0x00 and 0xFF: pixels 2 and 4 fall
    // below 128 and must come back transparent, while 0x80 counts as opaque and must keep its
    // exact colour.
    for (size_t i = 0; i < p.bgra.size(); i += 4) {
        if (p.bgra[i + 3] < 128) {
            EXPECT_EQ(back.bgra[i + 3], 0) << "pixel " << i / 4;
        } else {
            EXPECT_EQ(0, std::memcmp(&back.bgra[i], &p.bgra[i], 3)) << "pixel " << i / 4;
            EXPECT_EQ(back.bgra[i + 3], 255);
        }
    }
}

TEST(ImageCodecs, GifOfManyColoursTakesTheNearestCubeColour) {
    // 64x48 smooth pixels hold far more than 256 colours.
    Pixels p = smooth(64, 48);
    Pixels back;
    ASSERT_TRUE(decodes(encoded(p, Format::gif), &back));
    ASSERT_EQ(back.bgra.size(), p.bgra.size());
    // Only the three colour channels are compared; smooth() is opaque throughout.
    for (size_t i = 0; i < p.bgra.size(); i += 4) {
        EXPECT_LE(std::abs(back.bgra[i] - p.bgra[i]), 26);          // blue: 6 levels
        EXPECT_LE(std::abs(back.bgra[i + 1] - p.bgra[i + 1]), 22);  // green: 7 levels
        EXPECT_LE(std::abs(back.bgra[i + 2] - p.bgra[i + 2]), 26);  // red: 6 levels
    }
}

TEST(ImageCodecs, DecodeFileReadsWhatEncodeWrote) {
    // The file goes in gtest's temporary directory. After it is removed, the same path must fail
    // with the read error rather than a format error.
    const std::string path = ::testing::TempDir() + "vum-image-codecs-test.png";
    const Bytes png = encoded(sample(), Format::png);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
    Pixels back;
    EXPECT_TRUE(decode_file(path, &back));
    EXPECT_EQ(back.bgra, sample().bgra);
    std::remove(path.c_str());
    std::string why;
    EXPECT_FALSE(decode_file(path, &back, &why));
    EXPECT_EQ(why, "cannot read the file");
}

// ------------------------------------------------------------------ signatures

TEST(ImageCodecs, SignaturesNameTheirFormat) {
    // When known is false, sniff must return false and the format is not compared. The cases show
    // a lone JPEG start is not enough, GIF needs the full 87a or 89a signature, and TIFF needs its
    // byte-order mark followed by 42 in that order.
    struct Case {
        Bytes bytes;
        bool known;
        Format format;
    };
    const Case cases[] = {
        {{0x89, 'P', 'N', 'G'}, true, Format::png},
        {{0xFF, 0xD8, 0xFF, 0xE0}, true, Format::jpeg},
        {{0xFF, 0xD8}, false, Format::jpeg},
        {{'B', 'M'}, true, Format::bmp},
        {{'G', 'I', 'F', '8', '7', 'a'}, true, Format::gif},
        {{'G', 'I', 'F', '8', '9', 'a', 0}, true, Format::gif},
        {{'G', 'I', 'F', '8', '9', 'b'}, false, Format::gif},
        {{'G', 'I', 'F', '8', '8', 'a'}, false, Format::gif},
        {{'G', 'I', 'F', '8', '9'}, false, Format::gif},
        {{'I', 'I', 0x2A, 0x00}, true, Format::tiff},
        {{'I', 'I', 0x2A, 0x01}, false, Format::tiff},
        {{'M', 'M', 0x00, 0x2A}, true, Format::tiff},
        {{'M', 'M', 0x2A, 0x00}, false, Format::tiff},
        {{}, false, Format::bmp},
        {{'B'}, false, Format::bmp},
    };
    for (const Case& c : cases) {
        // Preset so that found holds a defined value even for inputs sniff rejects.
        Format found = Format::bmp;
        EXPECT_EQ(sniff(c.bytes.data(), c.bytes.size(), &found), c.known) << ::testing::PrintToString(c.bytes);
        if (c.known) {
            EXPECT_EQ(found, c.format);
        }
    }
}

TEST(ImageCodecs, GifWhoseSixthByteIsNotAIsNotDecoded) {
    // Byte 5 is the last of GIF's six signature bytes; changing it makes sniffing fail, so the
    // decoder reports an unknown format rather than a GIF error.
    Bytes gif = encoded(sample(), Format::gif);
    ASSERT_TRUE(decodes(gif));
    gif[5] = 'b';
    std::string why;
    EXPECT_FALSE(decodes(gif, nullptr, &why));
    EXPECT_EQ(why, "not a known image format");
}

// ------------------------------------------------------------------ zero sizes

TEST(ImageCodecs, ZeroWidthOrHeightEncodesToNothing) {
    for (Format f : all_formats)
        for (auto [w, h] : {std::pair{5, 0}, std::pair{0, 5}, std::pair{0, 0}}) {
            Pixels empty;
            empty.width = w;
            empty.height = h;
            // Prefilled so the test shows encode empties the output instead of leaving old bytes
            // in it.
            Bytes out = {1, 2, 3};
            EXPECT_TRUE(encode(empty, f, &out)) << name_of(f);
            EXPECT_TRUE(out.empty());
        }
}

TEST(ImageCodecs, PixelsThatDoNotMatchTheirSizeAreNotEncoded) {
    // One byte short of 3 * 2 * 4, and separately a negative width: every encoder must refuse
    // both.
    Pixels wrong = sample();
    wrong.bgra.pop_back();
    Pixels negative;
    negative.width = -1;
    negative.height = 2;
    for (Format f : all_formats) {
        Bytes out;
        EXPECT_FALSE(encode(wrong, f, &out)) << name_of(f);
        EXPECT_FALSE(encode(negative, f, &out)) << name_of(f);
    }
}

// ------------------------------------------------------ patching size fields

void put_be32(Bytes* b, size_t at, uint32_t v) {
    // Most significant byte first. The offsets must lie inside the buffer, since operator[] does
    // not check them.
    for (int i = 0; i < 4; i++) (*b)[at + i] = uint8_t(v >> (24 - 8 * i));
}
void put_be16(Bytes* b, size_t at, uint32_t v) {
    (*b)[at] = uint8_t(v >> 8);
    (*b)[at + 1] = uint8_t(v);
}
void put_le16(Bytes* b, size_t at, uint32_t v) {
    (*b)[at] = uint8_t(v);
    (*b)[at + 1] = uint8_t(v >> 8);
}
void put_le32(Bytes* b, size_t at, uint32_t v) {
    // Low half first, so 0x11223344 is written as 44 33 22 11.
    put_le16(b, at, v & 0xFFFF);
    put_le16(b, at + 2, v >> 16);
}
uint32_t le16(const Bytes& b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// Where each format keeps the size of its image (of frame 0 for GIF), and a
// way to write it back; PNG's header chunk gets its CRC again, so that the
// size, not the checksum, is what the decoder meets.
void set_size(Format f, Bytes* b, uint32_t w, uint32_t h) {
    // Each case writes only the size fields, leaving the pixel data as the encoder produced it.
    switch (f) {
        case Format::png:
            // After PNG's 8-byte signature, the IHDR length and type take bytes 8 to 15, so width
            // sits at 16 and height at 20. The CRC covers the type plus 13 data bytes (17 bytes
            // from 12) and is stored at 29.
            put_be32(b, 16, w);
            put_be32(b, 20, h);
            put_be32(b, 29, vum::checksum::crc32(b->data() + 12, 17));
            break;
        case Format::bmp:
            // BMP's 14-byte file header plus the 4-byte info header size put the width at 18 and
            // the height at 22.
            put_le32(b, 18, w);
            put_le32(b, 22, h);
            break;
        case Format::gif: {
            // The screen, then frame 0's descriptor past the colour table and
            // the extensions.
            put_le16(b, 6, w);
            put_le16(b, 8, h);
            // 13 is the 6-byte signature plus the 7-byte screen descriptor. If bit 0x80 of the
            // packed byte at 10 is set, a global colour table of 3 * 2^(N + 1) bytes follows,
            // where N is the low three bits: N = 7 gives 768 bytes, so frame data starts at 781.
            size_t at = 13 + ((*b)[10] & 0x80 ? 3u << (((*b)[10] & 7) + 1) : 0);
            // An extension is 0x21 and a label, then sub-blocks each led by its length, ended by a
            // zero length byte, which the final increment steps past.
            while ((*b)[at] == 0x21) {
                at += 2;
                while ((*b)[at]) at += (*b)[at] + 1;
                at++;
            }
            // 0x2C starts an image descriptor. An ASSERT in a void helper only returns from the
            // helper, so callers go on with the unpatched bytes.
            ASSERT_EQ((*b)[at], 0x2C);
            // The descriptor's left and top take the four bytes after the separator, so the
            // frame's width and height sit at +5 and +7.
            put_le16(b, at + 5, w);
            put_le16(b, at + 7, h);
            break;
        }
        case Format::jpeg:
            // Looks for a baseline (C0) or progressive (C2) start of frame. The marker, a 2-byte
            // length and a precision byte put the big-endian height at +5 and width at +7. Only 16
            // bits are written, so 100000 becomes 34464.
            for (size_t at = 2; at + 9 < b->size(); at++)
                if ((*b)[at] == 0xFF && ((*b)[at + 1] == 0xC0 || (*b)[at + 1] == 0xC2)) {
                    put_be16(b, at + 5, h);
                    put_be16(b, at + 7, w);
                    return;
                }
            FAIL() << "no frame header";
            break;
        case Format::tiff: {
            // Our encoder writes little-endian; the sizes are SHORT or LONG.
            const size_t ifd = le32(*b, 4);
            for (uint32_t i = 0; i < le16(*b, ifd); i++) {
                const size_t entry = ifd + 2 + 12 * i;
                const uint32_t tag = le16(*b, entry), type = le16(*b, entry + 2);
                if (tag != 256 && tag != 257) continue;
                const uint32_t v = tag == 256 ? w : h;
                if (type == 3)
                    put_le16(b, entry + 8, std::min<uint32_t>(v, 0xFFFF));
                else
                    put_le32(b, entry + 8, v);
            }
            break;
        }
    }
}

// ---------------------------------------------------------- damaged files

TEST(ImageCodecs, EveryShortenedFileIsRefused) {
    for (Format f : all_formats) {
        const Bytes whole = encoded(smooth(9, 7), f);
        ASSERT_TRUE(decodes(whole)) << name_of(f);
        // Frame 0 is complete before a GIF's trailer byte, which is the only
        // byte the decoder does not need.
        const size_t needed = f == Format::gif ? whole.size() - 1 : whole.size();
        for (size_t n = 0; n < needed; n++) {
            Bytes cut(whole.begin(), whole.begin() + n);
            std::string why;
            EXPECT_FALSE(decodes(cut, nullptr, &why)) << name_of(f) << " cut to " << n << " of " << whole.size();
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(ImageCodecs, SizesTheDataDoesNotBackAreRefused) {
    struct Case {
        uint32_t width, height;
        const char* what;
    };
    // Zero sides, sizes larger than the pixel data, and sizes past the decoder's limits; each must
    // be refused with a reason for every format.
    const Case cases[] = {
        {0, 7, "zero width"},
        {9, 0, "zero height"},
        {18, 7, "twice as wide as the data"},
        {9, 70, "ten times as high"},
        {100000, 100000, "past the side limit"},
        {65535, 65535, "past the byte limit"},
        {20000, 20000, "more than the data can expand to"},
    };
    for (Format f : all_formats)
        for (const Case& c : cases) {
            // GIF and JPEG hold sizes in 16 bits: the largest case comes out
            // as whatever its low bits give, refused all the same.
            Bytes b = encoded(smooth(9, 7), f);
            // Patched in place, so the header claims one size while the pixel data still holds
            // 9x7.
            set_size(f, &b, c.width, c.height);
            std::string why;
            EXPECT_FALSE(decodes(b, nullptr, &why)) << name_of(f) << ": " << c.what;
            EXPECT_FALSE(why.empty());
            // Refused from the header, before the pixels are allocated.
            if (c.width == 20000) {
                EXPECT_EQ(why, "image dimensions larger than the data can hold") << name_of(f);
            }
        }
}

// 100000 is already rejected by libpng's own header check. 20000 passes that check, so the
// decoder's own comparison against the data gives the reason; why is overwritten by the second
// decode.
TEST(ImageCodecs, HugeDeclaredPngFailsAtTheHeader) {
    Bytes b = encoded(sample(), Format::png);
    set_size(Format::png, &b, 100000, 100000);
    std::string why;
    EXPECT_FALSE(decodes(b, nullptr, &why));
    EXPECT_EQ(why, "Invalid IHDR data");  // libpng's own check, past our side limit
    set_size(Format::png, &b, 20000, 20000);
    EXPECT_FALSE(decodes(b, nullptr, &why));
    EXPECT_EQ(why, "image dimensions larger than the data can hold");
}

TEST(ImageCodecs, CorruptedBytesAreRefusedOrDecodedButNeverOverrun) {
    // Flip each byte in turn: the decoder either refuses or gives pixels of
    // a consistent size (some bytes, like colour values, are not checked).
    for (Format f : all_formats) {
        const Bytes whole = encoded(smooth(9, 7), f);
        for (size_t i = 0; i < whole.size(); i++) {
            Bytes b = whole;
            // Any non-zero mask changes the byte. A decode that still succeeds must give width *
            // height * 4 bytes, computed in size_t so the product cannot overflow int.
            b[i] ^= 0xA5;
            Pixels out;
            if (decodes(b, &out)) {
                EXPECT_EQ(out.bgra.size(), size_t(out.width) * size_t(out.height) * 4) << name_of(f) << " byte " << i;
            }
        }
    }
}

TEST(ImageCodecs, AFailedDecodeLeavesTheOutputAlone) {
    // Output preset to the sample; a half-length PNG must fail and leave those pixels untouched.
    Pixels out = sample();
    Bytes b = encoded(smooth(9, 7), Format::png);
    b.resize(b.size() / 2);
    EXPECT_FALSE(decodes(b, &out));
    EXPECT_EQ(out.bgra, sample().bgra);
}

// -------------------------------------------------------------- BMP layouts

struct BmpSpec {
    // Info header size; 40 is the basic header, and larger values give the newer layouts the cases
    // use.
    uint32_t header = 40;
    int32_t width = 2;
    int32_t height = 2;  // negative: top-down
    uint16_t bits = 24;
    // 0 none, 1 RLE8, 2 RLE4, 3 bit masks, matching how the cases below use them.
    uint32_t compression = 0;
    uint32_t colours = 0;         // palette entries; 0 for all the depth allows
    std::vector<uint32_t> masks = {};  // written after a 40-byte header, inside larger ones
    Bytes palette = {};
    // Pixel data exactly as stored, row padding included; its size is also written as the image
    // size field.
    Bytes rows = {};
};

Bytes bmp(const BmpSpec& s) {
    Bytes info;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) info.push_back(uint8_t(v >> (8 * i)));
    };
    put32(s.header);
    put32(uint32_t(s.width));
    put32(uint32_t(s.height));
    // Planes is always 1, then the bit depth, both as 16-bit little-endian values.
    info.push_back(1), info.push_back(0);
    info.push_back(uint8_t(s.bits)), info.push_back(0);
    put32(s.compression);
    put32(uint32_t(s.rows.size()));
    // Resolution, the colour count, then the important-colour count.
    put32(2835), put32(2835), put32(s.colours), put32(0);
    for (uint32_t m : s.masks) put32(m);
    if (s.header > 40) info.resize(s.header, 0);
    // The file header is 14 bytes. With the basic header, no palette and 16 bytes of rows, pixels
    // start at 54 and the file size field reads 70.
    const uint32_t offset = uint32_t(14 + info.size() + s.palette.size());
    Bytes out = {'B', 'M'};
    for (uint32_t v : {uint32_t(offset + s.rows.size()), 0u, offset})
        for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), s.palette.begin(), s.palette.end());
    out.insert(out.end(), s.rows.begin(), s.rows.end());
    return out;
}

TEST(ImageCodecs, BmpLayoutsReadAsTheirFieldsSay) {
    struct Case {
        const char* what;
        BmpSpec spec;
        std::vector<uint32_t> argb;  // top row first
    };
    // Palette entries are 4 bytes each, B, G, R, then a zero byte.
    const Bytes palette = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 9, 9, 9, 0};  // red, green, blue, 9s
    // Trace of the first case: each 2-pixel row is 6 bytes padded to 8, and the first stored row
    // is the bottom one. So the top row reads 7, 8, 9 as B, G, R, giving 0xFF090807.
    const Case cases[] = {
        {"24-bit bottom-up, rows padded to 4",
         {.rows = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}},
         {0xFF090807, 0xFF0C0B0A, 0xFF030201, 0xFF060504}},
        {"24-bit top-down",
         {.height = -2, .rows = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}},
         {0xFF030201, 0xFF060504, 0xFF090807, 0xFF0C0B0A}},
        {"1-bit through the palette",
         {.bits = 1, .palette = palette, .rows = {0x40, 0, 0, 0, 0x80, 0, 0, 0}},
         {0xFF00FF00, 0xFFFF0000, 0xFFFF0000, 0xFF00FF00}},
        {"4-bit, an index past the palette is black",
         {.bits = 4, .colours = 4, .palette = palette, .rows = {0x23, 0, 0, 0, 0x1F, 0, 0, 0}},
         {0xFF00FF00, 0xFF000000, 0xFF0000FF, 0xFF090909}},
        {"8-bit",
         {.width = 1, .bits = 8, .colours = 4, .palette = palette, .rows = {2, 0, 0, 0, 3, 0, 0, 0}},
         {0xFF090909, 0xFF0000FF}},
        {"16-bit 555 without masks",
         {.width = 1, .height = 1, .bits = 16, .rows = {0xE0, 0x7F, 0, 0}},  // 0x7FE0: red 31, green 31
         {0xFFFFFF00}},
        {"16-bit 565 masks after the header",
         {.width = 1, .height = 1, .bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F},
          .rows = {0x1F, 0x84, 0, 0}},  // 0x841F: red 16, green 32, blue 31
         {0xFF8482FF}},
        {"32-bit without masks is opaque",
         {.width = 1, .height = 1, .bits = 32, .rows = {1, 2, 3, 4}},
         {0xFF030201}},
        {"32-bit with an alpha mask in a version 4 header",
         {.header = 108, .width = 1, .height = 1, .bits = 32, .compression = 3,
          .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .rows = {1, 2, 3, 4}},
         {0x04030201}},
        {"32-bit with red and blue masks swapped",
         {.header = 56, .width = 1, .height = 1, .bits = 32, .compression = 3,
          .masks = {0xFF, 0xFF00, 0xFF0000, 0}, .rows = {1, 2, 3, 4}},
         {0xFF010203}},
        {"RLE8: a run, a line end, a run cut short by the end: the pixel not written is transparent",
         {.bits = 8, .compression = 1, .colours = 4, .palette = palette, .rows = {2, 0, 0, 0, 1, 1, 0, 1}},
         {0xFF00FF00, 0x00000000, 0xFFFF0000, 0xFFFF0000}},
        {"RLE4: a run of two indices, then a literal of three cut at the row's end",
         {.bits = 4, .compression = 2, .colours = 4, .palette = palette, .rows = {2, 0x12, 0, 0, 0, 3, 0x30, 0x20, 0, 1}},
         {0xFF090909, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF}},
        {"RLE8: a skip right and up, and a run past the row's end dropped",
         {.bits = 8, .compression = 1, .colours = 4, .palette = palette, .rows = {0, 2, 1, 1, 3, 2, 0, 1}},
         {0x00000000, 0xFF0000FF, 0x00000000, 0x00000000}},
    };
    for (const Case& c : cases) {
        Pixels out;
        std::string why;
        ASSERT_TRUE(decodes(bmp(c.spec), &out, &why)) << c.what << ": " << why;
        // A negative height means top-down; the decoded height is its absolute value, and the
        // expected pixels are listed top row first.
        const int32_t h = c.spec.height < 0 ? -c.spec.height : c.spec.height;
        EXPECT_EQ(out.width, c.spec.width) << c.what;
        EXPECT_EQ(out.height, h) << c.what;
        EXPECT_EQ(out.bgra, make_pixels(c.spec.width, h, c.argb).bgra) << c.what;
    }
}

TEST(ImageCodecs, BmpLayoutsWeDoNotReadAreRefusedWithAReason) {
    // All-zero palette: only the refusal and its message matter here.
    const Bytes palette(16, 0);
    const struct {
        BmpSpec spec;
        const char* why;
    } cases[] = {
        {{.bits = 24, .compression = 1, .rows = {2, 0, 0, 1}}, "BMP run-length compression of another depth"},
        {{.bits = 8, .compression = 2, .colours = 4, .palette = palette, .rows = {2, 0, 0, 1}},
         "BMP run-length compression of another depth"},
        {{.height = -2, .bits = 8, .compression = 1, .colours = 4, .palette = palette, .rows = {2, 0, 0, 1}},
         "top-down BMP cannot be run-length compressed"},
        {{.bits = 24, .compression = 4, .rows = Bytes(16)}, "unsupported BMP compression"},
        {{.bits = 24, .compression = 3, .masks = {1, 2, 4}, .rows = Bytes(16)},
         "BMP bit masks need 16 or 32 bits a pixel"},
        {{.width = 1, .height = 1, .bits = 32, .compression = 3, .masks = {0xF0F, 0xF0, 0xF000}, .rows = Bytes(4)},
         "BMP bit masks are not runs of bits"},
        {{.bits = 2, .rows = Bytes(8)}, "unsupported BMP bit depth"},
        {{.header = 20, .rows = Bytes(16)}, "unknown BMP header size"},
        {{.rows = Bytes(15)}, "truncated BMP pixel data"},
        {{.width = -2, .rows = Bytes(16)}, "empty or negative image size"},
    };
    // Each layout must fail with exactly its own reason string, not just any failure.
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(decodes(bmp(c.spec), nullptr, &why)) << c.why;
        EXPECT_EQ(why, c.why);
    }
}

// --------------------------------------------------------- pixel operations

// A w x h image whose pixel at (x, y) reads x | y << 8 | 0xFF000000.
Pixels numbered(int32_t w, int32_t h) {
    std::vector<uint32_t> argb;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) argb.push_back(0xFF000000u | uint32_t(x) | uint32_t(y) << 8);
    return make_pixels(w, h, argb);
}

// The (x, y) each pixel came from, as numbered() wrote it.
std::vector<std::pair<int, int>> origins(const Pixels& p) {
    std::vector<std::pair<int, int>> out;
    for (size_t i = 0; i < p.bgra.size(); i += 4) out.emplace_back(p.bgra[i], p.bgra[i + 1]);
    return out;
}

using Origins = std::vector<std::pair<int, int>>;

// A pixel's centre maps back into the source: going from 4x4 to 2x2, output x = 0 has centre 0.5,
// which scales to 0.5 * 4 / 2 = 1.0, giving source column 1. From 3x2 to 1x1, 1.5 and 1.0 give (1,
// 1).
TEST(ImageCodecs, ScaleTakesThePixelUnderEachCentre) {
    const struct {
        int32_t from_w, from_h, to_w, to_h;
        Origins expected;
    } cases[] = {
        {3, 2, 6, 2, {{0, 0}, {0, 0}, {1, 0}, {1, 0}, {2, 0}, {2, 0}, {0, 1}, {0, 1}, {1, 1}, {1, 1}, {2, 1}, {2, 1}}},
        {4, 4, 2, 2, {{1, 1}, {3, 1}, {1, 3}, {3, 3}}},
        {3, 2, 1, 1, {{1, 1}}},
        {1, 1, 2, 3, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {3, 2, 3, 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
    };
    for (const auto& c : cases) {
        Pixels out = scale_nearest(numbered(c.from_w, c.from_h), c.to_w, c.to_h);
        EXPECT_EQ(out.width, c.to_w);
        EXPECT_EQ(out.height, c.to_h);
        EXPECT_EQ(origins(out), c.expected) << c.from_w << "x" << c.from_h << " to " << c.to_w << "x" << c.to_h;
    }
    // A zero height keeps the requested width but holds no pixels.
    Pixels flat = scale_nearest(numbered(3, 2), 5, 0);
    EXPECT_EQ(flat.width, 5);
    EXPECT_EQ(flat.height, 0);
    EXPECT_TRUE(flat.bgra.empty());
    EXPECT_EQ(scale_nearest(numbered(3, 2), 70000, 1).width, 0);  // past the limits: nothing
}

TEST(ImageCodecs, FlipReversesTheRows) {
    EXPECT_EQ(origins(flip_vertical(numbered(2, 3))), (Origins{{0, 2}, {1, 2}, {0, 1}, {1, 1}, {0, 0}, {1, 0}}));
    // A default, empty image flips to an empty one.
    EXPECT_TRUE(flip_vertical(Pixels{}).bgra.empty());
}

TEST(ImageCodecs, CropClipsTheRectangleToTheImage) {
    const struct {
        int32_t x, y, w, h;
        int32_t out_w, out_h;
        Origins expected;
    } cases[] = {
        {1, 1, 2, 1, 2, 1, {{1, 1}, {2, 1}}},
        {-1, -1, 2, 2, 1, 1, {{0, 0}}},
        {2, 0, 5, 5, 2, 3, {{2, 0}, {3, 0}, {2, 1}, {3, 1}, {2, 2}, {3, 2}}},
        {0, 0, 4, 3, 4, 3, origins(numbered(4, 3))},
        {5, 0, 2, 2, 0, 2, {}},
        {0, 0, -3, 2, 0, 2, {}},
        {0, 4, 2, 2, 2, 0, {}},
    };
    for (const auto& c : cases) {
        Pixels out = crop(numbered(4, 3), c.x, c.y, c.w, c.h);
        EXPECT_EQ(out.width, c.out_w) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        EXPECT_EQ(out.height, c.out_h) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        EXPECT_EQ(origins(out), c.expected) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST(ImageCodecs, PixelOperationsRefuseInconsistentInput) {
    Pixels wrong = numbered(3, 2);
    // Five bytes cannot hold 3x2 pixels, so each operation must return a zero-width image.
    wrong.bgra.resize(5);
    EXPECT_EQ(scale_nearest(wrong, 2, 2).width, 0);
    EXPECT_EQ(flip_vertical(wrong).width, 0);
    EXPECT_EQ(crop(wrong, 0, 0, 1, 1).width, 0);
}

}  // namespace
