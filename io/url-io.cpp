#include "io/url-io.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include <string>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/map.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "io/files.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/interrupt.h"
#include "memory/memory-manager.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"
#include "memory/unicode.h"
#include "platform/http-client.h"
#include "platform/utf8.h"

namespace vum::url_io {

namespace {

const Cell none_cell = {type_none, 0, 0, 0};

std::string formed(const Cell* value) {
    if (cell::type(value) == type_string) return string::to_utf8(value);
    gc::Local v(*value);
    gc::Local text(string::make_cell(32));
    actions::call_form(&v, text.w2, false, -1);
    return string::to_utf8(&text);
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// get, head and post are the usual three; any other word is its own
// spelling upper-cased (put, delete, options ...).
std::string method_text(const Cell* method) {
    if (!method || !is_any_word_type(cell::type(method))) return "GET";
    return upper(symbols::text(int32_t(method->w2)));
}

// The characters a header name may hold: those of an HTTP token.
bool is_token(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
        if (!ok) return false;
    }
    return true;
}

// A line end in a value would end the header there and start another of the
// sender's choosing (or the body): such a value, and a name that is no
// token, is refused with the pair still unsent. A NUL would cut the line.
void check_header(const std::string& name, const Cell* name_cell, const std::string& value,
                  const Cell* value_cell) {
    if (!is_token(name)) errors::raise(err::script::invalid_arg, name_cell);
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        errors::raise(err::script::invalid_arg, value_cell);
}

// No header block: what a browser-like client says of itself. A block:
// its names and values, pair by pair (a name left without a value is
// dropped).
platform::http::HeaderList header_list(const Cell* headers) {
    if (!headers || !is_any_block_type(cell::type(headers)))
        return {{"Content-Type", "application/x-www-form-urlencoded"},
                {"Accept-Charset", "UTF-8"},
                {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64)"}};
    platform::http::HeaderList list;
    gc::Local block(*headers);
    const int32_t end = block_actions::buffer_length(block.w2);
    for (int32_t i = int32_t(block.w1); i + 1 < end; i += 2) {
        gc::Local name(*block_actions::cell_at(block.w2, i));
        gc::Local value(*block_actions::cell_at(block.w2, i + 1));
        std::string name_text = is_any_word_type(cell::type(&name)) ? symbols::text(int32_t(name.w2)) : formed(&name);
        std::string value_text = formed(&value);
        check_header(name_text, &name, value_text, &value);
        list.emplace_back(std::move(name_text), std::move(value_text));
    }
    return list;
}

std::string body_bytes(const Cell* data) {
    if (cell::type(data) == type_binary) return binary::to_bytes(data);
    if (cell::type(data) == type_string) return string::to_utf8(data);
    return formed(data);
}

// Header text from the wire: UTF-8 when its bytes are, else each byte one
// Latin-1 character (what HTTP itself takes header bytes for), so that no
// value is cut, refused or raises, and a NUL stays in it.
std::string header_text(const std::string& s) {
    auto* p = reinterpret_cast<const uint8_t*>(s.data());
    if (utf8::valid(p, p + s.size())) return s;
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) utf8::append(out, c);
    return out;
}

Cell string_of(const std::string& s) {
    const std::string text = header_text(s);
    return {type_string, 0,
            unicode::load_utf8_new(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size())), 0};
}

// The reply's headers as a map: one key a name (names equal but for case
// are one name, kept as first seen), a string, or a block of strings when
// the name came more than once.
Cell header_map(const platform::http::HeaderList& headers) {
    std::vector<std::pair<std::string, std::vector<std::string>>> grouped;
    for (const auto& [name, value] : headers) {
        auto it = grouped.begin();
        while (it != grouped.end() && strcasecmp(it->first.c_str(), name.c_str()) != 0) ++it;
        if (it == grouped.end()) grouped.push_back({name, {value}});
        else it->second.push_back(value);
    }
    gc::Local map(none_cell);
    map_type::make_at(&map, nullptr, int32_t(grouped.size()));
    gc::Local key(none_cell);
    gc::Local value(none_cell);
    gc::Local item(none_cell);
    for (const auto& [name, values] : grouped) {
        const std::string name_text = header_text(name);
        word::make_at(symbols::make_from_utf8(name_text.data(), int32_t(name_text.size())), &key);
        if (values.size() == 1) {
            value = string_of(values[0]);
        } else {
            block_actions::make_at(&value, int32_t(values.size()));
            for (const std::string& v : values) {
                item = string_of(v);
                block_actions::append_copy(&value, &item);
            }
        }
        map_type::set_value(&map, &key, &value, false);
    }
    return map;
}

// A body asked for as binary! goes straight into the binary: one copy of
// its bytes, held once. A declared length makes room at once, up to a
// bound, so that a length that lies costs no more than what came; past
// it the binary doubles as bytes come (a large buffer grows by moving
// its pages, not copying them). An error while it grows (no memory)
// cannot pass through the transfer's C frames: it stops the transfer and
// is raised once the transfer is over.
class BinarySink final : public platform::http::BodySink {
public:
    BinarySink() : bytes(binary::make_cell(0)) {}
    bool expect(size_t n) override {
        return guarded([&] { room_for(int64_t(std::min(n, room_at_once))); });
    }
    bool take(const char* data, size_t n) override {
        return guarded([&] {
            room_for(int64_t(size() + n));
            binary::append_bytes_raw(cell::series_node(&bytes), reinterpret_cast<const uint8_t*>(data), int32_t(n));
        });
    }
    void clear() override {
        guarded([&] { bytes = binary::make_cell(0); });
    }
    size_t size() const override { return size_t(binary::length_from_index(&bytes)); }
    void raise_failure() const {
        if (failure) std::rethrow_exception(failure);
    }
    const Cell& value() const { return bytes; }

private:
    static constexpr size_t room_at_once = size_t(256) << 20;

