// compress and decompress: the deflate family (raw, zlib and gzip framing)
// over the bytes of a binary! or the UTF-8 of a string.
#include <strings.h>

#include <cstring>
#include <optional>
#include <string>

#include "datatypes/binary.h"
#include "datatypes/native.h"
#include "datatypes/string.h"
#include "engine/natives.h"
#include "io/deflate.h"
#include "memory/cell.h"
#include "memory/collector.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"

namespace vum::natives {

namespace {

using Codec = int (*)(uint8_t* out, size_t* size, const uint8_t* data, size_t length);

struct Method {
    const char* spelling;
    Codec compress;
    Codec decompress;
    bool sized_by_trailer;  // the stream states its output size (gzip)
};

constexpr Method methods[] = {
    {"zlib", compression::zlib_compress, compression::zlib_decompress, false},
    {"deflate", compression::deflate_compress, compression::deflate_decompress, false},
    {"gzip", compression::gzip_compress, compression::gzip_decompress, true},
};

// Words match whatever their case.
const Method& method_of(const Cell* word) {
    if (cell::type(word) == type_word) {
        int32_t length = 0;
        const char* spelling = symbols::text(int32_t(word->w2), &length);
        for (const Method& m : methods)
            if (std::strlen(m.spelling) == size_t(length) &&
                strncasecmp(m.spelling, spelling, size_t(length)) == 0)
                return m;
    }
    errors::raise(err::script::invalid_arg, word);
}

// A deflate stream cannot stand for more than 1,032 bytes per input byte
// (two one-bit codes for a 258-byte match), so a larger stated size is a
// damaged stream, not a reason to allocate gigabytes.
constexpr size_t max_expansion = 1032;

// Runs the codec straight into a new binary! of `size` bytes, once more
// with the size it asks for when that was too small, and leaves the binary
// in the frame's result slot: the output is never copied whole.
void run(Codec codec, const std::string& input, size_t size) {
    const auto* in = reinterpret_cast<const uint8_t*>(input.data());
    int status = compression::too_small;
    Cell* result = stack::arg(0);
    uint32_t node = 0;
    for (int attempt = 0; attempt < 2 && status == compression::too_small; attempt++) {
        if (size > size_t(cell::max_series_bytes)) errors::raise(err::internal::no_memory);
        node = binary::make(int32_t(size));
        *result = {type_binary, 0, node, 0};
        // The codec makes no series: the buffer stays where it is.
        SeriesBuffer* b = nodes::buffer(node);
        status = codec(b->head_ptr(), &size, in, input.size());
        if (status == compression::ok) b->tail = b->head + uint32_t(size);
    }
    if (status != compression::ok) errors::raise(err::script::invalid_data);
    // A generous /size leaves most of the buffer unused: a fitted copy of
    // what was written lets the rest go (the result slot keeps the first).
    if (nodes::buffer(node)->size / 2 > size + 64) {
        uint32_t fitted = binary::make(int32_t(size));
        binary::append_bytes_raw(fitted, nodes::buffer(node)->head_ptr(), int32_t(size));
        *result = {type_binary, 0, fitted, 0};
    }
    stack::keep_result_only();
}

void compress_native(const int32_t*) {
    const Method& method = method_of(stack::arg(1));
    const std::string input = bytes_of(stack::arg(0));
    run(method.compress, input, input.size() + 32);
}

void decompress_native(const int32_t* refinements) {
    const Method& method = method_of(stack::arg(1));
    int64_t wanted = 0;
    if (refinements[refine::decompress::size] >= 0) {
        const Cell* sz = stack::arg(refinements[refine::decompress::size]);
        wanted = cell::get_integer(sz);
        if (wanted < 0) errors::raise(err::script::invalid_arg, sz);
    }
    const std::string input = bytes_of(stack::arg(0));
    size_t size = size_t(wanted);
    // A pass without a buffer learns the size: always for gzip, whose
    // trailer states it, and for the others when the given size is not
    // above the input's length (compressed data is rarely larger).
    if (method.sized_by_trailer || input.size() >= size) {
        size = 0;
        int status = method.decompress(nullptr, &size, reinterpret_cast<const uint8_t*>(input.data()), input.size());
        if (status != compression::ok && status != compression::too_small)
            errors::raise(err::script::invalid_data);
    }
    const size_t most = input.size() * max_expansion + 64;
    if (size > most) {
        if (method.sized_by_trailer) errors::raise(err::script::invalid_data);
        size = most;  // a generous /size need not be taken at its word
    }
    run(method.decompress, input, size);
}

}  // namespace

void register_compression_natives() {
    set_native(native::compress, compress_native);
    set_native(native::decompress, decompress_native);
}

}  // namespace vum::natives