    void room_for(int64_t length) {
        if (length > cell::max_series_bytes) errors::raise(err::internal::no_memory);
        const SeriesBuffer* b = nodes::buffer(cell::series_node(&bytes));
        if (int64_t(b->head) + length <= int64_t(b->size)) return;
        const int64_t grown = std::min(std::max(2 * int64_t(b->size), length), cell::max_series_bytes);
        memory::expand_copy(cell::series_node(&bytes), int32_t(grown));
    }
    template <typename F>
    bool guarded(F&& step) {
        if (failure) return false;
        try {
            step();
            return true;
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
    }
    gc::Local bytes;
    std::exception_ptr failure;
};

// A body asked for as text goes straight into the string, each piece
// decoded as it comes: the bytes are never kept as well. An error of the
// text (bytes that are not UTF-8, no memory) waits until the transfer is
// over, so that a transfer that fails says so first.
class TextSink final : public platform::http::BodySink {
public:
    bool expect(size_t n) override {
        text.expect(int64_t(std::min(n, room_at_once)));
        return true;
    }
    bool take(const char* data, size_t n) override {
        text.take(reinterpret_cast<const uint8_t*>(data), int32_t(n));
        return true;
    }
    void clear() override { text.restart(); }
    size_t size() const override { return size_t(text.bytes_taken()); }
    Cell value() { return {type_string, 0, text.finish(), 0}; }

private:
    static constexpr size_t room_at_once = size_t(256) << 20;
    unicode::Utf8Pieces text;
};

void checked_request(const Cell* url, const Cell* method, const Cell* headers, const Cell* data, bool binary,
                     bool lines, bool info, Cell* result) {
    gc::Local where(*url);
    gc::Local reply(none_cell);
    std::string why;
    request(method, &where, headers, data, binary, lines, info, &reply, &why);
    if (cell::type(&reply) == type_unset) {
        gc::Local reason(string_of(why));
        errors::raise(err::access::bad_reply, &where, &reason);
    }
    if (cell::type(&reply) == type_none) {
        if (why.empty()) errors::raise(err::access::no_connect, &where);
        gc::Local reason(string_of(why));
        errors::raise(err::access::no_connect, &where, &reason);
    }
    *result = reply;
}

}  // namespace

bool is_http(const Cell* url) {
    std::string text = string::to_utf8(url);
    return text.size() >= 4 && strncasecmp(text.c_str(), "http", 4) == 0;
}

void request(const Cell* method, const Cell* url, const Cell* headers, const Cell* data, bool binary, bool lines,
             bool info, Cell* result, std::string* why) {
    platform::http::Request r;
    r.method = method_text(method);
    // The molded form of a url! is the URL as it goes out: escapes the text
    // keeps stay as they are, what needs escaping is escaped.
    r.url = cell::type(url) == type_url ? actions::mold_text(url) : string::to_utf8(url);
    r.headers = header_list(headers);
    r.default_headers = !headers || !is_any_block_type(cell::type(headers));
    if (data && cell::type(data) != type_none) {
        r.has_body = true;
        r.body = body_bytes(data);
    }
    r.cancel = &interrupt::requested;
    r.max_body_bytes = cell::max_series_bytes;
    BinarySink sink;
    std::optional<TextSink> text;
    if (binary) r.sink = &sink;
    else if (!lines) r.sink = &text.emplace();
    platform::http::Reply reply;
    platform::http::Outcome outcome = platform::http::perform(r, &reply, why);
    sink.raise_failure();
    // A transfer an interrupt cut short halts rather than failing.
    interrupt::poll();
    switch (outcome) {
        case platform::http::Outcome::failed: *result = none_cell; return;
        // Told apart from a failed connection: the caller raises bad-reply.
        case platform::http::Outcome::bad_reply: cell::make_unset(result); return;
        case platform::http::Outcome::too_large: errors::raise(err::script::too_long);
        case platform::http::Outcome::done: break;
    }
    gc::Local body(text ? text->value() : sink.value());
    if (!binary && lines) files::value_of_bytes(reply.body, binary, lines, &body);
    reply.body.clear();
    reply.body.shrink_to_fit();
    if (!info) {
        *result = body;
        return;
    }
    gc::Local block(none_cell);
    block_actions::make_at(&block, 3);
    gc::Local status(none_cell);
    cell::make_integer(&status, int32_t(reply.status));
    block_actions::append_copy(&block, &status);
    gc::Local map(header_map(reply.headers));
    block_actions::append_copy(&block, &map);
    block_actions::append_copy(&block, &body);
    *result = block;
}

void read(const Cell* url, const Cell* part, const Cell* seek, bool binary, bool lines, bool info, const Cell* as,
          Cell* result) {
    if (part || seek || as) errors::raise_not_done();
    gc::Local method(none_cell);
    word::make_at(symbols::make("get"), &method);
    checked_request(url, &method, nullptr, nullptr, binary, lines, info, result);
}

void write(const Cell* url, const Cell* value, bool binary, bool lines, bool info, const Cell* seek,
           const Cell* allow, const Cell* as, Cell* result) {
    if (seek || allow || as) errors::raise_not_done();
    gc::Local where(*url);
    gc::Local given(*value);
    gc::Local method(none_cell);
    gc::Local headers(none_cell);
    gc::Local data(none_cell);
    if (cell::type(&given) == type_block) {
        // [method headers data]: each optional from the back.
        const int32_t n = block_actions::length_from_head(&given);
        const Cell* at = block_actions::cell_at(given.w2, int32_t(given.w1));
        if (n == 0) {
            word::make_at(symbols::make("get"), &method);
        } else {
            method = at[0];
            if (!is_any_word_type(cell::type(&method))) errors::raise(err::script::invalid_arg, &method);
            if (n > 1) {
                headers = at[1];
                if (cell::type(&headers) != type_block) errors::raise(err::script::invalid_arg, &headers);
            }
            if (n > 2) data = at[2];
        }
    } else {
        word::make_at(symbols::make("post"), &method);
        data = given;
    }
    const uint8_t t = cell::type(&data);
    if (t != type_none && t != type_block && t != type_string && t != type_binary)
        errors::raise(err::script::invalid_arg, &data);
    checked_request(&where, &method, cell::type(&headers) == type_none ? nullptr : &headers, &data, binary, lines,
                    info, result);
}

}  // namespace vum::url_io
